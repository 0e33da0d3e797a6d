// The device requests about colour resources: which usages the sink supplies, the resources
// themselves, and their return. The sink is asked either once for all requests on the device-query
// interface, or, when the job asks to skip device resources, once a request on the colour-resource
// interface. Every list the answers fill is bounded by its own size.
#include <algorithm>
#include <cstring>

#include "filter/render_core.h"
#include "filter/ticket_info.h"
#include "platform/system.h"
#include "xps/job.h"

namespace xpsrender::filter {
namespace {

using namespace platform;

constexpr std::uint32_t kSinkScreenKind = 5;
constexpr std::uint32_t kInvalid = 99;
constexpr std::uint64_t kMaxResourceBytes = std::uint64_t{64} << 20;

std::uint32_t sinkIntent(std::uint32_t intent) {
  switch (intent) {
    case 3: return 1;
    case 4: return 2;
    case 5: return 4;
    case 6: return 3;
    default: return kInvalid;
  }
}

std::uint32_t intentFromSink(std::uint32_t intent) {
  switch (intent) {
    case 1: return 3;
    case 2: return 4;
    case 3: return 6;
    case 4: return 5;
    default: return 0;
  }
}

// The space of a request as the sink names it; kInvalid when it has no name there.
std::uint32_t sinkSpace(const RMResourceRequest& request) {
  if (request.usage == RMUsage::Output || request.usage == RMUsage::Screens) {
    switch (request.spaceId) {
      case 1: return 24;
      case 2: return 21;
      case 3: return 22;
      case 5: return 23;
      case 7: return 25;
      case 45: return 11;
      default: return kInvalid;
    }
  }
  switch (request.spaceId) {
    case 39: return 5;
    case 41: return 2;
    case 42: return 3;
    case 43: return 1;
    case 44: return 4;
    case 45: return 11;
    default: return kInvalid;
  }
}

bool validObjectKind(std::uint32_t kind) { return kind >= 1 && kind <= 3; }

// The sink's kind of a usage (the first colorant's for screens); 0 for none.
std::uint32_t sinkKind(RMUsage usage) {
  const auto value = static_cast<std::uint32_t>(usage);
  return value >= 1 && value <= 4 ? value : usage == RMUsage::Screens ? kSinkScreenKind : 0;
}

// The usage of a kind the sink answers with; 0 for one it has no business answering.
std::uint32_t usageOfSinkKind(std::uint32_t kind) {
  return kind >= 1 && kind <= 4 ? kind : kind == kSinkScreenKind ? static_cast<std::uint32_t>(RMUsage::Screens) : 0;
}

// The data of an answer: the sink's buffer, or the whole of the file that a size of 0 names. A file
// is kept with the request until the answer is given back. False when a file cannot be read.
bool answerData(pmContext& memory, const ResourceData& data, RMResourceRequest& request,
                std::span<const std::uint8_t>& out) {
  out = {};
  if (data.address == 0) return false;
  if (data.size != 0) {
    out = {reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(data.address)),
           static_cast<std::size_t>(std::min<std::uint64_t>(data.size, kMaxResourceBytes))};
    return true;
  }
  if (request.fileCount == request.files.size()) return false;
  const auto* path = reinterpret_cast<const char16_t*>(static_cast<std::uintptr_t>(data.address));
  pmBuffer<std::uint8_t>& contents = request.files[request.fileCount];
  if (failed(ReadWholeFile(std::u16string_view(path), kMaxResourceBytes, memory, contents))) return false;
  ++request.fileCount;
  out = contents.span();
  return true;
}

void markAnswered(RMResourceRequest& request, const ResourceId& id) {
  std::memcpy(request.resourceId.data(), id, request.resourceId.size());
  request.state = RMAnswerState::Device;
}

// The colour-resource interface, asked for one request's screens: one run of entries, taken only
// when every one of them could be read.
XPSResult askSinkForScreens(pmContext& memory, RenderCore& core, const TicketInfo* info, RMResourceRequest& request,
                            std::uint32_t space) {
  ColorRequestEx question{payloadHeader<ColorRequestEx>(),
                          request.objectKind,
                          space,
                          static_cast<std::uint8_t>(request.format.bitsPerComponent()),
                          {}};
  const ColorResourceEntryEx* entries = nullptr;
  std::uint64_t count = 0;
  if (failed(core.fire(&ColorResourceEventsSink::GetColorResourcesEx, info, &question, &entries, &count)) ||
      entries == nullptr)
    return XPSResult::Ok;
  RMResourceRequest answer;
  bool read = true;
  for (std::uint64_t i = 0; i < count && answer.screenCount < answer.screens.size(); ++i) {
    const ColorResourceEntryEx& entry = entries[i];
    if (!isAcceptedAnswer(&entry)) return XPSResult::RMInfoError;
    std::span<const std::uint8_t> data;
    read = answerData(memory, entry.data, request, data);
    if (!read) break;
    if (answer.screenCount == 0) markAnswered(answer, entry.id);
    answer.screens[answer.screenCount++] = {entry.width, entry.height, entry.levels, data};
  }
  if (read && answer.screenCount > 0) {
    request.screens = answer.screens;
    request.screenCount = answer.screenCount;
    request.resourceId = answer.resourceId;
    request.state = RMAnswerState::Device;
  }
  return XPSResult::Ok;
}

// The colour-resource interface, asked for one request's profile or table.
XPSResult askSinkForProfile(pmContext& memory, RenderCore& core, const TicketInfo* info, RMResourceRequest& request,
                            std::uint32_t space) {
  ColorRequest question{payloadHeader<ColorRequest>(),
                        request.objectKind,
                        sinkIntent(request.intent),
                        sinkKind(request.usage),
                        space,
                        {}};
  const ColorResourceEntry* entries = nullptr;
  std::uint64_t count = 0;
  if (failed(core.fire(&ColorResourceEventsSink::GetColorResources, info, &question, &entries, &count)) ||
      entries == nullptr)
    return XPSResult::Ok;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!isAcceptedAnswer(&entries[i])) return XPSResult::RMInfoError;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const ColorResourceEntry& entry = entries[i];
    std::span<const std::uint8_t> data;
    if (!answerData(memory, entry.data, request, data)) continue;
    request.data = data;
    if (const std::uint32_t intent = intentFromSink(entry.intent); intent != 0) request.intent = intent;
    markAnswered(request, entry.id);
  }
  return XPSResult::Ok;
}

// One descriptor for each open request of the device-query interface, and one a colorant for
// screens; answers how many there are.
std::uint32_t describeRequests(std::span<const RMResourceRequest> requests, std::array<ColorantDesc, 8>& descriptors) {
  std::uint32_t count = 0;
  for (const RMResourceRequest& request : requests) {
    const std::uint32_t kind = sinkKind(request.usage);
    const std::uint32_t space = sinkSpace(request);
    if (request.state != RMAnswerState::None || kind == 0 || !validObjectKind(request.objectKind) || space == kInvalid)
      continue;
    const std::uint32_t copies = request.usage == RMUsage::Screens ? request.format.components() : 1;
    for (std::uint32_t c = 0; c < copies && count < descriptors.size(); ++c) {
      ColorantDesc& descriptor = descriptors[count++];
      descriptor.header = payloadHeader<ColorantDesc>();
      descriptor.resourceKind = kind + c;
      descriptor.objectKind = request.objectKind;
      descriptor.colorSpace = space;
      descriptor.intent = sinkIntent(request.intent);
      descriptor.bitsPerPixel = static_cast<std::uint8_t>(request.format.bitsPerPixel());
      descriptor.bitsPerComponent = static_cast<std::uint8_t>(request.format.bitsPerComponent());
      descriptor.components = static_cast<std::uint8_t>(request.format.components());
      descriptor.planes = static_cast<std::uint8_t>(request.format.planeCount());
      descriptor.interleaved = request.format.interleaved() ? 1 : 0;
      descriptor.sourceData = reinterpret_cast<std::uintptr_t>(request.callerData.data());
      descriptor.sourceSize = request.callerData.size();
    }
  }
  return count;
}

// The screen of the device-query answer that starts at entry `first`: it and the entries after it
// that carry an item record, as one run. Answers the last entry of the run.
std::uint32_t takeScreenRun(pmContext& memory, const DeviceResourcesAnswer& answer, std::uint32_t first,
                            RMResourceRequest& request) {
  const DeviceResourceEntry& entry = answer.entries[first];
  const bool open = request.callerData.empty() && request.state == RMAnswerState::None;
  std::array<CSDeviceScreen, 8> items{};
  std::uint32_t taken = 0;
  bool read = true;
  std::uint32_t next = first;
  for (; next < answer.count && taken < items.size(); ++next) {
    const DeviceResourceEntry& item = answer.entries[next];
    const auto* record = static_cast<const ScreenItemRecord*>(item.record);
    if (!isAcceptedAnswer(&item) || !isAcceptedAnswer(record)) break;
    std::span<const std::uint8_t> data;
    if (open && !answerData(memory, item.data, request, data)) read = false;
    items[taken++] = {record->width, record->height, record->levels, data};
  }
  const std::uint32_t last = std::max(first, next - 1);
  if (!open) return last;
  if (read && taken > 0) {
    request.screens = items;
    request.screenCount = taken;
    markAnswered(request, entry.id);
  } else {
    request.RMReleaseFiles();
  }
  return last;
}

// The device-query interface's answer, entry by entry, given to the request of its usage.
XPSResult takeDeviceAnswer(pmContext& memory, const DeviceResourcesAnswer& answer,
                           std::span<RMResourceRequest> requests) {
  for (std::uint32_t i = 0; i < answer.count; ++i) {
    const DeviceResourceEntry& entry = answer.entries[i];
    if (!isAcceptedAnswer(&entry)) return XPSResult::RMInfoError;
    const std::uint32_t usage = usageOfSinkKind(entry.resourceKind);
    const auto target = std::find_if(requests.begin(), requests.end(), [&](const RMResourceRequest& request) {
      return static_cast<std::uint32_t>(request.usage) == usage;
    });
    if (usage == 0 || target == requests.end()) continue;
    RMResourceRequest& request = *target;
    if (request.usage == RMUsage::Screens) {
      i = takeScreenRun(memory, answer, i, request);
      continue;
    }
    const bool open = request.callerData.empty() && request.state == RMAnswerState::None;
    std::span<const std::uint8_t> data;
    if (!open || !answerData(memory, entry.data, request, data)) continue;
    request.data = data;
    markAnswered(request, entry.id);
    const auto* intent = static_cast<const IntentRecord*>(entry.record);
    if (isAcceptedAnswer(intent)) {
      if (const std::uint32_t code = intentFromSink(intent->intent); code != 0) request.intent = code;
    }
  }
  return XPSResult::Ok;
}

}  // namespace

XPSResult RenderCore::XPSQueryScreens(XPSJob& job, XPSScreenKinds& kinds) {
  const ComPtr<RenderCore> hold(this);
  kinds.supplied = kinds.flagged = {};
  if (flags_.skipDeviceResources) {
    kinds.supplied = kinds.asked;
    return XPSResult::Ok;
  }
  static_cast<void>(FillTicketInfo(*this, job.settings));
  std::array<std::uint32_t, 8> asked{};
  std::uint32_t count = 0;
  const std::uint32_t components = job.pageFormat.valid() ? job.pageFormat.components() : 1;
  for (std::uint32_t i = 0; i < kinds.asked.count; ++i) {
    const std::uint32_t kind = kinds.asked.kinds[i];
    if (kind >= 1 && kind <= 4 && count < asked.size()) asked[count++] = kind;
    if (kind == static_cast<std::uint32_t>(RMUsage::Screens)) {
      for (std::uint32_t c = 0; c < components && count < asked.size(); ++c) asked[count++] = kSinkScreenKind + c;
    }
  }
  ScreensRequest request{payloadHeader<ScreensRequest>(), asked.data(), count};
  const ScreensAnswer* answer = nullptr;
  const HRESULT fired = fire(&DeviceQueryEventsSink::GetScreens, &ticketInfo_, &request, &answer);
  if (failed(fired) || answer == nullptr)
    return fired == E_NOTIMPL || succeeded(fired) ? XPSResult::Ok : XPSResult::RMInfoError;
  if (!isAcceptedAnswer(answer) || (answer->entries == nullptr && answer->count != 0)) return XPSResult::RMInfoError;
  for (std::uint32_t i = 0; i < answer->count; ++i) {
    const ScreenEntry& entry = answer->entries[i];
    if (!isAcceptedAnswer(&entry)) return XPSResult::RMInfoError;
    const std::uint32_t usage = usageOfSinkKind(entry.resourceKind);
    if (usage == 0 || !kinds.asked.has(usage) || kinds.supplied.has(usage)) continue;
    kinds.supplied.add(usage);
    if (entry.flag != 0) kinds.flagged.add(usage);
  }
  return XPSResult::Ok;
}

XPSResult RenderCore::XPSQueryColorResources(XPSJob& job, std::span<RMResourceRequest> requests) {
  const ComPtr<RenderCore> hold(this);
  const bool tickets = succeeded(FillTicketInfo(*this, job.settings));
  const TicketInfo* info = tickets ? &ticketInfo_ : nullptr;
  if (flags_.skipDeviceResources) {
    for (RMResourceRequest& request : requests) {
      const std::uint32_t space = sinkSpace(request);
      if (request.state != RMAnswerState::None || !validObjectKind(request.objectKind) || space == kInvalid) continue;
      RETURN_IF_FAILED(request.usage == RMUsage::Screens ? askSinkForScreens(job.memory, *this, info, request, space)
                                                         : askSinkForProfile(job.memory, *this, info, request, space));
    }
    return XPSResult::Ok;
  }
  // One question for all requests.
  std::array<ColorantDesc, 8> descriptors{};
  const std::uint32_t count = describeRequests(requests, descriptors);
  DeviceResourceRequest question{payloadHeader<DeviceResourceRequest>(), descriptors.data(), count};
  const DeviceResourcesAnswer* answer = nullptr;
  if (failed(fire(&DeviceQueryEventsSink::GetDeviceResources, info, &question, &answer)) || answer == nullptr)
    return XPSResult::Ok;
  if (!isAcceptedAnswer(answer) || (answer->entries == nullptr && answer->count != 0)) return XPSResult::RMInfoError;
  return takeDeviceAnswer(job.memory, *answer, requests);
}

XPSResult RenderCore::XPSReleaseColorResources(std::span<RMResourceRequest> requests) {
  for (RMResourceRequest& request : requests) {
    request.RMReleaseFiles();
    request.data = {};
    request.screens = {};
    request.screenCount = 0;
  }
  return XPSResult::Ok;
}

}  // namespace xpsrender::filter
