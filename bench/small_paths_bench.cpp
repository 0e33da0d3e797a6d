// Pages of the kinds that office and drawing programs write, printed whole through the command's
// pipeline at 600 dpi: one page of 50,000 small paths (table rules, chart marks, glyph-like
// outlines and thin dashed strokes, as a chart or a map exports them), and one of gradient-filled
// shapes. Read beside the Memset floor of the loop benchmarks. Seeded, so every run prints the same
// bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "filter/module.h"
#include "host/command.h"
#include "support/package_writer.h"

namespace xpsrender::bench {
namespace {

// XPS units are 1/96 inch, so this is a page of 8.5 by 11 inches, and one unit is 6.25 pixels at
// 600 dpi.
constexpr std::string_view kPageStart = R"(<FixedPage Width="816" Height="1056" xml:lang="en">)";
constexpr std::string_view kPageEnd = "</FixedPage>";

// Formats one short piece of markup onto the page. The values pass through C varargs, so their
// types must match the pattern: a double for %.2f, not an int. A piece must fit in 511 characters,
// because snprintf returns the length the whole text needs. A failed format returns a negative
// length and adds nothing.
template <typename... Values>
void append(std::string& page, const char* pattern, Values... values) {
  std::array<char, 512> text{};
  const int length = std::snprintf(text.data(), text.size(), pattern, values...);
  page.append(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

// A glyph-like outline: a closed ring of a dozen points around a centre, its radius wobbling.
void glyphOutline(std::string& page, std::mt19937& random, double cx, double cy, double size) {
  std::uniform_real_distribution<double> wobble(0.55, 1.0);
  // The ring starts at angle 0 with the full radius. The pattern ends in an open L, which the
  // pairs from the loop continue.
  append(page, R"(<Path Fill="#FF000000" Data="M %.2f,%.2f L)", cx + size, cy);
  for (int i = 1; i < 12; ++i) {
    // The step is a twelfth of a turn, so point 3 lies at 90 degrees, straight below the centre as
    // y grows downwards. Angles only rise and the radius stays above half of size, so the ring
    // does not cross itself.
    const double angle = i * 0.5235987755982988, r = size * wobble(random);
    append(page, " %.2f,%.2f", cx + r * std::cos(angle), cy + r * std::sin(angle));
  }
  page += R"( Z"/>)";
}

std::string smallPathsPage() {
  // The seed fixes the generator's sequence, but the standard leaves the distributions' arithmetic
  // to the library, so another toolchain may give other bytes. Adding or moving a draw changes
  // every path after it.
  std::mt19937 random(20261229);
  std::uniform_real_distribution<double> x(24, 792), y(24, 1032), unit(0, 1);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF), kind(0, 4);
  std::string page(kPageStart);
  for (int i = 0; i < 50000; ++i) {
    // The extent runs from 2 to 32 units. Only the starting point keeps 24 units from the page's
    // edges; a long rule may run past them.
    const double left = x(random), top = y(random), extent = 2 + 30 * unit(random);
    const std::uint32_t rgb = color(random);
    // Five equally likely kinds, so about 10,000 paths of each.
    switch (kind(random)) {
      case 0:  // a table rule, upright, a hair to a point wide
        append(page,
               unit(random) < 0.5 ? R"(<Path Stroke="#FF%06X" StrokeThickness="%.2f" Data="M %.2f,%.2f h %.2f"/>)"
                                  : R"(<Path Stroke="#FF%06X" StrokeThickness="%.2f" Data="M %.2f,%.2f v %.2f"/>)",
               rgb, 0.1 + unit(random), left, top, 4 * extent);
        break;
      case 1:  // a chart mark: a small filled square, diamond or triangle
        // With an extent of 16 the diamond's corners lie at 0,0, 4,4, 0,8 and -4,4 from the start.
        // The square goes right, down and back, and Z draws its last side.
        if (unit(random) < 0.5)
          append(page, R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f l %.2f,%.2f %.2f,%.2f %.2f,%.2f Z"/>)", rgb, left, top,
                 extent / 4, extent / 4, -extent / 4, extent / 4, -extent / 4, -extent / 4);
        else
          append(page, R"(<Path Fill="#FF%06X" Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"/>)", rgb, left, top,
                 extent / 3, extent / 3, -extent / 3);
        break;
      case 2:  // a glyph-like outline
        glyphOutline(page, random, left, top, 1 + extent / 6);
        break;
      case 3:  // a thin slanted hatch line, round capped
        // A thickness of 0.16 units is exactly one pixel at 600 dpi. Each end offset is at most
        // half the extent, to either side.
        append(page,
               R"(<Path Stroke="#FF%06X" StrokeThickness="0.16" StrokeStartLineCap="Round" StrokeEndLineCap="Round" )"
               R"(Data="M %.2f,%.2f L %.2f,%.2f"/>)",
               rgb, left, top, left + extent * (unit(random) - 0.5), top + extent * (unit(random) - 0.5));
        break;
      default:  // a thin dashed polyline
        // Dashes are measured in stroke thicknesses, so "3 2" at 0.5 gives dashes of 1.5 units and
        // gaps of 1.
        append(page,
               R"(<Path Stroke="#FF%06X" StrokeThickness="0.5" StrokeDashArray="3 2" StrokeDashCap="Flat" )"
               R"(Data="M %.2f,%.2f l %.2f,%.2f %.2f,%.2f"/>)",
               rgb, left, top, extent, extent * (unit(random) - 0.5), extent, extent * (unit(random) - 0.5));
        break;
    }
  }
  page += kPageEnd;
  return page;
}

// Shapes filled with linear and radial gradients of two to four stops, some under a transform.
std::string gradientPage() {
  std::mt19937 random(20261230);
  std::uniform_real_distribution<double> x(0, 700), y(0, 940), unit(0, 1);
  std::uniform_int_distribution<std::uint32_t> color(0, 0xFFFFFF);
  std::string page(kPageStart);
  for (int i = 0; i < 200; ++i) {
    const double left = x(random), top = y(random), width = 20 + 100 * unit(random), height = 20 + 100 * unit(random);
    append(page, R"(<Path Data="M %.2f,%.2f h %.2f v %.2f h %.2f Z"><Path.Fill>)", left, top, width, height, -width);
    // Even shapes are linear and odd ones radial, 100 of each. Absolute mapping puts the brush in
    // the page's coordinates, hence left and top in each point. The linear axis spans the full
    // height, at least 20 units, so it cannot shrink to a point; the radial origin lies off the
    // centre but inside the ellipse.
    if (i % 2 == 0)
      append(page,
             R"(<LinearGradientBrush MappingMode="Absolute" StartPoint="%.2f,%.2f" EndPoint="%.2f,%.2f" )"
             R"(SpreadMethod="%s"><LinearGradientBrush.GradientStops>)",
             left, top, left + width * unit(random), top + height,
             i % 3 == 0   ? "Pad"
             : i % 3 == 1 ? "Reflect"
                          : "Repeat");
    else
      append(page,
             R"(<RadialGradientBrush MappingMode="Absolute" Center="%.2f,%.2f" GradientOrigin="%.2f,%.2f" )"
             R"(RadiusX="%.2f" RadiusY="%.2f"><RadialGradientBrush.GradientStops>)",
             left + width / 2, top + height / 2, left + width / 3, top + height / 3, width / 2, height / 2);
    // The remainder that picks the spread method also picks the stops, so among linear brushes Pad
    // has 2, Reflect 3 and Repeat 4. Four stops get offsets 0.00, 0.33, 0.67 and 1.00; with at
    // least two, the divisor is never zero.
    const int stops = 2 + i % 3;
    for (int s = 0; s < stops; ++s)
      append(page, R"(<GradientStop Color="#FF%06X" Offset="%.2f"/>)", color(random),
             static_cast<double>(s) / (stops - 1));
    // The closing tags must follow the same parity test as the opening ones above.
    page += i % 2 == 0 ? "</LinearGradientBrush.GradientStops></LinearGradientBrush>"
                       : "</RadialGradientBrush.GradientStops></RadialGradientBrush>";
    page += "</Path.Fill></Path>";
  }
  page += kPageEnd;
  return page;
}

// Writes each of the two packages once per process and keeps its path in a static, where an empty
// string means not yet written. The returned reference stays valid until the program ends.
const std::string& writeJob(bool gradients) {
  static std::array<std::string, 2> paths;
  std::string& path = paths[gradients ? 1 : 0];
  if (!path.empty()) return path;
  testing::DocumentBuilder document;
  document.addPage(1, gradients ? gradientPage() : smallPathsPage());
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xpsrender-bench";
  std::filesystem::create_directories(folder);
  path = (folder / (gradients ? "job-gradients.xps" : "job-small-paths.xps")).string();
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(path, std::ios::binary) << testing::writeZip(document.items());
  return path;
}

constexpr std::array kModes{OutputMode::Rgb32, OutputMode::Gray1, OutputMode::Cmyk8, OutputMode::Cmyk1};
constexpr std::array<const char*, kModes.size()> kModeNames{"rgb32", "gray1", "cmyk8", "cmyk1"};

// Making the package comes before the loop and is not timed; each iteration is one whole run of
// the command. The return after SkipWithError leaves the loop, as the library requires.
void printPage(benchmark::State& state, bool gradients) {
  host::CommandOptions options;
  options.input = writeJob(gradients);
  options.mode = kModes[static_cast<std::size_t>(state.range(0))];
  options.quiet = true;
  state.SetLabel(kModeNames[static_cast<std::size_t>(state.range(0))]);
  const host::FilterEntry filter{DllGetClassObject, filter::attachMessageSink};
  for (auto _ : state) {
    if (host::runCommand(options, filter) != host::CommandStatus::Printed) {
      state.SkipWithError("the job did not print");
      return;
    }
  }
}

void SmallPaths(benchmark::State& state) { printPage(state, false); }
void GradientShapes(benchmark::State& state) { printPage(state, true); }

BENCHMARK(SmallPaths)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(GradientShapes)->DenseRange(0, kModes.size() - 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xpsrender::bench
