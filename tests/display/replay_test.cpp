#include <gmock/gmock.h>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "display/logging_device.h"
#include "display/null_device.h"
#include "display/pattern.h"
#include "display/recorder.h"
#include "raster/halftone/screen.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

using testing::ElementsAre;
using Log = LoggingDevice::Log;

constexpr std::int32_t kRows = 64;

std::shared_ptr<LoggingDevice> logger(pmContext& memory, std::shared_ptr<Log> log = std::make_shared<Log>()) {
  return memory.makeShared<LoggingDevice>(memory, std::move(log));
}

// A random scene: every operation of a device, with nested groups, balanced clips, carries with
// noise before their phase, masks and rasters, and settings that repeat.
class Scene {
 public:
  enum class Kind { State, Color, Draw, Begin, End, ObjectClass, ColorSpace, Rop, Mode, Params };
  struct Step {
    Kind kind;
    std::function<DLResult(DLRenderDevice&)> apply;
    DLBox box;          // what a drawing covers
    DLGroupInfo group;  // of a Begin
    std::uint32_t objectClass = 0;
    std::uint8_t flag = 0;
    std::vector<std::uint8_t> color;  // of a Color
    std::uint32_t value = 0;          // of a Rop or a Mode
    DLRenderDevice::Params params{};  // of a Params
    bool raster = false;              // a Draw of a raster
  };

  // `topSteps` steps outside any group when given, else 40 to 80.
  Scene(pmContext& memory, std::uint32_t seed, int topSteps = 0) : memory_(memory), random_(seed), topSteps_(topSteps) {
    screen_ = DLScreenCreateThreshold(memory, ids_, 2, 2, 0, std::vector<std::uint8_t>{1, 2, 3, 4});
    for (const std::uint32_t code : {0x001C7u, 0x221C7u, 0x301C7u, 0x221CFu}) {
      auto space = memory.makeShared<DLColorSpace>();
      space->format = RasterFormatCode(code);
      spaces_.push_back(space);
    }
    scope(0);
  }

  std::vector<Step> steps;

 private:
  int below(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  std::int32_t between(int low, int high) { return low + below(high - low + 1); }

  std::vector<std::uint8_t> color() {
    std::vector<std::uint8_t> bytes(bytesPerColor_);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(below(4));
    return bytes;
  }

  void state(std::function<DLResult(DLRenderDevice&)> apply) { steps.push_back({Kind::State, std::move(apply)}); }
  void drawing(DLBox box, std::function<DLResult(DLRenderDevice&)> apply) {
    steps.push_back({Kind::Draw, std::move(apply), box});
  }

  void scope(int depth) {
    int clips = 0;
    const int count = depth == 0 && topSteps_ > 0 ? topSteps_ : between(depth == 0 ? 40 : 0, depth == 0 ? 80 : 8);
    for (int i = 0; i < count; ++i) {
      switch (below(24)) {
        case 0: {
          Step step{Kind::Color};
          step.color = color();
          step.apply = [value = step.color](DLRenderDevice& d) { return d.DLSetColor(value); };
          steps.push_back(step);
          break;
        }
        case 1: {
          auto value = color();
          state([value](DLRenderDevice& d) { return d.DLSetColor2(value); });
          break;
        }
        case 2: {
          DLColorRamp ramp{.x0 = between(-5, 5), .y0 = between(-5, 5), .count = bytesPerColor_};
          for (std::uint32_t c = 0; c < ramp.count; ++c) {
            ramp.base[c] = static_cast<std::uint8_t>(below(256));
            ramp.dx[c] = random_();
            ramp.dy[c] = random_();
          }
          state([ramp](DLRenderDevice& d) { return d.DLSetColorRamp(ramp); });
          break;
        }
        case 3: {
          auto cell = memory_.makeShared<DLPatternCell>();
          const std::int32_t x = between(-3, 3), y = between(-3, 3);
          state([cell](DLRenderDevice& d) { return d.DLSetPattern(cell); });
          state([x, y](DLRenderDevice& d) { return d.DLSetPatternOrigin(x, y); });
          break;
        }
        case 4: {
          std::vector<std::shared_ptr<DLScreen>> screens(static_cast<std::size_t>(between(1, 4)), screen_);
          if (below(2) == 0) screens[0] = nullptr;
          state([screens](DLRenderDevice& d) { return d.DLSetScreens(screens); });
          break;
        }
        case 5: {
          auto clip = DLClip::makeRect(memory_, between(0, 9), between(0, 9), between(1, 40), between(1, 40));
          state([clip](DLRenderDevice& d) { return d.DLPushClip(clip); });
          ++clips;
          break;
        }
        case 6:
          if (clips > 0) {
            state([](DLRenderDevice& d) { return d.DLPopClip(); });
            --clips;
          }
          break;
        case 7: {
          const auto rop = static_cast<std::uint8_t>(below(2) == 0 ? 184 : 204);
          Step step{Kind::Rop, [rop](DLRenderDevice& d) { return d.changeRop(rop); }};
          step.value = rop;
          steps.push_back(step);
          break;
        }
        case 8: {
          const auto mode = static_cast<std::uint32_t>(below(2));
          Step step{Kind::Mode, [mode](DLRenderDevice& d) { return d.changeMode(mode); }};
          step.value = mode;
          steps.push_back(step);
          break;
        }
        case 9: {
          const DLRenderDevice::Params params{static_cast<std::uint32_t>(below(2)), 0, 7};
          Step step{Kind::Params, [params](DLRenderDevice& d) { return d.changeParams(params); }};
          step.params = params;
          steps.push_back(step);
          break;
        }
        case 10: {
          auto mask = memory_.makeShared<DLMask>();
          mask->width = static_cast<std::uint16_t>(below(3) == 0 ? 0 : between(1, 20));
          mask->height = static_cast<std::uint16_t>(between(1, 20));
          const std::int32_t x = between(-10, 40), y = between(-10, 70);
          DLBox box;
          if (mask->width > 0) box.add(x, y, x + mask->width - 1, y + mask->height - 1);
          drawing(box, [mask, x, y](DLRenderDevice& d) { return d.DLMaskFill(mask, x, y); });
          break;
        }
        case 11: {
          const DLRect rect{between(-5, 30), between(-5, 70), 0, 0};
          const DLRect r{rect.x0, rect.y0, rect.x0 + between(0, 20), rect.y0 + between(0, 20)};
          DLBox box;
          box.add(r.x0, r.y0, r.x1, r.y1);
          drawing(box, [r](DLRenderDevice& d) { return d.DLFillRect(r); });
          break;
        }
        case 12: {
          DLTrapezoid t{.y = between(-9, 60),
                        .xl = between(-10, 10),
                        .xr = between(10, 30),
                        .rows = between(1, 20),
                        .dxl = between(-3, 3),
                        .dxr = between(-3, 3)};
          // The stream's bits before the row's phase are noise that must not be read.
          for (DLCarryBits* edge : {&t.left, &t.right}) {
            if (below(3) == 0) continue;
            auto& stream = streams_.emplace_back(DLCarryBits::streamBytes(t.y, t.rows));
            for (auto& b : stream) b = static_cast<std::uint8_t>(random_());
            *edge = DLCarryBits(stream, t.y, t.rows);
          }
          DLBox box;
          (void)DLTrapezoidWalk(t, [&](DLSpan s) {
            box.add(s.x0, s.y, s.x1, s.y);
            return DLResult::Ok;
          });
          drawing(box, [t](DLRenderDevice& d) { return d.DLFillTrapezoid(t); });
          break;
        }
        case 13: {
          const DLSpan s{between(-3, 70), between(-10, 10), between(10, 30)};
          DLBox box;
          box.add(s.x0, s.y, s.x1, s.y);
          drawing(box, [s](DLRenderDevice& d) { return d.DLFillSpan(s); });
          break;
        }
        case 14: {
          auto raster = memory_.makeShared<IMGRaster>();
          raster->band = {.x = between(-5, 20),
                          .y = between(-5, 60),
                          .width = between(1, 9),
                          .height = between(1, 9),
                          .format = format::kK8,
                          .planeCount = 1};
          raster->band.planes[0] = {.width = 1, .height = 1, .stride = 4, .size = 4, .secondSize = 4};
          DLBox box;
          box.add(raster->band.x, raster->band.y, raster->band.x + raster->band.width - 1,
                  raster->band.y + raster->band.height - 1);
          drawing(box, [raster](DLRenderDevice& d) { return d.DLDrawRaster(raster); });
          steps.back().raster = true;
          break;
        }
        case 15: {
          Step step{Kind::ObjectClass};
          step.objectClass = static_cast<std::uint32_t>(below(2));
          step.flag = static_cast<std::uint8_t>(below(2));
          step.apply = [c = step.objectClass, f = step.flag](DLRenderDevice& d) { return d.DLSetObjectClass(c, f); };
          steps.push_back(step);
          break;
        }
        case 16:
          if (below(4) == 0) {
            DLBox box;
            box.add(std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(), kRows - 1);
            drawing(box, [](DLRenderDevice& d) { return d.DLFillBand(); });
          }
          break;
        case 17: {
          auto space = spaces_[static_cast<std::size_t>(below(static_cast<int>(spaces_.size())))];
          bytesPerColor_ = space->bytesPerColor();
          steps.push_back({Kind::ColorSpace, [space](DLRenderDevice& d) { return d.DLSetColorSpace(space); }});
          break;
        }
        case 18: {
          auto holder = memory_.makeShared<int>(0);
          std::shared_ptr<DLColorConverter> converter(holder, reinterpret_cast<DLColorConverter*>(holder.get()));
          state([converter](DLRenderDevice& d) { return d.DLSetColorConverter(converter); });
          break;
        }
        case 19: {
          auto masks = memory_.makeShared<DLSoftMaskArray>(&memory_);
          masks->masks.push_back(memory_.makeShared<IMGRaster>());
          const auto flag = static_cast<std::uint8_t>(below(2));
          state([masks, flag](DLRenderDevice& d) { return d.DLSetSoftMask(masks, flag); });
          break;
        }
        case 20: {
          const auto alpha = static_cast<std::uint8_t>(below(256));
          const auto knockout = static_cast<std::uint32_t>(below(2));
          const auto blend = static_cast<std::uint8_t>(below(16));
          state([alpha](DLRenderDevice& d) { return d.DLSetAlpha(alpha); });
          state([knockout](DLRenderDevice& d) { return d.DLSetKnockout(knockout); });
          state([blend](DLRenderDevice& d) { return d.DLSetBlendMode(blend); });
          break;
        }
        default:
          if (depth < 4) {
            Step begin{Kind::Begin};
            begin.group = {.space = below(2) == 0 ? nullptr : spaces_[0],
                           .knockout = static_cast<std::uint32_t>(below(2)),
                           .isolated = static_cast<std::uint32_t>(below(2)),
                           .box = {0, 0, 99, 99}};
            begin.apply = [info = begin.group](DLRenderDevice& d) {
              return d.DLBeginGroup(info) ? DLResult::Ok : DLResult::OutOfMemory;
            };
            steps.push_back(begin);
            scope(depth + 1);
            steps.push_back(
                {Kind::End, [](DLRenderDevice& d) { return d.DLEndGroup() ? DLResult::Ok : DLResult::OutOfMemory; }});
          }
          break;
      }
    }
    for (; clips > 0; --clips) state([](DLRenderDevice& d) { return d.DLPopClip(); });
  }

  pmContext& memory_;
  std::mt19937 random_;
  int topSteps_;
  DLScreenIds ids_;
  std::shared_ptr<DLScreen> screen_;
  std::vector<std::shared_ptr<DLColorSpace>> spaces_;
  std::deque<std::vector<std::uint8_t>> streams_;
  std::uint32_t bytesPerColor_ = 1;
};

// Which colours the recorder leaves out: one equal to the colour in force while only drawing
// records (no raster) have been recorded since it. A setting records nothing when it equals what
// the recorder holds; a group that draws nothing puts back the settings it was opened with.
std::vector<bool> colorsLeftOut(pmContext& memory, const std::vector<Scene::Step>& steps,
                                const std::vector<DLBox>& boxes) {
  const auto fresh = logger(memory);
  std::uint8_t rop = fresh->rop();
  std::uint32_t mode = fresh->fillMode();
  DLRenderDevice::Params params = fresh->params();
  std::uint32_t objectClass = 0xFF;
  std::uint8_t flag = 0xFF;
  struct Opened {
    std::size_t step;
    std::uint8_t rop;
    std::uint32_t mode;
    DLRenderDevice::Params params;
    std::uint32_t objectClass;
    std::uint8_t flag;
  };
  std::vector<Opened> open;
  std::vector<bool> leftOut(steps.size());
  std::optional<std::vector<std::uint8_t>> held;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Scene::Step& step = steps[i];
    bool recorded = true;
    switch (step.kind) {
      case Scene::Kind::Color:
        leftOut[i] = held == step.color;
        held = step.color;
        continue;
      case Scene::Kind::Draw:
        if (!step.raster) continue;
        break;
      case Scene::Kind::Rop:
        recorded = step.value != rop;
        rop = static_cast<std::uint8_t>(step.value);
        break;
      case Scene::Kind::Mode:
        recorded = step.value != mode;
        mode = step.value;
        break;
      case Scene::Kind::Params:
        recorded = step.params != params;
        params = step.params;
        break;
      case Scene::Kind::ObjectClass:
        recorded = step.objectClass != objectClass || step.flag != flag;
        objectClass = step.objectClass;
        flag = step.flag;
        break;
      case Scene::Kind::Begin: open.push_back({i, rop, mode, params, objectClass, flag}); break;
      case Scene::Kind::End:
        if (boxes[open.back().step].empty()) {
          rop = open.back().rop;
          mode = open.back().mode;
          params = open.back().params;
          objectClass = open.back().objectClass;
          flag = open.back().flag;
        }
        open.pop_back();
        break;
      default: break;
    }
    if (recorded) held.reset();
  }
  return leftOut;
}

// What a device sent the scene directly gets after a recording and its replay: a group's box is
// that of its content; a group without content is skipped (its colour spaces still reach the
// target before any group has been opened) or swallowed by a null group; a setting that does not
// change the target reaches it not at all, nor does a colour that the recorder left out.
// Once a replay has opened a group through a recorder, later replays of it open empty groups too,
// as null groups.
Log expectedAfterReplay(pmContext& memory, const std::vector<Scene::Step>& steps, bool& groupOpened) {
  // The box of each group's content.
  std::vector<DLBox> boxes(steps.size());
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Scene::Step& step = steps[i];
    if (step.kind == Scene::Kind::Begin) open.push_back(i);
    if (step.kind == Scene::Kind::End) open.pop_back();
    if (step.kind == Scene::Kind::Draw && !step.box.empty())
      for (const std::size_t g : open) boxes[g].add(step.box.x0, step.box.y0, step.box.x1, step.box.y1);
  }

  const std::vector<bool> leftOut = colorsLeftOut(memory, steps, boxes);
  enum class Mode { Open, Skipped, Swallowed };
  auto log = std::make_shared<Log>();
  auto device = logger(memory, log);
  std::vector<Mode> modes = {Mode::Open};
  std::uint32_t lastClass = 0xFF;
  std::uint8_t lastFlag = 0xFF;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Scene::Step& step = steps[i];
    const Mode mode = modes.back();
    switch (step.kind) {
      case Scene::Kind::Begin: {
        Mode inner = mode;
        if (mode == Mode::Open) {
          inner = !boxes[i].empty() ? Mode::Open : groupOpened ? Mode::Swallowed : Mode::Skipped;
          groupOpened = groupOpened || inner != Mode::Skipped;
          if (inner == Mode::Open) {
            DLGroupInfo info = step.group;
            info.box = {boxes[i].x0, boxes[i].y0, boxes[i].x1, boxes[i].y1};
            (void)device->DLBeginGroup(info);
          }
        }
        modes.push_back(inner);
        break;
      }
      case Scene::Kind::End:
        modes.pop_back();
        if (mode == Mode::Open) (void)step.apply(*device);
        break;
      case Scene::Kind::ObjectClass:
        if (mode != Mode::Open || (step.objectClass == lastClass && step.flag == lastFlag)) break;
        lastClass = step.objectClass;
        lastFlag = step.flag;
        (void)step.apply(*device);
        break;
      case Scene::Kind::ColorSpace:
        if (mode != Mode::Swallowed) (void)step.apply(*device);
        break;
      case Scene::Kind::Color:
        if (mode == Mode::Open && !leftOut[i]) (void)step.apply(*device);
        break;
      default:
        if (mode == Mode::Open) (void)step.apply(*device);
        break;
    }
  }
  return *log;
}

// Records `scene`, replays it twice, the second time consuming the list, and compares what the
// target receives with what it would have been sent directly.
void expectReplaysOf(pmContext& memory, const Scene& scene, std::uint32_t seed, std::uint64_t* blockBytes = nullptr) {
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  ASSERT_NE(build, nullptr);
  for (const Scene::Step& step : scene.steps) ASSERT_EQ(step.apply(*build), DLResult::Ok) << "seed " << seed;
  ASSERT_EQ(build->DLFinish(), DLResult::Ok);
  if (blockBytes != nullptr) *blockBytes = build->DLQueryMemory(DLMemoryKey::BlockBytes);

  bool groupOpened = false;
  Log expected = expectedAfterReplay(memory, scene.steps, groupOpened);
  expected.push_back("Finish");
  auto target = logger(memory);
  ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
  ASSERT_EQ(target->log(), expected) << "seed " << seed;

  // A second replay sees the same list; one that consumes it leaves nothing to replay.
  Log second = expectedAfterReplay(memory, scene.steps, groupOpened);
  second.push_back("Finish");
  auto again = logger(memory);
  ASSERT_EQ(build->DLBuildReplay(again.get(), true, DLReplayCheck), DLResult::Ok);
  EXPECT_EQ(again->log(), second) << "seed " << seed;
  EXPECT_FALSE(build->hasBlocks());
  EXPECT_EQ(build->DLBuildReplay(again.get(), false, DLReplayCheck), DLResult::OutOfMemory);
}

TEST(Replay, DeliversWhatWasRecordedAsTheSameObjectsUnderTheSameState) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    pmContext memory;
    expectReplaysOf(memory, Scene(memory, seed), seed);
  }
}

// A list of thousands of records over hundreds of blocks, with hundreds of objects of each kind:
// each record still names its own object, kept or consumed.
TEST(Replay, DeliversTheObjectsOfAListOfThousandsOfRecords) {
  for (const std::uint32_t seed : {61u, 62u}) {
    pmContext memory;
    const Scene scene(memory, seed, 8000);
    ASSERT_GT(scene.steps.size(), 10000u);
    std::uint64_t blockBytes = 0;
    expectReplaysOf(memory, scene, seed, &blockBytes);
    EXPECT_GT(blockBytes, 200 * DLBuild::kBlockBytes);
  }
}

TEST(Replay, SurvivesEveryFailingAllocation) {
  // Fail each allocation of a recording and its replay in turn: every failure is answered, and
  // what was recorded before it replays. The sanitizers see the leaks and double releases.
  for (std::size_t failAt = 0;; ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::Once);
    pmContext memory(pmContext::kNoCap, heap);
    {
      pmContext objects;  // the scene's own objects are not counted
      const Scene scene(objects, 3);
      auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
      if (build != nullptr) {
        bool unbalanced = false;
        for (const Scene::Step& step : scene.steps) {
          const DLResult result = step.apply(*build);
          // A pop whose push failed finds nothing to pop.
          ASSERT_TRUE(result == DLResult::Ok || result == DLResult::OutOfMemory || result == DLResult::ClipEmpty)
              << int(result);
          unbalanced = unbalanced || result == DLResult::ClipEmpty;
        }
        // The pop after a refused push took the clip below, which a group's replay may then miss.
        auto target = logger(objects);
        const DLResult replayed = build->DLBuildReplay(target.get(), failAt % 2 == 0, DLReplayCheck);
        EXPECT_TRUE(replayed == DLResult::Ok || replayed == DLResult::OutOfMemory ||
                    (unbalanced && replayed == DLResult::ClipEmpty))
            << int(replayed) << " at " << failAt;
      }
    }
    EXPECT_EQ(memory.bytesInUse(), 0u);
    if (!heap.hasFailed()) break;
  }
}

// Opens a new device for every group, and goes back to its parent at the group's end.
class GroupingDevice final : public LoggingDevice {
 public:
  GroupingDevice(pmContext& memory, std::shared_ptr<Log> log, std::shared_ptr<GroupingDevice> parent, int depth)
      : LoggingDevice(memory, std::move(log)), parent_(std::move(parent)), depth_(depth) {
    prefix_ = std::to_string(depth) + ' ';
  }
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo&) override {
    (void)note("BeginGroup");
    auto child = memory().makeShared<GroupingDevice>(memory(), log_, std::static_pointer_cast<GroupingDevice>(self()),
                                                     depth_ + 1);
    child->answerDrawingWith(drawingAnswer_);
    return child;
  }
  std::shared_ptr<DLRenderDevice> DLEndGroup() override {
    (void)note("EndGroup");
    return parent_ != nullptr ? std::shared_ptr<DLRenderDevice>(parent_) : self();
  }

 private:
  std::shared_ptr<GroupingDevice> parent_;
  int depth_;
};

TEST(Replay, OpensAsManyNestedGroupsAsTheListHolds) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  constexpr int kDepth = 40;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_NE(build->DLBeginGroup({}), nullptr);
    ASSERT_EQ(build->DLFillSpan({i, 0, 1}), DLResult::Ok);
  }
  for (int i = 0; i < kDepth; ++i) ASSERT_NE(build->DLEndGroup(), nullptr);

  auto log = std::make_shared<Log>();
  auto target = memory.makeShared<GroupingDevice>(memory, log, nullptr, 0);
  ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
  ASSERT_EQ(log->size(), 3u * kDepth);
  EXPECT_EQ((*log)[3 * kDepth - 2], "2 EndGroup");
  EXPECT_EQ(log->back(), "1 EndGroup");
  EXPECT_EQ((*log)[2 * kDepth - 1].substr(0, 11), std::to_string(kDepth) + " FillSpan");
}

TEST(Replay, StoppedInsideAGroupClosesItAndFinishesOnTheGivenTarget) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  ASSERT_NE(build->DLBeginGroup({}), nullptr);
  ASSERT_NE(build->DLBeginGroup({}), nullptr);
  ASSERT_EQ(build->DLFillSpan({1, 0, 5}), DLResult::Ok);
  ASSERT_EQ(build->DLFillSpan({2, 0, 5}), DLResult::Ok);
  ASSERT_NE(build->DLEndGroup(), nullptr);
  ASSERT_NE(build->DLEndGroup(), nullptr);
  ASSERT_EQ(build->DLFinish(), DLResult::Ok);

  auto log = std::make_shared<Log>();
  auto target = memory.makeShared<GroupingDevice>(memory, log, nullptr, 0);
  target->answerDrawingWith(DLResult::OverLimit);
  const std::weak_ptr<DLRenderDevice> held = target;
  EXPECT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::OverLimit);
  EXPECT_THAT(*log,
              ElementsAre("0 BeginGroup", "1 BeginGroup", "2 FillSpan 1 0 5 | rop 184 mode 0 params 0,0,0 space 0",
                          "2 EndGroup", "1 EndGroup", "0 Finish"));
}

TEST(Replay, SkipsAGroupThatCouldNotBeOpened) {
  class Refusing final : public LoggingDevice {
   public:
    using LoggingDevice::LoggingDevice;
    std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo&) override { return nullptr; }
  };
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  ASSERT_NE(build->DLBeginGroup({}), nullptr);
  ASSERT_EQ(build->DLFillSpan({1, 0, 5}), DLResult::Ok);
  ASSERT_NE(build->DLEndGroup(), nullptr);
  ASSERT_EQ(build->DLFillSpan({2, 0, 5}), DLResult::Ok);
  auto log = std::make_shared<Log>();
  auto target = memory.makeShared<Refusing>(memory, log);
  EXPECT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::OutOfMemory);
  const auto goOn = [](DLResult& result, DLResult status, bool) {
    result = status;
    return true;
  };
  EXPECT_EQ(build->DLBuildReplay(target.get(), false, goOn), DLResult::Ok);
  EXPECT_THAT(*log, ElementsAre("FillSpan 2 0 5 | rop 184 mode 0 params 0,0,0 space 0"));
}

TEST(Replay, SendsCachedFieldsOnlyWhenTheyChangeTheTarget) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  ASSERT_EQ(build->DLSetRop(204), DLResult::Ok);  // recorded twice on purpose
  ASSERT_EQ(build->DLSetRop(204), DLResult::Ok);
  ASSERT_EQ(build->DLSetObjectClass(3, 1), DLResult::Ok);
  ASSERT_EQ(build->DLSetObjectClass(3, 1), DLResult::Ok);
  const std::uint32_t records = build->recordCount();
  ASSERT_EQ(build->DLSetObjectClass(3, 1), DLResult::Ok);
  EXPECT_EQ(build->recordCount(), records);
  auto target = logger(memory);
  ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
  EXPECT_THAT(target->log(), ElementsAre("SetRop 204", "SetObjectClass 3 1"));
  auto already = logger(memory);
  ASSERT_EQ(already->changeRop(204), DLResult::Ok);
  ASSERT_EQ(build->DLBuildReplay(already.get(), false, DLReplayCheck), DLResult::Ok);
  EXPECT_THAT(already->log(), ElementsAre("SetRop 204", "SetObjectClass 3 1"));  // only its own change
}

TEST(Replay, RefusesAMissingCallbackAndReadsWithoutATarget) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  auto clip = DLClip::makeRect(memory, 0, 0, 4, 4);
  ASSERT_EQ(build->DLPushClip(clip), DLResult::Ok);
  EXPECT_EQ(build->DLBuildReplay(nullptr, false, nullptr), DLResult::BadArgument);
  EXPECT_EQ(build->DLBuildReplay(nullptr, false, DLReplayCheck), DLResult::Ok);
  EXPECT_EQ(clip.use_count(), 3);  // the caller, the stack and the record
}

// Takes runs of strips, and writes each down as one line: the rows, then each strip's columns,
// colour and opacity ("-" for none).
class StripLogger final : public LoggingDevice {
 public:
  using LoggingDevice::LoggingDevice;
  DLResult DLFillStrips(const DLStripRun& run) override {
    if (run.strips.empty()) return DLResult::Ok;
    std::string line = "Strips " + std::to_string(run.y0) + ' ' + std::to_string(run.y1) + ':';
    for (const DLStrip& strip : run.strips) {
      line += ' ' + std::to_string(strip.x0) + '-' + std::to_string(strip.x1) + ' ';
      line += strip.color != nullptr ? std::to_string(strip.color[0]) : "-";
      line += '/' + (strip.alpha >= 0 ? std::to_string(strip.alpha) : "-");
    }
    return note(line);
  }
};

// The replay finds runs of rectangles of the same rows side by side, each after its colour and
// opacity, in one direction, across the list's blocks, and leaves everything else to the records
// one by one.
TEST(Replay, HandsOverRunsOfStripsAtOnce) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  ASSERT_NE(build, nullptr);
  const auto color = [&](std::uint8_t value) { ASSERT_EQ(build->DLSetColor({&value, 1}), DLResult::Ok); };
  const auto rect = [&](std::int32_t x0, std::int32_t x1, std::int32_t y1) {
    ASSERT_EQ(build->DLFillRect({x0, 0, x1, y1}), DLResult::Ok);
  };
  color(1);
  ASSERT_EQ(build->DLSetAlpha(10), DLResult::Ok);
  rect(0, 3, 5);
  color(2);
  rect(4, 9, 5);
  ASSERT_EQ(build->DLSetAlpha(20), DLResult::Ok);
  rect(10, 10, 5);
  rect(11, 12, 6);  // other rows
  color(3);
  rect(14, 15, 6);  // a gap is no overlap
  rect(15, 16, 6);  // an overlap
  rect(30, 31, 6);
  rect(28, 29, 6);  // right to left
  rect(26, 26, 6);
  rect(32, 33, 6);  // and back: a run of one strip is played as it is
  ASSERT_EQ(build->DLFillSpan({1, 0, 4}), DLResult::Ok);
  for (std::int32_t x = 0; x < 100; x += 2) {  // more than a block holds
    color(static_cast<std::uint8_t>(x));
    rect(x, x + 1, 3);
  }
  color(7);
  for (const bool consume : {false, true}) {
    SCOPED_TRACE(consume);
    auto target = memory.makeShared<StripLogger>(memory, std::make_shared<Log>());
    ASSERT_EQ(build->DLBuildReplay(target.get(), consume, DLReplayCheck), DLResult::Ok);
    Log expected = {"SetColor 1",
                    "SetAlpha 10",
                    "Strips 0 5: 0-3 -/- 4-9 2/- 10-10 -/20",
                    "Strips 0 6: 11-12 -/- 14-15 3/-",
                    "Strips 0 6: 15-16 -/- 30-31 -/-",
                    "Strips 0 6: 28-29 -/- 26-26 -/-",
                    "FillRect 32 0 33 6 | rop 184 mode 0 params 0,0,0 space 0",
                    "FillSpan 1 0 4 | rop 184 mode 0 params 0,0,0 space 0"};
    expected.push_back("SetColor 0");
    std::string run = "Strips 0 3: 0-1 -/-";
    for (std::int32_t x = 2; x < 100; x += 2)
      run += ' ' + std::to_string(x) + '-' + std::to_string(x + 1) + ' ' + std::to_string(x) + "/-";
    expected.push_back(run);
    expected.push_back("SetColor 7");
    EXPECT_EQ(target->log(), expected);
  }
}

// Takes runs of masks, and writes each down as one line of places, with the state it was painted
// in; the mask placed at column `failAt` answers `failure`, and ends the run.
class MaskLogger final : public LoggingDevice {
 public:
  MaskLogger(pmContext& memory, std::int32_t failAt, DLResult failure)
      : LoggingDevice(memory, std::make_shared<Log>()), failAt_(failAt), failure_(failure) {}
  DLResult DLFillMasks(std::span<const DLMaskPlace> masks, std::size_t& played) override {
    played = 0;
    if (masks.empty()) return DLResult::Ok;
    std::string line = "Masks";
    DLResult answer = DLResult::Ok;
    for (const DLMaskPlace& place : masks) {
      ++played;
      line += ' ' + std::to_string(place.x) + ',' + std::to_string(place.y);
      if (place.x == failAt_) {
        answer = failure_;
        break;
      }
    }
    (void)draw(line);
    return answer;
  }

 private:
  std::int32_t failAt_;
  DLResult failure_;
};

// The replay hands over the mask fills that follow one another in a block at once, leaves a lone
// one and everything else to the records one by one, and goes on after a mask that fails as the
// callback says, as it does after a record.
TEST(Replay, HandsOverRunsOfMasksAtOnce) {
  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, kRows);
  ASSERT_NE(build, nullptr);
  auto mask = memory.makeShared<DLMask>();
  ASSERT_NE(mask, nullptr);
  mask->width = 8, mask->height = 8, mask->stride = 4;
  ASSERT_TRUE(mask->bits.allocate(memory, 32));
  const auto color = [&](std::uint8_t value) { ASSERT_EQ(build->DLSetColor({&value, 1}), DLResult::Ok); };
  const auto fill = [&](std::int32_t x, std::int32_t y) { ASSERT_EQ(build->DLMaskFill(mask, x, y), DLResult::Ok); };
  color(1);
  fill(0, 0), fill(10, 1), fill(20, 2);
  color(2);
  fill(30, 3);  // alone
  ASSERT_EQ(build->DLSetRop(0x66), DLResult::Ok);
  for (std::int32_t x = 100; x < 200; x += 2) fill(x, 4);  // more than a block holds
  ASSERT_EQ(build->DLFillSpan({1, 0, 4}), DLResult::Ok);
  const std::string state = " | rop 184 mode 0 params 0,0,0 space 0";
  const std::string xorState = " | rop 102 mode 0 params 0,0,0 space 0";
  std::ostringstream text;
  text << mask.get();
  const std::string maskName = text.str();
  const auto expectRuns = [&](const Log& log, std::size_t lines) {
    ASSERT_EQ(log.size(), lines);
    EXPECT_EQ(log[0], "SetColor 1");
    EXPECT_EQ(log[1], "Masks 0,0 10,1 20,2" + state);
    EXPECT_EQ(log[2], "SetColor 2");
    EXPECT_EQ(log[3], "MaskFill " + maskName + " 30 3" + state);
    EXPECT_EQ(log[4], "SetRop 102");
  };
  {
    // The long run goes in runs of what each block holds, every mask once and in order.
    auto target = memory.makeShared<MaskLogger>(memory, -1, DLResult::Ok);
    ASSERT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::Ok);
    const Log& log = target->log();
    ASSERT_GE(log.size(), 8u);
    expectRuns(log, log.size());
    std::string places;
    for (std::size_t i = 5; i + 1 < log.size(); ++i) {
      ASSERT_TRUE(log[i].starts_with("Masks ")) << log[i];
      ASSERT_TRUE(log[i].ends_with(xorState)) << log[i];
      places += log[i].substr(5, log[i].size() - 5 - xorState.size());
    }
    std::string expected;
    for (std::int32_t x = 100; x < 200; x += 2) expected += ' ' + std::to_string(x) + ",4";
    EXPECT_EQ(places, expected);
    EXPECT_GE(log.size() - 6, 2u);
    EXPECT_EQ(log.back(), "FillSpan 1 0 4" + xorState);
  }
  {
    // A mask that fails ends the replay where the callback stops at its record's answer.
    auto target = memory.makeShared<MaskLogger>(memory, 10, DLResult::BadArgument);
    EXPECT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheck), DLResult::BadArgument);
    EXPECT_THAT(target->log(), ElementsAre("SetColor 1", "Masks 0,0 10,1" + state));
  }
  {
    // Where the callback goes on, the replay goes on from the record after it.
    auto target = memory.makeShared<MaskLogger>(memory, 10, DLResult::ClipEmpty);
    EXPECT_EQ(build->DLBuildReplay(target.get(), false, DLReplayCheckClip), DLResult::Ok);
    const Log& log = target->log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[1], "Masks 0,0 10,1" + state);
    EXPECT_EQ(log[2], "MaskFill " + maskName + " 20 2" + state);
    EXPECT_EQ(log[3], "SetColor 2");
  }
  {
    // A replay that consumes the list plays every mask one by one.
    auto target = memory.makeShared<MaskLogger>(memory, -1, DLResult::Ok);
    ASSERT_EQ(build->DLBuildReplay(target.get(), true, DLReplayCheck), DLResult::Ok);
    const Log& log = target->log();
    ASSERT_EQ(log.size(), 1 + 3 + 1 + 1 + 1 + 50 + 1u);
    for (const std::string& line : log) EXPECT_FALSE(line.starts_with("Masks")) << line;
  }
}

// The rows that a device is asked to paint, in order, trapezoids walked row by row, with the
// colour in force: a trapezoid recorded in pieces paints what it painted whole.
class RowDevice final : public LoggingDevice {
 public:
  struct Row {
    char kind;
    DLSpan span;
    std::uint8_t color;
    friend bool operator==(const Row& a, const Row& b) {
      return a.kind == b.kind && a.span.y == b.span.y && a.span.x0 == b.span.x0 && a.span.x1 == b.span.x1 &&
             a.color == b.color;
    }
  };
  explicit RowDevice(pmContext& memory) : LoggingDevice(memory, std::make_shared<Log>()) {}
  DLResult DLSetColor(DLColorValue color) override {
    color_ = color[0];
    return DLResult::Ok;
  }
  DLResult DLFillSpan(DLSpan span) override {
    rows.push_back({'s', span, color_});
    return DLResult::Ok;
  }
  DLResult DLFillRect(DLRect r) override {
    for (std::int32_t y = r.y0; y <= r.y1; ++y) rows.push_back({'r', {y, r.x0, r.x1}, color_});
    return DLResult::Ok;
  }
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    return DLTrapezoidWalk(trapezoid, [&](DLSpan span) {
      rows.push_back({'t', span, color_});
      return DLResult::Ok;
    });
  }
  std::vector<Row> rows;

 private:
  std::uint8_t color_ = 0;
};

TEST(Replay, PaintsEveryRowOfTrapezoidsAndSpansAsTheDirectCallsDo) {
  // A band of a page 4,961 pixels wide, and trapezoids that start and end inside it, before it and
  // after it, from every bit phase of their streams, taller than a record holds and of one row.
  constexpr std::int32_t kWidth = 4961, kBandTop = 2048, kBandRows = 128;
  std::mt19937 random(25);
  std::vector<std::vector<std::uint8_t>> streams;  // alive while the calls are made
  std::vector<DLTrapezoid> trapezoids;
  for (const std::int32_t rows : {1, 2, 7, 8, 9, 63, 130, 2047, 2048, 2049, 3000, 4100})
    for (const std::int32_t top : {kBandTop - 4100, kBandTop - 200, kBandTop - 5, kBandTop, kBandTop + 100, -3})
      for (std::int32_t phase = 0; phase < 8; ++phase)
        for (int edges = 0; edges < 4; ++edges) {
          DLTrapezoid t{.y = top + phase,
                        .xl = static_cast<std::int32_t>(random() % kWidth),
                        .xr = 0,
                        .rows = rows,
                        .dxl = static_cast<std::int32_t>(random() % 3) - 1,
                        .dxr = static_cast<std::int32_t>(random() % 3) - 1};
          t.xr = t.xl + static_cast<std::int32_t>(random() % 300);
          for (const int side : {1, 2}) {
            if ((edges & side) == 0) continue;
            // Random bits throughout, also before the first step and after the last.
            auto& stream = streams.emplace_back(DLCarryBits::streamBytes(t.y, rows));
            for (auto& byte : stream) byte = static_cast<std::uint8_t>(random());
            (side == 1 ? t.left : t.right) = DLCarryBits(stream, t.y, rows);
          }
          trapezoids.push_back(t);
        }

  pmContext memory;
  auto build = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, kBandTop, kBandRows);
  ASSERT_NE(build, nullptr);
  auto direct = memory.makeShared<RowDevice>(memory);
  const auto both = [&](auto call) {
    ASSERT_EQ(call(*build), DLResult::Ok);
    ASSERT_EQ(call(*direct), DLResult::Ok);
  };
  for (std::size_t i = 0; i < trapezoids.size(); ++i) {
    const std::uint8_t color = static_cast<std::uint8_t>(i);
    both([&](DLRenderDevice& d) { return d.DLSetColor(DLColorValue(&color, 1)); });
    both([&](DLRenderDevice& d) { return d.DLFillTrapezoid(trapezoids[i]); });
    // Spans and rectangles between them, to the page's right edge.
    for (int k = 0; k < 6; ++k) {
      const auto y = kBandTop + static_cast<std::int32_t>(random() % kBandRows);
      const auto x0 = static_cast<std::int32_t>(random() % kWidth);
      const std::int32_t x1 = k == 0 ? kWidth - 1 : std::min(kWidth - 1, x0 + static_cast<std::int32_t>(random() % 40));
      if (k == 5)
        both([&](DLRenderDevice& d) { return d.DLFillRect({x0, y, x1, y + 2}); });
      else
        both([&](DLRenderDevice& d) { return d.DLFillSpan({y, x0, x1}); });
    }
  }
  ASSERT_GT(build->recordCount(), 18000u);
  for (const bool consume : {false, true}) {
    SCOPED_TRACE(consume);
    auto replayed = memory.makeShared<RowDevice>(memory);
    ASSERT_EQ(build->DLBuildReplay(replayed.get(), consume, DLReplayCheck), DLResult::Ok);
    ASSERT_EQ(replayed->rows.size(), direct->rows.size());
    EXPECT_TRUE(replayed->rows == direct->rows);
  }
}

}  // namespace
}  // namespace xpsrender
