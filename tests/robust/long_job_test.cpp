// A long streamed job holds what its pages still need, not what they have used: with discard
// control, each page's image goes once the next page begins, and the job's memory stays near that
// of a short one, but for its list of pages.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "robust/job_harness.h"
#include "support/image_fixtures.h"
#include "support/package_writer.h"

namespace xpsrender::robust {
namespace {

using testing::PackageItem;

// Each page draws an image of its own. The items come as a streaming producer writes them: the
// control parts and the page list first, then for each page its image, its relationships, the page
// and, with discard control, a piece of the control that lets the image go when the next page begins.
std::string interleavedJob(std::size_t pages, bool discard) {
  testing::DocumentBuilder builder;
  if (discard) builder.addRootRelationship(testing::kDiscardControlType, "/Discard.dcf");
  std::vector<std::string> pageNames;
  for (std::size_t k = 0; k < pages; ++k) {
    const std::string image = "/Resources/image" + std::to_string(k) + ".png";
    pageNames.push_back(builder.addPage(
        1,
        R"(<FixedPage Width="96" Height="96"><Path Data="M 8,8 L 40,8 40,40 8,40 Z"><Path.Fill>)"
        R"(<ImageBrush ImageSource=")" +
            image +
            R"(" Viewbox="0,0,32,32" ViewboxUnits="Absolute" Viewport="8,8,32,32" ViewportUnits="Absolute"/>)"
            R"(</Path.Fill></Path></FixedPage>)",
        testing::relationshipsPart({{testing::kRequiredResourceType, image, "R0"}})));
  }
  const std::vector<PackageItem> built = builder.items();
  std::vector<PackageItem> items(built.begin(), built.begin() + 3);  // content types, root, sequence
  // The sequence's relationships, ahead of it, tell that it has no ticket of its own.
  items.insert(items.begin() + 2, {"_rels/FixedDocumentSequence.fdseq.rels", testing::relationshipsPart({})});
  items.push_back(built[3]);  // the document
  for (std::size_t k = 0; k < pages; ++k) {
    // Noise, which does not compress: an image that stays is seen.
    Picture picture = codedPicture(32, 32, 3);
    std::uint32_t noise = 2463534242U + static_cast<std::uint32_t>(k);
    for (std::uint8_t& sample : picture.samples) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      sample = static_cast<std::uint8_t>(noise >> 24);
    }
    const Bytes png = encodePNG(picture);
    items.push_back({"Resources/image" + std::to_string(k) + ".png", std::string(png.begin(), png.end())});
    const std::string& page = pageNames[k];
    const std::size_t slash = page.rfind('/');
    const std::size_t at = 4 + 2 * k;  // the page, then its relationships, in the built order
    items.push_back({page.substr(0, slash + 1) + "_rels/" + page.substr(slash + 1) + ".rels", built[at + 1].data});
    items.push_back(built[at]);
    if (!discard) continue;
    std::string piece =
        k == 0 ? R"(<DiscardControl xmlns="http://schemas.microsoft.com/xps/2005/06/discard-control">)" : "";
    if (k + 1 < pages) {
      piece += "<Discard SentinelPage=\"/" + pageNames[k + 1] + "\" Target=\"/Resources/image" + std::to_string(k) +
               ".png\"/>";
    }
    if (k + 1 == pages) piece += "</DiscardControl>";
    items.push_back(
        {"Discard.dcf/[" + std::to_string(k) + "]" + (k + 1 == pages ? ".last" : "") + ".piece", std::move(piece)});
  }
  return testing::writeZip(items);
}

TEST(LongJob, DiscardControlKeepsTheMemoryOfAnInterleavedJobBoundedByItsPageList) {
  constexpr std::size_t kShort = 100;
  constexpr std::size_t kLong = 2000;
  std::size_t peaks[2][2] = {};
  for (const bool discard : {false, true}) {
    for (const std::size_t pages : {kShort, kLong}) {
      const JobRun run = runJob(interleavedJob(pages, discard));
      ASSERT_EQ(run.interpreted, XPSResult::Ok);
      ASSERT_EQ(run.pages.size(), pages);
      EXPECT_EQ(run.leakedBytes, 0u);
      peaks[discard ? 1 : 0][pages == kLong ? 1 : 0] = run.peakBytes;
    }
  }
  const auto perPage = [&](const std::size_t(&peak)[2]) { return (peak[1] - peak[0]) / (kLong - kShort); };
  // Without discard control every image stays, for a later page might draw it: the measure sees that.
  const std::size_t kept = perPage(peaks[0]);
  EXPECT_GT(kept, 3000u);
  // With it, a page costs its entry in the page list and its sentinel's name, not its image.
  const std::size_t discarded = perPage(peaks[1]);
  EXPECT_LT(discarded, 264u) << "short " << peaks[1][0] << " long " << peaks[1][1] << " kept " << kept;
}

// A document saved with its structure: each page has a story fragments part that says how its text
// flows (written ahead of the page, as word processors do), and the document an outline of all pages.
std::string structuredJob(std::size_t pages, bool structure) {
  constexpr std::string_view kStoryFragmentsType = "http://schemas.microsoft.com/xps/2005/06/storyfragments";
  testing::DocumentBuilder builder;
  std::vector<std::string> fragments;
  std::string outline;
  std::uint32_t noise = 2463534242U;
  for (std::size_t k = 0; k < pages; ++k) {
    const std::string fragment = "/Documents/1/Structure/Fragments/" + std::to_string(k + 1) + ".frag";
    // Names that do not compress, so that a fragment that stays is seen.
    std::string body = R"(<StoryFragments xmlns="http://schemas.microsoft.com/xps/2005/06/documentstructure">)"
                       R"(<StoryFragment StoryName="Body" FragmentType="Content"><SectionStructure>)";
    for (int paragraph = 0; paragraph < 40; ++paragraph) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      body +=
          "<ParagraphStructure><NamedElement NameReference=\"P" + std::to_string(noise) + "\"/></ParagraphStructure>";
    }
    fragments.push_back(body + "</SectionStructure></StoryFragment></StoryFragments>");
    outline += "<OutlineEntry OutlineLevel=\"1\" OutlineTarget=\"" + std::to_string(k + 1) + ".fpage\"/>";
    builder.addPage(
        1, R"(<FixedPage Width="96" Height="96"><Path Data="M 8,8 L 40,8 40,40 Z" Fill="#FF0000"/></FixedPage>)",
        testing::relationshipsPart({{kStoryFragmentsType, fragment, "R0"}}));
  }
  std::vector<PackageItem> items = builder.items();
  const std::string types =
      "<Default Extension=\"frag\" ContentType=\"application/vnd.ms-package.xps-storyfragments+xml\"/>"
      "<Default Extension=\"struct\" "
      "ContentType=\"application/vnd.ms-package.xps-documentstructure+xml\"/></Types>";
  items[0].data.replace(items[0].data.rfind("</Types>"), 8, types);
  // The sequence's relationships, ahead of it, tell that it has no ticket of its own.
  items.insert(items.begin() + 2, {"_rels/FixedDocumentSequence.fdseq.rels", testing::relationshipsPart({})});
  std::vector<PackageItem> ordered(items.begin(), items.begin() + 5);  // up to the document
  if (structure) {
    ordered.push_back({"Documents/1/Structure/DocStructure.struct",
                       R"(<DocumentStructure xmlns="http://schemas.microsoft.com/xps/2005/06/documentstructure">)"
                       "<DocumentStructure.Outline><DocumentOutline>" +
                           outline + "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>"});
  }
  for (std::size_t k = 0; k < pages; ++k) {
    if (structure)
      ordered.push_back({"Documents/1/Structure/Fragments/" + std::to_string(k + 1) + ".frag", fragments[k]});
    ordered.push_back(items[5 + 2 * k]);  // the page, then its relationships
    ordered.push_back(items[6 + 2 * k]);
  }
  return testing::writeZip(ordered);
}

TEST(LongJob, TheStructureOfADocumentDoesNotStayWithTheJob) {
  constexpr std::size_t kShort = 100;
  constexpr std::size_t kLong = 1500;
  std::size_t growth[2] = {};
  std::vector<PageImage> printed[2];
  for (const bool structure : {false, true}) {
    std::size_t peaks[2] = {};
    for (const std::size_t pages : {kShort, kLong}) {
      const JobRun run = runJob(structuredJob(pages, structure));
      ASSERT_EQ(run.interpreted, XPSResult::Ok);
      ASSERT_EQ(run.pages.size(), pages);
      EXPECT_EQ(run.leakedBytes, 0u);
      peaks[pages == kLong ? 1 : 0] = run.peakBytes;
      if (pages == kShort) printed[structure ? 1 : 0] = run.pages;
    }
    growth[structure ? 1 : 0] = (peaks[1] - peaks[0]) / (kLong - kShort);
  }
  EXPECT_EQ(printed[0], printed[1]);
  // A fragment takes over a kilobyte; a page of the structured document costs what a plain one does.
  EXPECT_LT(growth[1], growth[0] + 64) << "plain " << growth[0] << " structured " << growth[1];
}

// Pages that each name one of `dictionaries` remote dictionary parts in turn, each about a
// megabyte once parsed: page k and page k + `dictionaries` are the same page. With `brushOnFirst`,
// the first dictionary also holds an image brush, which the first page alone draws and whose image
// it alone lists among its resources.
std::string dictionaryJob(std::size_t dictionaries, std::size_t pages, bool brushOnFirst = false) {
  testing::DocumentBuilder builder;
  const std::string image = "/Resources/image.png";
  if (brushOnFirst) {
    const Bytes png = encodePNG(codedPicture(8, 8, 3));
    builder.addPart(image.substr(1), std::string(png.begin(), png.end()));
  }
  for (std::size_t d = 0; d < dictionaries; ++d) {
    std::string entries;
    if (d == 0 && brushOnFirst)
      entries = R"(<ImageBrush x:Key="I" ImageSource=")" + image +
                R"(" Viewbox="0,0,8,8" ViewboxUnits="Absolute" Viewport="40,40,40,40" ViewportUnits="Absolute"/>)";
    for (std::size_t key = 0; key < 2400; ++key) {
      const std::string at = std::to_string((d * 7 + key) % 80);
      entries +=
          "<PathGeometry x:Key=\"G" + std::to_string(key) + "\" Figures=\"M " + at + ",8 L 90," + at + " 20,90 Z\"/>";
    }
    builder.addPart("Resources/d" + std::to_string(d) + ".dict",
                    R"(<ResourceDictionary xmlns="http://schemas.microsoft.com/xps/2005/06" )"
                    R"(xmlns:x="http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key">)" +
                        entries + "</ResourceDictionary>");
  }
  for (std::size_t k = 0; k < pages; ++k) {
    const std::string dictionary = "/Resources/d" + std::to_string(k % dictionaries) + ".dict";
    const bool brush = brushOnFirst && k == 0;
    builder.addPage(1,
                    R"(<FixedPage Width="96" Height="96"><FixedPage.Resources><ResourceDictionary Source=")" +
                        dictionary + R"("/></FixedPage.Resources><Path Data="{StaticResource G7}" Fill="#FF0000"/>)" +
                        (brush ? R"(<Path Data="M 40,40 L 80,40 80,80 Z" Fill="{StaticResource I}"/>)" : "") +
                        "</FixedPage>",
                    brush ? testing::relationshipsPart({{testing::kRequiredResourceType, dictionary, "R0"},
                                                        {testing::kRequiredResourceType, image, "R1"}})
                          : testing::relationshipsPart({{testing::kRequiredResourceType, dictionary, "R0"}}));
  }
  std::vector<PackageItem> items = builder.items();
  items[0].data.replace(items[0].data.rfind("</Types>"), 8,
                        "<Default Extension=\"dict\" "
                        "ContentType=\"application/vnd.ms-package.xps-resourcedictionary+xml\"/></Types>");
  return testing::writeZip(items);
}

TEST(LongJob, TheDictionariesOfEarlierPagesAreParsedAgainRatherThanAllKept) {
  constexpr std::size_t kDictionaries = 120;
  const JobRun run = runJob(dictionaryJob(kDictionaries, 2 * kDictionaries));
  ASSERT_EQ(run.interpreted, XPSResult::Ok);
  ASSERT_EQ(run.pages.size(), 2 * kDictionaries);
  EXPECT_EQ(run.leakedBytes, 0u);
  // Each dictionary takes about a megabyte parsed: all of them kept would take twice the limit.
  EXPECT_LT(run.peakBytes, std::size_t{100} << 20);
  for (std::size_t k = 0; k < kDictionaries; ++k) EXPECT_EQ(run.pages[k], run.pages[k + kDictionaries]) << k;
  EXPECT_NE(run.pages[0], run.pages[1]);
}

TEST(LongJob, ADictionaryParsedAgainGivesWhatItsFirstParseGave) {
  // The last page names the first dictionary again, long after it was let go, for one geometry,
  // and lists the dictionary alone: the image that another of its brushes names is not its own.
  constexpr std::size_t kDictionaries = 120;
  const JobRun run = runJob(dictionaryJob(kDictionaries, kDictionaries + 1, true));
  ASSERT_EQ(run.interpreted, XPSResult::Ok);
  ASSERT_EQ(run.pages.size(), kDictionaries + 1);
  const JobRun alone = runJob(dictionaryJob(1, 1));
  ASSERT_EQ(alone.pages.size(), 1u);
  EXPECT_EQ(run.pages[kDictionaries], alone.pages[0]);
  EXPECT_NE(run.pages[0], alone.pages[0]);  // the first page draws the image too
}

}  // namespace
}  // namespace xpsrender::robust
