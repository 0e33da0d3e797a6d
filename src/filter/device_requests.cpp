// The render core's answers to the interpreter's device requests.
#include <algorithm>
#include <cstring>

#include "filter/render_core.h"
#include "filter/ticket_info.h"
#include "filter/ticket_requests.h"
#include "xps/job.h"

namespace xpsrender::filter {
namespace {

// One row of the table below, which ties a mode to the format that its page is described by.
struct ModeFormat {
  OutputMode mode;
  RasterFormatCode format;
};

// The raster format that each output mode selects; the 24-bit modes are rendered as 32-bit words.
constexpr ModeFormat kModeFormats[] = {
    {OutputMode::Rgb32, format::kRgb8Word}, {OutputMode::Rgb24, RasterFormatCode(0x265C7)},
    {OutputMode::RgbPlanar, format::kRgb8}, {OutputMode::Bgr24, RasterFormatCode(0x265C7)},
    {OutputMode::Cmyk8, format::kCmyk8},    {OutputMode::Cmyk4, format::kCmyk4},
    {OutputMode::Cmyk2, format::kCmyk2},    {OutputMode::Cmyk1, format::kCmyk1},
    {OutputMode::Cmy8, format::kCmy8},      {OutputMode::Cmy4, format::kCmy4},
    {OutputMode::Cmy2, format::kCmy2},      {OutputMode::Cmy1, format::kCmy1},
    {OutputMode::Gray8, format::kK8},       {OutputMode::Gray4, format::kK4},
    {OutputMode::Gray2, format::kK2},       {OutputMode::Gray1, format::kK1},
};

// Compares plain numbers, because the value comes from the property bag and may match no
// enumerator; such a value gives null, so callers must test the result. The row belongs to the
// constant table and needs no owner.
const ModeFormat* rowOf(std::uint32_t mode) {
  const auto row = std::find_if(std::begin(kModeFormats), std::end(kModeFormats), [mode](const ModeFormat& each) {
    return static_cast<std::uint32_t>(each.mode) == mode;
  });
  return row != std::end(kModeFormats) ? row : nullptr;
}

// The gray of the depth that the asked-for mode has.
ModeFormat grayFor(std::optional<std::uint32_t> mode) {
  // No mode, an unknown mode and a mode that already has one component all end as Gray8. Otherwise
  // the depth is kept: a four-component row with 4 bits per component gives Gray4.
  const ModeFormat* row = mode ? rowOf(*mode) : nullptr;
  if (row == nullptr || row->format.components() == 1) return {OutputMode::Gray8, format::kK8};
  switch (row->format.bitsPerComponent()) {
    case 4: return {OutputMode::Gray4, format::kK4};
    case 2: return {OutputMode::Gray2, format::kK2};
    case 1: return {OutputMode::Gray1, format::kK1};
    default: return {OutputMode::Gray8, format::kK8};
  }
}

}  // namespace

// Settles on one mode, then records it for each reader: the property bag for gray pages,
// `pageGeometry_` for the printed layout, and `pageFormat_` for rendering. It answers Ok on every
// path, since a mode that is missing or unknown has a default.
XPSResult RenderCore::XPSQueryColorFormat(std::uint32_t kind, std::uint32_t& format) {
  // Holds a reference for the length of the call, so that a release by outside code called from
  // here cannot destroy the core under the method.
  const ComPtr<RenderCore> hold(this);
  Variant property;
  const bool read = succeeded(readProperty(property::kOutputMode, property.get()));
  const std::optional<std::uint32_t> asked = read ? std::optional(property->ulVal) : std::nullopt;
  PageFormat& page = pageFormat_;
  page.repack = false;
  // Stays in force on a colour page when the property cannot be read or its value has no row in
  // the table.
  ModeFormat chosen{OutputMode::Rgb32, format::kRgb8Word};
  if (kind == kMonochromePage) {
    chosen = {OutputMode::Gray1, format::kK1};
  } else if (kind == kGrayscalePage) {
    chosen = grayFor(asked);
  } else if (const ModeFormat* row = asked ? rowOf(*asked) : nullptr) {
    chosen = *row;
  }
  if (kind == kMonochromePage || kind == kGrayscalePage) {
    // A gray page tells the pipeline the mode it is printed in.
    property->ulVal = static_cast<std::uint32_t>(chosen.mode);
    // A failed read leaves the variant untouched, so its type has to be set here; after a
    // successful read the type from the bag is kept.
    if (!read) property->vt = VT_UI4;
    static_cast<void>(properties_->AddProperty(guidText(property::kOutputMode).data(), &property.get()));
  }
  const RasterFormatCode described = chosen.format;
  pageGeometry_.outputMode = static_cast<std::uint32_t>(chosen.mode);
  pageGeometry_.bitsPerPixel = static_cast<std::uint8_t>(described.bitsPerPixel());
  pageGeometry_.bitsPerComponent = static_cast<std::uint8_t>(described.bitsPerComponent());
  pageGeometry_.components = static_cast<std::uint8_t>(described.components());
  pageGeometry_.planes = static_cast<std::uint8_t>(described.planeCount());
  pageGeometry_.interleaved = described.interleaved() ? 1 : 0;
  // From here two formats may differ. For Rgb24 and Bgr24 the geometry keeps the 24-bit
  // description, while the page and the caller get the 32-bit word format, with `repack` marking
  // that the rows still need converting.
  RasterFormatCode rendered = described;
  if (chosen.mode == OutputMode::Rgb24 || chosen.mode == OutputMode::Bgr24) {
    rendered = format::kRgb8Word;
    page.repack = true;
  }
  page.format = rendered;
  page.mode = chosen.mode;
  const auto planes = DLFormatPlaneTypes(rendered);
  // The size test keeps the copy inside the fixed array; an empty or longer list leaves the planes
  // and their count as they were.
  if (!planes.empty() && planes.size() <= page.planes.size()) {
    std::copy(planes.begin(), planes.end(), page.planes.begin());
    page.planeCount = static_cast<std::uint32_t>(planes.size());
  }
  format = rendered.value();
  return XPSResult::Ok;
}

// Asks the sinks only when the ticket information could be filled and holds a page copy; otherwise
// the answer is Ok with `renew` at 0. If one sink fails, `renew` stays 0 even when another has
// written an answer.
XPSResult RenderCore::XPSQueryPageInfo(XPSJob& job, std::uint32_t& renew) {
  const ComPtr<RenderCore> hold(this);
  renew = 0;
  if (failed(FillTicketInfo(*this, job.settings))) return XPSResult::Ok;
  if (ticketInfo_.pageCopy.bytes == nullptr || ticketInfo_.pageCopy.size == 0) return XPSResult::Ok;
  std::uint32_t answer = 0;
  if (failed(fire(&DeviceQueryEventsSink::GetPageInfo, &ticketInfo_, &answer))) return XPSResult::RMInfoError;
  renew = answer;
  return XPSResult::Ok;
}

// Gathers what the ticket functions need from the core. The result points into the core and its
// callbacks capture both the core and `job`, so it must outlive neither.
TicketDevice RenderCore::ticketDevice(XPSJob& job) {
  TicketDevice device;
  device.userTicket = userTicket_;
  device.reparseUserTicket = flags_.reparseUserTicket;
  device.assumeStreamOrder = flags_.assumeStreamOrder;
  device.mediaList = &mediaList_;
  device.margins = &margins_;
  device.parseTicket = [&job](ByteSpan ticket) { return XPSParsePrintTicketBuffer(job, ticket); };
  device.refreshMargins = [this, &job] {
    // The sinks get their chance first, because the margins are read back from the bag afterwards.
    // Without ticket information they are not asked, but the bag is still read.
    if (succeeded(FillTicketInfo(*this, job.settings))) {
      static_cast<void>(fire(&RenderEventsSink::QueryMargins, 0u, &ticketInfo_, nullptr));
    }
    Variant margins;
    const HRESULT result = readProperty(property::kMargins, margins.get());
    // The result returned says only whether the property was read: a structure that is not
    // accepted leaves `margins_` unchanged and still counts as success.
    if (succeeded(result)) {
      const auto* given = static_cast<const MarginsProperty*>(margins->byref);
      if (isAcceptedAnswer(given)) std::memcpy(&margins_, given, sizeof(MarginsProperty));
    }
    return result;
  };
  return device;
}

XPSResult RenderCore::XPSQueryDefaultPrintTicket(XPSJob& job) {
  const ComPtr<RenderCore> hold(this);
  // The qualifier is needed: without it the name would find this member instead of the free
  // function.
  return filter::XPSQueryDefaultPrintTicket(ticketDevice(job), job.settings);
}

XPSResult RenderCore::XPSQueryAdjustPrintTicket(XPSJob& job) {
  const ComPtr<RenderCore> hold(this);
  return filter::XPSQueryAdjustPrintTicket(ticketDevice(job), job.settings);
}

XPSResult RenderCore::XPSQueryAdjustPrintTicketForFixedPage(XPSJob& job) {
  return filter::XPSQueryAdjustPrintTicketForFixedPage(job.settings);
}

XPSResult RenderCore::PageCallback(XPSPageRecord& record) { return filter::PageCallback(*this, record); }

}  // namespace xpsrender::filter
