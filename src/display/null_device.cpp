/*
 * Answers format queries for devices that draw nothing, and counts nested groups so that a null
 * group hands back the device below only when its own group ends.
 */
#include "display/null_device.h"

#include <utility>

#include "display/format_query.h"

namespace xpsrender {

DLResult DLNullBase::DLQuery(DLQueryKey key, DLQueryData data) { return DLQueryFormat(format(), key, data); }

std::shared_ptr<DLNull> DLNullCreate(pmContext& memory, RasterFormatCode format) {
  return memory.makeShared<DLNull>(memory, format);
}

DLNullGroup::DLNullGroup(std::shared_ptr<DLRenderDevice> below, RasterFormatCode format)
    : DLNullBase(below->memory(), DLDeviceType::NullGroup, format), below_(std::move(below)) {}

std::shared_ptr<DLRenderDevice> DLNullGroup::DLBeginGroup(const DLGroupInfo& /*info*/) {
  ++nesting_;
  return self();
}

std::shared_ptr<DLRenderDevice> DLNullGroup::DLEndGroup() {
  // nesting_ counts the groups begun on this device: for begin, end, end, the first end stays here
  // and the second answers below_.
  if (nesting_ > 0) {
    --nesting_;
    return self();
  }
  return below_;
}

std::shared_ptr<DLNullGroup> DLNullGroupCreate(const std::shared_ptr<DLRenderDevice>& below, RasterFormatCode format) {
  if (below == nullptr) return nullptr;
  return below->memory().makeShared<DLNullGroup>(below, format);
}

}  // namespace xpsrender
