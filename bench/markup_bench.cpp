// The element layer over one long attribute: a page whose Path has a Data of 1, 10 or 100 MiB, fed
// in the 32 KiB windows of the input stream, and one of 1 GiB, which the layer refuses at its token
// limit. The time of each tenfold step should grow about tenfold. And a page whose dictionary holds
// 100,000 keyed brushes, in the three orders that producers write keys in: each should take about
// as long as the others.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "base/message_log.h"
#include "bench_jobs.h"
#include "host/command.h"
#include "support/package_writer.h"
#include "xps/markup/parser.h"

namespace xpsrender::bench {
namespace {

constexpr std::size_t kWindow = 32768;
constexpr std::string_view kHead =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" Height=\"1056\">"
    "<Path Fill=\"#000000\" Data=\"M 0,0";
constexpr std::string_view kTail = " Z\"/></FixedPage>";
constexpr std::string_view kSegment = " L 12.5,7.25";

// Parses the page with `bytes` of segments in its Data, built one window at a time.
XPSResult parseLongData(std::size_t bytes) {
  static const std::string filler = [] {
    std::string text;
    while (text.size() < kWindow + kSegment.size()) text += kSegment;
    return text;
  }();
  pmContext memory;
  MessageLog log;
  const ElementHandlers handlers;
  pmUnique<XPSParser> parser;
  const ElementId root = elementId(NamespaceId::Xps, "FixedPage");
  if (XPSParser::XPSParserCreate({memory, log, handlers}, "/Documents/1/Pages/1.fpage", root, parser) != XPSResult::Ok)
    return XPSResult::OutOfMemory;
  auto feed = [&](std::string_view text) { return parser->XPSParseBuffer(asBytes(text), false); };
  XPSResult code = feed(kHead);
  std::size_t offset = 0;  // of the window in the repeating segments
  for (std::size_t left = bytes; left > 0 && code == XPSResult::Ok;) {
    const std::size_t size = std::min(left, kWindow);
    code = feed(std::string_view(filler).substr(offset, size));
    offset = (offset + size) % kSegment.size();
    left -= size;
  }
  if (code == XPSResult::Ok) code = feed(kTail);
  if (code == XPSResult::Ok) code = parser->XPSParseBuffer({}, true);
  return code;
}

void LongAttribute(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  for (auto _ : state) {
    if (parseLongData(bytes) != XPSResult::Ok) {
      state.SkipWithError("the page was not read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(LongAttribute)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void RefusedAttribute(benchmark::State& state) {
  for (auto _ : state) {
    if (parseLongData(std::size_t{1} << 30) != XPSResult::LimitExceeded) {
      state.SkipWithError("the token was not refused");
      return;
    }
  }
}
BENCHMARK(RefusedAttribute)->Unit(benchmark::kMillisecond)->Iterations(1);

// A one-page job whose dictionary files 100,000 brushes under keys padded to one length in ascending
// order (0), numbered so that "b10" sorts between "b1" and "b2" (1), or in descending order (2),
// and whose paths use a few of them.
std::string keyedJob(int order) {
  constexpr int kKeys = 100'000;
  const auto key = [&](int index) {
    char text[16];
    std::snprintf(text, sizeof text, order == 0 ? "b%06d" : "b%d", order == 2 ? kKeys - 1 - index : index);
    return std::string(text);
  };
  std::string page =
      "<FixedPage xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" Width=\"816\" "
      "Height=\"1056\" xml:lang=\"en\"><FixedPage.Resources><ResourceDictionary>";
  for (int i = 0; i < kKeys; ++i) {
    char color[8];
    std::snprintf(color, sizeof color, "%06X", (i * 2654435761U) & 0xFFFFFFU);
    page += "<SolidColorBrush x:Key=\"" + key(i) + "\" Color=\"#" + color + "\"/>";
  }
  page += "</ResourceDictionary></FixedPage.Resources>";
  for (int i = 0; i < 100; ++i)
    page += "<Path Data=\"M " + std::to_string(8 * i) + ",0 h 8 v 1000 h -8 Z\" Fill=\"{StaticResource " +
            key(i * 997) + "}\"/>";
  page += "</FixedPage>";
  testing::DocumentBuilder document;
  document.addPage(1, page);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xpsrender-bench";
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / ("keys-" + std::to_string(order) + ".xps");
  std::ofstream(path, std::ios::binary) << testing::writeZip(document.items());
  return path.string();
}

void DictionaryKeys(benchmark::State& state) {
  host::CommandOptions options;
  options.input = keyedJob(static_cast<int>(state.range(0)));
  options.dpi = 72;
  options.quiet = true;
  state.SetLabel(state.range(0) == 0 ? "ascending" : state.range(0) == 1 ? "numbered" : "descending");
  printEachIteration(state, options);
}
BENCHMARK(DictionaryKeys)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace xpsrender::bench
