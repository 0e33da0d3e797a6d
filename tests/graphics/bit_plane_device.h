// A plain device for the graphics tests: counts how often each pixel of a page is painted, and
// records what reached it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/fill/fill_device.h"

namespace xpsrender::testing {

class BitPlaneDevice final : public PDIFillDevice {
 public:
  BitPlaneDevice(std::int32_t width, std::int32_t height, bool takeTrapezoids = false)
      : width_(width),
        height_(height),
        trapezoids_(takeTrapezoids),
        counts_(static_cast<std::size_t>(width) * height) {}

  GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override {
    ++spans;
    paint(y, x0, x1);
    return failWith;
  }
  GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override {
    ++rects;
    for (std::int32_t y = y0; y <= y1; ++y) paint(y, x0, x1);
    return failWith;
  }
  GlueResult fillTrapezoid(const PDITrapezoid& t) override {
    ++trapezoids;
    const std::int32_t savedSpans = spans;
    (void)PDITrapezoidToSpans(t, *this);
    spans = savedSpans;
    return failWith;
  }
  bool takesTrapezoids() const override { return trapezoids_; }

  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  // How often the pixel was painted; paint outside the page is counted in `outside`.
  int at(std::int32_t x, std::int32_t y) const { return counts_[static_cast<std::size_t>(y) * width_ + x]; }
  int painted() const {
    int n = 0;
    for (const int c : counts_) n += c != 0;
    return n;
  }
  bool paintedTwice() const {
    for (const int c : counts_)
      if (c > 1) return true;
    return false;
  }
  void clear() { std::fill(counts_.begin(), counts_.end(), 0); }
  // Rows of '#' and '.', for failure messages.
  std::string picture() const {
    std::string s;
    for (std::int32_t y = 0; y < height_; ++y) {
      for (std::int32_t x = 0; x < width_; ++x) s += at(x, y) ? '#' : '.';
      s += '\n';
    }
    return s;
  }

  int spans = 0, rects = 0, trapezoids = 0, outside = 0;
  int empty = 0;                          // rows that reached the device with their ends crossed
  std::int32_t originX = 0, originY = 0;  // page pixel (0, 0) is this device pixel
  GlueResult failWith = GlueResult::Ok;

 private:
  void paint(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    if (x0 > x1) ++empty;
    y -= originY, x0 -= originX, x1 -= originX;
    for (std::int64_t x = x0; x <= x1; ++x) {
      if (y < 0 || y >= height_ || x < 0 || x >= width_) {
        ++outside;
        continue;
      }
      ++counts_[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
    }
  }

  std::int32_t width_, height_;
  bool trapezoids_;
  std::vector<int> counts_;
};

}  // namespace xpsrender::testing
