/*
 * Runs readDocument on packages that each break a rule and compares the result code and a fragment
 * of the log with what the table expects. Most packages start as the same small document and are
 * spoiled either through the builder, before the items exist, or by renaming and adding items
 * before writeZip packs them. A second test covers the other side: oddities that must still read
 * as Ok. Both rely on readDocument returning the log together with the code.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document_reader.h"
#include "support/package_writer.h"

namespace xpsrender::testing {
namespace {

using ::testing::HasSubstr;

// A type that belongs to the root's relationships; one case below declares it on a page to have it
// refused.
constexpr std::string_view kFixedRepresentationType = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
constexpr std::string_view kPage = "<FixedPage Width=\"10\" Height=\"10\"/>";

// Returns the items unpacked, so that a case can still rename or add some. The ticket part is
// always there, which gives the relationships passed in something to point at.
std::vector<PackageItem> onePage(std::string_view relationships = {}) {
  DocumentBuilder builder;
  builder.addPage(1, kPage, relationships);
  builder.addPart("Tickets/t.xml", "<x/>");
  return builder.items();
}

// Changes only the ZIP item's name. References inside other items keep the old one, which is how
// the "missing page" case gets a document that points at nothing. The comparison is exact, and a
// `from` that matches no item leaves the list as it was.
std::vector<PackageItem> rename(std::vector<PackageItem> items, std::string_view from, std::string_view to) {
  for (PackageItem& item : items) {
    if (item.name == from) item.name = to;
  }
  return items;
}

// `message` need only occur somewhere in the log, so it can leave out text around it, such as the
// severity.
struct Case {
  const char* what;
  std::string zip;
  XPSResult code;
  const char* message;
};

TEST(PackageReading, RefusesMalformedPackagesWithTheirCodeAndMessage) {
  // Appends the pieces behind all existing items, so a complete part of the same name has already
  // gone by when its piece arrives.
  const auto withPieces = [](std::vector<PackageItem> items, std::string_view name,
                             const std::vector<const char*>& suffixes) {
    for (const char* suffix : suffixes) items.push_back({std::string(name) + suffix, "<x/>"});
    return items;
  };
  const auto withOverride = [](std::string_view part, std::string_view type) {
    DocumentBuilder builder;
    builder.addPage(1, kPage);
    builder.addContentTypeOverride(part, type);
    return writeZip(builder.items());
  };
  // Discard.dcf is added only when `extra` holds its markup; the image is added in each case,
  // whatever the relationship points at.
  const auto withRootRelationship = [](std::string_view type, std::string_view target, std::string extra = {}) {
    DocumentBuilder builder;
    builder.addRootRelationship(type, target);
    builder.addPage(1, kPage);
    builder.addPart("Metadata/t.tif", "II*");
    if (!extra.empty()) builder.addPart("Discard.dcf", std::move(extra));
    return writeZip(builder.items());
  };
  // Pieces 0 and 2 are present and piece 1 is not, so the page opens but fails when its stream
  // reaches the gap. The complete page has to be renamed away, or the pieces would be refused for
  // belonging to a complete part. The pieces keep their names because rename() compares whole
  // names.
  auto pieced = onePage();
  pieced.push_back({"Documents/1/Pages/1.fpage/[0].piece", "<FixedPage "});
  pieced.push_back({"Documents/1/Pages/1.fpage/[2].last.piece", "/>"});
  pieced = rename(pieced, "Documents/1/Pages/1.fpage", "Unused/1.fpage");

  const std::vector<Case> cases = {
      {"not a ZIP", "PKXX" + std::string(40, 'x'), XPSResult::BadContainer, "The XPS container is not correct"},
      {"other compression", writeZip(onePage(), {.methodCode = 12}), XPSResult::InvalidValue,
       "Unsupported compression method 12"},
      {"duplicate names", writeZip(rename(onePage(), "Tickets/t.xml", "documents/1/PAGES/1.fpage")),
       XPSResult::BadContainer,
       "Found duplicate part name \"documents/1/PAGES/1.fpage\" and \"Documents/1/Pages/1.fpage\""},
      {"piece of a complete part", writeZip(withPieces(onePage(), "Tickets/t.xml", {"/[0].piece"})),
       XPSResult::WrongType, "Piece \"Tickets/t.xml/[0].piece\" of a part that is complete already"},
      {"piece index beyond 32 bits", writeZip(withPieces(onePage(), "Other.xml", {"/[4294967296].piece"})),
       XPSResult::BadContainer, "Piece index of \"Other.xml/[4294967296].piece\" is too large"},
      {"missing piece", writeZip(pieced), XPSResult::NotFound,
       "XPSInputStreamRequest for stream \"Documents/1/Pages/1.fpage\" returned error"},
      {"missing page", writeZip(rename(onePage(), "Documents/1/Pages/1.fpage", "Elsewhere/1.fpage")),
       XPSResult::NotFound, "Documents/1/Pages/1.fpage not found in input stream"},
      {"ids differing in case",
       writeZip(onePage(relationshipsPart(
           {{kPrintTicketType, "../../../Tickets/t.xml", "R1"}, {kRequiredResourceType, "/Tickets/t.xml", "r1"}}))),
       XPSResult::InvalidAttribute, "Duplicate Id value \"r1\" in \"Documents/1/Pages/_rels/1.fpage.rels\""},
      {"two tickets",
       writeZip(onePage(
           relationshipsPart({{kPrintTicketType, "/Tickets/t.xml", "A"}, {kPrintTicketType, "/Tickets/t.xml", "B"}}))),
       XPSResult::BadContainer, "Duplicate relationship of type"},
      {"page with a fixed representation",
       writeZip(onePage(relationshipsPart({{kFixedRepresentationType, "/FixedDocumentSequence.fdseq", "A"}}))),
       XPSResult::InvalidTag, "is only valid in part \"_rels/.rels\""},
      {"thumbnail of another type", withRootRelationship(kThumbnailType, "/Metadata/t.tif"), XPSResult::InvalidValue,
       "Thumbnail part \"Metadata/t.tif\" of invalid type \"image/tiff\" in relationship \"_rels/.rels\""},
      {"page of another type", withOverride("/Documents/1/Pages/1.fpage", "text/plain"), XPSResult::BadContainer,
       "Content type mismatch for part \"Documents/1/Pages/1.fpage\" is \"text/plain\" expecting  "
       "\"application/vnd.ms-package.xps-fixedpage+xml\""},
      {"type with a parameter", withOverride("/Documents/1/Pages/1.fpage", "text/plain; charset=utf-8"),
       XPSResult::InvalidValue, "Invalid ContentType type \"text/plain; charset=utf-8\""},
      {"two discard controls",
       [&] {
         // Built by hand because withRootRelationship declares a single relationship. No part is
         // added for either target: the second relationship of this type is enough for the
         // refusal.
         DocumentBuilder builder;
         builder.addRootRelationship(kDiscardControlType, "/Discard.dcf");
         builder.addRootRelationship(kDiscardControlType, "/Other.dcf");
         builder.addPage(1, kPage);
         return writeZip(builder.items());
       }(),
       XPSResult::BadContainer, "Duplicate relationship of type"},
      {"discard control naming itself",
       withRootRelationship(kDiscardControlType, "/Discard.dcf",
                            "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\">"
                            "<Discard SentinelPage=\"/Discard.dcf\" Target=\"/Tickets/t.xml\"/></DiscardControl>"),
       XPSResult::BadContainer, "The discard control part must not reference itself as Target or Sentinel"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const ReadOutcome outcome = readDocument(test.zip, 32768);
    EXPECT_EQ(outcome.code, test.code) << outcome.log;
    EXPECT_THAT(outcome.log, HasSubstr(test.message));
  }
}

// Unlike two tickets, two required resources are allowed on a page. /Other.xml is not among the
// items, yet the outcome is Ok, since readPage looks up only Resources/font.odttf and takes its
// absence for a page without that resource.
TEST(PackageReading, ToleratesWhatIsOnlyOutOfPlace) {
  // A discard-control relationship of a page is ignored with a warning.
  const ReadOutcome outcome =
      readDocument(writeZip(onePage(relationshipsPart({{kDiscardControlType, "/Discard.dcf", "D"},
                                                       {kRequiredResourceType, "/Tickets/t.xml", "A"},
                                                       {kRequiredResourceType, "/Other.xml", "B"}}))),
                   7);
  EXPECT_EQ(outcome.code, XPSResult::Ok) << outcome.log;
  EXPECT_THAT(outcome.log, HasSubstr("(0:Warning): Ignoring relationship of type " + std::string(kDiscardControlType)));

  // A thumbnail outside the package is no part whose type could be checked.
  for (const std::string_view target : {"http://example.com/thumbnail", "../thumbnail.gif"}) {
    SCOPED_TRACE(target);
    auto items = onePage();
    for (PackageItem& item : items) {
      if (item.name != "_rels/.rels") continue;
      // Goes just before the last closing tag, so the relationships already there stay valid. The
      // root part must contain that exact tag: without it rfind gives npos and insert throws.
      item.data.insert(item.data.rfind("</Relationships>"), "<Relationship Id=\"T\" Type=\"" +
                                                                std::string(kThumbnailType) + "\" Target=\"" +
                                                                std::string(target) + "\" TargetMode=\"External\"/>");
    }
    const ReadOutcome external = readDocument(writeZip(items), 7);
    EXPECT_EQ(external.code, XPSResult::Ok) << external.log;
  }
}

}  // namespace
}  // namespace xpsrender::testing
