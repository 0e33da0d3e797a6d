// Small images made with the libraries' own encoders, for the decoders' tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xpsrender {

using Bytes = std::vector<std::uint8_t>;

// Interleaved 8-bit samples, `channels` a pixel.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  Bytes samples;
};

// A picture whose every sample tells where it is.
Picture codedPicture(std::uint32_t width, std::uint32_t height, int channels);

// Bytes of noise, the same for the same seed: images of them do not compress.
Bytes noiseBytes(std::size_t count, unsigned seed);

struct PNGOptions {
  int colorType = 2;  // as in the file: 0 gray, 2 RGB, 3 palette, 4 gray and alpha, 6 RGBA
  int depth = 8;
  bool interlaced = false;
  std::uint32_t pixelsPerMetre = 0;
  Bytes profile;
  std::vector<std::uint8_t> transparentIndices;  // palette: tRNS alphas
};
// Samples are as the file stores them: palette indices, or values of `depth` bits in bytes
// (16-bit values as two bytes, high first).
Bytes encodePNG(const Picture& picture, const PNGOptions& options = {});

struct JPEGOptions {
  int quality = 95;
  int densityUnit = 0;
  int xDensity = 1;
  int yDensity = 1;
  Bytes exif;  // the APP1 payload after "Exif\0\0"
  Bytes profile;
  int restartRows = 0;  // a restart marker after every so many rows of blocks
  bool progressive = false;
  bool ycck = false;  // four channels stored as YCCK rather than CMYK
  // Sampling of the first and fourth channels over the others' 1: 2 halves the colour differences
  // across, and down too unless `lumaSamplingDown` is 1.
  int lumaSampling = 1;
  int lumaSamplingDown = 0;
};
Bytes encodeJPEG(const Picture& picture, const JPEGOptions& options = {});

// Sets the tags of one TIFF image; rows are written after it. With `write` given, it writes the
// rows itself.
struct TIFFOptions {
  std::function<void(void* tiff)> tags;
  std::function<bool(void* tiff)> write;
  const char* mode = "w";  // "wb" for a big-endian file
};
Bytes encodeTIFF(const Picture& picture, const TIFFOptions& options);

// Lossless HD Photo of the picture in the given pixel format (the last byte of its GUID).
struct HDPhotoEncoding {
  std::uint8_t format = 0x0D;  // 24-bit RGB
  int orientation = 0;
  float xdpi = 96;
  float ydpi = 96;
  Bytes profile;
};
Bytes encodeHDPhoto(const Picture& picture, const HDPhotoEncoding& options);

}  // namespace xpsrender

namespace xpsrender {

// A small, valid sRGB profile made by Little CMS.
Bytes smallProfile();
// An RGB profile of the sRGB primaries whose samples are linear, so that colours through it differ
// from sRGB.
Bytes linearProfile();

}  // namespace xpsrender
