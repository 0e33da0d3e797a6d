#include "xps/content/font_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/checked.h"
#include "xps/container/part_directory.h"
#include "xps/job.h"
#include "xps/package/content_types.h"
#include "xps/package/package.h"

namespace xpsrender {
namespace {

// The technology renders a glyph at the origin and the run places it in whole pixels, so the
// translation does not reach its bits: runs that differ only in where they stand share them.
bool same(const GlyphMatrix& a, const GlyphMatrix& b) { return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d; }

// A hash of what `matches` compares; zeros of either sign, which compare equal, hash alike.
std::size_t keyHash(const FontSelection& key) {
  std::uint64_t hash = 0;
  const auto mix = [&](std::uint64_t value) {
    hash ^= value + 0x9E3779B97F4A7C15u + (hash << 6) + (hash >> 2);
    hash *= 0xFF51AFD7ED558CCDu;
  };
  for (const GlyphMatrix* m : {&key.glyphMatrix, &key.sidewaysMatrix})
    for (const float v : {m->a, m->b, m->c, m->d}) mix(std::bit_cast<std::uint32_t>(v == 0 ? 0.0f : v));
  mix(std::uint64_t{key.sideways} | std::uint64_t{key.bold} << 1 | std::uint64_t{key.italic} << 2);
  for (const float v : {key.xResolution, key.yResolution}) mix(std::bit_cast<std::uint32_t>(v == 0 ? 0.0f : v));
  return static_cast<std::size_t>(hash ^ hash >> 32);
}

// What an instance holds besides its glyphs (its list node, its index node and its table's first
// buckets), and a kept glyph besides its bitmap (its table node and bucket): text set a run per
// character, each at its own angle, keeps an instance for every glyph, and for a small glyph these
// are most of its memory.
constexpr std::size_t kInstanceBytes = sizeof(XPSFontInstance) + 2 * sizeof(void*) +
                                       sizeof(std::pair<std::size_t, std::pmr::list<XPSFontInstance>::iterator>) +
                                       4 * sizeof(void*);
constexpr std::size_t kGlyphNodeBytes = sizeof(std::pair<const std::int32_t, XPSCachedGlyph>) + 2 * sizeof(void*);

}  // namespace

bool XPSFontInstance::matches(const FontSelection& key) const {
  const FontSelection& s = selection;
  return same(s.glyphMatrix, key.glyphMatrix) && same(s.sidewaysMatrix, key.sidewaysMatrix) &&
         s.sideways == key.sideways && s.bold == key.bold && s.italic == key.italic &&
         s.xResolution == key.xResolution && s.yResolution == key.yResolution;
}

class XPSFontCache::Changing {
 public:
  explicit Changing(XPSFontCache& cache) : cache_(cache), was_(cache.changing_) { cache.changing_ = true; }
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;
  ~Changing() { cache_.changing_ = was_; }

 private:
  XPSFontCache& cache_;
  bool was_;
};

XPSFontCache::XPSFontCache(pmContext& memory, FRSSwitch& fonts, MessageLog& log, std::size_t glyphByteLimit,
                           std::size_t fontByteLimit)
    : memory_(memory),
      fonts_(fonts),
      log_(log),
      entries_(&memory),
      byUri_(&memory),
      byDeviceName_(&memory),
      glyphByteLimit_(glyphByteLimit),
      fontByteLimit_(fontByteLimit) {}

XPSFontCache::~XPSFontCache() {
  const Changing changing(*this);
  for (const auto& entry : entries_) {
    entry->instanceIndex.clear();
    entry->instances.clear();
    if (entry->handle) static_cast<void>(fonts_.FRSremovefont(entry->handle));
    entry->handle = FRSSwitch::Handle();
  }
  byUri_.clear();
  byDeviceName_.clear();
  entries_.clear();
}

std::shared_ptr<XPSFontCacheEntry> XPSFontCache::XPSFontCacheFindFont(std::string_view fontUri,
                                                                      std::string_view deviceFontName) {
  const Changing changing(*this);
  // Runs that name a font part are told apart by it, whatever their DeviceFontName says; a run
  // that names neither has an entry of its own.
  auto* const index = !fontUri.empty() ? &byUri_ : !deviceFontName.empty() ? &byDeviceName_ : nullptr;
  const std::string_view key = !fontUri.empty() ? fontUri : deviceFontName;
  if (index != nullptr) {
    if (const auto found = index->find(key); found != index->end()) {
      if (found->second != entries_.begin()) entries_.splice(entries_.begin(), entries_, found->second);
      entries_.front()->page = page_;
      return entries_.front();
    }
  }
  return catchOutOfMemory(std::shared_ptr<XPSFontCacheEntry>(), [&] {
    auto entry = memory_.makeShared<XPSFontCacheEntry>(&memory_);
    if (entry == nullptr) return entry;
    entry->fontUri = fontUri;
    entry->deviceFontName = deviceFontName;
    entry->page = page_;
    entries_.push_front(entry);
    if (index != nullptr) {
      try {
        index->emplace(!fontUri.empty() ? std::string_view(entry->fontUri) : std::string_view(entry->deviceFontName),
                       entries_.begin());
      } catch (const std::bad_alloc&) {
        entries_.pop_front();
        throw;
      }
    }
    return entry;
  });
}

XPSFontCache::Entries::iterator XPSFontCache::eraseEntry(Entries::iterator entry) {
  const XPSFontCacheEntry& erased = **entry;
  auto& index = !erased.fontUri.empty() ? byUri_ : byDeviceName_;
  const std::string_view key = !erased.fontUri.empty() ? erased.fontUri : erased.deviceFontName;
  if (const auto found = index.find(key); found != index.end() && found->second == entry) index.erase(found);
  return entries_.erase(entry);
}

XPSFontInstance* XPSFontCache::XPSFontCacheFindInstance(XPSFontCacheEntry& entry, const FontSelection& selection) {
  const Changing changing(*this);
  auto& instances = entry.instances;
  // Runs in a row mostly share their size and transform, whose instance was found last; no other
  // instance matches what one does.
  if (!instances.empty() && instances.front().matches(selection)) return &instances.front();
  const std::size_t hash = keyHash(selection);
  const auto [first, last] = entry.instanceIndex.equal_range(hash);
  for (auto found = first; found != last; ++found) {
    const auto it = found->second;
    if (!it->matches(selection)) continue;
    if (it != instances.begin()) instances.splice(instances.begin(), instances, it);
    return &instances.front();
  }
  return catchOutOfMemory<XPSFontInstance*>(nullptr, [&] {
    instances.emplace_front(&memory_, selection);
    try {
      entry.instanceIndex.emplace(hash, instances.begin());
    } catch (const std::bad_alloc&) {
      instances.pop_front();
      throw;
    }
    glyphBytes_ += kInstanceBytes;
    return &instances.front();
  });
}

std::pmr::list<XPSFontInstance>::iterator XPSFontCache::dropInstance(
    XPSFontCacheEntry& entry, std::pmr::list<XPSFontInstance>::iterator instance) {
  const auto [first, last] = entry.instanceIndex.equal_range(keyHash(instance->selection));
  for (auto found = first; found != last; ++found) {
    if (found->second != instance) continue;
    entry.instanceIndex.erase(found);
    break;
  }
  glyphBytes_ -= std::min(glyphBytes_, kInstanceBytes);
  return entry.instances.erase(instance);
}

const XPSCachedGlyph* XPSFontCache::XPSFontCacheAddGlyph(XPSFontInstance& instance, std::int32_t key,
                                                         const RenderedGlyph& rendered) {
  // The copy is made first, while a reclaim may still free other glyphs for it.
  XPSCachedGlyph cached;
  if (rendered.glyph == nullptr || !rendered.glyph->copyTo(memory_, cached.glyph)) return nullptr;
  cached.advance = rendered.advance;
  const Changing changing(*this);
  const std::size_t bytes = cached.glyph.sizeInBytes() + kGlyphNodeBytes;
  cached.counted = bytes;
  const XPSCachedGlyph* kept = catchOutOfMemory<const XPSCachedGlyph*>(nullptr, [&] {
    auto [it, added] = instance.glyphs.try_emplace(key, std::move(cached));
    if (added) glyphBytes_ += bytes;
    return &it->second;
  });
  // Evicting a quarter below the limit spares walking the cache at every new glyph.
  if (glyphBytes_ > glyphByteLimit_) evictGlyphs(glyphByteLimit_ - glyphByteLimit_ / 4);
  return kept;
}

void XPSFontCache::XPSFontCacheKeepFont(XPSFontCacheEntry& entry, std::shared_ptr<FontData> font) {
  const Changing changing(*this);
  if (entry.font != nullptr) releaseFont(entry);
  entry.font = std::move(font);
  if (entry.font == nullptr) return;
  fontBytes_ += entry.font->bytes().size();
  if (fontBytes_ <= fontByteLimit_ || technologyCalls_ != 0) return;
  // Letting go a quarter below the limit spares walking the cache at every new font.
  const std::size_t bytes = fontByteLimit_ - fontByteLimit_ / 4;
  for (auto other = entries_.rbegin(); other != entries_.rend() && fontBytes_ > bytes; ++other) {
    const XPSFontCacheEntry& candidate = **other;
    if (&candidate != &entry && candidate.holds == 0 && candidate.page != page_ && candidate.font != nullptr)
      releaseFont(**other);
  }
}

void XPSFontCache::releaseFont(XPSFontCacheEntry& entry) {
  if (entry.handle) {
    static_cast<void>(fonts_.FRSremovefont(entry.handle));
    entry.handle = FRSSwitch::Handle();
    // The font that the technology had selected may be this one: every run selects again.
    ++fontSelectionCounter;
  }
  if (entry.font != nullptr) fontBytes_ -= std::min(fontBytes_, entry.font->bytes().size());
  entry.font.reset();
}

void XPSFontCache::dropGlyph(XPSFontInstance& instance,
                             std::pmr::unordered_map<std::int32_t, XPSCachedGlyph>::iterator& glyph) {
  glyphBytes_ -= std::min(glyphBytes_, glyph->second.counted);
  glyph = instance.glyphs.erase(glyph);
}

void XPSFontCache::evictGlyphs(std::size_t bytes) {
  for (auto entry = entries_.rbegin(); entry != entries_.rend() && glyphBytes_ > bytes; ++entry) {
    auto& instances = (*entry)->instances;
    for (auto instance = instances.end(); instance != instances.begin() && glyphBytes_ > bytes;) {
      --instance;
      if (instance->holds != 0) continue;
      for (auto glyph = instance->glyphs.begin(); glyph != instance->glyphs.end();) dropGlyph(*instance, glyph);
      instance = dropInstance(**entry, instance);
    }
  }
}

bool XPSFontCache::XPSFontCacheMemoryReclaim() {
  if (changing_) return false;
  const Changing changing(*this);
  bool released = false;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    auto& instances = (*entry)->instances;
    for (auto instance = instances.begin(); instance != instances.end();) {
      if (instance->holds == 0) {
        auto& glyphs = instance->glyphs;
        for (auto glyph = glyphs.begin(); glyph != glyphs.end();) {
          // A mask that the display list still shares would stay when the record went.
          const auto& mask = glyph->second.glyph.mask;
          if (mask != nullptr && mask.use_count() > 1) {
            ++glyph;
            continue;
          }
          dropGlyph(*instance, glyph);
          released = true;
        }
      }
      if (instance->holds == 0 && instance->glyphs.empty()) {
        instance = dropInstance(**entry, instance);
      } else {
        ++instance;
      }
    }
    // An entry that a drawable still names stays, and keeps its font.
    if ((*entry)->holds == 0 && instances.empty() && entry->use_count() == 1 && technologyCalls_ == 0) {
      if ((*entry)->handle && fonts_.FRSremovefont((*entry)->handle) != FRSResult::Ok)
        XPSLog(log_, XPSResult::FontInitError, "Error from XPSFontCacheMemoryReclaim - find font error\n");
      (*entry)->handle = FRSSwitch::Handle();
      releaseFont(**entry);
      entry = eraseEntry(entry);
    } else {
      ++entry;
    }
  }
  return released;
}

bool XPSFontCache::XPSFontCacheCloseIdleFonts() {
  if (technologyCalls_ != 0) return false;
  bool closed = false;
  for (const auto& entry : entries_) {
    if (entry->holds != 0 || !entry->handle) continue;
    static_cast<void>(fonts_.FRSremovefont(entry->handle));
    entry->handle = FRSSwitch::Handle();
    closed = true;
  }
  // The font that the technology had selected may be among them: every run selects again.
  if (closed) ++fontSelectionCounter;
  return closed;
}

XPSResult XPSLoadFontPart(XPSJob& job, std::string_view fontUri, std::shared_ptr<FontData>& font) {
  font.reset();
  if (job.package == nullptr) return XPSFail(job.log, XPSResult::InternalError, "No package for \"%s\"", fontUri);
  std::string_view name = fontUri;
  std::uint32_t face = 0;
  if (const std::size_t hash = fontUri.rfind('#'); hash != std::string_view::npos) {
    name = fontUri.substr(0, hash);
    for (std::size_t i = hash + 1; i < fontUri.size() && fontUri[i] >= '0' && fontUri[i] <= '9'; ++i)
      face = saturate<std::uint32_t>(std::uint64_t{face} * 10 + static_cast<std::uint32_t>(fontUri[i] - '0'));
  }
  PartPointer part;
  if (const XPSResult fetched = job.package->directory().XPSPartDirFetch(name, part);
      fetched != XPSResult::Ok || !part) {
    XPSLog(job.log, fetched != XPSResult::Ok ? fetched : XPSResult::NotFound, "Error requesting font part \"%s\"",
           fontUri);
    return XPSResult::IOError;
  }
  std::string_view type;
  if (job.package->XPSContentTypeLookup(part->XPSPartName(), type) != XPSResult::Ok)
    return XPSFail(job.log, XPSResult::WrongType, "Missing content type for part \"%s\"", part->XPSPartName());
  const auto isFont = [&] { return type == contenttype::kObfuscatedFont || type == contenttype::kFont; };
  if (!isFont()) job.package->XPSContentTypeAwaitOverride(part->XPSPartName(), type);
  const bool obfuscated = type == contenttype::kObfuscatedFont;
  if (!isFont())
    return XPSFail(job.log, XPSResult::WrongType, "Invalid content type \"%s\" for font \"%s\"", type, fontUri);

  // A part that holds the font in one run lends it: restored there once, it serves every face.
  const auto lent = [&](std::span<std::uint8_t> held) {
    if (obfuscated && !part->heldBytesChanged) static_cast<void>(XPSDeobfuscateFont(held, part->XPSPartName()));
    part->heldBytesChanged = true;
    XPSFontTrimTables(held, face);
    font = job.memory.makeShared<FontData>(held, part, face);
    return font != nullptr ? XPSResult::Ok : XPSResult::OutOfMemory;
  };
  if (const std::span<std::uint8_t> held = part->XPSPartHeldBytes(); !held.empty()) return lent(held);
  pmUnique<XPSInputStream> stream;
  if (const XPSResult opened = part->XPSPartOpenStream(stream); opened != XPSResult::Ok || !stream) {
    const XPSResult code = opened != XPSResult::Ok ? opened : XPSResult::IOError;
    return XPSFail(job.log, code, "Error opening font part \"%s\"", part->XPSPartName());
  }
  pmBuffer<std::uint8_t> bytes;
  if (const XPSResult read = XPSInputStreamReadAll(*stream, job.memory, std::numeric_limits<std::size_t>::max(),
                                                   part->XPSPartSize(), bytes);
      read != XPSResult::Ok)
    return read == XPSResult::OutOfMemory
               ? read
               : XPSFail(job.log, read, "Error requesting data for font part \"%s\"", part->XPSPartName());
  if (bytes.empty()) return XPSResult::OutOfMemory;
  // The font stays while the cache keeps it: the part keeps these bytes in place of its own where
  // it can, so that the font is not held beside the part's compressed data.
  stream.reset();
  if (const std::span<std::uint8_t> adopted = part->XPSPartAdopt(bytes); !adopted.empty()) return lent(adopted);
  if (obfuscated) static_cast<void>(XPSDeobfuscateFont(bytes.span(), part->XPSPartName()));
  XPSFontTrimTables(bytes.span(), face);
  font = job.memory.makeShared<FontData>(std::move(bytes), face);
  return font != nullptr ? XPSResult::Ok : XPSResult::OutOfMemory;
}

}  // namespace xpsrender
