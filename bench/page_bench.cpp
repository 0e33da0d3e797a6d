// Whole jobs through the command's pipeline and sink, at 600 dpi, rendering every band and writing
// nothing: the time a driver would see for each kind of page in the four common output modes.
#include <benchmark/benchmark.h>

#include <array>

#include "bench_jobs.h"
#include "host/command.h"

namespace xpsrender::bench {
namespace {

// The benchmark's argument is an index into this list and into the names below, so argument 2
// prints Cmyk8 under the label cmyk8. A mode put in the middle renumbers the runs after it.
constexpr std::array kModes{OutputMode::Rgb32, OutputMode::Gray1, OutputMode::Cmyk8, OutputMode::Cmyk1};
// The length comes from kModes: one name too many does not compile, but one too few does and
// leaves a null pointer at the end.
constexpr std::array<const char*, kModes.size()> kModeNames{"rgb32", "gray1", "cmyk8", "cmyk1"};

// The package is fetched before the iterations begin, so writing it on first use is not timed. No
// resolution is set here, so the default of CommandOptions applies.
void printJob(benchmark::State& state, JobKind kind) {
  host::CommandOptions options;
  options.input = benchJob(kind);
  options.mode = kModes[static_cast<std::size_t>(state.range(0))];
  options.quiet = true;
  state.SetLabel(kModeNames[static_cast<std::size_t>(state.range(0))]);
  printEachIteration(state, options);
  const auto pages = static_cast<double>(benchJobPages(kind));
  // The counter holds the pages of one iteration; the library multiplies by the iterations and
  // divides by the time, so 100 pages in each of 5 iterations over 2 seconds show as 250 pages/s.
  state.counters["pages/s"] = benchmark::Counter(pages, benchmark::Counter::kIsIterationInvariantRate);
}

// BENCHMARK reports a function under its own name, so each kind has a thin wrapper. A new JobKind
// needs a wrapper here and a registration below.
void LightPages(benchmark::State& state) { printJob(state, JobKind::LightPages); }
void Paths(benchmark::State& state) { printJob(state, JobKind::Paths); }
void Slides(benchmark::State& state) { printJob(state, JobKind::Slides); }
void Text(benchmark::State& state) { printJob(state, JobKind::Text); }
void TranslucentImages(benchmark::State& state) { printJob(state, JobKind::TranslucentImages); }
void SmallPaths(benchmark::State& state) { printJob(state, JobKind::SmallPaths); }
void Gradients(benchmark::State& state) { printJob(state, JobKind::Gradients); }
void TurnedImages(benchmark::State& state) { printJob(state, JobKind::TurnedImages); }
void Patterns(benchmark::State& state) { printJob(state, JobKind::Patterns); }
void MaskedCanvases(benchmark::State& state) { printJob(state, JobKind::MaskedCanvases); }
void TranslucentAccents(benchmark::State& state) { printJob(state, JobKind::TranslucentAccents); }
void DraftedMarks(benchmark::State& state) { printJob(state, JobKind::DraftedMarks); }
void Framed(benchmark::State& state) { printJob(state, JobKind::Framed); }

// DenseRange includes both ends: 0 to 3, one run for each entry of kModes.
BENCHMARK(LightPages)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Paths)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Slides)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Text)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(TranslucentImages)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(SmallPaths)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Gradients)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(TurnedImages)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Patterns)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(MaskedCanvases)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(TranslucentAccents)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(DraftedMarks)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Framed)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xpsrender::bench
