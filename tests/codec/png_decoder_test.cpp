/*
 * Builds PNG files in memory, runs them through the decode helper and compares the colour bytes,
 * alpha bytes, image info, log and results with values worked out here. A test usually starts from
 * a coded or noise picture, encodes it with encodePNG, and may then edit the file at chunk level:
 * findChunk locates a chunk, appendChunk frames a new one with its length and CRC, and withChunk
 * and replacingChunk build on those two. Colour and alpha are expected in two separate buffers, so
 * the tests split interleaved samples before comparing. Palette expansion has a second reference
 * in libraryExpansion, which asks libpng for the same rows, and LargestBlockHeap measures what a
 * decode asks of its heap.
 */
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "decode_helper.h"

namespace xpsrender {
namespace {

// The offset of a chunk's length field, or npos.
std::size_t findChunk(const Bytes& png, const char* type) {
  // Starts past the 8-byte signature. The condition keeps the length and type fields, 8 bytes
  // together, inside the file before they are read, so a file cut short ends the search instead of
  // reading past its end.
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = loadBigEndian<std::uint32_t>(&png[at]);
    if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
    // A chunk is its body plus 12 bytes: length, type and CRC, 4 each. The length counts the body
    // alone, and it is widened first so that a huge one can't wrap the sum in 32 bits.
    at += 12 + std::size_t{length};
  }
  return std::string::npos;
}

// Encodes one small picture per colour type and expects 8-bit components, with alpha in its own
// buffer and not multiplied into the colour. An empty alpha in the table stands for an image that
// must report no alpha.
TEST(PNGDecoder, ExpandsEveryColourTypeToBytesWithStraightAlpha) {
  const Picture gray = codedPicture(13, 5, 1);
  Picture twoBit = gray;
  // Samples must fit the depth they are encoded at: 2 bits hold 0 to 3 here, and the mask of 15
  // below does the same for the 4-bit indices.
  for (auto& sample : twoBit.samples) sample &= 3;
  const Picture grayAlpha = codedPicture(13, 5, 2);
  const Picture rgba = codedPicture(13, 5, 4);
  const Picture rgb = codedPicture(13, 5, 3);
  Picture indices = gray;
  for (auto& sample : indices.samples) sample &= 15;

  // Separates interleaved samples: each pixel is `colours` samples followed by one alpha, hence
  // the step of colours + 1. For RGBA, samples 0 to 2 go to the pixels and sample 3 to the alpha.
  // A picture without an alpha channel must not be passed.
  const auto split = [](const Picture& picture, int colours, Bytes& pixels, Bytes& alpha) {
    for (std::size_t i = 0; i < picture.samples.size(); i += colours + 1) {
      pixels.insert(pixels.end(), &picture.samples[i], &picture.samples[i + colours]);
      alpha.push_back(picture.samples[i + colours]);
    }
  };
  Bytes grayPixels, grayAlphas, rgbaPixels, rgbaAlphas;
  split(grayAlpha, 1, grayPixels, grayAlphas);
  split(rgba, 3, rgbaPixels, rgbaAlphas);
  Bytes twoBitBytes, paletteRGB, paletteAlpha;
  // Scales 2-bit gray to the full byte range, as 255 / 3 is 85: 0, 1, 2 and 3 become 0, 85, 170
  // and 255.
  for (auto sample : twoBit.samples) twoBitBytes.push_back(static_cast<std::uint8_t>(sample * 85));
  const std::vector<std::uint8_t> transparency = {0, 128, 255, 7};
  for (auto index : indices.samples) {
    // The palette's colours follow from the index, so a wrong lookup shows up in the value: index
    // 2 is (6, 253, 10) with alpha 255 from the tRNS list, and index 3 is (9, 252, 15) with alpha
    // 7. Indices from 4 on have no tRNS entry and are opaque.
    paletteRGB.insert(paletteRGB.end(), {static_cast<std::uint8_t>(index * 3), static_cast<std::uint8_t>(255 - index),
                                         static_cast<std::uint8_t>(index * 5)});
    paletteAlpha.push_back(index < transparency.size() ? transparency[index] : 255);
  }

  const struct {
    const char* what;
    Picture picture;
    PNGOptions options;
    int components;
    Bytes pixels;
    Bytes alpha;
  } cases[] = {
      {"2-bit gray", twoBit, {.colorType = 0, .depth = 2}, 1, twoBitBytes, {}},
      {"16-bit gray", gray, {.colorType = 0, .depth = 16}, 1, gray.samples, {}},
      {"16-bit RGB", rgb, {.colorType = 2, .depth = 16}, 3, rgb.samples, {}},
      {"gray and alpha", grayAlpha, {.colorType = 4}, 1, grayPixels, grayAlphas},
      {"RGBA", rgba, {.colorType = 6}, 3, rgbaPixels, rgbaAlphas},
      {"palette with tRNS",
       indices,
       {.colorType = 3, .depth = 4, .transparentIndices = transparency},
       3,
       paletteRGB,
       paletteAlpha},
  };
  // Rows handed out, and rows read into the caller's bytes, interlaced or not.
  for (const bool into : {false, true})
    for (const bool interlaced : {false, true})
      for (auto test : cases) {
        SCOPED_TRACE(testing::Message() << (into ? "into the caller's bytes" : "handed out")
                                        << (interlaced ? ", interlaced" : ""));
        // `test` is a copy of the table's entry, so this setting doesn't carry over into the other
        // passes.
        test.options.interlaced = interlaced;
        const Decoded decoded = decode(encodePNG(test.picture, test.options), {.into = into});
        ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
        EXPECT_EQ(decoded.info.components, test.components) << test.what;
        EXPECT_EQ(decoded.info.bitsPerComponent, 8) << test.what;
        EXPECT_EQ(decoded.info.hasAlpha, !test.alpha.empty()) << test.what;
        EXPECT_EQ(decoded.pixels, test.pixels) << test.what;
        EXPECT_EQ(decoded.alpha, test.alpha) << test.what;
        EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what;
      }
}

TEST(PNGDecoder, ReadsResolutionAndProfile) {
  const Picture picture = codedPicture(4, 3, 3);
  const Bytes profile = smallProfile();
  // PNG stores density per metre: 11811 × 0.0254 is 299.9994, so the expected 300 holds only if
  // the decoder rounds rather than truncates.
  const Decoded withBoth = decode(encodePNG(picture, {.pixelsPerMetre = 11811, .profile = profile}));
  ASSERT_EQ(withBoth.open, XPSResult::Ok) << withBoth.log;
  EXPECT_EQ(withBoth.info.xdpi, 300);
  EXPECT_EQ(withBoth.info.ydpi, 300);
  EXPECT_EQ(withBoth.profile, profile);
  const Decoded plain = decode(encodePNG(picture));
  // Without a density in the file the resolution is reported as 0, not as some default, and the
  // profile stays empty.
  EXPECT_EQ(plain.info.xdpi, 0);
  EXPECT_TRUE(plain.profile.empty());
}

// Real documents carry chunks with wrong checksums: they still print, with what the chunks say
// (resolution, transparency, profile), and the log says so.
TEST(PNGDecoder, UsesChunksWithWrongChecksums) {
  const Picture picture = codedPicture(9, 7, 3);
  Picture indexed = codedPicture(9, 7, 1);
  // Leaves indices 0 to 3, one more than the three transparency entries given below, so that the
  // opaque default is covered too.
  for (std::uint8_t& index : indexed.samples) index %= 4;
  const Bytes profile = smallProfile();
  for (const char* chunk : {"pHYs", "IDAT", "tRNS", "iCCP"}) {
    // Only the tRNS case needs a palette image; the other chunks are damaged in an RGB one. Both
    // kinds carry the resolution and the profile, which are checked whichever chunk is damaged.
    const bool palette = std::string_view(chunk) == "tRNS";
    Bytes png = encodePNG(palette ? indexed : picture, {.colorType = palette ? 3 : 2,
                                                        .pixelsPerMetre = 11811,
                                                        .profile = profile,
                                                        .transparentIndices = {0, 85, 170}});
    const std::size_t at = findChunk(png, chunk);
    ASSERT_NE(at, std::string::npos);
    // The CRC begins after the 8 bytes of length and type and the body; + 3 picks its last byte.
    // Flipping bits there makes the checksum wrong for certain while the chunk's contents stay as
    // they were.
    png[at + 8 + loadBigEndian<std::uint32_t>(&png[at]) + 3] ^= 0x55;
    const Decoded decoded = decode(png);
    ASSERT_EQ(decoded.open, XPSResult::Ok) << chunk << "\n" << decoded.log;
    EXPECT_NE(decoded.log.find(std::string(chunk) + ": CRC error"), std::string::npos) << chunk << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.xdpi, 300) << chunk;
    EXPECT_EQ(decoded.profile, profile) << chunk;
    if (!palette) {
      EXPECT_EQ(decoded.pixels, picture.samples) << chunk;
      continue;
    }
    ASSERT_TRUE(decoded.info.hasAlpha);
    for (std::size_t i = 0; i < indexed.samples.size(); ++i)
      EXPECT_EQ(decoded.alpha[i], indexed.samples[i] == 3 ? 255 : indexed.samples[i] * 85) << i;
  }
}

// Some encoders write a zlib header that names a window smaller than the distances that their
// data reaches back: the image still decodes, to its pixels.
TEST(PNGDecoder, DecodesImageDataWhoseHeaderUnderstatesItsWindow) {
  // Rows that come back every second row, 602 bytes apart, whatever the filters.
  Picture picture = codedPicture(100, 40, 3);
  // A row is 300 bytes, so 600 bytes of noise repeat every two rows. Noise offers hardly any
  // shorter matches, which leaves the encoder the long distance to use: more than the 512 and 256
  // bytes that window bits of 9 and 8 declare.
  const Bytes noise = noiseBytes(2 * 300, 3);
  for (std::size_t i = 0; i < picture.samples.size(); ++i) picture.samples[i] = noise[i % noise.size()];
  Bytes png = encodePNG(picture);
  const std::size_t at = findChunk(png, "IDAT");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t length = loadBigEndian<std::uint32_t>(&png[at]);
  for (const int windowBits : {15, 9, 8}) {
    // The high four bits hold the window's log2 less 8, and the low four the method: 15, 9 and 8
    // give 0x78, 0x18 and 0x08.
    png[at + 8] = static_cast<std::uint8_t>((windowBits - 8) << 4 | 8);  // deflate, that window
    // Clears the five check bits and keeps the level and dictionary bits. It also removes the
    // check value that the previous pass of the loop left there.
    png[at + 9] = static_cast<std::uint8_t>(png[at + 9] & 0xE0);
    // zlib requires the two header bytes, read as one big-endian number, to be a multiple of 31.
    // With 0x78 and 0x80 the number is 30848, the remainder 3, so 28 is added and the header
    // becomes 0x789C. The addend is at most 31 and stays within the five cleared bits.
    png[at + 9] = static_cast<std::uint8_t>(png[at + 9] + 31 - (png[at + 8] * 256 + png[at + 9]) % 31);
    // A chunk's CRC covers its type and body but not its length field, hence the start at + 4 and
    // the 4 extra bytes. It is made right again so that the window is the one thing wrong with the
    // file.
    const auto crc = static_cast<std::uint32_t>(crc32(0, &png[at + 4], length + 4));
    for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    const Decoded decoded = decode(png);
    ASSERT_EQ(decoded.open, XPSResult::Ok) << windowBits << "\n" << decoded.log;
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << windowBits << "\n" << decoded.log;
    EXPECT_EQ(decoded.pixels, picture.samples) << windowBits;
  }
}

// Frames `body` as a complete chunk at the end of `out`: big-endian length, type, body, CRC.
// `type` must have at least four characters. The CRC is taken over type and body together, which
// is why they are joined first, while the length counts the body alone; an empty body, as for
// IEND, gives a length of 0.
void appendChunk(Bytes& out, const char* type, const Bytes& body) {
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(body.size() >> (24 - 8 * i)));
  out.insert(out.end(), typed.begin(), typed.end());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
}

// A zlib stream whose own checksum alone is wrong is used, like a chunk whose CRC is wrong: its
// image decodes in full whether the checksum lies in the last chunk of image data or in a chunk of
// its own, where the check used to fail the image at its last row in the one case and merely warn
// in the other.
TEST(PNGDecoder, UsesImageDataWithAWrongStreamChecksum) {
  const Picture picture = codedPicture(40, 30, 3);
  const Bytes png = encodePNG(picture);
  const std::size_t at = findChunk(png, "IDAT");
  ASSERT_NE(at, std::string::npos);
  const std::uint32_t length = loadBigEndian<std::uint32_t>(&png[at]);
  // The next chunk starts at + 12 + length and its type 4 bytes later. Were it another IDAT, the
  // last bytes of `stream` would not be the checksum that the steps below damage and split off.
  ASSERT_NE(std::memcmp(&png[at + 16 + length], "IDAT", 4), 0) << "the stream lies in one chunk";
  Bytes stream(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
               png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
  stream.back() ^= 0x55;  // the last byte of the stream's Adler-32
  for (const bool alone : {false, true}) {
    Bytes damaged(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
    if (alone) {
      // The Adler-32 is the stream's last 4 bytes, so the first chunk ends exactly with the
      // compressed data and the second holds nothing but the checksum. appendChunk gives both a
      // correct CRC, so only zlib's own check can object.
      appendChunk(damaged, "IDAT", Bytes(stream.begin(), stream.end() - 4));
      appendChunk(damaged, "IDAT", Bytes(stream.end() - 4, stream.end()));
    } else {
      appendChunk(damaged, "IDAT", stream);
    }
    // Resumes after the original IDAT, whose frame takes 12 bytes besides its body.
    damaged.insert(damaged.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 12 + length), png.end());
    for (const bool into : {false, true}) {
      SCOPED_TRACE(testing::Message() << (alone ? "checksum alone" : "one chunk") << (into ? ", into" : ""));
      const Decoded decoded = decode(damaged, {.into = into});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << decoded.log;
      EXPECT_EQ(decoded.pixels, picture.samples);
      EXPECT_EQ(decoded.log.find("incorrect data check"), std::string::npos) << decoded.log;
    }
  }
}

TEST(PNGDecoder, RefusesTruncatedAndOversizedImages) {
  const Picture picture = codedPicture(30, 20, 3);
  const Bytes png = encodePNG(picture);
  // The part ends inside the image data: rows past it must not be made up.
  const Decoded cut = decode(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
  // The cut may be noticed while opening or only at a later row, so either result may carry the
  // error.
  EXPECT_TRUE(cut.open == XPSResult::InvalidPNG || cut.end == XPSResult::InvalidPNG) << cut.log;
  EXPECT_LT(cut.rows, picture.height);
  EXPECT_NE(cut.log.find("ends early"), std::string::npos) << cut.log;

  // Sizes that a header claims, with hardly any data behind them.
  const auto claiming = [&](std::uint32_t width, std::uint32_t height, bool interlaced) {
    // The 13 bytes of an IHDR: width and height, filled in below, then depth 16, colour type 6
    // (RGBA), compression, filter and interlacing. That makes 8 bytes a pixel.
    Bytes header = {0, 0, 0, 0, 0, 0, 0, 0, 16, 6, 0, 0, static_cast<std::uint8_t>(interlaced)};
    for (int i = 0; i < 4; ++i) {
      header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
      header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    Bytes zeros(999);
    Bytes packed(compressBound(static_cast<uLong>(zeros.size())));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(zeros.size()));
    packed.resize(packedSize);
    Bytes claim = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    appendChunk(claim, "IHDR", header);
    appendChunk(claim, "IDAT", packed);
    appendChunk(claim, "IEND", {});
    return claim;
  };
  // The largest width and height that PNG permits.
  EXPECT_EQ(decode(claiming(0x7FFFFFFF, 0x7FFFFFFF, false)).open, XPSResult::InvalidPNG);
  // These sizes need over 34 GB at 8 bytes a pixel, against a limit of 64 MiB. Multiplied in 32
  // bits, 65537 × 65537 would wrap to 131073 pixels, about 1 MB, and pass the limit, so the
  // refusal also depends on the size being computed in wider arithmetic.
  EXPECT_EQ(decode(claiming(65537, 65537, true), {.maxBytes = std::size_t{64} << 20}).open, XPSResult::OutOfMemory);
  // Only the first bytes of the signature decide that it is PNG.
  EXPECT_EQ(decode({0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0}).open, XPSResult::InvalidPNG);
}

// Noise hardly compresses, so the encoded file stays about as large as its samples. The width is
// widened before multiplying so that the byte count is computed in std::size_t.
Picture noisePicture(std::uint32_t width, std::uint32_t height, int channels, unsigned seed) {
  return {width, height, channels, noiseBytes(std::size_t{width} * height * channels, seed)};
}

// Puts a chunk straight after the header.
Bytes withChunk(Bytes png, const char* type, const Bytes& data) {
  Bytes chunk;
  appendChunk(chunk, type, data);
  // 33 is the 8-byte signature plus the IHDR chunk of 12 + 13 bytes. Of two nested calls the outer
  // one's chunk therefore comes first in the file, and both precede any palette and image data.
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  return png;
}

// Large images of many IDAT chunks, with the colour chunks that producers add, whole and in a
// package's pieces.
TEST(PNGDecoder, DecodesEveryFormToThePixelsItWasMadeOf) {
  const struct {
    const char* what;
    int channels;
    PNGOptions options;
    bool alpha;
  } cases[] = {
      {"RGB", 3, {}, false},
      {"16-bit RGB", 3, {.depth = 16}, false},
      {"16-bit RGBA interlaced", 4, {.colorType = 6, .depth = 16, .interlaced = true}, true},
      {"gray and alpha", 2, {.colorType = 4}, true},
      {"16-bit gray and alpha", 2, {.colorType = 4, .depth = 16}, true},
      {"interlaced RGBA", 4, {.colorType = 6, .interlaced = true}, true},
      {"interlaced gray", 1, {.colorType = 0, .interlaced = true}, false},
  };
  for (const auto& test : cases) {
    const Picture picture = noisePicture(1201, 1003, test.channels, 5);
    Bytes file = encodePNG(picture, test.options);
    // gAMA holds the gamma times 100000: 0xB18F is 45455, or 1 / 2.2. The samples are expected
    // back unchanged, so neither colour chunk may lead the decoder to convert them.
    file = withChunk(withChunk(file, "gAMA", {0, 0, 0xB1, 0x8F}), "sRGB", {0});
    Bytes pixels;
    Bytes alpha;
    // Where there is alpha it is the last channel: RGBA has 3 colours, and the samples with i % 4
    // equal to 3 go to the alpha.
    const int colours = test.alpha ? test.channels - 1 : test.channels;
    for (std::size_t i = 0; i < picture.samples.size(); ++i)
      (static_cast<int>(i % test.channels) < colours ? pixels : alpha).push_back(picture.samples[i]);
    // The results must not depend on how the file arrives, so both ways are held to the same
    // expected bytes.
    for (const std::size_t chunk : {0, 65521}) {
      const Decoded decoded = decode(file, {.chunk = chunk});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.components, colours) << test.what;
      EXPECT_TRUE(decoded.pixels == pixels) << test.what;
      EXPECT_TRUE(decoded.alpha == alpha) << test.what;
    }
  }
}

// A part that ends inside the image data of a large image: each row before the end comes out as
// it was made, whether handed out or read into the caller's bytes, and the row at the end fails.
TEST(PNGDecoder, GivesTheRowsBeforeAPartEndsAsTheyWereMade) {
  std::vector<std::uint8_t> transparency(256);
  // Falling values tell the alpha apart from the index itself: index 10 has alpha 245, and index
  // 179, the last one kept, has 76.
  for (int i = 0; i < 256; ++i) transparency[i] = static_cast<std::uint8_t>(255 - i);
  transparency.resize(180);  // indices from 180 on are opaque
  const struct {
    const char* what;
    int channels;
    PNGOptions options;
  } cases[] = {
      {"RGB", 3, {}},
      {"RGBA", 4, {.colorType = 6}},
      {"gray and alpha", 2, {.colorType = 4}},
      {"16-bit RGBA", 4, {.colorType = 6, .depth = 16}},
      {"palette with tRNS", 1, {.colorType = 3, .transparentIndices = transparency}},
  };
  constexpr std::uint32_t kWidth = 1103;
  constexpr std::uint32_t kHeight = 301;
  for (const auto& test : cases) {
    const Picture picture = noisePicture(kWidth, kHeight, test.channels, 11);
    // The rows as the decoder gives them: 16-bit samples by their high byte (which the picture's
    // sample is), palette entries expanded.
    Bytes pixels;
    Bytes alpha;
    for (std::size_t i = 0; i < picture.samples.size(); ++i) {
      const std::uint8_t sample = picture.samples[i];
      if (test.options.colorType == 3) {
        pixels.insert(pixels.end(), {static_cast<std::uint8_t>(sample * 3), static_cast<std::uint8_t>(255 - sample),
                                     static_cast<std::uint8_t>(sample * 5)});
        alpha.push_back(sample < transparency.size() ? transparency[sample] : 255);
      } else {
        // Bit 4 of a PNG colour type means an alpha channel: types 4 and 6 have it, 0, 2 and 3
        // don't. The palette type is handled above, as its alpha comes from tRNS.
        const bool isAlpha =
            (test.options.colorType & 4) != 0 && static_cast<int>(i % test.channels) == test.channels - 1;
        (isAlpha ? alpha : pixels).push_back(sample);
      }
    }
    const Bytes whole = encodePNG(picture, test.options);
    // Keeps the first three quarters of the file, which ends the data in the middle of the image.
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 4));
    // Bytes per row, derived from the expected totals: 1103 × 3 = 3309 for RGB. An image without
    // alpha has 0 alpha bytes a row, so its expected alpha below is empty.
    const std::size_t rowPixels = pixels.size() / kHeight;
    const std::size_t rowAlpha = alpha.size() / kHeight;
    for (const bool into : {false, true}) {
      SCOPED_TRACE(testing::Message() << test.what << (into ? ", into the caller's bytes" : ", handed out"));
      const Decoded decoded = decode(cut, {.into = into});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
      EXPECT_EQ(decoded.end, XPSResult::InvalidPNG);
      EXPECT_NE(decoded.log.find("ends early"), std::string::npos) << decoded.log;
      // As noise hardly compresses, three quarters of the file must yield more than half the rows;
      // a decoder that gave up early would fail here. The upper bound makes sure that the missing
      // rows aren't counted.
      ASSERT_GT(decoded.rows, kHeight / 2);
      ASSERT_LT(decoded.rows, kHeight);
      // Compares whole buffers, so bytes of the row that failed must not appear after the complete
      // ones.
      EXPECT_TRUE(decoded.pixels == Bytes(pixels.begin(), pixels.begin() + decoded.rows * rowPixels));
      EXPECT_TRUE(decoded.alpha == Bytes(alpha.begin(), alpha.begin() + decoded.rows * rowAlpha));
    }
  }
}

// Uses 8-bit indices over the whole byte range with a tRNS of 200 entries, where entry i has alpha
// i: index 199 gives 199, and index 200 on gives 255.
TEST(PNGDecoder, GivesAPaletteItsTransparency) {
  Picture picture = noisePicture(999, 777, 1, 9);
  std::vector<std::uint8_t> alphas(256);
  for (int i = 0; i < 200; ++i) alphas[i] = static_cast<std::uint8_t>(i);
  alphas.resize(200);
  const Bytes file = encodePNG(picture, {.colorType = 3, .transparentIndices = alphas});
  const Decoded decoded = decode(file);
  ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
  Bytes pixels;
  Bytes alpha;
  for (const std::uint8_t i : picture.samples) {
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                 static_cast<std::uint8_t>(i * 5)});
    alpha.push_back(i < 200 ? i : 255);
  }
  EXPECT_TRUE(decoded.pixels == pixels);
  EXPECT_TRUE(decoded.alpha == alpha);
}

// The chunk of that type replaced by one with `data`.
Bytes replacingChunk(const Bytes& png, const char* type, const Bytes& data) {
  // The chunk must be present, as the offset is used without a check. The first one of that type
  // is replaced; the new data may have another length, since appendChunk writes a fresh length and
  // CRC.
  const std::size_t at = findChunk(png, type);
  const std::size_t end = at + 12 + std::size_t{loadBigEndian<std::uint32_t>(&png[at])};
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  appendChunk(out, type, data);
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(end), png.end());
  return out;
}

// A print driver writes the palette and tRNS chunks of its 1-, 2- and 4-bit masks with all 256
// entries, past what the depth reaches; the entries that it reaches still give the alpha.
TEST(PNGDecoder, TakesTheTransparencyOfPaletteChunksLongerThanTheDepthReaches) {
  const std::vector<std::uint8_t> given = {0, 255, 77};  // index 3 on is opaque
  Bytes palette;
  // Entries past the depth's reach hold noise, so an alpha taken from one of them would most
  // likely differ from the expected value.
  Bytes transparency = noiseBytes(256, 3);
  for (int i = 0; i < 256; ++i)
    palette.insert(palette.end(), {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 5)});
  for (const int depth : {1, 2, 4, 8}) {
    Picture indices = codedPicture(37, 9, 1);
    for (auto& sample : indices.samples) sample &= (1 << depth) - 1;
    Bytes pixels;
    Bytes alpha;
    // Sets just the entries that this depth reaches: at 2 bits they are 0, 255, 77 and 255, and
    // the other 252 stay noise. At 8 bits the whole table is set.
    for (int i = 0; i < (1 << depth); ++i) transparency[i] = i < static_cast<int>(given.size()) ? given[i] : 255;
    for (const auto index : indices.samples) {
      const auto entry = palette.begin() + static_cast<std::ptrdiff_t>(3 * std::size_t{index});
      pixels.insert(pixels.end(), entry, entry + 3);
      alpha.push_back(index < given.size() ? given[index] : 255);
    }
    for (const bool interlaced : {false, true})
      for (const bool into : {false, true}) {
        SCOPED_TRACE(testing::Message() << depth << "-bit" << (interlaced ? ", interlaced" : "")
                                        << (into ? ", into the caller's bytes" : ""));
        // The encoder gets no more entries than the depth has indices: 2 at 1 bit, all 3
        // otherwise. The 256-entry chunks are put in afterwards, on the finished file.
        const std::vector<std::uint8_t> reached(given.begin(), given.begin() + std::min<int>(3, 1 << depth));
        Bytes file = encodePNG(
            indices, {.colorType = 3, .depth = depth, .interlaced = interlaced, .transparentIndices = reached});
        file = replacingChunk(replacingChunk(file, "PLTE", palette), "tRNS", transparency);
        const Decoded decoded = decode(file, {.into = into});
        ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
        EXPECT_EQ(decoded.end, XPSResult::EndOfData) << decoded.log;
        EXPECT_EQ(decoded.info.components, 3);
        EXPECT_TRUE(decoded.info.hasAlpha);
        EXPECT_EQ(decoded.pixels, pixels);
        EXPECT_EQ(decoded.alpha, alpha);
      }
  }
}

// The rows of a PNG file as libpng expands them itself: palette entries to RGB, in one buffer.
Bytes libraryExpansion(const Bytes& file) {
  // The read callback's state: the file and the position of the next byte. It lives on this
  // function's stack, so it outlasts the reads made below.
  struct Reader {
    const Bytes& file;
    std::size_t at = 0;
  } reader{file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes rows;
  // libpng reports errors by jumping back here with a nonzero value, which leads to the else
  // branch and an empty result.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &reader, [](png_structp library, png_bytep out, size_t count) {
      auto& source = *static_cast<Reader*>(png_get_io_ptr(library));
      // Compared with what remains rather than by adding to the position, which can't wrap because
      // `at` stays within the file's size. png_error doesn't return, so the copy below runs only
      // when enough bytes are there.
      if (count > source.file.size() - source.at) png_error(library, "short");
      std::memcpy(out, source.file.data() + source.at, count);
      source.at += count;
    });
    png_read_info(png, info);
    // The transformations must be set before png_read_update_info, which makes the row size
    // reflect them: a 2-bit row 13 pixels wide takes 4 bytes packed but 39 as RGB. Sized without
    // that, the buffer would be too small for the rows.
    png_set_palette_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    rows.resize(rowBytes * height);
    std::vector<png_bytep> table(height);
    // The rows lie back to back without padding, the same layout as the expected pixels.
    // Interlaced images need all rows at hand, because png_read_image goes over the table once per
    // pass.
    for (png_uint_32 y = 0; y < height; ++y) table[y] = rows.data() + y * rowBytes;
    png_read_image(png, table.data());
  } else {
    rows.clear();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return rows;
}

// Palette images without transparency are expanded by the decoder's own table, into the rows
// that it hands out or straight into the caller's: the colours libpng's own expansion gives, with
// indices past a short palette black, at every depth, odd widths and a width of one.
TEST(PNGDecoder, ExpandsAPaletteWithoutTransparencyAsLibpngDoes) {
  const struct {
    int depth;
    std::uint32_t width;
    // Cases such as {2, 13, 3} and {8, 99, 40} have fewer entries than the depth can index, so
    // index 3 in the first and 40 on in the second must come out as (0, 0, 0).
    std::size_t entries;  // in the PLTE chunk; indices from there on are black
  } cases[] = {{1, 1, 2}, {1, 77, 1}, {2, 13, 3}, {4, 31, 16}, {4, 250, 9}, {8, 1, 256}, {8, 257, 256}, {8, 99, 40}};
  for (const auto& test : cases) {
    Picture indices = noisePicture(test.width, 23, 1, test.depth + test.width);
    for (auto& sample : indices.samples) sample &= static_cast<std::uint8_t>((1 << test.depth) - 1);
    Bytes palette = noiseBytes(3 * test.entries, test.depth);
    Bytes pixels;
    for (const auto index : indices.samples) {
      for (std::size_t c = 0; c < 3; ++c)
        pixels.push_back(index < test.entries ? palette[3 * std::size_t{index} + c] : std::uint8_t{0});
    }
    for (const bool interlaced : {false, true}) {
      // The chunk is swapped after encoding, which lets the palette be shorter than the indices
      // that the image uses.
      const Bytes file = replacingChunk(
          encodePNG(indices, {.colorType = 3, .depth = test.depth, .interlaced = interlaced}), "PLTE", palette);
      const Bytes expanded = libraryExpansion(file);
      // Checks the reference itself first, so that a mismatch between libpng and the expected
      // colours isn't taken for an error of the decoder. It also catches a failed read, which
      // returns no bytes.
      ASSERT_EQ(expanded, pixels);
      for (const bool into : {false, true}) {
        SCOPED_TRACE(testing::Message() << test.depth << "-bit, " << test.width << " wide, " << test.entries
                                        << " entries" << (interlaced ? ", interlaced" : "")
                                        << (into ? ", into the caller's bytes" : ""));
        const Decoded decoded = decode(file, {.into = into});
        ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
        EXPECT_EQ(decoded.end, XPSResult::EndOfData) << decoded.log;
        EXPECT_EQ(decoded.info.components, 3);
        EXPECT_EQ(decoded.info.bitsPerComponent, 8);
        EXPECT_FALSE(decoded.info.hasAlpha);
        EXPECT_TRUE(decoded.alpha.empty());
        EXPECT_TRUE(decoded.pixels == expanded);
      }
    }
  }
}

// A heap that remembers the largest block asked of it.
class LargestBlockHeap final : public pmHeap {
 public:
  std::size_t largest() const { return largest_; }
  // Notes the size before passing the request on, so that one the process heap can't meet counts
  // too. The record is the largest single request, not the sum of the blocks held.
  void* reallocate(void* block, std::size_t size) noexcept override {
    largest_ = std::max(largest_, size);
    return process().reallocate(block, size);
  }
  void release(void* block) noexcept override { process().release(block); }

 private:
  std::size_t largest_ = 0;
};

// compressBound gives the worst-case size, so the output fits. `packedSize` goes in as the
// buffer's capacity and comes back as the bytes written, to which the buffer is then cut.
Bytes deflated(const Bytes& data) {
  Bytes packed(compressBound(static_cast<uLong>(data.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(packed.data(), &packedSize, data.data(), static_cast<uLong>(data.size()));
  packed.resize(packedSize);
  return packed;
}

// Compressed chunks of a few hundred kilobytes that inflate to a great deal: the image decodes
// without taking what they claim.
TEST(PNGDecoder, InflatesNoChunkBeyondWhatItCanUse) {
  const Picture picture = codedPicture(40, 30, 3);
  const Bytes png = encodePNG(picture);
  const Bytes zeros(std::size_t{100} << 20);
  const Bytes bomb = deflated(zeros);
  // A zTXt body: keyword, its terminating zero, compression method 0, then the zlib stream.
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  text.insert(text.end(), bomb.begin(), bomb.end());
  // An iTXt body has more fields before its text: after the keyword's zero come the compression
  // flag, set to 1, the method, and an empty language tag and translated keyword, each just a
  // terminating zero.
  Bytes international = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 1, 0, 0, 0};
  international.insert(international.end(), bomb.begin(), bomb.end());
  // A profile whose header claims 100 MB, though the chunk holds a few bytes of it.
  Bytes claimed(132);
  // An ICC profile begins with its own size, big-endian: 0x06400000 is 104857600 bytes, or 100
  // MiB, while only 132 bytes are there.
  claimed[0] = 0x06, claimed[1] = 0x40;
  const Bytes claimedPacked = deflated(claimed);
  Bytes profile = {'p', 0, 0};
  profile.insert(profile.end(), claimedPacked.begin(), claimedPacked.end());
  const struct {
    const char* type;
    const Bytes& body;
  } cases[] = {{"zTXt", text}, {"iTXt", international}, {"iCCP", profile}};
  for (const auto& test : cases) {
    // A new heap for each case, so that the largest block belongs to this chunk's decode alone.
    LargestBlockHeap heap;
    const Decoded decoded = decode(withChunk(png, test.type, test.body), {.heap = &heap});
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.type << "\n" << decoded.log;
    EXPECT_TRUE(decoded.pixels == picture.samples) << test.type;
    EXPECT_TRUE(decoded.profile.empty()) << test.type;
    // The picture has only 3600 bytes of samples, so 16 MiB leaves ample room for working buffers
    // yet lies far below the 100 MiB that a chunk claims or inflates to.
    EXPECT_LT(heap.largest(), std::size_t{16} << 20) << test.type;
  }
}

}  // namespace
}  // namespace xpsrender
