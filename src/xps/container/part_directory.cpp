#include "xps/container/part_directory.h"

#include <algorithm>

#include "base/ascii.h"
#include "xps/container/pieced_part.h"

namespace xpsrender {

PartDirectory::PartDirectory(pmContext& memory, ZipPartReader& reader, MessageLog& log)
    : memory_(memory),
      reader_(reader),
      log_(log),
      grown_(&memory),
      table_(first_),
      handle_(std::make_shared<PartDirectory*>(this)),
      reclaim_(memory, ReclaimLevel::PartDirectory, [this](pmFlags) {
        XPSPartDirReclaim();
        return true;
      }) {}

PartDirectory::~PartDirectory() {
  *handle_ = nullptr;
  // Unlinks iteratively, so that a long chain is not destroyed by recursion.
  for (PartPointer& head : table_) {
    while (head) head = std::exchange(head->nextInBucket_, nullptr);
  }
}

XPSResult PartDirectory::XPSPartDirFind(std::string_view name, PartPointer& part) const {
  part.reset();
  const std::uint32_t hash = XPSPartNameHash(name);
  for (const PartPointer* link = &bucket(hash); *link; link = &(*link)->nextInBucket_) {
    if ((*link)->baseNameHash == hash && equalsIgnoringCase((*link)->XPSPartName(), name)) {
      part = *link;
      return XPSResult::Ok;
    }
  }
  return XPSResult::NotFound;
}

void PartDirectory::file(const PartPointer& part) {
  grow();
  PartPointer& head = bucket(part->baseNameHash);
  part->nextInBucket_ = std::move(head);
  head = part;
  ++filed_;
}

// Bucket i of the old table splits into buckets i and i + size of the new one, by the one more
// bit of the hash that the new mask reads; each part keeps its place after those before it, so
// that among parts of one name the newest is still found first.
void PartDirectory::grow() {
  const std::size_t size = table_.size();
  if (filed_ < size) return;
  std::pmr::vector<PartPointer> larger(&memory_);
  // A reclaim while this allocates walks the old table, which is whole until it succeeds.
  if (!catchOutOfMemory(false, [&] {
        larger.resize(2 * size);
        return true;
      }))
    return;
  for (std::size_t i = 0; i < size; ++i) {
    PartPointer* low = &larger[i];
    PartPointer* high = &larger[i + size];
    for (PartPointer part = std::move(table_[i]); part;) {
      PartPointer next = std::move(part->nextInBucket_);
      PartPointer*& tail = (part->baseNameHash & size) != 0 ? high : low;
      *tail = std::move(part);
      tail = &(*tail)->nextInBucket_;
      part = std::move(next);
    }
  }
  grown_ = std::move(larger);
  table_ = grown_;
}

std::size_t PartDirectory::XPSPartDirLongestChain() const {
  std::size_t longest = 0;
  for (const PartPointer& head : table_) {
    std::size_t length = 0;
    for (const PartPointer* link = &head; *link; link = &(*link)->nextInBucket_) ++length;
    longest = std::max(longest, length);
  }
  return longest;
}

XPSResult PartDirectory::XPSPartDirFetchNext(PartPointer& part) {
  part.reset();
  PartPointer arrived;
  RETURN_IF_FAILED(reader_.XPSZipNextPart(arrived));
  if (listener_ != nullptr) RETURN_IF_FAILED(listener_->XPSNewPart(arrived));
  if (arrived) RETURN_IF_FAILED(XPSPieceNameParse(*this, arrived));
  if (arrived) file(arrived);
  part = std::move(arrived);
  return XPSResult::Ok;
}

// A part may be filed by a pull nested in this one (a listener reading ahead), so the directory is
// searched again after every round rather than only the part that the round filed.
XPSResult PartDirectory::XPSPartDirFetch(std::string_view name, PartPointer& part) {
  if (XPSPartDirFind(name, part) == XPSResult::Ok) return XPSResult::Ok;
  for (;;) {
    PartPointer filed;
    RETURN_IF_FAILED(XPSPartDirFetchNext(filed));
    if (XPSPartDirFind(name, part) == XPSResult::Ok) return XPSResult::Ok;
  }
}

XPSResult PartDirectory::XPSPartDirRemove(std::string_view name) {
  const std::uint32_t hash = XPSPartNameHash(name);
  for (PartPointer* link = &bucket(hash); *link; link = &(*link)->nextInBucket_) {
    if ((*link)->baseNameHash == hash && equalsIgnoringCase((*link)->XPSPartName(), name)) {
      PartPointer removed = std::move(*link);
      *link = std::move(removed->nextInBucket_);
      --filed_;
      return XPSResult::Ok;
    }
  }
  return XPSResult::NotFound;
}

XPSResult PartDirectory::XPSPartDirSetNewPartCallback(NewPartListener* listener) {
  if (listener != nullptr && listener_ != nullptr) return XPSResult::LimitExceeded;
  listener_ = listener;
  return XPSResult::Ok;
}

void PartDirectory::XPSPartDirReclaim() {
  for (const PartPointer& head : table_) {
    for (const PartPointer* link = &head; *link; link = &(*link)->nextInBucket_) {
      if (link->use_count() == 1) (*link)->XPSPartCompact();
    }
  }
}

}  // namespace xpsrender
