/*
 * Checks the JPEG decoder on files that encodeJPEG() makes in memory, some with Exif data from
 * exifBlock(), some altered afterwards by moving the height, cutting or damaging the bytes. JPEG
 * loses detail, so samples are compared with the source picture only within a tolerance, through
 * worstDifference(), while two decodes that should match must agree byte for byte. Many cases run
 * with the input whole and in chunks, and some also decode into the caller's memory.
 */
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "decode_helper.h"

namespace xpsrender {
namespace {

// One directory entry as exifBlock() writes it. Nothing checks the fields against each other, so a
// test can state a broken entry: kLong with count 2 and value 9999 claims eight bytes beyond the
// block.
struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::uint32_t value;  // for a rational: its numerator, with `denominator` beside it
  std::uint32_t denominator = 1;
};

enum : std::uint16_t { kShort = 3, kLong = 4, kRational = 5 };

// Low byte first, to match the II header, and bits above the sixteenth are dropped: 282, or
// 0x011A, becomes 1A 01.
void put16(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put32(Bytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Little-endian TIFF data with one directory at offset 8, its rationals after it.
Bytes exifBlock(const std::vector<Entry>& entries, std::uint32_t next = 0) {
  Bytes bytes = {'I', 'I', 42, 0};
  put32(bytes, 8);
  put16(bytes, static_cast<std::uint32_t>(entries.size()));
  // The offset just behind the directory: header, entry count, 12 bytes an entry and the link to
  // the next directory. Three entries give 8 + 2 + 36 + 4 = 50, and a second rational is then at
  // 58.
  std::uint32_t data = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  Bytes rationals;
  for (const Entry& entry : entries) {
    put16(bytes, entry.tag);
    put16(bytes, entry.type);
    put32(bytes, entry.count);
    if (entry.type == kRational) {
      // The offset must be taken before the rational is appended, while rationals.size() is still
      // its start.
      put32(bytes, data + static_cast<std::uint32_t>(rationals.size()));
      put32(rationals, entry.value);
      put32(rationals, entry.denominator);
    } else {
      // Written low byte first, a short fills the first two of the four bytes and zeros follow,
      // which is where TIFF expects it.
      put32(bytes, entry.value);
    }
  }
  put32(bytes, next);
  bytes.insert(bytes.end(), rationals.begin(), rationals.end());
  return bytes;
}

// The file as a writer that streams its lines out writes it: no height in the frame header, and
// the height in a DNL marker after the scan. `marker` false leaves the marker out.
Bytes withHeightAfterScan(const Bytes& file, bool marker = true) {
  Bytes out = file;
  // Starts behind the two-byte start marker and hops over segments; a length counts its own two
  // bytes but not the marker's, hence the extra 2. The file must have a baseline or progressive
  // frame header, as the loop has no other end. The height follows marker, length and precision,
  // at offset 5.
  std::size_t at = 2;
  while (out[at + 1] != 0xC0 && out[at + 1] != 0xC2) at += 2 + loadBigEndian<std::uint16_t>(&out[at + 2]);
  const std::uint8_t height[2] = {out[at + 5], out[at + 6]};
  out[at + 5] = out[at + 6] = 0;
  // Goes in before the two-byte end marker, which is right behind the scan if the file has just
  // one. A height of 77 gives FF DC 00 04 00 4D.
  if (marker) out.insert(out.end() - 2, {0xFF, 0xDC, 0, 4, height[0], height[1]});
  return out;
}

int worstDifference(const Bytes& a, const Bytes& b) {
  // 256 is more than two bytes can differ by, so pictures of unequal size fail whatever tolerance
  // the caller allows.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(JPEGDecoder, DecodesGrayRGBAndAdobeCMYK) {
  const Picture gray = codedPicture(24, 17, 1);
  const Picture rgb = codedPicture(24, 17, 3);
  Picture inks = codedPicture(24, 17, 4);
  // Adobe's files store each ink inverted.
  Picture adobe = inks;
  for (auto& sample : adobe.samples) sample = static_cast<std::uint8_t>(255 - sample);
  const struct {
    const char* what;
    Picture stored;
    const Picture& expected;
  } cases[] = {{"gray", gray, gray}, {"RGB", rgb, rgb}, {"Adobe CMYK", adobe, inks}};
  for (const auto& test : cases) {
    JPEGOptions options;
    options.quality = 100;
    const Decoded decoded = decode(encodeJPEG(test.stored, options));
    ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
    EXPECT_EQ(decoded.info.components, test.expected.channels) << test.what;
    EXPECT_EQ(decoded.info.bitsPerComponent, 8) << test.what;
    EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what;
    EXPECT_LE(worstDifference(decoded.pixels, test.expected.samples), 40) << test.what;
    // A part of a package hands its bytes out in pieces larger than the decoder's buffer.
    const Decoded pieces = decode(encodeJPEG(test.stored, options), {.chunk = 7000});
    EXPECT_EQ(pieces.pixels, decoded.pixels) << test.what << "\n" << pieces.log;
  }
}

// A smooth picture, which JPEG keeps to within a few levels also where it halves the colours.
Picture smooth(std::uint32_t width, std::uint32_t height, int channels) {
  Picture picture{width, height, channels, Bytes(std::size_t{width} * height * channels)};
  // Even channels rise mainly to the right, odd ones mainly downwards. The product comes before
  // the division because x / width is 0 in integers: at width 203, channel 0 has 20 + 100 * 150 /
  // 203 = 93 at x = 100 in the top row.
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        picture.samples[(std::size_t{y} * width + x) * channels + c] = static_cast<std::uint8_t>(
            20 + 10 * c + (c % 2 == 0 ? x * 150 / width + y * 60 / height : y * 150 / height + x * 60 / width));
  return picture;
}

// What producers write, at the sizes they write it, whole and in a package's pieces.
TEST(JPEGDecoder, DecodesTheFormsProducersWrite) {
  // No size is a multiple of 16, so blocks at the right and bottom edges are partly filled: 1001
  // is 62 * 16 + 9 and 703 is 43 * 16 + 15.
  const struct {
    const char* what;
    int channels;
    JPEGOptions options;
    std::uint32_t width, height;
  } cases[] = {
      {"4:2:0", 3, {.lumaSampling = 2}, 1001, 703},
      {"4:2:2", 3, {.lumaSampling = 2, .lumaSamplingDown = 1}, 999, 701},
      {"progressive 4:2:0", 3, {.progressive = true, .lumaSampling = 2}, 2003, 1501},
      {"a restart marker every row of blocks", 3, {.restartRows = 1, .lumaSampling = 2}, 517, 333},
      {"progressive gray", 1, {.progressive = true}, 1203, 801},
      {"Adobe YCCK", 4, {.ycck = true, .lumaSampling = 2}, 601, 403},
      {"progressive Adobe YCCK", 4, {.progressive = true, .ycck = true, .lumaSampling = 2}, 601, 403},
  };
  for (const auto& test : cases) {
    const Picture picture = smooth(test.width, test.height, test.channels);
    Picture stored = picture;
    // Adobe's files store each ink inverted.
    if (test.channels == 4)
      for (auto& sample : stored.samples) sample = static_cast<std::uint8_t>(255 - sample);
    JPEGOptions options = test.options;
    options.quality = 100;
    const Bytes file = encodeJPEG(stored, options);
    const Decoded handedOut = decode(file);
    // Rows decoded straight into the caller's bytes are the rows handed out, inks inverted alike.
    for (const bool into : {false, true})
      for (const std::size_t chunk : {0, 999}) {
        SCOPED_TRACE(testing::Message() << test.what << (into ? ", into the caller's bytes" : "") << ", chunk "
                                        << chunk);
        const Decoded decoded = decode(file, {.chunk = chunk, .into = into});
        ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
        EXPECT_EQ(decoded.end, XPSResult::EndOfData) << decoded.log;
        EXPECT_EQ(decoded.info.components, test.channels);
        // Compared with `picture`, not with the inverted `stored`, so a four-channel image passes
        // only with its inks turned back.
        EXPECT_LE(worstDifference(decoded.pixels, picture.samples), 12);
        EXPECT_EQ(decoded.pixels, handedOut.pixels);
      }
  }
}

TEST(JPEGDecoder, TakesTheHeightFromALineCountAfterTheFirstScan) {
  // An Exif block that names no directory, long enough to put the frame header's height across
  // the source's 4096-byte buffers.
  const auto padding = [](std::size_t bytes) {
    Bytes exif = {'I', 'I', 42, 0, 0, 0, 0, 0};
    exif.resize(bytes);
    return exif;
  };
  // Measures where the frame header begins with 8 bytes of Exif data. The last case adds 4096 -
  // (frame + 6) bytes, which moves the header to 4090 and its height to bytes 4095 and 4096, the
  // last of one buffer and the first of the next.
  const Bytes plain = encodeJPEG(codedPicture(8, 8, 3), {.exif = padding(8)});
  std::size_t frame = 2;
  while (plain[frame + 1] != 0xC0) frame += 2 + loadBigEndian<std::uint16_t>(&plain[frame + 2]);
  const struct {
    const char* what;
    int channels;
    JPEGOptions options;
  } cases[] = {
      {"4:2:0", 3, {.lumaSampling = 2}},
      {"a restart marker every row of blocks", 3, {.restartRows = 1, .lumaSampling = 2}},
      {"gray", 1, {}},
      {"height across two buffers", 3, {.exif = padding(8 + 4096 - (frame + 6))}},
  };
  for (const auto& test : cases) {
    const Picture picture = smooth(203, 77, test.channels);
    const Bytes file = encodeJPEG(picture, test.options);
    const Decoded expected = decode(file);
    ASSERT_EQ(expected.open, XPSResult::Ok) << test.what << "\n" << expected.log;
    for (const std::size_t chunk : {0, 999}) {
      const Decoded decoded = decode(withHeightAfterScan(file), {.chunk = chunk});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.info.height, picture.height) << test.what;
      EXPECT_EQ(decoded.rows, picture.height) << test.what;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what;
      EXPECT_EQ(decoded.pixels, expected.pixels) << test.what;
    }
    // Without the marker the image has no height.
    const Decoded empty = decode(withHeightAfterScan(file, false));
    EXPECT_EQ(empty.open, XPSResult::InvalidJPEG) << test.what;
    EXPECT_NE(empty.log.find("Empty JPEG image"), std::string::npos) << test.what << "\n" << empty.log;
  }
}

TEST(JPEGDecoder, DecodesAFileThatEndsWithinTheTablesOfALaterScanAsOneThatEndsBeforeThem) {
  const Picture picture = smooth(203, 77, 3);
  const Bytes file = encodeJPEG(picture, {.progressive = true, .lumaSampling = 2});
  // The offsets of the markers after the first scan: the tables and header of the scans that follow.
  std::vector<std::size_t> markers;
  // Runs as long as a marker and its length fit, so the two-byte end marker stops it. Huffman
  // tables (C4) and scan headers (DA) are noted once a scan has passed.
  for (std::size_t at = 2, scans = 0; at + 4 <= file.size();) {
    const std::uint8_t code = file[at + 1];
    if (scans > 0 && (code == 0xC4 || code == 0xDA)) markers.push_back(at);
    at += 2 + loadBigEndian<std::uint16_t>(&file[at + 2]);
    // The coded data behind a scan header has no length, so the next marker is searched byte by
    // byte. FF 00 stands for a data byte and FF D0 to FF D7 are restart markers; both belong to
    // the scan and are passed over.
    if (code != 0xDA) continue;
    ++scans;
    while (at + 1 < file.size() && !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] & 0xF8) != 0xD0)) ++at;
  }
  ASSERT_GE(markers.size(), 4u);
  const struct {
    const char* what;
    std::size_t marker;
    // Bytes kept from the marker on: 3 splits the length field, 9 leaves four of a table's sixteen
    // code counts, and 6 ends a scan header amid its list of components.
    std::size_t into;
  } cases[] = {
      {"within a table's length", 0, 3},
      {"within a table", 0, 9},
      {"within a later table", 2, 9},
      {"within a scan's header", 1, 6},
  };
  for (const auto& test : cases) {
    const std::size_t at = markers[test.marker];
    const auto cut = [&](std::size_t end) {
      return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
    };
    const Decoded before = decode(cut(at));
    ASSERT_EQ(before.open, XPSResult::Ok) << test.what << "\n" << before.log;
    for (const std::size_t chunk : {0, 999}) {
      const Decoded decoded = decode(cut(at + test.into), {.chunk = chunk});
      ASSERT_EQ(decoded.open, XPSResult::Ok) << test.what << "\n" << decoded.log;
      EXPECT_EQ(decoded.rows, picture.height) << test.what;
      EXPECT_EQ(decoded.end, XPSResult::EndOfData) << test.what;
      EXPECT_EQ(decoded.pixels, before.pixels) << test.what;
    }
  }
  // Damage in a whole file is no end: it is refused.
  Bytes damaged = file;
  // Offset 4 is the byte behind marker and length, which gives the table's class and slot; 0xFF is
  // valid for neither.
  damaged[markers[0] + 4] = 0xFF;
  EXPECT_EQ(decode(damaged).open, XPSResult::InvalidJPEG);
}

TEST(JPEGDecoder, TakesTheResolutionFromJFIFOrExif) {
  // Exif and JFIF number their units differently: none, inch and centimetre are 1, 2 and 3 in Exif
  // but 0, 1 and 2 in JFIF.
  constexpr std::uint16_t kX = 282, kY = 283, kUnit = 296, kExifDirectory = 34665;
  // Exif densities win over JFIF's axis by axis, and a zero denominator counts as no density: 72/0
  // beside 72/1 gives 300 from JFIF and 72. Centimetres are converted: 236/2 = 118, and 118 * 2.54
  // = 299.7 rounds to 300. An Exif unit of 1 gives 0 on both axes.
  const struct {
    const char* what;
    int unit;
    Bytes exif;
    XPSResult open;
    std::uint16_t xdpi;
    std::uint16_t ydpi;
  } cases[] = {
      {"JFIF inches", 1, {}, XPSResult::Ok, 300, 300},
      {"JFIF centimetres", 2, {}, XPSResult::Ok, 300, 300},
      {"no unit", 0, {}, XPSResult::Ok, 0, 0},
      {"Exif over JFIF", 1, exifBlock({{kX, kRational, 1, 72}, {kY, kRational, 1, 144, 2}, {kUnit, kShort, 1, 2}}),
       XPSResult::Ok, 72, 72},
      {"Exif centimetres", 1, exifBlock({{kX, kRational, 1, 236, 2}, {kY, kRational, 1, 118}, {kUnit, kShort, 1, 3}}),
       XPSResult::Ok, 300, 300},
      {"Exif density without a denominator", 1, exifBlock({{kX, kRational, 1, 72, 0}, {kY, kRational, 1, 72}}),
       XPSResult::Ok, 300, 72},
      {"Exif without unit over JFIF inches", 1,
       exifBlock({{kX, kRational, 1, 1}, {kY, kRational, 1, 1}, {kUnit, kShort, 1, 1}}), XPSResult::Ok, 0, 0},
      {"Exif without unit, no JFIF unit", 0, exifBlock({{kUnit, kShort, 1, 1}}), XPSResult::Ok, 0, 0},
      // A JFIF aspect ratio is no resolution, whatever unit the Exif data gives.
      {"Exif unit alone over a JFIF aspect ratio", 0, exifBlock({{kUnit, kShort, 1, 2}}), XPSResult::Ok, 0, 0},
      {"Exif unit and densities without a denominator over a JFIF aspect ratio", 0,
       exifBlock({{kX, kRational, 1, 72, 0}, {kY, kRational, 1, 72, 0}, {kUnit, kShort, 1, 2}}), XPSResult::Ok, 0, 0},
      {"Exif unit and one density over a JFIF aspect ratio", 0,
       exifBlock({{kX, kRational, 1, 72}, {kUnit, kShort, 1, 2}}), XPSResult::Ok, 72, 0},
      {"Exif unit and densities over a JFIF aspect ratio", 0,
       exifBlock({{kX, kRational, 1, 236, 2}, {kY, kRational, 1, 118}, {kUnit, kShort, 1, 3}}), XPSResult::Ok, 300,
       300},
      {"Exif unit 4", 1, exifBlock({{kUnit, kShort, 1, 4}}), XPSResult::InvalidJPEG, 0, 0},
      {"Exif value outside the block", 1, exifBlock({{kX, kRational, 1, 72}, {kY, kLong, 2, 9999}}),
       XPSResult::InvalidJPEG, 0, 0},
      {"Exif directory that points at itself", 1, exifBlock({{kExifDirectory, kLong, 1, 8}, {kX, kRational, 1, 72}}, 8),
       XPSResult::Ok, 72, 300},
  };
  const Picture picture = codedPicture(8, 8, 3);
  for (const auto& test : cases) {
    JPEGOptions options;
    options.densityUnit = test.unit;
    options.xDensity = options.yDensity = test.unit == 2 ? 118 : 300;
    options.exif = test.exif;
    const Decoded decoded = decode(encodeJPEG(picture, options));
    ASSERT_EQ(decoded.open, test.open) << test.what << "\n" << decoded.log;
    if (test.open != XPSResult::Ok) continue;
    EXPECT_EQ(decoded.info.xdpi, test.xdpi) << test.what;
    EXPECT_EQ(decoded.info.ydpi, test.ydpi) << test.what;
  }
}

TEST(JPEGDecoder, JoinsAProfileSpreadOverSeveralMarkers) {
  // More than the 65535 bytes that a segment's length field can state, so one marker cannot hold
  // it.
  Bytes profile(70000);
  // i * 31 repeats every 256 bytes and i / 256 shifts each block by one: byte 0 is 0, byte 256 is
  // 1. Parts joined in the wrong order thus show up.
  for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 31 + i / 256);
  JPEGOptions options;
  options.profile = profile;
  const Decoded decoded = decode(encodeJPEG(codedPicture(8, 8, 3), options));
  ASSERT_EQ(decoded.open, XPSResult::Ok) << decoded.log;
  EXPECT_EQ(decoded.profile, profile);
}

// A file that ends early is no error: it opens, gives its full number of rows and ends with
// EndOfData. The pixels are compared between the two ways of delivery, not with the picture.
TEST(JPEGDecoder, DeliversEveryRowOfATruncatedFile) {
  const Picture picture = codedPicture(64, 64, 3);
  const Bytes whole = encodeJPEG(picture);
  const Bytes half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const Decoded cut = decode(half);
  ASSERT_EQ(cut.open, XPSResult::Ok) << cut.log;
  EXPECT_EQ(cut.rows, picture.height);
  EXPECT_EQ(cut.end, XPSResult::EndOfData);
  const Decoded cutInto = decode(half, {.into = true});
  EXPECT_EQ(cutInto.rows, picture.height);
  EXPECT_EQ(cutInto.end, XPSResult::EndOfData);
  EXPECT_EQ(cutInto.pixels, cut.pixels);
  EXPECT_EQ(decode({'G', 'I', 'F', '8'}, {.format = ImageFormat::JPEG}).open, XPSResult::WrongType);
}

}  // namespace
}  // namespace xpsrender
