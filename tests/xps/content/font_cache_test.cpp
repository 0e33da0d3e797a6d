#include "xps/content/font_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font/font_start.h"
#include "support/recording_log.h"

namespace xpsrender {
namespace {

std::vector<std::uint8_t> fileBytes(const char* path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// A cache over the FreeType technology, with DejaVu Sans opened in it.
struct Fixture {
  explicit Fixture(std::size_t cap = pmContext::kNoCap, std::size_t glyphLimit = XPSFontCache::kGlyphByteLimit,
                   std::size_t fontLimit = XPSFontCache::kFontByteLimit)
      : memory(cap), cache(memory, fonts, log, glyphLimit, fontLimit) {
    EXPECT_EQ(XPSStartUpFonts(fonts, memory, log), XPSResult::Ok);
    entry = cache.XPSFontCacheFindFont("/sans.ttf", "");
    open(*entry);
  }

  // Reads the font part for the entry, as the first run drawn with it does.
  void open(XPSFontCacheEntry& into) {
    static const auto bytes = fileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    pmBuffer<std::uint8_t> buffer;
    EXPECT_TRUE(buffer.allocate(memory, bytes.size()));
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    cache.XPSFontCacheKeepFont(into, memory.makeShared<FontData>(std::move(buffer), 0));
    EXPECT_EQ(fonts.FRSpclfindfont(into.font, into.handle), FRSResult::Ok);
  }

  static FontSelection size(float em) {
    FontSelection selection;
    selection.glyphMatrix = {em, 0, 0, em, 0, 0};
    return selection;
  }

  // Draws a run as the glyph code does: each character from the cache, or rendered into it.
  std::vector<std::vector<std::uint32_t>> run(XPSFontInstance& instance, std::string_view text,
                                              XPSFontCacheEntry* drawing = nullptr) {
    if (drawing == nullptr) drawing = entry.get();
    ++instance.holds;
    bool selected = false;
    std::vector<std::vector<std::uint32_t>> pictures;
    for (const char c : text) {
      auto found = instance.glyphs.find(c);
      const XPSCachedGlyph* glyph = found != instance.glyphs.end() ? &found->second : nullptr;
      if (glyph == nullptr) {
        const XPSFontCache::TechnologyCall call(cache);
        if (!selected) {
          EXPECT_EQ(fonts.FRSsetDirBoldOblFont(drawing->handle, instance.selection), FRSResult::Ok);
        }
        selected = true;
        RenderedGlyph rendered;
        EXPECT_EQ(fonts.FRSripchar(c, rendered), FRSResult::Ok);
        glyph = cache.XPSFontCacheAddGlyph(instance, c, rendered);
        EXPECT_NE(glyph, nullptr);
        if (glyph == nullptr) break;
      }
      std::vector<std::uint32_t> picture{glyph->glyph.width, glyph->glyph.rows,
                                         static_cast<std::uint32_t>(glyph->glyph.xOffset),
                                         static_cast<std::uint32_t>(glyph->glyph.yOffset)};
      for (std::uint32_t y = 0; y < glyph->glyph.rows; ++y)
        for (std::uint32_t w = 0; w < glyph->glyph.rowBytes() / 4; ++w)
          picture.push_back(glyph->glyph.bitmapWord(y, w));
      pictures.push_back(std::move(picture));
    }
    --instance.holds;
    return pictures;
  }

  pmContext memory;
  RecordingLog log;
  FRSSwitch fonts;
  XPSFontCache cache;
  std::shared_ptr<XPSFontCacheEntry> entry;
};

// Runs are told apart by their FontUri, whatever DeviceFontName they share; a run without one is
// found by its DeviceFontName. The entry found last comes first.
TEST(FontCache, FindsFontsByTheirUri) {
  pmContext memory;
  RecordingLog log;
  FRSSwitch fonts;
  XPSFontCache cache(memory, fonts, log);
  const auto a = cache.XPSFontCacheFindFont("/a.ttf", "Arial");
  const auto b = cache.XPSFontCacheFindFont("/b.ttf", "Arial");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(cache.XPSFontCacheFindFont("/a.ttf", "Other"), a);
  EXPECT_EQ(cache.XPSFontCacheFindFont("/a.ttf#1", ""), cache.XPSFontCacheFindFont("/a.ttf#1", "Arial"));
  EXPECT_NE(cache.XPSFontCacheFindFont("/a.ttf#1", ""), a);
  const auto named = cache.XPSFontCacheFindFont("", "Arial");
  EXPECT_NE(named, a);
  EXPECT_EQ(cache.XPSFontCacheFindFont("", "Arial"), named);
  EXPECT_EQ(cache.entryCount(), 4U);
}

// A long job whose pages each embed fonts under names of their own: every font is found again by
// its URI among thousands, one that a reclaim let go comes back as a new entry, and runs named
// only by their DeviceFontName stay apart from those that name a part.
TEST(FontCache, ThousandsOfFontsAreEachFoundAgainByTheirUri) {
  pmContext memory;
  RecordingLog log;
  FRSSwitch fonts;
  XPSFontCache cache(memory, fonts, log);
  const auto uri = [](int i) {
    return "/Resources/p" + std::to_string(i / 20) + "/f" + std::to_string(i % 20) + ".ttf";
  };
  std::vector<std::shared_ptr<XPSFontCacheEntry>> held;
  for (int i = 0; i < 3000; ++i) {
    const auto entry = cache.XPSFontCacheFindFont(uri(i), "Arial");
    ASSERT_NE(entry, nullptr);
    if (i % 2 == 0) held.push_back(entry);
  }
  const auto named = cache.XPSFontCacheFindFont("", "Arial");
  EXPECT_EQ(cache.entryCount(), 3001U);
  static_cast<void>(cache.XPSFontCacheMemoryReclaim());
  EXPECT_EQ(cache.entryCount(), 1501U);  // the held ones and the named one
  for (int i = 2999; i >= 0; --i) {
    const auto entry = cache.XPSFontCacheFindFont(uri(i), "Arial");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string_view(entry->fontUri), uri(i));
    if (i % 2 == 0) {
      EXPECT_EQ(entry, held[static_cast<std::size_t>(i / 2)]) << i;
    }
    EXPECT_EQ(cache.XPSFontCacheFindFont(uri(i) + "#1", ""), cache.XPSFontCacheFindFont(uri(i) + "#1", "Other"));
  }
  EXPECT_EQ(cache.entryCount(), 6001U);
  EXPECT_EQ(cache.XPSFontCacheFindFont("", "Arial"), named);
}

// A page that names tens of thousands of font parts, by FontUri or by DeviceFontName alone, finds
// each entry again in any order; the entries that a reclaim lets go are made anew when named again.
TEST(FontCache, TensOfThousandsOfFontsAreEachFoundAgain) {
  pmContext memory;
  RecordingLog log;
  FRSSwitch fonts;
  XPSFontCache cache(memory, fonts, log);
  constexpr int kFonts = 40000;
  const auto uri = [](int i) { return "/Resources/Fonts/" + std::to_string(i) + "/a82a5186-8734-4c66.odttf"; };
  const auto name = [](int i) { return "Font Family " + std::to_string(i); };
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::shared_ptr<XPSFontCacheEntry>> byUri;
    std::vector<std::shared_ptr<XPSFontCacheEntry>> byName;
    for (int i = 0; i < kFonts; ++i) {
      byUri.push_back(cache.XPSFontCacheFindFont(uri(i), name(i % 7)));
      byName.push_back(cache.XPSFontCacheFindFont("", name(i)));
    }
    ASSERT_EQ(cache.entryCount(), 2U * kFonts);
    for (int i = kFonts - 1; i >= 0; --i) {
      const auto at = static_cast<std::size_t>(i);
      ASSERT_EQ(cache.XPSFontCacheFindFont(uri(i), ""), byUri[at]) << i;
      ASSERT_EQ(cache.XPSFontCacheFindFont("", name(i)), byName[at]) << i;
      ASSERT_NE(byUri[at], byName[at]);
    }
    EXPECT_EQ(cache.entryCount(), 2U * kFonts);
    // Held by no run nor drawable, every entry goes.
    byUri.clear();
    byName.clear();
    EXPECT_FALSE(cache.XPSFontCacheMemoryReclaim());
    EXPECT_EQ(cache.entryCount(), 0U);
  }
}

FontSelection moved(FontSelection selection, float tx, float ty) {
  selection.glyphMatrix.tx = selection.sidewaysMatrix.tx = tx;
  selection.glyphMatrix.ty = selection.sidewaysMatrix.ty = ty;
  return selection;
}

// An instance per scaling: ten runs at one size share one, wherever they stand; another size adds one.
TEST(FontCache, InstancesArePerScaling) {
  Fixture f;
  XPSFontInstance* first = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(50));
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(f.cache.XPSFontCacheFindInstance(*f.entry, moved(Fixture::size(50), 97.5f * i, -13.25f * i)), first);
  }
  FontSelection bold = Fixture::size(50);
  bold.bold = true;
  EXPECT_NE(f.cache.XPSFontCacheFindInstance(*f.entry, bold), first);
  XPSFontInstance* larger = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(51));
  EXPECT_NE(larger, first);
  EXPECT_EQ(f.entry->instances.size(), 3U);
  // Found again in any order, the one found last as much as those behind it.
  for (const float size : {50.0f, 50.0f, 51.0f, 51.0f, 50.0f})
    EXPECT_EQ(f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(size)), size == 50 ? first : larger) << size;
  EXPECT_EQ(f.cache.XPSFontCacheFindInstance(*f.entry, bold)->selection.bold, true);
  EXPECT_EQ(f.entry->instances.size(), 3U);
}

// Text set along a curve turns every glyph its own way: a font drawn at tens of thousands of
// scalings finds each of them again, as it does after a reclaim has taken them away. A zero of
// either sign is the same scaling. (The RingText benchmark measures the time such pages take.)
TEST(FontCache, ThousandsOfScalingsAreEachFoundAgain) {
  Fixture f;
  constexpr int kTurns = 60000;
  const auto turned = [](int i) {
    const float angle = static_cast<float>(i) * 0.0001f;
    FontSelection selection = Fixture::size(20);
    selection.glyphMatrix = {
        20 * std::cos(angle), 20 * std::sin(angle), -20 * std::sin(angle), 20 * std::cos(angle), 0, 0};
    return selection;
  };
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<XPSFontInstance*> found;
    for (int i = 0; i < kTurns; ++i) found.push_back(f.cache.XPSFontCacheFindInstance(*f.entry, turned(i)));
    ASSERT_EQ(f.entry->instances.size(), static_cast<std::size_t>(kTurns));
    for (int i = kTurns - 1; i >= 0; --i)
      ASSERT_EQ(f.cache.XPSFontCacheFindInstance(*f.entry, turned(i)), found[static_cast<std::size_t>(i)]) << i;
    if (pass == 0) {
      EXPECT_FALSE(f.cache.XPSFontCacheMemoryReclaim());  // no glyph to give, but the empty instances go
      EXPECT_TRUE(f.entry->instances.empty());
    }
  }

  FontSelection negativeZero = Fixture::size(30);
  negativeZero.glyphMatrix.b = -0.0f;
  EXPECT_EQ(f.cache.XPSFontCacheFindInstance(*f.entry, negativeZero),
            f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(30)));
}

// What runs at one scaling share: the glyphs that a run's translation renders are those of the
// same scaling at the origin, upright, sheared and sideways.
TEST(FontCache, TheTranslationDoesNotReachTheGlyphs) {
  FontSelection sheared = Fixture::size(37.5f);
  sheared.glyphMatrix.c = 8.25f;
  FontSelection sideways = Fixture::size(41);
  sideways.sideways = true;
  sideways.sidewaysMatrix = {0, 41, -41, 0, 0, 0};
  for (const FontSelection& selection : {Fixture::size(50), sheared, sideways}) {
    Fixture there, here;
    XPSFontInstance* origin = there.cache.XPSFontCacheFindInstance(*there.entry, selection);
    XPSFontInstance* away = here.cache.XPSFontCacheFindInstance(*here.entry, moved(selection, 1234.7f, -987.3f));
    ASSERT_NE(origin, nullptr);
    ASSERT_NE(away, nullptr);
    const auto drawn = there.run(*origin, "Ag@W,");
    ASSERT_EQ(drawn.size(), 5U);
    EXPECT_EQ(here.run(*away, "Ag@W,"), drawn);
  }
}

// A reclaim gives back the glyphs that nothing holds: not those of a run being drawn, nor those
// whose masks the display list still shares; an instance or entry left empty goes too, and an
// entry that a drawable still names stays.
TEST(FontCache, ReclaimSparesWhatIsHeld) {
  Fixture f;
  XPSFontInstance* held = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(40));
  XPSFontInstance* idle = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(60));
  f.run(*held, "abc");
  f.run(*idle, "xyz");
  std::shared_ptr<DLMask> shared = idle->glyphs.at('y').glyph.mask;  // as the display list keeps it
  ASSERT_NE(shared, nullptr);

  ++held->holds;
  ++held->holds;  // a run nested in another
  --held->holds;  // ends, and leaves the outer run's hold
  EXPECT_TRUE(f.cache.XPSFontCacheMemoryReclaim());
  EXPECT_EQ(held->glyphs.size(), 3U);
  ASSERT_EQ(f.entry->instances.size(), 2U);
  EXPECT_EQ(idle->glyphs.size(), 1U);
  EXPECT_EQ(idle->glyphs.count('y'), 1U);
  EXPECT_FALSE(f.cache.XPSFontCacheMemoryReclaim());  // nothing more to give

  --held->holds;
  EXPECT_TRUE(f.cache.XPSFontCacheMemoryReclaim());
  EXPECT_EQ(f.entry->instances.size(), 1U);  // the shared glyph keeps its instance
  EXPECT_EQ(f.cache.entryCount(), 1U);
  const std::weak_ptr<XPSFontCacheEntry> named = f.entry;
  f.entry.reset();
  EXPECT_FALSE(f.cache.XPSFontCacheMemoryReclaim());
  EXPECT_EQ(f.cache.entryCount(), 1U);
  shared.reset();
  {
    // Inside the font technology the glyph goes, but no font is closed.
    const XPSFontCache::TechnologyCall call(f.cache);
    EXPECT_TRUE(f.cache.XPSFontCacheMemoryReclaim());
    EXPECT_EQ(f.cache.entryCount(), 1U);
  }
  EXPECT_FALSE(f.cache.XPSFontCacheMemoryReclaim());
  EXPECT_EQ(f.cache.entryCount(), 0U);  // and with it the font, closed
  EXPECT_TRUE(named.expired());
}

// Under a memory cap the cache is reclaimed while runs of two sizes take turns, and every glyph
// comes out as it does without a cap.
TEST(FontCache, ACappedJobDrawsTheSameGlyphs) {
  const std::string text = "The quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::vector<std::vector<std::uint32_t>>> free;
  std::size_t glyphBytes = 0;
  {
    Fixture f;
    const std::size_t before = f.memory.bytesInUse();
    for (int turn = 0; turn < 4; ++turn) {
      XPSFontInstance* instance = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(turn % 2 ? 300 : 260));
      free.push_back(f.run(*instance, text));
    }
    glyphBytes = f.memory.bytesInUse() - before;
  }
  Fixture f;
  bool reclaimed = false;
  const ReclaimRegistration registration(f.memory, ReclaimLevel::FontCache, [&](pmFlags) {
    const bool released = f.cache.XPSFontCacheMemoryReclaim();
    reclaimed = reclaimed || released;
    return released;
  });
  // Room for the font and FreeType, and for about one size's glyphs at a time.
  f.memory.setCap(f.memory.bytesInUse() + glyphBytes * 3 / 4);
  for (int turn = 0; turn < 4; ++turn) {
    XPSFontInstance* instance = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(turn % 2 ? 300 : 260));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(f.run(*instance, text), free[static_cast<std::size_t>(turn)]) << turn;
  }
  EXPECT_TRUE(reclaimed);
}

// Text at two hundred sizes keeps no more glyph memory than the limit allows: the idle sizes used
// least recently give their glyphs up, a run that is drawing keeps its own, and every glyph drawn
// again comes out as it first did.
TEST(FontCache, GlyphsStayWithinTheByteLimit) {
  const std::string text = "Sphinx of black quartz, judge my vow";
  const auto size = [](int i) { return Fixture::size(40.0f + 0.01f * static_cast<float>(i)); };
  Fixture unlimited;
  const std::size_t glyphBytes = unlimited.memory.bytesInUse();
  unlimited.run(*unlimited.cache.XPSFontCacheFindInstance(*unlimited.entry, size(0)), text);
  const std::size_t limit = (unlimited.memory.bytesInUse() - glyphBytes) * 4;

  Fixture f(pmContext::kNoCap, limit);
  const std::size_t before = f.memory.bytesInUse();
  XPSFontInstance* outer = f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(20));
  f.run(*outer, text);
  const std::size_t outerGlyphs = outer->glyphs.size();
  ++outer->holds;  // a run whose brush draws the others
  std::vector<std::vector<std::vector<std::uint32_t>>> first;
  std::array<std::size_t, 2> most{};  // over the first hundred sizes, and over the last
  for (int i = 0; i < 200; ++i) {
    XPSFontInstance* instance = f.cache.XPSFontCacheFindInstance(*f.entry, size(i));
    ASSERT_NE(instance, nullptr);
    first.push_back(f.run(*instance, text));
    most[i / 100] = std::max(most[i / 100], f.memory.bytesInUse() - before);
    EXPECT_LE(f.cache.glyphBytes(), limit) << i;
  }
  EXPECT_LT(most[1], most[0] + limit / 4);
  EXPECT_EQ(outer->glyphs.size(), outerGlyphs);
  for (int i = 0; i < 200; i += 66) {
    XPSFontInstance* instance = f.cache.XPSFontCacheFindInstance(*f.entry, size(i));
    EXPECT_EQ(f.run(*instance, text), first[static_cast<std::size_t>(i)]) << i;
  }
  --outer->holds;
}

// Text set a character to a run, each run at its own angle, keeps an instance for every glyph: what
// finds the instances and their glyphs counts against the limit as the glyphs do, so the cache's
// memory stays near the limit however small the glyphs are.
TEST(FontCache, InstancesOfOneSmallGlyphStayWithinTheByteLimit) {
  const std::size_t limit = std::size_t{256} << 10;
  for (const float em : {1.0f, 6.0f}) {
    Fixture f(pmContext::kNoCap, limit);
    const std::size_t before = f.memory.bytesInUse();
    std::size_t most = 0;
    for (int i = 0; i < 6000; ++i) {
      const float turn = 0.001f * static_cast<float>(i);
      FontSelection selection;
      selection.glyphMatrix = {
          em * std::cos(turn), em * std::sin(turn), -em * std::sin(turn), em * std::cos(turn), 0, 0};
      XPSFontInstance* instance = f.cache.XPSFontCacheFindInstance(*f.entry, selection);
      ASSERT_NE(instance, nullptr);
      f.run(*instance, "e");
      most = std::max(most, f.memory.bytesInUse() - before);
    }
    EXPECT_LE(most, limit + limit / 4) << em;
  }
}

// Glyphs whose masks gained the bytes that a renderer makes for painting them, as glyphs that many
// records share do, are taken off the count as they were put on: text at a thousand sizes keeps
// the cache's memory as low after the thousandth size as after the hundredth.
TEST(FontCache, GlyphsPaintedByBytesLeaveTheCountAsTheyCame) {
  const std::string text = "Sphinx of black quartz, judge my vow";
  const auto size = [](int i) { return Fixture::size(30.0f + 0.01f * static_cast<float>(i)); };
  Fixture unlimited;
  const std::size_t start = unlimited.memory.bytesInUse();
  unlimited.run(*unlimited.cache.XPSFontCacheFindInstance(*unlimited.entry, size(0)), text);
  const std::size_t limit = (unlimited.memory.bytesInUse() - start) * 4;

  Fixture f(pmContext::kNoCap, limit);
  const std::size_t before = f.memory.bytesInUse();
  std::array<std::size_t, 2> most{};  // over the first hundred sizes, and over the rest
  for (int i = 0; i < 1000; ++i) {
    XPSFontInstance* instance = f.cache.XPSFontCacheFindInstance(*f.entry, size(i));
    ASSERT_NE(instance, nullptr);
    f.run(*instance, text);
    std::size_t painted = 0;
    for (auto& [key, cached] : instance->glyphs) {
      const std::shared_ptr<DLMask>& mask = cached.glyph.mask;
      if (mask == nullptr || !mask->bytes.empty()) continue;
      ASSERT_TRUE(mask->bytes.allocate(f.memory, std::size_t{mask->width} * mask->height + 2 * mask->height));
      ++painted;
    }
    ASSERT_GT(painted, 0U) << i;
    most[i < 100 ? 0 : 1] = std::max(most[i < 100 ? 0 : 1], f.memory.bytesInUse() - before);
  }
  EXPECT_LT(most[1], most[0] + most[0] / 4);
}

// A long job whose pages each embed the same font under a name of their own keeps no more font
// bytes than the limit allows: the fonts that no run draws with go, the least recently used first,
// a font that a run is drawing with stays, and a font read again draws the glyphs it first did.
TEST(FontCache, FontsStayWithinTheByteLimit) {
  const std::string text = "Sphinx of black quartz, judge my vow";
  Fixture f;
  const std::size_t fontBytes = f.entry->font->bytes().size();
  Fixture limited(pmContext::kNoCap, XPSFontCache::kGlyphByteLimit, fontBytes * 3);
  Fixture& g = limited;
  ++g.entry->holds;  // a run whose brush draws the others
  const std::size_t before = g.memory.bytesInUse();
  std::vector<std::shared_ptr<XPSFontCacheEntry>> pages;
  std::vector<std::vector<std::vector<std::uint32_t>>> first;
  std::array<std::size_t, 2> most{};  // over the first ten pages, and over the last
  for (int page = 0; page < 20; ++page) {
    g.cache.XPSFontCacheStartPage(static_cast<std::uint32_t>(page) + 1);
    auto entry = g.cache.XPSFontCacheFindFont("/page" + std::to_string(page) + "/font.odttf", "");
    ASSERT_NE(entry, nullptr);
    ++entry->holds;
    g.open(*entry);
    XPSFontInstance* instance = g.cache.XPSFontCacheFindInstance(*entry, Fixture::size(30));
    ASSERT_NE(instance, nullptr);
    first.push_back(g.run(*instance, text, entry.get()));
    --entry->holds;
    pages.push_back(entry);
    EXPECT_LE(g.cache.fontBytes(), fontBytes * 3) << page;
    most[page / 10] = std::max(most[page / 10], g.memory.bytesInUse() - before);
  }
  EXPECT_LT(most[1], most[0] + fontBytes / 2);
  EXPECT_NE(g.entry->font, nullptr);
  EXPECT_TRUE(g.entry->handle);
  // The first page's font went: read again, its glyphs at a size not drawn yet are those of a
  // font that stayed.
  ASSERT_EQ(pages[0]->font, nullptr);
  EXPECT_FALSE(pages[0]->handle);
  EXPECT_NE(pages[19]->font, nullptr);
  g.cache.XPSFontCacheStartPage(21);
  for (const int page : {0, 19}) {
    ++pages[page]->holds;
    if (pages[page]->font == nullptr) g.open(*pages[page]);
    XPSFontInstance* instance = g.cache.XPSFontCacheFindInstance(*pages[page], Fixture::size(31));
    ASSERT_NE(instance, nullptr);
    first.push_back(g.run(*instance, text, pages[page].get()));
    --pages[page]->holds;
  }
  EXPECT_EQ(first[20], first[21]);
  EXPECT_EQ(first[0], first[19]);
  EXPECT_EQ(first[20], f.run(*f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(31)), text));
  --g.entry->holds;
}

// A page that draws with more font bytes than the limit, its runs taking the fonts in turn, reads
// each once: its fonts are let go only for those of a later page.
TEST(FontCache, APageKeepsEveryFontItDrawsWithPastTheLimit) {
  const std::string text = "Pack my box with five dozen liquor jugs";
  Fixture f;
  const std::size_t fontBytes = f.entry->font->bytes().size();
  Fixture g(pmContext::kNoCap, XPSFontCache::kGlyphByteLimit, fontBytes * 2);
  std::vector<std::vector<std::vector<std::uint32_t>>> pictures;
  int reads = 0;
  const auto draw = [&](const std::string& uri, float em) {
    auto entry = g.cache.XPSFontCacheFindFont(uri, "");
    EXPECT_NE(entry, nullptr);
    ++entry->holds;
    if (entry->font == nullptr) {
      g.open(*entry);
      ++reads;
    }
    pictures.push_back(g.run(*g.cache.XPSFontCacheFindInstance(*entry, Fixture::size(em)), text, entry.get()));
    --entry->holds;
    return entry;
  };
  g.cache.XPSFontCacheStartPage(1);
  std::vector<std::shared_ptr<XPSFontCacheEntry>> first;
  for (int turn = 0; turn < 3; ++turn)
    for (int font = 0; font < 5; ++font)
      first.push_back(draw("/page1/font" + std::to_string(font) + ".odttf", 20.0f + static_cast<float>(turn)));
  EXPECT_EQ(reads, 5);
  EXPECT_GE(g.cache.fontBytes(), fontBytes * 5);
  // The next page's font lets the first page's go, down to the limit.
  g.cache.XPSFontCacheStartPage(2);
  draw("/page2/font.odttf", 20.0f);
  EXPECT_LE(g.cache.fontBytes(), fontBytes * 2);
  EXPECT_EQ(first.front()->font, nullptr);
  EXPECT_EQ(first.back()->font, nullptr);
  // A font let go and read again draws the glyphs of one that stayed.
  draw("/page1/font0.odttf", 25.0f);
  EXPECT_EQ(reads, 7);
  EXPECT_EQ(pictures.back(), f.run(*f.cache.XPSFontCacheFindInstance(*f.entry, Fixture::size(25)), text));
}

}  // namespace
}  // namespace xpsrender
