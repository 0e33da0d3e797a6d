// Text as documents set it: a page of many fonts and sizes, each line in its own translated canvas,
// through the command's pipeline at 300 dpi, so that most glyphs are rendered and painted once or
// a few times rather than thousands of times. And text set along curves: 20,000 short runs each
// turned its own way, so that every run is a scaling of its own, which should cost about as much
// as the same runs upright.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_jobs.h"
#include "host/command.h"
#include "support/package_writer.h"

namespace xpsrender::bench {
namespace {

constexpr std::array<const char*, 8> kFonts{
    "DejaVuSans.ttf",     "DejaVuSans-Bold.ttf",     "DejaVuSerif.ttf",      "DejaVuSerif-Italic.ttf",
    "DejaVuSansMono.ttf", "DejaVuSansCondensed.ttf", "DejaVuSerif-Bold.ttf", "DejaVuSans-Oblique.ttf"};
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

// 60 lines of seeded words, each line one font at one of 24 sizes from 7 to 36 points, in a canvas
// that moves it into place; every third line bold or italic by simulation.
std::string mixedTextPage() {
  std::mt19937 random(20261229);
  std::uniform_int_distribution<int> letter('!', '~'), length(1, 9);
  std::ostringstream page;
  page << R"(<FixedPage Width="816" Height="1056" xml:lang="en">)";
  double y = 24;
  for (int line = 0; line < 60 && y < 1040; ++line) {
    const double points = 7 + (line * 7 % 24) * 1.25;
    const double em = points * 96 / 72;
    std::string text;
    while (text.size() * em * 0.62 < 760) {
      for (int i = length(random); i > 0; --i) {
        const char c = static_cast<char>(letter(random));
        if (c == '&')
          text += "&amp;";
        else if (c == '<')
          text += "&lt;";
        else if (c == '"')
          text += "&quot;";
        else if (c == '{')
          text += '(';
        else
          text += c;
      }
      text += ' ';
    }
    y += em * 1.1;
    const char* simulation = line % 3 != 2 ? "None" : line % 2 == 0 ? "BoldSimulation" : "ItalicSimulation";
    page << R"(<Canvas RenderTransform="1,0,0,1,)" << 24 + line % 5 * 0.37 << ',' << y << R"(">)"
         << R"(<Glyphs Fill="#FF000000" FontUri="/fonts/)" << line % kFonts.size() << R"(.ttf" FontRenderingEmSize=")"
         << em << R"(" StyleSimulations=")" << simulation << R"(" OriginX="0" OriginY="0" UnicodeString=")" << text
         << R"("/></Canvas>)";
  }
  page << "</FixedPage>";
  return page.str();
}

const std::string& mixedTextJob() {
  static const std::string path = [] {
    testing::DocumentBuilder document;
    std::vector<std::string> targets, ids;
    for (std::size_t i = 0; i < kFonts.size(); ++i) {
      targets.push_back("/fonts/" + std::to_string(i) + ".ttf");
      ids.push_back("font" + std::to_string(i));
    }
    std::vector<std::vector<std::string_view>> fonts;
    for (std::size_t i = 0; i < kFonts.size(); ++i)
      fonts.push_back({"http://schemas.microsoft.com/xps/2005/06/required-resource", targets[i], ids[i]});
    document.addPage(1, mixedTextPage(), testing::relationshipsPart(fonts));
    for (std::size_t i = 0; i < kFonts.size(); ++i) {
      std::ifstream font{std::string(kFontFolder) + kFonts[i], std::ios::binary};
      const std::string part = "fonts/" + std::to_string(i) + ".ttf";
      document.addPart(part, {std::istreambuf_iterator<char>(font), {}});
      document.addContentTypeOverride("/" + part, "application/vnd.ms-opentype");
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xpsrender-bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "mixed-text.xps";
    std::ofstream(file, std::ios::binary) << testing::writeZip(document.items());
    return file.string();
  }();
  return path;
}

// Prints the job at 300 dpi in the mode, for as long as the benchmark asks.
void printAt300(benchmark::State& state, const std::string& job, OutputMode mode) {
  host::CommandOptions options;
  options.input = job;
  options.mode = mode;
  options.dpi = 300;
  options.quiet = true;
  printEachIteration(state, options);
}

void MixedText(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "rgb32" : "cmyk1");
  printAt300(state, mixedTextJob(), state.range(0) == 0 ? OutputMode::Rgb32 : OutputMode::Cmyk1);
}
BENCHMARK(MixedText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 20,000 runs of three letters in 200 rings, each run turned to its place on its ring (1) or upright
// at the same place (0), in one font at one size.
const std::string& ringTextJob(bool turned) {
  static std::array<std::string, 2> paths;
  std::string& path = paths[turned ? 1 : 0];
  if (!path.empty()) return path;
  std::ostringstream page;
  page << R"(<FixedPage Width="816" Height="1056" xml:lang="en">)";
  constexpr int kRings = 200, kRuns = 100;
  for (int ring = 0; ring < kRings; ++ring) {
    const double radius = 20 + ring * 1.9;
    for (int run = 0; run < kRuns; ++run) {
      const double angle = (run + ring * 0.37) * 2 * 3.14159265358979 / kRuns;
      const double c = turned ? std::cos(angle) : 1, s = turned ? std::sin(angle) : 0;
      page << R"(<Glyphs Fill="#FF000000" FontUri="/fonts/0.ttf" FontRenderingEmSize="6" OriginX="0" OriginY="0" )"
           << R"(UnicodeString="abc" RenderTransform=")" << c << ',' << s << ',' << -s << ',' << c << ','
           << 408 + radius * std::cos(angle) << ',' << 528 + radius * std::sin(angle) << R"("/>)";
    }
  }
  page << "</FixedPage>";
  testing::DocumentBuilder document;
  document.addPage(1, page.str(),
                   testing::relationshipsPart(
                       {{"http://schemas.microsoft.com/xps/2005/06/required-resource", "/fonts/0.ttf", "font0"}}));
  std::ifstream font{std::string(kFontFolder) + kFonts[0], std::ios::binary};
  document.addPart("fonts/0.ttf", {std::istreambuf_iterator<char>(font), {}});
  document.addContentTypeOverride("/fonts/0.ttf", "application/vnd.ms-opentype");
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xpsrender-bench";
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / (turned ? "ring-text-turned.xps" : "ring-text.xps");
  std::ofstream(file, std::ios::binary) << testing::writeZip(document.items());
  path = file.string();
  return path;
}

void RingText(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "upright" : "turned");
  printAt300(state, ringTextJob(state.range(0) != 0), OutputMode::Rgb32);
}
BENCHMARK(RingText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xpsrender::bench
