#include <algorithm>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "decode_helper.h"

namespace xpsrender {
namespace {

void setRGB(void* handle) {
  TIFF* tiff = static_cast<TIFF*>(handle);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// One picture in every lossless form that the formats give, decoded to the same rows.
TEST(ImageDecoders, OnePictureGivesTheSameRowsInEveryLosslessForm) {
  const Picture picture = codedPicture(45, 37, 3);
  const std::size_t rowBytes = std::size_t{picture.width} * 3;
  const auto planarWrite = [&](void* handle) {
    TIFF* tiff = static_cast<TIFF*>(handle);
    Bytes plane(picture.width);
    for (int s = 0; s < 3; ++s)
      for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) plane[x] = picture.samples[y * rowBytes + x * 3 + s];
        if (TIFFWriteScanline(tiff, plane.data(), y, static_cast<std::uint16_t>(s)) != 1) return false;
      }
    return true;
  };
  const auto tiledWrite = [&](void* handle) {
    TIFF* tiff = static_cast<TIFF*>(handle);
    Bytes tile(16 * 16 * 3);
    for (std::uint32_t ty = 0; ty < picture.height; ty += 16)
      for (std::uint32_t tx = 0; tx < picture.width; tx += 16) {
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t y = ty; y < std::min(ty + 16, picture.height); ++y)
          for (std::uint32_t x = tx; x < std::min(tx + 16, picture.width); ++x)
            std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * 3], &picture.samples[y * rowBytes + x * 3], 3);
        if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) return false;
      }
    return true;
  };
  const struct {
    const char* form;
    Bytes data;
  } forms[] = {
      {"PNG", encodePNG(picture)},
      {"interlaced PNG", encodePNG(picture, {.interlaced = true})},
      {"TIFF", encodeTIFF(picture, {setRGB, {}})},
      {"LZW TIFF in strips of 5",
       encodeTIFF(picture, {[](void* tiff) {
                              setRGB(tiff);
                              TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                              TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_ROWSPERSTRIP, 5);
                            },
                            {}})},
      {"planar TIFF", encodeTIFF(picture, {[](void* tiff) {
                                             setRGB(tiff);
                                             TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_PLANARCONFIG,
                                                          PLANARCONFIG_SEPARATE);
                                             TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_ROWSPERSTRIP, 4);
                                           },
                                           planarWrite})},
      {"tiled TIFF", encodeTIFF(picture, {[](void* tiff) {
                                            setRGB(tiff);
                                            TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_TILEWIDTH, 16);
                                            TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_TILELENGTH, 16);
                                            TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_COMPRESSION,
                                                         COMPRESSION_ADOBE_DEFLATE);
                                          },
                                          tiledWrite})},
      {"HD Photo", encodeHDPhoto(picture, {})},
  };
  for (const auto& form : forms) {
    const Decoded decoded = decode(form.data);
    ASSERT_EQ(decoded.open, XPSResult::Ok) << form.form << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.width, picture.width) << form.form;
    EXPECT_EQ(decoded.info.height, picture.height) << form.form;
    EXPECT_EQ(decoded.info.components, 3) << form.form;
    EXPECT_FALSE(decoded.info.hasAlpha) << form.form;
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << form.form;
    EXPECT_EQ(decoded.pixels, picture.samples) << form.form;
  }
}

}  // namespace
}  // namespace xpsrender
