/*
 * Receives a filter's callbacks and turns them into event lines and image files. subscribe() finds
 * the filter's core object in the property bag and attaches this sink to three connection points.
 * StartPage then copies the page's geometry and opens up to two images, Band decodes raster rows
 * into one shared row buffer, and EndPage completes or discards the files. An image failure does
 * not reach the filter: the first reason is kept, the callbacks go on returning S_OK, and no
 * further image is opened.
 */
#include "host/sink.h"

#include <algorithm>
#include <cinttypes>

#include "base/bytes.h"

namespace xpsrender::host {
namespace {

bool isRgbMode(OutputMode mode) {
  return mode == OutputMode::Rgb32 || mode == OutputMode::Rgb24 || mode == OutputMode::RgbPlanar ||
         mode == OutputMode::Bgr24;
}

// The meaning of the samples comes from the planes and bits that were delivered, and only the choice
// between RGB and CMY from the mode the pipeline asked for: a monochrome copy is announced as gray
// but keeps the page's raster.
SampleModel modelOf(const PageGeometry& geometry, OutputMode requested) {
  if (geometry.interleaved != 0) return SampleModel::Rgb;
  switch (geometry.components) {
    case 1: return SampleModel::K;
    case 4: return SampleModel::Cmyk;
    default: return isRgbMode(requested) ? SampleModel::Rgb : SampleModel::Cmy;
  }
}

// Pixel x of a row of 32-bit little-endian words: below 8 bits the leftmost pixel is in a word's
// most significant bits; at 8 bits pixel x is byte x.
std::uint8_t sampleAt(const std::uint8_t* row, std::uint32_t x, int bits) {
  if (bits == 8) return row[x];
  const std::uint32_t perWord = 32 / static_cast<std::uint32_t>(bits);
  const auto word = loadLittleEndian<std::uint32_t>(row + 4 * (x / perWord));
  // For 2-bit samples and x = 5, a word holds 16 pixels, so word 0 is used with shift 32 - 2 * 6 =
  // 20; pixel 0 has shift 30.
  const auto shift = 32 - static_cast<std::uint32_t>(bits) * (x % perWord + 1);
  return static_cast<std::uint8_t>((word >> shift) & ((1u << bits) - 1));
}

// Interleaved RGB: a 32-bit word holds c2, c1, c0 in its bytes 0 to 2; the 24-bit repack keeps
// that order, or exchanges bytes 0 and 2 for BGR24.
void decodeInterleaved(const std::uint8_t* row, const PageGeometry& geometry, OutputMode requested, std::uint32_t width,
                       std::uint8_t* out) {
  const std::uint32_t step = geometry.bitsPerPixel / 8;
  const bool swapped = step == 3 && requested == OutputMode::Bgr24;
  for (std::uint32_t x = 0; x < width; ++x, out += 3) {
    const std::uint8_t* pixel = row + x * step;
    // Bytes 10, 20, 30 become RGB 30, 20, 10, or stay 10, 20, 30 when the mode is BGR24. With a
    // step of 4 the word's last byte is skipped.
    out[0] = swapped ? pixel[0] : pixel[2];
    out[1] = pixel[1];
    out[2] = swapped ? pixel[2] : pixel[0];
  }
}

std::string jsonBool(bool value) { return value ? "true" : "false"; }

// The filter pads rows to whole words; the image keeps the media's printable width.
std::uint32_t printableWidth(const PageGeometry& geometry) {
  // Summed in 64 bits, so two large margins cannot wrap. With media 5100 and margins of 100 each,
  // a page padded to 4928 gives 4900; the minimum below keeps the width within the delivered row.
  const std::uint64_t margins = std::uint64_t{geometry.leftMargin} + geometry.rightMargin;
  if (geometry.mediaWidth == 0 || margins >= geometry.mediaWidth) return geometry.pageWidth;
  return std::min<std::uint32_t>(geometry.pageWidth, static_cast<std::uint32_t>(geometry.mediaWidth - margins));
}

}  // namespace

// Replaces %d or a zero-padded form: page 7 turns "p%03d.png" into "p007.png". "%%" gives one
// percent sign, and any other percent sign is copied as it stands.
std::optional<std::string> numberedPath(const std::string& pattern, std::uint32_t number) {
  std::string path;
  bool numbered = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      path += pattern[i];
      continue;
    }
    std::size_t end = i + 1;
    while (end < pattern.size() && pattern[end] >= '0' && pattern[end] <= '9' && end - i < 4) ++end;
    if (end < pattern.size() && pattern[end] == 'd') {
      const int width = end > i + 1 ? std::stoi(pattern.substr(i + 1, end - i - 1)) : 0;
      char digits[16];
      std::snprintf(digits, sizeof digits, "%0*" PRIu32, width, number);
      path += digits;
      numbered = true;
      i = end;
    } else if (end == i + 1 && end < pattern.size() && pattern[end] == '%') {
      path += '%';
      i = end;
    } else {
      path += '%';
    }
  }
  // Without a number each page would get the same path, so such a pattern serves page 1 alone.
  if (!numbered && number > 1) return std::nullopt;
  return path;
}

HRESULT Sink::subscribe(IPrintPipelinePropertyBag& properties) {
  Variant core;
  const std::u16string key = propertyName(property::kCoreObject);
  if (failed(properties.GetProperty(key.c_str(), &core)) || core->vt != VT_UNKNOWN || core->punkVal == nullptr) {
    return E_FAIL;
  }
  ComPtr<IConnectionPointContainer> container;
  if (const HRESULT result = ComPtr<IUnknown>(core->punkVal).queryInterface(container); failed(result)) return result;
  for (const IID& iid : {RenderEventsSink::kIid, DeviceQueryEventsSink::kIid, ColorResourceEventsSink::kIid}) {
    Subscription subscription{};
    if (const HRESULT result = container->FindConnectionPoint(iid, subscription.point.put()); failed(result)) {
      return result;
    }
    if (const HRESULT result = subscription.point->Advise(unknown(), &subscription.cookie); failed(result)) {
      return result;
    }
    // Recorded as soon as it stands, so after a failure partway unsubscribe() can still undo the
    // earlier ones.
    subscriptions_.push_back(std::move(subscription));
  }
  return S_OK;
}

// By COM's rules a connection point holds a reference to the sink until Unadvise, so this breaks
// that tie. Clearing the list makes a second call do nothing.
void Sink::unsubscribe() {
  for (Subscription& subscription : subscriptions_)
    static_cast<void>(subscription.point->Unadvise(subscription.cookie));
  subscriptions_.clear();
}

// Writes one JSON object per line. The fields go in as given, so callers must pass finished JSON
// members without braces: "ok":true after end_page gives {"event":"end_page","ok":true}.
void Sink::event(const char* name, const std::string& fields) {
  if (settings_.events == nullptr) return;
  std::fprintf(settings_.events, "{\"event\":\"%s\"%s%s}\n", name, fields.empty() ? "" : ",", fields.c_str());
}

void Sink::fail(std::string reason) {
  if (failure_.empty()) failure_ = std::move(reason);
}

HRESULT Sink::StartJob(const JobInfo* /*job*/) {
  event("start_job");
  return S_OK;
}

HRESULT Sink::StartDocument(const DocumentInfo* document) {
  event("start_document", "\"number\":" + std::to_string(document != nullptr ? document->documentNumber : 0));
  return S_OK;
}

// Null means either that no image is wanted or that opening failed; only a failure sets failure_.
// Files are numbered by the pages started, not by the page's own number.
std::unique_ptr<ImageWriter> Sink::openImage(const std::string& pattern, const ImageShape& shape) {
  if (pattern.empty() || !failure_.empty()) return nullptr;
  const auto path = numberedPath(pattern, pageIndex_);
  if (!path) {
    fail("the pattern " + pattern + " has no %d for page " + std::to_string(pageIndex_));
    return nullptr;
  }
  std::string reason;
  auto writer = ImageWriter::create(*path, shape, reason);
  if (!writer) fail("cannot write " + *path + ": " + reason);
  return writer;
}

HRESULT Sink::StartPage(PageInfo* page) {
  ++pageIndex_;
  geometry_ = page != nullptr && page->geometry != nullptr ? *page->geometry : PageGeometry{};
  event("start_page", "\"number\":" + std::to_string(page != nullptr ? page->pageNumber : 0) +
                          ",\"pad\":" + jsonBool(page != nullptr && page->pad != 0) + ",\"mode\":" +
                          std::to_string(geometry_.outputMode) + ",\"width\":" + std::to_string(geometry_.pageWidth) +
                          ",\"height\":" + std::to_string(geometry_.pageHeight));
  const SampleModel model = modelOf(geometry_, settings_.mode);
  const int bits = geometry_.interleaved != 0 ? 8 : geometry_.bitsPerComponent;
  image_ = openImage(settings_.pagePattern, {printableWidth(geometry_), geometry_.pageHeight, model, bits,
                                             geometry_.resolutionX, geometry_.resolutionY});
  // Dropped first, so a page without tags does not write to the previous page's file.
  tags_.reset();
  if (geometry_.tagPlaneBits != 0 && geometry_.outputMode != static_cast<std::uint32_t>(OutputMode::Gray8)) {
    tags_ = openImage(settings_.tagPattern, {printableWidth(geometry_), geometry_.pageHeight, SampleModel::Tag,
                                             geometry_.tagPlaneBits, geometry_.resolutionX, geometry_.resolutionY});
  }
  return S_OK;
}

bool Sink::writeBand(const BandInfo& band) {
  const std::uint32_t width = printableWidth(geometry_);
  const SampleModel model = modelOf(geometry_, settings_.mode);
  const int components = componentsOf(model);
  // Overlap rows are left out: of 132 rows with an overlap of 2 above and 2 below, rows 2 to 129
  // are written. The min() stops a bottom overlap larger than the band from wrapping below zero.
  const std::uint32_t first = band.topOverlapRows;
  const std::uint32_t last = band.rows - std::min(band.rows, band.bottomOverlapRows);
  row_.resize(std::size_t{width} * static_cast<std::size_t>(components));
  for (std::uint32_t y = first; y < last; ++y) {
    if (image_) {
      if (geometry_.interleaved != 0) {
        decodeInterleaved(band.planeData + y * band.planeStride, geometry_, settings_.mode, width, row_.data());
      } else {
        // Within a band the planes follow each other, each of the band's rows.
        for (int c = 0; c < components; ++c) {
          // Plane c starts after c full planes, overlap rows included: with 128 rows, row 5 of
          // plane 2 is row 261 of the band.
          const std::uint8_t* row = band.planeData + (std::uint64_t{band.rows} * c + y) * band.planeStride;
          for (std::uint32_t x = 0; x < width; ++x)
            row_[x * components + c] = sampleAt(row, x, geometry_.bitsPerComponent);
        }
      }
      if (!image_->writeRow(row_)) return false;
    }
    if (tags_ && band.tagData != nullptr) {
      const std::uint8_t* row = band.tagData + y * band.tagStride;
      // The image row is already written, so its buffer is reused; it holds at least width
      // samples, as no model has fewer than one component.
      for (std::uint32_t x = 0; x < width; ++x) row_[x] = sampleAt(row, x, geometry_.tagPlaneBits);
      if (!tags_->writeRow(std::span(row_).first(width))) return false;
    }
  }
  return true;
}

HRESULT Sink::Band(const BandInfo* band) {
  if (band == nullptr) return E_POINTER;
  event("band", "\"first_row\":" + std::to_string(band->firstRow) + ",\"rows\":" + std::to_string(band->rows));
  if ((image_ || tags_) && !writeBand(*band)) {
    fail("cannot write the image of page " + std::to_string(pageIndex_));
    // Dropping both writers removes their temporary files and stops writing for this page; the
    // recorded failure keeps later pages from opening images.
    image_.reset();
    tags_.reset();
  }
  return S_OK;
}

HRESULT Sink::EndPage(HRESULT result) {
  event("end_page", "\"ok\":" + jsonBool(succeeded(result)));
  for (auto* writer : {&image_, &tags_}) {
    // Only a successful page is finished. Resetting an unfinished writer deletes its temporary
    // file, so an aborted page leaves no image.
    if (*writer && succeeded(result) && !(*writer)->finish())
      fail("cannot finish the image of page " + std::to_string(pageIndex_));
    writer->reset();
  }
  if (succeeded(result)) ++deliveredPages_;
  // A gray page rewrites the output mode; the next page asks for the one the pipeline wants.
  if (settings_.properties) {
    static_cast<void>(settings_.properties->setUnsigned(propertyName(property::kOutputMode),
                                                        static_cast<std::uint32_t>(settings_.mode)));
  }
  // Called last, when the files are in place and the mode has been set again. The count covers
  // successful pages, whether or not an image was written.
  if (settings_.onPage) settings_.onPage(deliveredPages_);
  return S_OK;
}

HRESULT Sink::EndDocument(HRESULT /*result*/) {
  event("end_document");
  return S_OK;
}

HRESULT Sink::EndJob(HRESULT /*result*/) {
  event("end_job");
  if (settings_.events != nullptr) std::fflush(settings_.events);
  return S_OK;
}

HRESULT Sink::QueryMargins(std::uint32_t /*reserved*/, const TicketInfo* /*tickets*/, void* /*reserved2*/) {
  return S_OK;
}

// Defers to the configured resources when they supply a handler; otherwise it answers 0 through
// renew, which may be null.
HRESULT Sink::GetPageInfo(const TicketInfo* /*tickets*/, std::uint32_t* renew) {
  if (settings_.resources.pageInfo) return settings_.resources.pageInfo(renew);
  if (renew != nullptr) *renew = 0;
  return S_OK;
}

}  // namespace xpsrender::host
