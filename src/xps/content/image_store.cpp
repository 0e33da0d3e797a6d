#include "xps/content/image_store.h"

#include <algorithm>

namespace xpsrender {

namespace {

bool sameSide(const CSConversionSide& a, const CSConversionSide& b) {
  if (a.formulaId != b.formulaId || a.intent != b.intent || !a.profile != !b.profile) return false;
  if (!a.profile || a.profile == b.profile) return true;
  const ByteSpan x = a.profile->bytes(), y = b.profile->bytes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// The rows that the store holds for an image, decoded and converted.
std::size_t heldBytes(const XPSImageRows& rows) {
  return rows.block.size() + rows.profile.size() + (rows.converted ? rows.converted->block.size() : 0);
}

bool oneProfile(const CSConversionSide& from, const CSConversionSide& to) {
  return from.profile && from.profile == to.profile;
}

}  // namespace

bool XPSConvertedRows::sameConversion(const CSConversionSide& source, const CSConversionSide& target) const {
  return sameSide(from, source) && sameSide(to, target) && oneProfile(from, to) == oneProfile(source, target);
}

// Nothing here allocates once the rows are made, so a reclaim pass never finds the array half moved.
XPSImageStore::XPSImageStore(pmContext& memory)
    : lastLarge_(&memory),
      maxKeptBytes_(keptLimit),
      reclaim_(memory, ReclaimLevel::DecodedImages, [this](pmFlags) { return reclaim(); }) {}

bool XPSImageStore::decodedBefore(std::string_view part, bool profileGiven) {
  if (lastLarge_ == part && lastLargeProfile_ == profileGiven) return true;
  lastLargeProfile_ = profileGiven;
  return !catchOutOfMemory(false, [&] {
    lastLarge_.assign(part);
    return true;
  });
}

std::shared_ptr<XPSImageRows> XPSImageStore::find(std::string_view part, bool profileGiven) const {
  for (const std::shared_ptr<XPSImageRows>& rows : images_) {
    if (!rows) break;  // the rest are empty too
    if (rows->complete && rows->profileGiven == profileGiven && rows->part == part) return rows;
  }
  return nullptr;
}

void XPSImageStore::keep(const std::shared_ptr<XPSImageRows>& rows) {
  if (!rows || !rows->complete || !mayKeep(rows->block.size() + rows->profile.size())) return;
  // Kept last, and no larger since: nothing moves.
  if (images_.front() == rows && heldBytes(*rows) == frontBytes_) return;
  // Its place, else the first empty one, else the oldest's.
  auto held = std::find(images_.begin(), images_.end(), rows);
  if (held == images_.end()) held = std::find(images_.begin(), images_.end(), nullptr);
  if (held == images_.end()) held = images_.end() - 1;
  std::shared_ptr<XPSImageRows> kept = rows;
  // The ones before it move down one place, and it goes first.
  for (auto at = held; at != images_.begin(); --at) *at = std::move(*(at - 1));
  images_.front() = std::move(kept);
  // An image kept only as the most recent goes. Past the latest ones, the oldest go while the rows
  // pass the limit. The images held come first, the empty places after them.
  const auto end = std::remove_if(images_.begin() + 1, images_.end(), [](const std::shared_ptr<XPSImageRows>& image) {
    return image && image->latestOnly;
  });
  std::fill(end, images_.end(), nullptr);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kImages && images_[i]; ++i) {
    bytes += heldBytes(*images_[i]);
    if (i >= kLatest && bytes > kStoreBytes) {
      for (std::size_t older = i; older < kImages && images_[older]; ++older) images_[older].reset();
      break;
    }
  }
  frontBytes_ = heldBytes(*images_.front());
}

bool XPSImageStore::reclaim() {
  bool freed = false;
  for (std::shared_ptr<XPSImageRows>& rows : images_) {
    freed = freed || (rows && rows.use_count() == 1);
    rows.reset();
  }
  return freed;
}

}  // namespace xpsrender
