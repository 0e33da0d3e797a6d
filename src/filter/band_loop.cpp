#include "filter/band_loop.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/checked.h"
#include "base/cpu.h"
#include "filter/render_core.h"
#include "filter/ticket_info.h"
#include "platform/spooler.h"
#include "platform/system.h"

namespace xpsrender::filter {
namespace {

constexpr std::uint64_t kMaxAvailable = 209715200;   // 200 MiB
constexpr std::uint64_t kSmallMachine = 268435456;   // 256 MiB
constexpr std::uint64_t kMediumMachine = 536870912;  // 512 MiB
constexpr std::uint32_t kSmallFloor = 16777216;
constexpr std::uint32_t kFloor = 33554432;
constexpr std::uint32_t kTagBits = 2;

std::uint64_t rowBytesOf(std::uint32_t bitsPerPixel, std::uint32_t width) {
  return 4 * ((std::uint64_t{bitsPerPixel} * width + 31) / 32);
}

// Grows a band buffer to `bytes`; it never shrinks.
bool reserve(std::vector<std::uint8_t>& buffer, std::uint64_t bytes) {
  if (bytes > SIZE_MAX / 2) return false;
  if (buffer.size() >= bytes) return true;
  try {
    buffer.assign(static_cast<std::size_t>(bytes), 0xFF);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// S_OK, E_ABORT when the spooler is deleting the job, or why the job's id could not be read.
// Without the printer's handle the spooler cannot be asked, and the job goes on.
HRESULT JobStatusCheck(RenderCore& core) {
  platform::Variant handle;
  platform::Variant jobId;
  const bool held = platform::succeeded(core.readProperty(property::kPrinterHandle, handle.get()));
  if (const HRESULT result = core.readProperty(property::kPrintJobId, jobId.get()); platform::failed(result)) {
    return result;
  }
  platform::SpoolerJob job;
  if (held &&
      platform::succeeded(platform::GetJobW(static_cast<platform::PrinterHandle>(handle->byref), jobId->ulVal, job)) &&
      (job.status & platform::JOB_STATUS_DELETING) != 0) {
    return platform::E_ABORT;
  }
  return platform::S_OK;
}

// The core's buffers and geometry for a page of this record.
HRESULT FillPageGeometry(RenderCore& core, const XPSPageRecord& record, std::uint32_t& bandRows) {
  PageGeometry& geometry = core.pageGeometry();
  const PageFormat& page = core.pageFormat();
  const bool wholePage = geometry.bandMode == static_cast<std::uint32_t>(BandMode::WholePage);
  const std::uint32_t granularity = wholePage ? record.height : record.maxBandRows;
  const std::uint64_t rowBytes = rowBytesOf(page.format.bitsPerPixel(), record.width);
  const std::uint64_t allPlanes = rowBytes * page.planeCount;
  // A page without area is refused before the budget divides by its rows.
  if (rowBytes == 0 || record.height == 0 || allPlanes > UINT32_MAX || granularity == 0) return platform::E_FAIL;
  const auto memory = platform::GlobalMemoryStatus().value_or(platform::MemoryStatus{0, 0});
  bandRows = BandBudget(granularity, static_cast<std::uint32_t>(allPlanes), record.height, memory.availablePhysical,
                        memory.totalPhysical);

  // A pad page is framed like the page before it, which a new page's media may already have
  // replaced at the page level: it is described as it was framed.
  const XPSSettings& levels = record.job->settings;
  const XPSPageSettings& settings = record.pad != 0 ? levels.lastPage : levels.page;
  const XPSMediaSettings& media = settings.media;
  geometry.resolutionX = settings.resolutionX;
  geometry.resolutionY = settings.resolutionY;
  geometry.pageWidth = record.width;
  geometry.pageHeight = record.height;
  const float dpiX = settings.resolutionX;
  const float dpiY = settings.resolutionY;
  const auto pixels = [](float microns, float dpi) { return microns / 25400.0F * dpi; };
  const float mediaWidth = pixels(static_cast<float>(media.width), dpiX);
  const float mediaHeight = pixels(static_cast<float>(media.height), dpiY);
  const auto left = mediaWidth - pixels(static_cast<float>(media.width) - static_cast<float>(media.imageableX), dpiX);
  const auto top = mediaHeight - pixels(static_cast<float>(media.height) - static_cast<float>(media.imageableY), dpiY);
  geometry.mediaWidth = saturate<std::uint32_t>(mediaWidth);
  geometry.mediaHeight = saturate<std::uint32_t>(mediaHeight);
  geometry.leftMargin = saturate<std::uint32_t>(left);
  geometry.topMargin = saturate<std::uint32_t>(top);
  geometry.rightMargin = saturate<std::uint32_t>(mediaWidth - pixels(static_cast<float>(media.imageableWidth), dpiX) -
                                                 static_cast<float>(geometry.leftMargin));
  geometry.bottomMargin = saturate<std::uint32_t>(
      mediaHeight - pixels(static_cast<float>(media.imageableHeight), dpiY) - static_cast<float>(geometry.topMargin));
  return platform::S_OK;
}

// The steps of `step` rows that `rows` overlap rows reach into.
std::uint64_t overlapSteps(std::uint32_t rows, std::uint32_t step) { return (std::uint64_t{rows} + step - 1) / step; }

// Renders the planes and the tag plane of `rows` rows from page row `y` to the given places.
bool renderStep(RenderCore& core, const XPSPageRecord& record, RasterFormatCode& format, std::uint32_t y,
                std::uint32_t rows, std::uint64_t stride, std::uint64_t planeSpacing, std::uint8_t* planes,
                std::uint8_t* tags, std::uint64_t tagStride, DLHeldPlanes* held = nullptr) {
  // A cancelled page renders no more bands.
  if (core.cancelled()) return false;
  const PageFormat& page = core.pageFormat();
  // A step of another height over one plane is the buffer's first rows, still known.
  if (held != nullptr && page.planeCount == 1) DLHeldPlanesResize(*held, static_cast<std::int32_t>(rows));
  // All planes in one request, which the page draws together.
  std::array<std::span<std::uint8_t>, 4> buffers;
  for (std::uint32_t i = 0; i < page.planeCount; ++i) buffers[i] = {planes + i * planeSpacing, stride * rows};
  if (XPSRenderBandPlanes(record, y, format, std::span(page.planes).first(page.planeCount),
                          std::span(buffers).first(page.planeCount), held) != XPSResult::Ok) {
    return false;
  }
  if (tags != nullptr) {
    RasterFormatCode tagFormat = format::kTag;
    if (XPSRenderBandPlane(record, y, tagFormat, PlaneType::Tag, {tags, tagStride * rows}) != XPSResult::Ok) {
      return false;
    }
  }
  // Nor is a band delivered whose drawing a cancel may have cut short.
  return !core.cancelled();
}

struct Band {
  std::uint32_t firstRow;
  std::uint32_t rows;
  std::uint8_t* planes;
  std::uint64_t planeBytes;
  std::uint8_t* tags;
  std::uint64_t tagBytes;
  std::uint32_t top;
  std::uint32_t bottom;
};

// Where the rows of a band of several planes lie in the band buffer: in steps of `step` page rows,
// one after the other, each with its planes one after the other. `at` is the offset of the step
// that starts at page row `from`; every step but the page's last is whole.
struct StepLayout {
  std::uint64_t at;
  std::uint32_t from;
  std::uint32_t step;
  std::uint32_t height;
  std::uint32_t planes;
  std::uint64_t stride;
};

// Copies `rows` page rows from `first` of every plane to `out`, plane after plane, as a band of one
// step holds them.
void gatherPlanes(const std::uint8_t* buffer, const StepLayout& layout, std::uint32_t first, std::uint32_t rows,
                  std::uint8_t* out) {
  const std::uint64_t stepBytes = std::uint64_t{layout.planes} * layout.stride * layout.step;
  for (std::uint32_t plane = 0; plane < layout.planes; ++plane) {
    for (std::uint32_t y = first; y < first + rows; ++y, out += layout.stride) {
      const std::uint32_t start = y / layout.step * layout.step;
      const std::uint64_t stepRows = std::min(layout.step, layout.height - start);
      const std::int64_t steps = (std::int64_t{start} - layout.from) / layout.step;
      const std::uint64_t at = layout.at + static_cast<std::uint64_t>(steps * static_cast<std::int64_t>(stepBytes)) +
                               (plane * stepRows + (y - start)) * layout.stride;
      std::memcpy(out, buffer + at, layout.stride);
    }
  }
}

// A band of several planes whose rows lie in more than one step, as overlaps or joined steps, is
// put together plane after plane in the core's assembly buffer; `ownRows` are the band's rows
// without its overlaps.
void gatherSpreadBand(RenderCore& core, Band& band, const StepLayout& layout, std::uint32_t ownRows) {
  if (layout.planes == 1 || (band.rows == ownRows && ownRows <= layout.step)) return;
  gatherPlanes(core.planeBuffer().data(), layout, band.firstRow, band.rows, core.assemblyBuffer().data());
  band.planes = core.assemblyBuffer().data();
  band.planeBytes = std::uint64_t{layout.planes} * layout.stride * band.rows;
}

// A band whose rows later bands repeat, as overlaps, is repacked into the core's assembly buffer,
// so that those rows stay in 32 bits in the band buffer; any other band is repacked in place.
void deliver(RenderCore& core, Band band, std::uint64_t stride, std::uint64_t tagStride, bool repeated = false) {
  const PageFormat& page = core.pageFormat();
  if (page.repack) {
    std::uint8_t* out = repeated ? core.assemblyBuffer().data() : band.planes;
    repackTo24Bits({band.planes, static_cast<std::size_t>(band.planeBytes)}, out, page.mode == OutputMode::Bgr24);
    band.planes = out;
    band.planeBytes = band.planeBytes / 4 * 3;
    stride = stride / 4 * 3;
  }
  BandInfo& info = core.bandInfo();
  info.firstRow = band.firstRow;
  info.rows = band.rows;
  info.planeData = band.planes;
  info.planeBytes = band.planeBytes;
  info.planeStride = stride;
  info.tagData = band.tags;
  info.tagBytes = band.tagBytes;
  info.tagStride = band.tags != nullptr ? tagStride : 0;
  info.topOverlapRows = band.top;
  info.bottomOverlapRows = band.bottom;
  static_cast<void>(core.fire(&RenderEventsSink::Band, &info));
}

// The whole page rendered in steps of the page's band height and delivered as one band.
bool wholePageLoop(RenderCore& core, const XPSPageRecord& record, RasterFormatCode& format, std::uint64_t stride,
                   std::uint8_t* tags, std::uint64_t tagStride) {
  const std::uint32_t height = record.height;
  std::uint8_t* planes = core.planeBuffer().data();
  core.keptPlanesAt() = nullptr;
  for (std::uint32_t y = 0; y < height; y += record.maxBandRows) {
    const std::uint32_t rows = std::min(record.maxBandRows, height - y);
    if (!renderStep(core, record, format, y, rows, stride, stride * height, planes + y * stride,
                    tags != nullptr ? tags + y * tagStride : nullptr, tagStride)) {
      return false;
    }
  }
  const std::uint64_t planeBytes = stride * height * core.pageFormat().planeCount;
  deliver(core, {0, height, planes, planeBytes, tags, tags != nullptr ? tagStride * height : 0, 0, 0}, stride,
          tagStride);
  return true;
}

// What the page before left the buffer of one plane holding, if it banded the same buffer with
// rows `stride` bytes apart and the page `keeps` planes too. What is taken is forgotten at once,
// so that no other drawing into the buffer can leave it standing.
DLHeldPlanes takeKeptPlanes(RenderCore& core, std::uint64_t stride, bool keeps) {
  DLHeldPlanes held;
  if (keeps && core.keptPlanesAt() == core.planeBuffer().data() && core.keptPlanesStride() == stride) {
    held = std::move(core.keptPlanes());
  }
  core.keptPlanes() = {};
  core.keptPlanesAt() = nullptr;
  return held;
}

// Leaves what the buffer of one plane holds for the next page.
void keepPlanes(RenderCore& core, DLHeldPlanes& held, std::uint64_t stride) {
  // The cells come from the page's memory, which may not outlive it.
  held.cells.reset();
  core.keptPlanes() = held;
  core.keptPlanesAt() = core.planeBuffer().data();
  core.keptPlanesStride() = stride;
}

// Bands of `joins` steps of the page's band height, each with the overlap rows the sink asked for.
bool bandLoop(RenderCore& core, const XPSPageRecord& record, RasterFormatCode& format, std::uint32_t bufferRows,
              std::uint64_t stride, bool withTags, std::uint64_t tagStride) {
  const BandLayoutRequest layout = core.bandLayout();
  const std::uint32_t joins = std::max<std::uint32_t>(layout.joinCount, 1);
  const std::uint32_t step = record.maxBandRows;
  // Only the next step is rendered before a band is delivered, so a bottom overlap shows at most
  // one step; a top overlap shows no rows above the page.
  const std::uint32_t top = layout.topOverlapRows;
  const std::uint32_t bottom = std::min(layout.bottomOverlapRows, step);
  const std::uint32_t planes = core.pageFormat().planeCount;
  const std::uint32_t height = record.height;
  std::vector<std::uint8_t>& planeBuffer = core.planeBuffer();
  std::vector<std::uint8_t>& tagBuffer = core.tagBuffer();
  const std::uint64_t stepBytes = planes * stride;  // a row of all planes

  std::uint64_t write = 0;
  std::uint64_t tagWrite = 0;
  std::uint64_t bandStart = 0;
  std::uint64_t tagBandStart = 0;
  std::uint32_t bandFirst = 0;
  std::uint32_t steps = 0;
  std::uint32_t rowsUsed = 0;
  std::uint32_t bandRows = 0;
  std::uint64_t bandBytes = 0;
  std::uint64_t bandTagBytes = 0;
  std::uint32_t fireAt = bottom > 0 ? joins + 1 : joins;
  // A buffer of one step is drawn at the same place every time and only read by the sink: unless
  // delivering repacks it, a band writes only the rows where it differs from the band before.
  const bool sameRows = bufferRows == step && !core.pageFormat().repack;
  DLHeldPlanes held = takeKeptPlanes(core, stride, sameRows && planes == 1);
  for (std::uint32_t y = 0; y < height;) {
    if (bufferRows - rowsUsed < step) {
      // Start the buffers again with the band being built, and the steps before it that its top
      // overlap repeats.
      const std::uint64_t carriedSteps = overlapSteps(top, step);
      const std::uint64_t carried = std::min<std::uint64_t>(bandStart, stepBytes * step * carriedSteps);
      const std::uint64_t from = bandStart - carried;
      const std::uint64_t tagCarried = std::min<std::uint64_t>(tagBandStart, tagStride * step * carriedSteps);
      const std::uint64_t tagFrom = tagBandStart - tagCarried;
      std::memmove(planeBuffer.data(), planeBuffer.data() + from, write - from);
      if (withTags) std::memmove(tagBuffer.data(), tagBuffer.data() + tagFrom, tagWrite - tagFrom);
      bandStart -= from;
      write -= from;
      tagBandStart -= tagFrom;
      tagWrite -= tagFrom;
      rowsUsed = static_cast<std::uint32_t>(write / stepBytes);
    }
    const std::uint32_t rows = std::min(step, height - y);
    if (!renderStep(core, record, format, y, rows, stride, stride * rows, planeBuffer.data() + write,
                    withTags ? tagBuffer.data() + tagWrite : nullptr, tagStride, sameRows ? &held : nullptr)) {
      return false;
    }
    y += rows;
    rowsUsed += rows;
    const bool last = y >= height;
    ++steps;
    if (steps <= joins || last) {
      bandRows += rows;
      bandBytes += stepBytes * rows;
      bandTagBytes += tagStride * rows;
    }
    if (steps >= fireAt || last) {
      const std::uint32_t above = std::min(top, bandFirst);
      const std::uint32_t below = last ? 0 : bottom;
      const std::uint64_t tagBytes = withTags ? bandTagBytes + (above + below) * tagStride : 0;
      Band band{bandFirst - above,
                bandRows + above + below,
                planeBuffer.data() + bandStart - above * stride,
                bandBytes + (above + below) * stride,
                withTags ? tagBuffer.data() + tagBandStart - above * tagStride : nullptr,
                tagBytes,
                above,
                below};
      gatherSpreadBand(core, band, {bandStart, bandFirst, step, height, planes, stride}, bandRows);
      deliver(core, band, stride, tagStride, top > 0 || bottom > 0);
      if (bottom > 0) {
        // The step just delivered is also the first of the next band.
        fireAt = joins + 1;
        bandStart = write;
        tagBandStart = tagWrite;
        steps = 1;
        bandRows = rows;
        bandBytes = stepBytes * rows;
        bandTagBytes = tagStride * rows;
        bandFirst = y - rows;
      } else {
        fireAt = joins;
        bandStart = write + stepBytes * rows;
        tagBandStart = tagWrite + tagStride * rows;
        steps = 0;
        bandRows = 0;
        bandBytes = bandTagBytes = 0;
        bandFirst = y;
      }
    }
    write += stepBytes * rows;
    tagWrite += tagStride * rows;
  }
  if (sameRows && planes == 1) keepPlanes(core, held, stride);
  return true;
}

// Whether the page's bands carry the tag plane: asked for, and not a copy announced as gray.
bool deliversTags(const PageGeometry& geometry) {
  return geometry.tagPlaneBits > 0 && geometry.outputMode != static_cast<std::uint32_t>(OutputMode::Gray8);
}

// The document counter counts finished documents: the sink hears of each new one at once.
void announceNewDocuments(RenderCore& core, const XPSSettings& settings) {
  DocumentInfo& document = core.documentInfo();
  while (document.documentNumber < settings.job.documentCount + 1) {
    static_cast<void>(core.fire(&RenderEventsSink::EndDocument, platform::S_OK));
    ++document.documentNumber;
    core.pageInfo().pageNumber = 1;
    static_cast<void>(core.fire(&RenderEventsSink::StartDocument, &document));
  }
}

// Sizes the band buffers once the sink has said how bands are joined and overlap. The sink reads
// a band only during its event, so they hold one band's worth: its steps, the steps before it that
// its top overlap repeats and the next step, which its bottom overlap shows. A buffer of the whole
// page's steps never needs to start again. False when they cannot be had.
bool reserveBandBuffers(RenderCore& core, const XPSPageRecord& record, std::uint32_t& bufferRows) {
  const PageGeometry& geometry = core.pageGeometry();
  if (geometry.bandMode != static_cast<std::uint32_t>(BandMode::WholePage)) {
    const BandLayoutRequest& layout = core.bandLayout();
    const std::uint64_t step = record.maxBandRows;
    const std::uint64_t steps = std::uint64_t{std::max<std::uint32_t>(layout.joinCount, 1)} +
                                overlapSteps(layout.topOverlapRows, record.maxBandRows) +
                                (layout.bottomOverlapRows > 0 ? 1 : 0);
    const std::uint64_t pageSteps = (std::uint64_t{record.height} + step - 1) / step;
    bufferRows = static_cast<std::uint32_t>(std::min(steps, pageSteps) * step);
  }
  const std::uint64_t rowBytes = rowBytesOf(core.pageFormat().format.bitsPerPixel(), record.width);
  const auto planeBytes = checkedMultiply(rowBytes, core.pageFormat().planeCount, bufferRows);
  const auto tagBytes = checkedMultiply(rowBytesOf(kTagBits, record.width), bufferRows);
  // A band with overlaps in 24 bits, or of several planes and steps, is put together beside the
  // band buffer: its top overlap, its own steps and the step below, which the last band takes whole.
  const BandLayoutRequest& layout = core.bandLayout();
  const PageFormat& page = core.pageFormat();
  const bool overlaps = layout.topOverlapRows > 0 || layout.bottomOverlapRows > 0;
  const bool assembled = geometry.bandMode != static_cast<std::uint32_t>(BandMode::WholePage) &&
                         ((page.repack && overlaps) || (page.planeCount > 1 && (overlaps || layout.joinCount > 1)));
  const std::uint64_t bandSteps =
      std::uint64_t{std::max<std::uint32_t>(layout.joinCount, 1)} + (layout.bottomOverlapRows > 0 ? 1 : 0);
  const std::uint64_t bandRows = bandSteps * record.maxBandRows + layout.topOverlapRows;
  const std::uint64_t assembledRow = page.repack ? rowBytes / 4 * 3 : rowBytes * page.planeCount;
  const auto assemblyBytes = checkedMultiply(assembledRow, std::min<std::uint64_t>(bandRows, record.height));
  // A buffer made anew holds nothing that the page before left.
  if (planeBytes && core.planeBuffer().size() < *planeBytes) core.keptPlanesAt() = nullptr;
  return planeBytes && tagBytes && assemblyBytes && reserve(core.planeBuffer(), *planeBytes) &&
         (!deliversTags(geometry) || reserve(core.tagBuffer(), *tagBytes)) &&
         (!assembled || reserve(core.assemblyBuffer(), *assemblyBytes));
}

// Renders the page's bands and delivers them, the whole page as one band or band by band.
bool renderBands(RenderCore& core, const XPSPageRecord& record, std::uint32_t bufferRows) {
  const PageGeometry& geometry = core.pageGeometry();
  RasterFormatCode format = core.pageFormat().format;
  const std::uint64_t stride = rowBytesOf(format.bitsPerPixel(), record.width);
  const bool withTags = deliversTags(geometry);
  const std::uint64_t tagStride = withTags ? rowBytesOf(kTagBits, record.width) : 0;
  return geometry.bandMode == static_cast<std::uint32_t>(BandMode::WholePage)
             ? wholePageLoop(core, record, format, stride, withTags ? core.tagBuffer().data() : nullptr, tagStride)
             : bandLoop(core, record, format, bufferRows, stride, withTags, tagStride);
}

XPSResult RenderPage(RenderCore& core, XPSPageRecord& record) {
  if (core.flags().skipPadPages && record.pad != 0) return XPSResult::Ok;
  PageInfo& info = core.pageInfo();
  info.tickets = nullptr;
  info.geometry = nullptr;
  XPSSettings& settings = record.job->settings;
  bool failed = false;
  bool skipped = false;
  if (platform::failed(FillTicketInfo(core, settings))) {
    failed = skipped = true;
  } else {
    TicketInfo& tickets = core.ticketInfo();
    // A pad page completes the sheet of the page before it, whose ticket framed it; the page level
    // may already hold the next page's ticket, or none at the end of a document.
    if (record.pad != 0) tickets.page = tickets.pageCopy;
    if (tickets.job.bytes != nullptr || tickets.document.bytes != nullptr || tickets.page.bytes != nullptr) {
      info.tickets = &core.ticketInfo();
    }
  }
  // A pad page completes the last sheet of the document before it, which may have ended.
  if (record.pad == 0) announceNewDocuments(core, settings);
  std::uint32_t bufferRows = 0;
  PageGeometry& geometry = core.pageGeometry();
  const std::uint32_t chosenMode = static_cast<std::uint32_t>(core.pageFormat().mode);
  if (!skipped) {
    if (platform::failed(FillPageGeometry(core, record, bufferRows))) {
      failed = skipped = true;
    } else {
      info.geometry = &geometry;
      geometry.outputMode = record.format == format::kK8 && core.pageFormat().format != format::kK8
                                ? static_cast<std::uint32_t>(OutputMode::Gray8)
                                : chosenMode;
    }
  }
  info.pad = record.pad;
  info.layout = &core.bandLayout();
  // A page whose tickets or geometry could not be gathered is not started: the sink is told only
  // of its end, with the failure.
  if (!skipped) static_cast<void>(core.fire(&RenderEventsSink::StartPage, &info));

  if (!skipped && !reserveBandBuffers(core, record, bufferRows)) failed = skipped = true;
  if (!skipped) failed = !renderBands(core, record, bufferRows);
  geometry.outputMode = chosenMode;

  XPSResult result = XPSResult::Ok;
  if (core.cancelled() || platform::failed(JobStatusCheck(core))) {
    result = XPSResult::Abort;
  } else if (failed) {
    result = XPSResult::AbandonPage;
  } else {
    ++info.pageNumber;
  }
  static_cast<void>(core.fire(&RenderEventsSink::EndPage, result == XPSResult::Ok ? platform::S_OK : platform::E_FAIL));
  return result;
}

}  // namespace

std::uint32_t BandBudget(std::uint32_t granularity, std::uint32_t rowBytes, std::uint32_t height,
                         std::uint64_t availableMemory, std::uint64_t totalMemory) {
  const std::uint64_t available = std::min(availableMemory, kMaxAvailable);
  const double share = totalMemory < kSmallMachine ? 0.5 : totalMemory < kMediumMachine ? 0.7 : 1.0;
  std::uint64_t budget = static_cast<std::uint64_t>(static_cast<double>(static_cast<float>(available)) * share);
  budget = std::max<std::uint64_t>(budget, totalMemory < kSmallMachine ? kSmallFloor : kFloor);
  if (rowBytes == 0) return 0;
  const std::uint64_t minimumRows = granularity > 0 ? granularity : 128;
  budget = std::max(budget, minimumRows * rowBytes);
  const std::uint64_t fit = budget / rowBytes;
  const std::uint64_t bands = 1 + height / fit;
  const std::uint64_t rows = (height + bands - 1) / bands;
  if (granularity == 0) return static_cast<std::uint32_t>(rows);
  return static_cast<std::uint32_t>((rows + granularity - 1) / granularity * granularity);
}

namespace {

// Eight pixels a step with the wider vectors: a byte shuffle closes up the four pixels of each
// half into its first twelve bytes, stored as sixteen (whose last four the other half's twelve
// then overwrite), eight and four. The 32 bytes are read before the 24 are written, so that in
// place, where the output never passes the input, a step overwrites only bytes it has read.
// Returns the pixels done.
[[gnu::target("avx2")]] std::size_t repackWide(const std::uint8_t* in, std::size_t pixels, std::uint8_t* out,
                                               bool swap) {
  constexpr std::size_t kStep = 8;
  const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                             : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i orders = _mm256_set_m128i(order, order);
  std::size_t i = 0;
  for (; pixels - i >= kStep; i += kStep, in += 4 * kStep, out += 3 * kStep) {
    const __m256i packed = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), orders);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
    const auto last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(high, 8)));
    std::memcpy(out + 20, &last, sizeof last);
  }
  return i;
}

}  // namespace

void repackTo24Bits(std::span<const std::uint8_t> words, std::uint8_t* out, bool swapOuterBytes) {
  const std::uint8_t* in = words.data();
  const std::size_t pixels = words.size() / 4;
  const std::size_t done = CPUHasWideVectors() ? repackWide(in, pixels, out, swapOuterBytes) : 0;
  in += 4 * done, out += 3 * done;
  for (std::size_t i = done; i < pixels; ++i, in += 4, out += 3) {
    const std::uint8_t b0 = in[0], b1 = in[1], b2 = in[2];
    out[0] = swapOuterBytes ? b2 : b0;
    out[1] = b1;
    out[2] = swapOuterBytes ? b0 : b2;
  }
}

XPSResult PageCallback(RenderCore& core, XPSPageRecord& record) {
  if (record.job == nullptr) return XPSResult::InvalidParameter;
  const ComPtr<RenderCore> hold(&core);
  XPSSettings& settings = record.job->settings;
  const XPSDocumentSettings& document = settings.document;
  const std::uint32_t uncollated = uncollatedCopies(settings);
  const bool duplex = settings.duplex != 0;
  const bool nUp = settings.pagesPerSheet > 1;
  // A pad page fills the one side that its sheet lacks. The copies at the page level are those of
  // a page that it only follows, or of the page that follows it.
  const std::uint32_t repeats = record.pad != 0 ? 1
                                : duplex        ? (uncollated == 1 && !nUp ? settings.page.copies : 1)
                                                : (nUp ? uncollated : settings.page.copies * uncollated);
  XPSResult result = XPSResult::Ok;
  for (std::uint32_t copy = 0; copy < repeats; ++copy) {
    // Copies beyond the colour ones are announced as gray and keep the page's raster.
    if (document.monoCopies > 0 && copy >= document.colorCopies) record.format = format::kK8;
    result = RenderPage(core, record);
    if (result != XPSResult::Ok) break;
    ++settings.job.pageCount;
  }
  settings.job.pageCount += repeats - 2;  // the count moves with the copies too, and wraps without any
  if (duplex && repeats % 2 == 0) record.job->backSide ^= 1;
  return result;
}

}  // namespace xpsrender::filter
