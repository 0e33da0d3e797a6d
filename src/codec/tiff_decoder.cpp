// TIFF images, read by libtiff from a copy of the whole part in memory.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include <tiffio.h>

#include "base/bytes.h"
#include "base/checked.h"
#include "base/scope_exit.h"
#include "codec/alpha_split.h"
#include "codec/image_formats.h"
#include "platform/shared_library.h"

namespace xpsrender {

namespace {

// Turns a TIFF part into rows of pixels for the renderer, one row per call. Opening checks the
// byte-order mark, loads libtiff at run time, reads the tags into a layout, and sizes the buffers
// from that layout, so these steps must keep their order. Each row request then fetches a file
// row, straight from a scanline or out of a cached band of tiles or plane strips, and either hands
// it out as read or converts it to bytes with alpha kept apart. Errors that libtiff reports
// through its callbacks set a shared mark, which is tested after opening and after each fetch.
// Rows go out in ascending order, and a failed row ends the decoding.
constexpr std::size_t kMessageBytes = 300;
// Bounds the array of plane pointers: readSampleLayout refuses a larger sample count, so indexing
// that array by sample number stays within it.
constexpr int kMaxSamples = 16;

// A value of the file's byte order.
template <typename T>
T load(bool little, const std::uint8_t* bytes) {
  // TIFF files declare their own byte order, so multi-byte values taken straight from the part's
  // bytes must go through here. Values that libtiff returns are already in the machine's order.
  return little ? loadLittleEndian<T>(bytes) : loadBigEndian<T>(bytes);
}

// The ExtraSamples values.
enum ExtraSample : std::uint16_t { kUnspecified = 0, kAssociatedAlpha = 1, kUnassociatedAlpha = 2 };

// libtiff, opened once a part is seen to be a TIFF image, and the functions that the decoder calls.
struct TIFFLibrary {
  TIFFLibrary() : library(XPSRENDER_TIFF_LIBRARY) {}
  // False, with the library's error, when it or one of its functions cannot be had.
  bool bind() {
    // The chain stops at the first function that cannot be bound, so the library's error describes
    // that one. A function added to the struct needs its own entry here, or its pointer stays
    // null.
    return library.loaded() && library.bind("TIFFClientOpenExt", TIFFClientOpenExt) &&
           library.bind("TIFFClose", TIFFClose) && library.bind("TIFFComputeStrip", TIFFComputeStrip) &&
           library.bind("TIFFCurrentDirOffset", TIFFCurrentDirOffset) && library.bind("TIFFGetField", TIFFGetField) &&
           library.bind("TIFFGetFieldDefaulted", TIFFGetFieldDefaulted) &&
           library.bind("TIFFIsBigTIFF", TIFFIsBigTIFF) && library.bind("TIFFIsTiled", TIFFIsTiled) &&
           library.bind("TIFFOpenOptionsAlloc", TIFFOpenOptionsAlloc) &&
           library.bind("TIFFOpenOptionsFree", TIFFOpenOptionsFree) &&
           library.bind("TIFFOpenOptionsSetErrorHandlerExtR", TIFFOpenOptionsSetErrorHandlerExtR) &&
           library.bind("TIFFOpenOptionsSetMaxSingleMemAlloc", TIFFOpenOptionsSetMaxSingleMemAlloc) &&
           library.bind("TIFFOpenOptionsSetWarningHandlerExtR", TIFFOpenOptionsSetWarningHandlerExtR) &&
           library.bind("TIFFReadEncodedStrip", TIFFReadEncodedStrip) &&
           library.bind("TIFFReadScanline", TIFFReadScanline) && library.bind("TIFFReadTile", TIFFReadTile) &&
           library.bind("TIFFScanlineSize", TIFFScanlineSize) && library.bind("TIFFSetField", TIFFSetField) &&
           library.bind("TIFFStripSize", TIFFStripSize) && library.bind("TIFFTileRowSize", TIFFTileRowSize) &&
           library.bind("TIFFTileSize", TIFFTileSize);
  }

  platform::SharedLibrary library;
  // Each pointer takes its signature from the declaration in tiffio.h. The leading :: is needed
  // because the member has the same name as the global function; decltype does not evaluate its
  // operand, so this creates no link-time reference to libtiff.
  decltype(&::TIFFClientOpenExt) TIFFClientOpenExt = nullptr;
  decltype(&::TIFFClose) TIFFClose = nullptr;
  decltype(&::TIFFComputeStrip) TIFFComputeStrip = nullptr;
  decltype(&::TIFFCurrentDirOffset) TIFFCurrentDirOffset = nullptr;
  decltype(&::TIFFGetField) TIFFGetField = nullptr;
  decltype(&::TIFFGetFieldDefaulted) TIFFGetFieldDefaulted = nullptr;
  decltype(&::TIFFIsBigTIFF) TIFFIsBigTIFF = nullptr;
  decltype(&::TIFFIsTiled) TIFFIsTiled = nullptr;
  decltype(&::TIFFOpenOptionsAlloc) TIFFOpenOptionsAlloc = nullptr;
  decltype(&::TIFFOpenOptionsFree) TIFFOpenOptionsFree = nullptr;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) TIFFOpenOptionsSetErrorHandlerExtR = nullptr;
  decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) TIFFOpenOptionsSetMaxSingleMemAlloc = nullptr;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) TIFFOpenOptionsSetWarningHandlerExtR = nullptr;
  decltype(&::TIFFReadEncodedStrip) TIFFReadEncodedStrip = nullptr;
  decltype(&::TIFFReadScanline) TIFFReadScanline = nullptr;
  decltype(&::TIFFReadTile) TIFFReadTile = nullptr;
  decltype(&::TIFFScanlineSize) TIFFScanlineSize = nullptr;
  decltype(&::TIFFSetField) TIFFSetField = nullptr;
  decltype(&::TIFFStripSize) TIFFStripSize = nullptr;
  decltype(&::TIFFTileRowSize) TIFFTileRowSize = nullptr;
  decltype(&::TIFFTileSize) TIFFTileSize = nullptr;
};

class TIFFImageDecoder final : public XPSImageDecoder {
 public:
  explicit TIFFImageDecoder(const ImageDecodeContext& context) : context_(context) {}
  // libtiff keeps the address of this object as its client handle and passes it to every callback,
  // so the decoder must not be copied or change its address while the image is open.
  TIFFImageDecoder(const TIFFImageDecoder&) = delete;
  TIFFImageDecoder& operator=(const TIFFImageDecoder&) = delete;
  ~TIFFImageDecoder() override {
    // The destructor body runs before the members are destroyed, so the bytes and the loaded
    // library still exist while TIFFClose runs. The pointer is null when open failed before or
    // during the libtiff call.
    if (tiff_ != nullptr) api_->TIFFClose(tiff_);
  }

  XPSResult open(XPSImageSource& source);
  XPSResult XPSImageReadRow(ImageRow& row) override;

 private:
  // Client procedures over the part's bytes, where the package holds them or in a copy.
  static tmsize_t readProc(thandle_t handle, void* destination, tmsize_t count);
  // The image is opened for reading, so a write reports that nothing was written.
  static tmsize_t writeProc(thandle_t, void*, tmsize_t) { return 0; }
  static toff_t seekProc(thandle_t handle, toff_t offset, int whence);
  // There is nothing to close: the bytes belong to the decoder and are released with it.
  static int closeProc(thandle_t) { return 0; }
  static toff_t sizeProc(thandle_t handle) { return static_cast<TIFFImageDecoder*>(handle)->bytes_.size(); }
  // Zero means that no mapping is available, which leaves libtiff to fetch its data through
  // readProc and seekProc.
  static int mapProc(thandle_t, void**, toff_t*) { return 0; }
  static void unmapProc(thandle_t, void*, toff_t) {}
  static int errorHandler(TIFF*, void* handle, const char* module, const char* format, va_list arguments);
  static int warningHandler(TIFF*, void* handle, const char* module, const char* format, va_list arguments);

  void logMessage(bool error, const char* format, va_list arguments);
  XPSResult readLayout();
  XPSResult readSize();
  XPSResult readSampleLayout(std::uint16_t& inkSet);
  XPSResult readColourSamples(std::uint16_t inkSet);
  std::uint64_t directoryCount(std::uint16_t tag) const;
  XPSResult readPalette();
  XPSResult readProfile();
  XPSResult allocateBuffers();
  XPSResult fetchRow(std::uint32_t y);
  void convertRow();
  unsigned sample(std::size_t x, int index) const;

  ImageDecodeContext context_;
  ImageBytes bytes_;
  // Read offset within the bytes. seekProc keeps it no greater than their size, and readProc
  // depends on that.
  std::size_t position_ = 0;
  std::optional<TIFFLibrary> library_;
  // Points into library_, and is set once all functions are bound. Code that runs after that point
  // in open may use it without a null test.
  TIFFLibrary* api_ = nullptr;
  TIFF* tiff_ = nullptr;
  // Set by libtiff's error callback. It catches problems that libtiff reports while the call
  // itself still returns success.
  bool errorMark_ = false;
  // Once a row has failed, later requests fail too, without calling libtiff again.
  bool broken_ = false;
  std::uint32_t nextRow_ = 0;

  std::uint16_t bits_ = 1;
  std::uint16_t samples_ = 1;  // per pixel, in the file
  std::uint16_t photometric_ = PHOTOMETRIC_MINISBLACK;
  std::uint16_t compression_ = COMPRESSION_NONE;
  bool separate_ = false;
  bool tiled_ = false;
  bool palette_ = false;
  bool associated_ = false;
  bool packed_ = false;  // rows go out as read: 8-bit or bi-level pixels without alpha
  int colourSamples_ = 1;
  // Index of the alpha sample within a pixel, or -1 when the image has none.
  int alphaSample_ = -1;
  pmBuffer<std::uint8_t> map_;  // R, G, B for each palette index

  // Where the file's row is: one buffer, or one a sample for separate planes.
  std::array<std::uint8_t*, kMaxSamples> planes_{};
  pmBuffer<std::uint8_t> scanline_;
  // Tiled and separate images are read a band of rows at a time.
  pmBuffer<std::uint8_t> band_;
  pmBuffer<std::uint8_t> tile_;
  std::uint32_t bandTop_ = 0;
  std::uint32_t bandRows_ = 0;
  // False until the first band has been requested; bandTop_ starts at 0 and would otherwise pass
  // for a band already read.
  bool bandValid_ = false;
  std::size_t bandStride_ = 0;  // bytes of one row of one plane
  std::size_t bandPlaneBytes_ = 0;

  pmBuffer<std::uint8_t> pixels_;
  pmBuffer<std::uint8_t> alpha_;
};

tmsize_t TIFFImageDecoder::readProc(thandle_t handle, void* destination, tmsize_t count) {
  auto& decoder = *static_cast<TIFFImageDecoder*>(handle);
  // Also keeps a negative count from becoming a huge unsigned size in the cast below.
  if (count <= 0) return 0;
  // Cannot wrap, since the position never exceeds the size. At the end of the data it is 0, and a
  // request that crosses the end gets a short count.
  const std::size_t left = decoder.bytes_.size() - decoder.position_;
  const std::size_t taken = std::min(left, static_cast<std::size_t>(count));
  std::memcpy(destination, decoder.bytes_.data() + decoder.position_, taken);
  decoder.position_ += taken;
  return static_cast<tmsize_t>(taken);
}

toff_t TIFFImageDecoder::seekProc(thandle_t handle, toff_t offset, int whence) {
  auto& decoder = *static_cast<TIFFImageDecoder*>(handle);
  const std::size_t size = decoder.bytes_.size();
  std::uint64_t target = offset;
  // Offsets are unsigned, so a backward seek arrives as a very large number and relies on
  // wrapping: from position 100, an offset of -20 arrives as 2^64 - 20, and the sum wraps to 80.
  if (whence == SEEK_CUR) target = decoder.position_ + offset;
  if (whence == SEEK_END) target = size + offset;
  // Refuses targets past the end, including those that wrapped below zero, and leaves the position
  // unchanged. A target equal to the size is allowed; the next read then returns 0.
  if (target > size) return static_cast<toff_t>(-1);
  decoder.position_ = static_cast<std::size_t>(target);
  return decoder.position_;
}

// libtiff's messages go to the log, bounded; an error marks the image, a warning clears the mark.
void TIFFImageDecoder::logMessage(bool error, const char* format, va_list arguments) {
  char message[kMessageBytes];
  const int lead = std::snprintf(message, sizeof(message), error ? "Error - " : "Warning - ");
  // The prefix takes 8 or 10 characters, and the message gets what remains of the buffer.
  // vsnprintf cuts longer text and still terminates it.
  std::vsnprintf(message + lead, sizeof(message) - static_cast<std::size_t>(lead), format, arguments);
  // The finished text is passed as an argument to "%s", so a percent sign in it is not taken as a
  // format directive.
  XPSLog(context_.log, error ? XPSResult::InvalidTIFF : XPSResult::Undefined, "%s", message);
  errorMark_ = error;
}

int TIFFImageDecoder::errorHandler(TIFF*, void* handle, const char*, const char* format, va_list arguments) {
  static_cast<TIFFImageDecoder*>(handle)->logMessage(true, format, arguments);
  // A nonzero result tells libtiff that the message has been handled, so it does not go on to the
  // process-wide handler as well.
  return 1;
}

int TIFFImageDecoder::warningHandler(TIFF*, void* handle, const char*, const char* format, va_list arguments) {
  static_cast<TIFFImageDecoder*>(handle)->logMessage(false, format, arguments);
  return 1;
}

XPSResult TIFFImageDecoder::open(XPSImageSource& source) {
  switch (XPSImageReadWhole(context_, source, bytes_)) {
    case XPSResult::Ok: break;
    case XPSResult::IOError:
    case XPSResult::OutOfMemory: return XPSResult::OutOfMemory;
    default: return XPSResult::IOError;
  }
  if (bytes_.empty()) return XPSResult::Undefined;
  // TIFF begins with II for little-endian or MM for big-endian. Testing this first means that
  // parts in other formats never cause libtiff to be loaded. directoryCount relies on the first
  // byte being one of these two.
  if (bytes_.size() < 2 || !((bytes_[0] == 'I' && bytes_[1] == 'I') || (bytes_[0] == 'M' && bytes_[1] == 'M')))
    return kNotThisFormat;

  if (!library_.emplace().bind())
    return XPSFail(context_.log, XPSResult::IMGError, "TIFF image \"%s\" cannot be read: %s", context_.name,
                   library_->library.error().c_str());
  api_ = &*library_;
  TIFFOpenOptions* options = api_->TIFFOpenOptionsAlloc();
  if (options == nullptr) return XPSResult::OutOfMemory;
  // The options are needed only during the open call, as libtiff copies what it keeps. This
  // releases them on every return below, whether the open succeeds or fails.
  const ScopeExit freeOptions([this, options] { api_->TIFFOpenOptionsFree(options); });
  // Limits any single allocation inside libtiff to the same budget that allocateBuffers applies to
  // its own buffers, so a file with absurd sizes fails instead of exhausting memory.
  api_->TIFFOpenOptionsSetMaxSingleMemAlloc(options, saturate<tmsize_t>(context_.maxBytes));
  api_->TIFFOpenOptionsSetErrorHandlerExtR(options, errorHandler, this);
  api_->TIFFOpenOptionsSetWarningHandlerExtR(options, warningHandler, this);
  // libtiff names the file in its messages.
  char name[128] = {};
  // Copies at most 127 characters into a zeroed array, so the name is terminated even when it is
  // cut.
  context_.name.copy(name, sizeof(name) - 1);
  // In the mode, "r" opens for reading and "m" turns off memory mapping. The client handle is this
  // object, which the callbacks cast back.
  tiff_ = api_->TIFFClientOpenExt(name, "rm", this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                                  unmapProc, options);
  // A failed open with an error reported means a bad file; without one, it is put down to lack of
  // memory.
  if (tiff_ == nullptr) return errorMark_ ? XPSResult::InvalidTIFF : XPSResult::OutOfMemory;
  if (errorMark_) return XPSResult::InvalidTIFF;
  RETURN_IF_FAILED(readLayout());
  RETURN_IF_FAILED(allocateBuffers());
  // Reading tags and asking for sizes can report errors without a failing return value, so the
  // mark is tested once more before the image is accepted.
  return errorMark_ ? XPSResult::InvalidTIFF : XPSResult::Ok;
}

XPSResult TIFFImageDecoder::readLayout() {
  // The later steps build on the earlier ones: the colour samples need the sample count, depth and
  // planes, and the palette needs the depth and the photometric found before it.
  RETURN_IF_FAILED(readSize());
  std::uint16_t inkSet = INKSET_CMYK;
  RETURN_IF_FAILED(readSampleLayout(inkSet));
  RETURN_IF_FAILED(readColourSamples(inkSet));
  if (palette_) RETURN_IF_FAILED(readPalette());
  return readProfile();
}

// The size in pixels and the resolution in dots an inch.
XPSResult TIFFImageDecoder::readSize() {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (api_->TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      api_->TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) != 1)
    return XPSFail(context_.log, XPSResult::InvalidTIFF, "TIFF image \"%s\" has no size", context_.name);
  info_.width = width;
  info_.height = height;

  std::uint16_t unit = RESUNIT_INCH;
  float xResolution = 0;
  float yResolution = 0;
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
  // An absent resolution tag leaves the value at 0, which ends up as a resolution of 0.
  api_->TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &xResolution);
  api_->TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &yResolution);
  // Without a unit the resolutions give only the pixels' aspect ratio: taken as dots an inch, a
  // 1:1 ratio would draw the image at 1 dpi. The resolution stays unknown.
  if (unit == RESUNIT_NONE) return XPSResult::Ok;
  const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
  const double rounding = unit == RESUNIT_CENTIMETER ? 0.5 : 0.0;
  // Dots per centimetre become dots per inch: 118.11 × 2.54 = 299.9994, and the added 0.5 makes
  // 300.4994, so that dropping the fraction gives 300 and not 299.
  info_.xdpi = saturate<std::uint16_t>(xResolution * scale + rounding);
  info_.ydpi = saturate<std::uint16_t>(yResolution * scale + rounding);
  return XPSResult::Ok;
}

// How samples are stored: their count, depth, format, planes and interpretation, and the compression.
XPSResult TIFFImageDecoder::readSampleLayout(std::uint16_t& inkSet) {
  // Absent sizes take TIFF's defaults: one sample of one bit.
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples_);
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits_);
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression_);
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_INKSET, &inkSet);
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
  // Without the tag the meaning is taken from the sample count: three or more samples are read as
  // RGB, fewer as gray with 0 black.
  if (api_->TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric_) != 1)
    photometric_ = samples_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // With one sample a pixel both planar arrangements store the same bytes, so such an image takes
  // the simpler scanline path.
  separate_ = planar == PLANARCONFIG_SEPARATE && samples_ > 1;
  tiled_ = api_->TIFFIsTiled(tiff_) != 0;
  info_.bitsPerComponent = bits_;

  if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16)
    return XPSFail(context_.log, XPSResult::WrongType, "Unsupported image component bit-depth %d", bits_);
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID)
    return XPSFail(context_.log, XPSResult::WrongType, "Unsupported TIFF sample format %d in \"%s\"", format,
                   context_.name);
  if (samples_ == 0 || samples_ > kMaxSamples)
    return XPSFail(context_.log, XPSResult::InvalidTIFF, "TIFF image \"%s\" has %d samples a pixel", context_.name,
                   samples_);
  return XPSResult::Ok;
}

// Which samples are colours and which is alpha, and how rows go out.
XPSResult TIFFImageDecoder::readColourSamples(std::uint16_t inkSet) {
  // Colour samples of the photometric interpretation. JPEG-compressed YCbCr comes out as RGB.
  std::uint16_t extraCount = 0;
  std::uint16_t* extras = nullptr;
  api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
  // libtiff declares samples beyond the photometric's colours extra, unspecified ones, whether the
  // file says so or not; only the file's own values count.
  extraCount = static_cast<std::uint16_t>(std::min<std::uint64_t>(extraCount, directoryCount(TIFFTAG_EXTRASAMPLES)));
  // Keeps the subtraction for other ink sets below from going negative.
  if (extraCount > samples_) extraCount = samples_;
  switch (photometric_) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: colourSamples_ = 1; break;
    case PHOTOMETRIC_PALETTE:
      colourSamples_ = 1;
      palette_ = true;
      break;
    case PHOTOMETRIC_YCBCR:
      if (compression_ != COMPRESSION_JPEG || separate_)
        return XPSFail(context_.log, XPSResult::WrongType, "Unsupported YCbCr TIFF image \"%s\"", context_.name);
      // Must come before allocateBuffers, because the colour mode changes the row, strip and tile
      // sizes that libtiff reports for subsampled data.
      api_->TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric_ = PHOTOMETRIC_RGB;
      [[fallthrough]];
    case PHOTOMETRIC_RGB: colourSamples_ = 3; break;
    // For ink sets other than CMYK, whatever is not extra is an ink: six samples with one extra
    // give five colours. If all samples are extra the result is 0, which the test below refuses.
    case PHOTOMETRIC_SEPARATED: colourSamples_ = inkSet == INKSET_CMYK ? 4 : samples_ - extraCount; break;
    default:
      return XPSFail(context_.log, XPSResult::WrongType, "Unsupported TIFF photometric interpretation %d in \"%s\"",
                     photometric_, context_.name);
  }
  if (colourSamples_ < 1 || colourSamples_ > samples_)
    return XPSFail(context_.log, XPSResult::InvalidTIFF, "TIFF image \"%s\" has too few samples", context_.name);
  // The first extra sample is alpha when it says so, or when it is unspecified and the pixel has
  // more samples than its colours.
  if (extraCount > 0 && samples_ > colourSamples_ &&
      (extras[0] == kAssociatedAlpha || extras[0] == kUnassociatedAlpha || extras[0] == kUnspecified)) {
    // Extra samples follow the colours within a pixel, so the first one has the index equal to the
    // colour count.
    alphaSample_ = colourSamples_;
    associated_ = extras[0] == kAssociatedAlpha;
  }
  info_.hasAlpha = alphaSample_ >= 0;
  // A palette image stores one index a pixel but goes out as R, G and B.
  info_.components = static_cast<std::uint16_t>(palette_ ? 3 : colourSamples_);
  // Other depths, separate planes, palettes, alpha and surplus samples all need convertRow. Packed
  // rows need at most an inversion, so no pixel buffer is allocated for them.
  packed_ = !palette_ && !separate_ && !info_.hasAlpha && samples_ == colourSamples_ &&
            (bits_ == 8 || (bits_ == 1 && samples_ == 1));
  // Bi-level rows are handed out packed; other 1-bit samples become bytes.
  if (bits_ == 1 && !(packed_ && samples_ == 1)) info_.bitsPerComponent = 8;
  return XPSResult::Ok;
}

// The number of values of the tag in the image's directory as the file stores it; 0 when absent.
std::uint64_t TIFFImageDecoder::directoryCount(std::uint16_t tag) const {
  const bool big = api_->TIFFIsBigTIFF(tiff_) != 0;
  const bool little = bytes_[0] == 'I';
  // A classic directory starts with a 2-byte entry count followed by 12-byte entries; BigTIFF uses
  // 8 bytes and 20 bytes. In both, an entry holds its tag at offset 0, its type at 2 and its value
  // count at 4.
  const std::size_t countBytes = big ? 8 : 2;
  const std::size_t entryBytes = big ? 20 : 12;
  const std::uint64_t directory = api_->TIFFCurrentDirOffset(tiff_);
  if (directory >= bytes_.size() || !fitsWithin(static_cast<std::size_t>(directory), countBytes, bytes_.size()))
    return 0;
  const std::uint8_t* const at = bytes_.data() + directory;
  const std::uint64_t entries = big ? load<std::uint64_t>(little, at) : load<std::uint16_t>(little, at);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::size_t entry =
        static_cast<std::size_t>(directory) + countBytes + static_cast<std::size_t>(i) * entryBytes;
    // The entry count comes from the file and may be far too large. Checking each entry against
    // the size of the data ends the loop there, with the tag treated as absent.
    if (!fitsWithin(entry, entryBytes, bytes_.size())) return 0;
    const std::uint8_t* const field = bytes_.data() + entry;
    if (load<std::uint16_t>(little, field) == tag)
      return big ? load<std::uint64_t>(little, field + 4) : load<std::uint32_t>(little, field + 4);
  }
  return 0;
}

// The colour map of a palette image, as bytes.
XPSResult TIFFImageDecoder::readPalette() {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (api_->TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1)
    return XPSFail(context_.log, XPSResult::InvalidTIFF, "TIFF palette image \"%s\" has no colour map", context_.name);
  // One entry for each value an index can take, for example 16 for 4-bit samples. An index from
  // sample() therefore always lies inside the map.
  const std::size_t entries = std::size_t{1} << bits_;
  // Old files store 8-bit maps; a map with any entry of 256 or more has 16-bit entries.
  bool wide = false;
  // The whole map is scanned before any entry is converted, since one large entry decides the
  // scale for all. In a wide map 0x8000 becomes 128; in a narrow one 128 stays 128.
  for (std::size_t i = 0; i < entries; ++i) wide = wide || red[i] > 255 || green[i] > 255 || blue[i] > 255;
  if (!map_.allocate(context_.memory, entries * 3)) return XPSResult::OutOfMemory;
  for (std::size_t i = 0; i < entries; ++i) {
    const int shift = wide ? 8 : 0;
    map_[i * 3] = static_cast<std::uint8_t>(red[i] >> shift);
    map_[i * 3 + 1] = static_cast<std::uint8_t>(green[i] >> shift);
    map_[i * 3 + 2] = static_cast<std::uint8_t>(blue[i] >> shift);
  }
  return XPSResult::Ok;
}

// The embedded colour profile, when there is one.
XPSResult TIFFImageDecoder::readProfile() {
  std::uint32_t profileBytes = 0;
  void* profile = nullptr;
  if (api_->TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &profileBytes, &profile) == 1 && profileBytes != 0 &&
      profile != nullptr) {
    if (!profile_.allocate(context_.memory, profileBytes)) return XPSResult::OutOfMemory;
    // The profile memory belongs to libtiff and goes away when the image is closed, so the decoder
    // keeps its own copy.
    std::memcpy(profile_.data(), profile, profileBytes);
  }
  return XPSResult::Ok;
}

XPSResult TIFFImageDecoder::allocateBuffers() {
  const std::size_t planes = separate_ ? samples_ : 1;
  if (tiled_) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    api_->TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
    api_->TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength);
    const tmsize_t tileRow = api_->TIFFTileRowSize(tiff_);
    const tmsize_t tileBytes = api_->TIFFTileSize(tiff_);
    if (tileWidth == 0 || tileLength == 0 || tileRow <= 0 || tileBytes <= 0)
      return XPSFail(context_.log, XPSResult::InvalidTIFF, "TIFF image \"%s\" has bad tiles", context_.name);
    // Rounds up so that a partly used last tile counts: a width of 1000 with tiles of 256 gives 4.
    // The band row therefore has room for whole tiles, padding included. The width is widened
    // first so that the sum does not wrap in 32 bits.
    const std::size_t across = (std::size_t{info_.width} + tileWidth - 1) / tileWidth;
    bandStride_ = across * static_cast<std::size_t>(tileRow);
    bandRows_ = tileLength;
  } else if (separate_) {
    std::uint32_t rowsPerStrip = 0;
    api_->TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The default for RowsPerStrip is the largest 32-bit value, meaning one strip for the whole
    // image, so it is cut to the height. The lower bound of 1 keeps fetchRow from dividing by
    // zero, and the inner max keeps the bounds in order for a height of 0.
    bandRows_ = std::clamp<std::uint32_t>(rowsPerStrip, 1, std::max<std::uint32_t>(info_.height, 1));
    const tmsize_t stripBytes = api_->TIFFStripSize(tiff_);
    if (stripBytes <= 0) return XPSResult::InvalidTIFF;
    bandStride_ = static_cast<std::size_t>(api_->TIFFScanlineSize(tiff_));
  }
  if (tiled_ || separate_) {
    // These factors come from the file, so a product that overflows gives an empty optional and is
    // refused like one over the budget.
    const auto planeBytes = checkedMultiply(bandStride_, bandRows_);
    const auto bandBytes = planeBytes ? checkedMultiply(*planeBytes, planes) : std::nullopt;
    if (!bandBytes || *bandBytes > context_.maxBytes || !band_.allocate(context_.memory, *bandBytes))
      return XPSResult::OutOfMemory;
    bandPlaneBytes_ = *planeBytes;
    // One decoded tile or strip lands here before it is copied into the band. TIFFReadTile takes
    // no buffer size, so this must hold a full TIFFTileSize.
    const tmsize_t pieceBytes = tiled_ ? api_->TIFFTileSize(tiff_) : api_->TIFFStripSize(tiff_);
    if (pieceBytes <= 0 || static_cast<std::size_t>(pieceBytes) > context_.maxBytes ||
        !tile_.allocate(context_.memory, static_cast<std::size_t>(pieceBytes)))
      return XPSResult::OutOfMemory;
  } else {
    const tmsize_t scanline = api_->TIFFScanlineSize(tiff_);
    if (scanline <= 0 || !scanline_.allocate(context_.memory, static_cast<std::size_t>(scanline)))
      return XPSResult::OutOfMemory;
    planes_[0] = scanline_.data();
  }
  if (!packed_) {
    // One byte for each component, whatever the depth in the file, as convertRow reduces every
    // sample to a byte.
    const auto rowBytes = checkedMultiply(info_.width, info_.components);
    if (!rowBytes || *rowBytes > context_.maxBytes || !pixels_.allocate(context_.memory, *rowBytes))
      return XPSResult::OutOfMemory;
  }
  if (info_.hasAlpha && !alpha_.allocate(context_.memory, info_.width)) return XPSResult::OutOfMemory;
  return XPSResult::Ok;
}

// Points `planes_` at row `y` of the file, reading a new band when the row lies outside the last.
XPSResult TIFFImageDecoder::fetchRow(std::uint32_t y) {
  if (!tiled_ && !separate_) {
    if (api_->TIFFReadScanline(tiff_, scanline_.data(), y, 0) < 0) return XPSResult::InvalidTIFF;
    return XPSResult::Ok;
  }
  const std::size_t planes = separate_ ? samples_ : 1;
  if (!bandValid_ || y < bandTop_ || y >= bandTop_ + bandRows_) {
    // Rounds down to the first row of the tile or strip: with 128 rows a band, row 300 gives 256,
    // and the pointers set below lie 44 rows into the band.
    bandTop_ = y / bandRows_ * bandRows_;
    bandValid_ = true;
    for (std::size_t plane = 0; plane < planes; ++plane) {
      std::uint8_t* band = band_.data() + plane * bandPlaneBytes_;
      if (tiled_) {
        std::uint32_t tileWidth = 0;
        api_->TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth);
        const std::size_t tileRow = static_cast<std::size_t>(api_->TIFFTileRowSize(tiff_));
        for (std::uint32_t x = 0, column = 0; x < info_.width; x += tileWidth, ++column) {
          const tmsize_t got =
              api_->TIFFReadTile(tiff_, tile_.data(), x, bandTop_, 0, static_cast<std::uint16_t>(plane));
          if (got < 0) return XPSResult::InvalidTIFF;
          // Tiles hold their rows one after another, while the band holds whole image rows, so
          // each tile row is copied to its column's place in the matching band row.
          for (std::uint32_t r = 0; r < bandRows_; ++r)
            std::memcpy(band + r * bandStride_ + column * tileRow, tile_.data() + r * tileRow, tileRow);
        }
      } else {
        const tstrip_t strip = api_->TIFFComputeStrip(tiff_, bandTop_, static_cast<std::uint16_t>(plane));
        const tmsize_t got =
            api_->TIFFReadEncodedStrip(tiff_, strip, tile_.data(), static_cast<tmsize_t>(tile_.size()));
        if (got < 0) return XPSResult::InvalidTIFF;
        // The last strip may decode to fewer bytes than a full one, so the copy takes the count
        // actually returned, limited to the plane's share of the band.
        std::memcpy(band, tile_.data(), std::min(static_cast<std::size_t>(got), bandPlaneBytes_));
      }
    }
  }
  for (std::size_t plane = 0; plane < planes; ++plane)
    planes_[plane] = band_.data() + plane * bandPlaneBytes_ + (y - bandTop_) * bandStride_;
  return XPSResult::Ok;
}

// Sample `index` of pixel `x`, as stored.
unsigned TIFFImageDecoder::sample(std::size_t x, int index) const {
  // Separate planes have one row pointer a sample and are indexed by pixel; interleaved rows share
  // the first pointer and step by the samples in a pixel.
  const std::uint8_t* row = planes_[separate_ ? static_cast<std::size_t>(index) : 0];
  const std::size_t at = separate_ ? x : x * samples_ + static_cast<std::size_t>(index);
  switch (bits_) {
    case 8: return row[at];
    case 16: {
      std::uint16_t wide;
      // libtiff has already put 16-bit samples in the machine's byte order. memcpy avoids reading
      // through a pointer that may not be aligned.
      std::memcpy(&wide, row + at * 2, 2);
      return wide;
    }
    default: {
      const std::size_t bit = at * bits_;
      // Samples fill each byte from its high bits down. For 2-bit samples, sample 5 starts at bit
      // 10: byte 1, shifted right by 8 - 2 - 2 = 4, then masked with 3.
      return (row[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
    }
  }
}

// Samples of any depth as bytes; palette indices as their colours.
void TIFFImageDecoder::convertRow() {
  const auto toByte = [this](unsigned value) -> std::uint8_t {
    switch (bits_) {
      case 16: return static_cast<std::uint8_t>(value >> 8);
      case 8: return static_cast<std::uint8_t>(value);
      // Stretches the range so that the largest value becomes 255. The factors are 255, 85 and 17
      // for 1, 2 and 4 bits, all exact; a 4-bit 9 becomes 153.
      default: return static_cast<std::uint8_t>(value * (255u / ((1u << bits_) - 1)));
    }
  };
  std::uint8_t* out = pixels_.data();
  // Bytes of colour followed by their alpha, pixel by pixel: the colour is the samples as stored.
  if (bits_ == 8 && !separate_ && !palette_ && alphaSample_ == colourSamples_ && samples_ == colourSamples_ + 1) {
    XPSSplitAlpha(planes_[0], info_.width, static_cast<std::size_t>(colourSamples_), out, alpha_.data());
    return;
  }
  for (std::size_t x = 0; x < info_.width; ++x) {
    if (palette_) {
      // Indices are used as stored, without toByte, because scaling them would point at the wrong
      // colours.
      std::memcpy(out, &map_[sample(x, 0) * 3], 3);
      out += 3;
    } else {
      for (int c = 0; c < colourSamples_; ++c) *out++ = toByte(sample(x, c));
    }
    if (alphaSample_ >= 0) alpha_[x] = toByte(sample(x, alphaSample_));
  }
}

XPSResult TIFFImageDecoder::XPSImageReadRow(ImageRow& row) {
  if (broken_) return XPSResult::InvalidTIFF;
  if (nextRow_ >= info_.height) return XPSResult::EndOfData;
  // The mark is tested as well as the result, so a row during which libtiff reported an error is
  // refused even if the read returned success.
  if (fetchRow(nextRow_) != XPSResult::Ok || errorMark_) {
    broken_ = true;
    return XPSResult::InvalidTIFF;
  }
  ++nextRow_;
  if (packed_) {
    // Bi-level rows leave with a set bit black, gray rows with 0 black.
    // libtiff hands out the file's bits in every compression, fax codes included.
    const bool invert = bits_ == 1 ? photometric_ == PHOTOMETRIC_MINISBLACK : photometric_ == PHOTOMETRIC_MINISWHITE;
    const std::span<std::uint8_t> bytes(planes_[0], rowBytes());
    // Inverts in place, in the scanline or the cached band. This works because the row counter
    // moves forward only, so no band row is inverted twice.
    if (invert)
      for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(~byte);
    // The row points into the decoder's own buffers, which the next request may overwrite; the
    // caller has to use or copy it before then.
    row = {bytes, {}};
    return XPSResult::Ok;
  }
  convertRow();
  if (photometric_ == PHOTOMETRIC_MINISWHITE)
    for (std::uint8_t& byte : pixels_) byte = static_cast<std::uint8_t>(255 - byte);
  // Associated alpha means that the colours were stored already multiplied by it. This works on
  // the bytes that convertRow has just written, so it has to follow that call.
  if (associated_) unpremultiplyRow(pixels_.span(), alpha_.span(), info_.components);
  row = {pixels_.span(), alpha_.span()};
  return XPSResult::Ok;
}

}  // namespace

XPSResult XPSTIFFImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                           pmUnique<XPSImageDecoder>& decoder) {
  auto tiff = context.memory.makeUnique<TIFFImageDecoder>(context);
  if (tiff == nullptr) return XPSResult::OutOfMemory;
  // On failure the local pointer destroys the decoder, which closes any open image, and the
  // caller's pointer is left as it was.
  RETURN_IF_FAILED(tiff->open(source));
  decoder = std::move(tiff);
  return XPSResult::Ok;
}

}  // namespace xpsrender
