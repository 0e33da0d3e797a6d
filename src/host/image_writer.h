// Writes a delivered page as an image, row by row as its bands arrive. The file appears under its
// name only when the page is complete; until then it is a hidden temporary beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace xpsrender::host {

// What a row's samples mean: light for RGB, amounts of ink for the others, object kinds for tags.
enum class SampleModel { Rgb, K, Cmy, Cmyk, Tag };

struct ImageShape {
  std::uint32_t width;
  std::uint32_t height;
  SampleModel model;
  int bits;  // of each sample
  std::uint32_t dpiX;
  std::uint32_t dpiY;
};

int componentsOf(SampleModel model);

class ImageWriter {
 public:
  virtual ~ImageWriter() = default;

  // Null with a reason when the file cannot be made. PNG when the path ends in ".png", else PAM.
  static std::unique_ptr<ImageWriter> create(const std::string& path, const ImageShape& shape, std::string& reason);

  // One row of width x components samples, each at most 2^bits - 1, pixel-interleaved.
  virtual bool writeRow(std::span<const std::uint8_t> samples) = 0;
  // Completes the file after its last row; false when that failed or rows are missing.
  virtual bool finish() = 0;
};

}  // namespace xpsrender::host
