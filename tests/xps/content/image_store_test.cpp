// Brushes of one image part share its decoded rows: pages print the same as when every brush has
// an image part of its own, and the job keeps the images it drew last.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/image_fixtures.h"
#include "support/page_printer.h"
#include "xps/content/image_store.h"

namespace xpsrender {
namespace {

using testing::PrintedPage;

std::string asText(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The limit that stores made meanwhile take.
class KeptLimit {
 public:
  explicit KeptLimit(std::size_t bytes) : was_(XPSImageStore::keptLimit) { XPSImageStore::keptLimit = bytes; }
  ~KeptLimit() { XPSImageStore::keptLimit = was_; }
  KeptLimit(const KeptLimit&) = delete;
  KeptLimit& operator=(const KeptLimit&) = delete;

 private:
  std::size_t was_;
};

struct Image {
  std::string file;  // the part's name ends so, which gives its format
  std::string data;
  std::uint32_t width, height;
};

// A profile that claims, in its header, the id that every profile made here claims.
Bytes claimingOneId(Bytes profile) {
  constexpr std::size_t kIdAt = 84, kIdBytes = 16;
  for (std::size_t i = 0; i < kIdBytes; ++i) profile[kIdAt + i] = static_cast<std::uint8_t>(0x5A + i);
  return profile;
}

std::vector<Image> images() {
  Picture cutOut = codedPicture(23, 17, 4);
  for (std::size_t i = 0; i < cutOut.samples.size(); i += 4) cutOut.samples[i + 3] = (i / 4) % 5 == 0 ? 0 : 160;
  return {
      {"a.png", asText(encodePNG(codedPicture(31, 19, 3))), 31, 19},
      {"b.wdp", asText(encodeHDPhoto(codedPicture(26, 21, 3), {})), 26, 21},
      {"c.png", asText(encodePNG(cutOut, {.colorType = 6})), 23, 17},
      {"d.png", asText(encodePNG(codedPicture(12, 40, 3), {.profile = linearProfile()})), 12, 40},
      {"e.jpg", asText(encodeJPEG(codedPicture(33, 9, 3))), 33, 9},
      {"f.png", asText(encodePNG(codedPicture(7, 7, 1), {.colorType = 0})), 7, 7},
      {"g.jpg", asText(encodeJPEG(codedPicture(15, 11, 4))), 15, 11},
      {"h.png", asText(encodePNG(codedPicture(12, 40, 3), {.profile = claimingOneId(linearProfile())})), 12, 40},
      {"i.png", asText(encodePNG(codedPicture(12, 40, 3), {.profile = claimingOneId(smallProfile())})), 12, 40},
  };
}

// One use of an image: where it goes, how large, and the brush's form.
struct Use {
  std::size_t image;
  int x, y, scale;
  bool tiled = false;
  bool profile = false;  // through a ColorConvertedBitmap
  bool turned = false;   // the brush's tiles turned by 25 degrees
};

// A job of pages of the uses, each brush naming its image part as `part` says, and each page with
// its root attributes.
std::string job(const std::vector<std::vector<Use>>& uses,
                const std::function<std::string(std::size_t, std::size_t)>& part,
                const std::vector<std::string>& roots) {
  const std::vector<Image> all = images();
  testing::DocumentBuilder builder;
  builder.addPart("Resources/profile.icc", asText(smallProfile()));
  builder.addContentTypeOverride("/Resources/profile.icc", "application/vnd.ms-color.iccprofile");
  std::vector<std::string> added;
  std::size_t count = 0;
  for (std::size_t number = 0; number < uses.size(); ++number) {
    const std::vector<Use>& page = uses[number];
    std::string content = "<FixedPage Width=\"400\" Height=\"400\"" + roots[number] + ">";
    std::vector<std::string> names = {"/Resources/profile.icc"};
    for (const Use& use : page) {
      const Image& image = all[use.image];
      const std::string name = "/Resources/" + part(count++, use.image) + image.file;
      if (std::find(added.begin(), added.end(), name) == added.end()) {
        builder.addPart(name.substr(1), image.data);
        added.push_back(name);
      }
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
      const std::string source = use.profile ? "{ColorConvertedBitmap " + name + " /Resources/profile.icc}" : name;
      const int w = static_cast<int>(image.width) * use.scale, h = static_cast<int>(image.height) * use.scale;
      const int across = use.tiled ? 3 : 1;
      const std::string box = std::to_string(use.x) + "," + std::to_string(use.y);
      content += "<Path Data=\"M " + box + " l " + std::to_string(w * across) + ",0 0," + std::to_string(h * across) +
                 " " + std::to_string(-w * across) + ",0 Z\"><Path.Fill><ImageBrush ImageSource=\"" + source +
                 "\" Viewbox=\"0,0," + std::to_string(image.width) + "," + std::to_string(image.height) +
                 "\" Viewport=\"" + box + "," + std::to_string(w) + "," + std::to_string(h) + "\"" +
                 (use.tiled ? " TileMode=\"FlipXY\"" : "") +
                 (use.turned ? " Transform=\"0.9063,0.4226,-0.4226,0.9063,0,0\"" : "") +
                 " ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path>";
    }
    std::vector<std::vector<std::string_view>> relationships;
    std::vector<std::string> ids;
    ids.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ids.push_back("R" + std::to_string(i));
    for (std::size_t i = 0; i < names.size(); ++i)
      relationships.push_back({testing::kRequiredResourceType, names[i], ids[i]});
    builder.addPage(1, content + "</FixedPage>", testing::relationshipsPart(relationships));
  }
  return testing::writeZip(builder.items());
}

const auto shared = [](std::size_t, std::size_t image) { return "image" + std::to_string(image); };
const auto own = [](std::size_t use, std::size_t) { return "use" + std::to_string(use); };

// The pages of a job whose brushes share image parts, against the same job with a part for each.
void expectSharedAsOwn(const std::vector<std::vector<Use>>& uses, const std::vector<std::string>& roots,
                       OutputMode mode) {
  const std::vector<PrintedPage> once = testing::printPackage(job(uses, shared, roots), uses.size(), mode);
  const std::vector<PrintedPage> each = testing::printPackage(job(uses, own, roots), uses.size(), mode);
  ASSERT_EQ(once.size(), uses.size());
  ASSERT_EQ(each.size(), uses.size());
  for (std::size_t page = 0; page < uses.size(); ++page) {
    ASSERT_TRUE(once[page].printed());
    EXPECT_TRUE(once[page].samples == each[page].samples) << "page " << page;
    // The images are on the page.
    EXPECT_NE(once[page].samples.find_first_not_of(once[page].samples[0]), std::string::npos);
  }
}

// Every image is drawn more than once, by brushes of every form, across two pages, and more images
// than the job keeps come between uses of the first; with a part of its own for every brush, no
// decode or conversion is shared.
TEST(ImageStore, SharedRowsPrintAsAFreshDecodeOfEveryBrush) {
  const std::vector<std::vector<Use>> all = {
      {{0, 5, 5, 2},
       {1, 80, 5, 3},
       {0, 160, 5, 1, true},
       {2, 5, 90, 4},
       {1, 120, 90, 2, false, true},
       {3, 230, 5, 2},
       {3, 300, 300, 1},
       {4, 260, 100, 3},
       {5, 5, 200, 5},
       {0, 120, 180, 3},
       {2, 240, 200, 2, true},
       {3, 60, 300, 1, false, true}},
      {{5, 5, 5, 3},
       {0, 50, 50, 2},
       {3, 330, 20, 2},
       {2, 150, 20, 3},
       {1, 20, 150, 4, true},
       {4, 200, 200, 2},
       {0, 10, 300, 3, true}},
  };
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8, OutputMode::Gray1}) {
    SCOPED_TRACE(static_cast<int>(mode));
    for (const bool opaque : {false, true}) {
      SCOPED_TRACE(opaque);
      // An Opaque page refuses the image with alpha.
      std::vector<std::vector<Use>> uses = all;
      if (opaque)
        for (std::vector<Use>& page : uses) std::erase_if(page, [](const Use& use) { return use.image == 2; });
      expectSharedAsOwn(uses, std::vector<std::string>(uses.size(), opaque ? testing::kOpaquePage : ""), mode);
    }
  }
}

// Turned tiles of images that several brushes draw, which are sampled when the page reads them
// from the rows that the store keeps (decoded, or converted and kept beside them), print as those
// of brushes that each decode their own part, whose tiles are sampled when they are drawn: of
// opaque, cut-out and profiled images, magnified, on transparent and Opaque pages.
TEST(ImageStore, TurnedTilesOfSharedRowsPrintAsAFreshDecodeOfEveryBrush) {
  const std::vector<std::vector<Use>> all = {{{0, 10, 10, 3, true, false, true},
                                              {4, 200, 10, 2, true, false, true},
                                              {0, 10, 200, 2, true, false, true},
                                              {2, 150, 150, 3, true, false, true},
                                              {1, 220, 220, 2, true, true, true},
                                              {4, 300, 30, 4, true, false, true},
                                              {2, 30, 300, 2, true, false, true},
                                              {1, 250, 300, 3, true, true, true}}};
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8, OutputMode::Gray1}) {
    for (const bool opaque : {false, true}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(mode) << (opaque ? ", Opaque" : ""));
      std::vector<std::vector<Use>> uses = all;
      if (opaque)
        for (std::vector<Use>& page : uses) std::erase_if(page, [](const Use& use) { return use.image == 2; });
      expectSharedAsOwn(uses, {opaque ? testing::kOpaquePage : ""}, mode);
    }
  }
}

// The brushes of a job share the sampled tables of their conversions, and the built-in profiles
// of samples without one: each page, one brush of every source (formula, built-in, embedded and
// named profiles, of one, three and four channels), prints as the page of a job of its own, which
// samples its tables afresh.
TEST(ImageStore, SharedConversionTablesPrintAsAJobsOwn) {
  const std::vector<std::vector<Use>> uses = {{{0, 5, 5, 2}},   {{3, 20, 10, 3}}, {{5, 5, 20, 4}},
                                              {{6, 30, 5, 5}},  {{4, 5, 5, 2}},   {{1, 10, 10, 3, false, true}},
                                              {{3, 40, 40, 2}}, {{6, 5, 60, 3}},  {{0, 60, 5, 3, false, true}}};
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8, OutputMode::Gray8}) {
    for (const bool opaque : {false, true}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(mode) << (opaque ? ", Opaque" : ""));
      const std::string root = opaque ? testing::kOpaquePage : "";
      const std::vector<PrintedPage> together =
          testing::printPackage(job(uses, shared, std::vector<std::string>(uses.size(), root)), uses.size(), mode);
      ASSERT_EQ(together.size(), uses.size());
      for (std::size_t page = 0; page < uses.size(); ++page) {
        const std::vector<PrintedPage> alone = testing::printPackage(job({uses[page]}, shared, {root}), 1, mode);
        ASSERT_EQ(alone.size(), 1U);
        ASSERT_TRUE(together[page].printed());
        EXPECT_TRUE(together[page].samples == alone[0].samples) << "page " << page;
        EXPECT_NE(alone[0].samples.find_first_not_of(alone[0].samples[0]), std::string::npos);
      }
    }
  }
}

// Two images whose own profiles differ but claim one id print each in its own colours, whichever
// of them the job converted first.
TEST(ImageStore, OwnProfilesClaimingOneIdConvertEachByItsBytes) {
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8}) {
    for (const std::vector<std::vector<Use>>& uses :
         {std::vector<std::vector<Use>>{{{7, 5, 5, 3}}, {{8, 5, 5, 3}}}, {{{8, 5, 5, 3}}, {{7, 5, 5, 3}}}}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(mode) << ", image " << uses[0][0].image << " first");
      const std::vector<PrintedPage> together = testing::printPackage(job(uses, shared, {"", ""}), uses.size(), mode);
      const std::vector<PrintedPage> alone = testing::printPackage(job({uses[1]}, shared, {""}), 1, mode);
      ASSERT_EQ(together.size(), 2U);
      ASSERT_EQ(alone.size(), 1U);
      ASSERT_TRUE(together[1].printed());
      EXPECT_TRUE(together[1].samples == alone[0].samples);
      EXPECT_FALSE(together[0].samples == together[1].samples);
    }
  }
}

// An Opaque page converts an image into the device's colorants and a transparent one into sRGB: the
// rows that one page's conversion kept are not taken for the other's, on the way there and back.
TEST(ImageStore, KeptConversionsServeOnlyTheirOwnSpace) {
  const std::vector<Use> page = {{0, 5, 5, 2},   {3, 80, 5, 3},  {1, 5, 90, 2, false, true},    {4, 120, 120, 2},
                                 {0, 200, 5, 3}, {3, 5, 250, 1}, {1, 200, 200, 2, false, true}, {4, 260, 300, 1}};
  const std::vector<std::string> roots = {testing::kOpaquePage, "", testing::kOpaquePage, ""};
  for (const OutputMode mode : {OutputMode::Cmyk8, OutputMode::Gray8}) {
    SCOPED_TRACE(static_cast<int>(mode));
    expectSharedAsOwn(std::vector<std::vector<Use>>(roots.size(), page), roots, mode);
  }
}

// A brush draws the rows that the store keeps where they lie, and copies the rows of an image too
// large to keep: either way a page of one image at a unit a pixel shows the image's own pixels,
// its cut-out parts the white page, on a transparent page and an Opaque one, for megabyte images
// whose rows each take the copy of libpng's at least.
TEST(ImageStore, KeptAndUnkeptRowsDrawTheImagesPixels) {
  // Rows that are not kept are decoded straight into the rows that the image layer reads, or, from
  // an interlaced image, copied there from the whole image decoded at once.
  const struct {
    std::uint32_t width, height;
    bool alpha, opaque, interlaced = false;
  } cases[] = {
      {500, 700, true, false},          // kept
      {1400, 1700, true, false},        // more than the store keeps
      {560, 800, false, true},          // kept
      {1500, 1800, false, true},        // more than the store keeps
      {1400, 1700, true, false, true},  // more than the store keeps
      {1500, 1800, false, true, true},  // more than the store keeps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.interlaced ? " interlaced" : ""));
    const int channels = c.alpha ? 4 : 3;
    Picture picture{c.width, c.height, channels, noiseBytes(std::size_t{c.width} * c.height * channels, c.width)};
    if (c.alpha)
      for (std::size_t i = 3; i < picture.samples.size(); i += 4)
        picture.samples[i] = picture.samples[i] < 96 ? 0 : 255;
    testing::DocumentBuilder builder;
    builder.addPart("Resources/i.png",
                    asText(encodePNG(picture, {.colorType = c.alpha ? 6 : 2, .interlaced = c.interlaced})));
    const std::string w = std::to_string(c.width), h = std::to_string(c.height);
    builder.addPage(1,
                    std::string("<FixedPage Width=\"559\" Height=\"794\"") + (c.opaque ? testing::kOpaquePage : "") +
                        "><Path Data=\"M 0,0 L " + w + ",0 " + w + "," + h + " 0," + h +
                        " Z\"><Path.Fill><ImageBrush ImageSource=\"/Resources/i.png\" Viewbox=\"0,0," + w + "," + h +
                        "\" Viewport=\"0,0," + w + "," + h +
                        "\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"/></Path.Fill></Path></FixedPage>",
                    testing::relationshipsPart({{testing::kRequiredResourceType, "/Resources/i.png", "R0"}}));
    const std::vector<PrintedPage> pages = testing::printPackage(testing::writeZip(builder.items()), 1);
    ASSERT_EQ(pages.size(), 1u);
    const PrintedPage& page = pages[0];
    ASSERT_TRUE(page.printed());
    std::size_t wrong = 0;
    for (std::size_t y = 0; y < std::min<std::size_t>(page.height, c.height); ++y)
      for (std::size_t x = 0; x < std::min<std::size_t>(page.width, c.width); ++x) {
        const std::uint8_t* pixel = &picture.samples[(y * c.width + x) * channels];
        const bool clear = c.alpha && pixel[3] == 0;
        for (std::size_t k = 0; k < 3; ++k)
          if (page.at(x, y, k) != (clear ? 255 : pixel[k]) && wrong++ < 5)
            ADD_FAILURE() << "pixel " << x << "," << y << " sample " << k << ": " << page.at(x, y, k);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// The store answers the most recent images for the part and the form of brush they were decoded
// for, forgets the oldest, and under a shortage gives back what no brush still draws from.
TEST(ImageStore, KeepsTheLatestCompleteImagesAndGivesThemBack) {
  pmContext memory;
  XPSImageStore store(memory);
  const auto rows = [&](const std::string& part, bool profileGiven, bool complete = true) {
    auto made = memory.makeShared<XPSImageRows>(memory);
    made->part = part, made->profileGiven = profileGiven, made->complete = complete;
    return made;
  };
  const auto a = rows("/a.png", false);
  store.keep(a);
  store.keep(rows("/a.png", true));
  store.keep(rows("/b.png", false, false));  // not complete: not kept
  EXPECT_EQ(store.find("/a.png", false), a);
  EXPECT_NE(store.find("/a.png", true), nullptr);
  EXPECT_EQ(store.find("/b.png", false), nullptr);
  EXPECT_EQ(store.find("/A.png", false), nullptr);
  // Used again, `a` is the latest, so as many newer ones as fill the rest push out only the other.
  store.keep(a);
  for (std::size_t i = 0; i + 1 < XPSImageStore::kImages; ++i)
    store.keep(rows("/n" + std::to_string(i) + ".png", false));
  EXPECT_EQ(store.find("/a.png", true), nullptr);
  EXPECT_EQ(store.find("/a.png", false), a);
  EXPECT_NE(store.find("/n0.png", false), nullptr);
  // A brush still holds `a`: the others are freed, and `a` stays with the brush alone.
  EXPECT_TRUE(store.reclaim());
  EXPECT_EQ(store.find("/n0.png", false), nullptr);
  EXPECT_EQ(store.find("/a.png", false), nullptr);
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_FALSE(store.reclaim());
}

// The store holds the latest images whatever their size, and older ones as far as its count and
// its bytes allow, converted rows counted too: many small ones, or few large ones.
TEST(ImageStore, HoldsRecentImagesWithinItsCountAndBytes) {
  pmContext memory;
  XPSImageStore store(memory);
  constexpr std::size_t kMB = std::size_t{1} << 20;
  static_assert(XPSImageStore::kLatest == 4);
  const auto rows = [&](const std::string& part, std::size_t bytes, std::size_t converted = 0) {
    auto made = memory.makeShared<XPSImageRows>(memory);
    made->part = part, made->complete = true;
    EXPECT_TRUE(made->block.allocate(memory, bytes));
    if (converted != 0) {
      made->converted = memory.makeUnique<XPSConvertedRows>(CSConversionSide{}, CSConversionSide{});
      EXPECT_TRUE(made->converted->block.allocate(memory, converted));
    }
    return made;
  };
  const auto held = [&](std::initializer_list<std::string> parts) {
    std::string found;
    for (const std::string& part : parts) found += store.find(part, false) ? "+" : "-";
    return found;
  };
  // Small images: the count alone limits them.
  for (std::size_t i = 0; i <= XPSImageStore::kImages; ++i) store.keep(rows("/s" + std::to_string(i) + ".png", 1000));
  EXPECT_EQ(held({"/s0.png", "/s1.png", "/s8.png", "/s15.png", "/s16.png"}), "-++++");

  // Large images: the latest four stay though they pass the limit; older ones do not.
  const std::size_t third = XPSImageStore::kStoreBytes / 3 + 1;
  store.keep(rows("/a.png", third));
  store.keep(rows("/b.png", third));
  store.keep(rows("/c.png", third - 2 * kMB, 2 * kMB));  // its converted rows count
  EXPECT_EQ(held({"/a.png", "/b.png", "/c.png", "/s16.png", "/s15.png"}), "++++-");
  store.keep(rows("/d.png", third));
  EXPECT_EQ(held({"/a.png", "/b.png", "/c.png", "/d.png", "/s16.png"}), "++++-");
  // Used again, `b` is the latest; one more pushes out the oldest, `a`.
  store.keep(store.find("/b.png", false));
  store.keep(rows("/e.png", third));
  EXPECT_EQ(held({"/a.png", "/b.png", "/c.png", "/d.png", "/e.png"}), "-++++");
  // Under the limit, older ones stay beside the latest four.
  for (const char* part : {"/t0.png", "/t1.png", "/t2.png"}) store.keep(rows(part, 1000));
  EXPECT_EQ(held({"/t0.png", "/t1.png", "/t2.png", "/e.png", "/b.png", "/d.png"}), "+++++-");
  // The latest, kept again with rows converted since, pushes out what no longer fits.
  const auto latest = store.find("/t2.png", false);
  latest->converted = memory.makeUnique<XPSConvertedRows>(CSConversionSide{}, CSConversionSide{});
  ASSERT_TRUE(latest->converted->block.allocate(memory, XPSImageStore::kStoreBytes / 2));
  store.keep(latest);
  EXPECT_EQ(held({"/t2.png", "/t1.png", "/t0.png", "/e.png", "/b.png"}), "++++-");
  // An image larger than the whole store leaves room for none but the latest four.
  store.keep(rows("/f.png", XPSImageStore::kStoreBytes + 1));
  EXPECT_EQ(held({"/f.png", "/t2.png", "/t1.png", "/t0.png", "/e.png"}), "++++-");
  store.keep(rows("/t3.png", 1000));
  EXPECT_EQ(held({"/t3.png", "/f.png", "/t2.png", "/t1.png", "/t0.png"}), "++++-");
}

// An image too large to keep may be kept when it is decoded a second time with no other such image
// in between, for the same form of brush; kept, it stays only while it is the most recent.
TEST(ImageStore, KeepsALargeImageDrawnAgainOnlyAsTheLatest) {
  pmContext memory;
  XPSImageStore store(memory);
  EXPECT_FALSE(store.decodedBefore("/big.png", false));
  EXPECT_TRUE(store.decodedBefore("/big.png", false));
  EXPECT_FALSE(store.decodedBefore("/big.png", true));
  EXPECT_FALSE(store.decodedBefore("/other.png", true));
  EXPECT_FALSE(store.decodedBefore("/big.png", false));
  EXPECT_TRUE(store.decodedBefore("/big.png", false));

  const auto rows = [&](const std::string& part, bool latestOnly) {
    auto made = memory.makeShared<XPSImageRows>(memory);
    made->part = part, made->complete = true, made->latestOnly = latestOnly;
    return made;
  };
  store.keep(rows("/small.png", false));
  const auto big = rows("/big.png", true);
  store.keep(big);
  EXPECT_EQ(store.find("/big.png", false), big);
  store.keep(big);  // kept again, still the latest
  EXPECT_EQ(store.find("/big.png", false), big);
  store.keep(rows("/next.png", false));
  EXPECT_EQ(store.find("/big.png", false), nullptr);
  EXPECT_EQ(big.use_count(), 1);
  EXPECT_NE(store.find("/small.png", false), nullptr);
  EXPECT_NE(store.find("/next.png", false), nullptr);

  // Past the limit, rows are not kept, however they come.
  const KeptLimit limit(1000);
  XPSImageStore bounded(memory);
  EXPECT_TRUE(bounded.mayKeep(1000));
  EXPECT_FALSE(bounded.mayKeep(1001));
  for (const std::size_t bytes : {std::size_t{1000}, std::size_t{1001}})
    for (const bool latestOnly : {false, true}) {
      const auto made = rows("/" + std::to_string(bytes) + ".png", latestOnly);
      ASSERT_TRUE(made->block.allocate(memory, bytes));
      bounded.keep(made);
      EXPECT_EQ(bounded.find(made->part, false) == made, bytes <= 1000) << bytes;
    }
}

// A page of an image too large to keep, drawn by many tiles of a turned tiling brush and by a
// second brush, prints as it does when each brush has a part of its own and a tile drawn over the
// image's edge shows its last rows.
TEST(ImageStore, ALargeImageDrawnAgainPrintsAsFreshDecodes) {
  const std::uint32_t width = 1500, height = 1800;  // over 8 MB of rows and alpha
  Picture picture{width, height, 4, noiseBytes(std::size_t{width} * height * 4, width)};
  for (std::size_t i = 3; i < picture.samples.size(); i += 4) picture.samples[i] = picture.samples[i] < 64 ? 0 : 255;
  const std::string data = asText(encodePNG(picture, {.colorType = 6}));
  const auto page = [&](const std::string& first, const std::string& second) {
    testing::DocumentBuilder builder;
    builder.addPart(first.substr(1), data);
    std::vector<std::vector<std::string_view>> relationships{{testing::kRequiredResourceType, first, "R0"}};
    if (second != first) {
      builder.addPart(second.substr(1), data);
      relationships.push_back({testing::kRequiredResourceType, second, "R1"});
    }
    const std::string box = "Viewbox=\"0,0,1500,1800\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\"";
    builder.addPage(
        1,
        "<FixedPage Width=\"400\" Height=\"400\"><Path Data=\"M 0,0 L 400,0 400,250 0,250 Z\"><Path.Fill>"
        "<ImageBrush ImageSource=\"" +
            first + "\" " + box +
            " Viewport=\"0,0,15,18\" TileMode=\"FlipXY\" Transform=\"0.9,0.3,-0.3,0.9,0,0\"/></Path.Fill>"
            "</Path><Path Data=\"M 0,250 L 400,250 400,400 0,400 Z\"><Path.Fill><ImageBrush ImageSource=\"" +
            second + "\" " + box + " Viewport=\"-100,0,500,600\"/></Path.Fill></Path></FixedPage>",
        testing::relationshipsPart(relationships));
    return testing::printPackage(testing::writeZip(builder.items()), 1, OutputMode::Cmyk8);
  };
  const std::vector<PrintedPage> once = page("/Resources/i.png", "/Resources/i.png");
  const std::vector<PrintedPage> each = page("/Resources/i.png", "/Resources/j.png");
  ASSERT_EQ(once.size(), 1u);
  ASSERT_EQ(each.size(), 1u);
  ASSERT_TRUE(once[0].printed());
  EXPECT_TRUE(once[0].samples == each[0].samples);
  EXPECT_NE(once[0].samples.find_first_not_of(once[0].samples[0]), std::string::npos);
}

// An image too large to keep, drawn once by a brush that does not tile, upright or turned a
// quarter, magnified and clipped, and translucent: its tiles are sampled when read from a decode
// made for them alone. Drawn again by a second brush (which decodes it again, into rows the store
// keeps, and samples its tiles at once), the page prints as it does when the second brush has a
// part of its own, decoded for its tiles in turn; and so it does past a limit below its rows,
// where the second brush decodes it again without keeping it.
TEST(ImageStore, ALargeImageDecodedForItsTilesPrintsAsTilesSampledAtOnce) {
  const std::uint32_t side = 1450;  // over 8 MB of rows and alpha
  Picture picture{side, side, 4, noiseBytes(std::size_t{side} * side * 4, side)};
  for (std::size_t i = 3; i < picture.samples.size(); i += 4) {
    const std::size_t row = i / 4 / side;
    picture.samples[i] = row % 37 < 5 ? 0 : picture.samples[i] < 40 ? 0 : picture.samples[i];
  }
  const std::string data = asText(encodePNG(picture, {.colorType = 6}));
  const std::string upright = "", quarter = " RenderTransform=\"0,1,-1,0,540,0\"";
  for (const auto& [first, second] : {std::pair{upright, quarter}, std::pair{quarter, upright}}) {
    const auto page = [&](const std::string& secondPart) {
      testing::DocumentBuilder builder;
      builder.addPart("Resources/i.png", data);
      std::vector<std::vector<std::string_view>> relationships{
          {testing::kRequiredResourceType, "/Resources/i.png", "R0"}};
      if (secondPart != "/Resources/i.png") {
        builder.addPart(secondPart.substr(1), data);
        relationships.push_back({testing::kRequiredResourceType, secondPart, "R1"});
      }
      const auto brush = [&](const std::string& part, const std::string& transform) {
        return "<Path Data=\"M 0,0 L 540,0 540,540 0,540 Z\""
               " Clip=\"M 80,5 L 460,5 535,80 535,460 460,535 80,535 5,460 5,80 Z\"" +
               transform + "><Path.Fill><ImageBrush ImageSource=\"" + part +
               "\" Viewbox=\"0,0,1450,1450\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\""
               " Viewport=\"10,10,520,520\"/></Path.Fill></Path>";
      };
      builder.addPage(1,
                      "<FixedPage Width=\"540\" Height=\"540\">" + brush("/Resources/i.png", first) +
                          brush(secondPart, second) + "</FixedPage>",
                      testing::relationshipsPart(relationships));
      return testing::printPackage(testing::writeZip(builder.items()), 1, OutputMode::Rgb24, nullptr, 400);
    };
    const std::vector<PrintedPage> each = page("/Resources/j.png");
    ASSERT_EQ(each.size(), 1u);
    ASSERT_TRUE(each[0].printed());
    EXPECT_NE(each[0].samples.find_first_not_of(each[0].samples[0]), std::string::npos);
    for (const std::size_t limit : {XPSImageStore::kMaxKeptBytes, std::size_t{8} << 20}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit);
      const KeptLimit kept(limit);
      const std::vector<PrintedPage> once = page("/Resources/i.png");
      ASSERT_EQ(once.size(), 1u);
      EXPECT_TRUE(once[0].samples == each[0].samples);
    }
  }
}

// Images small enough to keep, drawn for the first time by brushes that do not tile (enlarged,
// upright and turned a quarter, clipped or not: translucent strips, the first translucent
// throughout and the others clear in most of their columns, and an opaque image), have their tiles
// sampled when read from the rows that the paint decodes into the store; drawn again on the next
// page, from the rows the store then holds, their tiles are sampled at once. Both pages print the
// same bytes, in a layout of each kind.
TEST(ImageStore, ImagesDecodedIntoTheStorePrintAsTilesSampledAtOnce) {
  const std::uint32_t width = 300, height = 9;
  const auto strip = [&](bool throughout) {
    Picture picture{width, height, 4, noiseBytes(std::size_t{width} * height * 4, 11)};
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t& alpha = picture.samples[(std::size_t{y} * width + x) * 4 + 3];
        const bool drawn = throughout || (x >= 40 && x < 71) || (x >= 180 && x < 197) || x == width - 1;
        alpha = !drawn ? 0 : y == 4 ? 255 : static_cast<std::uint8_t>(1 + (x * 7 + y * 29) % 254);
      }
    return asText(encodePNG(picture, {.colorType = 6}));
  };
  const std::string opaque = asText(encodePNG(codedPicture(41, 23, 3)));
  const auto brush = [](const std::string& part, std::uint32_t w, std::uint32_t h, const std::string& box,
                        const std::string& more) {
    return "<Path Data=\"M " + box + " Z\"" + more + "><Path.Fill><ImageBrush ImageSource=\"" + part +
           "\" Viewbox=\"0,0," + std::to_string(w) + "," + std::to_string(h) +
           "\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewport=\"" + box.substr(0, box.find(' ')) + "," +
           std::to_string(w * 2) + "," + std::to_string(h * 4) + "\"/></Path.Fill></Path>";
  };
  std::string content;
  const std::string quarter = " RenderTransform=\"0,1,-1,0,640,0\"";
  for (const auto& [name, turned, clipped] : {std::tuple{'a', false, false}, std::tuple{'b', true, false},
                                              std::tuple{'c', false, true}, std::tuple{'d', true, true}}) {
    const int at = 40 + 150 * (name - 'a');
    const auto y = [at](int by) { return std::to_string(at + by); };
    const std::string clip = " Clip=\"M 20," + y(-8) + " L 500," + y(4) + " 530," + y(50) + " 60," + y(30) + " Z\"";
    content += brush(std::string("/Resources/") + name + ".png", width, height,
                     "10," + y(0) + " L 610," + y(0) + " 610," + y(36) + " 10," + y(36),
                     (turned ? quarter : "") + (clipped ? clip : ""));
  }
  content += brush("/Resources/e.png", 41, 23, "300,560 L 382,560 382,652 300,652", quarter);
  testing::DocumentBuilder builder;
  std::vector<std::vector<std::string_view>> relationships;
  static const std::string kParts[] = {"/Resources/a.png", "/Resources/b.png", "/Resources/c.png", "/Resources/d.png",
                                       "/Resources/e.png"};
  static const std::string kIds[] = {"R0", "R1", "R2", "R3", "R4"};
  for (std::size_t i = 0; i < 5; ++i) {
    builder.addPart(kParts[i].substr(1), i == 0 ? strip(true) : i < 4 ? strip(false) : opaque);
    relationships.push_back({testing::kRequiredResourceType, kParts[i], kIds[i]});
  }
  const std::string page = "<FixedPage Width=\"640\" Height=\"700\">" + content + "</FixedPage>";
  builder.addPage(1, page, testing::relationshipsPart(relationships));
  builder.addPage(1, page, testing::relationshipsPart(relationships));
  const std::string zip = testing::writeZip(builder.items());
  for (const OutputMode mode : {OutputMode::Rgb24, OutputMode::Cmyk8, OutputMode::Gray8}) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode));
    const std::vector<PrintedPage> pages = testing::printPackage(zip, 2, mode, nullptr, 300);
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_TRUE(pages[0].printed());
    EXPECT_TRUE(pages[0].samples == pages[1].samples);
    EXPECT_NE(pages[0].samples.find_first_not_of(pages[0].samples[0]), std::string::npos);
  }
}
}  // namespace
}  // namespace xpsrender
