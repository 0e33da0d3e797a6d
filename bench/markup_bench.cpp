// The element layer over one long attribute: a page whose Path has a Data of 1, 10 or 100 MiB, fed
// in the 32 KiB windows of the input stream, and one of 1 GiB, which the layer refuses at its token
// limit. The time of each tenfold step should grow about tenfold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "base/message_log.h"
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

}  // namespace
}  // namespace xpsrender::bench
