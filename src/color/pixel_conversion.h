// Runs of packed pixels from one colour space into another. Two or more pixels go through a sampled
// table of the pair, built once and kept in the job's cache; one pixel goes through the colour
// mathematics. Two sides that are the same profile at the same intent are copied.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

#include "base/memory.h"
#include "color/color_math_dispatch.h"
#include "color/icc/profile_cache.h"

namespace xpsrender {

// One side of a conversion: a profile, or a space of formulas (linear gray, sRGB, scRGB, Lab).
struct CSConversionSide {
  std::shared_ptr<CSProfile> profile;
  std::uint32_t formulaId = 0;  // 18, 40, 41 or 42 when there is no profile
  RMIntent intent = RMIntent::Relative;
};

// The sampled tables of a job, by destination transform, source profile id and the two intents.
class CSTransformCache {
 public:
  explicit CSTransformCache(pmContext& memory) : memory_(memory), entries_(&memory) {}

  // A destination of formulas has no transform and is told by its id.
  struct Key {
    const CSTransform* destination;
    std::uint32_t destinationFormula;
    ProfileId source;
    RMIntent sourceIntent, destinationIntent;
    bool operator==(const Key&) const = default;
  };

  const CSSampledTable* CSTransformCacheFind(const Key& key) const;
  // 5 when the key is cached already, -1 when memory is short.
  int CSTransformCacheAdd(const Key& key, pmUnique<CSSampledTable> table);
  std::size_t size() const { return entries_.size(); }
  // Frees every table; true when there was one.
  bool CSTransformCacheFree() {
    const bool any = !entries_.empty();
    entries_.clear();
    if (any) ++generation_;
    return any;
  }
  // Counts the times that tables were freed: a table found stays while it is unchanged.
  std::uint64_t generation() const { return generation_; }
  // What memory reclaim does: frees every table, unless a table is being added (the cache is then
  // in use). A table found is used without allocating, so no reclaim runs while it is in hand.
  bool CSTransformCacheReclaim();
  pmContext& memory() { return memory_; }

 private:
  struct Entry {
    Key key;
    pmUnique<CSSampledTable> table;
  };
  pmContext& memory_;
  std::pmr::vector<Entry> entries_;
  std::uint64_t generation_ = 0;
  bool adding_ = false;
};

// A conversion from one side into another, resolved once for many runs of pixels: the sides'
// transforms and kinds, and the pair's sampled table once a run has found it, found again only
// after the cache has freed its tables. Each run is converted as RMConvPixels converts it. The
// sides' profiles must outlive it.
class CSRunConversion {
 public:
  CSRunConversion(const CSConversionSide& from, const CSConversionSide& to);

  // What RMConvPixels answers for the run.
  int CSRunConversionConvert(CSTransformCache& cache, const CSPixelRun& source, const CSPixelRun& destination);

 private:
  struct Side {
    const CSTransform* transform = nullptr;
    std::uint32_t kind = 0;
    int channels = 0;
  };
  // The table of the pair for runs of two pixels or more, found in the cache or sampled into it when
  // none is in hand, or null to convert them pixel by pixel; 0, or the failure of sampling it.
  int sampledTable(CSTransformCache& cache, const CSPixelRun& source, const CSTableView*& view);
  // Every run but those that the table in hand converts.
  [[gnu::noinline]] int convertRun(CSTransformCache& cache, const CSPixelRun& source, const CSPixelRun& destination);

  // Both sides are one profile at one intent: the samples are copied.
  bool copies_ = false;
  std::size_t copiedChannels_ = 0;
  // 0, or what every run answers: 2 for a missing transform, 14 for a side without a space.
  int refused_ = 0;
  Side source_, destination_;
  CSTransformCache::Key key_{};
  const CSSampledTable* table_ = nullptr;
  CSTableView view_{};
  std::uint64_t generation_ = 0;
};

// 0, or: 2 for a missing transform or an unsupported copy, 14 for a side without a space, 11 for a
// sample size that cannot be read or written, -1 when memory is short for a table (the run is then
// converted pixel by pixel).
int RMConvPixels(CSTransformCache& cache, const CSConversionSide& from, const CSConversionSide& to,
                 const CSPixelRun& source, const CSPixelRun& destination);

}  // namespace xpsrender
