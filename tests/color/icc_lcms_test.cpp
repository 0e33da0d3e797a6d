// Our ICC engine against Little CMS on the same bytes: relative colorimetric unless stated, no
// black-point compensation, no optimisation, floats on both sides.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "color/builtin_data.h"
#include "color/icc/color_math.h"
#include "color/icc/icc_reader.h"
#include "profile_fixtures.h"

namespace xpsrender {
namespace {

using testing::ProfileBytes;

struct Lab {
  double l, a, b;
};

double deltaE(const Lab& x, const Lab& y) { return std::hypot(x.l - y.l, x.a - y.a, x.b - y.b); }

// Our device-to-PCS result as CIELAB.
Lab toLab(const CSTransform& transform, const float* device) {
  float pcs[kMaxChannels] = {};
  CSEvalPipeline(transform, device, pcs);
  if (transform.pcsIsXYZ()) CSXYZToLab(pcs, pcs, kD50);
  return {pcs[0] * 100.0, pcs[1] * 255.0 - 128.0, pcs[2] * 255.0 - 128.0};
}

cmsUInt32Number floatFormat(cmsColorSpaceSignature space) {
  return COLORSPACE_SH(static_cast<cmsUInt32Number>(_cmsLCMScolorSpace(space))) | CHANNELS_SH(cmsChannelsOf(space)) |
         BYTES_SH(4) | FLOAT_SH(1);
}

// Both engines over the same profile bytes.
class Pair {
 public:
  explicit Pair(const ProfileBytes& bytes, int intent = INTENT_RELATIVE_COLORIMETRIC)
      : theirs_(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))),
        lab_(cmsCreateLab4Profile(nullptr)) {
    CSMemoryProfileSource source(bytes);
    opened_ = CSICCOpen(memory_, source, table_);
    if (theirs_ == nullptr) return;
    space_ = cmsGetColorSpace(theirs_);
    // Little CMS takes inks in per cent.
    scale_ = space_ == cmsSigRgbData || space_ == cmsSigGrayData ? 1.0F : 100.0F;
    const cmsUInt32Number flags = cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE;
    forward_ = cmsCreateTransform(theirs_, floatFormat(space_), lab_, TYPE_Lab_DBL,
                                  static_cast<cmsUInt32Number>(intent), flags);
    backward_ = cmsCreateTransform(lab_, TYPE_Lab_DBL, theirs_, floatFormat(space_),
                                   static_cast<cmsUInt32Number>(intent), flags);
  }
  ~Pair() {
    if (forward_ != nullptr) cmsDeleteTransform(forward_);
    if (backward_ != nullptr) cmsDeleteTransform(backward_);
    if (theirs_ != nullptr) cmsCloseProfile(theirs_);
    cmsCloseProfile(lab_);
  }

  bool opened() const { return opened_; }
  int channels() const { return cmsChannelsOf(space_); }
  const CSTransformTable& table() const { return table_; }
  bool hasForward() const { return forward_ != nullptr; }
  bool hasBackward() const { return backward_ != nullptr; }

  Lab theirLab(const float* device) const {
    float scaled[kMaxChannels];
    for (int c = 0; c < channels(); ++c) scaled[c] = device[c] * scale_;
    cmsCIELab lab;
    cmsDoTransform(forward_, scaled, &lab, 1);
    return {lab.L, lab.a, lab.b};
  }
  std::vector<float> theirDevice(const Lab& lab) const {
    const cmsCIELab in = {lab.l, lab.a, lab.b};
    std::vector<float> out(static_cast<std::size_t>(channels()));
    cmsDoTransform(backward_, &in, out.data(), 1);
    for (float& v : out) v /= scale_;
    return out;
  }
  cmsHPROFILE theirs() const { return theirs_; }

 private:
  pmContext memory_;
  CSTransformTable table_;
  bool opened_ = false;
  cmsHPROFILE theirs_;
  cmsHPROFILE lab_;
  cmsColorSpaceSignature space_{};
  float scale_ = 1.0F;
  cmsHTRANSFORM forward_ = nullptr;
  cmsHTRANSFORM backward_ = nullptr;
};

// A fixed spread of device colours; the corners come first.
std::vector<std::vector<float>> samples(int channels, int count) {
  std::vector<std::vector<float>> out;
  for (int corner = 0; corner < (1 << channels) && corner < 64; ++corner) {
    std::vector<float> v(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c) v[static_cast<std::size_t>(c)] = (corner >> c & 1) ? 1.0F : 0.0F;
    out.push_back(v);
  }
  std::uint32_t state = 12345;
  while (static_cast<int>(out.size()) < count) {
    std::vector<float> v(static_cast<std::size_t>(channels));
    for (float& x : v) x = static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0F;
    out.push_back(v);
  }
  return out;
}

bool hasNegativeColorant(cmsHPROFILE profile) {
  for (cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
    if (xyz != nullptr && (xyz->X < 0 || xyz->Y < 0 || xyz->Z < 0)) return true;
  }
  return false;
}

TEST(IccAgainstLittleCms, MatrixAndGrayProfilesAgreeBothWays) {
  int compared = 0;
  for (const auto& path : testing::systemProfiles()) {
    const ProfileBytes bytes = testing::readFile(path);
    const Pair pair(bytes);
    if (pair.theirs() == nullptr || !pair.hasForward()) continue;
    const bool matrixShaper = cmsIsMatrixShaper(pair.theirs()) && !cmsIsCLUT(pair.theirs(), 1, LCMS_USED_AS_INPUT);
    if (!matrixShaper) continue;
    SCOPED_TRACE(path.string());
    ASSERT_TRUE(pair.opened());
    const CSTransform* forward = pair.table().find(CSDirection::DeviceToPCS, 1);
    const CSTransform* backward = pair.table().find(CSDirection::PCSToDevice, 1);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(backward, nullptr);
    const double tolerance = hasNegativeColorant(pair.theirs()) ? 2.5 : 0.05;
    double worst = 0, worstBack = 0;
    for (const auto& device : samples(pair.channels(), 300)) {
      const Lab theirs = pair.theirLab(device.data());
      if (theirs.a < -128 || theirs.a > 127 || theirs.b < -128 || theirs.b > 127) continue;
      worst = std::max(worst, deltaE(toLab(*forward, device.data()), theirs));

      // Back to the device through our inverted curves: where a curve is flat the way back is not
      // unique, so it is judged by the colour it gives again.
      float pcs[3];
      CSEvalPipeline(*forward, device.data(), pcs);
      float back[kMaxChannels];
      CSEvalPipeline(*backward, pcs, back);
      worstBack = std::max(worstBack, deltaE(toLab(*forward, back), toLab(*forward, device.data())));
    }
    // A pure gamma travels back in 8.8 fixed point, which costs a little.
    EXPECT_LE(worstBack, 0.25);
    EXPECT_LE(worst, tolerance);
    ++compared;
  }
  EXPECT_GE(compared, 20);
}

// Whether both engines opened the profile both ways; if so, our relative colorimetric transforms.
bool relativeBothWays(const Pair& pair, const CSTransform*& forward, const CSTransform*& backward) {
  forward = pair.table().find(CSDirection::DeviceToPCS, 1);
  backward = pair.table().find(CSDirection::PCSToDevice, 1);
  return pair.opened() && pair.hasForward() && pair.hasBackward() && forward != nullptr && backward != nullptr;
}

// Version 4 "mAB "/"mBA " tables with curves, matrix, offsets and grid, of one to six channels,
// and version 2 "mft2" tables, as Little CMS writes them.
TEST(IccAgainstLittleCms, TableProfilesAgreeBothWays) {
  struct Case {
    double version;
    cmsProfileClassSignature profileClass;
    cmsColorSpaceSignature space;
    int channels;
    cmsColorSpaceSignature pcs;
    bool grayTRC = false;  // a gray TRC beside the tables, which serve in its place
  };
  const Case cases[] = {
      {4.3, cmsSigDisplayClass, cmsSigRgbData, 3, cmsSigLabData},
      {4.3, cmsSigColorSpaceClass, cmsSigCmykData, 4, cmsSigLabData},
      {4.3, cmsSigDisplayClass, cmsSigRgbData, 3, cmsSigXYZData},
      {2.1, cmsSigDisplayClass, cmsSigRgbData, 3, cmsSigLabData},
      {2.1, cmsSigDisplayClass, cmsSigRgbData, 3, cmsSigXYZData},
      {4.3, cmsSigColorSpaceClass, cmsSig5colorData, 5, cmsSigLabData},
      {4.3, cmsSigColorSpaceClass, cmsSig6colorData, 6, cmsSigLabData},
      {4.3, cmsSigDisplayClass, cmsSigGrayData, 1, cmsSigLabData},
      {4.3, cmsSigDisplayClass, cmsSigGrayData, 1, cmsSigXYZData, true},
      {4.3, cmsSigColorSpaceClass, cmsSigGrayData, 1, cmsSigLabData, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "version " << c.version << ", " << c.channels << " channels, PCS "
                                      << (c.pcs == cmsSigLabData ? "Lab" : "XYZ"));
    const ProfileBytes bytes =
        testing::tableProfile(c.version, c.profileClass, c.space, c.channels, c.pcs, false, c.grayTRC);
    const Pair pair(bytes);
    const CSTransform* forward = nullptr;
    const CSTransform* backward = nullptr;
    ASSERT_TRUE(relativeBothWays(pair, forward, backward));
    double worstLab = 0, worstDevice = 0;
    // Beyond four inputs the engines split a cell too differently to compare inside it: compare at
    // the nodes, which the fixture's input curves (gamma 1 + 0.3 i) move away from even steps.
    std::vector<std::vector<float>> devices = samples(c.channels, 200);
    if (c.channels > 4)
      for (auto& device : devices)
        for (int k = 0; k < c.channels; ++k) {
          const float node = std::round(device[static_cast<std::size_t>(k)] * 4.0F) / 4.0F;
          device[static_cast<std::size_t>(k)] = std::pow(node, 1.0F / (1.0F + 0.3F * static_cast<float>(k)));
        }
    for (const auto& device : devices) {
      const Lab theirs = pair.theirLab(device.data());
      // Our Lab stops at the ends of its encoding; theirs goes on.
      if (theirs.l > 100 || std::abs(theirs.a) > 127 || std::abs(theirs.b) > 127) continue;
      worstLab = std::max(worstLab, deltaE(toLab(*forward, device.data()), theirs));
      const std::vector<float> theirDevice = pair.theirDevice(theirs);
      float pcs[3] = {static_cast<float>(theirs.l / 100), static_cast<float>((theirs.a + 128) / 255),
                      static_cast<float>((theirs.b + 128) / 255)};
      if (backward->pcsIsXYZ()) CSLabToXYZ(pcs, pcs, kD50);
      float ours[kMaxChannels];
      CSEvalPipeline(*backward, pcs, ours);
      for (int k = 0; k < c.channels; ++k)
        worstDevice = std::max(worstDevice, std::abs(double(ours[k]) - theirDevice[static_cast<std::size_t>(k)]));
    }
    // Tables of four and more inputs split a cell into simplices over all inputs, where theirs
    // interpolate one input linearly; tables over Lab are interpolated in simplices, where theirs
    // are trilinear. Both differ from ours inside a cell only.
    EXPECT_LE(worstLab, c.channels > 3 ? 0.5 : 0.05);
    EXPECT_LE(worstDevice, 0.02);
  }
}

// A version 4 matrix display profile, "mAB " and "mBA " of curves, matrix and offsets, whose
// matrices carry the given offsets both ways.
ProfileBytes matrixProfile(const cmsFloat64Number (&offset)[3]) {
  cmsHPROFILE profile = testing::tagsOnlyProfile(4.3, cmsSigDisplayClass, cmsSigRgbData, cmsSigXYZData);
  // XYZ in these tags is encoded as XYZ / 1.9999695.
  const cmsFloat64Number forward[9] = {0.218, 0.1926, 0.0716, 0.1112, 0.3585, 0.0303, 0.0070, 0.0486, 0.3570};
  const cmsFloat64Number backward[9] = {6.27, -3.10, -0.99, -1.96, 3.83, 0.07, 0.14, -0.46, 2.81};
  const cmsFloat64Number back[3] = {-offset[0], -offset[1], -offset[2]};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* inverse = cmsReverseToneCurve(gamma);
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  for (const bool toPCS : {true, false}) {
    cmsToneCurve* m[3] = {toPCS ? gamma : linear, toPCS ? gamma : linear, toPCS ? gamma : linear};
    cmsToneCurve* b[3] = {toPCS ? linear : inverse, toPCS ? linear : inverse, toPCS ? linear : inverse};
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, toPCS ? m : b));
    cmsPipelineInsertStage(pipeline, cmsAT_END,
                           cmsStageAllocMatrix(nullptr, 3, 3, toPCS ? forward : backward, toPCS ? offset : back));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, toPCS ? b : m));
    cmsWriteTag(profile, toPCS ? cmsSigAToB0Tag : cmsSigBToA0Tag, pipeline);
    cmsPipelineFree(pipeline);
  }
  cmsFreeToneCurve(gamma);
  cmsFreeToneCurve(inverse);
  cmsFreeToneCurve(linear);
  ProfileBytes bytes = testing::saveProfile(profile);
  cmsCloseProfile(profile);
  return bytes;
}

// Offsets count however small they are: one of 0.008 moves dark colours by some two levels.
TEST(IccAgainstLittleCms, MatrixOffsetsCountHoweverSmall) {
  const cmsFloat64Number offsets[][3] = {{0.008, 0.004, -0.006}, {0.0, 0.0, 0.0}, {0.03, -0.002, 0.0}};
  for (const auto& offset : offsets) {
    SCOPED_TRACE(::testing::Message() << "offsets " << offset[0] << ", " << offset[1] << ", " << offset[2]);
    const Pair pair(matrixProfile(offset));
    const CSTransform* forward = nullptr;
    const CSTransform* backward = nullptr;
    ASSERT_TRUE(relativeBothWays(pair, forward, backward));
    for (const auto& device :
         std::vector<std::array<float, 3>>{{0.1F, 0.1F, 0.1F}, {0.2F, 0.5F, 0.8F}, {0.9F, 0.3F, 0.1F}}) {
      const Lab theirs = pair.theirLab(device.data());
      EXPECT_LT(deltaE(toLab(*forward, device.data()), theirs), 0.05);
      float pcs[3] = {static_cast<float>(theirs.l / 100), static_cast<float>((theirs.a + 128) / 255),
                      static_cast<float>((theirs.b + 128) / 255)};
      CSLabToXYZ(pcs, pcs, kD50);
      float ours[3];
      CSEvalPipeline(*backward, pcs, ours);
      const std::vector<float> theirDevice = pair.theirDevice(theirs);
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(ours[k], theirDevice[k], 0.002F);
    }
  }
}

ProfileBytes builtin(CSBuiltinProfile profile) {
  const ByteSpan bytes = CSBuiltinProfileBytes(profile);
  return {bytes.begin(), bytes.end()};
}

TEST(IccAgainstLittleCms, OpensEveryBuiltinProfile) {
  for (int p = 0; p <= static_cast<int>(CSBuiltinProfile::SwopProcessBlack); ++p) {
    const ProfileBytes bytes = builtin(static_cast<CSBuiltinProfile>(p));
    cmsHPROFILE theirs = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    EXPECT_NE(theirs, nullptr) << p;
    if (theirs != nullptr) cmsCloseProfile(theirs);
    pmContext memory;
    CSMemoryProfileSource source(bytes);
    CSTransformTable table;
    EXPECT_TRUE(CSICCOpen(memory, source, table)) << p;
  }
}

TEST(IccAgainstLittleCms, SwopProfilesAgree) {
  for (CSBuiltinProfile profile :
       {CSBuiltinProfile::SwopInput, CSBuiltinProfile::SwopPureBlack, CSBuiltinProfile::SwopProcessBlack}) {
    SCOPED_TRACE(static_cast<int>(profile));
    const Pair pair(builtin(profile));
    ASSERT_TRUE(pair.opened());
    const CSTransform* forward = pair.table().find(CSDirection::DeviceToPCS, 1);
    const CSTransform* backward = pair.table().find(CSDirection::PCSToDevice, 1);
    ASSERT_NE(forward, nullptr);
    ASSERT_NE(backward, nullptr);

    double sum = 0, worst = 0;
    const auto inks = samples(4, 1000);
    for (const auto& device : inks) {
      const double d = deltaE(toLab(*forward, device.data()), pair.theirLab(device.data()));
      sum += d, worst = std::max(worst, d);
    }
    EXPECT_LT(sum / inks.size(), 0.2);
    EXPECT_LT(worst, 1.0);

    // Lab to ink in levels of 255, over the whole Lab cube.
    double levels = 0, worstLevels = 0;
    int count = 0;
    std::uint32_t state = 99;
    const auto next = [&] { return static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0F; };
    for (int i = 0; i < 2000; ++i) {
      const float pcs[3] = {next(), next(), next()};
      float ours[4];
      CSEvalPipeline(*backward, pcs, ours);
      const std::vector<float> theirs = pair.theirDevice({pcs[0] * 100.0, pcs[1] * 255.0 - 128, pcs[2] * 255.0 - 128});
      for (int k = 0; k < 4; ++k) {
        const double d = std::abs(ours[k] - theirs[static_cast<std::size_t>(k)]) * 255;
        levels += d, worstLevels = std::max(worstLevels, d), ++count;
      }
    }
    // Both read the table's 8-bit Lab alike, but Little CMS interpolates a table over Lab
    // trilinearly and we in tetrahedra: inside a cell whose nodes differ much, at the gamut's edge,
    // that comes to tens of levels, and more so in the 9-point table of the input profile.
    EXPECT_LT(levels / count, profile == CSBuiltinProfile::SwopInput ? 2.0 : 1.0);
    EXPECT_LT(worstLevels, 30.0);
    std::printf("Lab to ink against Little CMS: mean %.3f levels, max %.3f\n", levels / count, worstLevels);
  }
}

// The measurements from which the CMYK profiles were made, at absolute colorimetry.
TEST(IccAgainstLittleCms, SwopInputReproducesTheMeasurements) {
  std::ifstream file("/usr/share/color/icc/TR005.ti3");
  ASSERT_TRUE(file) << "icc-profiles-free installs the measurements";
  const ProfileBytes bytes = builtin(CSBuiltinProfile::SwopInput);
  pmContext memory;
  CSMemoryProfileSource source(bytes);
  CSTransformTable table;
  ASSERT_TRUE(CSICCOpen(memory, source, table));
  const CSTransform* absolute = table.find(CSDirection::DeviceToPCS, 3);
  ASSERT_NE(absolute, nullptr);
  const Pair pair(bytes, INTENT_ABSOLUTE_COLORIMETRIC);

  std::string line;
  bool data = false;
  double ours = 0, theirs = 0;
  int count = 0;
  while (std::getline(file, line)) {
    if (line.rfind("BEGIN_DATA", 0) == 0 && line.rfind("BEGIN_DATA_FORMAT", 0) != 0) data = true;
    if (line.rfind("END_DATA", 0) == 0) data = false;
    std::istringstream fields(line);
    double id, c, m, y, k, x, yy, z, l, a, b;
    if (!data || !(fields >> id >> c >> m >> y >> k >> x >> yy >> z >> l >> a >> b)) continue;
    const float ink[4] = {float(c / 100), float(m / 100), float(y / 100), float(k / 100)};
    ours += deltaE(toLab(*absolute, ink), {l, a, b});
    theirs += deltaE(pair.theirLab(ink), {l, a, b});
    ++count;
  }
  ASSERT_EQ(count, 1617);
  EXPECT_LT(ours / count, 1.0);
  EXPECT_LT(theirs / count, 1.0);
}

}  // namespace
}  // namespace xpsrender
