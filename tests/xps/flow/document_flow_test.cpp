#include "xps/flow/document_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "filter/ticket_requests.h"
#include "support/package_writer.h"
#include "support/recording_log.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/content/dictionary.h"
#include "xps/package/package.h"
#include "xps/ticket/ticket_reader.h"
#include "xpsrender/namespaces.h"

namespace xpsrender::testing {
namespace {

constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");

// A job around a package, with a device that answers as the filter does and pages that say only
// which part they came from.
struct FlowJob final : XPSDevice, XPSPageOutput {
  explicit FlowJob(const std::vector<PackageItem>& items)
      : zip(writeZip(items)),
        input(zip, 32768),
        reader(memory, input, log),
        directory(memory, reader, log),
        package(directory, handlers),
        job(memory, log, dispositions, *this) {
    installPrintTicketHandlers(handlers);
    installDocumentFlowHandlers(handlers);
    handlers.set(kFixedPage, {pageStart, XPSNoChild, pageEnd});
    job.handlers = &handlers;
    job.package = &package;
    job.pages = this;
    ticketDevice.margins = &margins;
    ticketDevice.parseTicket = [this](ByteSpan ticket) { return XPSParsePrintTicketBuffer(job, ticket); };
    job.setDarkenText = [this](std::uint8_t level) { darkenText = level; };
  }

  // A page part as the set-up would frame it: one more page on the sheet.
  static XPSResult pageStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
    RETURN_IF_FAILED(XPSGeneratedStart(parser, record, attributes));
    auto& self = *static_cast<FlowJob*>(XPSContentContextOf(parser)->job.pages);
    self.current = std::string(parser.partName());
    ++self.job.settings.sheetPageCount;
    return XPSResult::Ok;
  }
  static XPSResult pageEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
    const XPSResult released = XPSGeneratedEnd(parser, record, code);
    XPSJob& job = XPSContentContextOf(parser)->job;
    if (released == XPSResult::Ok) return job.pages->XPSPrintPage(job, false);
    --job.settings.sheetPageCount;  // a failed page is dropped, not delivered
    return released;
  }

  XPSResult XPSSetupPadPage(XPSJob&) override {
    current = "PAD";
    return XPSResult::Ok;
  }
  XPSResult XPSPrintPage(XPSJob& printing, bool pad) override {
    printed.push_back((pad ? std::string("PAD") : current) + "x" + std::to_string(printing.settings.page.copies));
    settings.push_back({printing.settings.page, printing.settings.document.page});
    darkened.push_back(darkenText);
    PartPointer part;
    if (!watched.empty()) watchedFiled.push_back(directory.XPSPartDirFind(watched, part) == XPSResult::Ok);
    if (printing.settings.duplex != 0) printing.backSide ^= 1;
    printing.settings.sheetPageCount = 0;
    return XPSResult::Ok;
  }

  XPSResult XPSQueryColorFormat(std::uint32_t, std::uint32_t&) override { return XPSResult::Ok; }
  XPSResult XPSQueryPageInfo(XPSJob&, std::uint32_t&) override { return XPSResult::Ok; }
  XPSResult XPSQueryDefaultPrintTicket(XPSJob& asking) override {
    return filter::XPSQueryDefaultPrintTicket(ticketDevice, asking.settings);
  }
  // Only the device raises the copies of the job and of its documents.
  XPSResult XPSQueryAdjustPrintTicket(XPSJob& asking) override {
    if (asking.settings.level == TicketLevel::Job) asking.settings.job.copies = jobCopies;
    if (asking.settings.level == TicketLevel::Document) asking.settings.document.copies = documentCopies;
    return filter::XPSQueryAdjustPrintTicket(ticketDevice, asking.settings);
  }
  XPSResult XPSQueryAdjustPrintTicketForFixedPage(XPSJob&) override { return XPSResult::Ok; }
  XPSResult PageCallback(XPSPageRecord&) override { return XPSResult::Ok; }

  std::string zip;
  pmContext memory;
  RecordingLog log;
  DispositionTable dispositions;
  WindowedStream input;
  ZipPartReader reader;
  PartDirectory directory;
  ElementHandlers handlers;
  Package package;
  XPSJob job;
  MarginsProperty margins{payloadHeader<MarginsProperty>(), 0, 0, 0, 0};
  filter::TicketDevice ticketDevice;
  std::uint32_t jobCopies = 1;
  std::uint32_t documentCopies = 1;
  std::string current;
  std::vector<std::string> printed;
  struct Levels {
    XPSPageSettings page, document;
  };
  std::vector<Levels> settings;  // of each printed page: its own, and its document's
  std::uint8_t darkenText = 0;   // the text darkening that glyphs are drawn with
  std::vector<int> darkened;     // of each printed page
  std::string watched;           // a part whose presence in the directory is noted at each printed page
  std::vector<bool> watchedFiled;
};

const std::string kTicketHead =
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
    " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " version=\"1\">";

std::string ticket(const std::string& body) { return kTicketHead + body + "</psf:PrintTicket>"; }
std::string copies(int count) {
  return "<psf:ParameterInit name=\"psk:PageCopies\"><psf:Value xsi:type=\"xsd:integer\">" + std::to_string(count) +
         "</psf:Value></psf:ParameterInit>";
}
std::string ranges(const std::string& text) {
  return "<psf:ParameterInit name=\"psk:DocumentPageRanges\"><psf:Value xsi:type=\"xsd:string\">" + text +
         "</psf:Value></psf:ParameterInit>";
}
std::string feature(const std::string& name, const std::string& option) {
  return "<psf:Feature name=\"psk:" + name + "\"><psf:Option name=\"psk:" + option + "\"/></psf:Feature>";
}
const std::string kDuplex =
    "<psf:Feature name=\"psk:DocumentDuplex\"><psf:Option name=\"psk:TwoSidedLongEdge\"/></psf:Feature>";

// Documents of blank pages, with an optional job ticket, page tickets by page number (from 1 over
// the job) and document tickets by document number. A page is named after its number:
// "Documents/d/Pages/p.fpage".
std::vector<PackageItem> documents(const std::vector<int>& pagesPerDocument, const std::string& jobTicket = {},
                                   const std::map<int, std::string>& pageTickets = {},
                                   const std::map<std::size_t, std::string>& documentTickets = {}) {
  DocumentBuilder builder;
  int number = 0;
  for (std::size_t document = 0; document < pagesPerDocument.size(); ++document) {
    for (int page = 0; page < pagesPerDocument[document]; ++page) {
      ++number;
      const auto found = pageTickets.find(number);
      const std::string ticketName = "/Tickets/" + std::to_string(number) + ".xml";
      builder.addPage(document + 1, "<FixedPage Width=\"100\" Height=\"100\"/>",
                      found != pageTickets.end() ? relationshipsPart({{kPrintTicketType, ticketName, "T"}}) : "");
      if (found != pageTickets.end()) builder.addPart(ticketName.substr(1), ticket(found->second));
    }
  }
  if (!jobTicket.empty()) {
    builder.addPart("_rels/FixedDocumentSequence.fdseq.rels",
                    relationshipsPart({{kPrintTicketType, "/JobTicket.xml", "J"}}));
    builder.addPart("JobTicket.xml", ticket(jobTicket));
  }
  std::vector<PackageItem> items = builder.items();
  for (const auto& [documentNumber, documentTicket] : documentTickets) {
    // Where a writer puts them: after the document, before its pages.
    const std::string folder = "Documents/" + std::to_string(documentNumber) + "/";
    const auto document = std::find_if(items.begin(), items.end(), [&](const PackageItem& item) {
      return item.name == folder + "FixedDocument.fdoc";
    });
    items.insert(document + 1, {{folder + "_rels/FixedDocument.fdoc.rels",
                                 relationshipsPart({{kPrintTicketType, "/" + folder + "Ticket.xml", "D"}})},
                                {folder + "Ticket.xml", ticket(documentTicket)}});
  }
  return items;
}

// The pages printed, as document-page names with their copies: "1/2x1".
std::vector<std::string> printedPages(const std::vector<PackageItem>& items, std::uint32_t jobCopies = 1,
                                      std::uint32_t documentCopies = 1) {
  FlowJob flow(items);
  flow.jobCopies = jobCopies;
  flow.documentCopies = documentCopies;
  EXPECT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << flow.log.text();
  std::vector<std::string> pages;
  for (const std::string& printed : flow.printed) {
    if (printed.starts_with("PAD")) {
      pages.push_back(printed);
      continue;
    }
    // "Documents/1/Pages/2.fpagex1"
    const std::size_t document = printed.find('/') + 1;
    const std::size_t page = printed.rfind('/') + 1;
    pages.push_back(printed.substr(document, printed.find('/', document) - document) + "/" +
                    printed.substr(page, printed.find(".fpage") - page) + printed.substr(printed.rfind('x')));
  }
  return pages;
}

using Pages = std::vector<std::string>;

TEST(DocumentFlow, PrintsPagesByTheirTicketsCopiesRangesAndDuplex) {
  const struct {
    const char* name;
    std::vector<PackageItem> items;
    Pages wanted;
  } cases[] = {
      {"plain", documents({3}), {"1/1x1", "1/2x1", "1/3x1"}},
      {"copies", documents({2}, copies(2)), {"1/1x2", "1/2x2"}},
      {"copies of one page", documents({3}, "", {{2, copies(3)}}), {"1/1x1", "1/2x3", "1/3x1"}},
      {"ranges", documents({5}, ranges("2-3,5")), {"1/2x1", "1/3x1", "1/5x1"}},
      {"ranges per document", documents({2, 2}, ranges("2")), {"1/2x1", "2/2x1"}},
      {"duplex even", documents({2}, kDuplex), {"1/1x1", "1/2x1"}},
      {"duplex odd", documents({3}, kDuplex), {"1/1x1", "1/2x1", "1/3x1", "PADx1"}},
      {"duplex per document", documents({1, 1}, kDuplex), {"1/1x1", "PADx1", "2/1x1", "PADx1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(printedPages(c.items), c.wanted) << c.name;
}

// Collated copies print the job or the document again; uncollated document copies print each page
// once, its output repeated by the filter, and with duplex each whole sheet again, a last odd page
// with its pad page.
TEST(DocumentFlow, CopiesRepeatJobsDocumentsAndWholeSheets) {
  const std::string collate =
      "<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Collated\"/></psf:Feature>";
  const std::string uncollate =
      "<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Uncollated\"/></psf:Feature>";
  const struct {
    const char* name;
    std::vector<PackageItem> items;
    std::uint32_t jobCopies;
    std::uint32_t documentCopies;
    Pages wanted;
  } cases[] = {
      {"job copies", documents({1}), 3, 1, {"1/1x1", "1/1x1", "1/1x1"}},
      {"collated document copies", documents({2}, collate), 1, 2, {"1/1x1", "1/2x1", "1/1x1", "1/2x1"}},
      {"uncollated, one-sided", documents({2}, uncollate), 1, 2, {"1/1x1", "1/2x1"}},
      {"uncollated sheets", documents({2}, uncollate + kDuplex), 1, 2, {"1/1x1", "1/2x1", "1/1x1", "1/2x1"}},
      {"uncollated odd sheets",
       documents({3}, uncollate + kDuplex),
       1,
       2,
       {"1/1x1", "1/2x1", "1/1x1", "1/2x1", "1/3x1", "PADx1", "1/3x1", "PADx1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(printedPages(c.items, c.jobCopies, c.documentCopies), c.wanted) << c.name;
}

// A job printed two-sided throughout runs its documents on from sheet to sheet; a document that
// asks for one side starts on a sheet of its own, the sheet before it completed by a pad page, and
// ends on a whole sheet, so that a two-sided document after it starts on a front.
TEST(DocumentFlow, AOneSidedDocumentInATwoSidedJobPrintsOnWholeSheets) {
  const std::string contiguous = feature("JobDuplexAllDocumentsContiguously", "TwoSidedLongEdge");
  const std::string oneSided = feature("DocumentDuplex", "OneSided");
  const struct {
    const char* name;
    std::vector<int> pages;
    std::map<std::size_t, std::string> documentTickets;
    Pages wanted;
  } cases[] = {
      {"runs on", {1, 1}, {}, {"1/1x1", "2/1x1"}},
      {"one-sided last", {1, 2}, {{2, oneSided}}, {"1/1x1", "PADx1", "2/1x1", "2/2x1"}},
      {"two-sided after", {1, 2, 2}, {{2, oneSided}}, {"1/1x1", "PADx1", "2/1x1", "2/2x1", "3/1x1", "3/2x1"}},
      {"odd after", {3, 1, 1}, {{2, oneSided}}, {"1/1x1", "1/2x1", "1/3x1", "PADx1", "2/1x1", "3/1x1", "PADx1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printedPages(documents(c.pages, contiguous, {}, c.documentTickets)), c.wanted) << c.name;
  }
}

// Applications write the selection type into every Feature, and other Properties beside Options and
// inside them; every level's ticket still sets what its Features say.
TEST(DocumentFlow, TicketsWithPropertiesInTheirFeaturesPrintWithTheirSettings) {
  const std::string pickOne =
      "<psf:Property name=\"psf:SelectionType\"><psf:Value xsi:type=\"xsd:string\">psk:PickOne</psf:Value>"
      "</psf:Property>";
  const std::string shown =
      "<psf:Property name=\"psk:DisplayName\"><psf:Value xsi:type=\"xsd:string\">Shown</psf:Value></psf:Property>";
  const auto featureOf = [](const std::string& name, const std::string& inside) {
    return "<psf:Feature name=\"psk:" + name + "\">" + inside + "</psf:Feature>";
  };
  const std::string job =
      featureOf("JobDuplexAllDocumentsContiguously", pickOne + "<psf:Option name=\"psk:TwoSidedLongEdge\"/>") +
      featureOf("PageOrientation", "<psf:Option name=\"psk:Landscape\"/>" + pickOne);
  const std::string document = featureOf(
      "PageMediaSize", pickOne + "<psf:Option name=\"psk:ISOA5\">" + shown +
                           "<psf:ScoredProperty name=\"psk:MediaSizeWidth\"><psf:Value xsi:type=\"xsd:integer\">"
                           "148000</psf:Value>" +
                           shown +
                           "</psf:ScoredProperty><psf:ScoredProperty name=\"psk:MediaSizeHeight\"><psf:Value "
                           "xsi:type=\"xsd:integer\">210000</psf:Value></psf:ScoredProperty></psf:Option>" +
                           shown);
  const std::string page = featureOf("PageOrientation", pickOne + "<psf:Option name=\"psk:Portrait\"/>" + shown);
  FlowJob flow(documents({3}, job, {{2, page}}, {{1, document}}));
  ASSERT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << flow.log.text();
  EXPECT_EQ(flow.printed.size(), 4u);  // three pages and the back of the last sheet
  ASSERT_EQ(flow.settings.size(), 4u) << flow.log.text();
  const OptionId orientations[] = {OptionId::Landscape, OptionId::Portrait, OptionId::Landscape};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(flow.settings[i].page.orientation, orientations[i]) << "page " << i + 1;
    // The page's own level takes the document's media when the page is framed.
    const XPSMediaSettings& media = flow.settings[i].document.media;
    EXPECT_EQ(media.size, OptionId::ISOA5) << "page " << i + 1;
    EXPECT_EQ(media.width, 148000u) << "page " << i + 1;
    EXPECT_EQ(media.height, 210000u) << "page " << i + 1;
  }
  EXPECT_EQ(flow.log.text().find("Unknown Element"), std::string::npos) << flow.log.text();
}

// Text darkening is a document's setting: a document without a level of its own darkens as the job
// says, whatever the document before it asked for.
TEST(DocumentFlow, EachDocumentDarkensItsTextAsItsOwnSettingsSay) {
  const auto darken = [](const std::string& option) {
    return "<psf:Feature xmlns:p=\"" + std::string(kPrinterNamespace) + "\" name=\"p:DocumentDarkenText\">" +
           "<psf:Option name=\"p:" + option + "\"/></psf:Feature>";
  };
  const struct {
    const char* name;
    std::string jobTicket;
    std::map<std::size_t, std::string> documentTickets;
    std::vector<int> wanted;
  } cases[] = {
      {"none", "", {}, {0, 0, 0}},
      {"the job's", darken("Maximum"), {}, {2, 2, 2}},
      {"the first document's only", "", {{1, darken("On")}}, {1, 0, 0}},
      {"the second document's only", "", {{2, darken("Normal")}}, {0, 1, 0}},
      {"the job's after a document's own", darken("On"), {{1, darken("Off")}}, {0, 1, 1}},
      {"the job's after another level", darken("On"), {{2, darken("Maximum")}}, {1, 2, 1}},
  };
  for (const auto& c : cases) {
    FlowJob flow(documents({1, 1, 1}, c.jobTicket, {}, c.documentTickets));
    ASSERT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << c.name << "\n" << flow.log.text();
    EXPECT_EQ(flow.darkened, c.wanted) << c.name;
  }
}

// Three blank pages and discard control that lets Resources/1.png go at page 2 and Resources/2.png
// at page 3, both coming before the pages as a streaming writer puts them.
std::vector<PackageItem> discardingDocument(const std::string& jobTicket) {
  DocumentBuilder builder;
  for (int page = 0; page < 3; ++page) builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"/>");
  builder.addRootRelationship(kDiscardControlType, "/Discard.dcf");
  builder.addPart("_rels/FixedDocumentSequence.fdseq.rels",
                  relationshipsPart({{kPrintTicketType, "/JobTicket.xml", "J"}}));
  builder.addPart("JobTicket.xml", ticket(jobTicket));
  std::vector<PackageItem> items = builder.items();
  const auto sequence = std::find_if(
      items.begin(), items.end(), [](const PackageItem& item) { return item.name == "FixedDocumentSequence.fdseq"; });
  items.insert(sequence, {{"Discard.dcf",
                           "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\">"
                           "<Discard SentinelPage=\"/Documents/1/Pages/2.fpage\" Target=\"/Resources/1.png\"/>"
                           "<Discard SentinelPage=\"/Documents/1/Pages/3.fpage\" Target=\"/Resources/2.png\"/>"
                           "</DiscardControl>"},
                          {"Resources/1.png", "1"},
                          {"Resources/2.png", "2"}});
  return items;
}

// Discard control names the parts that no page from a sentinel page on needs. A page left out of
// the ranges is still passed in the stream, so a ranged print lets go of what the pages before it
// needed, as a whole print does.
TEST(DocumentFlow, APageLeftOutOfTheRangesStillLetsItsDiscardedPartsGo) {
  const char* const cases[] = {"1-3", "3", "1", "2"};
  for (const char* printed : cases) {
    FlowJob flow(discardingDocument(ranges(printed)));
    ASSERT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << printed << "\n" << flow.log.text();
    for (const char* resource : {"Resources/1.png", "Resources/2.png"}) {
      PartPointer part;
      EXPECT_NE(flow.directory.XPSPartDirFind(resource, part), XPSResult::Ok) << printed << ": " << resource;
    }
  }
  // A sheet kept to be printed again keeps its parts though the page left out after it passes.
  FlowJob flow(discardingDocument(
      ranges("1,3") + kDuplex +
      "<psf:Feature name=\"psk:DocumentCollate\"><psf:Option name=\"psk:Uncollated\"/></psf:Feature>"));
  flow.documentCopies = 2;
  flow.watched = "Resources/1.png";
  ASSERT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << flow.log.text();
  EXPECT_EQ(flow.printed.size(), 4u) << flow.log.text();
  EXPECT_EQ(flow.watchedFiled, (std::vector<bool>{true, true, true, true}));
}

// A sheet of a two-sided document printed in uncollated copies is printed again after its back:
// the parts that the back's sentinel lets go are still needed by its front until the last copy,
// and go then.
TEST(DocumentFlow, ASheetPrintedAgainKeepsItsDiscardedPartsUntilItsLastCopy) {
  const struct {
    const char* printed;
    const char* watched;
    std::vector<bool> filed;  // at each printed page
  } cases[] = {
      {"1-3", "Resources/1.png", {true, true, true, true, false, false, false, false}},
      {"1-3", "Resources/2.png", {true, true, true, true, true, true, true, true}},
      {"1-2", "Resources/1.png", {true, true, true, true}},
      {"1,3", "Resources/2.png", {true, true, true, true}},
  };
  for (const auto& c : cases) {
    FlowJob flow(discardingDocument(ranges(c.printed) + kDuplex + feature("DocumentCollate", "Uncollated")));
    flow.documentCopies = 2;
    flow.watched = c.watched;
    ASSERT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << c.printed << "\n" << flow.log.text();
    EXPECT_EQ(flow.watchedFiled, c.filed) << c.printed << ": " << c.watched;
    PartPointer part;
    EXPECT_NE(flow.directory.XPSPartDirFind(c.watched, part), XPSResult::Ok) << c.printed << ": " << c.watched;
  }
}

TEST(DocumentFlow, ABadPageEndsItsDocumentAndTheJobFails) {
  DocumentBuilder builder;
  builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"/>");
  builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"><Unknown/></FixedPage>");
  builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"/>");
  FlowJob flow(builder.items());
  EXPECT_NE(XPSInterpretPackage(flow.job), XPSResult::Ok);
  EXPECT_EQ(flow.printed, Pages{"Documents/1/Pages/1.fpagex1"});
  EXPECT_NE(flow.log.text().find("Error from interpret_job"), std::string::npos) << flow.log.text();
}

// A bad page on the front of a sheet still fails the job when the sheet is completed and its
// uncollated copies are printed at the end of the job.
TEST(DocumentFlow, ABadPageFailsTheJobThoughItsSheetIsRepeated) {
  DocumentBuilder builder;
  builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"/>");
  builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"><Unknown/></FixedPage>");
  builder.addPage(1, "<FixedPage Width=\"100\" Height=\"100\"/>");
  builder.addPart("_rels/FixedDocumentSequence.fdseq.rels",
                  relationshipsPart({{kPrintTicketType, "/JobTicket.xml", "J"}}));
  builder.addPart("JobTicket.xml",
                  ticket("<psf:Feature name=\"psk:JobDuplexAllDocumentsContiguously\"><psf:Option "
                         "name=\"psk:TwoSidedLongEdge\"/></psf:Feature><psf:Feature name=\"psk:DocumentCollate\">"
                         "<psf:Option name=\"psk:Uncollated\"/></psf:Feature>"));
  FlowJob flow(builder.items());
  flow.documentCopies = 2;
  EXPECT_NE(XPSInterpretPackage(flow.job), XPSResult::Ok);
  EXPECT_EQ(flow.printed, (Pages{"Documents/1/Pages/1.fpagex1", "PADx1", "Documents/1/Pages/1.fpagex1", "PADx1"}))
      << flow.log.text();
}

TEST(DocumentFlow, APackageWithoutASequenceSaysSo) {
  const std::vector<PackageItem> items = {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"}};
  FlowJob flow(items);
  EXPECT_EQ(XPSInterpretPackage(flow.job), XPSResult::NotFound);
  EXPECT_NE(flow.log.text().find("fixedrepresentation relationship not found"), std::string::npos) << flow.log.text();
}

TEST(DocumentFlow, CountsDocumentsAndPages) {
  FlowJob flow(documents({2, 1}));
  ASSERT_EQ(XPSInterpretPackage(flow.job), XPSResult::Ok) << flow.log.text();
  EXPECT_EQ(flow.printed.size(), 3u);
  EXPECT_EQ(flow.job.settings.job.documentCount, 2u);
  EXPECT_EQ(flow.job.pageCount, 3u);
}

}  // namespace
}  // namespace xpsrender::testing
