// The fonts of a job's text: one entry per font part, found by its URI; within it one instance
// per scaling (glyph matrix, sideways matrix and style); within that the glyphs rendered so far,
// found by their key. A font part is read the first time a run of it is drawn.
//
// The glyphs kept are bounded in bytes: past the limit, the instances that no run is drawing
// with give up their glyphs, the least recently used first (a glyph that the display list still
// shares lives on there). So are the font parts read: past their limit, the fonts that no run is
// drawing with are closed and let go, the least recently used first, and read again when drawn
// with; but never the fonts that the page being read has drawn with, as a page whose fonts
// together pass the limit would otherwise read some of them again for every run. The cache also
// gives memory back at the font-cache reclaim level: glyphs that nothing else holds, then the
// instances and entries left empty. What a run is drawing with is held by counts, so a run nested
// in another (inside a brush's tile) neither loses nor drops the outer run's holds, and a glyph
// that the display list still shares is not counted as given back.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/memory.h"
#include "base/message_log.h"
#include "base/result.h"
#include "font/font_part.h"
#include "font/font_switch.h"
#include "graphics/geometry/matrix.h"

namespace xpsrender {

struct XPSJob;

// A glyph as the run draws it, and how far it moves the pen, in device pixels.
struct XPSCachedGlyph {
  PDIGlyph glyph;
  GlyphAdvance advance;
  // The bytes that the cache counted for it when it was kept, and takes off again when it goes:
  // what its mask gains later (the bytes a renderer makes for painting it) is not in the count.
  std::size_t counted = 0;
};

struct XPSFontInstance {
  XPSFontInstance(std::pmr::memory_resource* memory, const FontSelection& key) : selection(key), glyphs(memory) {}

  // Matrices compared exactly but for their translation (a NaN never matches), the flags and the
  // resolutions.
  bool matches(const FontSelection& key) const;

  FontSelection selection;
  std::uint32_t holds = 0;  // runs drawing with it
  // By key: the negated glyph index, or the character for a glyph taken from the character map.
  std::pmr::unordered_map<std::int32_t, XPSCachedGlyph> glyphs;
};

struct XPSFontCacheEntry {
  explicit XPSFontCacheEntry(std::pmr::memory_resource* memory)
      : fontUri(memory), deviceFontName(memory), instances(memory), instanceIndex(memory) {}

  std::pmr::string fontUri;  // with any "#" fragment
  std::pmr::string deviceFontName;
  std::shared_ptr<FontData> font;  // once read
  FRSSwitch::Handle handle;        // once opened
  // The font's character map when it has only one; kSeveralCharmaps when it has more.
  CharmapId charmap{0, 0};
  std::uint32_t holds = 0;  // runs drawing with it
  std::uint32_t page = 0;   // the last page that drew with it
  std::pmr::list<XPSFontInstance> instances;
  // The instances by the hash of their key: a font drawn at thousands of scalings, as text set
  // along a curve is, finds each without walking the others.
  std::pmr::unordered_multimap<std::size_t, std::pmr::list<XPSFontInstance>::iterator> instanceIndex;
};

class XPSFontCache {
 public:
  // The bytes of glyphs kept by default: text at thousands of sizes (a zooming chart, text under
  // many scalings) would otherwise keep every glyph it ever drew until the job ends.
  static constexpr std::size_t kGlyphByteLimit = std::size_t{64} << 20;
  // The bytes of font parts kept by default from earlier pages: a long job whose pages each embed
  // their fonts under names of their own would otherwise keep every font of every page until the
  // job ends. It leaves room within a job's memory for the package and the page.
  static constexpr std::size_t kFontByteLimit = std::size_t{64} << 20;

  XPSFontCache(pmContext& memory, FRSSwitch& fonts, MessageLog& log, std::size_t glyphByteLimit = kGlyphByteLimit,
               std::size_t fontByteLimit = kFontByteLimit);
  XPSFontCache(const XPSFontCache&) = delete;
  XPSFontCache& operator=(const XPSFontCache&) = delete;
  // Closes every font.
  ~XPSFontCache();

  FRSSwitch& fonts() { return fonts_; }

  // Starts a page: the fonts found or drawn with from now on are the page's own.
  void XPSFontCacheStartPage(std::uint32_t page) { page_ = page; }
  // Marks the entry as the current page's, for a run found on an earlier page (in a shared brush).
  void XPSFontCacheDrawingWith(XPSFontCacheEntry& entry) const { entry.page = page_; }
  // The entry of the run's font: by FontUri, or by DeviceFontName for a run without one. A new
  // entry goes to the front, and either is marked as the current page's; null without memory.
  std::shared_ptr<XPSFontCacheEntry> XPSFontCacheFindFont(std::string_view fontUri, std::string_view deviceFontName);
  // The entry's instance for the selection, moved or put to the front; null without memory.
  XPSFontInstance* XPSFontCacheFindInstance(XPSFontCacheEntry& entry, const FontSelection& selection);
  // Keeps a rendered glyph under `key`: its bitmap becomes a mask that the display list can share.
  // Null without memory.
  const XPSCachedGlyph* XPSFontCacheAddGlyph(XPSFontInstance& instance, std::int32_t key,
                                             const RenderedGlyph& rendered);

  // Gives the entry the font read for it; past the limit of font bytes, the idle fonts of earlier
  // pages used least recently are let go.
  void XPSFontCacheKeepFont(XPSFontCacheEntry& entry, std::shared_ptr<FontData> font);

  // The reclaim of the font-cache level: true when a glyph's memory was given back.
  bool XPSFontCacheMemoryReclaim();
  // Closes the fonts that no run is drawing with, keeping their glyphs: a job that names more
  // fonts than the technology switch has handles for opens them again when it draws with them.
  // True when a handle was given back.
  bool XPSFontCacheCloseIdleFonts();

  // Marks a call into the font technology: a reclaim inside it gives back glyphs, but closes no
  // font, so that the technology is never entered again from within itself.
  class TechnologyCall {
   public:
    explicit TechnologyCall(XPSFontCache& cache) : cache_(cache) { ++cache.technologyCalls_; }
    TechnologyCall(const TechnologyCall&) = delete;
    TechnologyCall& operator=(const TechnologyCall&) = delete;
    ~TechnologyCall() { --cache_.technologyCalls_; }

   private:
    XPSFontCache& cache_;
  };

  std::size_t entryCount() const { return entries_.size(); }
  // The bytes of the glyphs kept, with those of the instances and table nodes that find them.
  std::size_t glyphBytes() const { return glyphBytes_; }
  // The bytes of the font parts kept.
  std::size_t fontBytes() const { return fontBytes_; }

  // Text darkening of the document: overstrike copies of every bitmap glyph.
  std::uint8_t darkenText = 0;
  // Counts font selections, so that a run knows whether another has selected a font since it did.
  std::uint32_t fontSelectionCounter = 0;
  // The last run's font selection and metrics matrix, with the bits of what they were worked out
  // from (the transform's six values, the size and the resolutions) and its simulations: the runs
  // of a line written an element each share them.
  struct KeptSelection {
    std::array<std::uint32_t, 9> key{};
    std::uint32_t styleSimulations = 0;
    bool sideways = false;
    PDIMatrix metrics;
    FontSelection selection;
  };
  std::optional<KeptSelection> keptSelection;

 private:
  // Marks the cache's own containers as being changed: a reclaim then leaves them alone.
  class Changing;

  // Takes an instance, emptied of its glyphs, out of its entry and of the count; the next one on.
  std::pmr::list<XPSFontInstance>::iterator dropInstance(XPSFontCacheEntry& entry,
                                                         std::pmr::list<XPSFontInstance>::iterator instance);
  // Empties idle instances, the least recently used first, until the glyphs fit `bytes`.
  void evictGlyphs(std::size_t bytes);
  // Closes the entry's font and lets its bytes go; it is read again when drawn with.
  void releaseFont(XPSFontCacheEntry& entry);
  // Drops a glyph from its instance and from the count.
  void dropGlyph(XPSFontInstance& instance, std::pmr::unordered_map<std::int32_t, XPSCachedGlyph>::iterator& glyph);

  pmContext& memory_;
  FRSSwitch& fonts_;
  MessageLog& log_;
  using Entries = std::pmr::list<std::shared_ptr<XPSFontCacheEntry>>;
  // Takes an entry out of the list and out of its index.
  Entries::iterator eraseEntry(Entries::iterator entry);

  Entries entries_;
  // The entries by their FontUri, and those without one by their DeviceFontName: a page that names
  // thousands of font parts finds each without walking the others. The keys are the entries' own.
  std::pmr::unordered_map<std::string_view, Entries::iterator> byUri_;
  std::pmr::unordered_map<std::string_view, Entries::iterator> byDeviceName_;
  bool changing_ = false;
  std::uint32_t technologyCalls_ = 0;
  std::size_t glyphByteLimit_;
  std::size_t glyphBytes_ = 0;
  std::size_t fontByteLimit_;
  std::size_t fontBytes_ = 0;
  std::uint32_t page_ = 0;
};

// Reads the font part that the URI names (without its fragment), restoring an obfuscated one;
// the number after a '#' chooses the face of a collection.
XPSResult XPSLoadFontPart(XPSJob& job, std::string_view fontUri, std::shared_ptr<FontData>& font);

}  // namespace xpsrender
