/*
 * Converts runs of packed pixels in one of three ways: by copying, by interpolation in a sampled
 * table, or through the colour mathematics pixel by pixel. A CSRunConversion settles at
 * construction whether it copies, refuses or converts, and resolves both sides. A run of two or
 * more pixels without float samples finds the pair's table in the CSTransformCache or samples it
 * into the cache. Later runs reuse that table while the cache's generation is unchanged; freeing
 * tables raises the generation, which keeps a stale pointer from being used.
 */
#include "color/pixel_conversion.h"

#include <algorithm>
#include <cstring>

#include "color/icc/curves.h"
#include "color/space_ids.h"

namespace xpsrender {

// A table found does not move when entries shift on insertion, since each entry owns its table
// through a pointer.
const CSSampledTable* CSTransformCache::CSTransformCacheFind(const Key& key) const {
  for (const Entry& entry : entries_)
    if (entry.key == key) return entry.table.get();
  return nullptr;
}

// The table is taken over whatever the outcome: on 5 or -1 it is freed, so the caller must not go
// on using it.
int CSTransformCache::CSTransformCacheAdd(const Key& key, pmUnique<CSSampledTable> table) {
  if (CSTransformCacheFind(key) != nullptr) return 5;
  // The insertion's own allocation may ask for memory back: not from this cache.
  adding_ = true;
  const int added = catchOutOfMemory(-1, [&] {
    entries_.insert(entries_.begin(), Entry{key, std::move(table)});
    return 0;
  });
  adding_ = false;
  return added;
}

bool CSTransformCache::CSTransformCacheReclaim() { return !adding_ && CSTransformCacheFree(); }

namespace {

// A side's transform for its intent, and its kind in the colour mathematics.
template <typename Side>
Side resolve(const CSConversionSide& side, bool source) {
  Side out;
  if (side.profile) {
    out.transform = side.profile->transform(source ? CSDirection::DeviceToPCS : CSDirection::PCSToDevice,
                                            RMIntentIndex(side.intent));
    // The constructor recognises this case by the null transform and answers 2.
    if (out.transform == nullptr) return out;
    out.kind =
        source ? static_cast<std::uint32_t>(CSSourceKind::ICC) : static_cast<std::uint32_t>(CSDestinationKind::ICC);
    // The device end of the transform: its inputs for a source, its outputs for a destination.
    out.channels = source ? out.transform->inputs : out.transform->outputs;
    return out;
  }
  struct Formula {
    std::uint32_t id;
    CSSourceKind from;
    CSDestinationKind to;
  };
  constexpr Formula kFormulas[] = {{kLinearGrayId, CSSourceKind::LinearGray, CSDestinationKind::LinearGray},
                                   {kSRGBId, CSSourceKind::SRGB, CSDestinationKind::SRGB},
                                   {kSCRGBId, CSSourceKind::SCRGB, CSDestinationKind::SCRGB},
                                   {kLabId, CSSourceKind::Lab, CSDestinationKind::Lab}};
  // An id that is not listed leaves the kind at 0, which the constructor refuses with 14.
  for (const Formula& f : kFormulas)
    if (f.id == side.formulaId) {
      out.kind = source ? static_cast<std::uint32_t>(f.from) : static_cast<std::uint32_t>(f.to);
      out.channels = static_cast<int>(RMComponentCount(f.id));
    }
  return out;
}

float readSample(const CSPixelRun& run, std::size_t at) {
  const int bits = run.bits();
  // Floats are passed on as they are, even outside 0..1; the limit is applied in writeSample.
  if (bits == 32) return static_cast<const float*>(run.data)[at];
  if (bits == 16) return static_cast<float>(static_cast<const std::uint16_t*>(run.data)[at] / 65535.0);
  return static_cast<float>(static_cast<const std::uint8_t*>(run.data)[at] / 255.0);
}

void writeSample(const CSPixelRun& run, std::size_t at, float value) {
  // Clamped before scaling, so that the rounded value fits its type: 1.2 is stored as 255 at 8
  // bits, and 0.5 as 128.
  const float v = clamp01(value);
  const int bits = run.bits();
  if (bits == 32)
    static_cast<float*>(run.data)[at] = v;
  else if (bits == 16)
    static_cast<std::uint16_t*>(run.data)[at] = static_cast<std::uint16_t>(static_cast<int>(v * 65535.0 + 0.5));
  else
    static_cast<std::uint8_t*>(run.data)[at] = static_cast<std::uint8_t>(static_cast<int>(v * 255.0 + 0.5));
}

bool readable(int bits) { return bits <= 8 || bits == 16 || bits == 32; }

// Apart from the runs' path, which needs none of its buffers.
template <typename Side>
[[gnu::noinline]] int perPixel(const Side& from, const Side& to, const CSPixelRun& source,
                               const CSPixelRun& destination) {
  // The last pixel's input is remembered, so that a stretch of one colour is computed once and its
  // output written repeatedly.
  std::array<float, kMaxChannels> in{}, previous{}, out{};
  int result = 0;
  for (std::uint32_t p = 0; p < source.count; ++p) {
    for (int c = 0; c < from.channels; ++c)
      in[static_cast<std::size_t>(c)] = readSample(source, std::size_t{p} * from.channels + c);
    // The first pixel needs its own test: previous starts as zeros, and a first pixel of zeros
    // would match it with nothing computed yet.
    if (p == 0 || in != previous)
      result = RMConvDispatch(from.kind, to.kind, from.transform, to.transform, in.data(), out.data());
    previous = in;
    for (int c = 0; c < to.channels; ++c)
      writeSample(destination, std::size_t{p} * to.channels + c, out[static_cast<std::size_t>(c)]);
  }
  return result;
}

}  // namespace

CSRunConversion::CSRunConversion(const CSConversionSide& from, const CSConversionSide& to) {
  // The cache opens one profile once, so the same object is the same profile.
  if (from.profile && from.profile == to.profile && from.intent == to.intent) {
    copies_ = true;
    copiedChannels_ = CSChannelCount(from.profile->header().colorSpace);
    return;
  }
  source_ = resolve<Side>(from, true);
  destination_ = resolve<Side>(to, false);
  // A missing transform leaves the kind at 0 as well, so it is tested first to answer 2 and not
  // 14.
  if ((from.profile && source_.transform == nullptr) || (to.profile && destination_.transform == nullptr)) {
    refused_ = 2;
  } else if (source_.kind == 0 || destination_.kind == 0 || source_.channels == 0 || destination_.channels == 0) {
    refused_ = 14;
  }
  // A source of formulas has no profile id. Its place is taken by 0xFF and the formula id, which
  // keeps 40 and 41, for example, apart.
  const ProfileId sourceId = from.profile ? from.profile->header().id : ProfileId{0xFF, std::uint8_t(from.formulaId)};
  key_ = {destination_.transform, to.profile ? 0 : to.formulaId, sourceId, from.intent, to.intent};
}

// Short memory, whether in sampling or in caching, leaves view null and returns 0, so that the run
// is converted pixel by pixel. Other sampling failures are returned.
int CSRunConversion::sampledTable(CSTransformCache& cache, const CSPixelRun& source, const CSTableView*& view) {
  const CSSampledTable* table = cache.CSTransformCacheFind(key_);
  if (table == nullptr) {
    auto built = cache.memory().makeUnique<CSSampledTable>();
    const int sampled = built ? RMSampleTransform(cache.memory(), source_.kind, destination_.kind, source_.transform,
                                                  destination_.transform, source_.channels, destination_.channels,
                                                  source.bits() == 16 ? 16 : 8, *built)
                              : -1;
    if (sampled == 0) {
      // Taken before the move, and used only if the cache accepts the table, which is otherwise
      // freed by then.
      const CSSampledTable* kept = built.get();
      if (cache.CSTransformCacheAdd(key_, std::move(built)) == 0) table = kept;
    } else if (sampled != -1) {
      return sampled;
    }
  }
  // Kept only once it is in the cache, which tells when it is freed.
  table_ = table;
  // Read after sampling and adding, as the allocations on the way may have made the cache free its
  // tables.
  generation_ = cache.generation();
  if (table == nullptr) return 0;
  view_ = table->view();
  view = &view_;
  return 0;
}

int CSRunConversion::CSRunConversionConvert(CSTransformCache& cache, const CSPixelRun& source,
                                            const CSPixelRun& destination) {
  // A table in hand that the cache still keeps: the way of most runs, which are a few pixels, as
  // convertRun would take it.
  if (table_ != nullptr && generation_ == cache.generation() && source.count >= 2 && source.data != nullptr &&
      destination.data != nullptr) {
    // Copying and refused conversions do not get here, because only sampledTable sets table_ and
    // convertRun answers them before calling it. Float samples fall through to convertRun.
    const int in = source.bits(), out = destination.bits();
    if ((in <= 8 || in == 16) && (out <= 8 || out == 16)) return CSInterpolateND(source, destination, view_) ? 0 : 11;
  }
  return convertRun(cache, source, destination);
}

int CSRunConversion::convertRun(CSTransformCache& cache, const CSPixelRun& source, const CSPixelRun& destination) {
  if (source.data == nullptr || destination.data == nullptr) return 2;
  if (copies_) {
    const std::size_t samples = std::size_t{source.count} * copiedChannels_;
    if (destination.bits() > 8) return 2;
    if (source.bits() == 16) {
      const auto* in = static_cast<const std::uint16_t*>(source.data);
      auto* out = static_cast<std::uint8_t*>(destination.data);
      // Keeps the high byte without rounding: 0x80FF becomes 0x80.
      for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::uint8_t>(in[i] >> 8);
      return 0;
    }
    if (source.bits() > 8) return 2;
    // Up to 8 bits a sample takes one byte, so the number of samples is also the number of bytes.
    std::memcpy(destination.data, source.data, samples);
    return 0;
  }
  if (refused_ != 0) return refused_;
  if (!readable(source.bits()) || !readable(destination.bits())) return 11;
  // Single pixels and float runs bypass the table. So does an empty run, for which perPixel does
  // nothing and returns 0.
  if (source.count >= 2 && source.bits() != 32 && destination.bits() != 32) {
    // The table in hand serves while the cache keeps it: most runs of a band are a few pixels.
    const CSTableView* table = nullptr;
    if (table_ != nullptr && generation_ == cache.generation())
      table = &view_;
    else if (const int sampled = sampledTable(cache, source, table); sampled != 0)
      return sampled;
    if (table != nullptr) return CSInterpolateND(source, destination, *table) ? 0 : 11;
  }
  return perPixel(source_, destination_, source, destination);
}

// The conversion lives for this call only, so the sides are resolved and the table is looked up
// each time; a caller with many runs of one pair saves that by keeping a CSRunConversion.
int RMConvPixels(CSTransformCache& cache, const CSConversionSide& from, const CSConversionSide& to,
                 const CSPixelRun& source, const CSPixelRun& destination) {
  CSRunConversion conversion(from, to);
  return conversion.CSRunConversionConvert(cache, source, destination);
}

}  // namespace xpsrender
