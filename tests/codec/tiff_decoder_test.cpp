/*
 * Writes TIFF files with libtiff, decodes them again and compares the result with bytes known
 * beforehand. Tag values travel from a Tags or Form into callbacks that encodeTIFF runs on a TIFF
 * handle; the finished bytes go to decode, and the checks read its result. Expected pixels are
 * either spelled out by hand for tiny rows or computed from the source picture by separate code
 * here. Lossless forms must match exactly, JPEG ones within a tolerance. Expected output holds one
 * byte a sample, except bi-level pixels, which stay packed with a set bit for black, and alpha
 * comes apart from the colours.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "decode_helper.h"
#include "support/temporary_folder.h"

namespace xpsrender {
namespace {

// The defaults describe uncompressed 8-bit gray, so a case names only what differs. Designated
// initializers must follow the order of declaration, so moving a field breaks the cases that name
// it together with others.
struct Tags {
  int samples = 1;
  int bits = 8;
  int photometric = PHOTOMETRIC_MINISBLACK;
  int compression = COMPRESSION_NONE;
  // ExtraSamples values as TIFF numbers them: 0 unspecified, 1 associated (premultiplied) alpha, 2
  // unassociated alpha. Left empty, the tag is not written at all, which is a case of its own in
  // the alpha test.
  std::vector<std::uint16_t> extras;
  std::vector<std::uint16_t> map;  // red, green and blue entries, one after the other
};

// The callback keeps its own copy of the tags, because the options outlive the argument, which is
// often a temporary. The second callback stays empty here; tests that write their own strips,
// tiles or rows fill it.
TIFFOptions tagged(const Tags& tags) {
  return {[tags](void* handle) {
            TIFF* tiff = static_cast<TIFF*>(handle);
            // SamplesPerPixel and BitsPerSample go first because later tags lean on them: libtiff
            // refuses more extra samples than there are samples, and takes the length of the
            // colour map from the bit depth.
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, tags.samples);
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, tags.bits);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, tags.photometric);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, tags.compression);
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            if (!tags.extras.empty())
              TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(tags.extras.size()),
                           tags.extras.data());
            if (!tags.map.empty()) {
              // libtiff wants three separate arrays and reads 2^bits entries from each, so the map
              // must hold 3 * 2^bits values. With 2 bits that is 12 values, and the pointers go to
              // entries 0, 4 and 8.
              const std::size_t entries = tags.map.size() / 3;
              TIFFSetField(tiff, TIFFTAG_COLORMAP, &tags.map[0], &tags.map[entries], &tags.map[2 * entries]);
            }
          },
          {}};
}

// A picture of one row, given as the bytes the file stores.
Picture row(Bytes bytes, std::uint32_t width) { return {width, 1, 1, std::move(bytes)}; }

// Each case is one row small enough to work out by hand, and covers how a depth, palette or
// photometric turns into output bytes.
TEST(TIFFDecoder, UnpacksDepthsPalettesAndPhotometrics) {
  std::vector<std::uint16_t> wideMap(3 * 4);
  std::vector<std::uint16_t> narrowMap(3 * 4);
  for (int i = 0; i < 4; ++i) {
    // The entries use the full 16-bit range, and the decoder must keep the high byte of each. Red
    // runs 0xFF00, 0xEF00, 0xDF00, 0xCF00 and so becomes 0xFF, 0xEF, 0xDF, 0xCF; the blue 0x0100
    // becomes 1.
    wideMap[i] = static_cast<std::uint16_t>(0xFF00 - i * 0x1000);
    wideMap[4 + i] = static_cast<std::uint16_t>(i * 0x2000);
    wideMap[8 + i] = 0x0100;
    // No entry exceeds 180, so the map counts as one of 8-bit values that must come through
    // unscaled. Taking high bytes as for the wide map would turn every colour black.
    narrowMap[i] = narrowMap[4 + i] = narrowMap[8 + i] = static_cast<std::uint16_t>(i * 60);
  }
  // Gray is stretched to the full byte: 0x1B holds the 2-bit values 0, 1, 2, 3, which times 85
  // give 0, 85, 170, 255, and 4-bit 8 times 17 gives 136. Palette indices are not stretched: 0xE4
  // holds 3, 2, 1, 0 and looks up 180, 120, 60, 0. In 1-bit RGB, 0xB4 is 101 101 and two pad bits,
  // thus two magenta pixels.
  const struct {
    const char* what;
    Picture picture;
    Tags tags;
    // Colours after a palette is resolved, so 3 for a palette image that stores one sample a
    // pixel.
    std::uint16_t components;
    // The depth the decoder reports, not the width of its output: 2-bit gray and palettes report 2
    // although each sample comes out as a byte. 1-bit RGB is the exception and reports 8.
    std::uint16_t bits;
    // For bi-level cases the bytes are packed pixels with a set bit for black. BlackIsZero is
    // therefore inverted, pad bits included: 0xF0 gives 0x0F even where the row has only 6 pixels.
    Bytes pixels;
  } cases[] = {
      {"2-bit gray", row({0x1B}, 4), {.bits = 2}, 1, 2, {0, 85, 170, 255}},
      {"4-bit gray", row({0x0F, 0x80}, 4), {.bits = 4}, 1, 4, {0, 255, 136, 0}},
      {"16-bit gray", {2, 1, 1, {0x12, 0xAB, 0x34, 0xCD}}, {.bits = 16}, 1, 16, {0xAB, 0xCD}},
      {"8-bit WhiteIsZero", row({0, 10, 255}, 3), {.photometric = PHOTOMETRIC_MINISWHITE}, 1, 8, {255, 245, 0}},
      {"bi-level BlackIsZero", row({0xF0}, 6), {.bits = 1}, 1, 1, {0x0F}},
      {"bi-level WhiteIsZero", row({0xF0}, 6), {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE}, 1, 1, {0xF0}},
      {"bi-level BlackIsZero in run lengths",
       row({0xF0}, 8),
       {.bits = 1, .compression = COMPRESSION_CCITTRLE},
       1,
       1,
       {0x0F}},
      {"bi-level BlackIsZero in Group 4",
       row({0xF0}, 8),
       {.bits = 1, .compression = COMPRESSION_CCITTFAX4},
       1,
       1,
       {0x0F}},
      {"bi-level WhiteIsZero in Group 3",
       row({0xF0}, 8),
       {.bits = 1, .photometric = PHOTOMETRIC_MINISWHITE, .compression = COMPRESSION_CCITTFAX3},
       1,
       1,
       {0xF0}},
      {"2-bit palette of 16-bit entries",
       row({0x1B}, 4),
       {.bits = 2, .photometric = PHOTOMETRIC_PALETTE, .map = wideMap},
       3,
       2,
       {0xFF, 0, 1, 0xEF, 0x20, 1, 0xDF, 0x40, 1, 0xCF, 0x60, 1}},
      {"2-bit palette of 8-bit entries",
       row({0xE4}, 4),
       {.bits = 2, .photometric = PHOTOMETRIC_PALETTE, .map = narrowMap},
       3,
       2,
       {180, 180, 180, 120, 120, 120, 60, 60, 60, 0, 0, 0}},
      {"1-bit RGB",
       {2, 1, 1, {0xB4}},
       {.samples = 3, .bits = 1, .photometric = PHOTOMETRIC_RGB},
       3,
       8,
       {255, 0, 255, 255, 0, 255}},
  };
  for (const auto& test : cases) {
    const Decoded decoded = decode(encodeTIFF(test.picture, tagged(test.tags)));
    // A failed open ends the whole test, cases after it included, since nothing else in the result
    // would mean anything. The log tells which case and why.
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.components, test.components) << test.what;
    EXPECT_EQ(decoded.info.bitsPerComponent, test.bits) << test.what;
    EXPECT_FALSE(decoded.info.hasAlpha) << test.what;
    EXPECT_EQ(decoded.pixels, test.pixels) << test.what;
  }
}

// TIFF defines a default of 1 for both tags, so the nine pixels take two bytes, the ninth in the
// top bit of the second. WhiteIsZero already has a set bit for black, hence the output equals the
// stored bytes.
TEST(TIFFDecoder, TakesTheDefaultsOfAbsentSampleTags) {
  // Neither SamplesPerPixel nor BitsPerSample is written: a bi-level image.
  const Picture picture = row({0xA5, 0x80}, 9);
  const Decoded decoded = decode(encodeTIFF(
      picture,
      {[](void* handle) { TIFFSetField(static_cast<TIFF*>(handle), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE); },
       {}}));
  ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
  EXPECT_EQ(decoded.info.components, 1);
  EXPECT_EQ(decoded.info.bitsPerComponent, 1);
  EXPECT_EQ(decoded.pixels, picture.samples);
}

// Checks which extra samples count as alpha, that alpha leaves the colour bytes, and that only
// associated alpha changes the colours.
TEST(TIFFDecoder, SeparatesAlphaAndUndoesPremultiplication) {
  // The second pixel shows the division by alpha: with associated alpha 128, 100 becomes 100 * 255
  // / 128 = 199 and 50 becomes 99.6, rounded to 100. The first pixel has alpha 255 and must stay
  // as it is.
  const Picture rgba = {2, 1, 4, {10, 20, 30, 255, 100, 50, 0, 128}};
  const Picture grayAlpha = {2, 1, 2, {100, 255, 64, 128}};
  // Pairs of palette index and alpha: index 1 with alpha 200, then index 0 with alpha 255.
  const Picture paletteAlpha = {2, 1, 2, {1, 200, 0, 255}};
  std::vector<std::uint16_t> map(3 * 256);
  // Entry 1 is red 0xFFFF and green 0x8000 with no blue, so index 1 gives 255, 128, 0. The alpha
  // of 200 beside it must not darken that colour.
  map[1] = 0xFFFF;
  map[256 + 1] = 0x8000;
  const struct {
    const char* what;
    Picture picture;
    Tags tags;
    bool alpha;
    Bytes pixels;
    // One byte a pixel, and empty where the decoder must report no alpha. In those cases the
    // surplus sample has to vanish from the pixels as well, not shift the colours after it.
    Bytes alphas;
  } cases[] = {
      {"unspecified extra sample",
       rgba,
       {.samples = 4, .photometric = PHOTOMETRIC_RGB, .extras = {0}},
       true,
       {10, 20, 30, 100, 50, 0},
       {255, 128}},
      {"unassociated alpha",
       rgba,
       {.samples = 4, .photometric = PHOTOMETRIC_RGB, .extras = {2}},
       true,
       {10, 20, 30, 100, 50, 0},
       {255, 128}},
      {"associated alpha",
       rgba,
       {.samples = 4, .photometric = PHOTOMETRIC_RGB, .extras = {1}},
       true,
       {10, 20, 30, 199, 100, 0},
       {255, 128}},
      {"gray with an extra sample", grayAlpha, {.samples = 2, .extras = {2}}, true, {100, 64}, {255, 128}},
      // Samples beyond the colours that the file does not declare extra are no alpha.
      {"gray with an undeclared extra sample", grayAlpha, {.samples = 2}, false, {100, 64}, {}},
      {"CMYK with an undeclared fifth sample",
       {2, 1, 5, {10, 20, 30, 40, 0, 50, 60, 70, 80, 0}},
       {.samples = 5, .photometric = PHOTOMETRIC_SEPARATED},
       false,
       {10, 20, 30, 40, 50, 60, 70, 80},
       {}},
      {"palette with alpha",
       paletteAlpha,
       {.samples = 2, .photometric = PHOTOMETRIC_PALETTE, .extras = {2}, .map = map},
       true,
       {255, 128, 0, 0, 0, 0},
       {200, 255}},
  };
  // Little-endian, big-endian and BigTIFF files.
  for (const char* mode : {"w", "wb", "w8"}) {
    for (const auto& test : cases) {
      TIFFOptions options = tagged(test.tags);
      // Only the container changes between the three passes; the expected bytes are shared, so a
      // slip in byte order or offset width shows as a difference.
      options.mode = mode;
      const Decoded decoded = decode(encodeTIFF(test.picture, options));
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << " " << mode << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.hasAlpha, test.alpha) << test.what << " " << mode;
      EXPECT_EQ(decoded.pixels, test.pixels) << test.what << " " << mode;
      EXPECT_EQ(decoded.alpha, test.alphas) << test.what << " " << mode;
    }
  }
}

// Checks the conversion of resolutions to whole dots per inch and that the ICC profile comes back
// byte for byte.
TEST(TIFFDecoder, ReadsResolutionAndProfile) {
  const Bytes profile = smallProfile();
  const auto withResolution = [&](int unit, float resolution) {
    // Captures by value, because unit and resolution are parameters of the outer lambda and are
    // gone by the time the encoder calls the inner one.
    return [=](void* handle) {
      TIFF* tiff = static_cast<TIFF*>(handle);
      // Sets the plain 8-bit gray tags first, then adds the resolution and profile to the same
      // handle.
      tagged({}).tags(tiff);
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, unit);
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, resolution);
      // Half the horizontal value, so that swapped axes would be noticed.
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, resolution / 2);
      TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data());
    };
  };
  const Picture picture = row({1, 2}, 2);
  // 118.11 dots a centimetre times 2.54 is 299.9994, which must come out as 300, and the halved
  // vertical value of 149.9997 as 150. Plain truncation would give 299 and 149.
  const Decoded centimetres = decode(encodeTIFF(picture, {withResolution(RESUNIT_CENTIMETER, 118.11f), {}}));
  EXPECT_EQ(centimetres.info.xdpi, 300);
  EXPECT_EQ(centimetres.info.ydpi, 150);
  EXPECT_EQ(centimetres.profile, profile);
  // A value of 299.9 an inch must give 299, so rounding to the nearest integer would fail here.
  // Any change to the conversion has to satisfy this and the centimetre case together.
  const Decoded inches = decode(encodeTIFF(picture, {withResolution(RESUNIT_INCH, 299.9f), {}}));
  EXPECT_EQ(inches.info.xdpi, 299);
  // Without a unit the resolutions are an aspect ratio, no resolution.
  const Decoded ratio = decode(encodeTIFF(picture, {withResolution(RESUNIT_NONE, 2), {}}));
  ASSERT_EQ(ratio.open, XPSResult::Ok) << ratio.log;
  // Zero stands for an unknown resolution; the image itself must still open.
  EXPECT_EQ(ratio.info.xdpi, 0);
  EXPECT_EQ(ratio.info.ydpi, 0);
}

TEST(TIFFDecoder, DecodesJPEGCompressedYCbCrAsRGB) {
  const Picture picture = codedPicture(32, 16, 3);
  const Decoded decoded = decode(encodeTIFF(
      picture, {[](void* handle) {
                  TIFF* tiff = static_cast<TIFF*>(handle);
                  // The compression has to be set before the JPEG tags below, since libtiff knows
                  // those tags only once the JPEG codec is in place.
                  tagged({.samples = 3, .photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG}).tags(tiff);
                  TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 100);
                  // Lets libtiff take RGB rows and convert them to YCbCr itself while encoding, so
                  // the source picture can be compared directly with the decoded RGB.
                  TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
                  // Keeps chroma at full resolution, which leaves only quantisation and colour
                  // conversion as sources of error.
                  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
                },
                {}}));
  ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
  EXPECT_EQ(decoded.info.components, 3);
  // The loop below indexes both arrays by the same counter, so unequal sizes must stop the test
  // first.
  ASSERT_EQ(decoded.pixels.size(), picture.samples.size());
  int worst = 0;
  for (std::size_t i = 0; i < picture.samples.size(); ++i)
    worst = std::max(worst, std::abs(decoded.pixels[i] - picture.samples[i]));
  // JPEG is lossy even at quality 100, so the largest difference of any single sample is bounded
  // instead of asking for equality.
  EXPECT_LE(worst, 8);
}

TEST(TIFFDecoder, LeavesOtherFormatsAlone) {
  // Asks for TIFF by name, so the decoder itself has to notice that the signature is not one of
  // its own.
  EXPECT_EQ(decode({'B', 'M', 0, 0, 0, 0, 0, 0}, {.format = ImageFormat::TIFF}).open, XPSResult::WrongType);
  // The signature is right, but the directory offset reads 0x7FFFFFFF in little-endian order, far
  // beyond these 8 bytes. That is a broken TIFF, not another format, and the two results must stay
  // apart.
  EXPECT_EQ(decode({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, {.format = ImageFormat::TIFF}).open,
            XPSResult::InvalidTIFF);
}

// Noise does not compress, so the strips reach far past the part's first 64 KiB, and libtiff
// writes the directory after them. Read whole and in runs of every kind of size.
TEST(TIFFDecoder, ReadsAPartWhoseStripsAndDirectoryLieFarIn) {
  Picture noise{200, 200, 3, Bytes(std::size_t{200} * 200 * 3)};
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(24);
  for (std::uint8_t& sample : noise.samples) sample = static_cast<std::uint8_t>(random());
  const Bytes tiff = encodeTIFF(noise, tagged({.samples = 3, .photometric = PHOTOMETRIC_RGB}));
  ASSERT_GT(tiff.size(), std::size_t{110000});
  // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory, read here as
  // little-endian. The last byte is widened before its shift, as shifting it by 24 as an int could
  // reach the sign bit.
  const std::uint32_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::uint32_t{tiff[7]} << 24;
  // Guards the premise of the test: the directory must lie past the 120000 bytes of samples, or
  // the decoder would never need to jump ahead and back.
  ASSERT_GT(directory, noise.samples.size());
  // The sizes run from a single byte at a time, through 65536, exactly 64 KiB, to one larger than
  // the picture's 120000 bytes of samples; 0 sets no run length.
  for (const std::size_t chunk : {0, 1, 1000, 65536, 200000}) {
    const Decoded decoded = decode(tiff, {.chunk = chunk});
    ASSERT_EQ(decoded.open, XPSResult::Ok) << chunk << "\n" << decoded.log;
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << chunk << "\n" << decoded.log;
    EXPECT_TRUE(decoded.pixels == noise.samples) << chunk;
  }
}

// The rows of a bi-level file as libtiff itself hands them out.
Bytes libtiffRows(const Bytes& file, std::uint32_t rows) {
  // libtiff opens the file by path, so the bytes go to a temporary folder that lives until the
  // function returns, after the handle is closed.
  const TemporaryFolder folder("tiff_rows");
  const std::string path = folder.write("image.tif", std::string(file.begin(), file.end()));
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (tiff == nullptr) return {};
  // Rows lie back to back at libtiff's own row size: 16 bi-level pixels take 2 bytes, so 3 rows
  // make 6 bytes and row y starts at 2 * y.
  Bytes out(static_cast<std::size_t>(TIFFScanlineSize(tiff)) * rows);
  for (std::uint32_t y = 0; y < rows; ++y)
    if (TIFFReadScanline(tiff, &out[y * out.size() / rows], y, 0) != 1) out.clear();
  TIFFClose(tiff);
  return out;
}

// Modified Huffman run lengths written by hand, 16 pixels a row, each row starting on a byte:
// white 16; white 0, black 16; white 3, black 5, white 4, black 4. libtiff hands out a white run
// as clear bits and a black run as set ones whatever the photometric, as it does for every other
// coding: BlackIsZero then makes a set bit white, in run lengths as everywhere else.
TEST(TIFFDecoder, ReadsBiLevelRunLengthsByTheirPhotometric) {
  const Bytes strip = {0xA8, 0x35, 0x05, 0xC0, 0x83, 0xB6, 0x00, 0x00};
  // Two bytes a row. The last row reads 0001 1111 0000 1111: three white, five black, four white,
  // four black.
  const Bytes coded = {0x00, 0x00, 0xFF, 0xFF, 0x1F, 0x0F};  // a set bit for each black run's pixel
  // What the decoder must give for BlackIsZero, where a set bit means white while its output sets
  // a bit for black: 0x1F becomes 0xE0.
  Bytes inverted;
  for (const std::uint8_t byte : coded) inverted.push_back(static_cast<std::uint8_t>(~byte));
  // The same bits as a picture for libtiff's encoders, which take a row from every 16 bytes.
  Picture packed{16, 3, 1, Bytes(16 * 3)};
  // Each picture row is 16 bytes long, one for each pixel of a one-channel picture, but only the
  // first 2 carry bits. Row 2 is therefore copied from byte 4 of the coded rows to byte 32.
  for (std::size_t y = 0; y < 3; ++y) std::copy_n(&coded[2 * y], 2, &packed.samples[16 * y]);
  // Builds a file around the ready-made strip, so the two photometrics differ in their tag alone
  // and share the same compressed bytes. The picture supplies only its size; its samples stay
  // empty.
  const auto handMade = [&](int photometric) {
    Tags tags{.bits = 1, .photometric = photometric, .compression = COMPRESSION_CCITTRLE};
    return encodeTIFF({16, 3, 1, {}}, {[tags](void* tiff) {
                                         tagged(tags).tags(tiff);
                                         // Puts all three rows into strip 0, the only one written
                                         // below.
                                         TIFFSetField(static_cast<TIFF*>(tiff), TIFFTAG_ROWSPERSTRIP, 3);
                                       },
                                       [&strip](void* tiff) {
                                         // A raw write stores the bytes as they are, bypassing the
                                         // encoder. It returns the count written or -1, hence the
                                         // comparison with zero.
                                         return TIFFWriteRawStrip(static_cast<TIFF*>(tiff), 0,
                                                                  const_cast<std::uint8_t*>(strip.data()),
                                                                  static_cast<tmsize_t>(strip.size())) > 0;
                                       }});
  };
  const struct {
    const char* what;
    Bytes tiff;
    Bytes pixels;  // a set bit black
  } cases[] = {
      {"WhiteIsZero run lengths", handMade(PHOTOMETRIC_MINISWHITE), coded},
      {"BlackIsZero run lengths", handMade(PHOTOMETRIC_MINISBLACK), inverted},
      // The same bits with BlackIsZero, as libtiff writes them uncompressed and in Group 3: the
      // latter with the very run codes of the strip above.
      {"BlackIsZero uncompressed", encodeTIFF(packed, tagged({.bits = 1})), inverted},
      {"BlackIsZero in Group 3", encodeTIFF(packed, tagged({.bits = 1, .compression = COMPRESSION_CCITTFAX3})),
       inverted},
  };
  for (const auto& test : cases) {
    // Proves the premise for each file: libtiff hands out the same bits for all four, so the
    // difference in the expected pixels comes from the photometric alone.
    EXPECT_EQ(libtiffRows(test.tiff, 3), coded) << test.what;
    const Decoded decoded = decode(test.tiff);
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.bitsPerComponent, 1) << test.what;
    EXPECT_EQ(decoded.pixels, test.pixels) << test.what << "\n" << decoded.log;
  }
}

// Noise as the file stores it: `bits` of 1 to 16 a sample (16-bit samples as two bytes in host
// order), rows starting on a byte.
Picture noise(std::uint32_t width, std::uint32_t height, int channels, int bits, unsigned seed) {
  // Rounds up to whole bytes: 2501 pixels of one bit take 313 bytes, the last holding 5 pixels and
  // 3 pad bits.
  const std::size_t rowBytes = (std::size_t{width} * channels * bits + 7) / 8;
  // The third field is bytes a pixel here, 6 for 16-bit RGB and 0 for one sample of less than 8
  // bits. The row writer in write() and expected() take their layout from the Form instead.
  return {width, height, channels * bits / 8, noiseBytes(rowBytes * height, seed)};
}

// A fuller description than Tags, covering layout, byte order and pages as well; the defaults are
// 8-bit RGB in strips. Zero or an empty vector mostly means that the tag is left unwritten.
struct Form {
  int samples = 3;
  int bits = 8;
  int photometric = PHOTOMETRIC_RGB;
  int compression = COMPRESSION_NONE;
  int predictor = 0;
  bool planar = false;
  // Edge length of square tiles; 0 selects strips. TIFF requires a multiple of 16.
  std::uint32_t tile = 0;
  std::uint32_t rowsPerStrip = 0;
  std::vector<std::uint16_t> extras;
  const char* mode = "w";
  int fillOrder = 0;
  bool twoPages = false;
  std::vector<std::uint16_t> map;
  // Chroma subsampling in both directions. A value other than 0 also turns on the JPEG quality and
  // the RGB input mode.
  int jpegSampling = 0;
  // Uses -1 for unset because 0 is itself a valid set of Group 3 options.
  int group3Options = -1;
};

// One image of the form, or two of it, written by libtiff.
Bytes write(const Picture& picture, const Form& form) {
  const auto tags = [&form](TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, form.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, form.bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, form.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, form.compression);
    // Predictor, Group 3 options and the JPEG settings belong to their codecs, so they can only
    // follow the compression tag.
    if (form.predictor != 0) TIFFSetField(tiff, TIFFTAG_PREDICTOR, form.predictor);
    if (form.fillOrder != 0) TIFFSetField(tiff, TIFFTAG_FILLORDER, form.fillOrder);
    if (form.group3Options >= 0) TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, form.group3Options);
    if (!form.map.empty()) {
      const std::size_t entries = form.map.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, &form.map[0], &form.map[entries], &form.map[2 * entries]);
    }
    if (form.jpegSampling != 0) {
      TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, form.jpegSampling, form.jpegSampling);
      TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 100);
      TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, form.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (!form.extras.empty())
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(form.extras.size()), form.extras.data());
    // Tiles win over strips: a form that gives both, as the tiled JPEG one does, has its
    // rowsPerStrip ignored.
    if (form.tile != 0) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, form.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, form.tile);
    } else if (form.rowsPerStrip != 0) {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, form.rowsPerStrip);
    }
  };
  const auto rows = [&picture, &form](TIFF* tiff) {
    // Zero for depths below 8 bits, and so is pixelBytes. Those forms take separate branches that
    // count in bits and assume a single sample a pixel.
    const std::size_t sampleBytes = form.bits / 8;
    const std::size_t pixelBytes = sampleBytes * form.samples;
    const std::size_t rowBytes = form.bits < 8 ? (picture.width * form.bits + 7) / 8 : pixelBytes * picture.width;
    const int planes = form.planar ? form.samples : 1;
    // Bytes taken from each pixel in one pass: 2 of the 6 for planar 16-bit RGB, all 6 when the
    // samples are interleaved.
    const std::size_t planeSample = form.planar ? sampleBytes : pixelBytes;
    if (form.tile != 0) {
      // Tile widths are multiples of 16, so even one bit a pixel fills whole bytes: 256 pixels
      // make 32.
      const std::size_t tileRow = form.bits < 8 ? form.tile * form.bits / 8 : form.tile * planeSample;
      Bytes tile(tileRow * form.tile);
      for (int p = 0; p < planes; ++p)
        for (std::uint32_t ty = 0; ty < picture.height; ty += form.tile)
          for (std::uint32_t tx = 0; tx < picture.width; tx += form.tile) {
            // Edge tiles repeat the last column and row, as a JPEG encoder pads its blocks.
            for (std::uint32_t y = ty; y < ty + form.tile; ++y) {
              // Below the image the last row is used again. With 203 rows and tiles of 64, the
              // tile starting at row 192 repeats row 202 for rows 203 to 255.
              const std::uint32_t from = std::min(y, picture.height - 1);
              if (form.bits < 8) {
                // Stops at the end of the source row. For 2501 pixels the last 256-wide tile
                // starts at byte 288 of 313, so 25 bytes are copied; the other 7 keep what the
                // buffer held and lie outside the image.
                std::memcpy(&tile[(y - ty) * tileRow], &picture.samples[from * rowBytes + tx * form.bits / 8],
                            std::min(tileRow, rowBytes - tx * form.bits / 8));
                continue;
              }
              for (std::uint32_t x = tx; x < tx + form.tile; ++x)
                std::memcpy(
                    &tile[(y - ty) * tileRow + (x - tx) * planeSample],
                    &picture.samples[from * rowBytes + std::min(x, picture.width - 1) * pixelBytes + p * planeSample],
                    planeSample);
            }
            // The tile number follows from the pixel position and the plane, so the origin passed
            // is that of the tile within the image.
            if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(p)) < 0) return false;
          }
      return true;
    }
    Bytes line(rowBytes);
    // Planes are written one after the other, since each has strips of its own and compressed rows
    // must reach a strip in order.
    for (int p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < picture.height; ++y) {
        if (form.planar) {
          // Gathers one sample from each interleaved pixel. Only the first width * sampleBytes of
          // the line are used then.
          for (std::uint32_t x = 0; x < picture.width; ++x)
            std::memcpy(&line[x * sampleBytes], &picture.samples[y * rowBytes + x * pixelBytes + p * sampleBytes],
                        sampleBytes);
        } else {
          // libtiff may swap the bytes of the buffer it is given when the file's order differs
          // from the host's. Writing from a copy keeps the picture intact for expected(), which
          // reads it afterwards.
          std::memcpy(line.data(), &picture.samples[y * rowBytes], rowBytes);
        }
        if (TIFFWriteScanline(tiff, line.data(), y, static_cast<std::uint16_t>(p)) != 1) return false;
      }
    return true;
  };
  return encodeTIFF(picture, {[&](void* handle) { tags(static_cast<TIFF*>(handle)); },
                              [&](void* handle) {
                                TIFF* tiff = static_cast<TIFF*>(handle);
                                if (!rows(tiff)) return false;
                                if (!form.twoPages) return true;
                                // A second page after the first, which is the one to read.
                                if (TIFFWriteDirectory(tiff) != 1) return false;
                                // A new directory starts empty, so the size and the other tags
                                // must be set again. The second page is only half as wide, 150
                                // pixels for 301, so a decoder that chose it would give too few
                                // pixels.
                                TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width / 2);
                                TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
                                tags(tiff);
                                return rows(tiff);
                              },
                              form.mode});
}

// What the decoder must give for the picture: 8-bit samples (high bytes of 16), colours and alpha apart.
void expected(const Picture& picture, const Form& form, int colours, Bytes& pixels, Bytes& alpha) {
  // Needs 8 or 16 bits a sample, as a smaller depth would make the step of the loop zero. Both
  // outputs are appended to, so callers pass them empty.
  const std::size_t sampleBytes = form.bits / 8;
  for (std::size_t at = 0; at < picture.samples.size(); at += sampleBytes * form.samples)
    for (int s = 0; s < form.samples; ++s) {
      std::uint16_t value = picture.samples[at + s * sampleBytes];
      // Reads a 16-bit sample in host order, as noise() defines it, whatever byte order the file
      // was written in. A sample of 0xAB12 gives 0xAB.
      if (sampleBytes == 2) std::memcpy(&value, &picture.samples[at + s * 2], 2);
      const auto byte = static_cast<std::uint8_t>(sampleBytes == 2 ? value >> 8 : value);
      // The first sample after the colours is the alpha; later ones would be dropped.
      if (s < colours)
        pixels.push_back(byte);
      else if (s == colours)
        alpha.push_back(byte);
    }
}

// The forms that producers and test suites write, at real sizes, whole and in a package's pieces.
TEST(TIFFDecoder, DecodesEveryFormToThePixelsItWasMadeOf) {
  const struct {
    const char* what;
    Form form;
    // Number of colour samples, excluding alpha: 4 for CMYK with alpha, which stores 5 samples.
    int colours;
  } cases[] = {
      {"big-endian RGB", {.mode = "wb"}, 3},
      {"big-endian 16-bit RGB", {.bits = 16, .mode = "wb"}, 3},
      {"little-endian 16-bit RGB", {.bits = 16, .mode = "wl"}, 3},
      {"LZW with predictor", {.compression = COMPRESSION_LZW, .predictor = 2}, 3},
      {"LZW 16-bit with predictor", {.bits = 16, .compression = COMPRESSION_LZW, .predictor = 2, .mode = "wb"}, 3},
      {"Deflate with predictor", {.compression = COMPRESSION_ADOBE_DEFLATE, .predictor = 2}, 3},
      {"Deflate 16-bit with predictor", {.bits = 16, .compression = COMPRESSION_ADOBE_DEFLATE, .predictor = 2}, 3},
      {"PackBits", {.compression = COMPRESSION_PACKBITS}, 3},
      {"strips taller than the image", {.rowsPerStrip = 100000}, 3},
      {"planar strips", {.planar = true, .rowsPerStrip = 7}, 3},
      {"planar LZW 16-bit", {.bits = 16, .compression = COMPRESSION_LZW, .predictor = 2, .planar = true}, 3},
      {"planar RGBA", {.samples = 4, .planar = true, .extras = {2}}, 3},
      {"planar one strip", {.planar = true, .rowsPerStrip = 100000}, 3},
      {"tiles with edge tiles", {.compression = COMPRESSION_LZW, .tile = 64}, 3},
      {"planar tiles", {.planar = true, .tile = 32}, 3},
      {"16-bit tiles", {.bits = 16, .tile = 48, .mode = "wb"}, 3},
      {"RGBA tiles", {.samples = 4, .tile = 16, .extras = {2}}, 3},
      {"CMYK", {.samples = 4, .photometric = PHOTOMETRIC_SEPARATED, .compression = COMPRESSION_LZW}, 4},
      {"16-bit CMYK", {.samples = 4, .bits = 16, .photometric = PHOTOMETRIC_SEPARATED}, 4},
      {"CMYK with alpha", {.samples = 5, .photometric = PHOTOMETRIC_SEPARATED, .extras = {2}}, 4},
      {"planar CMYK with alpha",
       {.samples = 5, .photometric = PHOTOMETRIC_SEPARATED, .planar = true, .extras = {2}},
       4},
      {"gray", {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .compression = COMPRESSION_LZW}, 1},
      {"16-bit gray", {.samples = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK, .mode = "wb"}, 1},
      {"gray with alpha", {.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK, .extras = {2}}, 1},
      {"16-bit RGBA", {.samples = 4, .bits = 16, .extras = {2}, .mode = "wb"}, 3},
      {"first of two pages", {.twoPages = true}, 3},
  };
  for (const auto& test : cases) {
    // Neither 301 nor 203 is a multiple of 16, so every tile size leaves partly filled tiles at
    // the right and bottom edges.
    const Picture picture = noise(301, 203, test.form.samples, test.form.bits, 7);
    const Bytes file = write(picture, test.form);
    Bytes pixels;
    Bytes alpha;
    expected(picture, test.form, test.colours, pixels, alpha);
    // 4093 is odd, so pieces can end in the middle of a 16-bit sample or a directory value.
    for (const std::size_t chunk : {0, 4093}) {
      const Decoded decoded = decode(file, {.chunk = chunk});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.components, test.colours) << test.what;
      EXPECT_TRUE(decoded.pixels == pixels) << test.what << " " << decoded.pixels.size() << " " << pixels.size();
      // For forms without an extra sample the expected alpha is empty, so this also fails if the
      // decoder invents one.
      EXPECT_TRUE(decoded.alpha == alpha) << test.what;
    }
  }
}

// Forms whose rows are not the file's samples: bi-level, palette and lossy ones.
TEST(TIFFDecoder, DecodesBiLevelPaletteAndJPEGFormsToThePixelsTheyWereMadeOf) {
  const Picture bits = noise(2501, 331, 1, 1, 11);  // one bit a pixel; bytes of noise
  Picture sparse = bits;
  // A byte turns all black when its upper four bits are zero, about one in 16, and all white
  // otherwise.
  for (auto& byte : sparse.samples)
    byte = (byte & 0xF0) == 0 ? static_cast<std::uint8_t>(0xFF) : 0;  // runs for fax codes
  Bytes inverted;
  for (const auto byte : sparse.samples) inverted.push_back(static_cast<std::uint8_t>(~byte));
  // Takes the rows by value so that the decoded and the expected bytes can both be masked without
  // changing the originals.
  const auto trimmed = [](Bytes rows, std::uint32_t width) {
    // The pad bits of each row's last byte say nothing.
    const std::size_t rowBytes = (width + 7) / 8;
    // For 2501 pixels, 5 are left in the last byte, the shift is 3 and the mask 0xF8. The outer
    // remainder matters for widths divisible by 8: the shift is then 0 and the whole byte is kept.
    const auto mask = static_cast<std::uint8_t>(0xFF << ((8 - width % 8) % 8));
    for (std::size_t y = 0; y < rows.size() / rowBytes; ++y) rows[y * rowBytes + rowBytes - 1] &= mask;
    return rows;
  };
  const struct {
    const char* what;
    Form form;
    // Equal to the source bits for WhiteIsZero and inverted for BlackIsZero. A reversed fill order
    // changes only how the codes lie in the file, so it leaves the expectation alone.
    Bytes expected;
  } cases[] = {
      {"Group 4 WhiteIsZero reversed",
       {.samples = 1,
        .bits = 1,
        .photometric = PHOTOMETRIC_MINISWHITE,
        .compression = COMPRESSION_CCITTFAX4,
        .fillOrder = FILLORDER_LSB2MSB},
       sparse.samples},
      {"Group 4 BlackIsZero",
       {.samples = 1,
        .bits = 1,
        .photometric = PHOTOMETRIC_MINISBLACK,
        .compression = COMPRESSION_CCITTFAX4,
        .rowsPerStrip = 64},
       inverted},
      {"Group 3 2-D reversed",
       {.samples = 1,
        .bits = 1,
        .photometric = PHOTOMETRIC_MINISWHITE,
        .compression = COMPRESSION_CCITTFAX3,
        .fillOrder = FILLORDER_LSB2MSB,
        .group3Options = GROUP3OPT_2DENCODING},
       sparse.samples},
      {"bi-level tiles",
       {.samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE, .compression = COMPRESSION_LZW, .tile = 256},
       sparse.samples},
      {"bi-level PackBits",
       {.samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISWHITE, .compression = COMPRESSION_PACKBITS},
       sparse.samples},
  };
  for (const auto& test : cases) {
    const Bytes file = write(sparse, test.form);
    for (const std::size_t chunk : {0, 4093}) {
      const Decoded decoded = decode(file, {.chunk = chunk});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.bitsPerComponent, 1) << test.what;
      EXPECT_TRUE(trimmed(decoded.pixels, sparse.width) == trimmed(test.expected, sparse.width))
          << test.what << decoded.pixels.size() << " " << test.expected.size();
    }
  }

  // Palettes of 4 and 8 bits, in strips and tiles.
  for (const int depth : {4, 8}) {
    for (const std::uint32_t tile : {0u, 32u}) {
      const std::size_t entries = std::size_t{1} << depth;
      std::vector<std::uint16_t> map(3 * entries);
      for (std::size_t i = 0; i < entries; ++i) {
        // Red climbs in even steps for both depths: with 16 entries the step is 0x1010, with 256
        // it is 0x0101.
        map[i] = static_cast<std::uint16_t>(i * 0x0101 * (256 / entries));
        map[entries + i] = static_cast<std::uint16_t>(0xFFFF - i * 77);
        // Blue wraps around 16 bits from entry 66 on, where 65802 becomes 266. The lookup below
        // reads the stored map, so the wrap does no harm to the comparison.
        map[2 * entries + i] = static_cast<std::uint16_t>(i * 997);
      }
      // Strips get an odd width, so 4-bit rows end in half a byte (333 pixels in 167 bytes). Tiles
      // get 320, exactly ten across, while 211 rows leave the bottom tiles partly filled.
      const Picture indices = noise(tile ? 320 : 333, 211, 1, depth, 2);  // depth bits a pixel
      const Form form{.samples = 1,
                      .bits = depth,
                      .photometric = PHOTOMETRIC_PALETTE,
                      .compression = COMPRESSION_LZW,
                      .tile = tile,
                      .map = map};
      const Decoded decoded = decode(write(indices, form));
      ASSERT_EQ(decoded.open, XPSResult::Ok) << depth << "\n" << decoded.log;
      Bytes expected;
      const std::size_t rowBytes = (indices.width * depth + 7) / 8;
      for (std::uint32_t y = 0; y < indices.height; ++y)
        for (std::uint32_t x = 0; x < indices.width; ++x) {
          const std::uint8_t byte = indices.samples[y * rowBytes + x * depth / 8];
          // With 4 bits the left pixel of a pair sits in the upper half of the byte: pixel 5 is
          // the lower half of byte 2.
          const unsigned index = depth == 8 ? byte : (x % 2 == 0 ? byte >> 4 : byte & 15);
          for (int c = 0; c < 3; ++c) expected.push_back(static_cast<std::uint8_t>(map[c * entries + index] >> 8));
        }
      EXPECT_TRUE(decoded.pixels == expected) << depth << " " << tile;
    }
  }

  // JPEG-compressed YCbCr with its chroma halved, in strips and tiles of an odd-sized image.
  for (const std::uint32_t tile : {0u, 64u}) {
    Picture picture{517, 301, 3, Bytes(std::size_t{517} * 301 * 3)};
    // Smooth ramps, red and blue across and green down, lose little when chroma is halved; noise
    // would not survive it. The largest value is 20 + 199 + 20 = 239, so nothing wraps.
    for (std::uint32_t y = 0; y < picture.height; ++y)
      for (std::uint32_t x = 0; x < picture.width; ++x)
        for (int c = 0; c < 3; ++c)
          picture.samples[(std::size_t{y} * picture.width + x) * 3 + c] =
              static_cast<std::uint8_t>(20 + (c == 1 ? y * 200 / picture.height : x * 200 / picture.width) + 10 * c);
    // With chroma halved, JPEG works in blocks of 16 by 16 pixels, so both the 32-row strips and
    // the 64-pixel tiles hold whole blocks.
    const Form form{.photometric = PHOTOMETRIC_YCBCR,
                    .compression = COMPRESSION_JPEG,
                    .tile = tile,
                    .rowsPerStrip = 32,
                    .jpegSampling = 2};
    const Decoded decoded = decode(write(picture, form));
    ASSERT_EQ(decoded.open, XPSResult::Ok) << tile << "\n" << decoded.log;
    // The size must match the odd-sized image exactly, without the padding of the last blocks or
    // tiles, before samples are compared by index.
    ASSERT_EQ(decoded.pixels.size(), picture.samples.size()) << tile;
    int worst = 0;
    for (std::size_t i = 0; i < picture.samples.size(); ++i)
      worst = std::max(worst, std::abs(decoded.pixels[i] - picture.samples[i]));
    EXPECT_LE(worst, 10) << tile;
  }
}

}  // namespace
}  // namespace xpsrender
