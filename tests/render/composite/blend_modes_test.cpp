/*
 * Checks the functions that blendFunction picks by pixel traits, mode number and polarity.
 * Separable modes are swept over source and backdrop samples and held to floating-point formulas,
 * ink functions are held to the additive ones on complemented samples, and non-separable modes are
 * compared with fixed colours. The sweeps are templates, so one body serves 8-bit and 16-bit
 * samples with a step chosen for each. Since the ink sweep takes the additive functions as its
 * reference, an error common to both polarities can show only in the other tests.
 */
#include "render/composite/blend_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace xpsrender {
namespace {

// The modes' real-valued definitions on values in 0..1.
double realChannel(BlendMode mode, double s, double b) {
  switch (mode) {
    case BlendMode::Multiply: return s * b;
    case BlendMode::Screen: return s + b - s * b;
    case BlendMode::Difference: return std::abs(s - b);
    case BlendMode::Darken: return std::min(s, b);
    case BlendMode::Lighten: return std::max(s, b);
    // The order of the tests matters: a backdrop of 0 stays 0 even under a full source, where the
    // division would be 0 / 0. Otherwise s = 0.5 over b = 0.25 gives 0.25 / 0.5 = 0.5.
    case BlendMode::ColorDodge: return b == 0 ? 0 : s >= 1 || b >= 1 - s ? 1 : b / (1 - s);
    // Past both tests s is above 1 - b, which is above 0, so the division never meets a zero
    // source.
    case BlendMode::ColorBurn: return b >= 1 ? 1 : s <= 1 - b ? 0 : 1 - (1 - b) / s;
    case BlendMode::Exclusion: return s + b - 2 * s * b;
    case BlendMode::HardLight: return s <= 0.5 ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b);
    case BlendMode::Overlay: return b <= 0.5 ? 2 * s * b : 1 - 2 * (1 - s) * (1 - b);
    case BlendMode::SoftLight: return (1 - 2 * s) * b * b + 2 * s * b;
    default: return s;
  }
}

template <typename Traits>
void separableModesMatchTheirFormulas(int tolerance, int step) {
  const double F = Traits::kFull;
  for (int mode = 3; mode <= 13; ++mode) {
    const auto blend = blendFunction<Traits>(static_cast<std::uint8_t>(mode), false);
    ASSERT_NE(blend, nullptr);
    int worst = 0;
    for (std::uint32_t s = 0; s <= Traits::kFull; s += step)
      for (std::uint32_t b = 0; b <= Traits::kFull; b += step) {
        // Only the first channel varies and is checked, which is enough because a separable mode
        // computes each channel from its own pair of samples.
        typename Traits::Sample cs[3] = {typename Traits::Sample(s), 0, 0}, cb[3] = {typename Traits::Sample(b), 0, 0},
                                out[3];
        blend(cs, cb, out);
        const double expected = realChannel(static_cast<BlendMode>(mode), s / F, b / F) * F;
        // The thresholds of the two light modes sit at 127 of 255, where the real ones sit at 127.5.
        if ((mode == 11 && std::abs(s / F - 0.5) < 1 / F) || (mode == 12 && std::abs(b / F - 0.5) < 1 / F)) continue;
        // Where dodge and burn divide by almost nothing, a step of one flips the result.
        if ((mode == 8 && s + b >= Traits::kFull - 1 && s + b <= Traits::kFull + 1) ||
            (mode == 9 && s + b >= Traits::kFull - 1 && s + b <= Traits::kFull + 1))
          continue;
        // Adding 0.999 before the cast rounds the error up, with a little slack for floating-point
        // noise: 1.3 counts as 2, and 2.0005 still as 2.
        worst = std::max(worst, static_cast<int>(std::abs(out[0] - expected) + 0.999));
      }
    // Soft light truncates four times.
    EXPECT_LE(worst, mode == 13 ? tolerance + 1 : tolerance) << "mode " << mode;
  }
}

TEST(BlendModes, SeparableModesMatchTheirFormulasWithinRounding) {
  separableModesMatchTheirFormulas<Rgb8Traits>(2, 1);
  // 257 * 255 is 65535, so the sweep takes 256 evenly spaced samples and still lands on both 0 and
  // full.
  separableModesMatchTheirFormulas<Rgb16Traits>(2, 257);
}

// The ink forms are the additive ones on complements; soft light, used as it is, is within 2.
template <typename Traits>
void inkFormsComplementTheAdditiveOnes(int step) {
  constexpr int N = Traits::kComponents;
  constexpr std::uint32_t F = Traits::kFull;
  using Sample = typename Traits::Sample;
  for (int mode = 3; mode <= 17; ++mode) {
    const auto ink = blendFunction<Traits>(static_cast<std::uint8_t>(mode), true);
    const auto additive = blendFunction<Traits>(static_cast<std::uint8_t>(mode), false);
    int worst = 0;
    for (std::uint32_t s = 0; s <= F; s += step)
      for (std::uint32_t b = 0; b <= F; b += step) {
        Sample cs[N], cb[N], ncs[N], ncb[N], out[N], expected[N];
        for (int k = 0; k < N; ++k) {
          // Each channel gets a different value, so the non-separable modes see real colours and
          // not just greys. With 8 bits, s = 200 gives 200, 41 and 138.
          cs[k] = Sample((s + 97 * k) % (F + 1));
          cb[k] = Sample((b * (k + 1)) % (F + 1));
          ncs[k] = Sample(F - cs[k]);
          ncb[k] = Sample(F - cb[k]);
        }
        ink(cs, cb, out);
        additive(ncs, ncb, expected);
        for (int k = 0; k < N; ++k) worst = std::max(worst, std::abs(int(out[k]) - int(F - expected[k])));
      }
    EXPECT_LE(worst, mode == 13 ? 2 : 0) << "mode " << mode;
  }
}

TEST(BlendModes, InkFormsComplementTheAdditiveOnes) {
  inkFormsComplementTheAdditiveOnes<Gray8Traits>(1);
  // The steps 3, 5 and 771 divide their full values, so these coarser sweeps still reach full.
  inkFormsComplementTheAdditiveOnes<Rgb8Traits>(3);
  inkFormsComplementTheAdditiveOnes<Cmyk8Traits>(5);
  inkFormsComplementTheAdditiveOnes<Rgb16Traits>(771);
}

TEST(BlendModes, ModesAndPolaritiesSelectTheirFunctions) {
  // 2 and 18 lie just outside the modes 3 to 17 that the sweep above blends with.
  EXPECT_EQ(blendFunction<Rgb8Traits>(2, false), nullptr);
  EXPECT_EQ(blendFunction<Rgb8Traits>(18, false), nullptr);
  EXPECT_EQ(blendFunction<AlphaTraits>(3, false), nullptr);
  // On ink, multiply screens and burn dodges.
  std::uint8_t s[3] = {200, 10, 128}, b[3] = {100, 250, 128}, x[3], y[3];
  // Complementing multiply gives F - (F - s)(F - b) / F = s + b - s * b / F, which is screen: 200
  // and 100 come to about 221.6 either way.
  blendFunction<Rgb8Traits>(3, true)(s, b, x);
  blendFunction<Rgb8Traits>(4, false)(s, b, y);
  EXPECT_EQ(std::vector<int>(x, x + 3), std::vector<int>(y, y + 3));
  blendFunction<Rgb8Traits>(9, true)(s, b, x);
  blendFunction<Rgb8Traits>(8, false)(s, b, y);
  EXPECT_EQ(std::vector<int>(x, x + 3), std::vector<int>(y, y + 3));
}

// The non-separable modes, against their definitions with the device's luminosity weights.
TEST(BlendModes, NonSeparableModes) {
  const struct {
    int mode;
    std::vector<int> source, backdrop, expected;
  } cases[] = {
      {17, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}, {17, {255, 0, 0}, {128, 128, 128}, {255, 74, 74}},
      {14, {255, 255, 255}, {255, 0, 0}, {255, 253, 253}},     {15, {255, 0, 0}, {0, 0, 255}, {92, 0, 0}},
      {16, {128, 128, 128}, {200, 50, 0}, {89, 89, 89}},       {14, {0, 0, 0}, {10, 200, 30}, {0, 1, 1}},
  };
  // For mode 17, red over grey 128 has to reach luminosity 128. Red's own is about 76, so adding
  // 52 gives 307, 52, 52; pulling that towards 128 until the largest is 255 leaves 74 in the
  // others.
  for (const auto& c : cases) {
    std::uint8_t s[3], b[3], out[3];
    std::copy(c.source.begin(), c.source.end(), s);
    std::copy(c.backdrop.begin(), c.backdrop.end(), b);
    blendFunction<Rgb8Traits>(static_cast<std::uint8_t>(c.mode), false)(s, b, out);
    EXPECT_EQ(std::vector<int>(out, out + 3), c.expected) << "mode " << c.mode;
  }
  // On ink.
  std::uint8_t s[3] = {0, 255, 255}, b[3] = {127, 127, 127}, out[3];
  // These inks are the complements of red and grey 128, so the result is the complement of the
  // additive case above: 255 - 74 = 181.
  blendFunction<Rgb8Traits>(17, true)(s, b, out);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 181, 181}));
  std::uint8_t yellow[3] = {255, 255, 0};
  // Yellow ink complements to blue, so this mirrors the additive case of mode 15: 255 - 92 = 163.
  blendFunction<Rgb8Traits>(15, true)(s, yellow, out);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{163, 255, 255}));
  // Four components: black comes from the backdrop, from the source for luminosity; one component
  // takes the source for luminosity and the backdrop for the others.
  std::uint8_t s4[4] = {10, 20, 30, 40}, b4[4] = {50, 60, 70, 80}, out4[4];
  blendFunction<Cmyk8Traits>(15, true)(s4, b4, out4);
  EXPECT_EQ(out4[3], 80);
  blendFunction<Cmyk8Traits>(14, false)(s4, b4, out4);
  EXPECT_EQ(out4[3], 40);
  std::uint8_t one = 0;
  blendFunction<Gray8Traits>(14, false)(s4, b4, &one);
  EXPECT_EQ(one, 10);
  blendFunction<Gray8Traits>(16, false)(s4, b4, &one);
  EXPECT_EQ(one, 50);
}

// The 16-bit luminosity keeps white and black, and pulls an overflowing colour exactly to full.
TEST(BlendModes, SixteenBitNonSeparableModesKeepTheRange) {
  std::uint16_t white[3] = {65535, 65535, 65535}, red[3] = {65535, 0, 0}, out[3];
  // White's luminosity is full, so raising red to it overflows the first channel, which must come
  // back to 65535 and not wrap.
  blendFunction<Rgb16Traits>(17, false)(red, white, out);
  EXPECT_EQ(out[0], 65535);
  // The weighted sum must not lose a unit to rounding on white. The temporary vector lives until
  // the whole expression ends, so its pointer stays valid during the call.
  EXPECT_EQ(NonSeparableSteps<Rgb16Traits>::lum(std::vector<std::int64_t>{65535, 65535, 65535}.data()), 65535);
  std::uint16_t grey[3] = {30000, 30000, 30000}, colour[3] = {50000, 10000, 0};
  // A grey source has no saturation, so all three channels must collapse to the backdrop's
  // luminosity.
  blendFunction<Rgb16Traits>(16, false)(grey, colour, out);
  EXPECT_TRUE(out[0] == out[1] && out[1] == out[2]);
  const std::int64_t cb[3] = {50000, 10000, 0};
  EXPECT_EQ(out[0], NonSeparableSteps<Rgb16Traits>::lum(cb));
}

}  // namespace
}  // namespace xpsrender
