// The hot loops of a band, beside the floor that memset sets: one A4 band at 600 dpi (4960 by 128
// pixels) filled solid and through a raster operation that reads the destination, and a run of
// pixels converted from sRGB to CMYK through the sampled colour table, random and flat, glyph
// masks painted in black, bands of text lines each drawn over the band before, and an enlarged
// photograph's raster drawn over a CMYK band.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/memory.h"
#include "color/builtin_data.h"
#include "color/pixel_conversion.h"
#include "raster/mask.h"
#include "render/band/band_core.h"
#include "render/band/band_format.h"
#include "render/render_factory.h"

namespace xpsrender::bench {
namespace {

constexpr std::uint32_t kWidth = 4960;
constexpr std::uint32_t kRows = 128;

void Memset(benchmark::State& state) {
  std::vector<std::uint8_t> band(std::size_t{kWidth} * kRows * 4);
  for (auto _ : state) {
    std::memset(band.data(), static_cast<int>(state.iterations() & 0xFF), band.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * band.size()));
}
BENCHMARK(Memset);

// One band, rgb32 for range(0) 0 and K at 1 bit else, and its renderer under a ROP and a colour
// (the first components of `color`); null, with the state's error set, when either fails.
struct BandUnderTest {
  RasterFormatCode format;
  std::vector<std::uint8_t> bytes;
  DLBandDesc band;
  std::shared_ptr<DLRenderDevice> renderer;

  BandUnderTest(benchmark::State& state, pmContext& memory, std::uint8_t rop, std::span<const std::uint8_t> color)
      : format(state.range(0) == 0 ? format::kRgb8Word : format::kK1) {
    const std::uint32_t stride = state.range(0) == 0 ? kWidth * 4 : kWidth / 8;
    bytes.resize(std::size_t{stride} * kRows);
    band.width = kWidth;
    band.height = kRows;
    band.format = format;
    std::uint8_t* planes[] = {bytes.data()};
    if (DLBandDescSetPlanes(band, kWidth, kRows, stride, planes) == DLResult::Ok)
      renderer = DLRenderCreate(memory, band, 0);
    if (!renderer || renderer->DLSetRop(rop) != DLResult::Ok ||
        renderer->DLSetColor(color.first(std::min<std::size_t>(color.size(), format.components()))) != DLResult::Ok) {
      renderer.reset();
      state.SkipWithError("the band or its renderer could not be set up");
    }
  }
};

// A solid fill of the whole band under ROP 0xF0 (paint) or 0x5A (paint XOR destination).
void BandFill(benchmark::State& state) {
  pmContext memory;
  const std::uint8_t color[] = {0x20, 0x80, 0xC0};
  BandUnderTest test(state, memory, static_cast<std::uint8_t>(state.range(1)), color);
  if (!test.renderer) return;
  auto& renderer = test.renderer;
  const auto& bytes = test.bytes;
  for (auto _ : state) {
    if (renderer->DLFillRect({0, 0, kWidth - 1, kRows - 1}) != DLResult::Ok) state.SkipWithError("fill failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.SetLabel(state.range(0) == 0 ? "rgb32" : "k1");
}
BENCHMARK(BandFill)->ArgsProduct({{0, 1}, {0xF0, 0x5A}});

// sRGB to the pure-black CMYK output profile, the conversion of every photograph on a CMYK page.
void ColorTable(benchmark::State& state) {
  pmContext memory;
  CSProfileCache profiles(memory);
  CSTransformCache tables(memory);
  const CSConversionSide from{nullptr, kSRGBId};
  const CSConversionSide to{profiles.CSProfileCacheOpen(CSBuiltinProfileBytes(CSBuiltinProfile::SwopPureBlack))};
  std::vector<std::uint8_t> rgb(std::size_t{kWidth} * 3), cmyk(std::size_t{kWidth} * 4);
  std::mt19937 random(7);
  for (auto& sample : rgb) sample = static_cast<std::uint8_t>(random());
  // With argument 1 the run is flat, one colour throughout, as flat areas and enlarged images give.
  if (state.range(0) == 1)
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 0x30, rgb[i + 1] = 0x90, rgb[i + 2] = 0xC8;
  for (auto _ : state) {
    if (RMConvPixels(tables, from, to, {kWidth, 7, rgb.data()}, {kWidth, 7, cmyk.data()}) != 0)
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(cmyk.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kWidth));
}
BENCHMARK(ColorTable)->Arg(0)->Arg(1);

// A glyph-sized mask, 48 by 64 pixels, about a third set, in strokes; with `stem`, its top 20 rows
// hold only an ascender's stem. Null without memory.
std::shared_ptr<DLMask> glyphMask(pmContext& memory, bool stem) {
  auto mask = std::make_shared<DLMask>();
  mask->width = 48;
  mask->height = 64;
  mask->stride = 8;
  if (!mask->bits.allocate(memory, std::size_t{mask->stride} * mask->height)) return nullptr;
  std::fill(mask->bits.begin(), mask->bits.end(), std::uint8_t{0});
  std::mt19937 random(3);
  for (std::uint32_t y = 0; y < mask->height; ++y)
    for (std::uint32_t x = 0; x < mask->width; ++x) {
      const bool set = stem && y < 20 ? x < 7 : (x / 6 + y / 9) % 3 == 0 || random() % 16 == 0;
      std::uint8_t& byte = mask->bits.data()[y * mask->stride + x / 8];
      if (set) byte = static_cast<std::uint8_t>(byte | (0x80 >> (x % 8)));
    }
  return mask;
}

// Glyph-sized masks (48 by 64 pixels, about a third set, in strokes) painted in black across the
// band, 100 of them, as a line of dense text gives.
void BandGlyphMasks(benchmark::State& state) {
  pmContext memory;
  // Black: no light in RGB, full ink in K.
  const std::uint8_t black[] = {0, 0, 0};
  const std::uint8_t ink[] = {255};
  BandUnderTest test(state, memory, 0xB8,
                     state.range(0) == 0 ? std::span<const std::uint8_t>(black) : std::span<const std::uint8_t>(ink));
  if (!test.renderer) return;
  auto& renderer = test.renderer;
  const auto mask = glyphMask(memory, false);
  if (!mask) {
    state.SkipWithError("the mask could not be made");
    return;
  }
  for (auto _ : state) {
    for (std::int32_t k = 0; k < 100; ++k)
      if (renderer->DLMaskFill(mask, k * 49 + 3, 20) != DLResult::Ok) state.SkipWithError("mask fill failed");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 100));
  state.SetLabel(state.range(0) == 0 ? "rgb32" : "k1");
}
BENCHMARK(BandGlyphMasks)->Arg(0)->Arg(1);

// Bands of body text one after another in one rgb32 buffer, as the band loop draws a page: each
// band's renderer is told what the band before left, erases that and paints its glyphs (48 by 64
// pixels, an ascender's stem above strokes, 100 a line) in black on lines 100 rows apart, which
// fall elsewhere in every band. A band an iteration, beside Memset's whole band.
void BandTextLines(benchmark::State& state) {
  pmContext memory;
  std::vector<std::uint8_t> bytes(std::size_t{kWidth} * kRows * 4);
  DLBandDesc band;
  band.width = kWidth;
  band.height = kRows;
  band.format = format::kRgb8Word;
  std::uint8_t* planes[] = {bytes.data()};
  const auto mask = glyphMask(memory, true);
  if (DLBandDescSetPlanes(band, kWidth, kRows, kWidth * 4, planes) != DLResult::Ok || !mask) {
    state.SkipWithError("the band or the mask could not be made");
    return;
  }
  const std::uint8_t black[] = {0, 0, 0};
  DLHeldPlanes held;
  std::int64_t top = 0;
  for (auto _ : state) {
    band.y = static_cast<std::int32_t>(top);
    band.held = &held;
    const auto renderer = DLRenderCreate(memory, band, 0);
    if (!renderer || renderer->DLSetRop(0xB8) != DLResult::Ok || renderer->DLSetColor(black) != DLResult::Ok) {
      state.SkipWithError("the renderer could not be set up");
      return;
    }
    for (std::int64_t line = (top - 64) / 100 * 100; line < top + kRows; line += 100)
      for (std::int32_t k = 0; k < 100; ++k)
        if (renderer->DLMaskFill(mask, k * 49 + 3, static_cast<std::int32_t>(line)) != DLResult::Ok)
          state.SkipWithError("mask fill failed");
    if (renderer->DLFinish() != DLResult::Ok) state.SkipWithError("finish failed");
    benchmark::ClobberMemory();
    top += kRows;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BandTextLines);

// An enlarged photograph's raster over a whole CMYK band at 8 bits, as a page of photographs draws
// it: four planes of 2333 by 58 samples stretched over the band's 4960 by 128 pixels.
void BandEnlargedRaster(benchmark::State& state) {
  pmContext memory;
  const band::BandFormat& cmyk = *band::DLBandFormat(format::kCmyk8.value());
  constexpr std::int32_t kSampleWidth = 2333, kSampleRows = 58;
  std::vector<std::vector<band::Word>> planes(cmyk.planes.size(),
                                              std::vector<band::Word>(std::size_t{kWidth} / 4 * kRows));
  std::vector<band::BandCore<8>::PlaneTarget> targets;
  for (std::size_t p = 0; p < planes.size(); ++p)
    targets.push_back({planes[p].data(), kWidth / 4, cmyk.planes[p].type});
  band::BandCore<8> core(memory, cmyk);
  if (!core.attach(0, 0, kWidth, kRows, targets, std::nullopt)) {
    state.SkipWithError("the band could not be attached");
    return;
  }
  core.setMode(4);
  core.setRop(0xCC);
  std::vector<std::uint8_t> samples(std::size_t{kSampleWidth} * kSampleRows * planes.size());
  std::mt19937 random(5);
  for (auto& sample : samples) sample = static_cast<std::uint8_t>(random());
  std::vector<band::SamplePlane> colors;
  for (std::size_t p = 0; p < planes.size(); ++p)
    colors.push_back({cmyk.planes[p].type, 8, kSampleWidth, kSampleRows, kSampleWidth,
                      samples.data() + p * std::size_t{kSampleWidth} * kSampleRows});
  band::RasterView view;
  view.width = kWidth;
  view.height = kRows;
  view.colors = colors;
  view.entries = static_cast<std::uint32_t>(colors.size());
  for (auto _ : state) {
    core.drawRaster(view);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::int64_t{kWidth} * kRows * 4));
}
BENCHMARK(BandEnlargedRaster);

}  // namespace
}  // namespace xpsrender::bench
