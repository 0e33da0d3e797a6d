// JPEG images, read by libjpeg from the part stream. Resolutions come from the JFIF header or,
// when there is one, the Exif block; an ICC profile from the APP2 markers.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "base/checked.h"
#include "codec/image_formats.h"

namespace xpsrender {

namespace {

constexpr int kAPP1 = JPEG_APP0 + 1;
constexpr int kAPP2 = JPEG_APP0 + 2;
constexpr unsigned kLongestMarker = 0xFFFF;
constexpr std::size_t kSourceBufferBytes = 4096;

// Messages of our own, beside the library's.
enum ExifMessage : int { kCorruptAPP1 = 1000, kUnknownAPP1 = 1001 };
const char* const kExifMessages[] = {"Corrupt APP1 header", "Unknown APP1 marker"};

// JFIF density units.
enum DensityUnit : std::uint8_t { kNoUnit = 0, kDotsPerInch = 1, kDotsPerCentimetre = 2 };

struct ErrorManager {
  jpeg_error_mgr library;
  std::jmp_buf jump;
};

// The height that a file whose frame header gives none names in its DNL marker, and where in the
// file the frame header's height lies.
struct LineCount {
  std::uint64_t heightAt = 0;
  std::uint16_t height = 0;
};

// What a second reading of a file that the library could not read makes of it.
struct Repair {
  std::optional<LineCount> lineCount;  // written into the frame header as its bytes go by
  std::optional<std::uint64_t> end;    // the part is read as if it ended here
};

struct SourceManager {
  jpeg_source_mgr library;
  XPSInputStream* stream;
  bool startOfFile;
  bool endedEarly;       // the part ended before the library had what it asked for
  std::uint64_t offset;  // of the buffer's first byte in the part
  Repair repair;
  std::uint8_t buffer[kSourceBufferBytes];
};

// Marker codes, beside the library's.
enum MarkerCode : std::uint8_t {
  kTEM = 0x01,
  kSOF0 = 0xC0,
  kDHT = 0xC4,
  kJPG = 0xC8,
  kDAC = 0xCC,
  kSOF15 = 0xCF,
  kRST0 = 0xD0,
  kRST7 = 0xD7,
  kSOI = 0xD8,
  kSOS = 0xDA,
  kDNL = 0xDC,
};

// Restart markers, which stand within a scan's data.
bool isRestart(std::uint8_t code) { return code >= kRST0 && code <= kRST7; }

// Markers that stand alone, without a segment.
bool standsAlone(std::uint8_t code) { return code == kSOI || code == kTEM || isRestart(code); }

// Reads a part a byte at a time, through a buffer.
class ByteWalker {
 public:
  explicit ByteWalker(XPSInputStream& stream) : stream_(stream) {}

  // The next byte, or nothing at the end of the part or when it cannot be read.
  std::optional<std::uint8_t> next() {
    if (at_ == size_) {
      at_ = 0;
      if (XPSImageStreamRead(stream_, buffer_, size_) != XPSResult::Ok || size_ == 0) return std::nullopt;
    }
    ++offset_;
    return buffer_[at_++];
  }
  std::optional<std::uint16_t> next16() {
    const auto high = next();
    const auto low = high ? next() : std::nullopt;
    if (!low) return std::nullopt;
    return static_cast<std::uint16_t>(*high << 8 | *low);
  }
  bool skip(std::uint32_t count) {
    for (; count > 0; --count)
      if (!next()) return false;
    return true;
  }
  // A marker at this place: 0xFF, then its code past any fill bytes of 0xFF; nothing where the
  // next byte is not 0xFF or the part ends.
  std::optional<std::uint8_t> marker() {
    const auto lead = next();
    if (!lead || *lead != 0xFF) return std::nullopt;
    return codeAfterFill();
  }
  // The code of the first marker after a scan's data that is neither a stuffed zero nor a
  // restart, with the offset of its first 0xFF in `start`; nothing where the part ends first.
  std::optional<std::uint8_t> markerAfterScan(std::uint64_t& start) {
    for (auto byte = next(); byte; byte = next()) {
      if (*byte != 0xFF) continue;
      start = offset_ - 1;
      const auto code = codeAfterFill();
      if (!code) return std::nullopt;
      if (*code != 0 && !isRestart(*code)) return code;
    }
    return std::nullopt;
  }
  // The offset in the part of the next byte.
  std::uint64_t offset() const { return offset_; }

 private:
  XPSInputStream& stream_;
  std::uint8_t buffer_[kSourceBufferBytes];
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::uint64_t offset_ = 0;

  // The byte after a marker's 0xFF and any fill bytes of 0xFF that follow it.
  std::optional<std::uint8_t> codeAfterFill() {
    auto code = next();
    while (code && *code == 0xFF) code = next();
    return code;
  }
};

// A writer that streams its lines out may leave the height in the frame header 0 and give it in a
// DNL marker straight after the first scan. This finds that marker; nothing when the file has none.
std::optional<LineCount> findLineCount(XPSInputStream& stream) {
  ByteWalker bytes(stream);
  std::optional<std::uint64_t> heightAt;
  // The segments up to and including the first scan's header.
  for (bool scan = false; !scan;) {
    const auto code = bytes.marker();
    if (!code || *code == JPEG_EOI) return std::nullopt;
    if (standsAlone(*code)) continue;
    const auto length = bytes.next16();
    if (!length || *length < 2) return std::nullopt;
    const bool frame = *code >= kSOF0 && *code <= kSOF15 && *code != kDHT && *code != kJPG && *code != kDAC;
    if (frame) heightAt = bytes.offset() + 1;  // after the sample precision
    scan = *code == kSOS;
    if (!bytes.skip(*length - 2u)) return std::nullopt;
  }
  if (!heightAt) return std::nullopt;
  // The first scan's data, up to the first marker that is not a restart.
  std::uint64_t start = 0;
  if (bytes.markerAfterScan(start) != kDNL) return std::nullopt;
  const auto length = bytes.next16();
  const auto height = length && *length == 4 ? bytes.next16() : std::nullopt;
  if (!height || *height == 0) return std::nullopt;
  return LineCount{*heightAt, *height};
}

// A part that ends within a marker segment, such as the tables between a progressive file's
// scans, makes the library read the end marker put in place of the missing bytes as part of the
// segment, and fail. This gives the offset of that segment's marker, where the part may be taken
// to end instead; nothing when the part ends between segments or within a scan's data, which the
// library makes up itself.
std::optional<std::uint64_t> findCutSegment(XPSInputStream& stream) {
  ByteWalker bytes(stream);
  std::optional<std::uint8_t> code;  // a marker found at the end of a scan's data
  std::uint64_t start = 0;           // the offset of the marker's first byte
  for (;;) {
    if (!code) {
      start = bytes.offset();
      code = bytes.marker();
      if (!code) return std::nullopt;
    }
    const std::uint8_t marker = *code;
    code.reset();
    if (marker == JPEG_EOI) return std::nullopt;
    if (standsAlone(marker)) continue;
    const auto length = bytes.next16();
    if (!length || *length < 2 || !bytes.skip(*length - 2u)) return start;
    if (marker != kSOS) continue;
    // The scan's data, up to the next marker that is not a restart.
    code = bytes.markerAfterScan(start);
    if (!code) return std::nullopt;
  }
}

// The code of a library message: not JPEG, memory, reading, and the rest, which are bad data.
XPSResult XPSJPEGMapError(int code) {
  switch (code) {
    case JMSG_COPYRIGHT:
    case JMSG_VERSION:
    case kUnknownAPP1: return XPSResult::Ok;
    case JERR_NO_SOI: return kNotThisFormat;
    case JERR_OUT_OF_MEMORY: return XPSResult::OutOfMemory;
    case JERR_FILE_READ:
    case JERR_FILE_WRITE:
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE:
    case JERR_TOO_LITTLE_DATA: return XPSResult::IOError;
    default: break;
  }
  return XPSResult::InvalidJPEG;
}

struct Density {
  std::uint8_t unit = kNoUnit;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool exifX = false, exifY = false;  // whether Exif data gave x, y
};

// Reads the resolution from the TIFF structure inside an Exif block. Only the first directory
// sets it; the others pass the same tests. The walk is bounded, so that directories that point
// back at each other end it.
class ExifReader {
 public:
  explicit ExifReader(ByteSpan data) : data_(data) {}

  // False when the block is corrupt.
  bool read(Density& density);

 private:
  static constexpr int kMaxDirectories = 32;
  static constexpr int kMaxDepth = 4;
  enum Tag : std::uint16_t {
    kXResolution = 282,
    kYResolution = 283,
    kResolutionUnit = 296,
    kExifDirectory = 34665,
    kGPSDirectory = 34853,
    kInteroperabilityDirectory = 40965,
  };
  enum Type : std::uint16_t { kShort = 3, kRational = 5 };

  std::uint32_t get16(std::size_t offset) const {
    return little_ ? loadLittleEndian<std::uint16_t>(&data_[offset]) : loadBigEndian<std::uint16_t>(&data_[offset]);
  }
  std::uint32_t get32(std::size_t offset) const {
    return little_ ? loadLittleEndian<std::uint32_t>(&data_[offset]) : loadBigEndian<std::uint32_t>(&data_[offset]);
  }
  static std::uint64_t typeSize(std::uint32_t type) {
    constexpr std::uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 0, 1, 0, 4, 8};
    return type < std::size(kSizes) ? kSizes[type] : 0;
  }
  // False when corrupt; `next` is the offset of the next directory, 0 at the end of the chain.
  bool readDirectory(int number, std::uint32_t offset, int depth, std::uint32_t& next, Density& density);
  bool visit(std::uint32_t offset);

  ByteSpan data_;
  bool little_ = false;
  int visited_ = 0;
  std::uint32_t seen_[kMaxDirectories] = {};
};

bool ExifReader::visit(std::uint32_t offset) {
  if (visited_ == kMaxDirectories) return false;
  for (int i = 0; i < visited_; ++i)
    if (seen_[i] == offset) return false;
  seen_[visited_++] = offset;
  return true;
}

bool ExifReader::read(Density& density) {
  if (data_.size() < 8) return true;
  if (data_[0] == 'I' && data_[1] == 'I') {
    little_ = true;
  } else if (data_[0] != 'M' || data_[1] != 'M') {
    return false;
  }
  if (get16(2) != 42) return false;
  std::uint32_t offset = get32(4);
  for (int number = 0; offset != 0 && visit(offset); ++number) {
    if (!readDirectory(number, offset, 0, offset, density)) return false;
  }
  return true;
}

bool ExifReader::readDirectory(int number, std::uint32_t offset, int depth, std::uint32_t& next, Density& density) {
  next = 0;
  const std::uint64_t size = data_.size();
  if (std::uint64_t{offset} + 2 > size) return false;
  const std::uint32_t count = get16(offset);
  if (std::uint64_t{offset} + 12 * std::uint64_t{count} + 6 > size) return false;
  if (count == 0) {
    next = get32(offset + 2);
    return true;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = offset + 2 + std::size_t{i} * 12;
    const std::uint32_t tag = get16(entry);
    const std::uint32_t type = get16(entry + 2);
    const std::uint32_t values = get32(entry + 4);
    const std::uint32_t value = get32(entry + 8);
    const std::uint64_t bytes = typeSize(type) * values;
    if (bytes >= 5 && std::uint64_t{value} + bytes > size) return false;
    switch (tag) {
      case kXResolution:
      case kYResolution: {
        if (type != kRational || values != 1) return true;
        const std::uint32_t numerator = get32(value);
        const std::uint32_t denominator = get32(value + 4);
        // A density without a denominator is no density.
        if (number == 0 && denominator != 0) {
          (tag == kXResolution ? density.x : density.y) = saturate<std::uint16_t>(numerator / denominator);
          (tag == kXResolution ? density.exifX : density.exifY) = true;
        }
        break;
      }
      case kResolutionUnit: {
        if (type != kShort || values != 1) return true;
        // Unit 1 says that the resolutions give only the pixels' aspect ratio, as a JFIF density
        // without unit does.
        const std::uint32_t unit = get16(entry + 8);
        if (unit < 1 || unit > 3) return false;
        if (number == 0) density.unit = unit == 1 ? kNoUnit : unit == 2 ? kDotsPerInch : kDotsPerCentimetre;
        break;
      }
      case kExifDirectory:
      case kGPSDirectory:
      case kInteroperabilityDirectory: {
        const int inner = tag == kExifDirectory ? 2 : tag == kGPSDirectory ? 4 : 3;
        std::uint32_t ignored = 0;
        if (depth < kMaxDepth && visit(value) && !readDirectory(inner, value, depth + 1, ignored, density))
          return false;
        break;
      }
      default: break;
    }
  }
  next = get32(offset + 2 + std::size_t{count} * 12);
  return true;
}

class JPEGImageDecoder final : public XPSImageDecoder {
 public:
  explicit JPEGImageDecoder(const ImageDecodeContext& context) : context_(context) {}
  JPEGImageDecoder(const JPEGImageDecoder&) = delete;
  JPEGImageDecoder& operator=(const JPEGImageDecoder&) = delete;
  ~JPEGImageDecoder() override {
    if (created_) jpeg_destroy_decompress(&library_);
  }

  XPSResult open(XPSInputStream& stream, const Repair& repair);
  // The library found no height in the frame header.
  bool heightMissing() const { return errors_.library.msg_code == JERR_EMPTY_IMAGE; }
  // The part ended before the library had what it asked for.
  bool endedEarly() const { return source_.endedEarly; }
  // The library failed the open in a way that a second reading may mend.
  bool mayBeMended() const { return broken_ && (heightMissing() || endedEarly()); }
  // Logs the library's message that ended the open, and answers its code.
  XPSResult logFailure();
  XPSResult XPSImageReadRow(ImageRow& row) override;
  XPSResult XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels, std::span<std::uint8_t> alpha) override;

 private:
  static void errorExit(j_common_ptr library);
  static void outputMessage(j_common_ptr) {}
  static void initSource(j_decompress_ptr library);
  static boolean fillInputBuffer(j_decompress_ptr library);
  static void skipInputData(j_decompress_ptr library, long count);
  static void termSource(j_decompress_ptr) {}

  XPSResult failedOpen();
  XPSResult readExif(Density& density);
  // The next scanline into `out`, which holds a row.
  XPSResult readInto(std::uint8_t* out);

  ImageDecodeContext context_;
  jpeg_decompress_struct library_{};
  ErrorManager errors_{};
  SourceManager source_{};
  bool created_ = false;
  bool broken_ = false;
  bool invert_ = false;
  pmBuffer<std::uint8_t> row_;
};

// Each library call that may fail runs in one of these, under the jump point.
bool createDecompress(j_decompress_ptr library, ErrorManager& errors) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(library);
  return true;
}

bool readHeader(j_decompress_ptr library, ErrorManager& errors, int& answer) {
  if (setjmp(errors.jump)) return false;
  answer = jpeg_read_header(library, TRUE);
  return true;
}

bool startDecompress(j_decompress_ptr library, ErrorManager& errors) {
  if (setjmp(errors.jump)) return false;
  jpeg_start_decompress(library);
  return true;
}

bool readScanline(j_decompress_ptr library, ErrorManager& errors, JSAMPROW row, JDIMENSION& count) {
  if (setjmp(errors.jump)) return false;
  count = jpeg_read_scanlines(library, &row, 1);
  return true;
}

bool readProfile(j_decompress_ptr library, ErrorManager& errors, JOCTET*& profile, unsigned& bytes) {
  if (setjmp(errors.jump)) return false;
  if (!jpeg_read_icc_profile(library, &profile, &bytes)) profile = nullptr;
  return true;
}

}  // namespace

void JPEGImageDecoder::errorExit(j_common_ptr library) {
  std::longjmp(reinterpret_cast<ErrorManager*>(library->err)->jump, 1);
}

void JPEGImageDecoder::initSource(j_decompress_ptr library) {
  reinterpret_cast<SourceManager*>(library->src)->startOfFile = true;
}

// A part that ends early gets an end marker, so the library makes up the rest of the image.
boolean JPEGImageDecoder::fillInputBuffer(j_decompress_ptr library) {
  auto& source = *reinterpret_cast<SourceManager*>(library->src);
  std::size_t count = 0;
  const XPSResult result = XPSImageStreamRead(*source.stream, source.buffer, count);
  if (result != XPSResult::Ok) ERREXIT(library, JERR_FILE_READ);
  if (const auto end = source.repair.end; end && source.offset + count > *end)
    count = *end > source.offset ? static_cast<std::size_t>(*end - source.offset) : 0;
  if (count == 0) {
    if (source.startOfFile) ERREXIT(library, JERR_INPUT_EMPTY);
    source.endedEarly = true;
    WARNMS(library, JWRN_JPEG_EOF);
    source.buffer[0] = 0xFF;
    source.buffer[1] = JPEG_EOI;
    count = 2;
  }
  if (const auto& lineCount = source.repair.lineCount) {
    // The height's two bytes, high first, wherever they fall in this buffer.
    for (std::uint64_t k = 0; k < 2; ++k) {
      const std::uint64_t at = lineCount->heightAt + k;
      if (at >= source.offset && at - source.offset < count)
        source.buffer[at - source.offset] = static_cast<std::uint8_t>(lineCount->height >> (8 * (1 - k)));
    }
  }
  source.offset += count;
  source.startOfFile = false;
  source.library.next_input_byte = source.buffer;
  source.library.bytes_in_buffer = count;
  return TRUE;
}

void JPEGImageDecoder::skipInputData(j_decompress_ptr library, long count) {
  if (count <= 0) return;
  jpeg_source_mgr& source = *library->src;
  auto left = static_cast<unsigned long>(count);
  while (left > source.bytes_in_buffer) {
    left -= source.bytes_in_buffer;
    (void)fillInputBuffer(library);
  }
  source.next_input_byte += left;
  source.bytes_in_buffer -= left;
}

XPSResult JPEGImageDecoder::failedOpen() {
  broken_ = true;
  // A failure that a second reading may mend is reported only when that cannot be had.
  const Repair& repair = source_.repair;
  if (!repair.lineCount && !repair.end && mayBeMended()) {
    const XPSResult result = XPSJPEGMapError(errors_.library.msg_code);
    return result == XPSResult::Ok ? XPSResult::InvalidJPEG : result;
  }
  return logFailure();
}

XPSResult JPEGImageDecoder::logFailure() {
  const int code = errors_.library.msg_code;
  char message[JMSG_LENGTH_MAX] = {};
  errors_.library.format_message(reinterpret_cast<j_common_ptr>(&library_), message);
  const XPSResult result = XPSJPEGMapError(code);
  XPSLog(context_.log, result, "JPEG error: %s in \"%s\"", message, context_.name);
  return result == XPSResult::Ok ? XPSResult::InvalidJPEG : result;
}

// Each APP1 marker that holds Exif data may set the resolution.
XPSResult JPEGImageDecoder::readExif(Density& density) {
  constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr marker = library_.marker_list; marker != nullptr; marker = marker->next) {
    if (marker->marker != kAPP1) continue;
    const ByteSpan payload(marker->data, marker->data_length);
    if (payload.size() < 7 || std::memcmp(payload.data(), kExifHeader, sizeof(kExifHeader)) != 0) continue;
    ExifReader reader(payload.subspan(sizeof(kExifHeader)));
    if (!reader.read(density))
      return XPSFail(context_.log, XPSResult::InvalidJPEG, "JPEG error: %s in \"%s\"", kExifMessages[0], context_.name);
  }
  return XPSResult::Ok;
}

XPSResult JPEGImageDecoder::open(XPSInputStream& stream, const Repair& repair) {
  library_.err = jpeg_std_error(&errors_.library);
  errors_.library.error_exit = errorExit;
  errors_.library.output_message = outputMessage;
  errors_.library.addon_message_table = kExifMessages;
  errors_.library.first_addon_message = kCorruptAPP1;
  errors_.library.last_addon_message = kUnknownAPP1;
  if (!createDecompress(&library_, errors_)) return failedOpen();
  created_ = true;
  // The library has no allocation hook; this bounds what it takes for its large buffers.
  library_.mem->max_memory_to_use = saturate<long>(context_.maxBytes);

  source_.stream = &stream;
  source_.repair = repair;
  source_.library.init_source = initSource;
  source_.library.fill_input_buffer = fillInputBuffer;
  source_.library.skip_input_data = skipInputData;
  source_.library.resync_to_restart = jpeg_resync_to_restart;
  source_.library.term_source = termSource;
  library_.src = &source_.library;
  jpeg_save_markers(&library_, kAPP1, kLongestMarker);
  jpeg_save_markers(&library_, kAPP2, kLongestMarker);

  int answer = 0;
  if (!readHeader(&library_, errors_, answer)) return failedOpen();
  if (answer != JPEG_HEADER_OK) return kNotThisFormat;

  JOCTET* profile = nullptr;
  unsigned profileBytes = 0;
  if (!readProfile(&library_, errors_, profile, profileBytes)) return failedOpen();
  if (profile != nullptr) {
    const bool copied = profile_.allocate(context_.memory, profileBytes);
    if (copied) std::memcpy(profile_.data(), profile, profileBytes);
    std::free(profile);
    if (!copied) return XPSResult::OutOfMemory;
  }

  Density density{library_.density_unit, library_.X_density, library_.Y_density};
  RETURN_IF_FAILED(readExif(density));
  // A JFIF density without unit (also the library's 1:1 when there is no JFIF marker) is only the
  // pixels' aspect ratio: a unit from Exif data does not make it a resolution where the Exif data
  // gives none of its own, which would draw the image at 1 dpi.
  if (library_.density_unit == kNoUnit) {
    if (!density.exifX) density.x = 0;
    if (!density.exifY) density.y = 0;
  }
  switch (density.unit) {
    case kDotsPerCentimetre:
      info_.xdpi = saturate<std::uint16_t>(density.x * 2.54 + 0.5);
      info_.ydpi = saturate<std::uint16_t>(density.y * 2.54 + 0.5);
      break;
    case kDotsPerInch:
      info_.xdpi = density.x;
      info_.ydpi = density.y;
      break;
    case kNoUnit: break;
    default:
      return XPSFail(context_.log, XPSResult::InvalidValue, "Invalid resolution value(s) in \"%s\"", context_.name);
  }

  if (!startDecompress(&library_, errors_)) return failedOpen();
  info_.width = library_.output_width;
  info_.height = library_.output_height;
  info_.components = saturate<std::uint16_t>(library_.output_components);
  info_.bitsPerComponent = saturate<std::uint16_t>(library_.data_precision);
  // Adobe's CMYK files store their inks inverted.
  invert_ = library_.saw_Adobe_marker && library_.out_color_space == JCS_CMYK;
  const auto rowBytes = checkedMultiply(info_.width, info_.components);
  if (!rowBytes || *rowBytes > context_.maxBytes || !row_.allocate(context_.memory, *rowBytes))
    return XPSResult::OutOfMemory;
  return XPSResult::Ok;
}

XPSResult JPEGImageDecoder::readInto(std::uint8_t* out) {
  if (broken_) return XPSResult::Undefined;
  if (library_.output_scanline >= library_.output_height) return XPSResult::EndOfData;
  JDIMENSION count = 0;
  if (!readScanline(&library_, errors_, out, count)) {
    broken_ = true;
    return XPSResult::Undefined;
  }
  if (count != 1) return XPSResult::IOError;
  if (invert_) {
    const std::size_t samples = row_.size();
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>(255 - out[i]);
  }
  return XPSResult::Ok;
}

XPSResult JPEGImageDecoder::XPSImageReadRow(ImageRow& row) {
  RETURN_IF_FAILED(readInto(row_.data()));
  row = {row_.span(), {}};
  return XPSResult::Ok;
}

// A row that fits the caller's bytes exactly is decoded there, not copied there after.
XPSResult JPEGImageDecoder::XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels,
                                                std::span<std::uint8_t> alpha) {
  if (pixels.size() != row_.size() || !alpha.empty()) return XPSImageDecoder::XPSImageReadRowInto(row, pixels, alpha);
  RETURN_IF_FAILED(readInto(pixels.data()));
  row = {ByteSpan(pixels.data(), pixels.size()), {}};
  return XPSResult::Ok;
}

XPSResult XPSJPEGImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                           pmUnique<XPSImageDecoder>& decoder) {
  XPSInputStream* stream = nullptr;
  RETURN_IF_FAILED(source.XPSImageSourceOpen(stream));
  auto jpeg = context.memory.makeUnique<JPEGImageDecoder>(context);
  if (jpeg == nullptr) return XPSResult::OutOfMemory;
  XPSResult result = jpeg->open(*stream, {});
  if (result != XPSResult::Ok && jpeg->mayBeMended()) {
    // The file is read again: with the height that follows the first scan in the frame header,
    // or as if it ended before the segment that its end cuts short.
    RETURN_IF_FAILED(source.XPSImageSourceOpen(stream));
    Repair repair;
    if (jpeg->heightMissing()) {
      repair.lineCount = findLineCount(*stream);
    } else {
      repair.end = findCutSegment(*stream);
    }
    if (!repair.lineCount && !repair.end) return jpeg->logFailure();
    RETURN_IF_FAILED(source.XPSImageSourceOpen(stream));
    jpeg = context.memory.makeUnique<JPEGImageDecoder>(context);
    if (jpeg == nullptr) return XPSResult::OutOfMemory;
    result = jpeg->open(*stream, repair);
  }
  RETURN_IF_FAILED(result);
  decoder = std::move(jpeg);
  return XPSResult::Ok;
}

}  // namespace xpsrender
