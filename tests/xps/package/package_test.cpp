/*
 * Reads one sample document through readDocument in many packings and windows and requires the
 * same trace each time, then stresses smaller packages by cutting them short and the sample by
 * refusing allocations. sampleDocument supplies the items, the small helpers rearrange or rename
 * them, and packings() turns them into archives. The trace of a plain packing, first checked
 * against known lines, is the reference for the others. The last two tests look mainly at how a
 * reading ends, not at what it traced.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "document_reader.h"
#include "support/failing_heap.h"
#include "support/package_writer.h"

namespace xpsrender::testing {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kTicket =
    "<?xml version=\"1.0\"?><psf:PrintTicket "
    "xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" version=\"1\"/>";

// Two documents, a page with its own relationships (a ticket and a resource), and a thumbnail.
DocumentBuilder sampleDocument(bool utf16 = false) {
  // Several values are chosen to be changed by reading, so the trace proves that they were
  // converted: Opacity 1.5 becomes 1, BidiLevel 99 becomes 61, OriginX 1e1 becomes 10, and the
  // relative FontUri becomes Resources/font.odttf. The expected lines of the packing test depend
  // on them.
  DocumentBuilder builder;
  builder.addRootRelationship(kThumbnailType, "/Metadata/thumbnail.png");
  builder.addPage(1,
                  "<FixedPage Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
                  "<Path Data=\"M 0,0 L 10,10\" Fill=\"#FF000000\" Opacity=\"1.5\"/>"
                  "<Canvas Name=\"c_1\"><Glyphs BidiLevel=\"99\" FontUri=\"../../../Resources/font.odttf\" "
                  "UnicodeString=\"\xC3\xA9t\xC3\xA9\" OriginX=\"1e1\" OriginY=\"2\"/></Canvas>"
                  "</FixedPage>",
                  relationshipsPart({{kPrintTicketType, "../../../Tickets/page.xml", "T1"},
                                     {kRequiredResourceType, "/Resources/font.odttf", "R1"}}));
  builder.addPage(1,
                  "<FixedPage Width=\"100\" Height=\"100\"><Path Data=\"M 1,1\" StrokeDashCap=\"Round\"/></FixedPage>");
  builder.addPage(2, "<FixedPage Width=\"200\" Height=\"300\"/>");
  builder.addPart("Tickets/page.xml", std::string(kTicket));
  // Makes 40000 + 4 + 12 = 40016 bytes, more than the widest window of 32768. The tail looks like
  // a data descriptor with its signature, but its zero sizes do not fit the 40000 bytes before it.
  builder.addPart("Resources/font.odttf", std::string(40000, '\x5A') + "PK\x07\x08" + std::string(12, '\0'));
  // Records' signatures inside data, none of them where a descriptor would end the part.
  builder.addPart("Metadata/thumbnail.png", "\x89PNG not really PK\x03\x04PK\x01\x02PK\x07\x08" +
                                                std::string(16, '\0') + "PK" + std::string(20, '\0') + "PK\x03\x04");
  (void)utf16;
  return builder;
}

std::vector<PackageItem> withUtf16Pages(std::vector<PackageItem> items) {
  for (PackageItem& item : items) {
    if (!item.name.ends_with(".fpage")) continue;
    // Drops the old declaration before converting the rest. Every page must have one: if "?>" were
    // not found, npos + 2 would wrap to 1 and cut off the first character.
    const std::size_t declarationEnd = item.data.find("?>") + 2;
    item.data = toUtf16Markup(item.data.substr(declarationEnd));
  }
  return items;
}

// Control parts last: the thumbnail and the root's relationships come before the content types.
std::vector<PackageItem> contentTypesLast(std::vector<PackageItem> items) {
  // The first pass sends the content types to the back, the second brings the root's relationships
  // and the metadata to the front. Both are stable, so the remaining items keep their order.
  std::stable_partition(items.begin(), items.end(),
                        [](const PackageItem& item) { return item.name.find("Content_Types") == std::string::npos; });
  // Matches the root's relationships only, because those of a page begin with "Documents/".
  std::stable_partition(items.begin(), items.end(), [](const PackageItem& item) {
    return item.name.starts_with("_rels") || item.name.starts_with("Metadata");
  });
  return items;
}

// Every item named as its part is, from the root, control parts and pieces too.
std::vector<PackageItem> namedFromTheRoot(std::vector<PackageItem> items) {
  for (PackageItem& item : items) item.name.insert(0, "/");
  return items;
}

std::vector<PackageItem> withDirectoryEntries(std::vector<PackageItem> items) {
  // Needs at least two items. The second entry goes to index 3, right behind the first, so the
  // outer folder precedes the inner one.
  items.insert(items.begin() + 2, {"Documents/", ""});
  items.insert(items.begin() + 3, {"Documents/1/", ""});
  return items;
}

struct Packing {
  const char* name;
  std::string zip;
};

std::vector<Packing> packings() {
  const std::vector<PackageItem> items = sampleDocument().items();
  const auto pieces = splitIntoPieces(items, 3);
  return {
      {"stored", writeZip(items, {.method = ZipMethod::Stored})},
      {"deflated", writeZip(items)},
      {"stored with descriptors", writeZip(items, {.method = ZipMethod::Stored, .sizes = ZipSizes::Descriptor})},
      {"deflated with descriptors", writeZip(items, {.sizes = ZipSizes::Descriptor})},
      {"stored with wide descriptors",
       writeZip(items, {.method = ZipMethod::Stored, .sizes = ZipSizes::Zip64Descriptor})},
      {"deflated with wide descriptors", writeZip(items, {.sizes = ZipSizes::Zip64Descriptor})},
      {"stored with unsigned descriptors",
       writeZip(items, {.method = ZipMethod::Stored, .sizes = ZipSizes::UnsignedDescriptor})},
      {"deflated with unsigned descriptors", writeZip(items, {.sizes = ZipSizes::UnsignedDescriptor})},
      {"stored with unsigned wide descriptors",
       writeZip(items, {.method = ZipMethod::Stored, .sizes = ZipSizes::UnsignedZip64Descriptor})},
      {"deflated with unsigned wide descriptors", writeZip(items, {.sizes = ZipSizes::UnsignedZip64Descriptor})},
      {"version 45 with narrow descriptors", writeZip(items, {.sizes = ZipSizes::Version45Descriptor})},
      {"stored, ZIP64 extra field with wide descriptors",
       writeZip(items, {.method = ZipMethod::Stored, .sizes = ZipSizes::Zip64ExtraDescriptor})},
      {"deflated, ZIP64 extra field with wide descriptors", writeZip(items, {.sizes = ZipSizes::Zip64ExtraDescriptor})},
      {"stored, sizes in a ZIP64 extra field",
       writeZip(items, {.method = ZipMethod::Stored, .sizes = ZipSizes::Zip64Extra})},
      {"deflated, sizes in a ZIP64 extra field", writeZip(items, {.sizes = ZipSizes::Zip64Extra})},
      {"pieces", writeZip(pieces)},
      {"shuffled pieces", writeZip(shuffleKeepingPieceOrder(pieces, 7), {.sizes = ZipSizes::Descriptor})},
      {"shuffled parts", writeZip(shuffleKeepingPieceOrder(items, 11), {.method = ZipMethod::Stored})},
      {"utf-16 pages", writeZip(withUtf16Pages(items))},
      {"content types last", writeZip(contentTypesLast(items))},
      {"items named from the root", writeZip(namedFromTheRoot(pieces), {.sizes = ZipSizes::Descriptor})},
      {"directory entries", writeZip(withDirectoryEntries(items), {.comment = "a comment"})},
  };
}

// The reference is checked for content first, since two readings that both skipped a page would
// otherwise agree. FontUri stands before OriginX and UnicodeString last in the expected Glyphs
// line, as attributes are traced in table order.
TEST(PackageReading, EveryPackingAndWindowGivesTheSamePartsAndCallbacks) {
  const ReadOutcome reference = readDocument(writeZip(sampleDocument().items()), 32768);
  ASSERT_EQ(reference.code, XPSResult::Ok) << reference.log;
  // What the reference must hold, so that agreeing with it means something.
  const std::vector<std::string_view> expected = {
      "part FixedDocumentSequence.fdseq\n<FixedDocumentSequence>\n"
      "<DocumentReference Source=Documents/1/FixedDocument.fdoc>\n",
      "<PageContent Source=Documents/1/Pages/2.fpage>\n",
      "ticket Tickets/page.xml\npart Tickets/page.xml bytes",
      "part Resources/font.odttf bytes 40016 ",
      "<FixedPage Width=816 Height=1056 lang=en-US>\n<Path Data=M 0,0 L 10,10 Fill=#FF000000 Opacity=1>\n</Path>\n",
      "<Glyphs BidiLevel=61 FontUri=Resources/font.odttf OriginX=10 OriginY=2 UnicodeString=\xC3\xA9t\xC3\xA9>\n",
      "<Path Data=M 1,1 StrokeDashCap=1>",
      "part Documents/2/Pages/1.fpage\n<FixedPage Width=200 Height=300>\n</FixedPage>\n",
  };
  for (const std::string_view line : expected) EXPECT_THAT(reference.trace, HasSubstr(std::string(line)));

  for (const Packing& packing : packings()) {
    for (const std::size_t window : {1, 7, 32768}) {
      SCOPED_TRACE(std::string(packing.name) + ", window " + std::to_string(window));
      const ReadOutcome outcome = readDocument(packing.zip, window);
      EXPECT_EQ(outcome.code, XPSResult::Ok) << outcome.log;
      // Whole traces can be compared because they hold no offsets or packing details. Pages appear
      // only as element callbacks, never as byte counts, which is why the UTF-16 packing can match
      // too.
      EXPECT_EQ(outcome.trace, reference.trace);
      // The reader must also get through everything behind the last part: the central directory
      // and, in one packing, the archive comment.
      EXPECT_EQ(outcome.unreadBytes, 0U);
    }
  }
}

// Every prefix of a package: no crash and no leak (under the sanitizer), and an error unless all
// the parts that the document needs have arrived.
TEST(PackageReading, EveryTruncationEndsCleanly) {
  DocumentBuilder builder;
  builder.addPage(1, "<FixedPage Width=\"10\" Height=\"10\"><Path Data=\"M 0,0\"/></FixedPage>");
  const std::string zip = writeZip(builder.items());
  // The first match is taken for the start of the central directory, so no part may contain these
  // four bytes. The sample's thumbnail does, and this test's own small document avoids it.
  const std::size_t directoryStart = zip.find("PK\x01\x02");
  for (std::size_t length = 0; length < zip.size(); ++length) {
    SCOPED_TRACE(length);
    const ReadOutcome outcome = readDocument(std::string_view(zip).substr(0, length), 7);
    // Inside the central directory's signature the end of the parts is not yet known.
    if (length < directoryStart) {
      EXPECT_NE(outcome.code, XPSResult::Ok) << outcome.log;
    } else if (length >= directoryStart + 4) {
      EXPECT_EQ(outcome.code, XPSResult::Ok) << outcome.log;
    }
  }
}

// Refuses the first allocation, then the second, and so on, until the document reads.
TEST(PackageReading, EveryAllocationFailureEndsCleanly) {
  const std::string zip = writeZip(splitIntoPieces(sampleDocument().items(), 2), {.sizes = ZipSizes::Descriptor});
  // Has no bound of its own: it ends with the first reading that finishes before the chosen
  // allocation is reached. With 200 allocations, the values 0 to 199 each refuse one and 200
  // refuses none.
  for (std::size_t failAt = 0;; ++failAt) {
    FailingHeap heap(failAt, FailingHeap::Failure::Once);
    const ReadOutcome outcome = readDocument(zip, 32768, heap);
    // A reading that lost an allocation only has to return; its code is not checked. The one
    // without a refusal must be Ok, or the loop would end on a document that never read properly.
    if (!heap.hasFailed()) {
      EXPECT_EQ(outcome.code, XPSResult::Ok) << outcome.log;
      break;
    }
  }
}

}  // namespace
}  // namespace xpsrender::testing
