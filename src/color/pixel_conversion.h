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
    return any;
  }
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
  bool adding_ = false;
};

// 0, or: 2 for a missing transform or an unsupported copy, 14 for a side without a space, 11 for a
// sample size that cannot be read or written, -1 when memory is short for a table (the run is then
// converted pixel by pixel).
int RMConvPixels(CSTransformCache& cache, const CSConversionSide& from, const CSConversionSide& to,
                 const CSPixelRun& source, const CSPixelRun& destination);

}  // namespace xpsrender
