// The colour settings of the kinds of object and their realisation: the device is asked first, in
// one batch for the usages it flags and one by one for the others it supplies; what it leaves
// unanswered, or answers unusably, comes from the built-in resources of the object's kind.
#include <gtest/gtest.h>

#include <vector>

#include "color/builtin_data.h"
#include "color/space_ids.h"
#include "color/space_table.h"

namespace xpsrender {
namespace {

// A device that answers the output profile of every request for it with one profile.
class Device final : public RMResourceSource {
 public:
  int RMRequestResources(std::span<RMResourceRequest> batch) override {
    batches.push_back(batch.size());
    if (failure != 0) return failure;
    for (RMResourceRequest& request : batch) {
      if (request.usage != RMUsage::Output || answer.empty()) continue;
      request.data = answer;
      request.resourceId[0] = 1;
      request.state = RMAnswerState::Device;
    }
    return 0;
  }
  int RMReleaseResources(std::span<RMResourceRequest> batch) override {
    released += batch.size();
    return 0;
  }
  std::vector<std::size_t> batches;
  std::size_t released = 0;
  std::span<const std::uint8_t> answer;
  int failure = 0;
};

RMUsageLists lists(std::vector<std::uint32_t> listed, std::vector<std::uint32_t> active,
                   std::vector<std::uint32_t> registered) {
  RMUsageLists out;
  const auto fill = [](const std::vector<std::uint32_t>& from, RMUsageLists::List& to) {
    to.count = static_cast<std::uint32_t>(from.size());
    std::copy(from.begin(), from.end(), to.usages.begin());
  };
  fill(listed, out.listed);
  fill(active, out.active);
  fill(registered, out.registered);
  return out;
}

class Realisation : public ::testing::Test {
 protected:
  // The realised table of a kind of object on a page of `format`.
  std::shared_ptr<RMSpaceTable> realise(RasterFormatCode format, std::uint32_t kind, const RMUsageLists& usages) {
    RMInfo settings;
    EXPECT_EQ(RMInfoSetup(settings, nullptr, 7, usages, format), 0);
    RMInfo info = RMInfoClone(settings, kind);
    std::shared_ptr<RMSpaceTable> table;
    EXPECT_EQ(RMInfoRealize(context, info, table), 0);
    return table;
  }
  // Device values of one sRGB colour through a table's output space.
  std::vector<std::uint8_t> print(const RMSpaceTable& table, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> out(4);
    EXPECT_EQ(RMConvPixels(tables, {nullptr, 41}, table.slot(4)->side, {1, 7, rgb.data()}, {1, 7, out.data()}), 0);
    out.resize(table.format.components());
    return out;
  }

  pmContext memory;
  CSProfileCache profiles{memory};
  CSTransformCache tables{memory};
  DLScreenIds ids;
  Device device;
  RMRealizeContext context{memory, profiles, tables, ids, &device};
  const RMUsageLists none = lists({1, 2, 3, 4, 9}, {}, {});
};

// Without the device's resources, text and graphics print neutrals in black ink alone and images
// in all four; an RGB device takes sRGB as it is; each kind gets its own screens.
TEST_F(Realisation, BuiltinResourcesFollowTheKindOfObject) {
  const RasterFormatCode cmyk8 = RasterFormatCode::make(4, 8, 8, false, false);
  for (std::uint32_t kind : {1u, 2u}) {
    const auto table = realise(cmyk8, kind, none);
    ASSERT_TRUE(table && table->slot(4));
    const std::vector<std::uint8_t> gray = print(*table, {128, 128, 128});
    EXPECT_EQ(gray[0] | gray[1] | gray[2], 0) << kind;
    EXPECT_GT(gray[3], 0);
    EXPECT_EQ(print(*table, {255, 255, 255}), std::vector<std::uint8_t>(4, 0));
  }
  const auto images = realise(cmyk8, 3, none);
  ASSERT_TRUE(images && images->slot(4));
  const std::vector<std::uint8_t> gray = print(*images, {128, 128, 128});
  EXPECT_TRUE(gray[0] > 0 && gray[1] > 0 && gray[2] > 0 && gray[3] > 0);
  EXPECT_EQ(print(*images, {255, 255, 255}), std::vector<std::uint8_t>(4, 0));
  EXPECT_TRUE(device.batches.empty());  // nothing supplied, nothing asked

  const auto rgb = realise(RasterFormatCode::make(3, 8, 8, true, false), 2, none);
  ASSERT_TRUE(rgb && rgb->slot(4));
  EXPECT_EQ(rgb->slot(4)->side.formulaId, kSRGBId);
  EXPECT_EQ(rgb->slot(3)->side.formulaId, kSRGBId);  // the blend space
  EXPECT_EQ(rgb->slot(9), nullptr);                  // contone has no screens

  const RasterFormatCode cmyk1 = RasterFormatCode::make(4, 1, 1, false, false);
  const auto text = realise(cmyk1, 1, none);
  const auto paths = realise(cmyk1, 2, none);
  const auto photos = realise(cmyk1, 3, none);
  ASSERT_TRUE(text->slot(9) && paths->slot(9) && photos->slot(9));
  for (std::size_t c = 0; c < 4; ++c) ASSERT_NE(text->slot(9)->screens[c], nullptr);
  EXPECT_NE(text->slot(9)->screens[0]->id(), paths->slot(9)->screens[0]->id());
  EXPECT_NE(paths->slot(9)->screens[0]->id(), photos->slot(9)->screens[0]->id());
}

// Flagged usages go to the device in one batch and other supplied ones alone; every answer goes
// back. An answer of the wrong colorants gives way to the built-in profile, a usable one serves,
// and a record of an equal key shares the table without asking again.
TEST_F(Realisation, TheDeviceIsAskedFirst) {
  const RasterFormatCode cmyk8 = RasterFormatCode::make(4, 8, 8, false, false);
  const ByteSpan process = CSBuiltinProfileBytes(CSBuiltinProfile::SwopProcessBlack);
  device.answer = {process.data(), process.size()};
  const auto table = realise(cmyk8, 2, lists({1, 2, 3, 4}, {1, 4, 2}, {4, 2}));
  ASSERT_TRUE(table);
  EXPECT_EQ(device.batches, (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(device.released, 4u);
  EXPECT_TRUE(table->slot(4)->fromDevice);
  const std::vector<std::uint8_t> gray = print(*table, {128, 128, 128});
  EXPECT_GT(gray[0], 0);  // the device's process black, although graphics would print K alone

  RMInfo again;
  ASSERT_EQ(RMInfoSetup(again, nullptr, 7, lists({1, 2, 3, 4}, {1, 4, 2}, {4, 2}), cmyk8), 0);
  RMInfo clone = RMInfoClone(again, 2);
  std::shared_ptr<RMSpaceTable> shared;
  ASSERT_EQ(RMInfoRealize(context, clone, shared), 0);
  EXPECT_EQ(shared, table);
  EXPECT_EQ(device.batches.size(), 2u);

  const ByteSpan rgb = CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput);
  device.answer = {rgb.data(), rgb.size()};
  const auto refused = realise(cmyk8, 1, lists({1, 4}, {4}, {}));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->slot(4)->fromDevice);
  EXPECT_EQ(context.refusedAnswers, 1u);

  // A device that fails ends the realisation with its code, and still gets its answers back.
  device.failure = 12;
  device.released = 0;
  RMInfo failing;
  ASSERT_EQ(RMInfoSetup(failing, nullptr, 7, lists({1, 4}, {4}, {4}), cmyk8), 0);
  failing = RMInfoClone(failing, 3);
  std::shared_ptr<RMSpaceTable> nothing;
  EXPECT_EQ(RMInfoRealize(context, failing, nothing), 12);
  EXPECT_EQ(nothing, nullptr);
  EXPECT_FALSE(failing.realised);
  EXPECT_EQ(device.released, 2u);
}

// The usage lists are checked as a whole; a refused set-up says so and leaves no handlers.
TEST(ColorSettings, TheUsageListsAreCheckedAndARefusalIsReported) {
  const RasterFormatCode gray1 = RasterFormatCode::make(1, 1, 1, false, false);
  const struct {
    RMUsageLists usages;
    int result;
  } cases[] = {
      {lists({1, 2, 3, 4, 9}, {4, 9}, {9}), 0},
      {lists({1, 4}, {4}, {1}), 8},  // registered but not active
      {lists({1, 4}, {2}, {}), 8},   // active but not listed
      {lists({1, 10}, {}, {}), 8},   // no such usage
      {lists({}, {}, {}), 8},        // nothing listed
  };
  for (const auto& each : cases) {
    RMInfo info;
    EXPECT_EQ(RMInfoSetup(info, nullptr, 7, each.usages, gray1), each.result);
    EXPECT_EQ(info.entryCount, each.result == 0 ? 5u : 0u);
    EXPECT_EQ(info.bitsPerComponent, 1u);
  }
  RMInfo info;
  ASSERT_EQ(RMInfoSetup(info, nullptr, 7, lists({1, 2, 3, 4, 9}, {4, 9}, {9}), gray1), 0);
  EXPECT_EQ(info.entries[0].usage, 9u);  // registered usages first
  EXPECT_TRUE(info.RMUsageIsRegistered(9));
  EXPECT_FALSE(info.RMUsageIsRegistered(4));

  // Writing the value an attribute has changes nothing; a new object kind clears the key.
  info.key = CSKeyBuild(info);
  bool changed = true;
  EXPECT_EQ(RMInfoSetAttribute(info, 1, 7, &changed), 0);
  EXPECT_FALSE(changed);
  EXPECT_FALSE(RMKeyIsEmpty(info.key));
  EXPECT_EQ(RMInfoSetAttribute(info, 1, 3, &changed), 0);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(RMKeyIsEmpty(info.key));
  EXPECT_EQ(RMInfoSetAttribute(info, 3, 1), 9);
}

}  // namespace
}  // namespace xpsrender
