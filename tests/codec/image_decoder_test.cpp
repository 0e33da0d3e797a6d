/*
 * Encodes generated pictures in memory as PNG, JPEG, TIFF and HD Photo and checks what decode()
 * makes of the bytes. A result carries two codes, `open` for the start and `end` for the rows, and
 * EndOfData after Ok means a complete image. The tests cover equal rows from lossless forms, the
 * choice of a decoder, damaged files, large colour profiles and failing allocations. The TIFF
 * callbacks receive a void pointer, cast it back to the TIFF handle and share the tags that setRGB
 * sets.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "decode_helper.h"
#include "support/failing_heap.h"

namespace xpsrender {
namespace {

// Sets three interleaved 8-bit samples, but no width or height. Setting a tag again replaces its
// value, so a callback that wants another layout calls this first and overrides afterwards.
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
  // Writes all rows of one colour before the next, since separate planes take one sample per call.
  // With rowBytes 135, sample 1 of pixel 2 in row 1 is read at 135 + 6 + 1 = 142.
  // TIFFWriteScanline returns 1 on success.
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
  // Cuts the picture into tiles of 16 by 16. For 45 by 37 pixels the origins are 0, 16 and 32 each
  // way, nine tiles, and std::min stops the copy at the edge: the last tiles hold 13 pixels across
  // or 5 down.
  const auto tiledWrite = [&](void* handle) {
    TIFF* tiff = static_cast<TIFF*>(handle);
    Bytes tile(16 * 16 * 3);
    for (std::uint32_t ty = 0; ty < picture.height; ty += 16)
      for (std::uint32_t tx = 0; tx < picture.width; tx += 16) {
        // The buffer serves every tile, so without the clearing an edge tile would carry pixels of
        // an earlier one in its unused part.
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
                                             // Must follow setRGB, which has just set the
                                             // contiguous layout. The 37 rows of a plane fall into
                                             // nine strips of 4 and one of 1, thirty strips in
                                             // all.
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
    // Whole, and in pieces of a part whose size is not known.
    for (const std::size_t chunk : {0, 1000}) {
      const Decoded decoded = decode(form.data, {.chunk = chunk});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << form.form << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.width, picture.width) << form.form;
      EXPECT_EQ(decoded.info.height, picture.height) << form.form;
      EXPECT_EQ(decoded.info.components, 3) << form.form;
      EXPECT_FALSE(decoded.info.hasAlpha) << form.form;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << form.form;
      EXPECT_EQ(decoded.pixels, picture.samples) << form.form;
    }
  }
}

// Without a format the decoder is found from the bytes; with one, a mismatch is refused, although
// the same JPEG decodes above. An empty part gets the JPEG code, not WrongType.
TEST(ImageDecoders, ChoosesTheDecoderByFormatOrTriesThemAll) {
  const Picture picture = codedPicture(6, 4, 3);
  const Bytes png = encodePNG(picture);
  const Bytes jpeg = encodeJPEG(picture);
  EXPECT_EQ(decode(png).open, XPSResult::Ok);
  EXPECT_EQ(decode(jpeg).open, XPSResult::Ok);
  EXPECT_EQ(decode(png, {.format = ImageFormat::PNG}).open, XPSResult::Ok);
  // A part typed as PNG that holds a JPEG, and a part that no decoder takes.
  EXPECT_EQ(decode(jpeg, {.format = ImageFormat::PNG}).open, XPSResult::WrongType);
  EXPECT_EQ(decode({'B', 'M', 1, 2, 3, 4, 5, 6}).open, XPSResult::WrongType);
  EXPECT_EQ(decode({}).open, XPSResult::InvalidJPEG);

  EXPECT_EQ(imageFormatOfName("/Resources/Photo.JPG"), ImageFormat::JPEG);
  EXPECT_EQ(imageFormatOfName("/a.wdp"), ImageFormat::HDPhoto);
  EXPECT_EQ(imageFormatOfName("/a.Tif"), ImageFormat::TIFF);
  EXPECT_EQ(imageFormatOfName("/a.gif"), ImageFormat::Unknown);
  EXPECT_EQ(imageFormatOfContentType("image/vnd.ms-photo"), ImageFormat::HDPhoto);
  EXPECT_EQ(imageFormatOfContentType("image/gif"), ImageFormat::Unknown);
}

// Every damaged variant of a sound file of each kind ends in a code or in rows, and never
// crashes the process; what the decoder took is all given back (the helper checks that).
TEST(ImageDecoders, SurviveDamagedFiles) {
  const Picture picture = codedPicture(40, 37, 3);
  // A damaged file may fall to another decoder, which then answers with its own code.
  const std::vector<XPSResult> codes = {XPSResult::InvalidPNG,      XPSResult::InvalidJPEG, XPSResult::InvalidTIFF,
                                        XPSResult::InvalidHDPhoto,  XPSResult::WrongType,   XPSResult::OutOfMemory,
                                        XPSResult::IOError,         XPSResult::Undefined,   XPSResult::InvalidValue,
                                        XPSResult::InvalidParameter};
  const struct {
    const char* kind;
    Bytes data;
  } kinds[] = {
      {"PNG", encodePNG(picture)},
      {"JPEG with restart markers", encodeJPEG(picture, {.restartRows = 1})},
      {"TIFF", encodeTIFF(picture, {[](void* tiff) {
                                      setRGB(tiff);
                                      TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_COMPRESSION, COMPRESSION_LZW);
                                      TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_ROWSPERSTRIP, 8);
                                    },
                                    {}})},
      {"HD Photo", encodeHDPhoto(picture, {})},
  };
  // The fixed seed and the arithmetic, which wraps at 32 bits, repeat the same numbers on every
  // run, so a reported variant can be found again.
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (const auto& kind : kinds) {
    int died = 0;
    for (int variant = 0; variant < 300; ++variant) {
      Bytes data = kind.data;
      // Variants 9, 19 and so on to 299 cut the file; the others overwrite one byte. The remainder
      // is below the present size, so a cut file is shorter and may be empty.
      if (variant % 10 == 9) {
        data.resize(next() % data.size());
      } else {
        // The right side of an assignment is evaluated first, so the new byte uses the earlier
        // number and the position the later one. The byte may equal the old one, which leaves a
        // sound file.
        data[next() % data.size()] = static_cast<std::uint8_t>(next() >> 16);
      }
      const Decoded decoded = decode(data);
      // The code of the open if that failed, else the one that ended the rows. EndOfData thus
      // means success, and then only the row count is checked, as damage may change the samples.
      const XPSResult failure = decoded.open != XPSResult::Ok ? decoded.open : decoded.end;
      if (failure == XPSResult::EndOfData) {
        EXPECT_EQ(decoded.rows, decoded.info.height) << kind.kind << " variant " << variant;
        continue;
      }
      EXPECT_NE(std::find(codes.begin(), codes.end(), failure), codes.end())
          << kind.kind << " variant " << variant << " gave " << static_cast<int>(failure) << "\n"
          << decoded.log;
      if (decoded.log.find("HD Photo image \"/Resources/image\" failed") != std::string::npos) ++died;
    }
    RecordProperty(std::string(kind.kind) + " deaths", died);
  }
}

// An output profile of several megabytes, as a printing workflow embeds one, reaches the colour
// layer whole from every format.
TEST(ImageDecoders, HandOverAProfileOfSeveralMegabytes) {
  const Picture picture = codedPicture(6, 5, 3);
  Bytes profile = smallProfile();
  profile.resize(9u << 20);  // unreferenced bytes behind the tags, counted in the size field
  // An ICC profile begins with its own size, high byte first. 9 << 20 is 0x900000, so the four
  // bytes become 00 90 00 00; without this the field would still give the size before the resize.
  for (int i = 0; i < 4; ++i)
    profile[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(profile.size() >> (24 - 8 * i));
  // libtiff takes the byte count and then the pointer through variable arguments, where nothing
  // converts the count to the expected type, so the cast to 32 bits is needed.
  const auto withProfile = [&](void* handle) {
    setRGB(handle);
    TIFFSetField(static_cast<TIFF*>(handle), TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                 profile.data());
  };
  const struct {
    const char* kind;
    Bytes data;
  } kinds[] = {
      {"PNG", encodePNG(picture, {.profile = profile})},
      {"JPEG", encodeJPEG(picture, {.profile = profile})},
      {"TIFF", encodeTIFF(picture, {withProfile, {}})},
      {"HD Photo", encodeHDPhoto(picture, {.profile = profile})},
  };
  for (const auto& kind : kinds) {
    const Decoded decoded = decode(kind.data);
    ASSERT_EQ(decoded.open, XPSResult::Ok) << kind.kind << decoded.log;
    EXPECT_TRUE(decoded.profile == profile) << kind.kind << " gave " << decoded.profile.size() << " bytes";
  }
}

// Fails the first allocation, then the second, and so on, until the image decodes.
TEST(ImageDecoders, EndCleanlyWhenMemoryRunsOut) {
  const Picture picture = codedPicture(20, 9, 3);
  const Bytes profile = smallProfile();
  const struct {
    const char* kind;
    Bytes data;
  } kinds[] = {
      {"PNG", encodePNG(picture, {.interlaced = true, .profile = profile})},
      {"JPEG", encodeJPEG(picture, {.profile = profile})},
      {"TIFF", encodeTIFF(picture, {setRGB, {}})},
      {"HD Photo", encodeHDPhoto(picture, {.profile = profile})},
  };
  for (const auto& kind : kinds) {
    // The break below ends this loop at the first run that never reaches the failing allocation.
    // If a sound decode makes 50 allocations, failAt 0 to 49 hit one each and 50 passes. The bound
    // of 1000 stops a loop that never gets there.
    for (std::size_t failAt = 0;; ++failAt) {
      ASSERT_LT(failAt, 1000u) << kind.kind;
      FailingHeap heap(failAt, FailingHeap::Failure::Once);
      const Decoded decoded = decode(kind.data, {.heap = &heap});
      if (!heap.hasFailed()) {
        EXPECT_EQ(decoded.open, XPSResult::Ok) << kind.kind;
        EXPECT_EQ(decoded.pixels.size(), picture.samples.size()) << kind.kind;
        break;
      }
      const XPSResult failure = decoded.open != XPSResult::Ok ? decoded.open : decoded.end;
      // libpng goes on without an ancillary chunk that it has no memory for, and warns.
      if (failure == XPSResult::EndOfData) {
        // Success despite a failed allocation is accepted only if the pixels are exactly right.
        EXPECT_EQ(decoded.pixels, picture.samples) << kind.kind << " failing allocation " << failAt;
        continue;
      }
      // Besides OutOfMemory the codes for an invalid PNG or JPEG pass, but a code for an invalid
      // TIFF or HD Photo fails the test.
      EXPECT_TRUE(failure == XPSResult::OutOfMemory || failure == XPSResult::InvalidPNG ||
                  failure == XPSResult::InvalidJPEG)
          << kind.kind << " failing allocation " << failAt << " gave " << static_cast<int>(failure);
    }
  }
}

}  // namespace
}  // namespace xpsrender
