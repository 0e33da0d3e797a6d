#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/image_formats.h"
#include "support/package_writer.h"
#include "support/recording_log.h"
#include "xps/container/part_directory.h"
#include "xps/container/part_name.h"
#include "xps/container/pieced_part.h"
#include "xps/container/zip_reader.h"
#include "xps/content/part_image_source.h"

namespace xpsrender::testing {
namespace {

using ::testing::HasSubstr;

std::string readAll(XPSPart& part) {
  pmUnique<XPSInputStream> stream;
  EXPECT_EQ(part.XPSPartOpenStream(stream), XPSResult::Ok);
  std::string text;
  for (ByteSpan bytes; stream->XPSInputStreamRequest(bytes) == XPSResult::Ok && !bytes.empty();) {
    text += asText(bytes);
    EXPECT_EQ(stream->XPSInputStreamConsume(bytes.size()), XPSResult::Ok);
  }
  return text;
}

// A reader and a directory over a package.
struct Container {
  explicit Container(std::string zipBytes, std::size_t window = 32768)
      : zip(std::move(zipBytes)), input(zip, window), reader(memory, input, log), directory(memory, reader, log) {}

  std::string zip;
  pmContext memory;
  RecordingLog log;
  WindowedStream input;
  ZipPartReader reader;
  PartDirectory directory;
};

TEST(PartNames, HashAndPieceSuffixIgnoreLetterCase) {
  EXPECT_EQ(XPSPartNameHash("Documents/1/Pages/2.fpage"), XPSPartNameHash("documents/1/pages/2.FPAGE"));
  EXPECT_NE(XPSPartNameHash("a"), XPSPartNameHash("b"));
  struct Case {
    std::string_view name;
    PieceNameStatus status;
    std::size_t base;
    std::uint32_t index;
    bool last;
  };
  for (const Case& test : {Case{"Pages/1.fpage/[0].piece", PieceNameStatus::Piece, 13, 0, false},
                           Case{"Pages/1.fpage/[12].LAST.piece", PieceNameStatus::Piece, 13, 12, true},
                           Case{"Pages/1.fpage/[3].Piece", PieceNameStatus::Piece, 13, 3, false},
                           Case{"Pages/1.fpage/[].piece", PieceNameStatus::NotPiece, 0, 0, false},
                           Case{"Pages/1.fpage[0].piece", PieceNameStatus::NotPiece, 0, 0, false},
                           Case{"x/[4294967296].piece", PieceNameStatus::IndexOverflow, 0, 0, false},
                           Case{"Pages/1.fpage", PieceNameStatus::NotPiece, 0, 0, false}}) {
    SCOPED_TRACE(test.name);
    PieceSuffix suffix{};
    ASSERT_EQ(XPSStripPieceSuffix(test.name, suffix), test.status);
    if (test.status != PieceNameStatus::Piece) continue;
    EXPECT_EQ(suffix.baseLength, test.base);
    EXPECT_EQ(suffix.index, test.index);
    EXPECT_EQ(suffix.last, test.last);
    EXPECT_EQ(XPSPartBaseNameHash(test.name), XPSPartNameHash("pages/1.FPAGE"));
  }
}

TEST(PartNames, ResolveAgainstTheReferringPart) {
  struct Case {
    std::string_view source;
    std::string_view uri;
    const char* resolved;  // null: refused
  };
  pmContext memory;
  std::pmr::string resolved(&memory);
  for (const Case& test :
       {Case{"Documents/1/Pages/1.fpage", "../Resources/font.odttf", "Documents/1/Resources/font.odttf"},
        Case{"Documents/1/Pages/_rels/1.fpage.rels", "1.fpage", "Documents/1/Pages/1.fpage"},
        Case{"_rels/.rels", "FixedDocumentSequence.fdseq", "FixedDocumentSequence.fdseq"},
        Case{"DOCUMENTS/1/PAGES/_RELS/1.FPAGE.RELS", "../../../Resources/f.odttf", "Resources/f.odttf"},
        Case{"_Rels/.rels", "/FixedDocumentSequence.fdseq", "FixedDocumentSequence.fdseq"},
        Case{"Documents/my_rels/1.fpage.rels", "r.icc", "Documents/my_rels/r.icc"},
        Case{"a.fpage", "/Documents/1/FixedDocument.fdoc", "Documents/1/FixedDocument.fdoc"},
        Case{"a/b.fpage", "./../../../x/./y/../z", "x/z"}, Case{"a/b.fpage", "/../x", nullptr},
        Case{"/", "Resources/p.icc", "Resources/p.icc"}, Case{"/", "../p.icc", "p.icc"},
        Case{"/Documents/1/Pages/1.fpage", "../r.icc", "Documents/1/r.icc"},
        Case{"a/b.fpage", "c/../../../x", nullptr}}) {
    SCOPED_TRACE(test.uri);
    const bool ok = XPSPartNameResolve(test.source, test.uri, resolved);
    ASSERT_EQ(ok, test.resolved != nullptr);
    if (ok) {
      EXPECT_EQ(resolved, test.resolved);
    }
  }
  // Blanks go from both ends only; a text of blanks alone, or of none, leaves an empty view at its end.
  for (const auto& [text, trimmed] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {" \t a b\r\n\f", "a b"},
           {"ab", "ab"},
           {"\fa", "a"},
           {"a\n", "a"},
           {"x", "x"},
           {" \v ", "\v"},
           {" \t\r\n\f", ""},
           {"", ""},
           {std::string_view("\0 ", 2), std::string_view("\0", 1)}}) {
    const std::string_view result = XPSTrimWhitespace(text);
    EXPECT_EQ(result, trimmed);
    if (trimmed.empty()) {
      EXPECT_EQ(result.data(), text.data() + text.size());
    }
  }
}

// The Unicode path record of an extra field: the UTF-8 name for the header's name bytes, whose
// CRC-32 it holds.
std::string unicodePathRecord(std::string_view headerName, std::string_view utf8Name) {
  std::string record;
  const auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) record.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(0x7075, 2);
  put(static_cast<std::uint32_t>(5 + utf8Name.size()), 2);
  put(1, 1);
  put(static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(headerName.data()), static_cast<uInt>(headerName.size()))),
      4);
  record += utf8Name;
  return record;
}

// A reference finds its item whether the item and the reference write a character raw or by its
// escape, and only where both name the same character: "+" is no space, an escaped '/' or '\' is no
// separator, an escaped '.' counts in "." and ".." segments as the character does, and an item
// whose writer kept the part name's leading '/' is found as any other. An item name is a file
// name: its '#' and '?' are characters that a reference escapes, its '\' separates folders as
// Windows zippers write them, and a Unicode path record names an item written in the DOS code page.
TEST(PartNames, ReferencesFindItemsWhateverFormEitherSideWrites) {
  const std::vector<PackageItem> items = {
      {"Resources/f%C3%BCnf.otf", "escaped u-umlaut"},
      {"Resources/zw\xC3\xB6lf.otf", "raw o-umlaut"},
      {"Resources/Gro%c3%9f.otf", "lower-case escape"},
      {"Resources/font.otf", "font"},
      {"Resources/a b.png", "raw space"},
      {"Resources/c%20d.png", "escaped space"},
      {"Resources/a+b.png", "plus"},
      {"Resources/x%2Fy.png", "escaped slash"},
      {"Resources/x%5Cy.png", "escaped backslash"},
      {"Resources/100%.png", "lone percent"},
      {"Resources/%7Eme.png", "escaped tilde"},
      {"Resources/\xC3\xA9t\xC3\xA9/p.icc", "raw folder"},
      {"/Resources/rooted.png", "item named from the root"},
      {"Resources/x[1].png", "raw brackets"},
      {"Resources/y%5B2%5D.png", "escaped brackets"},
      {"Resources/C#.png", "raw hash"},
      {"Resources/Q?.png", "raw question mark"},
      {"Resources\\Win\\p.png", "backslashes"},
      {"\\Resources\\lead.png", "leading backslash"},
      {"Resources/caf\x82.png", "code page name",
       unicodePathRecord("Resources/caf\x82.png", "Resources/caf\xC3\xA9.png")},
      {"Resources/old.png", "stale Unicode path", unicodePathRecord("Resources/older.png", "Resources/new.png")},
  };
  Container container(writeZip(items));
  struct Case {
    std::string_view uri;
    const char* resolved;  // null: refused
    const char* data;      // null: no such part
  };
  const std::vector<Case> cases = {
      {"/Resources/f\xC3\xBCnf.otf", "Resources/f%C3%BCnf.otf", "escaped u-umlaut"},
      {"../../../Resources/f\xC3\xBCnf.otf", "Resources/f%C3%BCnf.otf", "escaped u-umlaut"},
      {"/resources/F%c3%bcNF.otf", "resources/F%C3%BCNF.otf", "escaped u-umlaut"},
      {"/Resources/zw%C3%B6lf.otf", "Resources/zw%C3%B6lf.otf", "raw o-umlaut"},
      {"/Resources/zw\xC3\xB6lf.otf", "Resources/zw%C3%B6lf.otf", "raw o-umlaut"},
      {"/Resources/Gro\xC3\x9F.otf", "Resources/Gro%C3%9F.otf", "lower-case escape"},
      {"/Resources/%66ont.otf", "Resources/font.otf", "font"},
      {"/Resources/f%6Fn%74.otf#1", "Resources/font.otf#1", "font"},
      {"/Resources/font.otf", "Resources/font.otf", "font"},
      {"/Resources/a%20b.png", "Resources/a%20b.png", "raw space"},
      {"/Resources/c d.png", "Resources/c%20d.png", "escaped space"},
      {"/Resources/a+b.png", "Resources/a+b.png", "plus"},
      {"/Resources/a%2Bb.png", "Resources/a%2Bb.png", nullptr},
      {"/Resources/c+d.png", "Resources/c+d.png", nullptr},
      {"/Resources/x%2fy.png", "Resources/x%2Fy.png", "escaped slash"},
      {"/Resources/x/y.png", "Resources/x/y.png", nullptr},
      {"/Resources/x\\y.png", "Resources/x%5Cy.png", "escaped backslash"},
      {"/Resources/100%25.png", "Resources/100%25.png", "lone percent"},
      {"/Resources/100%.png", "Resources/100%25.png", "lone percent"},
      {"/Resources/%zz.png", "Resources/%25zz.png", nullptr},
      {"/Resources/~me.png", "Resources/~me.png", "escaped tilde"},
      {"/Resources/%C3%A9t%C3%A9/p.icc", "Resources/%C3%A9t%C3%A9/p.icc", "raw folder"},
      {"/Resources/%C3%A9t%C3%A9/../font.otf", "Resources/font.otf", "font"},
      {"/Resources/%2E%2e/Resources/./%2E/font.otf", "Resources/font.otf", "font"},
      {"/Resources/rooted.png", "Resources/rooted.png", "item named from the root"},
      {"../../../resources/ROOTED.png", "resources/ROOTED.png", "item named from the root"},
      {"/Resources/x%5B1%5D.png", "Resources/x[1].png", "raw brackets"},
      {"/Resources/x%5b1%5d.png", "Resources/x[1].png", "raw brackets"},
      {"/Resources/x[1].png", "Resources/x[1].png", "raw brackets"},
      {"/Resources/y[2].png", "Resources/y[2].png", "escaped brackets"},
      {"/Resources/C%23.png", "Resources/C%23.png", "raw hash"},
      {"/Resources/C%23.png#1", "Resources/C%23.png#1", "raw hash"},
      {"/Resources/Q%3F.png", "Resources/Q%3F.png", "raw question mark"},
      {"/Resources/Win/p.png", "Resources/Win/p.png", "backslashes"},
      {"../../../Resources/lead.png", "Resources/lead.png", "leading backslash"},
      {"/Resources/caf%C3%A9.png", "Resources/caf%C3%A9.png", "code page name"},
      {"/Resources/old.png", "Resources/old.png", "stale Unicode path"},
      {"/Resources/new.png", "Resources/new.png", nullptr},
      {"/%2E%2E/font.otf", nullptr, nullptr},
      {"/Resources/../../font.otf", nullptr, nullptr},
  };
  pmContext memory;
  std::pmr::string resolved(&memory);
  std::pmr::string again(&memory);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.uri);
    const bool ok = XPSPartNameResolve("Documents/1/Pages/1.fpage", test.uri, resolved);
    ASSERT_EQ(ok, test.resolved != nullptr);
    if (!ok) continue;
    EXPECT_EQ(resolved, test.resolved);
    // A name that is canonical already is its own form, as when a page's profile is named again
    // from the root.
    ASSERT_TRUE(XPSPartNameResolve("", "/" + std::string(resolved), again));
    EXPECT_EQ(again, resolved);
    PartPointer part;
    const std::string_view name = std::string_view(resolved).substr(0, resolved.find('#'));
    const XPSResult fetched = container.directory.XPSPartDirFetch(name, part);
    if (test.data == nullptr) {
      EXPECT_EQ(fetched, XPSResult::NotFound);
    } else {
      EXPECT_EQ(fetched, XPSResult::Ok);
      if (part) {
        EXPECT_EQ(readAll(*part), test.data);
      }
    }
  }
  EXPECT_EQ(container.log.text(), "");
  // A name with nothing to change keeps its storage.
  std::pmr::string plain("Documents/1/Pages/[Content_Types]-x_y~z.fpage", &memory);
  const char* storage = plain.data();
  XPSPartNameCanonicalise(plain);
  EXPECT_EQ(plain.data(), storage);
}

TEST(ZipReader, EndsAtTheCentralDirectoryAndReadsTheJobToItsEnd) {
  Container container(writeZip({{"a.xml", "<a/>"}, {"b.bin", std::string(300000, 'b')}}, {.comment = "ten bytes!"}), 7);
  PartPointer part;
  ASSERT_EQ(container.reader.XPSZipNextPart(part), XPSResult::Ok);
  EXPECT_EQ(part->XPSPartName(), "a.xml");
  EXPECT_EQ(readAll(*part), "<a/>");
  ASSERT_EQ(container.reader.XPSZipNextPart(part), XPSResult::Ok);
  EXPECT_EQ(part->XPSPartSize(), 300000U);
  EXPECT_EQ(readAll(*part), std::string(300000, 'b'));
  EXPECT_EQ(container.reader.XPSZipNextPart(part), XPSResult::NotFound);
  EXPECT_EQ(container.input.consumed(), container.zip.size());
  EXPECT_EQ(container.reader.XPSZipNextPart(part), XPSResult::NotFound);
}

TEST(ZipReader, AnEmptyPackageIsLeftUnread) {
  const std::string zip = writeZip({{"a", "b"}});
  Container container(zip.substr(zip.find("PK\x01\x02")));
  PartPointer part;
  EXPECT_EQ(container.reader.XPSZipNextPart(part), XPSResult::NotFound);
  EXPECT_LT(container.input.consumed(), 4U);
}

TEST(ZipReader, StoredStreamsRewindAndRefuseOverconsumption) {
  Container container(writeZip({{"a.txt", "hello"}}, {.method = ZipMethod::Stored}));
  PartPointer part;
  ASSERT_EQ(container.reader.XPSZipNextPart(part), XPSResult::Ok);
  pmUnique<XPSInputStream> stream;
  ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
  ByteSpan bytes;
  ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);
  ASSERT_EQ(stream->XPSInputStreamConsume(2), XPSResult::Ok);
  ASSERT_EQ(stream->XPSInputStreamRewind(), XPSResult::Ok);
  ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);
  EXPECT_EQ(asText(bytes), "llo");
  EXPECT_EQ(stream->XPSInputStreamConsume(8), XPSResult::InvalidValue);
  EXPECT_THAT(container.log.text(), HasSubstr("Error trying to consume more data than was requested"));
}

TEST(ZipReader, CorruptDeflateDataFailsTheStream) {
  std::string zip = writeZip({{"a.txt", std::string(1000, 'x') + "tail"}});
  zip[40] = static_cast<char>(0xFF);  // inside the compressed data
  Container container(zip);
  PartPointer part;
  ASSERT_EQ(container.reader.XPSZipNextPart(part), XPSResult::Ok);
  pmUnique<XPSInputStream> stream;
  ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
  XPSResult code = XPSResult::Ok;
  for (ByteSpan bytes; (code = stream->XPSInputStreamRequest(bytes)) == XPSResult::Ok && !bytes.empty();)
    ASSERT_EQ(stream->XPSInputStreamConsume(bytes.size()), XPSResult::Ok);
  EXPECT_EQ(code, XPSResult::InternalError);
  EXPECT_THAT(container.log.text(), HasSubstr("from ZIP inflate"));
}

// Deflated items that hold all their bytes without a final block: an empty item whose writer wrote
// no compressed bytes at all (as pieces that close a stream often are), and data that a writer
// flushed but never finished. Both read as their data; cut-off data still fails.
TEST(ZipReader, DeflatedDataWithoutAFinalBlockReadsWhenItHoldsAllItsBytes) {
  const std::string text = std::string(5000, 'q') + "end";
  z_stream zlib{};
  ASSERT_EQ(deflateInit2(&zlib, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string flushed(deflateBound(&zlib, text.size()) + 16, '\0');
  zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zlib.avail_in = static_cast<uInt>(text.size());
  zlib.next_out = reinterpret_cast<Bytef*>(flushed.data());
  zlib.avail_out = static_cast<uInt>(flushed.size());
  ASSERT_EQ(deflate(&zlib, Z_SYNC_FLUSH), Z_OK);
  flushed.resize(zlib.total_out);
  deflateEnd(&zlib);

  struct Case {
    const char* name;
    std::string compressed;
    std::uint32_t size;  // as the header says
    XPSResult code;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"no compressed bytes", "", 0, XPSResult::Ok, ""},
      {"flushed, not finished", flushed, static_cast<std::uint32_t>(text.size()), XPSResult::Ok, text},
      {"flushed, cut short", flushed.substr(0, flushed.size() - 6), static_cast<std::uint32_t>(text.size()),
       XPSResult::InternalError, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The compressed bytes go in as they are, under the deflate method's code.
    std::string zip = writeZip({{"a.xml", test.compressed}}, {.method = ZipMethod::Stored, .methodCode = 8});
    for (int i = 0; i < 4; ++i) zip[22 + i] = static_cast<char>(test.size >> (8 * i) & 0xFF);
    Container container(zip);
    PartPointer part;
    ASSERT_EQ(container.reader.XPSZipNextPart(part), XPSResult::Ok);
    pmUnique<XPSInputStream> stream;
    ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
    std::string read;
    XPSResult code = XPSResult::Ok;
    for (ByteSpan bytes; (code = stream->XPSInputStreamRequest(bytes)) == XPSResult::Ok && !bytes.empty();) {
      read += asText(bytes);
      ASSERT_EQ(stream->XPSInputStreamConsume(bytes.size()), XPSResult::Ok);
    }
    EXPECT_EQ(code, test.code) << container.log.text();
    if (test.code == XPSResult::Ok) {
      EXPECT_EQ(read, test.data);
    }
  }
}

TEST(PartDirectory, FetchesByNameInAnyCaseAndKeepsRemovedPartsReadable) {
  Container container(writeZip({{"documents/1/pages/2.FPAGE", "page"}, {"x", "y"}}));
  PartPointer part;
  ASSERT_EQ(container.directory.XPSPartDirFetch("Documents/1/Pages/2.fpage", part), XPSResult::Ok);
  pmUnique<XPSInputStream> stream;
  ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
  part.reset();
  ASSERT_EQ(container.directory.XPSPartDirRemove("DOCUMENTS/1/pages/2.fpage"), XPSResult::Ok);
  EXPECT_EQ(container.directory.XPSPartDirFind("documents/1/pages/2.FPAGE", part), XPSResult::NotFound);
  ByteSpan bytes;
  ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);
  EXPECT_EQ(asText(bytes), "page");
  EXPECT_EQ(container.directory.XPSPartDirFetch("absent", part), XPSResult::NotFound);
}

// A package of many parts: each lookup still compares a few names, every part is found, and of
// two parts of one name (filed before and after the table grows) the newer is found first, the
// older once the newer is removed.
TEST(PartDirectory, KeepsLookupsShortAndTheNewestOfANameFirstAsItGrows) {
  constexpr int kParts = 20000;
  constexpr std::size_t kShortChain = 16;  // a directory of fixed size would hold chains of about 80
  std::vector<PackageItem> items{{"dup", "old"}};
  for (int i = 0; i < kParts; ++i) {
    items.push_back({"p/" + std::to_string(i), std::to_string(i)});
    if (i == kParts / 4) items.push_back({"DUP", "new"});
    if (i == kParts / 2) items.push_back({"A.xml/[0].piece", "a0"});
  }
  items.push_back({"A.xml/[1].last.piece", "a1"});
  Container container(writeZip(items));
  PartPointer part;
  ASSERT_EQ(container.directory.XPSPartDirFetch("absent", part), XPSResult::NotFound);
  EXPECT_LE(container.directory.XPSPartDirLongestChain(), kShortChain);
  for (int i = 0; i < kParts; ++i) {
    ASSERT_EQ(container.directory.XPSPartDirFind("P/" + std::to_string(i), part), XPSResult::Ok) << i;
    ASSERT_EQ(readAll(*part), std::to_string(i));
  }
  ASSERT_EQ(container.directory.XPSPartDirFind("a.xml", part), XPSResult::Ok);
  EXPECT_EQ(readAll(*part), "a0a1");
  for (const char* data : {"new", "old"}) {
    ASSERT_EQ(container.directory.XPSPartDirFind("dup", part), XPSResult::Ok);
    EXPECT_EQ(readAll(*part), data);
    ASSERT_EQ(container.directory.XPSPartDirRemove("Dup"), XPSResult::Ok);
  }
  EXPECT_EQ(container.directory.XPSPartDirFind("dup", part), XPSResult::NotFound);
}

// A listener that reads ahead while it sees a part, as the relationships collector does when it
// checks a thumbnail: the part that the outer fetch waits for is filed by the nested pull.
class ReadingAhead final : public NewPartListener {
 public:
  explicit ReadingAhead(PartDirectory& directory) : directory_(directory) {}
  XPSResult XPSNewPart(PartPointer& part) override {
    if (part->XPSPartName() != "control") return XPSResult::Ok;
    part.reset();
    PartPointer next;
    return directory_.XPSPartDirFetchNext(next);
  }

 private:
  PartDirectory& directory_;
};

TEST(PartDirectory, FindsAPartThatANestedPullFiled) {
  Container container(writeZip({{"control", "c"}, {"wanted", "w"}, {"later", "l"}}));
  ReadingAhead listener(container.directory);
  ASSERT_EQ(container.directory.XPSPartDirSetNewPartCallback(&listener), XPSResult::Ok);
  EXPECT_EQ(container.directory.XPSPartDirSetNewPartCallback(&listener), XPSResult::LimitExceeded);
  PartPointer part;
  ASSERT_EQ(container.directory.XPSPartDirFetch("wanted", part), XPSResult::Ok);
  EXPECT_EQ(readAll(*part), "w");
  EXPECT_EQ(container.directory.XPSPartDirFind("later", part), XPSResult::NotFound);
}

TEST(Pieces, JoinInterleavedItemsAndReadAheadForMissingOnes) {
  Container container(writeZip({{"A.xml/[0].piece", "first "}, {"B.xml", "b"}, {"A.xml/[1].LAST.piece", "second"}}));
  PartPointer part;
  ASSERT_EQ(container.directory.XPSPartDirFetch("a.xml", part), XPSResult::Ok);
  ASSERT_TRUE(part->isPieced());
  PartPointer other;
  EXPECT_EQ(container.directory.XPSPartDirFind("B.xml", other), XPSResult::NotFound);

  pmUnique<XPSInputStream> stream;
  ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
  ByteSpan bytes;
  ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);
  EXPECT_EQ(asText(bytes), "first ");
  ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);  // pulls B.xml on the way
  EXPECT_EQ(asText(bytes), "second");
  EXPECT_EQ(container.directory.XPSPartDirFind("B.xml", other), XPSResult::Ok);

  // Taking back across the boundary hands out both pieces again; consuming across it goes on.
  ASSERT_EQ(stream->XPSInputStreamConsume(3), XPSResult::Ok);
  ASSERT_EQ(stream->XPSInputStreamRewind(), XPSResult::Ok);
  std::string again;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);
    again += asText(bytes);
  }
  EXPECT_EQ(again, "st second");
  ASSERT_EQ(stream->XPSInputStreamConsume(9), XPSResult::Ok);
  ASSERT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::Ok);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(part->XPSPartSize(), 12U);
}

TEST(Pieces, AHugeIndexCostsOneEntry) {
  Container container(writeZip({{"A.xml/[4000000000].piece", "x"}}));
  PartPointer part;
  ASSERT_EQ(container.directory.XPSPartDirFetch("A.xml", part), XPSResult::Ok);
  EXPECT_LT(container.memory.bytesInUse(), 1U << 20);
  pmUnique<XPSInputStream> stream;
  ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
  ByteSpan bytes;
  EXPECT_EQ(stream->XPSInputStreamRequest(bytes), XPSResult::NotFound);  // piece 0 never comes
}

// Bytes that deflate partly: noise, with a stretch of one letter in every other 4 KiB.
std::string partData(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 2 == 1 ? static_cast<char>('a' + seed % 26) : static_cast<char>(random());
  return data;
}

// The part cut unevenly, its first pieces one and three bytes long, as pieces named for it.
std::vector<PackageItem> unevenPieces(const std::string& name, const std::string& data) {
  std::vector<std::size_t> cuts = {0, std::min<std::size_t>(1, data.size()), std::min<std::size_t>(4, data.size())};
  for (std::size_t i = 1; i <= 3; ++i) cuts.push_back(cuts[2] + (data.size() - cuts[2]) * i / 3);
  std::vector<PackageItem> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const std::string suffix = "/[" + std::to_string(i) + (i + 2 == cuts.size() ? "].last.piece" : "].piece");
    pieces.push_back({name + suffix, data.substr(cuts[i], cuts[i + 1] - cuts[i])});
  }
  return pieces;
}

// A reader that needs a part whole reads it where the part holds it in one run: a stored item, or
// stored pieces gathered into one run that takes their place, so that the part is held once. Pieces
// that a stream still reads, or deflated ones, are left as they are, and the reader copies them; a
// copy to keep takes the place of the part's data where no stream reads that.
TEST(PartStreams, StoredPartsNeededWholeAreHeldInOneRun) {
  const std::string data = partData(std::size_t{3} << 20, 4);
  const struct {
    const char* what;
    ZipMethod method;
    bool pieced, streamOpen, held;
  } cases[] = {
      {"stored", ZipMethod::Stored, false, false, true},
      {"stored, a stream open", ZipMethod::Stored, false, true, true},
      {"stored pieces", ZipMethod::Stored, true, false, true},
      {"stored pieces, a stream open", ZipMethod::Stored, true, true, false},
      {"deflated", ZipMethod::Deflated, false, false, false},
      {"deflated, a stream open", ZipMethod::Deflated, false, true, false},
      {"deflated pieces", ZipMethod::Deflated, true, false, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::vector<PackageItem> items =
        test.pieced ? unevenPieces("part.bin", data) : std::vector<PackageItem>{{"part.bin", data}};
    Container container(writeZip(items, {.method = test.method}));
    PartPointer part;
    ASSERT_EQ(container.directory.XPSPartDirFetch("part.bin", part), XPSResult::Ok);
    pmUnique<XPSInputStream> open;
    if (test.streamOpen) {
      ASSERT_EQ(part->XPSPartOpenStream(open), XPSResult::Ok);
    }
    ASSERT_EQ(part->XPSPartSize(), data.size());  // every piece read
    const std::size_t before = container.memory.bytesInUse();
    const std::span<std::uint8_t> held = part->XPSPartHeldBytes();
    ASSERT_EQ(!held.empty(), test.held);
    if (!test.held) {
      EXPECT_EQ(container.memory.bytesInUse(), before);
      // Read whole into a copy, which the part takes in place of its own data where no stream
      // reads that: then the memory holds the part's bytes once.
      pmUnique<XPSInputStream> stream;
      ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
      pmBuffer<std::uint8_t> copy;
      ASSERT_EQ(XPSInputStreamReadAll(*stream, container.memory, SIZE_MAX, data.size(), copy), XPSResult::Ok);
      stream.reset();
      const std::uint8_t* const copied = copy.data();
      const std::span<std::uint8_t> adopted = part->XPSPartAdopt(copy);
      ASSERT_EQ(adopted.empty(), test.streamOpen);
      if (test.streamOpen) {
        EXPECT_EQ(copy.data(), copied);
        continue;
      }
      EXPECT_EQ(adopted.data(), copied);
      EXPECT_TRUE(copy.empty());
      EXPECT_LT(container.memory.bytesInUse(), data.size() + 65536);
      EXPECT_EQ(part->XPSPartHeldBytes().data(), copied);
      EXPECT_TRUE(readAll(*part) == data);
      continue;
    }
    EXPECT_TRUE(asText(held) == data);
    // Nothing more is held: the gathered pieces are gone.
    EXPECT_LE(container.memory.bytesInUse(), before);
    EXPECT_EQ(part->XPSPartHeldBytes().data(), held.data());
    EXPECT_EQ(part->XPSPartSize(), data.size());
    open.reset();
    EXPECT_TRUE(readAll(*part) == data);
  }
}

// A part that counts the streams opened on the part it stands for.
class CountedPart final : public XPSPart {
 public:
  explicit CountedPart(PartPointer part) : part_(std::move(part)) {}
  std::string_view XPSPartName() const override { return part_->XPSPartName(); }
  std::uint32_t XPSPartSize() override { return part_->XPSPartSize(); }
  XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) override {
    ++opens;
    return part_->XPSPartOpenStream(stream);
  }
  void XPSPartCompact() override { part_->XPSPartCompact(); }
  bool isPieced() const override { return part_->isPieced(); }
  std::span<std::uint8_t> XPSPartHeldBytes() override { return part_->XPSPartHeldBytes(); }
  int opens = 0;

 private:
  PartPointer part_;
};

// Whatever the part's size, compression, descriptor and pieces, and the windows in which the job
// arrives, every reader gets the part's bytes: those that take a part whole (fonts, images, and
// through the same loop profiles and tickets), and the decoders that copy it a buffer at a time.
TEST(PartStreams, HandEveryReaderThePartsBytes) {
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537}, std::size_t{131072},
        std::size_t{131073}, std::size_t{200000}, std::size_t{1} << 20, std::size_t{8} << 20}) {
    const std::string wanted = partData(size, 1);
    const std::string other = partData(size / 3 + 5, 2);
    for (const auto& [method, sizes] :
         {std::pair{ZipMethod::Stored, ZipSizes::InHeader}, std::pair{ZipMethod::Deflated, ZipSizes::InHeader},
          std::pair{ZipMethod::Stored, ZipSizes::UnsignedDescriptor},
          std::pair{ZipMethod::Deflated, ZipSizes::Descriptor}}) {
      for (const bool pieced : {false, true}) {
        std::vector<PackageItem> items;
        if (pieced) {
          // The pieces of the two parts in turn, so that reading one files the other's on the way.
          const auto first = unevenPieces("wanted.bin", wanted);
          const auto second = unevenPieces("other.bin", other);
          for (std::size_t i = 0; i < first.size(); ++i) items.insert(items.end(), {first[i], second[i]});
        } else {
          items = {{"other.bin", other}, {"wanted.bin", wanted}};
        }
        const std::string zip = writeZip(items, {.method = method, .sizes = sizes});
        for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{32768}}) {
          SCOPED_TRACE(::testing::Message()
                       << size << " bytes, method " << static_cast<int>(method) << ", sizes " << static_cast<int>(sizes)
                       << (pieced ? ", in pieces" : ", whole") << ", windows of " << window);
          Container container(zip, window);
          PartPointer part;
          ASSERT_EQ(container.directory.XPSPartDirFetch("wanted.bin", part), XPSResult::Ok);
          EXPECT_EQ(part->XPSPartSize(), size);

          pmUnique<XPSInputStream> stream;
          ASSERT_EQ(part->XPSPartOpenStream(stream), XPSResult::Ok);
          pmBuffer<std::uint8_t> whole;
          ASSERT_EQ(XPSInputStreamReadAll(*stream, container.memory, std::numeric_limits<std::size_t>::max(),
                                          part->XPSPartSize(), whole),
                    XPSResult::Ok);
          EXPECT_TRUE(asText(whole.span()) == wanted);

          RecordingLog log;
          PartImageSource source(part, log, "wanted.bin");
          const ImageDecodeContext context{container.memory, log, "wanted.bin"};
          ImageBytes image;
          ASSERT_EQ(XPSImageReadWhole(context, source, image), XPSResult::Ok);
          EXPECT_TRUE(asText(image.span()) == wanted);

          // The first bytes, as a format is told from them, and then the whole part from its first
          // byte: more or fewer than the stream's first run holds.
          // A part that is not pieced is read from the stream that the look opened, not inflated
          // again from its start.
          for (const std::size_t peek : {std::size_t{8}, std::size_t{40000}}) {
            const auto counted = std::make_shared<CountedPart>(part);
            PartImageSource looked(counted, log, "wanted.bin");
            std::vector<std::uint8_t> first(peek);
            std::size_t count = 0;
            ASSERT_EQ(looked.XPSImageSourcePeek(first, count), XPSResult::Ok);
            ASSERT_EQ(count, std::min(peek, size));
            EXPECT_TRUE(asText(ByteSpan(first.data(), count)) == wanted.substr(0, count));
            ASSERT_EQ(XPSImageReadWhole(context, looked, image), XPSResult::Ok);
            EXPECT_TRUE(asText(image.span()) == wanted);
            if (!pieced && peek <= size) {
              EXPECT_EQ(counted->opens, 1) << peek;
            }
          }

          // A buffer at a time, as the streaming decoders read: of an odd size, so that copies
          // end inside the stream's blocks; after a look at the first bytes, which it reads again.
          std::array<std::uint8_t, 26> signature{};
          std::size_t signatureBytes = 0;
          ASSERT_EQ(source.XPSImageSourcePeek(signature, signatureBytes), XPSResult::Ok);
          XPSInputStream* copied = nullptr;
          ASSERT_EQ(source.XPSImageSourceOpen(copied), XPSResult::Ok);
          std::string streamed;
          std::array<std::uint8_t, 1000> buffer{};
          for (std::size_t count = buffer.size(); count == buffer.size();) {
            ASSERT_EQ(XPSImageStreamRead(*copied, buffer, count), XPSResult::Ok);
            streamed += asText(ByteSpan(buffer.data(), count));
          }
          EXPECT_TRUE(streamed == wanted);

          PartPointer second;
          ASSERT_EQ(container.directory.XPSPartDirFetch("other.bin", second), XPSResult::Ok);
          EXPECT_TRUE(readAll(*second) == other);
        }
      }
    }
  }
}

}  // namespace
}  // namespace xpsrender::testing
