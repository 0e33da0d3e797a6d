#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "codec/palette_rows.h"

namespace xpsrender {
namespace {

using Expand = void (*)(const std::uint8_t*, std::size_t, const XPSPaletteTable&, std::uint8_t*, std::uint8_t*);

// Rows of random indices into a random palette, of every width up to past several of the wide
// loop's steps and of the widths real images have, each expanded with and without alpha into rows
// with guard bytes after them: each pixel's colour and alpha are its entry's, and no byte past
// either row is written (nor the alpha row at all where none is asked for).
void expandsAsEntries(Expand expand) {
  std::mt19937 random(92);
  XPSPaletteTable palette;
  for (auto& entry : palette)
    for (auto& sample : entry) sample = static_cast<std::uint8_t>(random());
  std::vector<std::size_t> widths;
  for (std::size_t w = 0; w <= 72; ++w) widths.push_back(w);
  for (std::size_t w : {92u, 255u, 256u, 257u, 3000u, 3001u, 4099u}) widths.push_back(w);
  constexpr std::size_t kGuard = 64;
  constexpr std::uint8_t kUntouched = 0xA5;
  for (const bool withAlpha : {false, true}) {
    for (const std::size_t width : widths) {
      std::vector<std::uint8_t> indices(width);
      for (auto& index : indices) index = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> colour(3 * width + kGuard, kUntouched);
      std::vector<std::uint8_t> alpha(width + kGuard, kUntouched);
      expand(indices.data(), width, palette, colour.data(), withAlpha ? alpha.data() : nullptr);
      for (std::size_t x = 0; x < width; ++x) {
        const auto& entry = palette[indices[x]];
        for (std::size_t c = 0; c < 3; ++c)
          ASSERT_EQ(colour[3 * x + c], entry[c]) << "width " << width << ", pixel " << x << ", sample " << c;
        ASSERT_EQ(alpha[x], withAlpha ? entry[3] : kUntouched) << "width " << width << ", pixel " << x;
      }
      for (std::size_t g = 0; g < kGuard; ++g) {
        ASSERT_EQ(colour[3 * width + g], kUntouched) << "width " << width << (withAlpha ? " with alpha" : "");
        ASSERT_EQ(alpha[width + g], kUntouched) << "width " << width << (withAlpha ? " with alpha" : "");
      }
    }
  }
}

TEST(PaletteRows, EachWayGivesTheEntriesAndWritesNothingPastTheRows) {
  expandsAsEntries(&XPSExpandPalettePlain);
  expandsAsEntries(&XPSExpandPalette);
  if (CPUHasWideVectors()) expandsAsEntries(&XPSExpandPaletteWide);
}

}  // namespace
}  // namespace xpsrender
