// The colour settings of the kinds of object and their realisation: the device is asked first, in
// one batch for the usages it flags and one by one for the others it supplies; what it leaves
// unanswered, or answers unusably, comes from the built-in resources of the object's kind.
#include <gtest/gtest.h>

#include <vector>

#include "color/builtin_data.h"
#include "color/color_spec.h"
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
      asked.push_back({request.usage, request.format});
      if (request.usage == RMUsage::Screens && !screen.empty()) {
        for (std::uint32_t c = 0; c < request.format.components(); ++c) request.screens[c] = {4, 4, 1, screen};
        request.screenCount = request.format.components();
      } else if (request.usage != RMUsage::Output || answer.empty()) {
        continue;
      }
      request.data = answer;
      request.resourceId[0] = 1;  // the same id for every answer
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
  std::span<const std::uint8_t> screen;  // 16 thresholds for every colorant
  std::vector<std::pair<RMUsage, RasterFormatCode>> asked;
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

// The chain's search: the same resource for another kind, usage, intent or requested space is a
// partial match, which a later exact one replaces; the space modes reject every difference; two
// exact matches are an inconsistent chain.
TEST(SpaceChain, SearchesFindExactPartialOrNoMatches) {
  pmContext memory;
  RMSpaceChain chain(memory);
  EXPECT_EQ(chain.RMNextDynamicId(), 257u);
  const auto node = [&](std::uint32_t usage, std::uint32_t kind, std::uint32_t intent, std::uint8_t resource,
                        std::uint32_t id) {
    auto made = memory.makeShared<RMSpaceRef>();
    *made = {};
    made->usage = usage;
    made->objectKind = kind;
    made->intent = intent;
    made->resourceId[0] = resource;
    made->spaceId = made->requestedId = id;
    EXPECT_EQ(chain.RMSpaceRefInsert(made), 0);
    return made;
  };
  const auto graphics = node(4, 2, 6, 7, 41);
  EXPECT_EQ(chain.RMNextDynamicId(), 258u);  // built-in spaces only
  const auto text = node(4, 1, 6, 7, 41);
  const auto registered = node(1, 2, 4, 9, 300);
  EXPECT_EQ(chain.RMNextDynamicId(), 301u);
  constexpr std::uint32_t kAll = 62, kSpace = 28;
  const struct {
    std::uint32_t mode, usage, kind, intent, id;
    std::uint8_t resource;
    int result;
    std::shared_ptr<RMSpaceRef> found;
    std::uint32_t bound, partial;
  } cases[] = {
      {kAll, 4, 1, 6, 41, 7, 0, text, 1, 0},         // exact, after a partial one
      {kAll, 4, 3, 6, 41, 7, 0, text, 0, 1},         // only partial: the last such
      {kAll, 2, 2, 4, 300, 9, 0, registered, 0, 1},  // another source usage
      {kAll, 4, 3, 6, 41, 8, 0, nullptr, 0, 0},      // another resource
      {kSpace, 4, 2, 5, 41, 0, 0, graphics, 1, 0},   // the space modes ignore the intent
      {kSpace, 4, 3, 6, 41, 0, 0, nullptr, 0, 0},    // and reject another kind
      {60, 1, 2, 6, 300, 0, 0, nullptr, 0, 0},       // or another intent
      {2, 4, 2, 6, 0, 7, 7, nullptr, 0, 0},          // two exact matches
      {3, 4, 2, 6, 41, 7, 2, nullptr, 0, 0},         // no such mode
      {kSpace, 4, 2, 6, 0, 0, 2, nullptr, 0, 0},     // an id mode without an id
  };
  for (const auto& each : cases) {
    RMBindRecord record;
    record.mode = each.mode;
    record.usage = each.usage;
    record.objectKind = each.kind;
    record.intent = each.intent;
    record.spaceId = record.requestedId = each.id;
    record.resourceId[0] = each.resource;
    EXPECT_EQ(chain.RMMatchSpaceRefs(record), each.result) << each.mode << " " << each.kind;
    EXPECT_EQ(record.found, each.found) << each.mode << " " << each.kind;
    EXPECT_EQ(record.bound, each.bound);
    EXPECT_EQ(record.partial, each.partial);
  }
  // By id alone: a registered space is found by any source usage.
  RMBindRecord byId;
  byId.usage = 3;
  byId.spaceId = 300;
  EXPECT_EQ(chain.RMBindSpaceRefs(byId), 0);
  EXPECT_EQ(byId.found, registered);
}

// Realising again binds the chain's references instead of making new ones: the same kind takes the
// very reference, another kind a new one that shares the profile. Answers of the same id but other
// bytes, and screens of the same key but other thresholds, are not taken for the earlier ones.
TEST_F(Realisation, EqualAnswersBindTheReferencesMadeBefore) {
  const RasterFormatCode cmyk8 = RasterFormatCode::make(4, 8, 8, false, false);
  const auto first = realise(cmyk8, 2, none);
  const std::size_t made = context.chain.nodes().size();
  context.realised.clear();
  const auto again = realise(cmyk8, 2, none);
  ASSERT_TRUE(first && again && first != again);
  EXPECT_EQ(again->slot(4), first->slot(4));
  EXPECT_EQ(again->slot(3), first->slot(3));
  EXPECT_EQ(context.chain.nodes().size(), made);
  const auto text = realise(cmyk8, 1, none);
  EXPECT_NE(text->slot(4), first->slot(4));
  EXPECT_EQ(text->slot(4)->side.profile, first->slot(4)->side.profile);
  EXPECT_TRUE(RMIsDynamicColorSpace(first->slot(4)->spaceId));
  EXPECT_EQ(first->slot(4)->requestedId, 5u);  // asked for as CMYK, the device's class
  EXPECT_EQ(first->slot(3)->spaceId, kSRGBId);

  // Two device profiles with one header id: the second is read, not matched to the first.
  const ByteSpan process = CSBuiltinProfileBytes(CSBuiltinProfile::SwopProcessBlack);
  std::vector<std::uint8_t> claimed(process.begin(), process.end());
  std::vector<std::uint8_t> other = claimed;
  for (auto* bytes : {&claimed, &other}) std::fill(bytes->begin() + 84, bytes->begin() + 100, 0x5A);
  other.back() ^= 1;
  const RMUsageLists supplied = lists({1, 2, 3, 4, 9}, {4, 9}, {});
  device.answer = claimed;
  const auto one = realise(cmyk8, 3, supplied);
  context.realised.clear();
  device.answer = other;
  const auto two = realise(cmyk8, 3, supplied);
  ASSERT_TRUE(one->slot(4)->fromDevice && two->slot(4)->fromDevice);
  EXPECT_NE(one->slot(4)->side.profile, two->slot(4)->side.profile);
  EXPECT_EQ(two->slot(4)->side.profile->bytes().back(), other.back());

  // Screens.
  const RasterFormatCode cmyk1 = RasterFormatCode::make(4, 1, 1, false, false);
  const std::array<std::uint8_t, 16> coarse{16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
  std::array<std::uint8_t, 16> fine = coarse;
  std::reverse(fine.begin(), fine.end());
  device.answer = {};
  device.screen = coarse;
  const auto a = realise(cmyk1, 2, supplied);
  context.realised.clear();
  const auto same = realise(cmyk1, 2, supplied);
  context.realised.clear();
  device.screen = fine;
  const auto b = realise(cmyk1, 2, supplied);
  ASSERT_TRUE(a->slot(9) && same->slot(9) && b->slot(9));
  EXPECT_TRUE(a->slot(9)->fromDevice);
  EXPECT_EQ(same->slot(9), a->slot(9));
  EXPECT_NE(b->slot(9), a->slot(9));
  EXPECT_EQ(b->slot(9)->screens[0]->thresholds()[0], 255);
}

// A profile the client registers for the output is bound by its id in every kind's realisation,
// and the device is not asked for that usage; the profile's own intent is taken, registering it
// again binds the same reference, and a profile that cannot serve is refused.
TEST_F(Realisation, ARegisteredProfileTakesThePlaceOfTheAnswers) {
  const RasterFormatCode cmyk8 = RasterFormatCode::make(4, 8, 8, false, false);
  const ByteSpan process = CSBuiltinProfileBytes(CSBuiltinProfile::SwopProcessBlack);
  RMInfo settings;
  ASSERT_EQ(RMInfoSetup(settings, nullptr, 7, lists({1, 2, 3, 4, 9}, {1, 4}, {4}), cmyk8), 0);
  ASSERT_EQ(RMRegisterColorSpace(context, settings, 4, process), 0);
  const std::uint32_t id = settings.spaceIds[3];
  EXPECT_EQ(id, kFirstDynamicId);
  EXPECT_FALSE(RMKeyIsEmpty(settings.key));
  EXPECT_EQ(RMRegisterColorSpace(context, settings, 4, process), 0);
  EXPECT_EQ(settings.spaceIds[3], id);
  EXPECT_EQ(context.chain.nodes().size(), 1u);

  RMInfo text = RMInfoClone(settings, 1);  // which would print neutrals in black alone
  std::shared_ptr<RMSpaceTable> table;
  ASSERT_EQ(RMInfoRealize(context, text, table), 0);
  ASSERT_TRUE(table->slot(4));
  EXPECT_EQ(table->slot(4)->spaceId, id);
  EXPECT_EQ(print(*table, {128, 128, 128})[0] > 0, true);  // the registered process black
  for (const auto& [usage, format] : device.asked) EXPECT_NE(usage, RMUsage::Output);
  ASSERT_FALSE(device.asked.empty());  // the other supplied usage was asked for
  EXPECT_EQ(device.asked[0].second, RMFormatFromBuiltinId(kSRGBId, 8));

  // A usage of the device's class for the output, and sources only of their own colour space.
  const ByteSpan rgb = CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput);
  EXPECT_EQ(RMRegisterColorSpace(context, settings, 4, rgb), 21);
  EXPECT_EQ(RMRegisterColorSpace(context, settings, 6, process), 20);
  EXPECT_EQ(RMRegisterColorSpace(context, settings, 10, process), 2);
  EXPECT_EQ(RMRegisterColorSpace(context, settings, 1, process), 0);  // a CMYK source
  EXPECT_EQ(settings.holders[0]->spaceId, settings.spaceIds[0]);
  EXPECT_TRUE(RMIsDynamicColorSpace(settings.spaceIds[0]));
}

// One colour through the record: sRGB into the device's output space as a run of pixels would
// go, Lab as it is, a registered source space with its profile's channels; one space copies.
TEST_F(Realisation, SingleColoursConvertThroughTheBoundSpaces) {
  const RasterFormatCode cmyk8 = RasterFormatCode::make(4, 8, 8, false, false);
  RMInfo settings;
  ASSERT_EQ(RMInfoSetup(settings, nullptr, 7, none, cmyk8), 0);
  RMInfo info = RMInfoClone(settings, 3);
  RMColorSpec gray;
  ASSERT_EQ(RMColorSpecSetColorSpace(context, gray, kSRGBId, info, 2), 0);
  EXPECT_EQ(gray.componentCount, 3u);
  gray.components = {0.5F, 0.5F, 0.5F};
  gray.alpha = 0.25F;
  RMColorSpec ink;
  ink.colorFormat = 16;
  ASSERT_EQ(RMConvColor(context, gray, ink, info), 0);  // realises the record on the way
  ASSERT_TRUE(info.realised);
  EXPECT_EQ(ink.componentCount, 4u);
  EXPECT_EQ(ink.alpha, 0.25F);
  std::array<std::uint8_t, 3> rgb{128, 128, 128};
  std::array<std::uint8_t, 4> run{};
  ASSERT_EQ(RMConvPixels(tables, {nullptr, kSRGBId, RMIntent::Perceptual}, info.table->slot(4)->side,
                         {1, 7, rgb.data()}, {1, 7, run.data()}),
            0);
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(ink.components[c] * 255, run[c], 1.0) << c;

  RMColorSpec lab;
  lab.colorSpaceId = kLabId;
  lab.colorFormat = 2;
  ASSERT_EQ(RMConvColor(context, gray, lab, info), 0);
  EXPECT_NEAR(lab.components[1], lab.components[2], 1e-3F);  // a neutral: a* = b*
  RMColorSpec copy;
  copy.colorFormat = 2;
  ASSERT_EQ(RMColorSpecSetColorSpace(context, copy, kSRGBId, info, 2), 0);
  ASSERT_EQ(RMConvColor(context, gray, copy, info), 0);
  EXPECT_EQ(copy.components, gray.components);
  gray.componentCount = 4;
  EXPECT_EQ(RMConvColor(context, gray, copy, info), 3);
  EXPECT_EQ(RMColorSpecSetColorSpace(context, copy, kSRGBId, info, 32), 2);
  EXPECT_EQ(RMColorSpecSetColorSpace(context, copy, 0, info, 2), 2);

  // A registered CMYK source: four channels, bound by its id.
  const ByteSpan swop = CSBuiltinProfileBytes(CSBuiltinProfile::SwopInput);
  ASSERT_EQ(RMRegisterColorSpace(context, info, 1, swop), 0);
  RMColorSpec cmyk;
  ASSERT_EQ(RMColorSpecSetColorSpace(context, cmyk, info.spaceIds[0], info, 2), 0);
  EXPECT_EQ(cmyk.componentCount, 4u);
  ASSERT_TRUE(cmyk.spaceRef);
  EXPECT_EQ(RMColorSpecSetColorSpace(context, cmyk, info.spaceIds[0] + 1, info, 2), 7);
  ASSERT_EQ(RMConvColor(context, cmyk, ink, info), 0);  // paper
  EXPECT_EQ(ink.components[0] + ink.components[1] + ink.components[2] + ink.components[3], 0.0F);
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
