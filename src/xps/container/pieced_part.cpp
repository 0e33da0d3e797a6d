/*
 * Files package items with piece names under one part and serves that part's data either piece by
 * piece or from a single buffer. XPSPieceNameParse is the way in: it creates the part, sets its
 * self_ and passes each piece to XPSPieceAdd. Streams and size queries then ask XPSPieceFetch for
 * pieces by index, which drives the directory forward until the piece turns up. XPSPartHeldBytes
 * and XPSPartAdopt can put gathered_ in place of the pieces; that switch is final and is refused
 * while a PieceStream is open, which openStreams_ counts.
 */
#include "xps/container/pieced_part.h"

#include <algorithm>
#include <deque>

#include "xps/container/part_directory.h"
#include "xps/container/part_name.h"

namespace xpsrender {
namespace {

// Reads the pieces one after the other. Each piece's stream stays open while bytes handed out
// from it are not consumed, so that a rewind can go back across a piece boundary.
class PieceStream final : public XPSInputStream {
 public:
  PieceStream(pmContext& memory, std::shared_ptr<PiecedPart> part) : part_(std::move(part)), entries_(&memory) {
    part_->streamOpened();
  }
  // A copy would call streamClosed without a streamOpened of its own and leave the part's count
  // too low.
  PieceStream(const PieceStream&) = delete;
  PieceStream& operator=(const PieceStream&) = delete;
  ~PieceStream() override { part_->streamClosed(); }

  XPSResult XPSInputStreamRequest(ByteSpan& bytes) override {
    bytes = {};
    return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      for (;;) {
        PartPointer piece;
        const XPSResult fetched = part_->XPSPieceFetch(current_, piece);
        // Past the known end, NotFound is the normal end of the stream, told by empty bytes. A
        // piece missing before that end is returned as a failure, so a gap is not taken for the
        // end.
        if (fetched == XPSResult::NotFound && part_->isPastEnd(current_)) return XPSResult::Ok;
        RETURN_IF_FAILED(fetched);

        while (entries_.size() <= current_ - firstUnconsumed_) entries_.emplace_back();
        Entry& entry = entries_[current_ - firstUnconsumed_];
        if (!entry.stream) RETURN_IF_FAILED(piece->XPSPartOpenStream(entry.stream));
        RETURN_IF_FAILED(entry.stream->XPSInputStreamRequest(bytes));
        if (!bytes.empty()) {
          entry.outstanding += bytes.size();
          return XPSResult::Ok;
        }
        if (part_->isPastEnd(current_ + 1)) return XPSResult::Ok;
        // A drained piece can go only when none of its bytes may still be rewound to; otherwise
        // its entry waits for the consume that covers them.
        if (current_ == firstUnconsumed_ && entry.outstanding == 0) {
          entries_.pop_front();
          ++firstUnconsumed_;
        }
        ++current_;
      }
    });
  }

  // Spreads the count over the pieces from the oldest on. With 10 bytes outstanding in piece 0 and
  // 5 in the current piece 1, consuming 12 finishes and drops piece 0 and leaves 3 outstanding. A
  // count beyond what was handed out gives InvalidValue.
  XPSResult XPSInputStreamConsume(std::size_t count) override {
    if (count == 0) return XPSResult::Ok;
    while (!entries_.empty()) {
      Entry& entry = entries_.front();
      const bool isCurrent = firstUnconsumed_ == current_;
      if (count < entry.outstanding || (isCurrent && count == entry.outstanding)) {
        entry.outstanding -= count;
        return entry.stream->XPSInputStreamConsume(count);
      }
      if (isCurrent) break;
      if (entry.stream) RETURN_IF_FAILED(entry.stream->XPSInputStreamConsume(entry.outstanding));
      count -= entry.outstanding;
      entries_.pop_front();
      ++firstUnconsumed_;
    }
    return count == 0 ? XPSResult::Ok : XPSResult::InvalidValue;
  }

  XPSResult XPSInputStreamRewind() override {
    for (Entry& entry : entries_) {
      if (entry.outstanding == 0) continue;
      RETURN_IF_FAILED(entry.stream->XPSInputStreamRewind());
      entry.outstanding = 0;
    }
    // Later entries keep their open streams, now back at their own consumed positions, and hand
    // the same bytes out again when current_ reaches them.
    current_ = firstUnconsumed_;
    return XPSResult::Ok;
  }

 private:
  struct Entry {
    pmUnique<XPSInputStream> stream;
    std::size_t outstanding = 0;  // handed out and not consumed
  };

  std::shared_ptr<PiecedPart> part_;
  std::uint32_t current_ = 0;
  std::uint32_t firstUnconsumed_ = 0;
  std::pmr::deque<Entry> entries_;  // from the first piece with unconsumed bytes
};

}  // namespace

PiecedPart::PiecedPart(pmContext& memory, std::shared_ptr<PartDirectory*> directory, std::string_view name)
    : memory_(memory), directory_(std::move(directory)), name_(name, &memory), pieces_(&memory) {
  baseNameHash = XPSPartNameHash(name);
}

XPSResult PiecedPart::XPSPieceAdd(std::uint32_t index, bool last, PartPointer piece) {
  if (!gathered_.empty()) return XPSResult::Ok;
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // The insertion comes first because it may throw: count_ and last_ then still describe the
    // pieces present.
    pieces_.insert_or_assign(index, std::move(piece));
    if (index >= count_) count_ = index + 1;
    if (last) last_ = true;
    return XPSResult::Ok;
  });
}

XPSResult PiecedPart::XPSPieceFetch(std::uint32_t index, PartPointer& piece) {
  piece.reset();
  for (;;) {
    if (const auto found = pieces_.find(index); found != pieces_.end()) {
      piece = found->second;
      return XPSResult::Ok;
    }
    PartDirectory* directory = *directory_;
    if (isPastEnd(index) || directory == nullptr) return XPSResult::NotFound;
    PartPointer pulled;
    // The pulled part itself is not needed. Pulling may file further pieces here through
    // XPSPieceNameParse, so the map is searched again.
    RETURN_IF_FAILED(directory->XPSPartDirFetchNext(pulled));
  }
}

// Reads ahead to the last piece, and answers 0 when one cannot be had. The 64-bit sum is capped,
// not wrapped.
std::uint32_t PiecedPart::XPSPartSize() {
  if (!gathered_.empty()) return static_cast<std::uint32_t>(gathered_.size());
  std::uint64_t size = 0;
  for (std::uint32_t index = 0; !isPastEnd(index); ++index) {
    PartPointer piece;
    if (XPSPieceFetch(index, piece) != XPSResult::Ok) return 0;
    size += piece->XPSPartSize();
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, UINT32_MAX));
}

// The stream shares ownership of the part through self_, so the part must have been made by
// XPSPieceNameParse.
XPSResult PiecedPart::XPSPartOpenStream(pmUnique<XPSInputStream>& stream) {
  if (!gathered_.empty())
    stream = memory_.makeUnique<HeldBytesStream>(self_.lock(), gathered_.span());
  else
    stream = memory_.makeUnique<PieceStream>(memory_, self_.lock());
  return stream ? XPSResult::Ok : XPSResult::OutOfMemory;
}

std::span<std::uint8_t> PiecedPart::XPSPartHeldBytes() {
  if (!gathered_.empty()) return gathered_.span();
  if (openStreams_ != 0) return {};
  // Every piece, each in one run and held by nobody else: then one buffer can take their place.
  std::uint64_t size = 0;
  for (std::uint32_t index = 0; !isPastEnd(index); ++index) {
    PartPointer piece;
    if (XPSPieceFetch(index, piece) != XPSResult::Ok) return {};
    const std::span<std::uint8_t> held = piece->XPSPartHeldBytes();
    // Two owners are the map and the local `piece`; a third means that someone else still uses it.
    if (held.empty() || piece.use_count() != 2) return {};
    size += held.size();
  }
  if (!last_ || size == 0 || size > UINT32_MAX) return {};
  // Memory is asked for first: a reclaim may compact the pieces, which moves their data.
  if (!gathered_.allocate(memory_, static_cast<std::size_t>(size))) return {};
  std::size_t at = 0;
  for (auto entry = pieces_.begin(); entry != pieces_.end(); entry = pieces_.erase(entry)) {
    // Asked for again because the spans of the first pass may be stale after the allocation. The
    // map runs in index order, so pieces of 3 and 5 bytes land at offsets 0 and 3.
    const std::span<std::uint8_t> held = entry->second->XPSPartHeldBytes();
    std::copy(held.begin(), held.end(), gathered_.data() + at);
    at += held.size();
  }
  return gathered_.span();
}

// On refusal the caller keeps its buffer; on success the buffer moves here and the pieces are
// released.
std::span<std::uint8_t> PiecedPart::XPSPartAdopt(pmBuffer<std::uint8_t>& bytes) {
  if (!gathered_.empty() || bytes.empty() || openStreams_ != 0 || !last_) return {};
  for (const auto& [index, piece] : pieces_) {
    if (piece.use_count() != 1) return {};
  }
  gathered_ = std::move(bytes);
  pieces_.clear();
  return gathered_.span();
}

void PiecedPart::XPSPartCompact() {
  for (auto& [index, piece] : pieces_) {
    // A piece with another owner, such as an open stream on it, is passed over, since compacting
    // moves data.
    if (piece.use_count() == 1) piece->XPSPartCompact();
  }
}

// With pieces 0 to 2 present and no last one, this answers 3, and from then on index 3 is past the
// end.
std::uint32_t PiecedPart::XPSPieceDetach() {
  const std::uint32_t state = last_ ? kComplete : count_;
  last_ = true;
  return state;
}

XPSResult XPSPieceDetach(XPSPart& part, std::uint32_t& state) {
  state = PiecedPart::kComplete;
  if (!part.isPieced()) return XPSResult::WrongType;
  // The cast relies on isPieced() being true for PiecedPart alone.
  state = static_cast<PiecedPart&>(part).XPSPieceDetach();
  return XPSResult::Ok;
}

// On success `item` tells the caller what to file: the untouched item, a new pieced part, or
// nothing when an existing part took the piece.
XPSResult XPSPieceNameParse(PartDirectory& directory, PartPointer& item) {
  PieceSuffix suffix{};
  const PieceNameStatus status = XPSStripPieceSuffix(item->XPSPartName(), suffix);
  if (status == PieceNameStatus::NotPiece) return XPSResult::Ok;
  if (status == PieceNameStatus::IndexOverflow)
    return XPSFail(directory.log(), XPSResult::BadContainer, "Piece index of \"%s\" is too large", item->XPSPartName());

  // A view into the item's own name, so it must not be used once the item is moved into
  // XPSPieceAdd.
  const std::string_view name = item->XPSPartName().substr(0, suffix.baseLength);
  PartPointer filed;
  std::shared_ptr<PiecedPart> pieced;
  const bool isNew = directory.XPSPartDirFind(name, filed) != XPSResult::Ok;
  if (isNew) {
    pieced = directory.memory().makeShared<PiecedPart>(directory.memory(), directory.handle(), name);
    if (!pieced) return XPSResult::OutOfMemory;
    pieced->self_ = pieced;
  } else if (!filed->isPieced()) {
    return XPSFail(directory.log(), XPSResult::WrongType, "Piece \"%s\" of a part that is complete already",
                   item->XPSPartName());
  } else {
    pieced = std::static_pointer_cast<PiecedPart>(filed);
  }
  RETURN_IF_FAILED(pieced->XPSPieceAdd(suffix.index, suffix.last, std::move(item)));
  item.reset();
  if (isNew) item = std::move(pieced);
  return XPSResult::Ok;
}

}  // namespace xpsrender
