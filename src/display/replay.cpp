// Replay: reads a recorder's list from its first record and calls, for each, the matching
// operation of a target, so that the target ends in the state and with the drawing it would have
// had if it had been sent the operations directly.
#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/scope_exit.h"
#include "display/null_device.h"
#include "display/record_format.h"
#include "display/recorder.h"

namespace xpsrender {

using namespace record;

// What replaying one record counts for against the cancel poll.
constexpr std::int64_t kRecordWork = pmContext::kCancelStride / 16;

class DLBuild::Replay {
 public:
  Replay(DLBuild& build, DLRenderDevice* target, bool consume)
      : build_(build),
        original_(target),
        target_(target),
        consume_(consume),
        bytesPerColor_(build.initialBytesPerColor_),
        stack_(&build.memory()),
        strips_(&build.memory()) {}

  DLResult run(DLReplayCallback callback) {
    const Position end = build_.write_;
    DLResult result = DLResult::Ok;
    if (callback(result, DLResult::Ok, true)) {
      Position at{0, 0};
      while (at != end) {
        // A record may end a group, which composites the whole band: the flag is looked at every
        // few records.
        build_.memory().pollCancel(kRecordWork);
        std::uint8_t* record = build_.recordAt(at);
        const auto opcode = get<std::uint16_t>(record);
        const auto length = get<std::uint16_t>(record + 2);
        DLResult status = DLResult::Ok;
        if (opcode == static_cast<std::uint16_t>(Op::Continue)) {
          if (at.block + 1 >= build_.blocks_.size()) {
            (void)callback(result, DLResult::Malformed, false);
            break;  // the list ends before its end: nothing more can be read
          }
          if (consume_) build_.blocks_[at.block].reset();
          at = Position{at.block + 1, 0};
        } else if (length < 4 || at.offset + length > kBlockBytes) {
          (void)callback(result, DLResult::Malformed, false);
          break;
        } else if (!playRun(static_cast<Op>(opcode), at, end, status)) {
          status = play(static_cast<Op>(opcode), record + 4);
          at.offset += length;
        }
        if (!callback(result, status, false)) break;
      }
    }

    // Close what this replay opened, innermost first, and give the caller back its own target.
    while (!stack_.empty()) {
      const std::shared_ptr<DLRenderDevice> device = std::move(stack_.back());
      stack_.pop_back();
      (void)device->DLEndGroup();
    }
    held_.reset();
    if (build_.endOfPage_ && original_ != nullptr) (void)original_->DLFinish();
    return result;
  }

 private:
  // The object that a slot names in the list of its kind, or null.
  template <typename T>
  std::shared_ptr<T> object(const std::uint8_t* slot) {
    const auto index = get<std::uint32_t>(slot);
    Objects<T>& objects = build_.objectsOf<T>();
    if (index >= objects.size()) return nullptr;
    return consume_ ? std::move(objects[index]) : objects[index];
  }

  // Asks the processor early for the object that the record after this one of its kind most
  // likely names, the next in the list: each raster sits apart, among the buffers of its planes,
  // and the copy of it that each call takes first waits for its count. A hint: nothing is read.
  template <typename T>
  void prefetchNext(const std::uint8_t* slot) {
    const auto index = std::size_t{get<std::uint32_t>(slot)} + 1;
    const Objects<T>& objects = build_.objectsOf<T>();
    if (index >= objects.size()) return;
    const auto at = reinterpret_cast<std::uintptr_t>(objects[index].get());
    if (at == 0) return;
    // The count lies just before the object, where allocate_shared puts it, and the call reads on
    // from the object's start.
    __builtin_prefetch(reinterpret_cast<const void*>(at - 16), 1);
    __builtin_prefetch(reinterpret_cast<const void*>(at + 64));
  }

  // The mask that a slot names, as the list holds it, or null.
  std::shared_ptr<DLMask>& listed(const std::uint8_t* slot) {
    const auto index = get<std::uint32_t>(slot);
    Objects<DLMask>& masks = build_.objectsOf<DLMask>();
    return index < masks.size() ? masks[index] : noMask_;
  }

  // Gives the target the run of strips or masks that starts at `at` at once, when the record there
  // starts one. True, with `at` after the records played and the target's answer in `status`,
  // when it took them.
  bool playRun(Op op, Position& at, Position end, DLResult& status) {
    if (op == Op::FillRect) return playStrips(at, end, status);
    return op == Op::MaskFill && playMasks(at, end, status);
  }
  // Gives the target the mask fills that follow one another in the block from `at` at once.
  bool playMasks(Position& at, Position end, DLResult& status);

  // Gives the target a run of strips that starts at `at` at once. True, with `at` after the run
  // and the target's answer in `status`, when it took them.
  bool playStrips(Position& at, Position end, DLResult& status);
  bool mayStartStrips(Position at, Position end);
  // The run of strips from `at` into strips_ (none when it is too short to be worth it), with its
  // rows; the position after its last rectangle, and the number of records up to there.
  Position findStrips(Position at, Position end, std::int64_t& records, std::int32_t& y0, std::int32_t& y1);

  // Each record's call on the target: colours, drawing, the rest of the state, colour spaces.
  DLResult play(Op op, const std::uint8_t* payload);
  DLResult playColor(Op op, const std::uint8_t* payload);
  DLResult playDrawing(Op op, const std::uint8_t* payload);
  DLResult playState(Op op, const std::uint8_t* payload);
  DLResult playColorSpace(const std::uint8_t* payload);
  DLResult beginGroup(const std::uint8_t* payload);
  DLResult endGroup();

  void setTarget(std::shared_ptr<DLRenderDevice> device) {
    target_ = device.get();
    held_ = std::move(device);
  }

  DLBuild& build_;
  DLRenderDevice* original_;
  DLRenderDevice* target_;                // T: the device that records are played into; none while suspended
  std::shared_ptr<DLRenderDevice> held_;  // keeps T alive when it is a group's device
  DLRenderDevice* suspended_ = nullptr;   // S: the target while a group's records are skipped
  std::shared_ptr<DLRenderDevice> suspendedHeld_;
  std::uint32_t depth_ = 0;
  bool consume_;
  std::uint32_t bytesPerColor_;
  std::pmr::vector<std::shared_ptr<DLRenderDevice>> stack_;  // the group devices opened here, innermost last
  std::pmr::vector<DLStrip> strips_;
  Position searched_{};              // no run of strips starts before this record
  DLRenderDevice* asked_ = nullptr;  // the target last asked whether it takes runs of strips
  bool takesStrips_ = false;
  std::shared_ptr<DLMask> noMask_;  // always null
  // A run of mask fills, with the offset after each record of it.
  static constexpr std::size_t kMaxMasks = 64;
  std::array<DLMaskPlace, kMaxMasks> masks_;
  std::array<std::uint32_t, kMaxMasks> maskEnds_;
  DLRenderDevice* askedMasks_ = nullptr;  // the target last asked whether it takes runs of masks
  bool takesMasks_ = false;

  friend class DLBuild;
};

namespace {

// Whether record position a comes before b in the list.
template <typename Position>
bool comesBefore(const Position& a, const Position& b) {
  return a.block < b.block || (a.block == b.block && a.offset < b.offset);
}

}  // namespace

// A gradient is painted as strips of one colour each, side by side: colours, opacities and
// rectangles of the same rows. The strips of such a run may be composited as one row of colours.
DLBuild::Position DLBuild::Replay::findStrips(Position at, Position end, std::int64_t& records, std::int32_t& y0,
                                              std::int32_t& y1) {
  constexpr std::size_t kMinStrips = 2;
  strips_.clear();
  Position after = at;  // after the last rectangle taken
  records = 0;
  std::int64_t read = 0;
  DLStrip pending;
  DLRect rows{};
  int direction = 0;
  const bool stored = catchOutOfMemory(false, [&] {
    for (Position p = at; p != end;) {
      const std::uint8_t* record = build_.recordAt(p);
      const auto op = static_cast<Op>(get<std::uint16_t>(record));
      const auto length = get<std::uint16_t>(record + 2);
      if (op == Op::Continue) {
        if (p.block + 1 >= build_.blocks_.size()) break;
        p = Position{p.block + 1, 0};
        ++read;
        continue;
      }
      if (length < 4 || p.offset + length > kBlockBytes) break;
      const std::uint8_t* payload = record + 4;
      if (op == Op::SetColor) {
        pending.color = payload;
      } else if (op == Op::SetAlpha) {
        pending.alpha = payload[0];
      } else if (op == Op::FillRect) {
        const DLRect rect{get<std::int32_t>(payload), get<std::int32_t>(payload + 4), get<std::int32_t>(payload + 8),
                          get<std::int32_t>(payload + 12)};
        if (rect.x0 > rect.x1 || rect.y0 > rect.y1) break;
        if (strips_.empty()) {
          rows = rect;
        } else {
          if (rect.y0 != rows.y0 || rect.y1 != rows.y1) break;
          const DLStrip& last = strips_.back();
          const int side = rect.x0 > last.x1 ? 1 : rect.x1 < last.x0 ? -1 : 0;
          if (side == 0 || (direction != 0 && side != direction)) break;
          direction = side;
        }
        pending.x0 = rect.x0;
        pending.x1 = rect.x1;
        strips_.push_back(pending);
        pending = DLStrip{};
        after = Position{p.block, p.offset + length};
        records = read + 1;
      } else {
        break;
      }
      ++read;
      p.offset += length;
    }
    return true;
  });
  if (!stored || strips_.size() < kMinStrips) strips_.clear();
  y0 = rows.y0;
  y1 = rows.y1;
  return after;
}

// A run starts at a rectangle (the colour and opacity before it are in force already) that
// another of the same rows follows in the same block, after at most a colour and an opacity.
bool DLBuild::Replay::mayStartStrips(Position at, Position end) {
  const std::uint8_t* record = build_.recordAt(at);
  const auto y0 = get<std::int32_t>(record + 8), y1 = get<std::int32_t>(record + 16);
  Position next{at.block, at.offset + get<std::uint16_t>(record + 2)};
  for (int i = 0; i < 3 && next != end && next.offset + 4 <= kBlockBytes; ++i) {
    const std::uint8_t* following = build_.recordAt(next);
    const auto op = static_cast<Op>(get<std::uint16_t>(following));
    const auto length = get<std::uint16_t>(following + 2);
    if (op == Op::FillRect)
      return next.offset + 20 <= kBlockBytes && get<std::int32_t>(following + 8) == y0 &&
             get<std::int32_t>(following + 16) == y1;
    if ((op != Op::SetColor && op != Op::SetAlpha) || length < 4) return false;
    next.offset += length;
  }
  return false;
}

bool DLBuild::Replay::playStrips(Position& at, Position end, DLResult& status) {
  if (target_ == nullptr || comesBefore(at, searched_)) return false;
  if (target_ != asked_) {
    asked_ = target_;
    takesStrips_ = target_->DLFillStrips({}) == DLResult::Ok;
  }
  if (!takesStrips_) return false;
  if (!mayStartStrips(at, end)) return false;
  std::int64_t records = 0;
  std::int32_t y0 = 0, y1 = 0;
  const Position after = findStrips(at, end, records, y0, y1);
  // Records up to the end of a run that is not taken are played one by one.
  searched_ = after == at ? Position{at.block, at.offset + 1} : after;
  if (strips_.empty()) return false;
  const DLResult answer = target_->DLFillStrips({y0, y1, bytesPerColor_, strips_});
  if (answer == DLResult::NotSupported) return false;
  build_.memory().pollCancel(kRecordWork * (records - 1));
  if (consume_)
    for (std::uint32_t block = at.block; block < after.block; ++block) build_.blocks_[block].reset();
  at = after;
  status = answer;
  return true;
}

bool DLBuild::Replay::playMasks(Position& at, Position end, DLResult& status) {
  // Bytes of a mask fill's record: its header, the mask's slot and the place.
  constexpr std::uint32_t kMaskRecord = 20;
  DLRenderDevice* const t = target_;
  // A consumed list lets go of each mask as soon as it is painted.
  if (t == nullptr || consume_) return false;
  if (t != askedMasks_) {
    askedMasks_ = t;
    std::size_t none = 0;
    takesMasks_ = t->DLFillMasks({}, none) == DLResult::Ok;
  }
  if (!takesMasks_) return false;
  std::size_t count = 0;
  for (Position p = at; count < kMaxMasks && p != end && p.offset + kMaskRecord <= kBlockBytes;) {
    const std::uint8_t* record = build_.recordAt(p);
    if (get<std::uint16_t>(record) != static_cast<std::uint16_t>(Op::MaskFill) ||
        get<std::uint16_t>(record + 2) != kMaskRecord)
      break;
    const std::uint8_t* payload = record + 4;
    masks_[count] = {&listed(payload), get<std::int32_t>(payload + 8), get<std::int32_t>(payload + 12)};
    p.offset += kMaskRecord;
    maskEnds_[count++] = p.offset;
  }
  if (count < 2) return false;
  std::size_t played = 0;
  const DLResult answer = t->DLFillMasks({masks_.data(), count}, played);
  if (answer == DLResult::NotSupported || played == 0) return false;
  build_.memory().pollCancel(kRecordWork * static_cast<std::int64_t>(played - 1));
  at.offset = maskEnds_[played - 1];
  status = answer;
  return true;
}

DLResult DLBuild::Replay::play(Op op, const std::uint8_t* payload) {
  // The records that a page holds by the hundred thousand are played here, without a further call.
  DLRenderDevice* const t = target_;
  switch (op) {
    case Op::FillSpan:
      if (t == nullptr) return DLResult::Ok;
      return t->DLFillSpan(
          {get<std::int32_t>(payload), get<std::int32_t>(payload + 4), get<std::int32_t>(payload + 8)});
    case Op::FillRect:
      if (t == nullptr) return DLResult::Ok;
      return t->DLFillRect({get<std::int32_t>(payload), get<std::int32_t>(payload + 4), get<std::int32_t>(payload + 8),
                            get<std::int32_t>(payload + 12)});
    case Op::Trapezoid:
    case Op::TrapezoidLeft:
    case Op::TrapezoidRight:
    case Op::TrapezoidBoth:
      if (t == nullptr) return DLResult::Ok;
      return t->DLFillTrapezoid(readTrapezoid(payload, op == Op::TrapezoidLeft || op == Op::TrapezoidBoth,
                                              op == Op::TrapezoidRight || op == Op::TrapezoidBoth));
    case Op::Filler: return DLResult::Ok;
    case Op::SetColor:
    case Op::SetColor2:
    case Op::SetColorRamp: return playColor(op, payload);
    case Op::MaskFill: {
      // The list's own pointer holds the mask through the call: a copy would count its holders up
      // and down again, atomic operations that wait for the stores of the glyph before.
      std::shared_ptr<DLMask>& mask = listed(payload);
      const DLResult result =
          t == nullptr ? DLResult::Ok
                       : t->DLMaskFill(mask, get<std::int32_t>(payload + 8), get<std::int32_t>(payload + 12));
      if (consume_) mask.reset();
      return result;
    }
    case Op::DrawRaster:
    case Op::FillBand: return playDrawing(op, payload);
    case Op::BeginGroup: return beginGroup(payload);
    case Op::EndGroup: return endGroup();
    default: return playState(op, payload);
  }
}

DLResult DLBuild::Replay::playColor(Op op, const std::uint8_t* payload) {
  DLRenderDevice* const t = target_;
  const std::uint32_t n = bytesPerColor_;
  if (t == nullptr) return DLResult::Ok;
  if (op != Op::SetColorRamp) {
    const DLColorValue color(payload, n);
    return op == Op::SetColor ? t->DLSetColor(color) : t->DLSetColor2(color);
  }
  DLColorRamp ramp;
  ramp.x0 = get<std::int32_t>(payload);
  ramp.y0 = get<std::int32_t>(payload + 4);
  ramp.count = std::min<std::uint32_t>(n, DLColorRamp::kMaxBytes);
  for (std::uint32_t c = 0; c < ramp.count; ++c) {
    ramp.dx[c] = get<std::uint32_t>(payload + 8 + 4 * c);
    ramp.dy[c] = get<std::uint32_t>(payload + 8 + 4 * ramp.count + 4 * c);
    ramp.base[c] = payload[8 + 8 * ramp.count + c];
  }
  return t->DLSetColorRamp(ramp);
}

DLResult DLBuild::Replay::playDrawing(Op op, const std::uint8_t* payload) {
  DLRenderDevice* const t = target_;
  switch (op) {
    case Op::DrawRaster: {
      auto raster = object<IMGRaster>(payload);
      prefetchNext<IMGRaster>(payload);
      return t != nullptr ? t->DLDrawRaster(std::move(raster)) : DLResult::Ok;
    }
    default: return t != nullptr ? t->DLFillBand() : DLResult::Ok;
  }
}

DLResult DLBuild::Replay::playState(Op op, const std::uint8_t* payload) {
  DLRenderDevice* const t = target_;
  switch (op) {
    case Op::SetScreens: {
      const auto count = get<std::uint32_t>(payload);
      std::array<std::shared_ptr<DLScreen>, kMaxScreens> screens;
      const std::uint32_t kept = std::min<std::uint32_t>(count, screens.size());
      for (std::uint32_t i = 0; i < kept; ++i) screens[i] = object<DLScreen>(payload + 8 + i * kSlotBytes);
      return t != nullptr ? t->DLSetScreens({screens.data(), kept}) : DLResult::Ok;
    }
    case Op::PushClip: {
      auto clip = object<DLClip>(payload);
      return t != nullptr ? t->DLPushClip(std::move(clip)) : DLResult::Ok;
    }
    case Op::PopClip: return t != nullptr ? t->DLPopClip() : DLResult::Ok;
    case Op::SetRop: return t != nullptr ? t->changeRop(payload[0]) : DLResult::Ok;
    case Op::SetMode: return t != nullptr ? t->changeMode(get<std::uint32_t>(payload)) : DLResult::Ok;
    case Op::SetParams: {
      if (t == nullptr) return DLResult::Ok;
      return t->changeParams(
          {get<std::uint32_t>(payload), get<std::uint32_t>(payload + 4), get<std::uint32_t>(payload + 8)});
    }
    case Op::SetPattern: {
      auto pattern = object<DLPatternCell>(payload);
      return t != nullptr ? t->DLSetPattern(std::move(pattern)) : DLResult::Ok;
    }
    case Op::SetPatternOrigin:
      return t != nullptr ? t->DLSetPatternOrigin(get<std::int32_t>(payload), get<std::int32_t>(payload + 4))
                          : DLResult::Ok;
    case Op::SetColorSpace: return playColorSpace(payload);
    case Op::SetColorConverter: {
      auto converter = object<DLColorConverter>(payload);
      return t != nullptr ? t->DLSetColorConverter(std::move(converter)) : DLResult::Ok;
    }
    case Op::SetSoftMask: {
      auto masks = object<const DLSoftMaskArray>(payload);
      if (t == nullptr || masks == nullptr) return DLResult::Ok;
      return t->DLSetSoftMask(std::move(masks), payload[12]);
    }
    case Op::SetKnockout: return t != nullptr ? t->DLSetKnockout(get<std::uint32_t>(payload)) : DLResult::Ok;
    case Op::SetBlendMode: return t != nullptr ? t->DLSetBlendMode(payload[0]) : DLResult::Ok;
    case Op::SetAlpha: return t != nullptr ? t->DLSetAlpha(payload[0]) : DLResult::Ok;
    case Op::SetObjectClass:
      return t != nullptr ? t->DLSetObjectClass(get<std::uint32_t>(payload), payload[4]) : DLResult::Ok;
    default: return DLResult::Malformed;
  }
}

DLResult DLBuild::Replay::playColorSpace(const std::uint8_t* payload) {
  auto space = object<DLColorSpace>(payload);
  if (space != nullptr) bytesPerColor_ = space->format.components() * (space->format.bitsPerComponent() > 8 ? 2 : 1);
  // A skipped group still passes its colour spaces to the suspended target.
  DLRenderDevice* receiver = target_ != nullptr ? target_ : suspended_;
  return receiver != nullptr ? receiver->DLSetColorSpace(std::move(space)) : DLResult::Ok;
}

DLResult DLBuild::Replay::beginGroup(const std::uint8_t* payload) {
  DLGroupInfo info;
  info.space = object<DLColorSpace>(payload + kGroupSpace);
  if (target_ == nullptr) {
    if (suspended_ != nullptr) ++depth_;
    return DLResult::Ok;
  }
  info.box = {get<std::int32_t>(payload + kGroupBox), get<std::int32_t>(payload + kGroupBox + 4),
              get<std::int32_t>(payload + kGroupBox + 8), get<std::int32_t>(payload + kGroupBox + 12)};
  info.isolated = payload[kGroupIsolated];
  info.knockout = payload[kGroupKnockout];
  const bool empty = info.box.x0 == DLBox::kEmptyLow;

  const auto suspend = [&] {
    suspended_ = target_;
    suspendedHeld_ = std::move(held_);
    target_ = nullptr;
    depth_ = 1;
  };
  if (empty && !build_.groupReplayed_) {
    // Nothing is drawn in the group: its records are read, not played.
    suspend();
    return DLResult::Ok;
  }

  const bool stacked = catchOutOfMemory(false, [&] {
    stack_.reserve(stack_.size() + 1);
    return true;
  });
  std::shared_ptr<DLRenderDevice> answer;
  if (stacked) {
    answer = empty ? std::shared_ptr<DLRenderDevice>(DLNullGroupCreate(target_->shared_from_this(), target_->format()))
                   : target_->DLBeginGroup(info);
  }
  build_.groupReplayed_ = true;
  if (answer == nullptr) {
    // The group cannot be opened: skip what it draws, and go on after its end.
    suspend();
    return DLResult::OutOfMemory;
  }
  if (answer.get() != target_) stack_.push_back(answer);
  setTarget(std::move(answer));
  return DLResult::Ok;
}

DLResult DLBuild::Replay::endGroup() {
  DLResult status = DLResult::Ok;
  if (target_ != nullptr) {
    DLRenderDevice* const inner = target_;
    std::shared_ptr<DLRenderDevice> answer = inner->DLEndGroup();
    if (answer != nullptr) {
      if (answer.get() != inner && !stack_.empty() && stack_.back().get() == inner) stack_.pop_back();
      if (answer.get() == original_) {
        target_ = original_;
        held_.reset();
      } else {
        setTarget(std::move(answer));
      }
      return DLResult::Ok;
    }
    status = DLResult::OutOfMemory;
  }
  if (suspended_ != nullptr && --depth_ == 0) {
    target_ = suspended_;
    held_ = std::move(suspendedHeld_);
    suspended_ = nullptr;
  }
  return status;
}

DLResult DLBuild::DLBuildReplay(DLRenderDevice* target, bool consume, DLReplayCallback callback) {
  if (callback == nullptr) return DLResult::BadArgument;
  if (blocks_.empty()) return DLResult::OutOfMemory;
  const ScopedValue busy(busy_, true);
  Replay replay(*this, target, consume);
  const DLResult result = catchOutOfMemory(DLResult::OutOfMemory, [&] { return replay.run(callback); });
  if (consume) {
    // A consumed list is gone, also when the replay stopped before its end.
    blocks_.clear();
    std::apply([](auto&... objects) { (objects.clear(), ...); }, objects_);
    recording_ = newRecording();
    openGroups_.clear();
    write_ = Position{};
    last_ = previous_ = pendingColor_ = heldColor_ = kNowhere;
  }
  return result;
}

}  // namespace xpsrender
