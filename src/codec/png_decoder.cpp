// PNG images, read by libpng straight from the part stream, with the job's allocator.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <png.h>
#include <zlib.h>

// A row is taken from where libpng finished it, by the last of its row transforms.
#ifndef PNG_READ_USER_TRANSFORM_SUPPORTED
#error "libpng must call a reader's own row transform"
#endif

#include "base/checked.h"
#include "codec/alpha_split.h"
#include "codec/image_formats.h"
#include "codec/palette_rows.h"

namespace xpsrender {

namespace {

// The first bytes that must match the PNG signature before libpng is given the part.
constexpr std::size_t kSignatureBytes = 4;
// Where the header chunk's type and the colour type lie in a file: after the 8 bytes of the
// signature come the chunk's length and type, then the width, height and depth.
constexpr std::size_t kHeaderTypeAt = 12;
constexpr std::size_t kColourTypeAt = 25;
// The most entries that a palette may have.
constexpr std::size_t kPaletteEntries = 256;

// The most that one ancillary chunk may take once inflated: the largest output profiles are a
// few megabytes, and a compressed chunk can claim far more than the file holds.
constexpr std::size_t kLargestChunkBytes = std::size_t{64} << 20;

// Follows the chunks as libpng reads them and checks the checksum of each ancillary chunk:
// libpng drops an ancillary chunk whose checksum it finds wrong, so it is told not to look, and
// the warning is given here.
class AncillaryChecksums {
 public:
  // Calls `wrong` with the chunk's type for each ancillary chunk whose checksum is wrong.
  template <typename Wrong>
  void read(const std::uint8_t* bytes, std::size_t count, Wrong&& wrong);

 private:
  enum class Stage : std::uint8_t { Signature, Header, Data, Checksum };
  static constexpr std::uint8_t kAncillaryBit = 0x20;  // in the type's first letter
  // A chunk: its data length and type (4 bytes each), its data, then the checksum of type and data.
  static constexpr std::uint32_t kFileSignature = 8;
  static constexpr std::uint32_t kTypeAt = 4;
  static constexpr std::uint32_t kTypeBytes = 4;
  static constexpr std::uint32_t kHeaderBytes = kTypeAt + kTypeBytes;
  static constexpr std::uint32_t kChecksumBytes = 4;

  bool ancillary() const { return (header_[kTypeAt] & kAncillaryBit) != 0; }

  Stage stage_ = Stage::Signature;
  std::uint32_t left_ = kFileSignature;  // bytes of the stage still to come
  std::array<std::uint8_t, kHeaderBytes> header_{};
  std::array<std::uint8_t, kChecksumBytes> stored_{};
  uLong checksum_ = 0;
};

template <typename Wrong>
void AncillaryChecksums::read(const std::uint8_t* bytes, std::size_t count, Wrong&& wrong) {
  while (count > 0) {
    const auto taken = static_cast<std::uint32_t>(std::min<std::size_t>(left_, count));
    switch (stage_) {
      case Stage::Signature: break;
      case Stage::Header: std::memcpy(&header_[header_.size() - left_], bytes, taken); break;
      case Stage::Data:
        if (ancillary()) checksum_ = crc32(checksum_, bytes, taken);
        break;
      case Stage::Checksum: std::memcpy(&stored_[stored_.size() - left_], bytes, taken); break;
    }
    bytes += taken, count -= taken, left_ -= taken;
    if (left_ != 0) continue;
    switch (stage_) {
      case Stage::Signature: stage_ = Stage::Header, left_ = kHeaderBytes; break;
      case Stage::Header:
        checksum_ = crc32(0, &header_[kTypeAt], kTypeBytes);
        left_ = loadBigEndian<std::uint32_t>(header_.data());
        stage_ = left_ != 0 ? Stage::Data : Stage::Checksum;
        if (left_ == 0) left_ = kChecksumBytes;
        break;
      case Stage::Data: stage_ = Stage::Checksum, left_ = kChecksumBytes; break;
      case Stage::Checksum:
        if (ancillary() && loadBigEndian<std::uint32_t>(stored_.data()) != checksum_)
          wrong(std::string_view(reinterpret_cast<const char*>(&header_[kTypeAt]), kTypeBytes));
        stage_ = Stage::Header, left_ = kHeaderBytes;
        break;
    }
  }
}

class PNGImageDecoder final : public XPSImageDecoder {
 public:
  PNGImageDecoder(const ImageDecodeContext& context, XPSInputStream& stream, bool palette)
      : context_(context), stream_(stream), palette_(palette) {}
  PNGImageDecoder(const PNGImageDecoder&) = delete;
  PNGImageDecoder& operator=(const PNGImageDecoder&) = delete;
  ~PNGImageDecoder() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, pngInfo_ != nullptr ? &pngInfo_ : nullptr, nullptr);
  }

  XPSResult open();
  XPSResult XPSImageReadRow(ImageRow& row) override;
  XPSResult XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels, std::span<std::uint8_t> alpha) override;

 private:
  static png_voidp allocate(png_structp png, png_alloc_size_t size) {
    return static_cast<pmContext*>(png_get_mem_ptr(png))->PMAllocReclaim(size);
  }
  static void release(png_structp, png_voidp block) { pmFree(block); }
  static void readData(png_structp png, png_bytep destination, size_t length);
  [[noreturn]] static void error(png_structp png, png_const_charp message);
  static void warning(png_structp png, png_const_charp message);
  static void keepRow(png_structp png, png_row_infop row, png_bytep bytes);

  XPSResult failed();
  bool takePalette();
  void setTransforms(int colorType, int depth);
  // Whether decoded rows are taken apart from their alpha or expanded from the palette by
  // `separate`, rather than handed out as libpng finished them.
  bool separated() const { return info_.hasAlpha || ownPalette_; }
  // Decoded pixels with alpha into their colour samples and their alpha; palette indices into
  // their colours, and their alpha where the palette has transparency.
  void separate(const std::uint8_t* decoded, std::uint8_t* colour, std::uint8_t* alpha) const;

  ImageDecodeContext context_;
  XPSInputStream& stream_;
  png_structp png_ = nullptr;
  png_infop pngInfo_ = nullptr;
  bool interlaced_ = false;
  bool broken_ = false;
  // The header names a palette. Such an image's tRNS chunk is read here, and the image expanded
  // from the palette table rather than by libpng: libpng keeps only the palette entries that the
  // depth reaches, and then drops a tRNS chunk with more entries than those, as a print driver
  // writes the palette and tRNS chunks of its 1-, 2- and 4-bit masks with all 256 entries. Without
  // transparency, the table gives the colours that libpng's expansion would, straight into the
  // row that is handed out, without libpng's pass over the row and its copy of it.
  bool palette_ = false;
  bool ownPalette_ = false;  // the rows are indices into paletteTable_
  // An index past the palette is black, and one past the tRNS entries opaque.
  XPSPaletteTable paletteTable_{};
  std::uint32_t nextRow_ = 0;
  std::size_t libraryRowBytes_ = 0;
  // The last row that libpng finished, where it holds it until it reads the next: a row read one
  // at a time is taken from there, or copied out by libpng only where it goes to the caller whole.
  const std::uint8_t* finished_ = nullptr;
  AncillaryChecksums checksums_;
  pmBuffer<std::uint8_t> rows_;  // the whole image when interlaced
  pmBuffer<png_bytep> rowTable_;
  pmBuffer<std::uint8_t> pixels_;
  pmBuffer<std::uint8_t> alpha_;
};

// Each libpng call that may fail runs in one of these, under its own jump point.
bool readInfo(png_structp png, png_infop info, bool keepTransparency) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Text chunks are of no use to printing: they are dropped unread, so that none is inflated.
  static constexpr png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTextChunks, 3);
  static constexpr png_byte kTransparencyChunk[] = "tRNS";
  if (keepTransparency) png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kTransparencyChunk, 1);
  png_read_info(png, info);
  return true;
}

bool updateInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_update_info(png, info);
  return true;
}

bool readImage(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

// Without `row`, the row stays where libpng finished it.
bool readRow(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

}  // namespace

// A part that ends before libpng has what it asks for is an error: the rows would be made up.
void PNGImageDecoder::readData(png_structp png, png_bytep destination, size_t length) {
  auto& decoder = *static_cast<PNGImageDecoder*>(png_get_io_ptr(png));
  std::size_t count = 0;
  if (XPSImageStreamRead(decoder.stream_, {destination, length}, count) != XPSResult::Ok)
    png_error(png, "the image part could not be read");
  if (count != length) png_error(png, "the image part ends early");
  decoder.checksums_.read(destination, length, [png](std::string_view type) {
    char message[32];
    std::snprintf(message, sizeof(message), "%.*s: CRC error", static_cast<int>(type.size()), type.data());
    warning(png, message);
  });
}

// Nothing with a destructor may live in this frame: it is left by a long jump.
void PNGImageDecoder::error(png_structp png, png_const_charp message) {
  auto& decoder = *static_cast<PNGImageDecoder*>(png_get_error_ptr(png));
  XPSLog(decoder.context_.log, XPSResult::InvalidPNG, "libpng error: \"%s\"", message);
  png_longjmp(png, 1);
}

void PNGImageDecoder::warning(png_structp png, png_const_charp message) {
  auto& decoder = *static_cast<PNGImageDecoder*>(png_get_error_ptr(png));
  XPSLog(decoder.context_.log, XPSResult::Ok, "Internal 'libpng' warning '%s'", message);
}

// Runs after every transform that libpng makes, on the row in its own buffer, and changes nothing.
void PNGImageDecoder::keepRow(png_structp png, png_row_infop /*row*/, png_bytep bytes) {
  static_cast<PNGImageDecoder*>(png_get_io_ptr(png))->finished_ = bytes;
}

XPSResult PNGImageDecoder::failed() {
  broken_ = true;
  return XPSFail(context_.log, XPSResult::InvalidPNG, "libpng longjmp(): \"%s\"", context_.name);
}

// The palette table from the PLTE chunk and the first tRNS chunk before the image data, which
// libpng kept unread; answers whether there is such a chunk that is not empty, which libpng would
// drop. Entries past the palette are black, as in libpng's own table.
bool PNGImageDecoder::takePalette() {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png_, pngInfo_, &chunks);
  const auto* transparency = std::find_if(chunks, chunks + std::max(count, 0), [](const png_unknown_chunk& chunk) {
    return std::memcmp(chunk.name, "tRNS", 4) == 0 && chunk.size != 0;
  });
  const std::size_t alphas = transparency == chunks + std::max(count, 0) ? 0 : transparency->size;
  png_colorp colours = nullptr;
  int entries = 0;
  if (png_get_PLTE(png_, pngInfo_, &colours, &entries) == 0) entries = 0;
  for (std::size_t i = 0; i < kPaletteEntries; ++i) {
    auto& entry = paletteTable_[i];
    if (i < static_cast<std::size_t>(entries))
      entry = {colours[i].red, colours[i].green, colours[i].blue, 255};
    else
      entry = {0, 0, 0, 255};
    if (i < alphas) entry[3] = transparency->data[i];
  }
  return alphas != 0;
}

// libpng refuses any other colour type while it reads the header.
void PNGImageDecoder::setTransforms(int colorType, int depth) {
  info_.components = (colorType & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
  info_.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE && palette_) {
    ownPalette_ = true;
    info_.hasAlpha = takePalette();
    png_set_packing(png_);  // an index a byte
    info_.bitsPerComponent = 8;
    return;
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
  if (info_.components == 1 && depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
  if (png_get_valid(png_, pngInfo_, PNG_INFO_tRNS) != 0) {
    png_set_tRNS_to_alpha(png_);
    info_.hasAlpha = true;
  }
  if (depth > 8) png_set_strip_16(png_);
  info_.bitsPerComponent = 8;
}

void PNGImageDecoder::separate(const std::uint8_t* decoded, std::uint8_t* colour, std::uint8_t* alpha) const {
  if (ownPalette_) {
    XPSExpandPalette(decoded, info_.width, paletteTable_, colour, info_.hasAlpha ? alpha : nullptr);
  } else {
    XPSSplitAlpha(decoded, info_.width, info_.components, colour, alpha);
  }
}

XPSResult PNGImageDecoder::open() {
  png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, error, warning, &context_.memory, allocate, release);
  if (png_ == nullptr)
    return XPSFail(context_.log, XPSResult::OutOfMemory, "Unable create PNG \"read_struct\" for %s", context_.name);
  pngInfo_ = png_create_info_struct(png_);
  if (pngInfo_ == nullptr)
    return XPSFail(context_.log, XPSResult::OutOfMemory, "Unable create PNG \"info_struct\" for %s", context_.name);
  // Real documents carry chunks with wrong checksums; their data is used, with a warning.
  png_set_crc_action(png_, PNG_CRC_WARN_USE, PNG_CRC_QUIET_USE);
  // Some encoders write a zlib header that names a smaller window than the data uses; zlib
  // decodes such data when it is given the largest window.
  png_set_option(png_, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  // The image data's own zlib checksum is not worked out: like a chunk's CRC it only says that
  // bytes may be damaged, and the data is used either way. Where it sat in the last chunk, a wrong
  // one failed the image at its last row, where it sat in a chunk of its own it only warned, and
  // working it out takes a tenth of the time that large images take to decode.
  png_set_option(png_, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  // An output profile embedded in an image may take several megabytes, more than libpng's own
  // limit for an ancillary chunk, which would drop it; what may be inflated stays bounded.
  png_set_chunk_malloc_max(png_, std::min(context_.maxBytes, kLargestChunkBytes));
  png_set_read_fn(png_, this, readData);
  if (!readInfo(png_, pngInfo_, palette_)) return failed();

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;
  png_get_IHDR(png_, pngInfo_, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  info_.width = width;
  info_.height = height;
  interlaced_ = interlace != PNG_INTERLACE_NONE;
  info_.xdpi = saturate<std::uint16_t>(png_get_x_pixels_per_meter(png_, pngInfo_) * 0.0254 + 0.5);
  info_.ydpi = saturate<std::uint16_t>(png_get_y_pixels_per_meter(png_, pngInfo_) * 0.0254 + 0.5);
  setTransforms(colorType, depth);
  if (interlaced_)
    png_set_interlace_handling(png_);
  else
    png_set_read_user_transform_fn(png_, keepRow);
  if (!updateInfo(png_, pngInfo_)) return failed();
  libraryRowBytes_ = png_get_rowbytes(png_, pngInfo_);
  const std::size_t samples = ownPalette_ ? 1 : info_.components + (info_.hasAlpha ? 1 : 0);
  if (libraryRowBytes_ != std::size_t{width} * samples)
    return XPSFail(context_.log, XPSResult::InvalidPNG, "Unexpected PNG row size in \"%s\"", context_.name);

  const auto whole = checkedMultiply(libraryRowBytes_, interlaced_ ? height : 1);
  if (!whole || *whole > context_.maxBytes || (interlaced_ && !rows_.allocate(context_.memory, *whole)))
    return XPSFail(context_.log, XPSResult::OutOfMemory, "Unable to allocate memory for  \"row pointers\" for %s",
                   context_.name);
  if ((info_.hasAlpha || ownPalette_) && !pixels_.allocate(context_.memory, std::size_t{width} * info_.components))
    return XPSResult::OutOfMemory;
  if (info_.hasAlpha && !alpha_.allocate(context_.memory, width)) return XPSResult::OutOfMemory;

  png_charp profileName = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileBytes = 0;
  if (png_get_iCCP(png_, pngInfo_, &profileName, &compression, &profile, &profileBytes) != 0 && profileBytes != 0) {
    if (!profile_.allocate(context_.memory, profileBytes))
      return XPSFail(context_.log, XPSResult::OutOfMemory, "Unable to allocate memory for embedded profile");
    std::memcpy(profile_.data(), profile, profileBytes);
  }

  if (interlaced_) {
    if (!rowTable_.allocate(context_.memory, height)) return XPSResult::OutOfMemory;
    for (std::uint32_t y = 0; y < height; ++y) rowTable_[y] = rows_.data() + std::size_t{y} * libraryRowBytes_;
    if (!readImage(png_, rowTable_.data())) return failed();
  }
  return XPSResult::Ok;
}

XPSResult PNGImageDecoder::XPSImageReadRow(ImageRow& row) {
  if (broken_) return XPSResult::InvalidPNG;
  if (nextRow_ >= info_.height) return XPSResult::EndOfData;
  const std::uint8_t* decoded = nullptr;
  if (interlaced_) {
    decoded = rows_.data() + std::size_t{nextRow_} * libraryRowBytes_;
  } else if (readRow(png_, nullptr)) {
    decoded = finished_;
  } else {
    return failed();
  }
  ++nextRow_;
  if (!separated()) {
    row = {{decoded, libraryRowBytes_}, {}};
    return XPSResult::Ok;
  }
  separate(decoded, pixels_.data(), alpha_.data());
  row = {pixels_.span(), alpha_.span()};
  return XPSResult::Ok;
}

// A row read one at a time goes from libpng straight into the caller's bytes: as it is without
// alpha, and taken apart from its alpha, or expanded from the palette, where libpng finished it.
XPSResult PNGImageDecoder::XPSImageReadRowInto(ImageRow& row, std::span<std::uint8_t> pixels,
                                               std::span<std::uint8_t> alpha) {
  const std::size_t width = info_.width;
  const bool fits = separated()
                        ? pixels.size() == width * info_.components && alpha.size() == (info_.hasAlpha ? width : 0)
                        : pixels.size() == libraryRowBytes_ && alpha.empty();
  if (interlaced_ || !fits || broken_ || nextRow_ >= info_.height)
    return XPSImageDecoder::XPSImageReadRowInto(row, pixels, alpha);
  if (!readRow(png_, separated() ? nullptr : pixels.data())) return failed();
  ++nextRow_;
  if (separated()) separate(finished_, pixels.data(), alpha.data());
  row = {ByteSpan(pixels.data(), pixels.size()), info_.hasAlpha ? ByteSpan(alpha.data(), alpha.size()) : ByteSpan()};
  return XPSResult::Ok;
}

XPSResult XPSPNGImageOpen(const ImageDecodeContext& context, XPSImageSource& source,
                          pmUnique<XPSImageDecoder>& decoder) {
  std::array<png_byte, kColourTypeAt + 1> first{};
  std::size_t checked = 0;
  if (const XPSResult result = source.XPSImageSourcePeek(first, checked); result != XPSResult::Ok)
    return XPSFail(context.log, result, "Unable to read image %s header to check if PNG", context.name);
  if (checked == 0 || png_sig_cmp(first.data(), 0, std::min(checked, kSignatureBytes)) != 0) return kNotThisFormat;
  const bool palette = checked == first.size() && std::memcmp(&first[kHeaderTypeAt], "IHDR", 4) == 0 &&
                       first[kColourTypeAt] == PNG_COLOR_TYPE_PALETTE;
  XPSInputStream* stream = nullptr;
  RETURN_IF_FAILED(source.XPSImageSourceOpen(stream));

  auto png = context.memory.makeUnique<PNGImageDecoder>(context, *stream, palette);
  if (png == nullptr)
    return XPSFail(context.log, XPSResult::OutOfMemory, "Unable allocate XPSPNGImagePrivate structure for %s",
                   context.name);
  RETURN_IF_FAILED(png->open());
  decoder = std::move(png);
  return XPSResult::Ok;
}

}  // namespace xpsrender
