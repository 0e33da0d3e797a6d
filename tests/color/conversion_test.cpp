// Colours from the formula spaces through the built-in output profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "color/builtin_data.h"
#include "color/color_math_dispatch.h"
#include "color/icc/icc_reader.h"

namespace xpsrender {
namespace {

// The dispatcher and the sampler take the colour kinds as plain 32-bit numbers, so the enums are
// cast once here.
constexpr auto kFromSRGB = static_cast<std::uint32_t>(CSSourceKind::SRGB);
constexpr auto kFromLinearGray = static_cast<std::uint32_t>(CSSourceKind::LinearGray);
constexpr auto kToICC = static_cast<std::uint32_t>(CSDestinationKind::ICC);

// Opens one built-in profile and converts sRGB colours into its device. memory_ is declared before
// table_, so it is constructed first and destroyed last.
class Output {
 public:
  explicit Output(CSBuiltinProfile profile) {
    CSMemoryProfileSource source(CSBuiltinProfileBytes(profile));
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed open is
    // recorded and construction goes on.
    EXPECT_TRUE(CSICCOpen(memory_, source, table_));
  }
  // The lookup is dereferenced at once, so the profile must hold a transform under this key.
  const CSTransform& toDevice() const { return *table_.find(CSDirection::PCSToDevice, 2); }
  std::vector<float> fromSRGB(float r, float g, float b) const {
    const float in[3] = {r, g, b};
    // Sized by the transform: callers read [0] for gray and [3] for the black ink of the SWOP
    // profiles.
    std::vector<float> out(static_cast<std::size_t>(toDevice().outputs));
    EXPECT_EQ(RMConvDispatch(kFromSRGB, kToICC, nullptr, &toDevice(), in, out.data()), 0);
    return out;
  }
  // Not const, because RMSampleTransform needs the context; tests that sample a table therefore
  // hold a non-const Output.
  pmContext& memory() { return memory_; }

 private:
  pmContext memory_;
  CSTransformTable table_;
};

// L* of a luminance, by the CIE's own formula.
double lightness(double y) { return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27; }
// Holds for neutral colours only, where red, green and blue are equal and the linearised channel
// is the luminance itself: 0.5 gives about 0.214.
double srgbLuminance(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

TEST(BuiltinOutput, WhiteIsNoInkInEveryModel) {
  // Blank paper is 1.0 where the device adds light and 0.0 where it lays down ink.
  const std::pair<CSBuiltinProfile, float> models[] = {
      {CSBuiltinProfile::GrayInput, 1.0F},     {CSBuiltinProfile::GrayOutput, 0.0F},
      {CSBuiltinProfile::SRGBOutput, 1.0F},    {CSBuiltinProfile::SCMYOutput, 0.0F},
      {CSBuiltinProfile::SwopPureBlack, 0.0F}, {CSBuiltinProfile::SwopProcessBlack, 0.0F},
  };
  for (const auto& [profile, paper] : models) {
    const Output output(profile);
    // Half an 8-bit level, so the value still rounds to the paper's own byte.
    for (float v : output.fromSRGB(1, 1, 1)) EXPECT_NEAR(v, paper, 0.5F / 255) << static_cast<int>(profile);
  }
}

TEST(BuiltinOutput, TextBlackIsBlackInkAloneAndImageBlackHasFour) {
  const Output text(CSBuiltinProfile::SwopPureBlack);
  const std::vector<float> black = text.fromSRGB(0, 0, 0);
  EXPECT_NEAR(black[3], 1.0F, 0.5F / 255);
  for (int k = 0; k < 3; ++k) EXPECT_LT(black[static_cast<std::size_t>(k)], 0.5F / 255);
  // A neutral gray stays in black ink too.
  const std::vector<float> gray = text.fromSRGB(0.5F, 0.5F, 0.5F);
  for (int k = 0; k < 3; ++k) EXPECT_LT(gray[static_cast<std::size_t>(k)], 0.5F / 255);
  // A loose lower bound: it shows that black ink carries the gray, without fixing the amount.
  EXPECT_GT(gray[3], 0.3F);

  const Output images(CSBuiltinProfile::SwopProcessBlack);
  // With each ink above half, the four together cover more than 200 per cent.
  for (float v : images.fromSRGB(0, 0, 0)) EXPECT_GT(v, 0.5F);
}

// One black ink follows the inverted L*: single colours within a level, runs through the sampled
// table within two.
TEST(BuiltinOutput, GrayFollowsLightness) {
  Output black(CSBuiltinProfile::GrayOutput);
  const Output gray(CSBuiltinProfile::GrayInput);
  for (int level = 0; level <= 255; ++level) {
    const float v = static_cast<float>(level / 255.0);
    // Ink is the complement of L* in levels of 255. Level 128 has a luminance of about 0.216 and
    // an L* of about 53.6, so about 118 is expected; level 0 gives 255 and level 255 gives 0.
    const double expected = 255 * (1 - lightness(srgbLuminance(v)) / 100);
    EXPECT_NEAR(black.fromSRGB(v, v, v)[0] * 255, expected, 1.0) << level;
    // The additive gray device gives the sRGB gray back.
    EXPECT_NEAR(gray.fromSRGB(v, v, v)[0] * 255, level, 1.0) << level;
  }

  CSSampledTable table;
  // One input, one output and 8 bits, to match the byte runs interpolated below.
  ASSERT_EQ(RMSampleTransform(black.memory(), kFromLinearGray, kToICC, nullptr, &black.toDevice(), 1, 1, 8, table), 0);
  std::vector<std::uint8_t> run(256), ink(256);
  for (int i = 0; i < 256; ++i) run[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(CSInterpolateND({256, 7, run.data()}, {256, 7, ink.data()}, table.view()));
  // The run is linear gray, so i / 255 is already the luminance and the sRGB curve is not applied.
  // Entry 46 has a luminance of about 0.18 and an L* of about 49.5, which makes the ink about 129.
  for (int i = 0; i < 256; ++i)
    EXPECT_NEAR(ink[static_cast<std::size_t>(i)], 255 * (1 - lightness(i / 255.0) / 100), 2.0) << i;
}

// Through the formulas into the RGB output profile and out again: linear RGB in the table keeps the
// colours close, though near a channel's zero, where the sRGB curve is steepest, a few levels of
// that channel are a small difference of colour.
TEST(BuiltinOutput, SRGBThroughTheRGBProfileKeepsItsColours) {
  const Output rgb(CSBuiltinProfile::SRGBOutput);
  const auto lab = [](const float* srgb) {
    float xyz[3], out[3];
    RMSRGBToXYZ(srgb, xyz);
    CSXYZToLab(xyz, out, kD50);
    // Scales the encoded Lab to CIELAB units. The offset of 128 in a and b is left in, because it
    // cancels when two results are subtracted.
    return std::array<double, 3>{out[0] * 100.0, out[1] * 255.0, out[2] * 255.0};
  };
  double sum = 0, worst = 0;
  int count = 0, grays = 0;
  // Steps of 15 reach both 0 and 255 and give 18 values a channel, so 5832 colours of which 18 are
  // gray.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) {
        const float in[3] = {r / 255.0F, g / 255.0F, b / 255.0F};
        const std::vector<float> out = rgb.fromSRGB(in[0], in[1], in[2]);
        const auto want = lab(in), got = lab(out.data());
        const double d = std::hypot(want[0] - got[0], want[1] - got[1], want[2] - got[2]);
        sum += d, worst = std::max(worst, d), ++count;
        if (r == g && g == b) {
          // Grays are held to 1.5 levels in each channel, so that a colour cast shows even where
          // the distance would pass.
          for (float v : out) EXPECT_NEAR(v * 255, r, 1.5);
          ++grays;
        }
      }
  EXPECT_LT(sum / count, 1.0);
  EXPECT_LT(worst, 2.5);
  // Proves that the gray branch ran for each of the 18 steps.
  EXPECT_EQ(grays, 18);
  std::printf("sRGB through the RGB profile: mean dE %.3f, max %.3f\n", sum / count, worst);
}

// A table sampled from sRGB holds at each lattice point the values of that point converted alone,
// into each built-in output profile and into Lab, in 8 and in 16 bits.
TEST(SampledTable, HoldsEachLatticePointConvertedAlone) {
  const auto toLab = static_cast<std::uint32_t>(CSDestinationKind::Lab);
  for (const CSBuiltinProfile profile :
       {CSBuiltinProfile::GrayOutput, CSBuiltinProfile::SRGBOutput, CSBuiltinProfile::SCMYOutput,
        CSBuiltinProfile::SwopPureBlack, CSBuiltinProfile::SwopProcessBlack}) {
    Output output(profile);
    for (const std::uint32_t destination : {kToICC, toLab}) {
      // The table's output count has to fit the destination: the profile's own channels, or three
      // for Lab.
      const int outputs = destination == kToICC ? output.toDevice().outputs : 3;
      for (const int precision : {8, 16}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(profile)) + (destination == kToICC ? " profile " : " Lab ") +
                     std::to_string(precision));
        CSSampledTable table;
        ASSERT_EQ(RMSampleTransform(output.memory(), kFromSRGB, destination, nullptr, &output.toDevice(), 3, outputs,
                                    precision, table),
                  0);
        // The loops below have 17 steps and sixteenths built in, so any other lattice must stop
        // the test here.
        ASSERT_EQ(table.points, 17);
        // Walks the samples in storage order, red slowest, then green, blue and the output
        // channel. With four outputs, point (1, 2, 3) starts at ((1 * 17 + 2) * 17 + 3) * 4 =
        // 1304.
        std::size_t at = 0;
        for (int r = 0; r < 17; ++r)
          for (int g = 0; g < 17; ++g)
            for (int b = 0; b < 17; ++b) {
              const float in[3] = {r / 16.0F, g / 16.0F, b / 16.0F};
              float out[kMaxChannels] = {};
              ASSERT_EQ(RMConvDispatch(kFromSRGB, destination, nullptr, &output.toDevice(), in, out), 0);
              for (int o = 0; o < outputs; ++o, ++at) {
                // Clamps to 0..1 as a stored sample must be. The comparisons are ordered so that a
                // NaN fails the first one and becomes 0.
                const float v = out[o] > 0 ? (out[o] < 1 ? out[o] : 1.0F) : 0.0F;
                // Rounds to nearest and compares exactly: 0.5 becomes 128 in 8 bits and 32768 in
                // 16.
                if (precision == 8)
                  ASSERT_EQ(table.samples8[at], static_cast<int>(v * 255.0 + 0.5)) << r << " " << g << " " << b;
                else
                  ASSERT_EQ(table.samples16[at], static_cast<int>(v * 65535.0 + 0.5)) << r << " " << g << " " << b;
              }
            }
      }
    }
  }
}

TEST(ColorMathDispatch, Formulas) {
  const float gray[1] = {0.5F};
  float out[3];
  ASSERT_EQ(
      RMConvDispatch(kFromLinearGray, static_cast<std::uint32_t>(CSDestinationKind::SRGB), nullptr, nullptr, gray, out),
      0);
  // The sRGB encoding of linear 0.5, about 0.735, with 1 / 2.4 as the exponent; the single gray
  // value must reach all three channels.
  const float expected = static_cast<float>(1.055 * std::pow(0.5F, 0.41666666F) - 0.055);
  for (float v : out) EXPECT_FLOAT_EQ(v, expected);
  const float white[3] = {1, 1, 1};
  float xyz[3];
  RMSRGBToXYZ(white, xyz);
  // White lands on the D50 white point, not on the D65 one of sRGB.
  EXPECT_NEAR(xyz[0], 0.9642F, 1e-4);
  EXPECT_NEAR(xyz[2], 0.8249F, 1e-4);
  // Lab is never a source of the formulas, linear gray never a destination.
  EXPECT_EQ(RMConvDispatch(static_cast<std::uint32_t>(CSSourceKind::Lab),
                           static_cast<std::uint32_t>(CSDestinationKind::SRGB), nullptr, nullptr, white, out),
            2);
  EXPECT_EQ(RMConvDispatch(kFromSRGB, static_cast<std::uint32_t>(CSDestinationKind::LinearGray), nullptr, nullptr,
                           white, out),
            2);
  // A profile destination without a transform is refused with the same code as an unsupported
  // pair.
  EXPECT_EQ(RMConvDispatch(kFromSRGB, kToICC, nullptr, nullptr, white, out), 2);
}

}  // namespace
}  // namespace xpsrender
