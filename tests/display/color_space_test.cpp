// Display colour spaces at 8 and 16 bits a sample: depth conversion within one space, and ramps
// generated in a space's own samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/color_space.h"

namespace xpsrender {
namespace {

DLColorSpace space(std::uint32_t components, std::uint32_t bits) {
  return {41, RasterFormatCode::make(components, bits, bits * components, true, components > 1), DLSpaceType::Blend,
          nullptr};
}

std::vector<std::uint16_t> words(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

// Widening is v x 257 over the whole range, narrowing gives every value back, and it may run in
// place; other component layouts are refused.
TEST(DisplayColorSpace, DepthConversionKeepsEveryValueOnARoundTrip) {
  std::vector<std::uint8_t> levels(256 * 3);
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i / 3);
  std::vector<std::uint8_t> wide(levels.size() * 2);
  ASSERT_EQ(DLColorConvertDepth(space(3, 8), space(3, 16), levels.data(), wide.data(), 256), DLResult::Ok);
  const std::vector<std::uint16_t> samples = words(wide);
  for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], levels[i] * 257) << i;
  std::vector<std::uint8_t> back(levels.size());
  ASSERT_EQ(DLColorConvertDepth(space(3, 16), space(3, 8), wide.data(), back.data(), 256), DLResult::Ok);
  EXPECT_EQ(back, levels);

  std::vector<std::uint8_t> inPlace(4);
  inPlace[0] = 0x12;
  inPlace[1] = 0xFF;
  ASSERT_EQ(DLColorConvertDepth(space(1, 8), space(1, 16), inPlace.data(), inPlace.data(), 2), DLResult::Ok);
  EXPECT_EQ(words(inPlace), (std::vector<std::uint16_t>{0x1212, 0xFFFF}));

  std::vector<std::uint8_t> out(16);
  EXPECT_EQ(DLColorConvertDepth(space(3, 8), space(4, 8), levels.data(), out.data(), 1), DLResult::ForeignClip);
  EXPECT_EQ(DLColorConvertDepth(space(2, 8), space(2, 8), levels.data(), out.data(), 1), DLResult::ForeignClip);
}

// A ramp in 16-bit samples spans the whole range, held at both ends.
TEST(DisplayColorSpace, RampsAreWrittenInTheSpacesOwnSamples) {
  const std::int64_t start[] = {0, 0xFFFFLL << 16, -(1LL << 16)};
  const std::int64_t step[] = {0x5555LL << 16, -(0x5555LL << 16), 1 << 16};
  std::vector<std::uint8_t> out(4 * 3 * 2);
  ASSERT_EQ(DLColorRampPixels(space(3, 16), start, step, 4, out.data()), DLResult::Ok);
  EXPECT_EQ(words(out), (std::vector<std::uint16_t>{0, 0xFFFF, 0, 0x5555, 0xAAAA, 0, 0xAAAA, 0x5555, 1, 0xFFFF, 0, 2}));
  std::vector<std::uint8_t> eight(3);
  const std::int64_t over[] = {300 << 16, 0x7F8000, 0};
  ASSERT_EQ(DLColorRampPixels(space(3, 8), over, step, 1, eight.data()), DLResult::Ok);
  EXPECT_EQ(eight, (std::vector<std::uint8_t>{255, 128, 0}));
  EXPECT_EQ(DLColorRampPixels(space(3, 32), over, step, 1, eight.data()), DLResult::ColorUnsupported);
  EXPECT_EQ(DLColorRampPixels(space(4, 8), over, step, 1, eight.data()), DLResult::BadArgument);
}

}  // namespace
}  // namespace xpsrender
