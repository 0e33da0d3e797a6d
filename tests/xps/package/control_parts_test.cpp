/*
 * Builds small XPS packages in memory and checks how content types, discard control and
 * relationships take effect while the package is read in order. Each test lists its items in
 * arrival order, wraps them in a Job and then asks the package or the directory for something,
 * which pulls the input forward as far as needed. The control parts met on the way are parsed as
 * they pass, whole or in pieces, so the order of the items is the real input of each test. Results
 * are judged by the returned codes, by the parts left in the directory and by the log text.
 */
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/package_writer.h"
#include "support/recording_log.h"
#include "xps/container/part_directory.h"
#include "xps/container/zip_reader.h"
#include "xps/package/package.h"

namespace xpsrender::testing {
namespace {

using ::testing::HasSubstr;

// Holds one complete reading chain over an in-memory zip. The members are built in the order they
// are declared, whatever the initializer list says, and each one takes references to earlier ones:
// input needs zip, reader needs memory, input and log, directory needs reader, and package needs
// directory and handlers. Moving a field above one it depends on would hand an unbuilt object to a
// constructor. Destruction runs in reverse, so package goes first and zip last.
struct Job {
  explicit Job(std::vector<PackageItem> items, std::size_t window = 32768)
      : zip(writeZip(items)),
        input(zip, window),
        reader(memory, input, log),
        directory(memory, reader, log),
        package(directory, handlers) {}

  // Asks only about parts that have already arrived and are still held; it does not read ahead.
  // The answer therefore depends on when it is called: a part further on in the package gives
  // false until some other call has read past it.
  bool isFiled(std::string_view name) {
    PartPointer part;
    return directory.XPSPartDirFind(name, part) == XPSResult::Ok;
  }
  // Fetches until the directory answers anything but Ok, so an error ends the loop just as the end
  // of the package does. Control parts that the package is waiting for are handled during these
  // fetches, which is what the callers are after.
  void readToTheEnd() {
    for (PartPointer part; directory.XPSPartDirFetchNext(part) == XPSResult::Ok;) {
    }
  }

  std::string zip;
  pmContext memory;
  RecordingLog log;
  WindowedStream input;
  ZipPartReader reader;
  PartDirectory directory;
  ElementHandlers handlers;
  Package package;
};

std::string contentTypes(std::string_view entries) {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" + std::string(entries) +
         "</Types>";
}

TEST(ContentTypes, OverridesWinOverDefaultsAndLookupsReadAhead) {
  Job job({{"a.fpage", ""},
           {"[Content_Types].xml",
            contentTypes("<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
                         "<Default Extension=\"png\" ContentType=\"IMAGE/PNG\"/>"
                         "<Override PartName=\"/b.FPAGE\" ContentType=\"text/plain\"/>")}});
  std::string_view type;
  ASSERT_EQ(job.package.XPSContentTypeLookup("A.fpage", type), XPSResult::Ok);  // reads ahead to the types
  EXPECT_EQ(type.data(), contenttype::kFixedPage);
  ASSERT_EQ(job.package.XPSContentTypeLookup("b.fpage", type), XPSResult::Ok);
  EXPECT_EQ(type, "text/plain");
  // No part of this name is in the package. A lookup works from the name alone, and both the
  // extension and the declared type IMAGE/PNG match without regard to case.
  ASSERT_EQ(job.package.XPSContentTypeLookup("x/y.PNG", type), XPSResult::Ok);
  EXPECT_EQ(type.data(), contenttype::kPng);
  // A name without a dot has no extension, so the png Default does not apply to it even though the
  // whole name reads "png".
  EXPECT_EQ(job.package.XPSContentTypeLookup("png", type), XPSResult::NotFound);
  // A check against another type than the declared one is an error of the container, and the log
  // names the part with the type that was found.
  EXPECT_EQ(job.package.XPSContentTypeCheck("b.fpage", contenttype::kFixedPage), XPSResult::BadContainer);
  EXPECT_THAT(job.log.text(), HasSubstr("Content type mismatch for part \"b.fpage\" is \"text/plain\""));
  EXPECT_EQ(job.package.XPSContentTypeEpilog(), XPSResult::Ok);
}

TEST(ContentTypes, PiecesOutOfOrderAreLeftToTheDirectory) {
  // The opening Types tag is 76 characters long, so a cut at 90 falls 14 characters into the
  // Default element, just after "<Default Exten". The first piece alone therefore declares no type
  // at all.
  const std::string types = contentTypes("<Default Extension=\"a\" ContentType=\"text/a\"/>");
  Job job({{"[Content_Types].xml/[0].piece", types.substr(0, 90)},
           {"[Content_Types].xml/[2].last.piece", types.substr(90)},
           {"x.b", ""}});
  std::string_view type;
  // Piece 2 arrives where piece 1 was due, which is logged as a warning and not returned as an
  // error. The lookup then simply finds no type for x.b.
  EXPECT_EQ(job.package.XPSContentTypeLookup("x.b", type), XPSResult::NotFound);
  EXPECT_THAT(job.log.text(), HasSubstr("(0:Warning): Received out of order contentType control piece 2 expected 1"));
  // The pieces are no longer consumed by the package, so the part shows up in the directory like
  // an ordinary one.
  EXPECT_TRUE(job.isFiled("[Content_Types].xml")) << job.log.text();
}

// A streaming writer lists a part's Override in a piece that follows the part; a Default met earlier
// must not decide the part's type while that piece may still come.
TEST(ContentTypes, AnOverrideInALaterPieceWinsOverAnEarlierDefault) {
  const std::string first =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/vnd.ms-package.xps-discard-control+xml\"/>";
  const std::string second =
      "<Override PartName=\"/Metadata/Job_PT.xml\" "
      "ContentType=\"application/vnd.ms-printing.printticket+xml\"/>";
  // The order is the point here: the part in question arrives between the piece with the Default
  // and the piece with its Override. Stopping at Job_PT.xml, or at the first match by extension,
  // would give it the discard control type and make the print ticket check fail.
  Job job({{"[Content_Types].xml/[0].piece", first},
           {"Metadata/Job_PT.xml", ""},
           {"other.bin", ""},
           {"[Content_Types].xml/[1].last.piece", second + "</Types>"}});
  EXPECT_EQ(job.package.XPSContentTypeCheck("Metadata/Job_PT.xml", contenttype::kPrintTicket), XPSResult::Ok)
      << job.log.text();
  // Parts without an Override keep the Default's type, and a true mismatch is still refused.
  EXPECT_EQ(job.package.XPSContentTypeCheck("Discard.XML", contenttype::kDiscardControl), XPSResult::Ok);
  // By now the last piece has been read, so the lack of an Override is certain and the xml Default
  // decides. That type is not a print ticket, hence the refusal.
  EXPECT_EQ(job.package.XPSContentTypeCheck("Other_PT.xml", contenttype::kPrintTicket), XPSResult::BadContainer);
  EXPECT_THAT(job.log.text(), HasSubstr("Content type mismatch for part \"Other_PT.xml\""));
  EXPECT_EQ(job.package.XPSContentTypeEpilog(), XPSResult::Ok);
}

// Pieces that a whole part follows, or that the package ends before completing, are a fault.
TEST(ContentTypes, PiecesThatAreNeverCompletedAreAFault) {
  const std::string types = contentTypes("<Default Extension=\"a\" ContentType=\"text/a\"/>");
  {
    // Here piece 0 is followed by the whole part under the same name, though the whole part on its
    // own would be valid. The types must come either in pieces or whole, and a mixture is refused.
    Job job({{"[Content_Types].xml/[0].piece", types.substr(0, 90)}, {"[Content_Types].xml", types}, {"x.a", ""}});
    std::string_view type;
    EXPECT_NE(job.package.XPSContentTypeLookup("x.a", type), XPSResult::Ok);
    EXPECT_THAT(
        job.log.text(),
        HasSubstr("(12:The XPS container is not correct): Expected contentType control piece 1, received complete "
                  "contentType control part \"[Content_Types].xml\""));
    // The lookup has already failed, so the epilog is run for its clean-up and its result is left
    // open on purpose.
    static_cast<void>(job.package.XPSContentTypeEpilog());
  }
  // Here the package ends while piece 1 is still awaited. Both the lookup, which reads on in
  // search of it, and the epilog report failure.
  Job job({{"[Content_Types].xml/[0].piece", types.substr(0, 90)}, {"x.a", ""}});
  std::string_view type;
  EXPECT_NE(job.package.XPSContentTypeLookup("x.a", type), XPSResult::Ok);
  EXPECT_NE(job.package.XPSContentTypeEpilog(), XPSResult::Ok);
  EXPECT_THAT(job.log.text(), HasSubstr("Error looking for final content type piece"));
}

std::string discardControl(std::string_view entries) {
  return "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\">" + std::string(entries) +
         "</DiscardControl>";
}

// Puts the content types and the root relationships ahead of the given parts, so that the package
// knows Discard.dcf to be the discard control part before any of the parts arrive. Tests that need
// another order insert into the returned list.
std::vector<PackageItem> withDiscardControl(std::vector<PackageItem> parts) {
  std::vector<PackageItem> items = {
      {"[Content_Types].xml",
       contentTypes("<Default Extension=\"dcf\" ContentType=\"application/vnd.ms-package.xps-discard-control+xml\"/>")},
      {"_rels/.rels", relationshipsPart({{kDiscardControlType, "/Discard.dcf", "D"}})}};
  items.insert(items.end(), parts.begin(), parts.end());
  return items;
}

// One page is the sentinel for two targets, one arriving before it and one after. The first can be
// dropped when the page is checked; the second is not there yet and has to be remembered.
TEST(DiscardControl, DropsTargetsWhenTheirSentinelPageIsReached) {
  Job job(withDiscardControl(
      {{"Discard.dcf", discardControl("<Discard SentinelPage=\"/p2.fpage\" Target=\"/Resources/early.png\"/>"
                                      "<Discard SentinelPage=\"/p2.fpage\" Target=\"/Resources/late.png\"/>")},
       {"Resources/early.png", "e"},
       {"p2.fpage", ""},
       {"Resources/late.png", "l"},
       {"Resources/kept.png", "k"}}));
  RelationshipSet* root = nullptr;
  // A null part stands for the package itself, so this starts the set read from _rels/.rels.
  // Without it nothing would connect Discard.dcf with its role, and the discards would never be
  // collected.
  ASSERT_EQ(job.package.XPSRelationshipsStart(nullptr, root), XPSResult::Ok);
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("p2.fpage", page), XPSResult::Ok);
  // Reaching the sentinel in the directory is not enough to drop its targets. They stay until
  // XPSDiscardCheckPage is called for the page.
  EXPECT_TRUE(job.isFiled("Resources/early.png"));
  ASSERT_EQ(job.package.XPSDiscardCheckPage("p2.fpage"), XPSResult::Ok);
  EXPECT_FALSE(job.isFiled("Resources/early.png"));
  EXPECT_THAT(job.log.text(), HasSubstr("Discard target \"Resources/late.png\" not found, moving to immediate"));
  // Checking the page again changes nothing; the late target is dropped as it arrives.
  ASSERT_EQ(job.package.XPSDiscardCheckPage("p2.fpage"), XPSResult::Ok);
  // The late target goes by during this reading. It must not be filed, while kept.png, which no
  // Discard names, must be.
  job.readToTheEnd();
  EXPECT_FALSE(job.isFiled("Resources/late.png"));
  EXPECT_TRUE(job.isFiled("Resources/kept.png"));
  EXPECT_EQ(job.package.XPSDiscardEpilog(), XPSResult::Ok);
  EXPECT_EQ(root->XPSRelationshipsFinish(), XPSResult::Ok);
}

// Pieces 0 and 1 arrive in order and each declares one target; then piece 3 comes where 2 was
// expected. The rest is ignored with a warning, yet the fetch of the page still succeeds and both
// targets already collected are dropped at the sentinel.
TEST(DiscardControl, PiecesOutOfOrderAbandonItButKeepWhatItCollected) {
  Job job(withDiscardControl({{"Discard.dcf/[0].piece",
                               "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\">"
                               "<Discard SentinelPage=\"/p1.fpage\" Target=\"/a.png\"/>"},
                              {"a.png", "a"},
                              {"Discard.dcf/[1].piece", "<Discard SentinelPage=\"/p1.fpage\" Target=\"/b.png\"/>"},
                              {"b.png", "b"},
                              {"Discard.dcf/[3].last.piece", "</DiscardControl>"},
                              {"p1.fpage", ""}}));
  RelationshipSet* root = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(nullptr, root), XPSResult::Ok);
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("p1.fpage", page), XPSResult::Ok);
  EXPECT_THAT(job.log.text(),
              HasSubstr("(0:Warning): Received out of order discard control piece 3 expected 2 - ignoring further"));
  ASSERT_EQ(job.package.XPSDiscardCheckPage("p1.fpage"), XPSResult::Ok);
  EXPECT_FALSE(job.isFiled("a.png"));
  EXPECT_FALSE(job.isFiled("b.png"));
  EXPECT_EQ(job.package.XPSDiscardEpilog(), XPSResult::Ok);
}

// The discard control pieces come after the sentinel page, and the page has been checked before
// they are read. The Discard must then act on c.png as soon as it is parsed, since no later check
// of p1.fpage would trigger it.
TEST(DiscardControl, ADiscardForAPassedSentinelActsAtOnce) {
  Job job(withDiscardControl(
      {{"c.png", "c"},
       {"p1.fpage", ""},
       {"Discard.dcf/[0].piece", "<DiscardControl xmlns=\"http://schemas.microsoft.com/xps/2005/06/discard-control\">"},
       {"Discard.dcf/[1].last.piece", "<Discard SentinelPage=\"/p1.fpage\" Target=\"/c.png\"/></DiscardControl>"}}));
  RelationshipSet* root = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(nullptr, root), XPSResult::Ok);
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("p1.fpage", page), XPSResult::Ok);
  ASSERT_EQ(job.package.XPSDiscardCheckPage("p1.fpage"), XPSResult::Ok);
  // Still filed, because the piece that names it as a target has not been read at this point.
  EXPECT_TRUE(job.isFiled("c.png"));
  job.readToTheEnd();
  EXPECT_FALSE(job.isFiled("c.png"));
  EXPECT_EQ(job.package.XPSDiscardEpilog(), XPSResult::Ok);
}

// A discard control part filed before the relationship that names it is read when the
// relationship is, and leaves the directory.
TEST(DiscardControl, APartThatCameFirstIsReadWhenItIsNamed) {
  std::vector<PackageItem> items = withDiscardControl({{"x.png", "x"}, {"p1.fpage", ""}});
  // Position 1 lies between the content types and _rels/.rels, so the part is filed before
  // anything says what it is.
  items.insert(items.begin() + 1,
               {"Discard.dcf", discardControl("<Discard SentinelPage=\"/p1.fpage\" Target=\"/x.png\"/>")});
  Job job(items);
  RelationshipSet* root = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(nullptr, root), XPSResult::Ok);
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("p1.fpage", page), XPSResult::Ok) << job.log.text();
  EXPECT_FALSE(job.isFiled("Discard.dcf"));
  EXPECT_TRUE(job.isFiled("x.png"));
  ASSERT_EQ(job.package.XPSDiscardCheckPage("p1.fpage"), XPSResult::Ok);
  EXPECT_FALSE(job.isFiled("x.png"));
  EXPECT_EQ(job.package.XPSDiscardEpilog(), XPSResult::Ok);
  EXPECT_EQ(root->XPSRelationshipsFinish(), XPSResult::Ok);
}

// Each case holds a single wrong element. The last one names its own part as /discard.DCF while
// the part is Discard.dcf, so the comparison has to ignore case to catch it.
TEST(DiscardControl, DiscardElementsNeedBothNamesAndNeverTheirOwnPart) {
  const struct {
    const char* discard;
    XPSResult code;
    const char* message;
  } cases[] = {
      {"<Discard Target=\"/a.png\"/>", XPSResult::InvalidAttribute,
       "Required Discard attribute SentinelPage was missing"},
      {"<Discard SentinelPage=\"/p1.fpage\"/>", XPSResult::InvalidAttribute,
       "Required Discard attribute Target missing"},
      {"<Discard SentinelPage=\"/p1.fpage\" Target=\"/discard.DCF\"/>", XPSResult::BadContainer,
       "The discard control part must not reference itself as Target or Sentinel"},
  };
  for (const auto& c : cases) {
    Job job(withDiscardControl({{"Discard.dcf", discardControl(c.discard)}, {"p1.fpage", ""}}));
    RelationshipSet* root = nullptr;
    ASSERT_EQ(job.package.XPSRelationshipsStart(nullptr, root), XPSResult::Ok);
    PartPointer page;
    // Starting the root set succeeds because the discard control part has not been parsed by then.
    // The error comes out of the fetch of the page, which reads through that part on its way.
    EXPECT_EQ(job.directory.XPSPartDirFetch("p1.fpage", page), c.code) << c.discard;
    EXPECT_THAT(job.log.text(), HasSubstr(c.message));
    static_cast<void>(job.package.XPSDiscardEpilog());
    static_cast<void>(root->XPSRelationshipsFinish());
  }
}

TEST(Relationships, PiecesArrivingBetweenOtherPartsAreParsedAsTheyCome) {
  // The text is later cut at 220 and 260 characters, giving pieces of 220, 40 and the remaining
  // characters. The cuts pay no heed to element borders, so the parser must carry its state from
  // one piece to the next.
  const std::string rels = relationshipsPart({{kPrintTicketType, "t.xml", "T"}, {kRequiredResourceType, "f.ttf", "F"}});
  Job job({{"[Content_Types].xml",
            contentTypes("<Default Extension=\"rels\" "
                         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>")},
           {"D/p.fpage", ""},
           {"D/_rels/p.fpage.rels/[0].piece", rels.substr(0, 220)},
           {"D/x.png", ""},
           {"D/_rels/p.fpage.rels/[1].piece", rels.substr(220, 40)},
           {"D/y.png", ""},
           {"D/_rels/p.fpage.rels/[2].last.piece", rels.substr(260)},
           {"D/z.png", ""}});
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("D/p.fpage", page), XPSResult::Ok);
  RelationshipSet* set = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(page.get(), set), XPSResult::Ok);
  const Relationship* ticket = nullptr;
  // An empty target asks for the relationship by type alone. The relative target t.xml comes back
  // resolved against the folder of the page, as D/t.xml.
  ASSERT_EQ(set->XPSRelationshipFind(RelationshipType::PrintTicket, "", true, ticket), XPSResult::Ok);
  EXPECT_EQ(ticket->target, "D/t.xml");
  EXPECT_FALSE(job.isFiled("D/y.png"));  // found once the piece that holds it was parsed
  const Relationship* font = nullptr;
  ASSERT_EQ(set->XPSRelationshipFind(RelationshipType::RequiredResource, "d/F.TTF", true, font), XPSResult::Ok);
  // Searching by type alone is not accepted for required resources, of which a page may have many,
  // and is answered with InternalError. For a thumbnail it is a valid question whose answer here
  // is NotFound.
  EXPECT_EQ(set->XPSRelationshipFind(RelationshipType::RequiredResource, "", true, font), XPSResult::InternalError);
  EXPECT_EQ(set->XPSRelationshipFind(RelationshipType::Thumbnail, "", true, font), XPSResult::NotFound);
}

// A page names its resources over and over, in any spelling, and a font may be both a required
// resource and a restricted font: each lookup finds the record of its own type, counted each time.
TEST(Relationships, ResourcesAreFoundAgainInEverySpellingAndByTheirType) {
  constexpr std::string_view kRestrictedFontType = "http://schemas.microsoft.com/xps/2005/06/restricted-font";
  Job job({{"[Content_Types].xml",
            contentTypes("<Default Extension=\"rels\" "
                         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>")},
           {"D/p.fpage", ""},
           {"D/_rels/p.fpage.rels", relationshipsPart({{kRequiredResourceType, "f.ttf", "F"},
                                                       {kRestrictedFontType, "f.ttf", "R"},
                                                       {kRequiredResourceType, "g.ttf", "G"}})}});
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("D/p.fpage", page), XPSResult::Ok);
  RelationshipSet* set = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(page.get(), set), XPSResult::Ok);
  constexpr RelationshipType kRequired = RelationshipType::RequiredResource;
  constexpr RelationshipType kRestricted = RelationshipType::RestrictedFont;
  // The order mixes repeats, changes of case and switches between the two types on one target, so
  // that an answer kept from the previous lookup cannot pass for the next. D/g.ttf is declared
  // only as a required resource, so asking for it as a restricted font must find nothing.
  const struct {
    RelationshipType type;
    std::string_view target;
    std::string_view id;  // empty: none
  } kLookups[] = {
      {kRequired, "D/f.ttf", "F"},   {kRequired, "D/f.ttf", "F"},  {kRestricted, "D/f.ttf", "R"},
      {kRestricted, "D/F.TTF", "R"}, {kRequired, "D/F.TTF", "F"},  {kRequired, "D/g.ttf", "G"},
      {kRequired, "d/f.ttf", "F"},   {kRestricted, "D/g.ttf", ""}, {kRequired, "D/h.ttf", ""},
      {kRequired, "D/f.ttf", "F"},   {kRequired, "D/g.ttf", "G"},  {kRequired, "D/g.ttf", "G"},
  };
  // Counts the expected uses by id and not by target, since F and R share the target D/f.ttf but
  // must be counted apart. A new entry starts at 0, so the first lookup expects 1; by the end F
  // stands at 5, R at 2 and G at 3.
  std::map<std::string, std::uint32_t> counts;
  for (const auto& lookup : kLookups) {
    const Relationship* found = nullptr;
    const XPSResult code = set->XPSRelationshipFind(lookup.type, lookup.target, true, found);
    if (lookup.id.empty()) {
      EXPECT_EQ(code, XPSResult::NotFound) << lookup.target;
      EXPECT_EQ(found, nullptr);
      continue;
    }
    ASSERT_EQ(code, XPSResult::Ok) << lookup.target;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, lookup.type) << lookup.target;
    EXPECT_EQ(found->id, lookup.id) << lookup.target;
    EXPECT_EQ(found->useCount, ++counts[std::string(lookup.id)]) << lookup.target;
  }
  EXPECT_EQ(set->XPSRequiredResourceCheck("D/G.ttf"), XPSResult::Ok);
  EXPECT_EQ(set->XPSRequiredResourceCheck("D/h.ttf"), XPSResult::NotFound);
}

// A page of thousands of fonts, each declared a restricted font before it is declared a required
// resource: every lookup of either type finds its own record, in any order.
TEST(Relationships, ThousandsOfFontsOfBothTypesAreEachFoundByTheirType) {
  constexpr std::string_view kRestrictedFontType = "http://schemas.microsoft.com/xps/2005/06/restricted-font";
  constexpr int kFonts = 20000;
  const auto target = [](int i) { return "Fonts/" + std::to_string(i) + "/a82a5186.odttf"; };
  // The declarations below hold views into these two vectors. Both are filled completely first,
  // because growing a vector moves its strings and would leave earlier views dangling.
  std::vector<std::string> targets;
  std::vector<std::string> ids;
  for (int i = 0; i < kFonts; ++i) targets.push_back(target(i));
  for (const char* prefix : {"R", "F"})
    for (int i = 0; i < kFonts; ++i) ids.push_back(prefix + std::to_string(i));
  std::vector<std::vector<std::string_view>> declared;
  // The first 20000 entries are restricted fonts and the next 20000 required resources over the
  // same targets. Entry 20003, for example, takes targets[3] and ids[20003], which is F3.
  for (int i = 0; i < 2 * kFonts; ++i) {
    const auto at = static_cast<std::size_t>(i);
    declared.push_back({i < kFonts ? kRestrictedFontType : kRequiredResourceType, targets[at % kFonts], ids[at]});
  }
  Job job({{"[Content_Types].xml",
            contentTypes("<Default Extension=\"rels\" "
                         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>")},
           {"D/p.fpage", ""},
           {"D/_rels/p.fpage.rels", relationshipsPart(declared)}});
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("D/p.fpage", page), XPSResult::Ok);
  RelationshipSet* set = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(page.get(), set), XPSResult::Ok);
  // Runs against the order of declaration, so the very first lookup, for F19999, wants the last
  // record of all. A search that scanned the list from the front each time would be at its slowest
  // here.
  for (int i = kFonts - 1; i >= 0; --i) {
    const std::string name = "D/" + target(i);
    for (const auto& [type, prefix] :
         {std::pair{RelationshipType::RequiredResource, "F"}, std::pair{RelationshipType::RestrictedFont, "R"}}) {
      const Relationship* found = nullptr;
      ASSERT_EQ(set->XPSRelationshipFind(type, name, true, found), XPSResult::Ok) << name;
      ASSERT_EQ(std::string_view(found->id), prefix + std::to_string(i));
    }
  }
}

// Finishing a set whose pieces have begun reads the rest of them, and says so when they never come.
TEST(Relationships, FinishingASetCollectsItsRemainingPieces) {
  const std::string rels = relationshipsPart({{kPrintTicketType, "t.xml", "T"}});
  // Both rounds start alike; the second leaves out the last piece, so the package ends while piece
  // 1 is awaited.
  for (const bool complete : {true, false}) {
    std::vector<PackageItem> items = {
        {"p.fpage", ""}, {"_rels/p.fpage.rels/[0].piece", rels.substr(0, 120)}, {"q.png", ""}};
    if (complete) items.push_back({"_rels/p.fpage.rels/[1].last.piece", rels.substr(120)});
    Job job(items);
    PartPointer page;
    ASSERT_EQ(job.directory.XPSPartDirFetch("p.fpage", page), XPSResult::Ok);
    RelationshipSet* set = nullptr;
    ASSERT_EQ(job.package.XPSRelationshipsStart(page.get(), set), XPSResult::Ok);
    PartPointer piece;
    ASSERT_EQ(job.directory.XPSPartDirFetchNext(piece), XPSResult::Ok);  // the first piece, taken by the set
    if (complete) {
      // Finishing has to read past q.png to reach the last piece. Parts met on the way are not
      // lost but filed for whoever asks later.
      EXPECT_EQ(set->XPSRelationshipsFinish(), XPSResult::Ok) << job.log.text();
      EXPECT_TRUE(job.isFiled("q.png"));
    } else {
      EXPECT_EQ(set->XPSRelationshipsFinish(), XPSResult::NotFound);
      EXPECT_THAT(job.log.text(),
                  HasSubstr("Error collecting remaining relationship pieces of \"_rels/p.fpage.rels\" piece 1"));
    }
  }
}

// A part that goes while its relationships are still awaited does not read ahead for them.
TEST(Relationships, ReleasingASetReadsNothing) {
  Job job({{"p.fpage", ""}, {"q.png", ""}, {"_rels/p.fpage.rels", relationshipsPart({})}});
  PartPointer page;
  ASSERT_EQ(job.directory.XPSPartDirFetch("p.fpage", page), XPSResult::Ok);
  RelationshipSet* set = nullptr;
  ASSERT_EQ(job.package.XPSRelationshipsStart(page.get(), set), XPSResult::Ok);
  // Remembers how far the input has been read. The comparison below covers both the removal from
  // the directory and the release of the test's own pointer, so neither step may read on in search
  // of the relationships.
  const std::size_t consumed = job.input.consumed();
  ASSERT_EQ(job.directory.XPSPartDirRemove("p.fpage"), XPSResult::Ok);
  page.reset();
  EXPECT_EQ(job.input.consumed(), consumed);
  job.readToTheEnd();
  EXPECT_TRUE(job.isFiled("_rels/p.fpage.rels"));  // nobody collects it any more
}

}  // namespace
}  // namespace xpsrender::testing
