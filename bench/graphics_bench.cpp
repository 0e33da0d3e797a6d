// The graphics layer alone, onto a device that keeps nothing: a page of random polygons filled
// through a rectangular clip, as a vector drawing sends them, one long round-joined stroke, and one
// path of ever more segments, filled and stroked, to show how the cost grows with the path.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/memory.h"
#include "display/null_device.h"
#include "graphics/state.h"
#include "raster/format.h"

namespace xpsrender::bench {
namespace {

// A letter page at 600 dpi, clipped a little inside its edges.
struct Page {
  pmContext memory;
  PDIState state{memory};

  Page() {
    state.PDIGStateReset();
    (void)state.PDIdimensions(5100, 6600, format::kRgb8Word, PDIMatrix{});
    state.setDevice(DLNullCreate(memory, format::kRgb8Word));
    (void)state.PDIRclipsave();
    for (const PDIPoint p : {PDIPoint{150, 150}, PDIPoint{4950, 150}, PDIPoint{4950, 6450}, PDIPoint{150, 6450}})
      (void)(p.x == 150 && p.y == 150 ? state.path().PDIRmovetods(p) : state.path().PDIRlinetods(p));
    (void)state.PDIRclip();
    state.path().PDIRnewpath();
  }
};

void FillPolygons(benchmark::State& run) {
  Page page;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> centre(0, 5100), radius(20, 120);
  std::uniform_real_distribution<float> wobble(0.7f, 1.3f);
  for (auto _ : run) {
    for (int i = 0; i < 20000; ++i) {
      const float cx = centre(random), cy = centre(random) * 6600 / 5100, r = radius(random);
      for (int k = 0; k < 14; ++k) {
        const float a = static_cast<float>(k) * 6.2831853f / 14, w = r * wobble(random);
        const PDIPoint p{cx + w * std::cos(a), cy + w * std::sin(a)};
        (void)(k == 0 ? page.state.path().PDIRmovetods(p) : page.state.path().PDIRlinetods(p));
      }
      (void)page.state.path().PDIRclosepath();
      benchmark::DoNotOptimize(page.state.PDIRfill());
    }
  }
  run.SetItemsProcessed(run.iterations() * 20000);
}
BENCHMARK(FillPolygons)->Unit(benchmark::kMillisecond);

// 200,000 segments of a zigzag, 6 pixels wide, round joins and caps.
void StrokeRound(benchmark::State& run) {
  Page page;
  page.state.lineWidth = 6;
  page.state.lineJoin = kJoinRound;
  page.state.startCap = page.state.endCap = 1;
  for (auto _ : run) {
    (void)page.state.path().PDIRmovetods({200, 200});
    for (int i = 1; i <= 200000; ++i)
      (void)page.state.path().PDIRlinetods(
          {200 + static_cast<float>(i % 4700), 200 + static_cast<float>(i / 4700) * 140 + (i % 2) * 100});
    benchmark::DoNotOptimize(page.state.PDIRstrokeex(0));
  }
}
BENCHMARK(StrokeRound)->Unit(benchmark::kMillisecond);

// One path of n segments: a random walk of steps up to 40 pixels over the page, filled under the
// non-zero rule, or stroked 4 pixels wide with miter joins. Each tenfold step of n should cost
// about tenfold.
void PathGrowth(benchmark::State& run) {
  const auto segments = static_cast<int>(run.range(0));
  const bool stroked = run.range(1) != 0;
  Page page;
  page.state.lineWidth = 4;
  page.state.lineJoin = kJoinMiterClipped;
  for (auto _ : run) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> step(-40, 40);
    PDIPoint at{2550, 3300};
    (void)page.state.path().PDIRmovetods(at);
    for (int i = 0; i < segments; ++i) {
      at = {std::clamp(at.x + step(random), 200.0f, 4900.0f), std::clamp(at.y + step(random), 200.0f, 6400.0f)};
      (void)page.state.path().PDIRlinetods(at);
    }
    benchmark::DoNotOptimize(stroked ? page.state.PDIRstrokeex(0) : page.state.PDIRfill());
    page.state.path().PDIRnewpath();
  }
  run.SetItemsProcessed(run.iterations() * segments);
}
BENCHMARK(PathGrowth)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->ArgNames({"segments", "stroked"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xpsrender::bench
