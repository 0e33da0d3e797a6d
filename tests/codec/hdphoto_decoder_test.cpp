/*
 * Encodes pictures with encodeHDPhoto, decodes them again through decode() and compares the result
 * with bytes worked out here from the stored samples. Delivered rows hold one byte a sample, red
 * before blue, with alpha in a row of its own; bi-level rows stay packed, with black as the set
 * bit. Most tests run a table of cases and name the case in each failure. Sizes are asserted
 * before pixels are indexed, so that a wrong size ends the test instead of reading past the
 * decoded bytes.
 */
#include <cstring>
#include <functional>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "decode_helper.h"

namespace xpsrender {
namespace {

// A picture whose samples are the bytes of `bytesPerPixel`-byte pixels.
Picture stored(std::uint32_t width, std::uint32_t height, int bytesPerPixel, Bytes bytes) {
  return {width, height, bytesPerPixel, std::move(bytes)};
}

TEST(HDPhotoDecoder, BringsEveryPixelFormatToBytes) {
  const Picture gray = codedPicture(19, 18, 1);
  const Picture wide = codedPicture(19, 18, 2);  // 16-bit samples, low byte first
  Bytes highBytes;
  // With the low byte first, the odd offsets hold the high bytes, which are all that is left of a
  // 16-bit sample after decoding.
  for (std::size_t i = 1; i < wide.samples.size(); i += 2) highBytes.push_back(wide.samples[i]);
  const Picture bgr = codedPicture(19, 18, 3);
  Bytes rgb = bgr.samples;
  // The file keeps blue first and the decoder delivers red first, so the outer two samples of each
  // pixel change places.
  for (std::size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  const Picture bgra = codedPicture(19, 18, 4);
  Bytes bgraColours, bgraAlpha;
  for (std::size_t i = 0; i < bgra.samples.size(); i += 4) {
    // Alpha leaves the pixel: the three colours are turned round to RGB, and the fourth byte goes
    // to the separate alpha row.
    bgraColours.insert(bgraColours.end(), {bgra.samples[i + 2], bgra.samples[i + 1], bgra.samples[i]});
    bgraAlpha.push_back(bgra.samples[i + 3]);
  }
  // 16-bit RGBA: colours and alpha from the high bytes.
  const Picture rgba64 = codedPicture(19, 18, 8);
  Bytes rgba64Colours, rgba64Alpha;
  for (std::size_t i = 0; i < rgba64.samples.size(); i += 8) {
    // A pixel is eight bytes, so its high bytes are at 1, 3 and 5 for the colours and at 7 for
    // alpha.
    rgba64Colours.insert(rgba64Colours.end(), {rgba64.samples[i + 1], rgba64.samples[i + 3], rgba64.samples[i + 5]});
    rgba64Alpha.push_back(rgba64.samples[i + 7]);
  }
  const Picture cmyk = codedPicture(19, 18, 4);
  // Half floats 0, 0.5, 1, 2 and -1 in a 48-bit pixel.
  const Bytes halves = {0x00, 0x00, 0x00, 0x38, 0x00, 0x3C, 0x00, 0x40, 0x00, 0xBC, 0x00, 0x38};
  const Picture fiveChannels = codedPicture(19, 18, 5);
  Bytes firstFour;
  // Without a profile to explain five channels, the decoder is expected to deliver the first four
  // and drop the fifth; the last two cases of the table differ only in this.
  for (std::size_t i = 0; i < fiveChannels.samples.size(); i += 5)
    firstFour.insert(firstFour.end(), &fiveChannels.samples[i], &fiveChannels.samples[i + 4]);

  const struct {
    const char* what;
    std::uint8_t format;
    Picture picture;
    // Passed on to the decode context; it decides how many of the five channels come out.
    bool profileGiven;
    std::uint16_t components;
    // Expected to be set for the float, fixed-point and shared-exponent formats, and clear for the
    // integer ones.
    bool scRGB;
    // Float and fixed-point samples are cut to the range 0 to 1, scaled by 255 and truncated: 0.5
    // gives 127, 0.25 gives 63, 2 gives 255 and -1 gives 0. Dividing out premultiplied alpha
    // rounds to nearest instead: red 100 with alpha 128 is 199.2, so 199, and green 64 is 127.5,
    // so 128. Five-bit samples are only shifted up: 0x0443 holds 1, 2 and 3 and gives 8, 16 and
    // 24, and a full 31 gives 248, not 255.
    Bytes pixels;
    // Empty where the format has no alpha; the check of hasAlpha below relies on this.
    Bytes alpha;
  } cases[] = {
      {"8-bit gray", 0x08, gray, false, 1, false, gray.samples, {}},
      {"16-bit gray", 0x0B, wide, false, 1, false, highBytes, {}},
      {"BGR", 0x0C, bgr, false, 3, false, rgb, {}},
      {"BGRA", 0x0F, bgra, false, 3, false, bgraColours, bgraAlpha},
      {"premultiplied BGRA",
       0x10,
       stored(2, 1, 4, {32, 64, 100, 128, 10, 20, 30, 255}),
       false,
       3,
       false,
       {199, 128, 64, 30, 20, 10},
       {128, 255}},
      {"16-bit RGBA", 0x16, rgba64, false, 3, false, rgba64Colours, rgba64Alpha},
      {"CMYK", 0x1C, cmyk, false, 4, false, cmyk.samples, {}},
      {"half-float RGB", 0x3B, stored(2, 1, 6, halves), false, 3, true, {0, 127, 255, 255, 0, 127}, {}},
      // Fixed point with 13 and 24 fraction bits: 0.5, 1 and a negative value.
      {"16-bit fixed-point gray",
       0x13,
       stored(3, 1, 2, {0x00, 0x10, 0x00, 0x20, 0x9C, 0xFF}),
       false,
       1,
       true,
       {127, 255, 0},
       {}},
      {"32-bit fixed-point gray",
       0x3F,
       stored(2, 1, 4, {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0xFF}),
       false,
       1,
       true,
       {127, 0},
       {}},
      {"32-bit float gray",
       0x11,
       stored(3, 1, 4, {0, 0, 0x80, 0x3E, 0, 0, 0xC0, 0x3F, 0, 0, 0x80, 0xBF}),
       false,
       1,
       true,
       {63, 255, 0},
       {}},
      // Shared exponent: 128 x 2^(129 - 136) is 1.
      {"RGBE", 0x3D, stored(1, 1, 4, {128, 64, 0, 129}), false, 3, true, {255, 127, 0}, {}},
      // Five bits a channel, red highest; green has six bits of 565.
      {"RGB 555", 0x09, stored(2, 1, 2, {0x43, 0x04, 0xFF, 0x7F}), false, 3, false, {8, 16, 24, 248, 248, 248}, {}},
      {"RGB 565", 0x0A, stored(1, 1, 2, {0x43, 0x08}), false, 3, false, {8, 8, 24}, {}},
      {"five channels, no profile", 0x22, fiveChannels, false, 4, false, firstFour, {}},
      {"five channels with a profile", 0x22, fiveChannels, true, 5, false, fiveChannels.samples, {}},
  };
  for (const auto& test : cases) {
    const Decoded decoded =
        decode(encodeHDPhoto(test.picture, {.format = test.format}), {.profileGiven = test.profileGiven});
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.width, test.picture.width) << test.what;
    EXPECT_EQ(decoded.info.components, test.components) << test.what;
    EXPECT_EQ(decoded.info.scRGB, test.scRGB) << test.what;
    EXPECT_EQ(decoded.info.hasAlpha, !test.alpha.empty()) << test.what;
    EXPECT_EQ(decoded.pixels, test.pixels) << test.what;
    EXPECT_EQ(decoded.alpha, test.alpha) << test.what;
    // The call after the last row must answer EndOfData; a decoder that broke off early would
    // leave another result here.
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what;
  }
}

TEST(HDPhotoDecoder, HandsOutBiLevelRowsPacked) {
  // The library's bi-level pixels are white where set.
  const Picture picture = stored(12, 2, 2, {0xF0, 0x30, 0x0F, 0xC0});
  // Twelve pixels take two bytes a row. The first row is stored as F0 30 and comes out inverted,
  // as 0F and then C in the upper half of the second byte.
  const Decoded decoded = decode(encodeHDPhoto({12, 2, 1, picture.samples}, {.format = 0x05}));
  ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
  EXPECT_EQ(decoded.info.bitsPerComponent, 1);
  ASSERT_EQ(decoded.pixels.size(), 4u);
  EXPECT_EQ(decoded.pixels[0], 0x0F);
  // Only the upper four bits belong to pixels 8 to 11; the mask leaves the padding out of the
  // comparison.
  EXPECT_EQ(decoded.pixels[1] & 0xF0, 0xC0);
  EXPECT_EQ(decoded.pixels[2], 0xF0);
}

TEST(HDPhotoDecoder, TurnsAndFlipsAsTheFileSays) {
  // The sides differ, so a turn that failed to swap width and height would show at once.
  const Picture picture = codedPicture(7, 5, 3);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return &picture.samples[(y * picture.width + x) * 3]; };
  const struct {
    // By the table below, 1 flips top to bottom, 2 flips left to right, 3 does both, 4 is a
    // quarter turn clockwise and 7 a quarter turn the other way.
    int orientation;
    bool turned;
    // The stored pixel that the shown pixel (x, y) shows.
    std::function<const std::uint8_t*(std::uint32_t, std::uint32_t)> shows;
  } cases[] = {
      {1, false, [&](std::uint32_t x, std::uint32_t y) { return at(x, 4 - y); }},
      {2, false, [&](std::uint32_t x, std::uint32_t y) { return at(6 - x, y); }},
      {3, false, [&](std::uint32_t x, std::uint32_t y) { return at(6 - x, 4 - y); }},
      {4, true, [&](std::uint32_t x, std::uint32_t y) { return at(y, 4 - x); }},
      {7, true, [&](std::uint32_t x, std::uint32_t y) { return at(6 - y, x); }},
  };
  for (const auto& test : cases) {
    // The two resolutions differ so that a turn has to swap them along with the sides: 300 by 150
    // becomes 150 by 300.
    const Decoded decoded = decode(encodeHDPhoto(picture, {.orientation = test.orientation, .xdpi = 300, .ydpi = 150}));
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.orientation << "\n" << decoded.log;
    const std::uint32_t width = test.turned ? 5 : 7;
    const std::uint32_t height = test.turned ? 7 : 5;
    ASSERT_EQ(decoded.info.width, width) << test.orientation;
    ASSERT_EQ(decoded.info.height, height) << test.orientation;
    EXPECT_EQ(decoded.info.xdpi, test.turned ? 150 : 300) << test.orientation;
    ASSERT_EQ(decoded.pixels.size(), picture.samples.size());
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        ASSERT_EQ(0, std::memcmp(&decoded.pixels[(y * width + x) * 3], test.shows(x, y), 3))
            << test.orientation << " at " << x << "," << y;
  }
}

// A flipped or turned bi-level picture stays bi-level: its rows packed, a set bit black, where the
// library's bit is clear.
TEST(HDPhotoDecoder, TurnsAndFlipsBiLevelPictures) {
  // Neither side is a multiple of 8, so rows end inside a byte both upright and turned: 13 pixels
  // leave 3 bits over in two bytes, and 20 leave 4 in three.
  const std::uint32_t width = 13;
  const std::uint32_t height = 20;
  const std::uint32_t rowBytes = (width + 7) / 8;
  Bytes bits(rowBytes * height);
  // The pattern also sets some of the bits after a row's last pixel, as in byte 3, which is 122 or
  // 0x7A. A decoder that carried them into the picture would fail below.
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // The leftmost pixel is the highest bit: pixel 9 of a row is bit 6 of its second byte.
  const auto white = [&](std::uint32_t x, std::uint32_t y) { return (bits[y * rowBytes + x / 8] >> (7 - x % 8)) & 1; };
  const struct {
    int orientation;
    bool turned;
    // Whether the stored pixel that the shown pixel (x, y) shows is white.
    std::function<int(std::uint32_t, std::uint32_t)> shows;
  } cases[] = {
      {1, false, [&](std::uint32_t x, std::uint32_t y) { return white(x, height - 1 - y); }},
      {2, false, [&](std::uint32_t x, std::uint32_t y) { return white(width - 1 - x, y); }},
      {4, true, [&](std::uint32_t x, std::uint32_t y) { return white(y, height - 1 - x); }},
      {7, true, [&](std::uint32_t x, std::uint32_t y) { return white(width - 1 - y, x); }},
  };
  for (const auto& test : cases) {
    const Decoded decoded =
        decode(encodeHDPhoto({width, height, 1, bits}, {.format = 0x05, .orientation = test.orientation}));
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.orientation << "\n" << decoded.log;
    const std::uint32_t shownWidth = test.turned ? height : width;
    const std::uint32_t shownHeight = test.turned ? width : height;
    // Worked out from the shown width, since a turned row is three bytes long where a stored one
    // is two.
    const std::uint32_t shownRowBytes = (shownWidth + 7) / 8;
    ASSERT_EQ(decoded.info.width, shownWidth) << test.orientation;
    ASSERT_EQ(decoded.info.height, shownHeight) << test.orientation;
    EXPECT_EQ(decoded.info.components, 1) << test.orientation;
    EXPECT_EQ(decoded.info.bitsPerComponent, 1) << test.orientation;
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.orientation;
    ASSERT_EQ(decoded.pixels.size(), std::size_t{shownRowBytes} * shownHeight) << test.orientation;
    for (std::uint32_t y = 0; y < shownHeight; ++y)
      for (std::uint32_t x = 0; x < shownRowBytes * 8; ++x) {
        // x runs over whole bytes, not just to the shown width, so the padding bits are compared
        // as well.
        const int black = (decoded.pixels[y * shownRowBytes + x / 8] >> (7 - x % 8)) & 1;
        // The bits after the last pixel of a row are clear.
        ASSERT_EQ(black, x < shownWidth ? 1 - test.shows(x, y) : 0) << test.orientation << " at " << x << "," << y;
      }
  }
}

TEST(HDPhotoDecoder, HandsOverTheEmbeddedProfile) {
  // Must come back byte for byte, as the picture's colours would otherwise be read by a different
  // profile.
  const Bytes profile = smallProfile();
  const Decoded decoded = decode(encodeHDPhoto(codedPicture(5, 5, 3), {.profile = profile}));
  ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
  EXPECT_EQ(decoded.profile, profile);
}

// A lossless picture of noise of about 150 KB, read whole and in runs of every kind of size,
// from a few bytes (shorter than the container's mark) to more than the part.
TEST(HDPhotoDecoder, DecodesAPartOfManyBlocksToThePixelsItWasMadeOf) {
  Picture noise{224, 224, 3, Bytes(std::size_t{224} * 224 * 3)};
  // A fixed seed gives the same noise on every run, and noise hardly packs, which keeps the part
  // large.
  std::mt19937 random(24);
  for (std::uint8_t& sample : noise.samples) sample = static_cast<std::uint8_t>(random());
  const Bytes photo = encodeHDPhoto(noise, {});
  ASSERT_GT(photo.size(), std::size_t{140000});
  // 0 stands for the whole part at once, without the chunked stream.
  for (const std::size_t chunk : {0, 3, 1000, 65536, 200000}) {
    const Decoded decoded = decode(photo, {.chunk = chunk});
    ASSERT_EQ(decoded.open, XPSResult::Ok) << chunk << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.width, noise.width);
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << chunk << "\n" << decoded.log;
    EXPECT_TRUE(decoded.pixels == noise.samples) << chunk;
  }
}

// The integer pixel formats at sizes of many blocks, whole and in a package's pieces.
TEST(HDPhotoDecoder, DecodesLargeFormsToThePixelsTheyWereMadeOf) {
  const struct {
    const char* what;
    std::uint8_t format;
    int bytes;        // a pixel
    int sampleBytes;  // 1 or 2 (low byte first)
    // May be fewer than the samples stored: 32-bit BGR has four bytes a pixel but three colours
    // and no alpha, so its fourth byte is expected nowhere in the output.
    int colours;
    bool alpha;
    bool bgr;
    // Set for the five and six channels that are to come out in full; with no profile, six are
    // expected to shrink to four.
    bool profileGiven = false;
    int components = 0;  // when fewer than the colours: the first ones
  } cases[] = {
      {"8-bit gray", 0x08, 1, 1, 1, false, false},
      {"16-bit gray", 0x0B, 2, 2, 1, false, false},
      {"BGR", 0x0C, 3, 1, 3, false, true},
      {"BGRA", 0x0F, 4, 1, 3, true, true},
      {"32-bit BGR", 0x0E, 4, 1, 3, false, true},
      {"48-bit RGB", 0x15, 6, 2, 3, false, false},
      {"64-bit RGBA", 0x16, 8, 2, 3, true, false},
      {"CMYK", 0x1C, 4, 1, 4, false, false},
      {"64-bit CMYK", 0x1F, 8, 2, 4, false, false},
      {"CMYK with alpha", 0x2C, 5, 1, 4, true, false},
      {"five channels", 0x22, 5, 1, 5, false, false, true},
      {"six channels", 0x23, 6, 1, 6, false, false, true},
      {"six channels, no profile", 0x23, 6, 1, 6, false, false, false, 4},
      {"six channels and alpha, no profile", 0x31, 7, 1, 6, true, false, false, 4},
  };
  for (const auto& test : cases) {
    const Picture picture{283, 241, test.bytes, noiseBytes(std::size_t{283} * 241 * test.bytes, 3)};
    Bytes pixels;
    Bytes alpha;
    for (std::size_t at = 0; at < picture.samples.size(); at += test.bytes) {
      // Takes the last byte of sample i, which is the high one when there are two: sample 1 of a
      // 16-bit pixel is at offset 3, and of an 8-bit pixel at offset 1.
      const auto sample = [&](int i) { return picture.samples[at + i * test.sampleBytes + test.sampleBytes - 1]; };
      for (int c = 0; c < (test.components != 0 ? test.components : test.colours); ++c)
        pixels.push_back(sample(test.bgr ? 2 - c : c));
      // Alpha follows all the stored colours, also those that are not delivered: with six channels
      // of which four come out, it is still sample 6.
      if (test.alpha) alpha.push_back(sample(test.colours));
    }
    const Bytes photo = encodeHDPhoto(picture, {.format = test.format});
    // A part above this size takes at least sixteen pieces of 4099 bytes, so pixels have to be put
    // together across many requests.
    ASSERT_GT(photo.size(), std::size_t{65536}) << test.what;
    // Whole and in pieces, each row handed out by the decoder or read into bytes of our own.
    for (const auto& [chunk, into] : {std::pair<std::size_t, bool>{0, false}, {4099, false}, {0, true}}) {
      const Decoded decoded = decode(photo, {.profileGiven = test.profileGiven, .chunk = chunk, .into = into});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.components, test.components != 0 ? test.components : test.colours) << test.what;
      EXPECT_TRUE(decoded.pixels == pixels) << test.what;
      EXPECT_TRUE(decoded.alpha == alpha) << test.what;
    }
  }
}

// A part that ends inside the coded picture or its alpha plane is refused, not decoded from
// whatever the library's buffers held.
TEST(HDPhotoDecoder, RefusesAPartCutShort) {
  const struct {
    const char* what;
    std::uint8_t format;
    int bytes;
  } pictures[] = {
      {"BGR", 0x0C, 3},
      {"BGRA, planar alpha", 0x0F, 4},
      {"64-bit RGBA, planar alpha", 0x16, 8},
  };
  for (const auto& picture : pictures) {
    const Bytes photo = encodeHDPhoto({61, 47, picture.bytes, noiseBytes(std::size_t{61} * 47 * picture.bytes, 5)},
                                      {.format = picture.format});
    // The uncut part is decoded first, so that a refusal below can only come from the cut.
    const Decoded whole = decode(photo);
    ASSERT_EQ(whole.open, XPSResult::Ok) << picture.what << "\n" << whole.log;
    EXPECT_EQ(whole.end, XPSResult::EndOfData) << picture.what;
    // The last byte, the last few hundred (the alpha plane's end, where there is one) and half.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{300}, photo.size() / 2}) {
      const Decoded decoded = decode(Bytes(photo.begin(), photo.end() - static_cast<std::ptrdiff_t>(cut)));
      // The refusal is expected from opening, before any row is handed out, even when a single
      // byte is missing.
      EXPECT_EQ(decoded.open, XPSResult::InvalidHDPhoto) << picture.what << " less " << cut;
      EXPECT_NE(decoded.log.find("cannot be decoded"), std::string::npos) << picture.what << " less " << cut;
    }
  }
}

// A flipped or turned picture is decoded whole before its first row goes out, yet needs only the
// memory of its bytes as delivered, not of its wider samples as stored.
TEST(HDPhotoDecoder, TurnsAPictureOfWideSamplesInTheMemoryOfItsBytes) {
  const std::uint32_t width = 40;
  const std::uint32_t height = 70;  // stripes of 16 rows and a part one
  // The largest value is 78 + 69 + 90 = 237, so the conversion to a byte never wraps and the
  // samples stay smooth.
  const auto value = [](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint8_t>(x * 2 + y + c * 30);  // smooth, so that it packs small
  };
  // Eight bytes a pixel: each value is stored as both the low and the high byte of its 16-bit
  // sample, so the delivered high byte is the value itself.
  Picture picture{width, height, 8, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) picture.samples.insert(picture.samples.end(), {value(x, y, c), value(x, y, c)});
  // The 8-bit picture takes 11,200 bytes; its 16-bit samples, 22,400.
  const std::size_t cap = 16000;
  const struct {
    int orientation;
    bool turned;
    // Gives the stored place that a shown pixel comes from, and the expected samples are then
    // computed with value(). The lambdas can use height without capturing it because it is a
    // constant known at compile time.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)> stored;
  } cases[] = {
      {0, false, [](std::uint32_t x, std::uint32_t y) { return std::pair{x, y}; }},
      {1, false, [](std::uint32_t x, std::uint32_t y) { return std::pair{x, height - 1 - y}; }},
      {4, true, [](std::uint32_t x, std::uint32_t y) { return std::pair{y, height - 1 - x}; }},
  };
  for (const auto& test : cases) {
    const Bytes photo = encodeHDPhoto(picture, {.format = 0x16, .orientation = test.orientation});
    ASSERT_LT(photo.size(), cap);
    // The cap lies between the two sizes, so holding the whole picture as 16-bit samples would go
    // over it, while holding it as bytes leaves 4,800 for everything else.
    const Decoded decoded = decode(photo, {.maxBytes = cap});
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.orientation << "\n" << decoded.log;
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.orientation << "\n" << decoded.log;
    const std::uint32_t shownWidth = test.turned ? height : width;
    const std::uint32_t shownHeight = test.turned ? width : height;
    ASSERT_EQ(decoded.info.width, shownWidth) << test.orientation;
    ASSERT_EQ(decoded.pixels.size(), std::size_t{shownWidth} * shownHeight * 3) << test.orientation;
    ASSERT_EQ(decoded.alpha.size(), std::size_t{shownWidth} * shownHeight) << test.orientation;
    for (std::uint32_t y = 0; y < shownHeight; ++y)
      for (std::uint32_t x = 0; x < shownWidth; ++x) {
        const auto [sx, sy] = test.stored(x, y);
        const std::size_t at = std::size_t{y} * shownWidth + x;
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(decoded.pixels[at * 3 + c], value(sx, sy, c)) << test.orientation << " at " << x << "," << y;
        // Channel 3 of the stored pixel is alpha, and it must be flipped or turned together with
        // the colours.
        ASSERT_EQ(decoded.alpha[at], value(sx, sy, 3)) << test.orientation << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace xpsrender
