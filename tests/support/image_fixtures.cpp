/*
 * Encodes pictures as PNG, JPEG and TIFF through libpng, libjpeg and libtiff, and makes ICC
 * profiles with Little CMS. Each encoder applies its options first, then hands over the rows, and
 * collects the bytes only once the library has finished the file. PNG and JPEG are written to
 * memory, while TIFF goes through a temporary file that is deleted before returning. PNG and TIFF
 * failures become exceptions, whereas libjpeg's standard error handler ends the process.
 */
#include "support/image_fixtures.h"

#include <unistd.h>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <png.h>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <tiffio.h>

namespace xpsrender {

// Each channel follows its own formula, so swapped channels or axes show up in a comparison.
// Values wrap at 256: at x = 40, y = 3 the first channel is 283 - 256 = 27. The fourth stays
// between 56 and 255, so as an alpha it is never fully transparent.
Picture codedPicture(std::uint32_t width, std::uint32_t height, int channels) {
  Picture picture{width, height, channels, Bytes(std::size_t{width} * height * channels)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        picture.samples[(std::size_t{y} * width + x) * channels + c] =
            static_cast<std::uint8_t>(c == 0   ? x * 7 + y
                                      : c == 1 ? y * 11 + x / 3
                                      : c == 2 ? (x ^ y) * 5
                                               : 255 - (x + y) % 200);
  return picture;
}

Bytes noiseBytes(std::size_t count, unsigned seed) {
  Bytes bytes(count);
  // The standard fixes this generator's output, so a seed gives the same bytes on every platform.
  std::mt19937 random(seed);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

Bytes encodePNG(const Picture& picture, const PNGOptions& options) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where it becomes an exception.
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png");
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto& bytes = *static_cast<Bytes*>(png_get_io_ptr(p));
        bytes.insert(bytes.end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, options.depth, options.colorType,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (options.colorType == PNG_COLOR_TYPE_PALETTE) {
    // The palette is filled to the size the depth allows: depth 2 gives 4 entries, and entry 2 is
    // (6, 253, 10). Green differs in every entry, so a wrong index is visible.
    for (int i = 0; i < (1 << options.depth); ++i)
      palette.push_back({static_cast<png_byte>(i * 3), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 5)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!options.transparentIndices.empty())
      png_set_tRNS(png, info, options.transparentIndices.data(), static_cast<int>(options.transparentIndices.size()),
                   nullptr);
  }
  if (options.pixelsPerMetre != 0)
    png_set_pHYs(png, info, options.pixelsPerMetre, options.pixelsPerMetre, PNG_RESOLUTION_METER);
  if (!options.profile.empty())
    png_set_iCCP(png, info, "test", 0, options.profile.data(), static_cast<png_uint_32>(options.profile.size()));
  // Palette, transparency, density and profile have to be set by now, because this call writes
  // their chunks ahead of the image data.
  png_write_info(png, info);
  // Samples of fewer than 8 bits are packed here, 16-bit ones are given as two bytes.
  const int channels = picture.channels;
  const std::size_t rowBits = std::size_t{picture.width} * channels * options.depth;
  std::vector<png_bytep> rows;
  // All row buffers exist before the loop takes pointers to them, so none moves before the image
  // is written. A row of 10 samples at depth 2 has 20 bits and takes 3 bytes.
  std::vector<Bytes> packed(picture.height, Bytes((rowBits + 7) / 8));
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    const std::uint8_t* source = &picture.samples[std::size_t{y} * picture.width * channels];
    Bytes& row = packed[y];
    if (options.depth == 8) {
      std::memcpy(row.data(), source, row.size());
    } else if (options.depth == 16) {
      for (std::size_t i = 0; i < row.size() / 2; ++i) {
        // The picture holds one byte for a 16-bit sample. It becomes the high byte, and the low
        // byte is made from it so that the two differ: 0x12 is stored as 0x12 0x48.
        row[2 * i] = source[i];
        row[2 * i + 1] = static_cast<std::uint8_t>(source[i] ^ 0x5A);
      }
    } else {
      for (std::size_t i = 0; i < std::size_t{picture.width} * channels; ++i) {
        const std::size_t bit = i * options.depth;
        // The first sample takes the highest bits. At depth 2, sample 5 starts at bit 10, so it
        // goes into byte 1, shifted left by 8 - 2 - 2 = 4. Depths 1, 2 and 4 divide 8, so no
        // sample crosses a byte.
        row[bit / 8] |=
            static_cast<std::uint8_t>((source[i] & ((1 << options.depth) - 1)) << (8 - options.depth - bit % 8));
      }
    }
    rows.push_back(row.data());
  }
  // The rows are handed over together because an interlaced image is written in several passes
  // over them.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes encodeJPEG(const Picture& picture, const JPEGOptions& options) {
  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &buffer, &size);
  compress.image_width = picture.width;
  compress.image_height = picture.height;
  compress.input_components = picture.channels;
  compress.in_color_space = picture.channels == 1 ? JCS_GRAYSCALE : picture.channels == 3 ? JCS_RGB : JCS_CMYK;
  // The defaults follow from the input colour space, which must be set first. They also reset
  // density and sampling, so those options are applied further down.
  jpeg_set_defaults(&compress);
  if (options.ycck) jpeg_set_colorspace(&compress, JCS_YCCK);
  jpeg_set_quality(&compress, options.quality, TRUE);
  // The colour space calls above choose sampling factors of their own, so every component is put
  // back to 1 before the options apply.
  for (int c = 0; c < compress.num_components; ++c)
    compress.comp_info[c].h_samp_factor = compress.comp_info[c].v_samp_factor = 1;
  // The sampling is written as the luma's, over chroma at 1.
  for (const int c : {0, 3}) {
    if (c >= compress.num_components) continue;
    // A sampling of 2 with 1 down gives 4:2:2, and 2 with 0 down gives 4:2:0, because 0 means the
    // same factor as across.
    compress.comp_info[c].h_samp_factor = options.lumaSampling;
    compress.comp_info[c].v_samp_factor =
        options.lumaSamplingDown != 0 ? options.lumaSamplingDown : options.lumaSampling;
  }
  if (options.progressive) jpeg_simple_progression(&compress);
  compress.restart_in_rows = options.restartRows;
  compress.density_unit = static_cast<UINT8>(options.densityUnit);
  compress.X_density = static_cast<UINT16>(options.xDensity);
  compress.Y_density = static_cast<UINT16>(options.yDensity);
  jpeg_start_compress(&compress, TRUE);
  if (!options.exif.empty()) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), options.exif.begin(), options.exif.end());
    // Extra markers are accepted only between the start of compression and the first row.
    jpeg_write_marker(&compress, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!options.profile.empty())
    jpeg_write_icc_profile(&compress, options.profile.data(), static_cast<unsigned>(options.profile.size()));
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&picture.samples[std::size_t{y} * picture.width * picture.channels]);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  jpeg_finish_compress(&compress);
  jpeg_destroy_compress(&compress);
  // The buffer and its size are final only after jpeg_finish_compress. The library allocated it
  // with malloc, so it is copied and then freed here.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes encodeTIFF(const Picture& picture, const TIFFOptions& options) {
  char path[] = "/tmp/xpsrender-tiff-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) throw std::runtime_error("mkstemp");
  // Only the unique name is needed, since libtiff opens the file by its path.
  close(file);
  TIFF* tiff = TIFFOpen(path, options.mode);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
  // Called after the dimensions are set and before any row, as libtiff needs the layout tags to
  // write rows.
  options.tags(tiff);
  bool written = true;
  if (options.write) {
    written = options.write(tiff);
  } else {
    const std::size_t rowBytes = std::size_t{picture.width} * picture.channels;
    // Rows are taken as one byte a sample, and the first failed row ends the loop. Other layouts
    // need the write callback.
    for (std::uint32_t y = 0; y < picture.height && written; ++y)
      written = TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(&picture.samples[y * rowBytes]), y, 0) == 1;
  }
  // Closing writes out the image's directory, so the file is read back only after this.
  TIFFClose(tiff);
  Bytes out;
  if (std::FILE* read = std::fopen(path, "rb")) {
    int c;
    while ((c = std::fgetc(read)) != EOF) out.push_back(static_cast<std::uint8_t>(c));
    std::fclose(read);
  }
  std::remove(path);
  // Thrown only now, so that a failed write leaves no temporary file behind.
  if (!written) throw std::runtime_error("tiff");
  return out;
}

}  // namespace xpsrender

#include <lcms2.h>

namespace xpsrender {

namespace {

// The bytes of a profile made by Little CMS, which is closed.
Bytes savedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  // With no buffer given, this call only reports the size needed.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace

Bytes smallProfile() { return savedProfile(cmsCreate_sRGBProfile()); }

Bytes linearProfile() {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  // One curve serves all three channels, so it is freed once.
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  return savedProfile(profile);
}

}  // namespace xpsrender
