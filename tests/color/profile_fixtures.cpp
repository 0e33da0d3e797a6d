/*
 * Supplies the colour tests with ICC profiles, either read from disk or built in memory with
 * Little CMS. For a built one, a placeholder gets its header and common tags, pipelines sampled
 * from two smooth functions are written as its device and PCS tables, and the whole is serialised
 * to bytes before the handle is closed. The device channel count reaches the samplers through a
 * cargo pointer. The profile version decides both the stages of the pipelines and the tag types
 * that can store them.
 */
#include "profile_fixtures.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace xpsrender::testing {

// A file that cannot be opened gives an empty vector, not an error.
ProfileBytes readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::filesystem::path> systemProfiles() {
  std::vector<std::filesystem::path> paths;
  for (const char* folder : {"/usr/share/color/icc", "/usr/share/color/icc/colord"}) {
    // Iterating over a folder that does not exist would throw, so an absent one is skipped. The
    // iterator does not descend, which is why the subfolder is listed by itself.
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".icc" || entry.path().extension() == ".ICM") paths.push_back(entry.path());
  }
  // Directory order is unspecified; sorting gives the same sequence on every run.
  std::sort(paths.begin(), paths.end());
  return paths;
}

ProfileBytes saveProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // With a null buffer Little CMS only reports the size needed; the second call fills the buffer.
  cmsSaveProfileToMem(profile, nullptr, &size);
  ProfileBytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

namespace {

cmsToneCurve* curve(double gamma) { return cmsBuildGamma(nullptr, gamma); }

// Samples of a smooth colour function: every output depends on every input.
cmsInt32Number forward(const cmsFloat32Number in[], cmsFloat32Number out[], void* cargo) {
  const int inputs = *static_cast<int*>(cargo);
  double sum = 0;
  for (int i = 0; i < inputs; ++i) sum += in[i] * (i + 1);
  for (int o = 0; o < 3; ++o) {
    double v = 0.5 + 0.25 * std::sin(sum * 0.4 + o) * (1 - in[0] * 0.3);
    // The first output falls as the inputs rise. With four inputs at 1 the sum is 1+2+3+4 = 10,
    // the divisor is 4*5/2 = 10, and the result is 1 - 0.9 = 0.1; with all at 0 it is 1.
    if (o == 0) v = 1 - sum / (inputs * (inputs + 1) / 2.0) * 0.9;
    out[o] = static_cast<cmsFloat32Number>(std::clamp(v, 0.0, 1.0));
  }
  return 1;
}

// Each output starts from 1 - in[0], and the cosine term, shifted by the channel number, sets the
// channels apart. When in[2] is 0 that term vanishes: in[0] = 0.4 gives 0.6 in every channel.
cmsInt32Number backward(const cmsFloat32Number in[], cmsFloat32Number out[], void* cargo) {
  const int outputs = *static_cast<int*>(cargo);
  for (int o = 0; o < outputs; ++o)
    out[o] = static_cast<cmsFloat32Number>(std::clamp(1 - in[0] + 0.3 * std::cos(in[1] * 3 + o) * in[2], 0.0, 1.0));
  return 1;
}

// The table samplers in 16 bits, which is what the tags store.
template <cmsInt32Number (*Sampler)(const cmsFloat32Number[], cmsFloat32Number[], void*)>
cmsInt32Number sample16(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  cmsFloat32Number x[cmsMAXCHANNELS], y[cmsMAXCHANNELS];
  for (int i = 0; i < cmsMAXCHANNELS; ++i) x[i] = static_cast<cmsFloat32Number>(in[i] / 65535.0);
  Sampler(x, y, cargo);
  // The cargo holds the device channel count, which is the number of outputs only for the backward
  // function; the forward one writes three PCS values.
  const int outputs = Sampler == forward ? 3 : *static_cast<int*>(cargo);
  for (int o = 0; o < outputs; ++o) out[o] = static_cast<cmsUInt16Number>(std::lround(y[o] * 65535.0));
  // A zero here would make Little CMS stop sampling.
  return 1;
}

cmsPipeline* deviceToPCS(int inputs, bool v4) {
  // The sampler reads the count through a pointer to this static. Sampling ends before the
  // function returns, so the next call may overwrite it, but calls must not overlap.
  static int channels;
  channels = inputs;
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), 3);
  std::vector<cmsToneCurve*> in(static_cast<std::size_t>(inputs));
  // Every channel gets its own gamma, such as 1.0, 1.3, 1.6 and 1.9 for four, so exchanged
  // channels give different results.
  for (int i = 0; i < inputs; ++i) in[static_cast<std::size_t>(i)] = curve(1.0 + 0.3 * i);
  cmsPipelineInsertStage(pipeline, cmsAT_END,
                         cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(inputs), in.data()));
  // The grid has points^inputs nodes: 9^4 is 6561, but 9^6 would be 531441, where 5^6 is 15625.
  cmsStage* table =
      cmsStageAllocCLut16bit(nullptr, inputs > 4 ? 5 : 9, static_cast<cmsUInt32Number>(inputs), 3, nullptr);
  cmsStageSampleCLut16bit(table, sample16<forward>, &channels, 0);
  // The pipeline now owns the stage and frees it; the tone curves are different, because their
  // stage copies them and the originals are freed below.
  cmsPipelineInsertStage(pipeline, cmsAT_END, table);
  // A version 4 table tag stores curves, table, curves, matrix, curves in this order; the version
  // 2 one has just curves on either side of the table.
  if (v4) {
    std::vector<cmsToneCurve*> m = {curve(1.2), curve(0.9), curve(1.1)};
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, m.data()));
    // Inputs of 1 give 0.99, 0.96 and 0.96 with the offsets added, so nothing is clipped here.
    const cmsFloat64Number matrix[9] = {0.9, 0.05, 0.02, 0.03, 0.8, 0.1, 0.0, 0.1, 0.85};
    const cmsFloat64Number offset[3] = {0.02, 0.03, 0.01};
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, matrix, offset));
    std::vector<cmsToneCurve*> b = {curve(0.95), curve(1.05), curve(1.0)};
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, b.data()));
    for (cmsToneCurve* c : m) cmsFreeToneCurve(c);
    for (cmsToneCurve* c : b) cmsFreeToneCurve(c);
  } else {
    std::vector<cmsToneCurve*> out = {curve(1.1), curve(0.9), curve(1.0)};
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, out.data()));
    for (cmsToneCurve* c : out) cmsFreeToneCurve(c);
  }
  for (cmsToneCurve* c : in) cmsFreeToneCurve(c);
  return pipeline;
}

cmsPipeline* pcsToDevice(int outputs, bool v4) {
  static int channels;
  channels = outputs;
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(outputs));
  std::vector<cmsToneCurve*> b = {curve(1.0), curve(1.1), curve(0.9)};
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, b.data()));
  // Towards the device the version 4 order is mirrored: the matrix and its curves come before the
  // table.
  if (v4) {
    const cmsFloat64Number matrix[9] = {0.95, 0.0, 0.05, 0.02, 0.9, 0.05, 0.03, 0.02, 0.9};
    const cmsFloat64Number offset[3] = {0.01, 0.02, 0.0};
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, matrix, offset));
    std::vector<cmsToneCurve*> m = {curve(1.2), curve(1.0), curve(0.8)};
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, m.data()));
    for (cmsToneCurve* c : m) cmsFreeToneCurve(c);
  }
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 3, static_cast<cmsUInt32Number>(outputs), nullptr);
  cmsStageSampleCLut16bit(table, sample16<backward>, &channels, 0);
  cmsPipelineInsertStage(pipeline, cmsAT_END, table);
  std::vector<cmsToneCurve*> a(static_cast<std::size_t>(outputs));
  for (int i = 0; i < outputs; ++i) a[static_cast<std::size_t>(i)] = curve(1.0 + 0.1 * i);
  cmsPipelineInsertStage(pipeline, cmsAT_END,
                         cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(outputs), a.data()));
  for (cmsToneCurve* c : a) cmsFreeToneCurve(c);
  for (cmsToneCurve* c : b) cmsFreeToneCurve(c);
  return pipeline;
}

}  // namespace

cmsHPROFILE tagsOnlyProfile(double version, cmsProfileClassSignature profileClass, cmsColorSpaceSignature space,
                            cmsColorSpaceSignature pcs) {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  // Little CMS picks a tag's storage type by the profile version when the tag is written, so the
  // version must be set before any table is added.
  cmsSetProfileVersion(profile, version);
  cmsSetDeviceClass(profile, profileClass);
  cmsSetColorSpace(profile, space);
  cmsSetPCS(profile, pcs);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", "test profile");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
  cmsWriteTag(profile, cmsSigCopyrightTag, text);
  // Writing a tag stores a copy, so one text serves both tags and can be freed here.
  cmsMLUfree(text);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  return profile;
}

ProfileBytes tableProfile(double version, cmsProfileClassSignature profileClass, cmsColorSpaceSignature space,
                          int inputs, cmsColorSpaceSignature pcs, bool deviceToPCSOnly, bool grayTRC) {
  cmsHPROFILE profile = tagsOnlyProfile(version, profileClass, space, pcs);
  const bool v4 = version >= 4;
  cmsPipeline* forwardTable = deviceToPCS(inputs, v4);
  cmsWriteTag(profile, cmsSigAToB0Tag, forwardTable);
  cmsPipelineFree(forwardTable);
  if (!deviceToPCSOnly) {
    // The device channels are the outputs in this direction, hence the same count.
    cmsPipeline* backwardTable = pcsToDevice(inputs, v4);
    cmsWriteTag(profile, cmsSigBToA0Tag, backwardTable);
    cmsPipelineFree(backwardTable);
  }
  if (grayTRC) {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsWriteTag(profile, cmsSigGrayTRCTag, gamma);
    cmsFreeToneCurve(gamma);
  }
  // The bytes must be taken while the handle is open; they do not depend on it afterwards.
  ProfileBytes bytes = saveProfile(profile);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace xpsrender::testing
