#include "xps/container/part_directory.h"

#include "base/ascii.h"
#include "xps/container/pieced_part.h"

namespace xpsrender {

PartDirectory::PartDirectory(pmContext& memory, ZipPartReader& reader, MessageLog& log)
    : memory_(memory),
      reader_(reader),
      log_(log),
      handle_(std::make_shared<PartDirectory*>(this)),
      reclaim_(memory, ReclaimLevel::PartDirectory, [this](pmFlags) {
        XPSPartDirReclaim();
        return true;
      }) {}

PartDirectory::~PartDirectory() {
  *handle_ = nullptr;
  // Unlinks iteratively, so that a long chain is not destroyed by recursion.
  for (PartPointer& head : buckets_) {
    while (head) head = std::exchange(head->nextInBucket_, nullptr);
  }
}

XPSResult PartDirectory::XPSPartDirFind(std::string_view name, PartPointer& part) const {
  part.reset();
  const std::uint32_t hash = XPSPartNameHash(name);
  for (const PartPointer* link = &buckets_[partBucket(hash)]; *link; link = &(*link)->nextInBucket_) {
    if ((*link)->baseNameHash == hash && equalsIgnoringCase((*link)->XPSPartName(), name)) {
      part = *link;
      return XPSResult::Ok;
    }
  }
  return XPSResult::NotFound;
}

void PartDirectory::file(const PartPointer& part) {
  PartPointer& head = buckets_[partBucket(part->baseNameHash)];
  part->nextInBucket_ = std::move(head);
  head = part;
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
  for (PartPointer* link = &buckets_[partBucket(hash)]; *link; link = &(*link)->nextInBucket_) {
    if ((*link)->baseNameHash == hash && equalsIgnoringCase((*link)->XPSPartName(), name)) {
      PartPointer removed = std::move(*link);
      *link = std::move(removed->nextInBucket_);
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
  for (const PartPointer& head : buckets_) {
    for (const PartPointer* link = &head; *link; link = &(*link)->nextInBucket_) {
      if (link->use_count() == 1) (*link)->XPSPartCompact();
    }
  }
}

}  // namespace xpsrender
