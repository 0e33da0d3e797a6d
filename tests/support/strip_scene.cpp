/*
 * Draws a random scene into a display list, with every choice taken from one seeded generator, so
 * that the order of the draws decides the scene and the same seed and band repeat it.
 */
#include "support/strip_scene.h"

#include <vector>

namespace xpsrender {

void StripScene::record(DLBuild& list) {
  for (int i = 0; i < 8; ++i) {
    color(list, true);
    alpha(list, true);
    const std::int32_t y = between(band_.y0 - 1, band_.y1);
    const std::int32_t x = between(band_.x0 - 4, band_.x1);
    static_cast<void>(list.DLFillRect({x, y, x + between(0, 40), y + between(0, 3)}));
  }
  for (int run = 0; run < 6; ++run) {
    const std::int32_t y0 = between(band_.y0 - 3, band_.y1);
    const std::int32_t y1 = y0 + between(0, 8);
    const bool leftward = below(3) == 0;
    // x is the next strip's near edge: its right edge when going leftward, otherwise its left.
    std::int32_t x = leftward ? between(band_.x1 - 20, band_.x1 + 10) : between(band_.x0 - 10, band_.x0 + 20);
    for (int strip = between(1, 60); strip > 0; --strip) {
      color(list, below(10) != 0);
      alpha(list, below(5) != 0);
      const std::int32_t width = below(8) == 0 ? between(20, 50) : between(1, 12);
      const std::int32_t gap = below(12) == 0 ? between(-2, 3) : 0;  // below 0: an overlap
      // Rectangles include both ends: leftward from x 100 with width 10 and gap 2, the strip
      // covers 89 to 98 and the next x is 88.
      const std::int32_t from = leftward ? x - width + 1 - gap : x + gap;
      static_cast<void>(list.DLFillRect({from, y0, from + width - 1, y1}));
      x = leftward ? from - 1 : from + width;
    }
    if (below(2) == 0) static_cast<void>(list.DLFillSpan({between(band_.y0, band_.y1), x - 30, x}));
  }
  static_cast<void>(list.DLFillSpan({band_.y0, band_.x0, band_.x1}));
}

void StripScene::color(DLBuild& list, bool present) {
  if (!present) return;
  std::vector<std::uint8_t> value(bytes_);
  // A quarter of the bytes are forced to 0 or 255, extremes that even draws would seldom give.
  for (auto& b : value) b = static_cast<std::uint8_t>(below(4) == 0 ? 255 * below(2) : below(256));
  static_cast<void>(list.DLSetColor(value));
}

void StripScene::alpha(DLBuild& list, bool present) {
  static constexpr std::uint8_t kEdges[] = {0, 1, 254, 255};
  if (present) static_cast<void>(list.DLSetAlpha(below(2) == 0 ? kEdges[below(4)] : std::uint8_t(below(256))));
}

}  // namespace xpsrender
