#include "filter/band_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/null_device.h"
#include "filter/render_core.h"
#include "test_pipeline.h"
#include "xps/job.h"

namespace xpsrender::filter {
namespace {

// A page whose row y of a plane holds bytes of 3 y + the plane's type.
class StripedPage final : public DLNullBase {
 public:
  StripedPage(pmContext& memory, RasterFormatCode format) : DLNullBase(memory, DLDeviceType::Page, format) {}
  DLResult DLGetBand(DLBandDesc& band) override {
    for (const DLPlaneDesc& plane : band.activePlanes()) {
      for (std::uint32_t row = 0; row < plane.height; ++row) {
        std::memset(plane.row(row),
                    static_cast<int>((band.y + row) * 3 + static_cast<std::uint32_t>(plane.type)) & 0xFF, plane.stride);
      }
    }
    return DLResult::Ok;
  }
};

struct DeliveredBand {
  std::uint32_t firstRow, rows, top, bottom;
  std::vector<std::uint8_t> planes;
  std::uint64_t stride;
  bool tags;
};

// Keeps what the sink is told, and asks for the layout it was given.
class RecordingSink final : public ComObject<RecordingSink, RenderEventsSink> {
 public:
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT StartJob(const JobInfo*) override { return S_OK; }
  HRESULT StartDocument(const DocumentInfo* document) override {
    documents.push_back(document->documentNumber);
    return S_OK;
  }
  HRESULT StartPage(PageInfo* page) override {
    modes.push_back(page->geometry != nullptr ? page->geometry->outputMode : 0);
    if (page->geometry != nullptr) geometries.push_back(*page->geometry);
    pageTickets.push_back(page->tickets != nullptr ? page->tickets->page.size : 0);
    *page->layout = layout;
    return S_OK;
  }
  HRESULT Band(const BandInfo* band) override {
    bands.push_back({band->firstRow, band->rows, band->topOverlapRows, band->bottomOverlapRows,
                     std::vector<std::uint8_t>(band->planeData, band->planeData + band->planeBytes), band->planeStride,
                     band->tagData != nullptr});
    return S_OK;
  }
  HRESULT EndPage(HRESULT result) override {
    ends.push_back(result);
    return S_OK;
  }
  HRESULT EndDocument(HRESULT) override { return S_OK; }
  HRESULT EndJob(HRESULT) override { return S_OK; }
  HRESULT QueryMargins(std::uint32_t, const TicketInfo*, void*) override { return S_OK; }

  BandLayoutRequest layout{};
  std::vector<std::uint32_t> modes;
  std::vector<DeliveredBand> bands;
  std::vector<HRESULT> ends;
  std::vector<std::uint32_t> documents;  // the number of each document started
  std::vector<PageGeometry> geometries;
  std::vector<std::uint64_t> pageTickets;  // the size of each started page's page ticket, 0 without
};

struct PageJob {
  std::uint32_t width = 40;
  std::uint32_t height = 100;
  std::uint32_t bandRows = 64;
  std::uint32_t kind = 1;  // a colour page
  std::uint32_t copies = 1;
  std::uint32_t monoCopies = 0;
  std::uint32_t colorCopies = 0;
  std::uint32_t pad = 0;
  bool duplex = false;
  std::uint32_t documentsDone = 0;  // documents of the job that were finished before the page
  // The page level's media (µm) and resolution; the page before was set up on other ones.
  std::uint32_t mediaWidth = 210000;
  std::uint16_t resolution = 300;
  bool spoolerJob = true;  // the pipeline names the job and the printer, unless the test has
  std::shared_ptr<XPSPart> pageTicket;
  std::string pageTicketText;     // the page level's ticket, unless pageTicket is given
  std::string framingTicketText;  // the ticket of the page before, which the copy of its level keeps
};

// A ticket part of the given bytes.
class TicketPart final : public XPSPart {
 public:
  TicketPart(pmContext& memory, std::string bytes) : memory_(memory), bytes_(std::move(bytes)) {}
  std::string_view XPSPartName() const override { return "/ticket.xml"; }
  std::uint32_t XPSPartSize() override { return static_cast<std::uint32_t>(bytes_.size()); }
  XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) override {
    stream = memory_.makeUnique<MemoryInputStream>(
        ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()));
    return stream ? XPSResult::Ok : XPSResult::OutOfMemory;
  }
  void XPSPartCompact() override {}

 private:
  pmContext& memory_;
  std::string bytes_;
};

// A ticket part that cannot be read.
class UnreadablePart final : public XPSPart {
 public:
  std::string_view XPSPartName() const override { return "/ticket.xml"; }
  std::uint32_t XPSPartSize() override { return 100; }
  XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>&) override { return XPSResult::IOError; }
  void XPSPartCompact() override {}
};

// Prints one page of the striped kind through the core, with the sink recording. Without a job in
// the spooler of its own, the pipeline's is one that nobody deletes.
XPSResult printPage(Pipeline& pipeline, RecordingSink& sink, const PageJob& page, std::uint32_t mode) {
  static host::OneJobPrinter spooler(1, {u"job", u"user", 0});
  if (page.spoolerJob && !pipeline.properties->has(property::kPrintJobId)) {
    EXPECT_EQ(pipeline.properties->setPointer(property::kPrinterHandle, static_cast<PrinterHandle>(&spooler)), S_OK);
    EXPECT_EQ(pipeline.properties->setUnsigned(property::kPrintJobId, 1), S_OK);
  }
  XPSResult result = XPSResult::InternalError;
  pipeline.filter.reset();
  pipeline.filter = FilterObject::create([&](RenderCore& core) {
    ComPtr<IConnectionPoint> point;
    std::uint32_t cookie = 0;
    if (failed(core.FindConnectionPoint(RenderEventsSink::kIid, point.put())) ||
        failed(point->Advise(sink.unknown(), &cookie))) {
      return XPSResult::InternalError;
    }
    XPSJob job(core.memory(), core.log(), core.dispositions(), core);
    job.settings.setDefaults(false);
    job.settings.job.document.page.copies = page.copies;
    job.settings.job.document.monoCopies = page.monoCopies;
    job.settings.job.document.colorCopies = page.colorCopies;
    job.settings.job.documentCount = page.documentsDone;
    job.settings.duplex = page.duplex ? 1 : 0;
    XPSPrintTicketStartLevel(job.settings, TicketLevel::Document);
    XPSPrintTicketStartLevel(job.settings, TicketLevel::Page);
    const auto ticketOf = [&core](const std::string& text) {
      return text.empty() ? nullptr : std::make_shared<TicketPart>(core.memory(), text);
    };
    job.settings.page.ticket = page.pageTicket ? page.pageTicket : ticketOf(page.pageTicketText);
    XPSPageSettings& level = job.settings.page;
    level.media.width = page.mediaWidth;
    level.media.height = level.media.imageableHeight = 297000;
    level.media.imageableWidth = page.mediaWidth;
    job.settings.lastPage = level;
    job.settings.lastPage.ticket = ticketOf(page.framingTicketText);
    level.resolutionX = level.resolutionY = page.resolution;
    job.settings.lastPage.media.width = job.settings.lastPage.media.imageableWidth = 148000;
    std::uint32_t format = 0;
    if (core.XPSQueryColorFormat(page.kind, format) != XPSResult::Ok) return XPSResult::InternalError;
    XPSPageRecord record{&job,
                         std::make_shared<StripedPage>(core.memory(), RasterFormatCode(format)),
                         1,
                         page.width,
                         page.height,
                         page.bandRows,
                         RasterFormatCode(format),
                         0,
                         page.pad};
    result = core.PageCallback(record);
    static_cast<void>(point->Unadvise(cookie));
    return XPSResult::Ok;
  });
  EXPECT_EQ(pipeline.properties->setUnsigned(host::propertyName(property::kOutputMode), mode), S_OK);
  EXPECT_EQ(pipeline.run(), S_OK);
  return result;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> bandRows(const RecordingSink& sink) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
  rows.reserve(sink.bands.size());
  for (const DeliveredBand& band : sink.bands) rows.emplace_back(band.firstRow, band.rows);
  return rows;
}

TEST(BandLoop, DeliversTheBandsOfThePageAndTheirOverlaps) {
  using Rows = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const struct {
    std::uint32_t height;
    BandLayoutRequest layout;
    Rows wanted;
  } cases[] = {
      {100, {1, 0, 0}, {{0, 64}, {64, 36}}},
      {256, {1, 0, 2}, {{0, 66}, {64, 66}, {128, 128}}},
      {256, {1, 2, 0}, {{0, 64}, {62, 66}, {126, 66}, {190, 66}}},
      {256, {2, 0, 0}, {{0, 128}, {128, 128}}},
      // Pages longer than the band buffers, which start again with each band.
      {400, {1, 0, 0}, {{0, 64}, {64, 64}, {128, 64}, {192, 64}, {256, 64}, {320, 64}, {384, 16}}},
      {400, {2, 3, 0}, {{0, 128}, {125, 131}, {253, 131}, {381, 19}}},
      {400, {1, 2, 2}, {{0, 66}, {62, 68}, {126, 68}, {190, 68}, {254, 68}, {318, 82}}},
      // A top overlap of more than a step, but never above the page; a bottom overlap of at most
      // the next step, the rows rendered before the band goes.
      {400, {1, 100, 0}, {{0, 64}, {0, 128}, {28, 164}, {92, 164}, {156, 164}, {220, 164}, {284, 116}}},
      {400, {1, 0, 100}, {{0, 128}, {64, 128}, {128, 128}, {192, 128}, {256, 128}, {320, 80}}},
  };
  // Gray; RGB in 24 bits, which is drawn in 32 and repacked in the buffers that later bands repeat
  // rows of; and four planes, which each band holds one after the other, each of the band's rows.
  using P = PlaneType;
  const struct {
    std::uint32_t mode;
    std::vector<PlaneType> planes;
    std::uint64_t rowBytes;
  } modes[] = {{61, {P::K}, 40},
               {2, {P::InterleavedRgb}, 120},
               {12, {P::InterleavedRgb}, 120},
               {21, {P::Cyan, P::Magenta, P::Yellow, P::K}, 40}};
  for (const auto& m : modes) {
    for (const auto& c : cases) {
      Pipeline pipeline("x");
      auto sink = makeObject<RecordingSink>();
      sink->layout = c.layout;
      PageJob page;
      page.height = c.height;
      ASSERT_EQ(printPage(pipeline, *sink.get(), page, m.mode), XPSResult::Ok);
      const auto label = [&] {
        return std::to_string(m.mode) + ": " + std::to_string(c.height) + " " + std::to_string(c.layout.joinCount) +
               " " + std::to_string(c.layout.topOverlapRows) + " " + std::to_string(c.layout.bottomOverlapRows);
      };
      EXPECT_EQ(bandRows(*sink.get()), c.wanted) << label();
      // Every byte of every delivered row of every plane holds its own page row.
      for (const DeliveredBand& band : sink->bands) {
        ASSERT_EQ(band.stride, m.rowBytes) << label();
        ASSERT_EQ(band.planes.size(), m.planes.size() * band.rows * band.stride) << label();
        for (std::size_t plane = 0; plane < m.planes.size(); ++plane) {
          for (std::uint32_t row = 0; row < band.rows; ++row) {
            const auto wanted =
                static_cast<std::uint8_t>((band.firstRow + row) * 3 + static_cast<std::uint32_t>(m.planes[plane]));
            const std::uint64_t start = (plane * band.rows + row) * band.stride;
            for (std::uint64_t i = start; i < start + band.stride; ++i) {
              ASSERT_EQ(band.planes[i], wanted)
                  << label() << " plane " << plane << " row " << band.firstRow << "+" << row;
            }
          }
        }
      }
    }
  }
}

TEST(BandLoop, TheWholePageAsOneBandEqualsItsBands) {
  PageJob page;
  page.height = 400;
  std::vector<std::uint8_t> pieces;
  {
    Pipeline pipeline("x");
    auto sink = makeObject<RecordingSink>();
    ASSERT_EQ(printPage(pipeline, *sink.get(), page, 21), XPSResult::Ok);  // four 8-bit planes
    // Within a band the planes follow each other; put each plane's rows in page order.
    for (std::uint32_t plane = 0; plane < 4; ++plane) {
      for (const DeliveredBand& band : sink->bands) {
        const auto start = band.planes.begin() + static_cast<std::ptrdiff_t>(plane * band.rows * band.stride);
        pieces.insert(pieces.end(), start, start + static_cast<std::ptrdiff_t>(band.rows * band.stride));
      }
    }
  }
  Pipeline whole("x");
  ASSERT_EQ(whole.properties->setUnsigned(host::propertyName(property::kBandMode), 2), S_OK);
  auto sink = makeObject<RecordingSink>();
  ASSERT_EQ(printPage(whole, *sink.get(), page, 21), XPSResult::Ok);
  ASSERT_EQ(sink->bands.size(), 1u);
  EXPECT_EQ(sink->bands[0].rows, 400u);
  EXPECT_EQ(sink->bands[0].planes, pieces);
}

TEST(BandLoop, RepacksTwentyFourBitPixels) {
  std::uint8_t words[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  repackTo24Bits(words, true);
  EXPECT_EQ(std::vector<std::uint8_t>(words, words + 6),
            (std::vector<std::uint8_t>{0x33, 0x22, 0x11, 0x77, 0x66, 0x55}));
  std::uint8_t plain[] = {0x11, 0x22, 0x33, 0x44};
  repackTo24Bits(plain, false);
  EXPECT_EQ(std::vector<std::uint8_t>(plain, plain + 3), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));

  Pipeline pipeline("x");
  auto sink = makeObject<RecordingSink>();
  ASSERT_EQ(printPage(pipeline, *sink.get(), {}, 12), XPSResult::Ok);
  ASSERT_FALSE(sink->bands.empty());
  EXPECT_EQ(sink->bands[0].stride, 40u * 3);
  EXPECT_EQ(sink->modes, std::vector<std::uint32_t>{12});
}

// Every count of pixels around the eight that a step takes, in place and into a buffer of its
// own, each order: each pixel's three bytes as the words hold them, and nothing written past them.
TEST(BandLoop, RepacksEveryCountOfPixelsAsByteByByte) {
  constexpr std::uint8_t kGuard = 0xA5;
  for (const bool swap : {false, true}) {
    for (std::size_t pixels = 0; pixels <= 41; ++pixels) {
      std::vector<std::uint8_t> words(4 * pixels);
      for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint8_t>(i * 37 + 11);
      std::vector<std::uint8_t> expected;
      for (std::size_t p = 0; p < pixels; ++p) {
        const std::uint8_t* pixel = &words[4 * p];
        expected.insert(expected.end(), {swap ? pixel[2] : pixel[0], pixel[1], swap ? pixel[0] : pixel[2]});
      }
      std::vector<std::uint8_t> apart(3 * pixels + 8, kGuard);
      repackTo24Bits(words, apart.data(), swap);
      EXPECT_EQ(std::vector<std::uint8_t>(apart.begin(), apart.begin() + 3 * pixels), expected) << pixels;
      EXPECT_EQ(std::count(apart.begin() + 3 * pixels, apart.end(), kGuard), 8) << pixels;
      std::vector<std::uint8_t> inPlace = words;
      repackTo24Bits(inPlace, swap);
      EXPECT_EQ(std::vector<std::uint8_t>(inPlace.begin(), inPlace.begin() + 3 * pixels), expected) << pixels;
      // The last quarter keeps bytes of the words that were read and not overwritten.
      EXPECT_TRUE(std::equal(inPlace.begin() + 3 * pixels, inPlace.end(), words.begin() + 3 * pixels)) << pixels;
    }
  }
}

// The page's raster format comes from the output mode that the pipeline names: a colour page takes
// the mode's format (and RGB in 24 bits is drawn in 32 and repacked), a gray page the gray of the
// mode's depth, a monochrome page one bit; gray pages write their mode back, colour pages never.
TEST(DeviceRequests, TheOutputModeChoosesThePagesFormat) {
  const struct {
    std::uint32_t kind;
    std::uint32_t mode;  // 0 for no property
    std::uint32_t format;
    std::uint32_t modeAfter;
    bool repack;
  } cases[] = {
      {kColorPage, 22, 0x300C3, 22, false}, {kColorPage, 12, 0x267C7, 12, true},  {kColorPage, 5, 0x267C7, 5, false},
      {kColorPage, 0, 0x267C7, 0, false},   {kGrayscalePage, 62, 455, 61, false}, {kGrayscalePage, 22, 195, 62, false},
      {kGrayscalePage, 43, 65, 63, false},  {kGrayscalePage, 24, 0, 64, false},   {kGrayscalePage, 0, 455, 61, false},
      {kMonochromePage, 21, 0, 64, false},
  };
  for (const auto& c : cases) {
    std::uint32_t format = 0xFFFFFFFF;
    bool repack = false;
    std::uint32_t geometryBits = 0;
    Pipeline pipeline("", [&](RenderCore& core) {
      if (core.XPSQueryColorFormat(c.kind, format) != XPSResult::Ok) return XPSResult::InternalError;
      repack = core.pageFormat().repack;
      geometryBits = core.pageGeometry().bitsPerPixel;
      return XPSResult::Ok;
    });
    const std::u16string name = host::propertyName(property::kOutputMode);
    if (c.mode != 0) {
      EXPECT_EQ(pipeline.properties->setUnsigned(name, c.mode), S_OK);
    }
    ASSERT_EQ(pipeline.run(), S_OK);
    EXPECT_EQ(format, c.format) << c.kind << " in mode " << c.mode;
    EXPECT_EQ(repack, c.repack) << c.mode;
    if (c.repack) {
      EXPECT_EQ(geometryBits, 24) << "the sink is told of 24-bit pixels";
    }
    Variant after;
    const bool written = succeeded(pipeline.properties->GetProperty(name.c_str(), &after.get()));
    EXPECT_EQ(written ? after->ulVal : 0, c.modeAfter) << c.kind << " in mode " << c.mode;
  }
}

TEST(BandLoop, MonochromeCopiesAreAnnouncedAsGray) {
  Pipeline pipeline("x");
  ASSERT_EQ(pipeline.properties->setBoolean(host::propertyName(property::kTagPlane), true), S_OK);
  auto sink = makeObject<RecordingSink>();
  PageJob page;
  page.copies = 3;
  page.monoCopies = 1;
  page.colorCopies = 1;
  ASSERT_EQ(printPage(pipeline, *sink.get(), page, 21), XPSResult::Ok);
  EXPECT_EQ(sink->modes, (std::vector<std::uint32_t>{21, 61, 61}));
  ASSERT_EQ(sink->bands.size(), 6u);
  EXPECT_TRUE(sink->bands[0].tags);
  EXPECT_FALSE(sink->bands[2].tags);
  EXPECT_EQ(sink->bands[2].planes.size(), sink->bands[0].planes.size());  // the colour raster stays
}

// A page is delivered once for each of its copies; a pad page fills one side only, whatever the
// copies of the page beside it.
TEST(BandLoop, APageIsDeliveredForEachCopyAndAPadPageOnce) {
  const struct {
    bool duplex;
    std::uint32_t pad;
    std::size_t delivered;
  } cases[] = {{false, 0, 3}, {true, 0, 3}, {true, 1, 1}, {false, 1, 1}};
  for (const auto& c : cases) {
    Pipeline pipeline("x");
    auto sink = makeObject<RecordingSink>();
    PageJob page;
    page.copies = 3;
    page.duplex = c.duplex;
    page.pad = c.pad;
    ASSERT_EQ(printPage(pipeline, *sink.get(), page, 1), XPSResult::Ok);
    EXPECT_EQ(sink->ends.size(), c.delivered) << "duplex " << c.duplex << ", pad " << c.pad;
  }
}

TEST(BandLoop, APadPageCanBeSkippedAndADeletedJobAborts) {
  Pipeline skipping("x");
  ASSERT_EQ(skipping.properties->setBoolean(host::propertyName(property::kSkipPadPages), true), S_OK);
  auto sink = makeObject<RecordingSink>();
  PageJob pad;
  pad.pad = 1;
  ASSERT_EQ(printPage(skipping, *sink.get(), pad, 1), XPSResult::Ok);
  EXPECT_TRUE(sink->modes.empty());
  EXPECT_TRUE(sink->ends.empty());

  host::OneJobPrinter printer(3, {u"doc", u"me", 0});
  printer.markDeleting();
  Pipeline deleting("x");
  ASSERT_EQ(deleting.properties->setPointer(property::kPrinterHandle, static_cast<PrinterHandle>(&printer)), S_OK);
  ASSERT_EQ(deleting.properties->setUnsigned(property::kPrintJobId, 3), S_OK);
  auto deleted = makeObject<RecordingSink>();
  EXPECT_EQ(printPage(deleting, *deleted.get(), {}, 1), XPSResult::Abort);
  EXPECT_EQ(deleted->ends, std::vector<HRESULT>{E_FAIL});
  EXPECT_EQ(deleted->bands.size(), 2u);  // the page's bands were delivered first
}

// The sink hears of each document at its first page. A pad page completes the last sheet of the
// document before it, so it starts none, even when that document has ended.
TEST(BandLoop, APageStartsTheDocumentsEndedBeforeItButAPadPageNone) {
  const struct {
    std::uint32_t documentsDone;
    std::uint32_t pad;
    std::vector<std::uint32_t> started;
  } cases[] = {{0, 0, {}}, {1, 0, {2}}, {2, 0, {2, 3}}, {1, 1, {}}};
  for (const auto& c : cases) {
    Pipeline pipeline("x");
    auto sink = makeObject<RecordingSink>();
    PageJob page;
    page.documentsDone = c.documentsDone;
    page.pad = c.pad;
    ASSERT_EQ(printPage(pipeline, *sink.get(), page, 1), XPSResult::Ok);
    EXPECT_EQ(sink->documents, c.started) << c.documentsDone << " done, pad " << c.pad;
    EXPECT_EQ(sink->ends, std::vector<HRESULT>{S_OK});
  }
}

// A page is described by its own level; a pad page, which completes the sheet of the page before
// it, by the settings and the page ticket it was framed with, though the next page's media and
// ticket have replaced them, or a document's end has left no page ticket.
TEST(BandLoop, APadPageIsDescribedLikeThePageBeforeIt) {
  const struct {
    std::uint32_t pad;
    std::uint16_t resolution;
    std::uint32_t mediaWidth;  // pixels
    const char* pageTicket;
    std::uint64_t deliveredTicket;  // its size
  } cases[] = {{0, 300, 2480, "<page/>", 7}, {1, 600, 3496, "<next page/>", 18}, {1, 600, 3496, "", 18}};
  for (const auto& c : cases) {
    PageJob page;
    page.pad = c.pad;
    page.pageTicketText = c.pageTicket;
    page.framingTicketText = "<the page before/>";
    Pipeline pipeline("x");
    auto sink = makeObject<RecordingSink>();
    ASSERT_EQ(printPage(pipeline, *sink.get(), page, 1), XPSResult::Ok);
    EXPECT_EQ(sink->pageTickets, std::vector<std::uint64_t>{c.deliveredTicket}) << c.pad << " " << c.pageTicket;
    ASSERT_EQ(sink->geometries.size(), 1u);
    const PageGeometry& geometry = sink->geometries[0];
    EXPECT_EQ(geometry.resolutionX, c.resolution) << "pad " << c.pad;
    EXPECT_EQ(geometry.resolutionY, c.resolution) << "pad " << c.pad;
    EXPECT_EQ(geometry.mediaWidth, c.mediaWidth) << "pad " << c.pad;
    EXPECT_EQ(geometry.rightMargin, 0u) << "pad " << c.pad;
  }
}

// A page whose tickets or geometry cannot be gathered is never started, so no sink reads a
// geometry that is not there; it only ends, with its failure.
TEST(BandLoop, APageThatCannotBeSetUpOnlyEnds) {
  PageJob unreadable;
  unreadable.pageTicket = std::make_shared<UnreadablePart>();
  PageJob empty;
  empty.width = 0;
  for (const PageJob& page : {unreadable, empty}) {
    Pipeline pipeline("x");
    auto sink = makeObject<RecordingSink>();
    EXPECT_EQ(printPage(pipeline, *sink.get(), page, 1), XPSResult::AbandonPage);
    EXPECT_TRUE(sink->modes.empty()) << "started";
    EXPECT_TRUE(sink->bands.empty());
    EXPECT_EQ(sink->ends, std::vector<HRESULT>{E_FAIL});
  }
}

// After each page the spooler is asked whether the job is being deleted. Without the job's id
// every page fails; without the printer's handle the spooler cannot be asked, and pages print.
TEST(BandLoop, OnlyAJobWithoutItsIdFailsEveryPage) {
  host::OneJobPrinter printer(5, {u"doc", u"me", 0});
  const struct {
    bool handle, id;
    XPSResult result;
  } cases[] = {
      {true, true, XPSResult::Ok},
      {false, true, XPSResult::Ok},
      {true, false, XPSResult::Abort},
      {false, false, XPSResult::Abort},
  };
  for (const auto& c : cases) {
    Pipeline pipeline("x");
    if (c.handle) {
      ASSERT_EQ(pipeline.properties->setPointer(property::kPrinterHandle, static_cast<PrinterHandle>(&printer)), S_OK);
    }
    if (c.id) {
      ASSERT_EQ(pipeline.properties->setUnsigned(property::kPrintJobId, 5), S_OK);
    }
    auto sink = makeObject<RecordingSink>();
    PageJob page;
    page.spoolerJob = false;
    EXPECT_EQ(printPage(pipeline, *sink.get(), page, 1), c.result) << c.handle << c.id;
    EXPECT_EQ(sink->ends, std::vector<HRESULT>{c.result == XPSResult::Ok ? S_OK : E_FAIL}) << c.handle << c.id;
    EXPECT_EQ(sink->bands.size(), 2u);  // the page's bands are delivered either way
  }
}

TEST(BandLoop, TheBudgetSetsTheBandHeight) {
  EXPECT_EQ(BandBudget(128, 4960, 7016, std::uint64_t{1} << 30, std::uint64_t{8} << 30), 7040u);
  EXPECT_EQ(BandBudget(128, 19840, 7016, std::uint64_t{100} << 20, std::uint64_t{200} << 20), 2432u);
  EXPECT_EQ(BandBudget(0, 4960, 100, std::uint64_t{1} << 30, std::uint64_t{8} << 30), 100u);
}

}  // namespace
}  // namespace xpsrender::filter
