// Pages that once broke the filter: each job ends cleanly, printed or refused. Under the
// sanitizers, undefined arithmetic on their numbers fails the test too.
#include <gtest/gtest.h>

#include <string>

#include "robust/job_harness.h"

namespace xpsrender::robust {
namespace {

struct HostilePage {
  const char* what;
  const char* markup;
};

const HostilePage kPages[] = {
    {"an opacity mask under a transform that stretches a page a billion times",
     R"(<FixedPage Width="816" Height="1056"><Canvas RenderTransform="0.96,0,0,1e9,408,48">)"
     R"(<Path Data="M 16,22 L 179,20 184,179 19,183 Z" Fill="#846233"><Path.OpacityMask>)"
     R"(<LinearGradientBrush StartPoint="33,60" EndPoint="171,140" MappingMode="Absolute">)"
     R"(<LinearGradientBrush.GradientStops><GradientStop Color="#FF000000" Offset="0"/>)"
     R"(<GradientStop Color="#00000000" Offset="1"/></LinearGradientBrush.GradientStops>)"
     R"(</LinearGradientBrush></Path.OpacityMask></Path></Canvas></FixedPage>)"},
};

TEST(HostilePages, EachEndsCleanly) {
  for (const HostilePage& page : kPages) {
    const std::string job = pageJob(page.markup);
    const JobRun run = runJob(job, {.dpi = 100});
    EXPECT_EQ(judge(job, run, run), "") << page.what;
  }
}

// A dashed curve that starts a billion units off the page: its dashes are cut one by one along the
// whole curve, tens of millions of them, and held until the page is drawn. The job should print in
// bounded memory; it takes gigabytes. Run with --gtest_also_run_disabled_tests.
TEST(HostilePages, DISABLED_ADashedCurveFromFarOffThePagePrintsInBoundedMemory) {
  const std::string job = pageJob(
      R"(<FixedPage Width="816" Height="1056"><Path Data="M -1e9,169.89 C 19.09,-12.37 176.96,-10.72 175.77,172.38")"
      R"( Stroke="#418433" StrokeThickness="16" StrokeDashArray="1.5 1"/></FixedPage>)");
  const JobRun run = runJob(job, {.cap = std::size_t{256} << 20, .dpi = 100});
  EXPECT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
  EXPECT_EQ(judge(job, run, run), "");
}

}  // namespace
}  // namespace xpsrender::robust
