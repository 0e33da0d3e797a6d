/*
 * Checks how page boxes are read and validated, and how a job sets up, pads and delivers pages.
 * The page tests build a PageJob, whose fake Device answers from plain fields and keeps what the
 * delivered page records held. XPSPrintTicketSetupPage frames a page from the ticket's settings,
 * and may first deliver a pad page; XPSPrintPage then delivers the page itself. Settings, side and
 * page count carry over from page to page, so the order of these calls decides what a test sees.
 */
#include "xps/flow/page_setup.h"

#include <gtest/gtest.h>

#include "graphics/state.h"
#include "support/recording_log.h"

namespace xpsrender {
namespace {

// The text mixes commas, a blank and a semicolon as separators, and its -5 is read as it stands:
// judging a box is a separate step. Three numbers are too few, and a width of -1 marks the box as
// unread.
TEST(PageSetup, BoxesReadFourNumbersAndFallBackToThePage) {
  const PageBox read = XPSAttrBoxParse(" 10,10, -5;20");
  EXPECT_EQ(read.x, 10);
  EXPECT_EQ(read.width, -5);
  EXPECT_EQ(read.height, 20);
  const PageBox unread = XPSAttrBoxParse("1,2,3");
  EXPECT_EQ(unread.width, -1);

  RecordingLog log;
  const PageBox content = checkedContentBox(log, read, 816, 1056);
  EXPECT_EQ(content.width, 816);  // the page
  EXPECT_NE(log.text().find("(0:Warning): Ignoring Invalid ContentBox: Width must be greater than 0"),
            std::string::npos);
  // This box begins outside the page and still covers it: -10 + 836 = 826 reaches past 816, and
  // -10 + 1076 = 1066 past 1056. The next one is a unit too narrow, 815 against 816, and the page
  // replaces it.
  const PageBox bleed = checkedBleedBox(log, PageBox{-10, -10, 836, 1076}, 816, 1056);
  EXPECT_EQ(bleed.x, -10);
  const PageBox short_ = checkedBleedBox(log, PageBox{0, 0, 815, 1056}, 816, 1056);
  EXPECT_EQ(short_.width, 816);
  EXPECT_NE(log.text().find("Ignoring Invalid BleedBox: Width must be greater than or equal"), std::string::npos);
}

// A comma between the numbers of a box may have white space on either side, as in a matrix.
TEST(PageSetup, BoxesTakeBlanksAroundTheirCommas) {
  for (const char* text : {"10,20,300,400", "10 ,20 ,300 ,400", " 10 , 20 , 300 , 400 ", "10\t,\n20,300,400",
                           "10 20 300 400", "10;20;300;400"}) {
    const PageBox box = XPSAttrBoxParse(text);
    EXPECT_EQ(box.x, 10) << text;
    EXPECT_EQ(box.y, 20) << text;
    EXPECT_EQ(box.width, 300) << text;
    EXPECT_EQ(box.height, 400) << text;
  }
  // White space may stand before a comma but not before a semicolon, so this box stays unread.
  EXPECT_EQ(XPSAttrBoxParse("10 ;20,300,400").width, -1);
}

// The answers come from answer and fittedWidth, which a test sets before the set-up call that
// asks; the queries that use neither succeed and change nothing.
struct Device final : XPSDevice {
  XPSResult XPSQueryColorFormat(std::uint32_t kind, std::uint32_t& format) override {
    kinds.push_back(kind);
    format = answer;
    return XPSResult::Ok;
  }
  XPSResult XPSQueryPageInfo(XPSJob&, std::uint32_t&) override { return XPSResult::Ok; }
  XPSResult XPSQueryDefaultPrintTicket(XPSJob&) override { return XPSResult::Ok; }
  XPSResult XPSQueryAdjustPrintTicket(XPSJob&) override { return XPSResult::Ok; }
  XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSJob& job) override {
    if (fittedWidth != 0) job.settings.page.media.width = fittedWidth;
    return XPSResult::Ok;
  }
  // The fields are copied because the test looks at them after the call has returned. Seen is
  // filled by position from five numbers of one type, so a change in its order must be made here
  // too.
  XPSResult PageCallback(XPSPageRecord& record) override {
    records.push_back({record.width, record.height, record.pad, record.format.value(), record.backSide});
    return XPSResult::Ok;
  }
  struct Seen {
    std::uint32_t width, height, pad, format, backSide;
  };
  std::vector<Seen> records;
  std::vector<std::uint32_t> kinds;  // of page that a format was asked for
  std::uint32_t answer = format::kRgb8Word.value();
  std::uint32_t fittedWidth = 0;  // the media width that fitting the media to the FixedPage gives
};

// A job ready for a letter page: 215900 by 279400 micrometres is 8.5 by 11 inches, the whole sheet
// is imageable and nothing is scaled. Tests change single settings from here.
struct PageJob {
  PageJob() : pdi(memory), job(memory, log, dispositions, device) {
    job.pdi = &pdi;
    job.pageFormat = format::kRgb8Word;
    job.settings.setDefaults(false);
    XPSPrintTicketStartLevel(job.settings, TicketLevel::Document);
    XPSPrintTicketStartLevel(job.settings, TicketLevel::Page);
    XPSMediaSettings& media = job.settings.page.media;
    media.size = OptionId::NorthAmericaLetter;
    media.width = media.imageableWidth = 215900;
    media.height = media.imageableHeight = 279400;
    media.imageableX = media.imageableY = 0;
    job.settings.page.scaling = OptionId::None;
  }

  // The order of the members matters: pdi and job are built from those above them, and destruction
  // runs in reverse, so what the job was given outlives it.
  pmContext memory;
  RecordingLog log;
  DispositionTable dispositions;
  Device device;
  PDIState pdi;
  XPSJob job;
};

TEST(PageSetup, FramesThePageAndDeliversIt) {
  PageJob page;
  // At 96 units to the inch, 816 by 1056 is 8.5 by 11 inches, so the page fills the media. The
  // raster below, 5100 by 6600 pixels, is that size at 600 dots to the inch.
  const FixedPageInfo letter{816, 1056, {0, 0, 816, 1056}, {0, 0, 816, 1056}, false};
  ASSERT_EQ(XPSPrintTicketSetupPage(page.job, &letter), XPSResult::Ok) << page.log.text();
  EXPECT_EQ(page.job.settings.page.orientation, OptionId::Portrait);
  EXPECT_EQ(page.job.settings.sheetPageCount, 1u);
  EXPECT_EQ(page.pdi.deviceBlock().pageWidth, 5100u);
  EXPECT_EQ(page.pdi.deviceBlock().pageHeight, 6600u);
  ASSERT_EQ(XPSPrintPage(page.job, false), XPSResult::Ok);
  ASSERT_EQ(page.device.records.size(), 1u);
  EXPECT_EQ(page.device.records[0].width, 5100u);
  EXPECT_EQ(page.device.records[0].format, format::kRgb8Word.value());
  EXPECT_EQ(page.job.settings.sheetPageCount, 0u);

  // A pad page is framed like the last page.
  ASSERT_EQ(XPSPrintTicketSetupPage(page.job, nullptr), XPSResult::Ok);
  ASSERT_EQ(XPSPrintPage(page.job, true), XPSResult::Ok);
  EXPECT_EQ(page.device.records[1].pad, 1u);
  EXPECT_EQ(page.device.records[1].height, 6600u);
}

TEST(PageSetup, RefusesDegeneratePagesAndPadsAMediaChangeOnTheBack) {
  PageJob page;
  // The refusal leaves the job usable: the letter page below is set up on the same job.
  const FixedPageInfo thin{100000, 100, {}, {}, false};
  EXPECT_EQ(XPSPrintTicketSetupPage(page.job, &thin), XPSResult::LimitExceeded);
  EXPECT_NE(page.log.text().find("Invalid FixedPage dimensions"), std::string::npos);

  const FixedPageInfo letter{816, 1056, {0, 0, 816, 1056}, {0, 0, 816, 1056}, false};
  page.job.settings.duplex = 1;
  ASSERT_EQ(XPSPrintTicketSetupPage(page.job, &letter), XPSResult::Ok);
  ASSERT_EQ(XPSPrintPage(page.job, false), XPSResult::Ok);
  EXPECT_EQ(page.job.backSide, 1u);
  page.job.settings.page.media.size = OptionId::ISOA4;  // the back names another media
  // Set-up itself delivers the pad: there are two records before the second page is printed.
  ASSERT_EQ(XPSPrintTicketSetupPage(page.job, &letter), XPSResult::Ok);
  ASSERT_EQ(page.device.records.size(), 2u);
  EXPECT_EQ(page.device.records[1].pad, 1u);
  EXPECT_EQ(page.device.records[1].backSide, 1u);
  EXPECT_EQ(page.job.backSide, 0u);  // the new page starts a sheet
}

// Every custom size, and every size that the keyword tables do not name, shares one media option:
// a back of another size starts a new sheet all the same. The media's fitting to a FixedPage of
// nearly its size is no other media.
TEST(PageSetup, PadsABackOfAnotherSizeUnderTheSameMediaOption) {
  const FixedPageInfo letter{816, 1056, {0, 0, 816, 1056}, {0, 0, 816, 1056}, false};
  // The second row differs in height alone, 150000 against 200000, so comparing option and width
  // would miss it. In the fourth the ticket names one size twice and the device fits the back from
  // 210000 to 209900; comparing the fitted width with the front's would pad wrongly.
  const struct {
    OptionId front;
    std::uint32_t frontWidth, frontHeight;
    OptionId back;
    std::uint32_t backWidth, backHeight, fittedWidth;
    bool pad;
  } cases[] = {
      {OptionId::CustomMediaSize, 100000, 150000, OptionId::CustomMediaSize, 120000, 200000, 0, true},
      {OptionId::PSCustomMediaSize, 100000, 150000, OptionId::PSCustomMediaSize, 100000, 200000, 0, true},
      {OptionId::CustomMediaSize, 100000, 150000, OptionId::CustomMediaSize, 100000, 150000, 0, false},
      {OptionId::ISOA4, 210000, 297000, OptionId::ISOA4, 210000, 297000, 209900, false},
      {OptionId::ISOA4, 210000, 297000, OptionId::ISOA5, 148000, 210000, 0, true},
  };
  for (const auto& c : cases) {
    PageJob page;
    page.job.settings.duplex = 1;
    XPSMediaSettings& media = page.job.settings.page.media;
    media.size = c.front;
    media.width = media.imageableWidth = c.frontWidth;
    media.height = media.imageableHeight = c.frontHeight;
    ASSERT_EQ(XPSPrintTicketSetupPage(page.job, &letter), XPSResult::Ok) << page.log.text();
    ASSERT_EQ(XPSPrintPage(page.job, false), XPSResult::Ok);
    media.size = c.back;
    media.width = media.imageableWidth = c.backWidth;
    media.height = media.imageableHeight = c.backHeight;
    // Set only now, so that the front was set up unfitted.
    page.device.fittedWidth = c.fittedWidth;
    ASSERT_EQ(XPSPrintTicketSetupPage(page.job, &letter), XPSResult::Ok) << page.log.text();
    const std::size_t expected = c.pad ? 2 : 1;
    ASSERT_EQ(page.device.records.size(), expected) << c.backWidth << " x " << c.backHeight;
    if (c.pad) {
      EXPECT_EQ(page.device.records[1].pad, 1u);
    }
    // After a pad the new page is a front, side 0; without one it becomes the back, side 1.
    EXPECT_EQ(page.job.backSide, c.pad ? 0u : 1u) << c.backWidth << " x " << c.backHeight;
  }
}

// The page's output colour asks the device for a format of its kind; an option that is no output
// colour, or a format of a depth that no page is drawn at, fails the page set-up.
TEST(PageSetup, TheOutputColorAsksForTheFormatOfItsKind) {
  const FixedPageInfo letter{816, 1056, {0, 0, 816, 1056}, {0, 0, 816, 1056}, false};
  // kinds lists what the device was asked. Landscape is refused before the question, so its list
  // is empty; depths of 16 and 3 bits can be refused only once the device has answered, so their
  // kind is listed.
  const struct {
    OptionId outputColor;
    std::uint32_t answer;
    XPSResult result;
    std::vector<std::uint32_t> kinds;
    const char* message;
  } cases[] = {
      {OptionId::Unset, format::kRgb8Word.value(), XPSResult::Ok, {kColorPage}, nullptr},
      {OptionId::Color, format::kCmyk4.value(), XPSResult::Ok, {kColorPage}, nullptr},
      {OptionId::Grayscale, format::kK8.value(), XPSResult::Ok, {kGrayscalePage}, nullptr},
      {OptionId::Monochrome, format::kK1.value(), XPSResult::Ok, {kMonochromePage}, nullptr},
      {OptionId::Landscape,
       format::kRgb8Word.value(),
       XPSResult::Abort,
       {},
       "(32:Unexpected internal error): Missing case for OutputColor.kind 67"},
      {OptionId::Color,
       RasterFormatCode::make(3, 16, 48, true, false).value(),
       XPSResult::Abort,
       {kColorPage},
       "(32:Unexpected internal error): Unsupported bit depth: 16"},
      {OptionId::Grayscale,
       RasterFormatCode::make(1, 3, 3, true, false).value(),
       XPSResult::Abort,
       {kGrayscalePage},
       "(32:Unexpected internal error): Unsupported bit depth: 3"},
  };
  for (const auto& c : cases) {
    PageJob page;
    PageRenderFormat format;
    page.job.colorSetup = &format;
    page.job.settings.page.outputColor = c.outputColor;
    page.device.answer = c.answer;
    EXPECT_EQ(XPSPrintTicketSetupPage(page.job, &letter), c.result) << page.log.text();
    EXPECT_EQ(page.device.kinds, c.kinds) << static_cast<int>(c.outputColor);
    if (c.result == XPSResult::Ok) {
      EXPECT_EQ(page.job.pageFormat.value(), c.answer);
    }
    if (c.message != nullptr) {
      EXPECT_NE(page.log.text().find(c.message), std::string::npos) << page.log.text();
    }
  }
}

}  // namespace
}  // namespace xpsrender
