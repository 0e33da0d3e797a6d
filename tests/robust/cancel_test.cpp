// A cancel from the spooler's thread ends the job within a second wherever the job is: in a part
// of megabytes, a path of a hundred thousand segments, a dashed or brushed stroke, a tiled brush,
// translucent groups, a large image or a page of glyphs. The job then ends as after a cancelled
// read: no page is delivered whole that was cut short, no band is half drawn, no job memory is left.
// Each page would take seconds; it is cancelled early, so the test does not.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "filter/module.h"
#include "host/command.h"
#include "robust/job_harness.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"
#include "support/temporary_folder.h"

namespace xpsrender::robust {
namespace {

using Clock = std::chrono::steady_clock;

// The sanitizers slow the job down, the thread sanitizer most, and with it the time between two
// looks at the flag; the cancels come a little later there too.
#if defined(__SANITIZE_THREAD__)
constexpr double kSlowdown = 20;
constexpr int kDelayScale = 2;
#elif defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 8;
constexpr int kDelayScale = 2;
#else
constexpr double kSlowdown = 1;
constexpr int kDelayScale = 1;
#endif
constexpr std::chrono::duration<double> kWithin{1.0 * kSlowdown};

constexpr std::uint32_t kDpi = 600;
constexpr std::string_view kPageStart = R"(<FixedPage Width="816" Height="1056">)";

std::string number(std::uint32_t value) { return std::to_string(value); }

// A polyline of `segments` segments that zigzags over the page, the same every time.
std::string zigzag(std::uint32_t segments, bool random) {
  std::mt19937 generator(26);
  std::uniform_int_distribution<std::uint32_t> x(20, 796);
  std::uniform_int_distribution<std::uint32_t> y(20, 1036);
  std::string data = "M 20,20 L";
  data.reserve(segments * 12);
  for (std::uint32_t i = 0; i < segments; ++i) {
    const std::uint32_t px = random ? x(generator) : 20 + i % 2 * 776;
    const std::uint32_t py = random ? y(generator) : 20 + i * 1016 / segments;
    data += ' ' + number(px) + ',' + number(py);
  }
  return data;
}

std::string page(std::string_view content) { return std::string(kPageStart) + std::string(content) + "</FixedPage>"; }

// Many small paths: a page part of 50 MB whose work is all in reading it.
std::string manyElementsJob() {
  std::string content;
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    content += R"(<Path Data="M )" + number(i % 790) + ',' + number(i / 790 % 1030) +
               R"( l 3,0 0,3 -3,0 z" Fill="#FF336699"/>)";
  }
  return pageJob(page(content));
}

std::string filledPathJob() {
  return pageJob(page(R"(<Path Fill="#C0392B" Data="F 1 )" + zigzag(200000, true) + R"( Z"/>)"));
}

std::string clippedFillJob() {
  return pageJob(page(R"(<Canvas Clip="F 1 )" + zigzag(100000, true) +
                      R"( Z"><Path Data="M 0,0 L 816,0 816,1056 0,1056 Z" Fill="#2A7AB0"/></Canvas>)"));
}

std::string strokedPathJob() {
  return pageJob(page(R"(<Path Stroke="#1F2A44" StrokeThickness="9" StrokeLineJoin="Round" Data=")" +
                      zigzag(100000, true) + R"("/>)"));
}

std::string dashedPathJob() {
  return pageJob(page(R"(<Path Stroke="#1F2A44" StrokeThickness="3" StrokeDashArray="0.5 0.5" StrokeDashCap="Round"
      Data=")" + zigzag(20000, true) +
                      R"("/>)"));
}

std::string gradientStrokeJob() {
  return pageJob(page(R"(<Path StrokeThickness="6" StrokeDashArray="1 1" Data=")" + zigzag(20000, true) + R"(">
    <Path.Stroke>
      <LinearGradientBrush MappingMode="Absolute" StartPoint="0,0" EndPoint="816,1056">
        <LinearGradientBrush.GradientStops>
          <GradientStop Color="#2A7AB0" Offset="0"/><GradientStop Color="#E8A33D" Offset="1"/>
        </LinearGradientBrush.GradientStops>
      </LinearGradientBrush>
    </Path.Stroke>
  </Path>)"));
}

// Twelve fills of the whole page, each tiled at its own slant: one alone is over in a few tenths
// of a second on a fast machine, before the later cancel.
std::string tiledBrushJob() {
  std::string content;
  for (std::uint32_t i = 0; i < 12; ++i) {
    content += R"(<Path Data="M 0,0 L 816,0 816,1056 0,1056 Z">
    <Path.Fill>
      <VisualBrush Viewbox="0,0,20,20" ViewboxUnits="Absolute" Viewport="0,0,7,5" ViewportUnits="Absolute"
                   TileMode="FlipXY" Transform="0.9,0.4)" +
               number(i) + R"(,-0.4)" + number(i) + R"(,0.9,0,0">
        <VisualBrush.Visual>
          <Canvas><Path Data="M 0,0 L 20,0 10,20 Z" Fill="#80C0392B"/><Path Data="M 0,20 L 20,20 10,0 Z"
            Fill="#802A7AB0"/></Canvas>
        </VisualBrush.Visual>
      </VisualBrush>
    </Path.Fill>
  </Path>)";
  }
  return pageJob(page(content));
}

// Groups that each cover more than the whole page, on a page of the media's size, so that every
// delivered pixel must be of one colour.
std::string translucentGroupsJob() {
  std::string content;
  for (std::uint32_t i = 0; i < 400; ++i) {
    content += R"(<Canvas Opacity="0.5"><Path Data="M -50,-50 L 900,-50 900,1100 -50,1100 Z" Fill="#)" +
               std::string(i % 2 == 0 ? "C0392B" : "2A7AB0") +
               R"("/><Path Data="M -50,-50 L 900,-50 900,1100 -50,1100 Z" Fill="#40E8A33D"/></Canvas>)";
  }
  return pageJob(R"(<FixedPage Width="559" Height="793">)" + content + "</FixedPage>");
}
// Short of the width of that page, 559 units, in pixels.
constexpr std::uint32_t kUniformColumns = 550 * kDpi / 96;

// A PNG of noise, which deflate cannot shrink much: decoding it takes as long as its size says.
std::string noisePng(std::uint32_t width, std::uint32_t height) {
  Picture noise{width, height, 3, {}};
  noise.samples.resize(std::size_t{width} * height * 3);
  std::mt19937 generator(26);
  for (std::uint8_t& sample : noise.samples) sample = static_cast<std::uint8_t>(generator() & 0x3F);
  const Bytes png = encodePNG(noise);
  return {png.begin(), png.end()};
}

// The image drawn six times, turned six ways, so that the page stays long however fast its tiles are
// sampled.
std::string imageJob() {
  testing::DocumentBuilder document;
  std::string content;
  for (const char* turn :
       {"0.97,0.26,-0.26,0.97,100,0", "0.97,-0.26,0.26,0.97,-100,100", "0.87,0.5,-0.5,0.87,300,0",
        "0.87,-0.5,0.5,0.87,-300,300", "0.71,0.71,-0.71,0.71,500,-100", "0.71,-0.71,0.71,0.71,-300,600"})
    content += std::string(R"(<Path Data="M 0,0 L 816,0 816,1056 0,1056 Z">
    <Path.Fill>
      <ImageBrush ImageSource="/Resources/noise.png" Viewbox="0,0,4000,4000" ViewboxUnits="Absolute"
                  Viewport="-200,-200,1200,1200" ViewportUnits="Absolute" Transform=")") +
               turn + R"("/>
    </Path.Fill>
  </Path>)";
  document.addPage(1, page(content),
                   testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/noise.png", "R1"}}));
  document.addPart("Resources/noise.png", noisePng(4000, 4000));
  return testing::writeZip(document.items(), {.method = testing::ZipMethod::Stored});
}

std::string glyphsJob() {
  std::ifstream font(std::string(XPSRENDER_SOURCE_DIR) + "/fuzz/seeds/font/square.ttf", std::ios::binary);
  std::string content;
  for (std::uint32_t i = 0; i < 200000; ++i) {
    // Each run slanted differently from every other, so that its glyphs are rendered anew, not taken
    // from the cache: drawing the page stays long however fast a cached glyph is painted.
    content += R"(<Glyphs RenderTransform="1,0,)" + std::to_string(static_cast<double>(i) / 400000) +
               R"(,1,0,0" FontUri="/Resources/square.ttf" FontRenderingEmSize=")" + number(6 + i % 90) +
               R"(" OriginX=")" + number(i % 7 * 100) + R"(" OriginY=")" + number(20 + i % 100 * 10) +
               R"(" UnicodeString="ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ" Fill="#1F2A44"/>)";
  }
  testing::DocumentBuilder document;
  document.addPage(1, page(content),
                   testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/square.ttf", "R1"}}));
  document.addPart("Resources/square.ttf", {std::istreambuf_iterator<char>(font), {}});
  document.addContentTypeOverride("/Resources/square.ttf", "application/vnd.ms-opentype");
  return testing::writeZip(document.items());
}

struct Case {
  const char* name;
  std::string (*job)();
  bool uniform = false;  // every pixel of the page is of one colour
};

const Case kCases[] = {
    {"a page part of a million elements", manyElementsJob},
    {"a filled path of 200,000 segments", filledPathJob},
    {"a clip of 100,000 segments", clippedFillJob},
    {"a stroked path of 100,000 segments", strokedPathJob},
    {"a dashed stroke", dashedPathJob},
    {"a dashed gradient stroke", gradientStrokeJob},
    {"a tiled visual brush", tiledBrushJob},
    {"400 translucent groups", translucentGroupsJob, true},
    {"a 4000 by 4000 image", imageJob},
    {"200,000 runs of glyphs", glyphsJob},
};

// Two moments in each case: early in its page, and well into it.
constexpr std::chrono::milliseconds kDelays[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(400)};

bool logged(const JobRun& run, std::string_view prefix, std::string_view text) {
  return std::any_of(run.log.begin(), run.log.end(), [&](const std::string& line) {
    return line.starts_with(prefix) && line.find(text) != std::string::npos;
  });
}

// The one pixel of a uniform page, from a run so coarse that it is quick.
std::string uniformPixel(const std::string& job) {
  const JobRun reference = runJob(job, {.dpi = 12});
  if (reference.pages.size() != 1 || reference.pages[0].rows.empty()) return {};
  return reference.pages[0].rows[0].substr(0, 4);
}

TEST(Cancel, EndsAnyLongPageWithinASecondAsACancelledReadWould) {
  int cutInBands = 0;
  for (const Case& each : kCases) {
    const std::string job = each.job();
    const std::string pixel = each.uniform ? uniformPixel(job) : std::string();
    if (each.uniform) {
      ASSERT_EQ(pixel.size(), 4U) << each.name;
    }
    for (const auto delay : kDelays) {
      const std::string where = std::string(each.name) + ", cancelled after " + std::to_string(delay.count()) + " ms";
      std::atomic<Clock::rep> cancelledAt = 0;
      JobFaults faults{.readBytes = 1 << 20, .dpi = kDpi};
      faults.canceller = [&](const std::function<void()>& cancel) {
        std::this_thread::sleep_for(delay * kDelayScale);
        cancel();
        cancelledAt = Clock::now().time_since_epoch().count();
      };
      const JobRun run = runJob(job, faults);
      const auto ended = Clock::now();
      ASSERT_NE(cancelledAt.load(), 0) << where;
      EXPECT_LT(ended - Clock::time_point(Clock::duration(cancelledAt.load())), kWithin) << where;

      // The job ended as after a cancelled read, with nothing left of its memory.
      EXPECT_NE(run.interpreted, XPSResult::Ok) << where << ": the page ran to its end";
      EXPECT_EQ(run.leakedBytes, 0U) << where;
      ASSERT_FALSE(run.events.empty()) << where;
      EXPECT_EQ(run.events.back(), "end_job") << where;
      EXPECT_EQ(run.output, "") << where << ": a cancelled job copied its input";
      // A page cut short is not delivered as a page; one whose bands had begun ends with ABORT.
      for (const PageImage& delivered : run.pages) EXPECT_FALSE(delivered.ok) << where;
      const bool started = std::find(run.events.begin(), run.events.end(), "start_page") != run.events.end();
      if (started) {
        ++cutInBands;
        EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "end_page failed"), 1) << where;
        EXPECT_TRUE(logged(run, "(6", "PageCallback returned error")) << where;
      } else {
        EXPECT_TRUE(logged(run, "(24", "")) << where;
      }
      // No band is half drawn: each row of a uniform page is all of its one colour, up to the
      // padding of the row.
      if (!each.uniform) continue;
      std::string whole;
      for (std::uint32_t x = 0; x < kUniformColumns; ++x) whole += pixel;
      for (const PageImage& delivered : run.pages) {
        for (std::size_t y = 0; y < delivered.rows.size(); ++y) {
          const std::string& row = delivered.rows[y];
          if (!row.empty() && row.compare(0, whole.size(), whole) != 0) {
            ADD_FAILURE() << where << ": row " << y << " was delivered half drawn " << std::hex
                          << static_cast<int>(row[0] & 0xFF) << ' ' << static_cast<int>(row[1] & 0xFF) << ' '
                          << static_cast<int>(row[2] & 0xFF) << " / " << static_cast<int>(pixel[0] & 0xFF) << ' '
                          << static_cast<int>(pixel[1] & 0xFF) << ' ' << static_cast<int>(pixel[2] & 0xFF);
            break;
          }
        }
      }
    }
  }
  // The translucent groups are cut while their bands are drawn (the first cancel may still find
  // them being read where the job runs slowly), the rest while they are read.
  EXPECT_GE(cutInBands, 1);
}

// Ctrl-C in the command ends a long page within a second with status 130.
TEST(Cancel, CtrlCInTheCommandEndsTheJobWithinASecond) {
  const TemporaryFolder folder("cancel_command");
  host::CommandOptions options;
  options.input = folder.write("long.xps", filledPathJob());
  options.quiet = true;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const host::FilterEntry filter{DllGetClassObject, filter::attachMessageSink};
    ::_exit(static_cast<int>(host::runCommand(options, filter)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500) * kDelayScale);
  const auto interrupted = Clock::now();
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_LT(Clock::now() - interrupted, kWithin);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(host::CommandStatus::Interrupted));
}

}  // namespace
}  // namespace xpsrender::robust
