// A spooler may run the filter on a thread of no more than 1 MiB of stack: the deepest nesting
// that a job may hold prints within it, and one level deeper fails the job cleanly.
#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "robust/job_harness.h"

namespace xpsrender::robust {
namespace {

constexpr std::size_t kSpoolerStack = std::size_t{1} << 20;

// Runs `work` on a thread of its own with `stackBytes` of stack.
void onThreadWithStack(std::size_t stackBytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  const auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// `levels` Canvases one inside the other, each moved, with the `clip` attribute and holding a dictionary whose
// brush the innermost Path names; the Path names the outermost's geometry too.
std::string nestedCanvases(std::size_t levels, const char* clip) {
  std::string page = R"(<FixedPage Width="560" Height="790"
      xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">)";
  for (std::size_t i = 0; i < levels; ++i) {
    page += std::string(R"(<Canvas RenderTransform="1,0,0,1,1,1" )") + clip +
            R"(><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key="B)" + std::to_string(i) +
            R"(" Color="#)" + (i % 2 == 0 ? "2A7AB0" : "C0392B") + R"("/>)";
    if (i == 0) page += R"(<PathGeometry x:Key="Box" Figures="M 10,10 L 200,10 200,300 10,300 Z"/>)";
    page += "</ResourceDictionary></Canvas.Resources>";
  }
  page += R"(<Path Data="{StaticResource Box}" Fill="{StaticResource B0}"/>)";
  for (std::size_t i = 0; i < levels; ++i) page += "</Canvas>";
  return page + "</FixedPage>";
}

// `levels` VisualBrushes, each filling a Path in the Visual of the one outside it, with `canvases`
// Canvases one inside the other in the innermost Visual.
std::string nestedVisuals(std::size_t levels, std::size_t canvases) {
  std::string page = R"(<FixedPage Width="560" Height="790">)";
  for (std::size_t i = 0; i < levels; ++i) {
    page += R"(<Path Data="M 10,10 L 300,10 300,400 10,400 Z"><Path.Fill>)"
            R"(<VisualBrush Viewbox="0,0,310,410" ViewboxUnits="Absolute" Viewport="0,0,310,410")"
            R"( ViewportUnits="Absolute"><VisualBrush.Visual>)";
  }
  for (std::size_t i = 0; i < canvases; ++i) page += R"(<Canvas RenderTransform="1,0,0,1,0.5,0.5">)";
  page += R"(<Path Data="M 20,20 L 200,20 200,300 Z" Fill="#C0392B"/>)";
  for (std::size_t i = 0; i < canvases; ++i) page += "</Canvas>";
  for (std::size_t i = 0; i < levels; ++i) page += "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
  return page + "</FixedPage>";
}

// Ignorable elements of a namespace that the page does not understand, `levels` deep.
std::string nestedIgnorables(std::size_t levels) {
  std::string page = R"(<FixedPage Width="560" Height="790"
      xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"
      xmlns:future="http://example.com/future" mc:Ignorable="future">)";
  for (std::size_t i = 0; i < levels; ++i) page += "<future:Group>";
  for (std::size_t i = 0; i < levels; ++i) page += "</future:Group>";
  return page + R"(<Path Data="M 10,10 L 200,10 200,300 Z" Fill="#1F2A44"/></FixedPage>)";
}

struct Depths {
  std::size_t deepest;  // that prints
  bool limited;         // one more fails the job
  std::string (*job)(std::size_t levels);
  const char* what;
};

const Depths kDepths[] = {
    // The markup's own limit: the FixedPage and the innermost dictionary take four of its levels.
    {252, true, [](std::size_t levels) { return nestedCanvases(levels, ""); }, "Canvases"},
    // The same for clipped ones: past the clip stack's saved levels each keeps its own clip.
    {252, true,
     [](std::size_t levels) { return nestedCanvases(levels, R"(Clip="M -5,-5 L 500,-5 500,700 -5,700 Z")"); },
     "clipped Canvases"},
    // Visuals drawn inside visuals, each a pattern drawn on a private device.
    {8, true, [](std::size_t levels) { return nestedVisuals(levels, 0); }, "VisualBrushes"},
    // Canvases collected into the deepest visual.
    {64, true, [](std::size_t canvases) { return nestedVisuals(8, canvases); }, "Canvases in 8 VisualBrushes"},
    // Skipped content has no depth: it is only counted.
    {100000, false, nestedIgnorables, "ignorable elements"},
};

TEST(StackDepth, TheDeepestNestingPrintsOnASpoolersStackAndOneMoreFailsCleanly) {
  for (const Depths& depths : kDepths) {
    for (const std::size_t levels : {depths.deepest, depths.deepest + 1}) {
      const std::string job = pageJob(depths.job(levels));
      JobRun run;
      onThreadWithStack(kSpoolerStack, [&] { run = runJob(job); });
      SCOPED_TRACE(std::to_string(levels) + " " + depths.what);
      if (levels == depths.deepest || !depths.limited) {
        EXPECT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
        EXPECT_EQ(run.pages.size(), 1u);
      } else {
        EXPECT_NE(run.interpreted, XPSResult::Ok);
        EXPECT_FALSE(run.log.empty());
        EXPECT_TRUE(run.output == job);
      }
      EXPECT_EQ(run.leakedBytes, 0u);
    }
  }
}

}  // namespace
}  // namespace xpsrender::robust
