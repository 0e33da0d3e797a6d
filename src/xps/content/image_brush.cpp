#include "xps/content/image_brush.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/ascii.h"
#include "base/checked.h"
#include "base/number.h"
#include "codec/image_decoder.h"
#include "color/builtin_data.h"
#include "color/profile_check.h"
#include "color/space_table.h"
#include "graphics/geometry/fixed_point.h"
#include "graphics/image/image_layer.h"
#include "graphics/state.h"
#include "raster/band.h"
#include "xps/container/part_name.h"
#include "xps/content/device_colors.h"
#include "xps/content/dictionary.h"
#include "xps/content/drawing_attributes.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/part_image_source.h"
#include "xps/content/scopes.h"
#include "xps/job.h"
#include "xps/package/package.h"

namespace xpsrender {

namespace {

constexpr ElementId kImageBrushElement = elementId(NamespaceId::Xps, "ImageBrush");
// The attributes after the tile brush's own.
enum ImageBrushAttribute : std::size_t { kKey = 1, kTransform = 2, kImageSource = 8 };
constexpr std::uint32_t kAllAttributes = (1U << 9) - 1;

constexpr std::uint32_t kEightBitRun = 7;  // a pixel run's format word: 8 bits a sample
constexpr std::uint8_t kSourceCopy = 0xCC;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decoded image's rows as the cache keeps them, or as they come from the decoder while the cache
// is filled.
class RowSource {
 public:
  RowSource(XPSImageRows* cache, XPSImageDecoder* decoder) : cache_(cache), decoder_(decoder) {}

  // Without a cache, a row is decoded into `into` and `alphaInto` where they are given and the
  // decoder can: the row then lies there.
  XPSResult next(ImageRow& row, std::uint32_t index, std::span<std::uint8_t> into = {},
                 std::span<std::uint8_t> alphaInto = {}) {
    if (cache_ == nullptr)
      return into.empty() ? decoder_->XPSImageReadRow(row) : decoder_->XPSImageReadRowInto(row, into, alphaInto);
    if (cache_->complete) {
      const std::uint8_t* base = cache_->block.data();
      const std::size_t pixels = std::size_t{cache_->rows} * cache_->rowBytes;
      row.pixels = ByteSpan(base + std::size_t{index} * cache_->rowBytes, cache_->rowBytes);
      row.alpha = cache_->alphaBytes == 0
                      ? ByteSpan()
                      : ByteSpan(base + pixels + std::size_t{index} * cache_->alphaBytes, cache_->alphaBytes);
      return XPSResult::Ok;
    }
    // Decoded straight into the cache's place for the row.
    std::uint8_t* base = cache_->block.data();
    std::uint8_t* pixels = base + std::size_t{index} * cache_->rowBytes;
    std::uint8_t* alpha = base + std::size_t{cache_->rows} * cache_->rowBytes + std::size_t{index} * cache_->alphaBytes;
    RETURN_IF_FAILED(decoder_->XPSImageReadRowInto(row, {pixels, cache_->rowBytes}, {alpha, cache_->alphaBytes}));
    stored_ = row.pixels.data() == pixels;
    if (stored_ && index + 1 == cache_->rows) cache_->complete = true;
    return XPSResult::Ok;
  }

  // Whether the last row that `next` gave lies in the cache, where it stays while the cache does.
  bool stored() const { return cache_ != nullptr && (cache_->complete || stored_); }

 private:
  XPSImageRows* cache_;
  XPSImageDecoder* decoder_;
  bool stored_ = false;
};

// The matrix [a, b, c, d, tx, ty] of `first` followed by `second`.
std::array<double, 6> concat(const std::array<double, 6>& first, const std::array<double, 6>& second) {
  const auto& m = first;
  const auto& n = second;
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

std::array<double, 6> toDouble(const PDIMatrix& m) { return {m.a, m.b, m.c, m.d, m.tx, m.ty}; }

bool invert(const std::array<double, 6>& m, std::array<double, 6>& inverse) {
  const double det = m[0] * m[3] - m[1] * m[2];
  if (det == 0 || !std::isfinite(det)) return false;
  inverse = {m[3] / det,
             -m[1] / det,
             -m[2] / det,
             m[0] / det,
             (m[2] * m[5] - m[3] * m[4]) / det,
             (m[1] * m[4] - m[0] * m[5]) / det};
  return std::all_of(inverse.begin(), inverse.end(), [](double v) { return std::isfinite(v); });
}

// A device coordinate as a pixel edge: 24.8, then the first pixel whose centre lies beyond it, as
// fills and clips count pixels. A centre on the edge belongs to the pixels before it: counted with
// those after it, an image tile whose edge falls on a row of centres would leave that row to its
// neighbour, which the tile's own clip does not let through, and a seam would show.
std::int32_t pixelEdge(double v) {
  return static_cast<std::int32_t>((std::int64_t{PDIFloatToFixed(static_cast<float>(v))} + kFixedHalf) >> 8);
}

}  // namespace

XPSResult XPSST_ImageSourceParse(XPSParser& parser, std::string_view text, std::pmr::string& image,
                                 std::pmr::string& profile) {
  constexpr std::string_view kConverted = "{ColorConvertedBitmap";
  const auto resolve = [&](std::string_view uri, std::pmr::string& out) {
    if (uri.empty()) return XPSResult::WrongType;
    if (!XPSPartNameResolve(parser.partName(), uri, out))
      return XPSFail(parser.log(), XPSResult::OutOfMemory, "Error allocating absolute path from \"%s\"", uri);
    return XPSResult::Ok;
  };
  profile.clear();
  // A plain part URI is read as every URI attribute is, without the white space around it.
  if (!text.starts_with(kConverted)) return resolve(XPSTrimWhitespace(text), image);
  text.remove_prefix(kConverted.size());
  if (text.empty() || !isBlank(text.front())) return XPSResult::WrongType;
  const auto blanks = [&] {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  };
  const auto word = [&](std::string_view stops) {
    const std::size_t end = std::min(text.find_first_of(stops), text.size());
    const std::string_view found = text.substr(0, end);
    text.remove_prefix(end);
    return found;
  };
  blanks();
  const std::string_view imageUri = word(" \t");
  blanks();
  const std::string_view profileUri = word(" \t}");
  blanks();
  if (imageUri.empty() || profileUri.empty() || text != "}") return XPSResult::WrongType;
  RETURN_IF_FAILED(resolve(imageUri, image));
  return resolve(profileUri, profile);
}

// What one paint of the image holds: the decoder, the conversion and the ring of rows.
struct XPSImageBrush::Paint final : IMGTileSink {
  Paint(XPSJob& paintJob, XPSImageBrush& paintBrush)
      : job(paintJob),
        brush(paintBrush),
        image(paintJob.memory),
        buffers(&paintJob.memory),
        ring(&paintJob.memory),
        alphaRing(&paintJob.memory),
        tables(&paintBrush.tables) {}

  XPSJob& job;
  XPSImageBrush& brush;
  pmUnique<XPSImageDecoder> decoder;
  pmUnique<PartImageSource> source;
  ImageInfo info;
  IMGImage image;
  CSConversionSide from, to;
  bool convert = false;
  bool transparent = false;
  std::uint32_t components = 0;  // of the drawing space
  std::shared_ptr<DLColorSpace> space;
  std::pmr::vector<pmBuffer<std::uint8_t>> buffers;
  std::pmr::vector<const std::uint8_t*> ring, alphaRing;
  pmBuffer<std::uint8_t> expanded;  // a bi-level row as bytes
  // For an image of one channel, the drawing space's colour of each of its 256 samples; for a
  // bi-level one, also the colours of each byte's eight pixels. Made at the first row.
  pmBuffer<std::uint8_t> greyColours, bilevelBytes;
  bool greyMade = false;
  CSTransformCache* tables;  // the job's, or the brush's where the job keeps none
  XPSResult failure = XPSResult::Ok;

  bool IMGTileDone(PDIState& state, IMGImage& drawn, IMGTile& tile) override {
    std::shared_ptr<IMGRaster> raster = IMGCreateRaster(state, drawn, tile);
    if (raster == nullptr) {
      tile.releaseBuffers();
      failure = XPSFail(job.log, XPSResult::DLError, "The raster of a tile of image \"%s\" could not be made",
                        brush.imagePart);
      return false;
    }
    const std::shared_ptr<DLRenderDevice>& device = state.currentDevice();
    if (!device) return true;
    // Tiles are copied as they are, whatever the raster operation of the fills around them.
    const std::uint8_t rop = device->rop();
    DLResult drawnResult = device->changeRop(kSourceCopy);
    if (drawnResult == DLResult::Ok) drawnResult = device->DLDrawRaster(raster);
    if (const DLResult restored = device->changeRop(rop); drawnResult == DLResult::Ok) drawnResult = restored;
    if (drawnResult != DLResult::Ok) {
      failure = XPSFail(job.log, XPSResult::DLError, "A tile of image \"%s\" could not be drawn", brush.imagePart);
      return false;
    }
    IMGRasterRecorded(*raster);
    return true;
  }
};

XPSImageBrush::XPSImageBrush(pmContext* memory, XPSContentColors* contentColors)
    : XPSTileBrush(XPSBrushType::Image, memory, contentColors),
      imagePart(memory),
      profilePart(memory),
      profiles(*memory),
      tables(*memory) {}

XPSImageBrush::~XPSImageBrush() = default;

namespace {

// The size of an image pixel in content units, 1/96 inch, at a resolution that may be unknown (0).
double imagePixelSize(std::uint16_t dpi) { return 96.0 / (dpi != 0 ? dpi : 96); }

// The built-in profile of a device's colorants, or none for sRGB, which is a formula.
std::shared_ptr<CSProfile> outputProfile(CSProfileCache& profiles, RasterFormatCode format) {
  const std::uint32_t components = format.components();
  if (format.additive() && components == 3) return nullptr;
  const CSBuiltinProfile output = components == 1   ? CSBuiltinProfile::GrayOutput
                                  : components == 3 ? CSBuiltinProfile::SCMYOutput
                                                    : CSBuiltinProfile::SwopPureBlack;
  return profiles.CSProfileCacheOpen(CSBuiltinProfileBytes(output));
}

// The image's colour space and the drawing space its rows are converted into, laid out as the
// device that they are drawn on (`drawing`) lays out its colours.
XPSResult setupColors(XPSImageBrush::Paint& paint, RasterFormatCode drawing) {
  XPSJob& job = paint.job;
  XPSImageBrush& brush = paint.brush;
  const ImageInfo& info = paint.info;
  // The built-in profiles, whose transforms the job's tables are keyed by, are the job's. A table
  // names its source by the profile's id, which an image's own profile may claim in its header
  // whatever its bytes; so the tables of an image's own profile stay with its brush, and go with it.
  CSProfileCache* jobProfiles = job.colors != nullptr ? job.colors->XPSJobProfiles() : nullptr;
  CSTransformCache* jobTables = job.colors != nullptr ? job.colors->XPSJobTables() : nullptr;
  const bool shared = jobProfiles != nullptr && jobTables != nullptr;
  CSProfileCache& builtins = shared ? *jobProfiles : brush.profiles;
  // The source: the ColorConvertedBitmap's profile, the embedded one, or the channels' own space.
  paint.from = {};
  if (!brush.profilePart.empty()) {
    std::pmr::vector<std::uint8_t> bytes(&job.memory);
    RETURN_IF_FAILED(
        catchOutOfMemory(XPSResult::OutOfMemory, [&] { return XPSGetICCProfileData(job, brush.profilePart, bytes); }));
    paint.from.profile = brush.profiles.CSProfileCacheOpen(ByteSpan(bytes.data(), bytes.size()));
    if (!paint.from.profile)
      return XPSFail(job.log, XPSResult::InvalidProfile, "The profile \"%s\" of image \"%s\" cannot be used",
                     brush.profilePart, brush.imagePart);
  } else if (!brush.embeddedProfile.empty()) {
    // An embedded profile whose header fails its check is not used: the samples print as if the
    // image carried none.
    CSMemoryProfileSource source(brush.embeddedProfile.span());
    bool usable = false;
    if (RMValidateProfileHeader(source, usable, std::nullopt, std::nullopt) == 0 && usable)
      paint.from.profile = brush.profiles.CSProfileCacheOpen(brush.embeddedProfile.span());
  }
  const RMIntent intent = XPSPageRenderingIntent(job.settings.page);
  if (paint.from.profile) {
    const int channels = CSChannelCount(paint.from.profile->header().colorSpace);
    if (channels != info.components) {
      // A profile that does not fit the samples is not used: they print as samples without one.
      if (!brush.profilePart.empty())
        XPSLog(job.log, XPSResult::Ok, "The profile \"%s\" has %d channels for an image of %u; it is not used",
               brush.profilePart, channels, info.components);
      paint.from.profile.reset();
    } else if (brush.profilePart.empty() &&
               paint.from.profile->transform(CSDirection::DeviceToPCS, RMIntentIndex(intent)) == nullptr) {
      // Nor is an embedded profile whose tags give no transform of its samples.
      paint.from.profile.reset();
    }
  }
  paint.tables = shared && !paint.from.profile ? jobTables : &brush.tables;
  // Samples without a profile take the page's source profile of their kind, else their default.
  if (!paint.from.profile && job.colors != nullptr && !(info.components == 3 && info.scRGB))
    paint.from.profile = job.colors->XPSSourceProfile(info.components);
  if (!paint.from.profile) {
    switch (info.components) {
      case 1:
        paint.from.profile = builtins.CSProfileCacheOpen(CSBuiltinProfileBytes(CSBuiltinProfile::GrayInput));
        break;
      case 3: paint.from.formulaId = info.scRGB ? kSCRGBId : kSRGBId; break;
      case 4:
        paint.from.profile = builtins.CSProfileCacheOpen(CSBuiltinProfileBytes(CSBuiltinProfile::SwopInput));
        break;
      default:
        return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "Unsupported image color format in \"%s\"",
                       brush.imagePart);
    }
    if (info.components != 3 && !paint.from.profile)
      return XPSFail(job.log, XPSResult::ColorInitError, "No profile for the samples of image \"%s\"", brush.imagePart);
  }
  // The drawing space: sRGB on a transparent page, which converts further itself; else the
  // device's colorants.
  const RasterFormatCode page = job.pageFormat;
  paint.to = {};
  if (paint.transparent) {
    paint.to.formulaId = kSRGBId;
    paint.components = 3;
    paint.image.format = format::kRgb8;
    paint.space =
        job.memory.makeShared<DLColorSpace>(DLColorSpace{kSRGBId, format::kRgb8, DLSpaceType::Source, nullptr});
    if (!paint.space) return XPSFail(job.log, XPSResult::OutOfMemory, "No memory for image \"%s\"", brush.imagePart);
  } else {
    // The output of the kind in force (images print neutrals in all inks), else the built-in one.
    const std::shared_ptr<RMSpaceTable> settings =
        job.colors != nullptr ? job.colors->XPSObjectConverter(job.colors->XPSCurrentObjectKind()) : nullptr;
    const RMSpaceRef* output = settings != nullptr ? settings->slot(RMSpaceTable::kOutputUsage).get() : nullptr;
    if (output != nullptr && (output->side.profile != nullptr || output->side.formulaId != 0)) {
      paint.to = output->side;
    } else {
      paint.to.profile = outputProfile(builtins, page);
      if (!paint.to.profile) paint.to.formulaId = kSRGBId;
    }
    paint.components = page.components();
    // Rows are sampled at 8 bits; the band renderer screens them to fewer. A pattern cell or an
    // average may keep the page's colorants in planes of their own.
    const bool sameColorants = drawing.valid() && drawing.components() == page.components();
    paint.image.format = DLFormat8BitVariant(sameColorants ? drawing : page);
  }
  paint.from.intent = paint.to.intent = intent;
  paint.convert =
      !(paint.from.profile == nullptr && paint.to.profile == nullptr && paint.from.formulaId == paint.to.formulaId);
  return XPSResult::Ok;
}

// A decoded row's alpha into the ring, where the image has alpha.
XPSResult copyAlpha(XPSImageBrush::Paint& paint, const ImageRow& row, std::uint8_t* alphaOut) {
  if (alphaOut == nullptr) return XPSResult::Ok;
  if (row.alpha.size() < paint.info.width)
    return XPSFail(paint.job.log, XPSResult::IMGError, "An alpha row of image \"%s\" is short", paint.brush.imagePart);
  std::memcpy(alphaOut, row.alpha.data(), paint.info.width);
  return XPSResult::Ok;
}

// Whether an image of one channel goes through its table of the 256 samples' colours: a bi-level
// one whose samples are copied, or any whose samples are converted in runs of two or more pixels.
// A row's conversion gives each pixel the colour of its sample alone, as the table does; but a
// lone pixel goes through the colour mathematics rather than the pair's sampled table, and may
// come out otherwise.
bool greyByTable(const XPSImageBrush::Paint& paint) {
  const ImageInfo& info = paint.info;
  if (info.components != 1 || paint.components > DLBandDesc::kMaxPlanes) return false;
  const bool bilevel = info.bitsPerComponent == 1;
  return paint.convert ? info.width >= 2 : bilevel && paint.components == 1;
}

// The table of the 256 samples' colours, converted as one run; for a bi-level image, then the
// colours of every byte's eight pixels, black (a set bit) as sample 0 and white as 255.
XPSResult makeGreyTables(XPSImageBrush::Paint& paint) {
  const std::size_t c = paint.components;
  std::uint8_t* colours = paint.greyColours.data();
  if (!paint.convert) {
    for (unsigned v = 0; v < 256; ++v) colours[v] = static_cast<std::uint8_t>(v);
  } else {
    std::array<std::uint8_t, 256> samples{};
    for (unsigned v = 0; v < 256; ++v) samples[v] = static_cast<std::uint8_t>(v);
    CSPixelRun source{256, kEightBitRun, samples.data()};
    CSPixelRun destination{256, kEightBitRun, colours};
    if (RMConvPixels(*paint.tables, paint.from, paint.to, source, destination) > 0)
      return XPSFail(paint.job.log, XPSResult::RMError, "The colours of image \"%s\" could not be converted",
                     paint.brush.imagePart);
  }
  if (paint.info.bitsPerComponent == 1) {
    std::uint8_t* entry = paint.bilevelBytes.data();
    for (unsigned byte = 0; byte < 256; ++byte)
      for (unsigned bit = 0; bit < 8; ++bit, entry += c)
        std::memcpy(entry, colours + ((byte & (0x80U >> bit)) != 0 ? 0 : 255 * c), c);
  }
  paint.greyMade = true;
  return XPSResult::Ok;
}

// A row of one-channel samples through the table of their colours; `Components` is the drawing
// space's, where known, so that each colour is copied whole.
template <std::size_t Components>
void greyRow(const std::uint8_t* colours, std::size_t components, const std::uint8_t* samples, std::size_t width,
             std::uint8_t* out) {
  const std::size_t c = Components != 0 ? Components : components;
  for (std::size_t x = 0; x < width; ++x, out += c)
    std::memcpy(out, colours + std::size_t{samples[x]} * c, Components != 0 ? Components : c);
}

// A packed bi-level row through the table of bytes, eight pixels a byte.
template <std::size_t Components>
void bilevelRow(const std::uint8_t* table, std::size_t components, const std::uint8_t* packed, std::size_t width,
                std::uint8_t* out) {
  const std::size_t c = Components != 0 ? Components : components;
  const std::size_t eight = 8 * c;
  const std::size_t whole = width / 8;
  for (std::size_t i = 0; i < whole; ++i, out += eight)
    std::memcpy(out, table + std::size_t{packed[i]} * eight, Components != 0 ? 8 * Components : eight);
  if (const std::size_t rest = width % 8; rest != 0)
    std::memcpy(out, table + std::size_t{packed[whole]} * eight, rest * c);
}

// A row of one channel into the drawing space through the tables, the drawing space's common
// channel counts each with a loop of its own.
void tableRow(const XPSImageBrush::Paint& paint, const std::uint8_t* pixels, std::uint8_t* out) {
  const std::size_t width = paint.info.width;
  const auto run = [&]<std::size_t Components>() {
    if (paint.info.bitsPerComponent == 1)
      bilevelRow<Components>(paint.bilevelBytes.data(), paint.components, pixels, width, out);
    else
      greyRow<Components>(paint.greyColours.data(), paint.components, pixels, width, out);
  };
  switch (paint.components) {
    case 1: run.template operator()<1>(); break;
    case 3: run.template operator()<3>(); break;
    case 4: run.template operator()<4>(); break;
    default: run.template operator()<0>(); break;
  }
}

// One decoded row into a ring buffer of the drawing space, and its alpha beside it.
XPSResult convertRow(XPSImageBrush::Paint& paint, const ImageRow& row, std::uint8_t* out, std::uint8_t* alphaOut) {
  const ImageInfo& info = paint.info;
  const std::size_t width = info.width;
  const bool bilevel = info.bitsPerComponent == 1 && info.components == 1;
  const std::size_t inBytes = width * info.components;
  if (row.pixels.size() < (bilevel ? (width + 7) / 8 : inBytes))
    return XPSFail(paint.job.log, XPSResult::IMGError, "A row of image \"%s\" is short", paint.brush.imagePart);
  const std::uint8_t* pixels = row.pixels.data();
  if (greyByTable(paint)) {
    if (!paint.greyMade) RETURN_IF_FAILED(makeGreyTables(paint));
    tableRow(paint, pixels, out);
    return copyAlpha(paint, row, alphaOut);
  }
  if (bilevel) {
    // Packed, a set bit black: one byte a pixel, 0 black and 255 white.
    std::uint8_t* bytes = paint.expanded.data();
    for (std::size_t x = 0; x < width; ++x) bytes[x] = (pixels[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255;
    pixels = bytes;
  }
  if (!paint.convert) {
    std::memcpy(out, pixels, width * paint.components);
  } else {
    CSPixelRun source{static_cast<std::uint32_t>(width), kEightBitRun, const_cast<std::uint8_t*>(pixels)};
    CSPixelRun destination{static_cast<std::uint32_t>(width), kEightBitRun, out};
    if (RMConvPixels(*paint.tables, paint.from, paint.to, source, destination) > 0)
      return XPSFail(paint.job.log, XPSResult::RMError, "The colours of image \"%s\" could not be converted",
                     paint.brush.imagePart);
  }
  return copyAlpha(paint, row, alphaOut);
}

// The image's rows as the paint converts them, kept beside its decoded rows: those of an earlier
// paint of the same conversion, or a new block that this paint fills. Null when the paint copies
// the samples, the rows are not kept, or a block cannot be had.
XPSConvertedRows* keptConversion(XPSImageBrush::Paint& paint, XPSImageRows* rows) {
  if (rows == nullptr || !paint.convert) return nullptr;
  if (rows->converted && rows->converted->sameConversion(paint.from, paint.to)) return rows->converted.get();
  rows->converted.reset();
  const ImageInfo& info = paint.info;
  const auto rowBytes = checkedMultiply(std::size_t{info.width}, std::size_t{paint.components});
  const auto total = rowBytes ? checkedMultiply(*rowBytes, std::size_t{info.height}) : std::nullopt;
  if (!total || *total == 0 || *total > XPSImageStore::kMaxImageBytes) return nullptr;
  std::shared_ptr<XPSConvertedRows> made = paint.job.memory.makeShared<XPSConvertedRows>(paint.from, paint.to);
  // Only later paints gain from it: it pushes nothing else out of memory.
  if (!made || !made->block.allocate(paint.job.memory, *total, pmFlags::NoReclaim)) return nullptr;
  made->rowBytes = *rowBytes;
  rows->converted = std::move(made);
  return rows->converted.get();
}

// Row `y` in the drawing space: converted from the decoded row, or copied from the kept
// conversion, which takes each row that it does not hold yet in order.
XPSResult convertedRow(XPSImageBrush::Paint& paint, XPSConvertedRows* kept, std::uint32_t y, const ImageRow& row,
                       std::uint8_t* out, std::uint8_t* alphaOut) {
  if (kept == nullptr || y > kept->rows) return convertRow(paint, row, out, alphaOut);
  std::uint8_t* held = kept->block.data() + std::size_t{y} * kept->rowBytes;
  if (y < kept->rows) {
    std::memcpy(out, held, kept->rowBytes);
    return copyAlpha(paint, row, alphaOut);
  }
  RETURN_IF_FAILED(convertRow(paint, row, out, alphaOut));
  std::memcpy(held, out, kept->rowBytes);
  ++kept->rows;
  return XPSResult::Ok;
}

// Whether the paint draws a decoded row's bytes as they are: converting them would copy the row
// and its alpha, and finds neither short.
bool drawnAsDecoded(const XPSImageBrush::Paint& paint, const ImageRow& row) {
  const ImageInfo& info = paint.info;
  if (paint.convert || (info.bitsPerComponent == 1 && info.components == 1)) return false;
  const std::size_t width = info.width;
  return row.pixels.size() >= width * std::max<std::size_t>(info.components, paint.components) &&
         (!info.hasAlpha || row.alpha.size() >= width);
}

// Where every row that the paint draws is already held in the drawing space (the kept decode, and
// the kept conversion when the rows are converted), points the ring's table at them, one entry a
// row in order, so that they are drawn where they lie rather than copied first. False, with the
// table untouched, when a row would still need reading, expanding or converting, or is short (the
// ring then finds and reports it), or the table cannot be had.
bool pointAtHeldRows(XPSImageBrush::Paint& paint, const XPSImageRows* rows, const XPSConvertedRows* kept) {
  const ImageInfo& info = paint.info;
  if (rows == nullptr || !rows->complete || rows->rows != info.height) return false;
  if (info.bitsPerComponent == 1 && info.components == 1) return false;
  const std::size_t width = info.width;
  const std::size_t drawn = width * paint.components;
  if (info.hasAlpha && rows->alphaBytes < width) return false;
  const std::uint8_t* pixels = rows->block.data();
  std::size_t stride = rows->rowBytes;
  if (paint.convert) {
    if (kept == nullptr || kept->rows != info.height || kept->rowBytes != drawn) return false;
    pixels = kept->block.data(), stride = kept->rowBytes;
  } else if (stride < std::max(drawn, width * info.components)) {
    return false;
  }
  const std::uint8_t* alpha = rows->block.data() + std::size_t{rows->rows} * rows->rowBytes;
  return catchOutOfMemory(false, [&] {
    paint.ring.resize(info.height);
    if (info.hasAlpha) paint.alphaRing.resize(info.height);
    for (std::size_t y = 0; y < info.height; ++y) {
      paint.ring[y] = pixels + y * stride;
      if (info.hasAlpha) paint.alphaRing[y] = alpha + y * rows->alphaBytes;
    }
    return true;
  });
}

// Who keeps the rows that the image's tiles may be sampled from when read. Held rows are the same
// bytes at every paint, so the tiles of all paints may share one copy, and they stay as they are
// while their owner lives: the store's entry, or the conversion kept in it, which a later paint's
// may replace there but not change. Rows decoded for the tiles alone stay where they are decoded,
// as they are, while the cache lives: the tiles may be sampled from them while every row drawn
// lies there. So may rows that this paint decodes into a new entry of the store, which are drawn
// where they are decoded: the tiles weigh them as rows decoded for them, since the store need not
// keep them beyond the paint, and with a block of sampled planes where the job makes none yet
// (`firstSampled`), which a small image would not save.
void keepRowsOwner(XPSImageBrush::Paint& paint, const std::shared_ptr<XPSImageRows>& cache, XPSConvertedRows* kept,
                   bool held, bool firstSampled) {
  IMGImage& image = paint.image;
  if (held) {
    image.heldSources = paint.convert ? &kept->tileRows : &cache->tileRows;
    image.rowsOwner = paint.convert ? std::shared_ptr<const void>(cache->converted) : cache;
    if (paint.convert && paint.info.hasAlpha) image.alphaRowsOwner = cache;
    image.ownedRowBytes = paint.convert ? kept->block.size() : cache->block.size();
  } else if (cache && !paint.convert && image.rowsDecodedForTiles) {
    image.rowsOwner = cache;
    image.ownedRowBytes = cache->block.size();
  } else if (cache && !paint.convert && !cache->complete) {
    image.rowsDecodedForTiles = true;
    image.rowsOwner = cache;
    image.ownedRowBytes = cache->block.size() + (firstSampled ? kIMGSampledBlockBytes : 0);
  }
}

}  // namespace

// Decodes the image, or takes its kept rows, and draws it at the content origin, through the
// tile's clip.
XPSResult XPSImageBrush::XPSTileBrushDrawContent(XPSJob& job, PDIState& state) {
  const XPSResult drawn = drawImage(job, state);
  if (cache && cache->complete && !cache->forTilesOnly && job.images != nullptr) job.images->keep(cache);
  // Only a tiling brush paints again; the job's store keeps what other brushes may share, and
  // alone keeps a large image, which it lets go when memory runs short.
  if (tileMode == PDITileMode::None || (cache && cache->latestOnly)) cache.reset();
  return drawn;
}

PDIContentAlpha XPSImageBrush::XPSTileBrushContentAlpha() const {
  if (cacheDisabled) return {PDIContentAlpha::Kind::Mixed};
  if (!cache || !cache->complete || cache->rows == 0) return {};
  if (cache->alphaBytes == 0) return {PDIContentAlpha::Kind::Mixed};  // opaque: a clip, not a soft mask
  // The alpha rows follow the colour rows, a byte a pixel.
  const std::uint8_t* const alpha = cache->block.data() + std::size_t{cache->rows} * cache->rowBytes;
  const std::size_t count = std::size_t{cache->rows} * cache->alphaBytes;
  const std::uint8_t first = alpha[0];
  if (!std::all_of(alpha, alpha + count, [first](std::uint8_t value) { return value == first; }))
    return {PDIContentAlpha::Kind::Mixed};
  return {PDIContentAlpha::Kind::One, first};
}

XPSResult XPSImageBrush::drawImage(XPSJob& job, PDIState& state) {
  Paint paint(job, *this);
  paint.transparent = job.settings.page.opaque == 0;
  RETURN_IF_FAILED(openImage(job, paint));
  const ImageInfo& info = paint.info;
  if (info.width == 0 || info.height == 0) return XPSResult::Ok;
  // A viewbox without width (height) is half an image pixel wide (high): the viewport shows the
  // pixel column (row) that the viewbox's edge lies in, stretched across it.
  XPSTransformScope content(state);
  if (viewbox.x1 <= viewbox.x0 || viewbox.y1 <= viewbox.y0) {
    const double width =
        viewbox.x1 > viewbox.x0 ? static_cast<double>(viewbox.x1) - viewbox.x0 : 0.5 * imagePixelSize(info.xdpi);
    const double height =
        viewbox.y1 > viewbox.y0 ? static_cast<double>(viewbox.y1) - viewbox.y0 : 0.5 * imagePixelSize(info.ydpi);
    if (content.concat(XPSViewboxToViewport(viewbox.x0, viewbox.y0, width, height, viewport)) != PDIResult::Ok)
      return XPSResult::Ok;
  }
  if (info.hasAlpha && !paint.transparent)
    return XPSFail(job.log, XPSResult::NonOpaque,
                   "Warning: non-opaque transparency operation detected while parsing XPS");
  bool visible = false;
  RETURN_IF_FAILED(placeImage(job, state, paint, visible));
  if (!visible) return XPSResult::Ok;
  // Bi-level images are text; all others images.
  contentKind = info.bitsPerComponent == 1 ? XPSObjectKind::Text : XPSObjectKind::Images;
  XPSObjectKindScope kind(job, state);
  RETURN_IF_FAILED(kind.set(*contentKind));
  RETURN_IF_FAILED(prepareImage(job, state, paint));
  decodeForTiles(job, state, paint);
  return drawRows(job, state, paint);
}

// A large image that the store does not keep, painted by a brush that does not tile, is decoded
// whole into rows of its own where its tiles would be sampled from them when read and would
// otherwise hold more than those rows: they go once the page lets go of the last tile that reads
// them. Without the memory for them, it is drawn from its ring of rows.
void XPSImageBrush::decodeForTiles(XPSJob& job, const PDIState& state, Paint& paint) {
  const ImageInfo& info = paint.info;
  if (cache || cacheDisabled || !paint.decoder || paint.convert || tileMode != PDITileMode::None ||
      info.bitsPerComponent != 8 || info.components != paint.components)
    return;
  const std::size_t rowBytes = paint.decoder->rowBytes();
  const std::size_t alphaBytes = info.hasAlpha ? info.width : 0;
  const auto total = checkedMultiply(rowBytes + alphaBytes, std::size_t{info.height});
  if (!total || *total == 0 || !IMGSampledWhenReadFrom(state, paint.image, *total)) return;
  std::shared_ptr<XPSImageRows> rows = job.memory.makeShared<XPSImageRows>(job.memory);
  // Only a saving: it pushes nothing else out of memory.
  if (!rows || !rows->block.allocate(job.memory, *total, pmFlags::NoReclaim)) return;
  rows->info = info;
  rows->rowBytes = rowBytes, rows->alphaBytes = alphaBytes, rows->rows = info.height;
  rows->forTilesOnly = true;
  cache = std::move(rows);
  paint.image.rowsDecodedForTiles = true;
}

// The image's rows kept from an earlier decode, or the part's decoder and the rows to fill where
// the image is small enough to keep.
XPSResult XPSImageBrush::openImage(XPSJob& job, Paint& paint) {
  if (!cache && job.images != nullptr) cache = job.images->find(imagePart, !profilePart.empty());
  if (cache && cache->complete) {
    paint.info = cache->info;
    // A brush that has not decoded the image has no profile of it yet.
    if (embeddedProfile.empty() && !cache->profile.empty()) {
      if (!embeddedProfile.allocate(job.memory, cache->profile.size()))
        return XPSFail(job.log, XPSResult::OutOfMemory, "No memory for the profile of image \"%s\"", imagePart);
      std::copy_n(cache->profile.data(), cache->profile.size(), embeddedProfile.data());
    }
    return XPSResult::Ok;
  }
  if (job.package == nullptr) return XPSFail(job.log, XPSResult::InternalError, "No package for \"%s\"", imagePart);
  PartPointer part;
  if (const XPSResult fetched = job.package->directory().XPSPartDirFetch(imagePart, part);
      fetched != XPSResult::Ok || !part)
    return XPSFail(job.log, XPSResult::StructureError, "Image part \"%s\" not found in input stream", imagePart);
  std::string_view type;
  ImageFormat format = ImageFormat::Unknown;
  const XPSResult typed = job.package->XPSContentTypeLookup(part->XPSPartName(), type);
  if (typed == XPSResult::Ok) {
    format = imageFormatOfContentType(type);
    if (format == ImageFormat::Unknown) {
      job.package->XPSContentTypeAwaitOverride(part->XPSPartName(), type);
      format = imageFormatOfContentType(type);
    }
  } else if (typed == XPSResult::NotFound)
    format = imageFormatOfName(imagePart);
  else
    return XPSFail(job.log, typed, "No content type for image \"%s\"", imagePart);
  paint.source = job.memory.makeUnique<PartImageSource>(std::move(part), job.log, imagePart);
  if (!paint.source) return XPSFail(job.log, XPSResult::OutOfMemory, "No memory for image \"%s\"", imagePart);
  ImageDecodeContext context{job.memory, job.log, imagePart};
  context.profileGiven = !profilePart.empty();
  if (const XPSResult opened = XPSImageSelectDecoder(context, *paint.source, format, paint.decoder);
      opened != XPSResult::Ok)
    return XPSFail(job.log, opened, "Error in \"%s\"", imagePart);
  paint.info = paint.decoder->info();
  embeddedProfile = paint.decoder->takeEmbeddedProfile();
  if (!cacheDisabled && !cache) {
    const std::size_t rowBytes = paint.decoder->rowBytes();
    const std::size_t alphaBytes = paint.info.hasAlpha ? paint.info.width : 0;
    const auto total = checkedMultiply(rowBytes + alphaBytes, std::size_t{paint.info.height});
    // An image too large to keep is kept only when it is drawn again, by this brush or another,
    // with no other such image decoded in between, and never past the store's limit: beyond it,
    // it is decoded again wherever it is drawn, as the first time. One whose size overflows, or
    // whose block cannot be had, is decoded at every paint. A copy kept only for other brushes,
    // or of an image too large to keep, pushes nothing else out of memory: the page's own needs
    // come first.
    const bool large = total && *total > XPSImageStore::kMaxImageBytes;
    const pmFlags flags = tileMode == PDITileMode::None || large ? pmFlags::NoReclaim : pmFlags::None;
    const std::size_t keptBytes = total ? *total + embeddedProfile.size() : 0;
    if (!total || *total == 0) {
      cacheDisabled = true;
    } else if (job.images != nullptr && !job.images->mayKeep(keptBytes)) {
      // Decoded again at every paint.
    } else if (large && (job.images == nullptr || !job.images->decodedBefore(imagePart, !profilePart.empty()))) {
      // Decoded without keeping, this once.
    } else if (!(cache = job.memory.makeShared<XPSImageRows>(job.memory)) ||
               !catchOutOfMemory(false,
                                 [&] {
                                   cache->part.assign(imagePart);
                                   return true;
                                 }) ||
               !cache->block.allocate(job.memory, *total, flags) ||
               (!embeddedProfile.empty() && !cache->profile.allocate(job.memory, embeddedProfile.size()))) {
      if (tileMode != PDITileMode::None)
        XPSLog(job.log, XPSResult::OutOfMemory, "Could not allocate memory for data cache for image \"%s\"", imagePart);
      cache.reset();
      cacheDisabled = true;
    } else {
      cache->profileGiven = !profilePart.empty();
      cache->latestOnly = large;
      cache->info = paint.info;
      std::copy_n(embeddedProfile.data(), embeddedProfile.size(), cache->profile.data());
      cache->rowBytes = rowBytes, cache->alphaBytes = alphaBytes, cache->rows = paint.info.height;
    }
  }
  return XPSResult::Ok;
}

// The image's device matrix and its box on the device, cut by the clip; not visible when nothing
// of it is inside the clip.
XPSResult XPSImageBrush::placeImage(XPSJob& job, PDIState& state, Paint& paint, bool& visible) {
  const ImageInfo& info = paint.info;
  // Image pixels to content space, at the image's resolution.
  const double px = imagePixelSize(info.xdpi), py = imagePixelSize(info.ydpi);
  const std::array<double, 6> toUser{px, 0, 0, py, 0, 0};
  const double x0 = 0, y0 = 0, x1 = px * info.width, y1 = py * info.height;

  const std::array<double, 6> ctm = toDouble(state.transform().ctm());
  paint.image.matrix = concat(toUser, ctm);
  if (!invert(paint.image.matrix, paint.image.inverse))
    return XPSFail(job.log, XPSResult::PDIError, "net matrix for image \"%s\" cannot be inverted", imagePart);
  // The device box of the image, cut by the clip.
  double dx0 = std::numeric_limits<double>::max(), dy0 = dx0, dx1 = -dx0, dy1 = -dx0;
  for (const auto& [u, v] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
    const double X = ctm[0] * u + ctm[2] * v + ctm[4], Y = ctm[1] * u + ctm[3] * v + ctm[5];
    dx0 = std::min(dx0, X), dy0 = std::min(dy0, Y), dx1 = std::max(dx1, X), dy1 = std::max(dy1, Y);
  }
  std::int64_t bx0 = pixelEdge(dx0), by0 = pixelEdge(dy0), bx1 = pixelEdge(dx1) - 1, by1 = pixelEdge(dy1) - 1;
  // An image that holds no pixel centre across one axis, a line drawn as a stretched image, is
  // drawn into the pixel that it lies on there, as a rectangle that thin is: the one whose centre
  // follows its start, or the one before when it ends short of that pixel. Its extent on that axis
  // is stretched onto the pixel, so that the pixel's centre samples the middle of the image.
  bool stretched = false;
  const auto widen = [&](double from, double to, std::int64_t& first, std::int64_t& last, std::size_t row) {
    if (last >= first || !state.widenThinRectangles || !(to > from)) return;
    if (std::int64_t{PDIFloatToFixed(static_cast<float>(to))} <= first * 256)
      first = last;
    else
      last = first;
    std::array<double, 6>& m = paint.image.matrix;
    const double scale = 1.0 / (to - from);
    m[row] *= scale, m[row + 2] *= scale;
    m[row + 4] = (m[row + 4] - from) * scale + static_cast<double>(first);
    stretched = true;
  };
  widen(dx0, dx1, bx0, bx1, 0);
  widen(dy0, dy1, by0, by1, 1);
  if (stretched && !invert(paint.image.matrix, paint.image.inverse))
    return XPSFail(job.log, XPSResult::PDIError, "net matrix for image \"%s\" cannot be inverted", imagePart);
  PDIBox clip;
  if (state.PDIRclipbboxds(clip) != PDIResult::Ok) return XPSResult::Ok;
  const PDIDeviceBlock& block = state.deviceBlock();
  const std::int64_t cx0 =
      std::clamp<std::int64_t>(saturate<std::int64_t>(std::floor(clip.x0)), 0, block.pageWidth - 1);
  const std::int64_t cy0 =
      std::clamp<std::int64_t>(saturate<std::int64_t>(std::floor(clip.y0)), 0, block.pageHeight - 1);
  const std::int64_t cx1 = std::clamp<std::int64_t>(saturate<std::int64_t>(std::ceil(clip.x1)), 0, block.pageWidth - 1);
  const std::int64_t cy1 =
      std::clamp<std::int64_t>(saturate<std::int64_t>(std::ceil(clip.y1)), 0, block.pageHeight - 1);
  bx0 = std::max(bx0, cx0), by0 = std::max(by0, cy0), bx1 = std::min(bx1, cx1), by1 = std::min(by1, cy1);
  if (bx1 < bx0 || by1 < by0) return XPSResult::Ok;
  if (state.PDIClipRectInside(static_cast<std::int32_t>(bx0), static_cast<std::int32_t>(by0),
                              static_cast<std::int32_t>(bx1), static_cast<std::int32_t>(by1)) == -1)
    return XPSResult::Ok;
  IMGImage& image = paint.image;
  image.width = static_cast<std::int32_t>(info.width);
  image.height = static_cast<std::int32_t>(info.height);
  image.deviceX = static_cast<std::int32_t>(bx0), image.deviceY = static_cast<std::int32_t>(by0);
  image.deviceWidth = static_cast<std::int32_t>(bx1 - bx0 + 1),
  image.deviceHeight = static_cast<std::int32_t>(by1 - by0 + 1);
  visible = true;
  return XPSResult::Ok;
}

// The image's tiling on the device, its colour set-up and space.
XPSResult XPSImageBrush::prepareImage(XPSJob& job, PDIState& state, Paint& paint) {
  const ImageInfo& info = paint.info;
  IMGImage& image = paint.image;
  image.kind = paint.transparent ? IMGImageKind::Transparency : IMGImageKind::Contone;
  image.bandHeight = static_cast<std::int32_t>(job.pageBandRows);
  image.tileWidth = image.tileHeight = job.pageBandRows;
  if (info.hasAlpha) image.softMaskWidth = 1, image.softMaskHeight = 1;
  RETURN_IF_FAILED(setupColors(paint, state.currentDevice() ? state.currentDevice()->format() : RasterFormatCode{}));
  image.colorComponents = paint.components;
  IMGQueryDevice(state, image);
  switch (IMGPrepare(state, image)) {
    case IMGResult::Ok: break;
    case IMGResult::NoMemory: return XPSFail(job.log, XPSResult::OutOfMemory, "No memory for image \"%s\"", imagePart);
    default: return XPSFail(job.log, XPSResult::PDIError, "Image \"%s\" could not be prepared", imagePart);
  }
  if (paint.space && state.currentDevice() && state.currentDevice()->DLSetColorSpace(paint.space) != DLResult::Ok)
    return XPSFail(job.log, XPSResult::DLError, "The colour space of image \"%s\" was refused", imagePart);
  // A colour of its own, full ink: the tiles are copied whatever the colour, but a pattern that an
  // earlier tiled fill left in force would limit them to its coverage, and a renderer without a
  // colour, as a pattern cell's or an average's starts, drops what it is given to draw.
  std::array<std::uint8_t, 16> fullInk{};
  if (!state.PDIRcurrentDeviceFormat().additive()) fullInk.fill(0xFF);
  if (state.currentDevice() && state.PDIRsetColor(fullInk) != PDIResult::Ok)
    return XPSFail(job.log, XPSResult::ColorInitError, "The device refused the colour of image \"%s\"", imagePart);
  return XPSResult::Ok;
}

// The ring of rows: n buffers, each standing at i and n + i of its table (and as many for alpha),
// and a row of bytes for a bi-level image.
XPSResult XPSImageBrush::makeRowRing(XPSJob& job, Paint& paint, std::size_t n) {
  const ImageInfo& info = paint.info;
  const auto rowBytes = checkedMultiply(std::size_t{info.width}, std::size_t{paint.components});
  if (!rowBytes || !checkedMultiply(*rowBytes, n) || *checkedMultiply(*rowBytes, n) > (std::size_t{1} << 31))
    return XPSFail(job.log, XPSResult::LimitExceeded, "The rows of image \"%s\" are too large", imagePart);
  const bool alpha = info.hasAlpha;
  const XPSResult ringMade = catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    paint.buffers.resize(alpha ? 2 * n : n);
    paint.ring.resize(2 * n);
    if (alpha) paint.alphaRing.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!paint.buffers[i].allocate(job.memory, (*rowBytes + 3) / 4 * 4)) return XPSResult::OutOfMemory;
      paint.ring[i] = paint.ring[n + i] = paint.buffers[i].data();
      if (!alpha) continue;
      if (!paint.buffers[n + i].allocate(job.memory, (info.width + 3) / 4 * 4)) return XPSResult::OutOfMemory;
      paint.alphaRing[i] = paint.alphaRing[n + i] = paint.buffers[n + i].data();
    }
    if (info.bitsPerComponent == 1 && !paint.expanded.allocate(job.memory, info.width)) return XPSResult::OutOfMemory;
    if (greyByTable(paint) && (!paint.greyColours.allocate(job.memory, std::size_t{256} * paint.components) ||
                               (info.bitsPerComponent == 1 &&
                                !paint.bilevelBytes.allocate(job.memory, std::size_t{256} * 8 * paint.components))))
      return XPSResult::OutOfMemory;
    return XPSResult::Ok;
  });
  if (ringMade != XPSResult::Ok)
    return XPSFail(job.log, XPSResult::OutOfMemory, "Could not allocate memory for the rows of image \"%s\"",
                   imagePart);
  return XPSResult::Ok;
}

// The ring of rows, filled from the decoder or the cache and converted; each full window goes to
// the image layer, which says how far it may move on.
XPSResult XPSImageBrush::drawRows(XPSJob& job, PDIState& state, Paint& paint) {
  const ImageInfo& info = paint.info;
  IMGImage& image = paint.image;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(image.rowWindow, info.height));
  const bool alpha = info.hasAlpha;
  RowSource rows(cache.get(), paint.decoder.get());
  XPSConvertedRows* const kept = keptConversion(paint, cache.get());
  // The windows are the same either way: of the held rows, or of the ring's copies.
  const bool held = pointAtHeldRows(paint, cache.get(), kept);
  if (!held) RETURN_IF_FAILED(makeRowRing(job, paint, n));
  keepRowsOwner(paint, cache, kept, held, state.sampledTileSlot == nullptr);
  // Whether rows may be drawn where the cache holds them: only rows that nothing converts.
  const bool inPlaceRows = cache && !paint.convert;
  // Without a cache, rows that the paint draws as they are decoded are decoded into the ring.
  const bool intoRing =
      !held && !cache && !paint.convert && info.components == paint.components && info.bitsPerComponent != 1;
  const std::size_t drawnBytes = std::size_t{info.width} * paint.components;
  std::int64_t first = 0;
  std::size_t buffered = 0;
  const auto deliver = [&]() -> XPSResult {
    const std::size_t slot = static_cast<std::size_t>(held ? first : first % std::int64_t(n));
    const std::span<const std::uint8_t* const> window(paint.ring.data() + slot, buffered);
    const std::span<const std::uint8_t* const> alphaWindow =
        alpha ? std::span<const std::uint8_t* const>(paint.alphaRing.data() + slot, buffered)
              : std::span<const std::uint8_t* const>();
    std::int32_t advance = 0;
    switch (IMGDrawRows(state, image, static_cast<std::int32_t>(first), window, alphaWindow, paint, advance)) {
      case IMGResult::Ok: break;
      case IMGResult::Stopped: return paint.failure != XPSResult::Ok ? paint.failure : XPSResult::DLError;
      case IMGResult::NoMemory:
        return XPSFail(job.log, XPSResult::OutOfMemory, "No memory for image \"%s\"", imagePart);
      default: return XPSFail(job.log, XPSResult::IMGError, "Image \"%s\" could not be drawn", imagePart);
    }
    const std::size_t retired = advance == 0 ? buffered : std::min<std::size_t>(std::size_t(advance), buffered);
    first += static_cast<std::int64_t>(retired);
    buffered -= retired;
    return advance == 0 ? XPSResult::EndOfData : XPSResult::Ok;
  };
  // Decoding and converting a row costs its width.
  const std::int64_t rowWork = 1 + info.width / 64;
  for (std::uint32_t y = 0; y < info.height; ++y) {
    job.memory.pollCancel(rowWork);
    ImageRow row;
    if (!held) {
      const std::size_t slot = static_cast<std::size_t>((first + std::int64_t(buffered)) % std::int64_t(n));
      std::uint8_t* const pixels = paint.buffers[slot].data();
      std::uint8_t* const alphaPixels = alpha ? paint.buffers[n + slot].data() : nullptr;
      const XPSResult read = intoRing
                                 ? rows.next(row, y, {pixels, drawnBytes},
                                             alpha ? std::span(alphaPixels, info.width) : std::span<std::uint8_t>())
                                 : rows.next(row, y);
      if (read != XPSResult::Ok)
        return read == XPSResult::EndOfData
                   ? XPSFail(job.log, XPSResult::IMGError, "Image \"%s\" ended after %u rows", imagePart, y)
                   : XPSFail(job.log, read, "Error in \"%s\" at row %u", imagePart, y);
      // A row that the cache holds as the paint draws it is drawn from there, not copied first;
      // one decoded into the ring is there already.
      const bool inPlace = inPlaceRows && rows.stored() && drawnAsDecoded(paint, row);
      const bool inRing = intoRing && row.pixels.data() == pixels && row.pixels.size() == drawnBytes &&
                          (!alpha || (row.alpha.data() == alphaPixels && row.alpha.size() == info.width));
      if (inPlaceRows) {
        if (!inPlace) image.rowsOwner.reset();
        paint.ring[slot] = paint.ring[n + slot] = inPlace ? row.pixels.data() : paint.buffers[slot].data();
        if (alpha)
          paint.alphaRing[slot] = paint.alphaRing[n + slot] =
              inPlace ? row.alpha.data() : paint.buffers[n + slot].data();
      }
      // A row above every tile still to be filled is passed over unread, so it is not converted;
      // a kept conversion takes every row in order.
      const bool wanted = kept != nullptr || static_cast<std::int64_t>(y) >= IMGFirstRowWanted(image);
      if (!inPlace && !inRing && wanted) RETURN_IF_FAILED(convertedRow(paint, kept, y, row, pixels, alphaPixels));
    }
    if (++buffered < n) continue;
    const XPSResult delivered = deliver();
    if (delivered == XPSResult::EndOfData) {
      // No tile needs further rows; a tiling brush, or one keeping a large image that is drawn
      // again, still reads them into its cache.
      if (cache && !cache->complete && (tileMode != PDITileMode::None || cache->latestOnly))
        for (std::uint32_t rest = y + 1; rest < info.height; ++rest) {
          job.memory.pollCancel(rowWork);
          RETURN_IF_FAILED(rows.next(row, rest));
        }
      return XPSResult::Ok;
    }
    RETURN_IF_FAILED(delivered);
  }
  if (buffered != 0) {
    const XPSResult delivered = deliver();
    if (delivered != XPSResult::EndOfData) RETURN_IF_FAILED(delivered);
  }
  return XPSResult::Ok;
}

namespace {

XPSResult imageBrushStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(parser.XPSParseAttributes(record, attributes, kAllAttributes));
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kKey));
  if (record.has(kTransform)) {
    ResourcePointer value;
    RETURN_IF_FAILED(XPSST_TransformParse(parser, record[kTransform].text, value));
    XPSSetAttributeResource(record, kTransform, std::move(value));
  }
  return XPSResult::Ok;
}

XPSResult buildBrush(XPSParser& parser, ElementRecord& record, std::shared_ptr<XPSImageBrush>& brush) {
  MessageLog& log = parser.log();
  XPSContentContext* context = XPSContentContextOf(parser);
  brush = parser.memory().makeShared<XPSImageBrush>(&parser.memory(), context ? context->colors : nullptr);
  if (!brush) return XPSFail(log, XPSResult::OutOfMemory, "Failed to allocate XPSImageBrush");
  if (!record.has(kImageSource)) return XPSFail(log, XPSResult::StructureError, "Missing or bad image source path");
  const XPSResult source = catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    return XPSST_ImageSourceParse(parser, record[kImageSource].text, brush->imagePart, brush->profilePart);
  });
  if (source != XPSResult::Ok)
    return XPSFail(log, source == XPSResult::OutOfMemory ? source : XPSResult::WrongType,
                   "Missing or bad image source path \"%s\"", record[kImageSource].text);
  if (context != nullptr && context->relationships != nullptr) {
    for (const std::pmr::string* name : {&brush->imagePart, &brush->profilePart}) {
      if (name->empty()) continue;
      if (const XPSResult code = context->relationships->XPSRequiredResourceCheck(*name); code != XPSResult::Ok)
        return XPSFail(log, code, "Image URI \"%s\" missing required resource relationship in \"%s\"", *name,
                       parser.partName());
    }
  }
  return XPSTileBrushReadAttributes(parser, record, *brush, brush->imagePart);
}

XPSResult imageBrushEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) code = XPSTransparencyRule(parser, record, kTileBrushOpacity);
  if (code == XPSResult::Ok) {
    std::shared_ptr<XPSImageBrush> brush;
    code = buildBrush(parser, record, brush);
    if (code == XPSResult::Ok) record.resource = std::move(brush);
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

void installImageBrushHandlers(ElementHandlers& handlers) {
  handlers.set(kImageBrushElement, {imageBrushStart, XPSNoChild, imageBrushEnd});
}

}  // namespace xpsrender
