#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "codec/alpha_split.h"

namespace xpsrender {
namespace {

using Split = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::uint8_t*, std::uint8_t*);

// Rows of random pixels, of every width up to past two of the widest loop's steps and a step of
// the next (each of them followed by pixels taken one at a time), and of the widths real images
// have, each split into rows with guard bytes after them: the colour and alpha are the pixel's
// samples in order, and no byte past either row is written.
void splitsAsSamples(Split split) {
  std::mt19937 random(25);
  std::vector<std::size_t> widths;
  for (std::size_t w = 0; w <= 100; ++w) widths.push_back(w);
  for (std::size_t w : {255u, 256u, 2489u, 3000u, 3003u, 4097u}) widths.push_back(w);
  constexpr std::size_t kGuard = 64;
  constexpr std::uint8_t kUntouched = 0xA5;
  for (const std::size_t components : {1u, 2u, 3u, 4u}) {
    for (const std::size_t width : widths) {
      std::vector<std::uint8_t> pixels(width * (components + 1));
      for (auto& sample : pixels) sample = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> colour(width * components + kGuard, kUntouched);
      std::vector<std::uint8_t> alpha(width + kGuard, kUntouched);
      split(pixels.data(), width, components, colour.data(), alpha.data());
      for (std::size_t x = 0; x < width; ++x) {
        for (std::size_t c = 0; c < components; ++c)
          ASSERT_EQ(colour[x * components + c], pixels[x * (components + 1) + c])
              << components << " colours, width " << width << ", pixel " << x << ", sample " << c;
        ASSERT_EQ(alpha[x], pixels[x * (components + 1) + components])
            << components << " colours, width " << width << ", pixel " << x;
      }
      for (std::size_t g = 0; g < kGuard; ++g) {
        ASSERT_EQ(colour[width * components + g], kUntouched) << components << " colours, width " << width;
        ASSERT_EQ(alpha[width + g], kUntouched) << components << " colours, width " << width;
      }
    }
  }
}

TEST(AlphaSplit, EachWayGivesThePixelsSamplesAndWritesNothingPastTheRows) {
  splitsAsSamples(&XPSSplitAlphaPlain);
  splitsAsSamples(&XPSSplitAlpha);
  if (CPUHasWideVectors()) splitsAsSamples(&XPSSplitAlphaWide);
}

}  // namespace
}  // namespace xpsrender
