// Pages that once broke the filter: each job ends cleanly, printed or refused. Under the
// sanitizers, undefined arithmetic on their numbers fails the test too.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "robust/job_harness.h"
#include "support/package_writer.h"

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

// A dashed curve that starts a billion units off the page: cutting its dashes one by one along the
// whole curve made tens of millions of them, held until the page was drawn. It prints at once, in
// bounded memory.
TEST(HostilePages, ADashedCurveFromFarOffThePagePrintsInBoundedMemory) {
  const std::string job = pageJob(
      R"(<FixedPage Width="816" Height="1056"><Path Data="M -1e9,169.89 C 19.09,-12.37 176.96,-10.72 175.77,172.38")"
      R"( Stroke="#418433" StrokeThickness="16" StrokeDashArray="1.5 1"/></FixedPage>)");
  const JobRun run = runJob(job, {.cap = std::size_t{256} << 20, .dpi = 100});
  EXPECT_EQ(run.interpreted, XPSResult::Ok) << (run.log.empty() ? "" : run.log.back());
  EXPECT_EQ(judge(job, run, run), "");
}

// A page whose set-up fails after it has taken its place on the sheet (its ticket names a blend
// profile that the package does not hold) is dropped: the job fails for that reason, and no page is
// delivered in its stead.
TEST(HostilePages, APageWhoseSetUpFailsIsDroppedForItsOwnReason) {
  testing::DocumentBuilder document;
  document.addPage(1, R"(<FixedPage Width="200" Height="200"/>)");
  document.addPage(1, R"(<FixedPage Width="200" Height="200"/>)",
                   testing::relationshipsPart({{testing::kPrintTicketType, "/Tickets/2.xml", "T"}}));
  document.addPart("Tickets/2.xml",
                   R"(<psf:PrintTicket xmlns:psf="http://schemas.microsoft.com/windows/2003/08/printing/)"
                   R"(printschemaframework" xmlns:psk="http://schemas.microsoft.com/windows/2003/08/printing/)"
                   R"(printschemakeywords" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                   R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" version="1">)"
                   R"(<psf:Feature name="psk:PageBlendColorSpace"><psf:Option name="psk:ICCProfile"/></psf:Feature>)"
                   R"(<psf:ParameterInit name="psk:PageBlendColorSpaceICCProfileURI">)"
                   R"(<psf:Value xsi:type="xsd:string">/Missing.icc</psf:Value></psf:ParameterInit>)"
                   R"(</psf:PrintTicket>)");
  const std::string job = testing::writeZip(document.items());
  const JobRun run = runJob(job);
  EXPECT_NE(run.interpreted, XPSResult::Ok);
  EXPECT_EQ(std::count(run.events.begin(), run.events.end(), "start_page"), 1);
  const auto mentions = [&run](std::string_view text) {
    return std::any_of(run.log.begin(), run.log.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(mentions("Missing.icc"));
  EXPECT_FALSE(mentions("PDIFinishPage"));
  EXPECT_EQ(judge(job, run, run), "");
}

}  // namespace
}  // namespace xpsrender::robust
