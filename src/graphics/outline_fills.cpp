/*
 * Keeps the device calls of a fill under a key and plays them back when the same key comes up.
 * makeKey() has to run first, since find() and a Recorder both work from the key it leaves behind.
 * An entry found can go to replay(); otherwise the fill can run through a Recorder, which writes
 * into a table slot while it forwards, and keep() makes the result findable. Each key has one
 * possible slot, so a new recording displaces what was there. Two flags stop release() from
 * freeing the table while either is at work.
 */
#include "graphics/outline_fills.h"

#include <algorithm>
#include <bit>
#include <new>
#include <span>
#include <type_traits>

#include "base/memory.h"

namespace xpsrender {

namespace {

// Keys compare floats by their bits, so 0.0 and -0.0 make different keys; that costs a miss, not a
// wrong match.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
}  // namespace

// The resource must outlive this object, whose destructor gives the table back to it.
PDIOutlineFills::PDIOutlineFills(std::pmr::memory_resource* memory) : memory_(memory) {}

PDIOutlineFills::~PDIOutlineFills() {
  // With either flag set, release() would refuse and the table would stay allocated.
  recording_ = replaying_ = false;
  static_cast<void>(release());
}

bool PDIOutlineFills::makeKey(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                              const PDIClipNode* clip, PixelRule pixels, bool widenThinRectangles,
                              std::uint64_t pieces) {
  // Until the key is complete its length is 0, so after any early return find() gives null and a
  // Recorder only forwards.
  keyWords_ = 0;
  const auto points = path.points();
  const auto ops = path.ops();
  if (points.empty() || points.size() > kMostPoints || !params.dashes.empty() || clip == nullptr) return false;
  if (const PDIClipPolygon* polygon = clip->polygon.get();
      polygon != nullptr && (!polygon->rectangle || polygon->list.points().size() > kMostClipPoints))
    return false;
  // put() does not check for room. After the points come at most 25 words, clip box included,
  // where kKeyWords leaves 32; a new field has to fit in the rest.
  std::uint32_t* at = key_.data();
  const auto put = [&](std::uint32_t word) { *at++ = word; };
  const auto putFloat = [&](float v) { put(bits(v)); };
  const auto putBox = [&](const PDIBox& b) { putFloat(b.x0), putFloat(b.y0), putFloat(b.x1), putFloat(b.y1); };
  put(static_cast<std::uint32_t>(ops.size()));
  // Four op bytes to a word; a curve is not kept.
  for (std::size_t i = 0; i < ops.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t k = i; k < std::min(ops.size(), i + 4); ++k) {
      if ((ops[k] & kOpKindMask) == kOpCurveTo) return false;
      // Ops 1 and 2 pack to 0x0102. Leading zero ops would vanish in a word, which is why the op
      // count goes in first.
      word = word << 8 | ops[k];
    }
    put(word);
  }
  for (const PDIPoint& p : points) putFloat(p.x), putFloat(p.y);
  put(path.hints());
  putFloat(ctm.a), putFloat(ctm.b), putFloat(ctm.c), putFloat(ctm.d), putFloat(ctm.tx), putFloat(ctm.ty);
  putFloat(params.lineWidth), putFloat(params.miterLimit), putFloat(params.flatness), putFloat(params.dashOffset);
  put(params.join);
  put(static_cast<std::uint32_t>(params.startCap) | static_cast<std::uint32_t>(params.endCap) << 8 |
      static_cast<std::uint32_t>(params.dashCap) << 16);
  // The flag tells a key without a box from one whose next four words are a box.
  put(params.clipBox.has_value());
  if (params.clipBox) putBox(*params.clipBox);
  put(static_cast<std::uint32_t>(params.centreRule) | static_cast<std::uint32_t>(params.filledOnce) << 1 |
      static_cast<std::uint32_t>(params.clipRectangular) << 2 |
      static_cast<std::uint32_t>(params.shareRoundPieces) << 3 | static_cast<std::uint32_t>(params.capsOnDemand) << 4 |
      static_cast<std::uint32_t>(params.wholeWhenVisible) << 5 | static_cast<std::uint32_t>(widenThinRectangles) << 6 |
      static_cast<std::uint32_t>(pixels) << 7);
  // Always two words, whatever the pointer size. The address cannot tell whether its pieces were
  // let go in between, so the count in `pieces` follows it.
  const auto pointer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(params.roundPieces));
  put(static_cast<std::uint32_t>(pointer)), put(static_cast<std::uint32_t>(pointer >> 32));
  put(static_cast<std::uint32_t>(pieces)), put(static_cast<std::uint32_t>(pieces >> 32));
  const std::uint64_t clipNumber = clipNumberOf(*clip);
  put(static_cast<std::uint32_t>(clipNumber)), put(static_cast<std::uint32_t>(clipNumber >> 32));
  keyWords_ = static_cast<std::size_t>(at - key_.data());
  std::uint64_t hash = 0x6A09E667F3BCC909u;
  for (std::size_t i = 0; i < keyWords_; ++i) hash = (hash ^ key_[i]) * 0x9E3779B97F4A7C15u;
  // The low bits of a product depend only on the low bits of its factors, and floats such as 1.0
  // and 2.0 have 23 zero bits there. The slot is taken from the low 11 bits, so higher ones are
  // folded in.
  hash_ = hash ^ hash >> 29;
  return true;
}

// The number of the clip's content among the last few met: the fill reads the node's box and
// emptiness and, of a rectangle, its list. A node of the polygon met last, with its box, is that
// clip at once: a polygon is never changed, and the one held cannot be another at its address.
std::uint64_t PDIOutlineFills::clipNumberOf(const PDIClipNode& clip) {
  KnownClip& last = knownClips_[0];
  if (last.number != 0 && last.polygon == clip.polygon && last.box == clip.box && last.empty == clip.empty)
    return last.number;
  KnownClip met;
  met.box = clip.box, met.empty = clip.empty, met.polygon = clip.polygon;
  std::uint32_t* at = met.words.data();
  const auto put = [&](std::uint32_t word) { *at++ = word; };
  const auto putBox = [&](const PDIBox& b) { put(bits(b.x0)), put(bits(b.y0)), put(bits(b.x1)), put(bits(b.y1)); };
  put(clip.empty);
  putBox(clip.box);
  put(clip.polygon != nullptr);
  if (const PDIClipPolygon* polygon = clip.polygon.get()) {
    const PDIGlueList& list = polygon->list;
    put(static_cast<std::uint32_t>(polygon->rule));
    put(static_cast<std::uint32_t>(list.isReduced()) | static_cast<std::uint32_t>(list.holdsCut()) << 1);
    putBox(list.box());
    put(static_cast<std::uint32_t>(list.points().size()));
    for (const PDIGluePoint& p : list.points()) put(bits(p.x)), put(bits(p.y)), put(static_cast<std::uint32_t>(p.op));
  }
  met.count = static_cast<std::size_t>(at - met.words.data());
  const auto sameWords = [&](const KnownClip& known) {
    return known.number != 0 && known.count == met.count &&
           std::equal(known.words.begin(), known.words.begin() + known.count, met.words.begin());
  };
  const auto known = std::find_if(knownClips_.begin(), knownClips_.end(), sameWords);
  // Equal content in another polygon object gets the old number. With numbers 5, 4, 3, 2 held,
  // meeting 3 gives 3, 5, 4, 2, while new content gives 6, 5, 4, 3; if 2's content returns later
  // it becomes 7, and its old fills are no longer found.
  met.number = known != knownClips_.end() ? known->number : nextClipNumber_++;
  // The one met goes first; the rest keep their order, the last falling out where it is new.
  const auto end = known != knownClips_.end() ? known + 1 : knownClips_.end();
  std::move_backward(knownClips_.begin(), end - 1, end);
  knownClips_[0] = std::move(met);
  return knownClips_[0].number;
}

std::size_t PDIOutlineFills::slotOf() const { return static_cast<std::size_t>(hash_ % kSlots); }

const PDIOutlineFills::Entry* PDIOutlineFills::find() {
  if (keyWords_ == 0) return nullptr;
  const Entry* entry = entries_ == nullptr ? nullptr : &entries_[slotOf()];
  // The whole key is compared, so two keys that share a slot or even a hash are not confused.
  if (entry == nullptr || !entry->used || entry->keyWords != keyWords_ ||
      !std::equal(key_.begin(), key_.begin() + keyWords_, entry->key.begin())) {
    return nullptr;
  }
  ++reused_;
  return entry;
}

PDIOutlineFills::Recorder::Recorder(PDIOutlineFills& fills, PDIFillDevice& device, const PDIBox& box)
    : fills_(fills), device_(device), entry_(nullptr) {
  // With entry_ null the recorder still forwards every call, so the fill goes ahead without being
  // kept.
  if (fills.keyWords_ == 0) return;
  if (fills.entries_ == nullptr) {
    // A shortage met here may ask this to give back what it holds: it holds nothing yet.
    void* const room = catchOutOfMemory(
        static_cast<void*>(nullptr), [&] { return fills.memory_->allocate(kSlots * sizeof(Entry), alignof(Entry)); });
    if (room == nullptr) return;
    fills.entries_ = static_cast<Entry*>(room);
    // Without parentheses after Entry, the large arrays are not zeroed across all 2048 slots.
    for (std::size_t i = 0; i < kSlots; ++i) new (fills.entries_ + i) Entry;
  }
  Entry& entry = fills.entries_[fills.slotOf()];
  // The slot's former fill is lost here, even if this recording is later dropped. The entry stays
  // unfindable until keep().
  entry.used = false;
  std::copy(fills.key_.begin(), fills.key_.begin() + fills.keyWords_, entry.key.begin());
  entry.keyWords = static_cast<std::uint32_t>(fills.keyWords_);
  entry.callCount = entry.carryBytes = 0;
  entry.box = box;
  entry_ = &entry;
  fills.recording_ = true;
}

void PDIOutlineFills::Recorder::drop() {
  if (entry_ == nullptr) return;
  entry_->used = false;
  entry_ = nullptr;
  fills_.recording_ = false;
}

GlueResult PDIOutlineFills::Recorder::pass(GlueResult result) {
  // A refused call was already written to the entry, so the whole recording goes; the fill still
  // sees the device's own answer.
  if (result != GlueResult::Ok) drop();
  return result;
}

GlueResult PDIOutlineFills::Recorder::fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) {
  // A 17th call discards the 16 before it, as part of a fill must not be replayed. drop() nulls
  // entry_, so the next line skips the store.
  if (entry_ != nullptr && entry_->callCount == kMostCalls) drop();
  if (entry_ != nullptr) entry_->calls[entry_->callCount++] = {Call::Kind::Span, 0, 0, y, x0, x1, 0, 0, 0, 0, 0, 0};
  return pass(device_.fillSpan(y, x0, x1));
}

GlueResult PDIOutlineFills::Recorder::fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  if (entry_ != nullptr && entry_->callCount == kMostCalls) drop();
  if (entry_ != nullptr) entry_->calls[entry_->callCount++] = {Call::Kind::Rect, 0, 0, x0, y0, x1, y1, 0, 0, 0, 0, 0};
  return pass(device_.fillRect(x0, y0, x1, y1));
}

GlueResult PDIOutlineFills::Recorder::fillTrapezoid(const PDITrapezoid& t) {
  const std::size_t carries = t.leftCarry.size() + t.rightCarry.size();
  if (entry_ != nullptr && (entry_->callCount == kMostCalls || entry_->carryBytes + carries > kMostCarryBytes)) drop();
  if (entry_ != nullptr) {
    Call& call = entry_->calls[entry_->callCount++];
    call = {Call::Kind::Trapezoid, t.leftStep, t.rightStep, t.top, t.height, t.left, t.right, t.bitOffset, 0, 0, 0, 0};
    std::uint8_t* const bytes = entry_->carries.data();
    // The carries are copied and held as offsets, independent of the caller's spans. With 10 bytes
    // in use, a left carry of 3 and a right of 4 land at 10 and 13, leaving 17 in use.
    call.leftAt = entry_->carryBytes;
    call.leftBytes = static_cast<std::uint32_t>(t.leftCarry.size());
    std::copy(t.leftCarry.begin(), t.leftCarry.end(), bytes + call.leftAt);
    call.rightAt = call.leftAt + call.leftBytes;
    call.rightBytes = static_cast<std::uint32_t>(t.rightCarry.size());
    std::copy(t.rightCarry.begin(), t.rightCarry.end(), bytes + call.rightAt);
    entry_->carryBytes = call.rightAt + call.rightBytes;
  }
  return pass(device_.fillTrapezoid(t));
}

void PDIOutlineFills::Recorder::keep(GlueResult fill) {
  if (entry_ == nullptr) return;
  entry_->used = fill == GlueResult::Ok;
  // Detached from here on: the destructor's drop() does nothing and the entry survives.
  entry_ = nullptr;
  fills_.recording_ = false;
}

// A fill left without keep() is discarded, and release() is allowed again.
PDIOutlineFills::Recorder::~Recorder() { drop(); }

GlueResult PDIOutlineFills::replay(const Entry& entry, PDIFillDevice& device) {
  // The device may ask for memory, and a shortage to give back what this holds.
  replaying_ = true;
  // Clears the flag on every way out, the early return at a refused call included.
  const struct Done {
    bool& replaying;
    ~Done() { replaying = false; }
  } done{replaying_};
  const std::span<const std::uint8_t> carries(entry.carries.data(), entry.carryBytes);
  for (const Call& call : std::span(entry.calls).first(entry.callCount)) {
    GlueResult result = GlueResult::Ok;
    switch (call.kind) {
      case Call::Kind::Span: result = device.fillSpan(call.a, call.b, call.c); break;
      case Call::Kind::Rect: result = device.fillRect(call.a, call.b, call.c, call.d); break;
      case Call::Kind::Trapezoid: {
        PDITrapezoid t;
        t.top = call.a, t.height = call.b, t.left = call.c, t.right = call.d;
        t.leftStep = call.leftStep, t.rightStep = call.rightStep;
        // These spans point into the entry itself, so it must stay in place while the device runs.
        t.leftCarry = carries.subspan(call.leftAt, call.leftBytes);
        t.rightCarry = carries.subspan(call.rightAt, call.rightBytes);
        t.bitOffset = call.bitOffset;
        result = device.fillTrapezoid(t);
        break;
      }
    }
    // Calls already made stay on the device; nothing is undone.
    if (result != GlueResult::Ok) return result;
  }
  return GlueResult::Ok;
}

bool PDIOutlineFills::release() {
  if (recording_ || replaying_) return false;
  // True also when only known clips, with their polygon references, are given up.
  const bool held = entries_ != nullptr || knownClips_[0].number != 0;
  if (entries_ != nullptr) {
    // The slots are freed without running destructors, so Entry may not gain a member that needs
    // one.
    static_assert(std::is_trivially_destructible_v<Entry>);
    memory_->deallocate(entries_, kSlots * sizeof(Entry), alignof(Entry));
    entries_ = nullptr;
  }
  // nextClipNumber_ is not reset, so a key made before this cannot share its clip number with a
  // different clip met later.
  knownClips_ = {};
  return held;
}

}  // namespace xpsrender
