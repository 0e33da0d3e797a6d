#include "page/color_conversion.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/buffer.h"
#include "base/checked.h"
#include "base/cpu.h"
#include "base/trace.h"
#include "color/space_table.h"
#include "display/pattern.h"
#include "page/page_console.h"
#include "page/row_changes.h"
#include "raster/bit_row.h"
#include "raster/halftone/rendering.h"
#include "raster/halftone/screen.h"
#include "render/composite/opacity_rows.h"
#include "render/render_factory.h"

namespace xpsrender {
namespace {

// A pixel of `bytes` bytes, at most 8, as one number; and a copy of one. The sizes that pixels
// have are copied without a call.
std::uint64_t readPixel(const std::uint8_t* pixel, std::uint32_t bytes) {
  std::uint64_t value = 0;
  switch (bytes) {
    case 1: value = *pixel; break;
    case 3: std::memcpy(&value, pixel, 3); break;
    case 4: std::memcpy(&value, pixel, 4); break;
    default: std::memcpy(&value, pixel, bytes); break;
  }
  return value;
}
void copyPixel(std::uint8_t* to, const std::uint8_t* from, std::uint32_t bytes) {
  switch (bytes) {
    case 1: *to = *from; break;
    case 3: std::memcpy(to, from, 3); break;
    case 4: std::memcpy(to, from, 4); break;
    default: std::memcpy(to, from, bytes); break;
  }
}

// The object kind of the converter of images.
constexpr std::uint32_t kImageKind = 3;

// The component of a converted pixel that a plane takes, or -1 for a plane that takes whole
// pixels. Gray and black take the last component.
int componentOf(PlaneType type, std::uint32_t components) {
  switch (type) {
    case PlaneType::Gray:
    case PlaneType::K: return static_cast<int>(components) - 1;
    case PlaneType::Red:
    case PlaneType::Cyan:
    case PlaneType::Alpha: return 0;
    case PlaneType::Green:
    case PlaneType::Magenta: return 1;
    case PlaneType::Blue:
    case PlaneType::Yellow: return 2;
    default: return -1;
  }
}

// Component `component` of `count` pixels of `Step` bytes (`step` when Step is 0), into
// consecutive bytes. A constant step lets the compiler gather a vector at a time; kept apart, so
// that the caller's variables cannot seem to alias the bytes written.
template <std::uint32_t Step>
[[gnu::noinline]] void gatherComponent(const std::uint8_t* __restrict from, std::uint32_t step,
                                       std::uint8_t* __restrict to, std::uint32_t count) {
  for (std::uint32_t x = 0; x < count; ++x) to[x] = from[std::size_t{x} * (Step != 0 ? Step : step)];
}

void extractComponent(const std::uint8_t* pixels, std::uint32_t step, std::uint32_t component, std::uint8_t* to,
                      std::uint32_t count) {
  switch (step) {
    case 1: std::memcpy(to, pixels, count); break;
    case 3: gatherComponent<3>(pixels + component, step, to, count); break;
    case 4: gatherComponent<4>(pixels + component, step, to, count); break;
    default: gatherComponent<0>(pixels + component, step, to, count); break;
  }
}

// The four components of `count` pixels of four bytes, component c into rows[c]: sixteen pixels
// a turn, their bytes taken apart by four rounds of interleaving. Each round interleaves the bytes
// of the vectors 0 and 2, and 1 and 3, of the round before, low and high halves: after it, each
// vector's samples come in half as many groups, and after the fourth each holds one component.
// With the wider vectors, 32 pixels a turn: each half of a vector of eight pixels gathers its four
// pixels' bytes by component, the four vectors' words are interleaved a word and then two at a
// time, which leaves each component's groups of four pixels in the order 0 2 4 6 | 1 3 5 7, put in
// order after. Answers how many pixels it split.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load32(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}
[[gnu::target("avx2"), gnu::always_inline]] inline void store32(std::uint8_t* at, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

[[gnu::target("avx2")]] std::uint32_t splitFourWide(const std::uint8_t* __restrict pixels,
                                                    const std::array<std::uint8_t*, 4>& rows, std::uint32_t count) {
  const __m256i byComponent = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                               9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m256i a = _mm256_shuffle_epi8(load32(pixels + std::size_t{x} * 4), byComponent);
    const __m256i b = _mm256_shuffle_epi8(load32(pixels + std::size_t{x} * 4 + 32), byComponent);
    const __m256i c = _mm256_shuffle_epi8(load32(pixels + std::size_t{x} * 4 + 64), byComponent);
    const __m256i d = _mm256_shuffle_epi8(load32(pixels + std::size_t{x} * 4 + 96), byComponent);
    const __m256i abLow = _mm256_unpacklo_epi32(a, b), abHigh = _mm256_unpackhi_epi32(a, b);
    const __m256i cdLow = _mm256_unpacklo_epi32(c, d), cdHigh = _mm256_unpackhi_epi32(c, d);
    store32(rows[0] + x, _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(abLow, cdLow), order));
    store32(rows[1] + x, _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(abLow, cdLow), order));
    store32(rows[2] + x, _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(abHigh, cdHigh), order));
    store32(rows[3] + x, _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(abHigh, cdHigh), order));
  }
  return x;
}

void splitFour(const std::uint8_t* __restrict pixels, std::uint8_t* __restrict cyan, std::uint8_t* __restrict magenta,
               std::uint8_t* __restrict yellow, std::uint8_t* __restrict black, std::uint32_t count) {
  std::uint32_t x = CPUHasWideVectors() ? splitFourWide(pixels, {cyan, magenta, yellow, black}, count) : 0;
  for (; x + 16 <= count; x += 16) {
    const auto load = [&](std::size_t part) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + std::size_t{x} * 4 + 16 * part));
    };
    __m128i v0 = load(0), v1 = load(1), v2 = load(2), v3 = load(3);
    for (int round = 0; round < 4; ++round) {
      const __m128i w0 = _mm_unpacklo_epi8(v0, v2), w1 = _mm_unpackhi_epi8(v0, v2);
      const __m128i w2 = _mm_unpacklo_epi8(v1, v3), w3 = _mm_unpackhi_epi8(v1, v3);
      v0 = w0;
      v1 = w1;
      v2 = w2;
      v3 = w3;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cyan + x), v0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(magenta + x), v1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yellow + x), v2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(black + x), v3);
  }
  for (; x < count; ++x) {
    const std::uint8_t* pixel = pixels + std::size_t{x} * 4;
    cyan[x] = pixel[0];
    magenta[x] = pixel[1];
    yellow[x] = pixel[2];
    black[x] = pixel[3];
  }
}

// The three components of `count` pixels of three bytes, component c into rows[c]: a vector's
// worth of pixels a turn, read as three vectors, of which each component's bytes are picked out by
// a shuffle each and joined. kSplitThree holds, for component c and vector v, the place in v of
// each of those pixels' component c, or -1 where that lies in another vector.
constexpr std::size_t kVectorBytes = 16;  // of the shuffles' vectors, and so the pixels of a turn
constexpr std::size_t kThree = 3;         // components, and bytes, of a pixel
using SplitOrder = std::array<std::int8_t, kVectorBytes>;
constexpr std::array<std::array<SplitOrder, kThree>, kThree> kSplitThree = [] {
  std::array<std::array<SplitOrder, kThree>, kThree> orders{};
  for (std::size_t c = 0; c < kThree; ++c)
    for (std::size_t v = 0; v < kThree; ++v)
      for (std::size_t p = 0; p < kVectorBytes; ++p) {
        const std::size_t at = kThree * p + c;
        orders[c][v][p] = at / kVectorBytes == v ? static_cast<std::int8_t>(at % kVectorBytes) : std::int8_t{-1};
      }
  return orders;
}();
// Component c of a turn's pixels of three bytes from the three vectors that hold them.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128i componentOfThree(__m128i a, __m128i b, __m128i c,
                                                                            std::size_t component) {
  const auto order = [&](std::size_t v) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSplitThree[component][v].data()));
  };
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, order(0)), _mm_shuffle_epi8(b, order(1))),
                      _mm_shuffle_epi8(c, order(2)));
}
[[gnu::target("avx2")]] void splitThreeWide(const std::uint8_t* __restrict pixels, std::uint8_t* const* rows,
                                            std::uint32_t count) {
  std::size_t x = 0;
  for (; x + kVectorBytes <= count; x += kVectorBytes) {
    const std::uint8_t* from = pixels + x * kThree;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + kVectorBytes));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * kVectorBytes));
    for (std::size_t component = 0; component < kThree; ++component)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[component] + x), componentOfThree(a, b, c, component));
  }
  for (; x < count; ++x)
    for (std::size_t component = 0; component < kThree; ++component)
      rows[component][x] = pixels[x * kThree + component];
}

// Interleaved RGB words from pixels of three bytes: the first and third bytes change places, the
// fourth is 0. Loads of three bytes a pixel vectorise only with the wider vectors.
[[gnu::always_inline]] inline void interleaveRgbBody(const std::uint8_t* __restrict pixels, std::uint8_t* __restrict to,
                                                     std::uint32_t count, std::uint32_t x = 0) {
  for (; x < count; ++x) {
    const std::uint8_t* pixel = pixels + std::size_t{x} * 3;
    std::uint8_t* word = to + std::size_t{x} * 4;
    word[0] = pixel[2];
    word[1] = pixel[1];
    word[2] = pixel[0];
    word[3] = 0;
  }
}
// Eight pixels of three bytes, read as two sixteen-byte halves of which twelve bytes each are used,
// shuffled into eight words.
[[gnu::target("avx2"), gnu::always_inline]] inline void interleaveEight(const std::uint8_t* from, std::uint8_t* words,
                                                                        __m256i orders) {
  const __m256i eight = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 12)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(words), _mm256_shuffle_epi8(eight, orders));
}
// Eight pixels a byte shuffle, four from each half: sixteen bytes read for each, of which twelve
// are used, so the last pixels go four at a time and then one by one. Sixteen pixels a step while
// they last, the walk by pointers, so that the loop's own work is spread over twice the pixels.
[[gnu::target("avx2")]] void interleaveRgbWide(const std::uint8_t* __restrict pixels, std::uint8_t* __restrict to,
                                               std::uint32_t count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m256i orders = _mm256_set_m128i(order, order);
  std::uint32_t x = 0;
  if (count >= 18) {
    const std::uint8_t* from = pixels;
    std::uint8_t* words = to;
    const std::uint8_t* const last = pixels + std::size_t{count - 18} * 3;  // the last start of sixteen
    for (; from <= last; from += 48, words += 64) {
      interleaveEight(from, words, orders);
      interleaveEight(from + 24, words + 32, orders);
    }
    x = static_cast<std::uint32_t>((from - pixels) / 3);
  }
  for (; x + 10 <= count; x += 8) interleaveEight(pixels + std::size_t{x} * 3, to + std::size_t{x} * 4, orders);
  for (; x + 6 <= count; x += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + std::size_t{x} * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + std::size_t{x} * 4), _mm_shuffle_epi8(four, order));
  }
  interleaveRgbBody(pixels, to, count, x);
}
void interleaveRgbPlain(const std::uint8_t* __restrict pixels, std::uint8_t* __restrict to, std::uint32_t count) {
  interleaveRgbBody(pixels, to, count);
}
void interleaveRgb(const std::uint8_t* pixels, std::uint8_t* to, std::uint32_t count) {
  if (CPUHasWideVectors())
    interleaveRgbWide(pixels, to, count);
  else
    interleaveRgbPlain(pixels, to, count);
}

// `count` words of one value from `to` on: sixteen a step with the wider vectors, the rest one
// by one.
[[gnu::target("avx2")]] void fillWordsWide(std::uint32_t* to, std::size_t count, std::uint32_t word) {
  const __m256i eight = _mm256_set1_epi32(static_cast<int>(word));
  std::size_t x = 0;
  for (; x + 16 <= count; x += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), eight);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x + 8), eight);
  }
  for (; x < count; ++x) to[x] = word;
}
void fillWords(std::uint32_t* to, std::size_t count, std::uint32_t word) {
  if (CPUHasWideVectors())
    fillWordsWide(to, count, word);
  else
    std::fill_n(to, count, word);
}

}  // namespace

DLTagConverters DLTagConvertersOf(std::span<const std::shared_ptr<DLColorConverter>> byKind) {
  DLTagConverters chosen;
  auto& slots = chosen.byTag;
  for (const std::shared_ptr<DLColorConverter>& converter : byKind) {
    if (converter == nullptr) continue;
    std::shared_ptr<DLColorConverter>& slot = slots[DLTagOfClass(converter->objectKind)];
    if (slot == nullptr) slot = converter;
  }
  if (slots[0] == nullptr) slots[0] = slots[3] != nullptr ? slots[3] : slots[2] != nullptr ? slots[2] : slots[1];
  if (slots[1] == nullptr) slots[1] = slots[3] != nullptr ? slots[3] : slots[2];
  return chosen;
}

bool DLComposedInterleaves(const DLXOwner& owner, const DLColorSpace& blendSpace, const DLColorSpace& deviceSpace,
                           const DLBandDesc& composited, const DLBandDesc& target,
                           std::span<const DLColorConverter* const> converters) {
  if (composited.planeCount == 0 || target.planeCount != 1 || target.width <= 0 || target.height <= 0) return false;
  const DLPlaneDesc& from = composited.planes[0];
  const DLPlaneDesc& to = target.planes[0];
  const auto width = static_cast<std::uint32_t>(target.width);
  const auto height = static_cast<std::uint32_t>(target.height);
  const auto copies = [&](const DLColorConverter* converter) {
    return owner.copiesPixels(blendSpace, deviceSpace, converter);
  };
  const bool copied = converters.empty() ? copies(nullptr) : std::all_of(converters.begin(), converters.end(), copies);
  return copied && deviceSpace.bytesPerColor() == 3 && from.type == PlaneType::InterleavedRgb &&
         to.type == PlaneType::InterleavedRgb && target.format.planeBits() == 32 && composited.x == target.x &&
         composited.y == target.y && composited.width == target.width && composited.height == target.height &&
         from.data != nullptr && from.fetch == nullptr && to.data != nullptr && from.width >= width &&
         from.height >= height && from.stride >= std::size_t{width} * 3 && to.stride >= std::size_t{width} * 4;
}

void DLInterleaveComposited(const DLBandDesc& composited, DLBandDesc& target, const DLXFinishedRows& finished) {
  const DLPlaneDesc& from = composited.planes[0];
  const DLPlaneDesc& to = target.planes[0];
  const auto width = static_cast<std::uint32_t>(target.width);
  const auto height = static_cast<std::uint32_t>(target.height);
  // Where the rows tell what was drawn, the pixels outside it take the background's word.
  const bool known = finished.columns.size() >= std::size_t{height} * 2 && finished.background.size() == 3;
  std::uint8_t word[4] = {};
  if (known) interleaveRgbPlain(finished.background.data(), word, 1);
  std::uint32_t background = 0;
  std::memcpy(&background, word, sizeof background);
  const auto fill = [background](std::uint8_t* row, std::uint32_t x0, std::uint32_t x1) {
    fillWords(reinterpret_cast<std::uint32_t*>(row) + x0, std::size_t{x1 - x0}, background);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = to.row(y);
    std::uint32_t first = 0, last = width;
    if (known) {
      first = std::min(finished.columns[2 * y], width);
      last = std::min(finished.columns[2 * y + 1], width);
      if (first >= last) first = last = width;
      fill(row, 0, first);
      fill(row, last, width);
    }
    interleaveRgb(from.row(y) + std::size_t{first} * 3, row + std::size_t{first} * 4, last - first);
    std::memset(row + std::size_t{width} * 4, 0, to.stride - std::size_t{width} * 4);
  }
  // Drawn pixels: no value that the whole band holds.
  if (target.held != nullptr) *target.held = {false, 0, target.height, 0, target.height - 1, true, {}, nullptr};
}

std::shared_ptr<DLColCvt> DLColCvt::DLColCvtCreate(DLXOwner& owner, std::shared_ptr<DLRenderDevice> next,
                                                   std::shared_ptr<DLColorSpace> deviceSpace,
                                                   std::shared_ptr<DLColorSpace> blendSpace) {
  if (next == nullptr || deviceSpace == nullptr) return nullptr;
  pmContext& memory = next->memory();
  return memory.makeShared<DLColCvt>(owner, memory, std::move(next), std::move(deviceSpace), std::move(blendSpace));
}

DLColCvt::DLColCvt(DLXOwner& owner, pmContext& memory, std::shared_ptr<DLRenderDevice> next,
                   std::shared_ptr<DLColorSpace> deviceSpace, std::shared_ptr<DLColorSpace> blendSpace)
    : DLForwardingDevice(memory, DLDeviceType::ColCvt, deviceSpace->format, std::move(next)),
      owner_(owner),
      deviceSpace_(std::move(deviceSpace)),
      blendSpace_(std::move(blendSpace)),
      screens_(&memory) {}

DLResult DLColCvt::convertColor(DLColorValue color, bool blend, std::array<std::uint8_t, 16>& converted) {
  std::array<std::uint8_t, 16> source{};
  std::copy_n(color.begin(), std::min<std::size_t>(color.size(), source.size()), source.begin());
  for (const LastColor& last : lastColors_) {
    if (last.space != nullptr && last.space == sourceSpace_ && last.converter == converter_ &&
        last.objectClass == objectClass_ && last.blend == blend && last.source == source) {
      converted = last.converted;
      return DLResult::Ok;
    }
  }
  LastColor& last = lastColors_[lastColorsNext_];
  last.space.reset();
  const std::array<std::uint8_t, 16> asked = source;
  // Past the last few, the page's colours of the same way: its source space, the blend space
  // only where the colour goes through it, the device space, converter and object class. Only
  // the device colour's bytes are read.
  const bool through = blend && blendSpace_ != nullptr;
  const std::size_t deviceBytes = deviceSpace_->bytesPerColor();
  DLLoneColors::Slot* kept = nullptr;
  std::uint32_t way = DLLoneColors::kNoWay;
  std::uint64_t samples = 0;
  if (setColors_ != nullptr && color.size() <= sizeof samples && deviceBytes <= DLLoneColors::Slot{}.device.size()) {
    const std::shared_ptr<DLColorSpace> none;
    way =
        setColors_->wayOf(sourceSpace_, through ? blendSpace_ : none, deviceSpace_, converter_, objectClass_, memory());
    if (way != DLLoneColors::kNoWay) {
      std::memcpy(&samples, source.data(), sizeof samples);
      kept = &setColors_->slotOf(samples, way);
      if (kept->way == way && kept->samples == samples) {
        converted = {};
        std::copy_n(kept->device.begin(), deviceBytes, converted.begin());
        last = {sourceSpace_, converter_, objectClass_, blend, asked, converted};
        lastColorsNext_ = (lastColorsNext_ + 1) % kLastColors;
        return DLResult::Ok;
      }
    }
  }
  const DLColorSpace* from = sourceSpace_.get();
  if (through) {
    RETURN_IF_FAILED(
        owner_.convertPixels(*from, *blendSpace_, converter_.get(), objectClass_, source.data(), converted.data(), 1));
    source = converted;
    from = blendSpace_.get();
  }
  RETURN_IF_FAILED(
      owner_.convertPixels(*from, *deviceSpace_, converter_.get(), objectClass_, source.data(), converted.data(), 1));
  if (kept != nullptr) setColors_->keep(*kept, samples, way, converted.data(), deviceBytes, memory());
  last = {sourceSpace_, converter_, objectClass_, blend, asked, converted};
  lastColorsNext_ = (lastColorsNext_ + 1) % kLastColors;
  return DLResult::Ok;
}

DLResult DLColCvt::DLSetColor(DLColorValue color) {
  if (sourceSpace_ == nullptr) return next_->DLSetColor(color);
  std::array<std::uint8_t, 16> converted{};
  RETURN_IF_FAILED(convertColor(color, true, converted));
  return next_->DLSetColor({converted.data(), deviceSpace_->bytesPerColor()});
}

DLResult DLColCvt::DLSetColor2(DLColorValue color) {
  if (sourceSpace_ == nullptr) return next_->DLSetColor2(color);
  std::array<std::uint8_t, 16> converted{};
  RETURN_IF_FAILED(convertColor(color, false, converted));
  return next_->DLSetColor2({converted.data(), deviceSpace_->bytesPerColor()});
}

DLResult DLColCvt::DLSetColorRamp(const DLColorRamp& ramp) {
  if (sourceSpace_ == nullptr) return next_->DLSetColorRamp(ramp);
  // A ramp in a colour space belongs to a band with transparency, which is composited instead.
  EmptyTraceHook();
  return DLResult::Ok;
}

DLResult DLColCvt::DLSetPattern(std::shared_ptr<DLPatternCell> pattern) {
  pattern_.reset();
  if (pattern == nullptr) return next_->DLSetPattern(nullptr);
  // The renderer makes the copy's cell in device colours from the tile, not the given cell's.
  auto copy = memory().makeShared<DLPatternCell>();
  if (copy == nullptr) return DLResult::OutOfMemory;
  copy->tile = pattern->tile;
  copy->xShift = pattern->xShift;
  copy->width = pattern->width;
  copy->height = pattern->height;
  DLPageConsole("newPattern %p\n", static_cast<void*>(copy.get()));
  pattern_ = copy;
  return next_->DLSetPattern(std::move(copy));
}

DLResult DLColCvt::DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) {
  const bool kept = catchOutOfMemory(false, [&] {
    screens_.assign(screens.begin(), screens.end());
    return true;
  });
  if (!kept) return DLResult::OutOfMemory;
  return next_->DLSetScreens(screens);
}

DLResult DLColCvt::DLPushClip(std::shared_ptr<DLClip> clip) {
  RETURN_IF_FAILED(clips_.push(clip));
  return next_->DLPushClip(std::move(clip));
}

DLResult DLColCvt::DLPopClip() {
  RETURN_IF_FAILED(clips_.pop());
  return next_->DLPopClip();
}

DLResult DLColCvt::DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) {
  objectClass_ = objectClass;
  return next_->DLSetObjectClass(objectClass, flag);
}

DLResult DLColCvt::DLSetColorSpace(std::shared_ptr<DLColorSpace> space) {
  sourceSpace_ = std::move(space);
  return DLResult::Ok;
}

DLResult DLColCvt::DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  converter_ = converter;
  return next_->DLSetColorConverter(std::move(converter));
}

std::size_t DLColCvt::groupEnd(std::span<const Run> runs, std::size_t first, const std::array<std::uint8_t, 4>& group) {
  std::size_t end = first + 1;
  while (end < runs.size() && group[runs[end].tag] == group[runs[first].tag]) ++end;
  return end;
}

// The raster that takes the converted planes, in format `target`, rows of `rowPixels` at
// `stride` bytes, with a copy of the source's coverage plane after them.
DLResult DLColCvt::makeConvertedRaster(const IMGRaster& raster, const DLPlaneDesc* coverage, RasterFormatCode target,
                                       std::uint32_t rowPixels, std::uint32_t height, std::uint32_t stride,
                                       std::shared_ptr<IMGRaster>& out) {
  const DLBandDesc& band = raster.band;
  out = memory().makeShared<IMGRaster>();
  if (out == nullptr) return DLResult::OutOfMemory;
  out->flags = static_cast<std::uint8_t>(raster.flags & ~IMGRaster::kZeros);  // its colours are converted
  out->band.x = band.x;
  out->band.y = band.y;
  out->band.width = band.width;
  out->band.height = band.height;
  out->band.format = target;
  RETURN_IF_FAILED(DLBandDescSetPlanes(out->band, rowPixels, height, stride));
  // Every row of every plane is written before the raster is drawn, so none is cleared first: rows
  // of whole bytes a pixel whole, screened rows in every word from the first pixel's to the last's.
  // The bits of those words outside the raster's pixels, before the first (the row's lead) and
  // after the last, are left as they come: a renderer at the raster's depth takes those pixels
  // from its own plane, through the edge masks of the row.
  const std::uint32_t planes = out->band.planeCount;
  for (std::uint32_t i = 0; i < planes; ++i) {
    if (!out->store.allocate(memory(), out->band, i, out->band.planes[i].size)) return DLResult::OutOfMemory;
  }
  if (coverage != nullptr) {
    DLPlaneDesc& copy = out->band.planes[out->band.planeCount++] = *coverage;
    copy.fetch.reset();
    if (!out->store.allocate(memory(), out->band, planes, coverage->size)) return DLResult::OutOfMemory;
    if (coverage->fetch != nullptr) {
      if (coverage->fetch->fetch(*coverage, {copy.data, copy.size}) != DLResult::Ok) return DLResult::FetchFailed;
    } else if (coverage->data != nullptr) {
      std::memcpy(copy.data, coverage->data, coverage->size);
    }
  }
  return DLResult::Ok;
}

// The screens of the device's planes, below 8 bits, in the renderer's order. By tag, each tag has
// its converter's own screens, the band's where it has none. Without tags, a converter below 8 bits
// brings its own, one for each component of its format, as the renderer takes them when it is given
// the converter, so that a raster is screened alike however it reaches the device; such a converter
// without them cannot screen. Without such a converter, the band's.
DLResult DLColCvt::screenRenderings(std::uint32_t bits, std::uint32_t planes, bool byTag,
                                    ScreenRenderings& renderings) {
  const auto render = [bits](const std::shared_ptr<DLScreen>& screen, DLScreenRendering*& rendering) {
    rendering = screen != nullptr ? screen->getRendering(static_cast<std::uint8_t>(bits), 32, true) : nullptr;
    return rendering != nullptr ? DLResult::Ok : DLResult::OutOfMemory;
  };
  if (!byTag && converter_ != nullptr && converter_->screened()) {
    const std::span<const std::shared_ptr<DLScreen>> own = converter_->componentScreens();
    if (own.empty()) return DLResult::ScreensMissing;
    for (std::uint32_t i = 0; i < planes; ++i) RETURN_IF_FAILED(render(own[i % own.size()], renderings[0][i]));
    return DLResult::Ok;
  }
  if (screens_.empty()) return DLResult::ScreensMissing;
  for (std::size_t tag = 0; tag < (byTag ? renderings.size() : 1); ++tag) {
    const DLColorConverter* converter = byTag ? tagConverters_->byTag[tag].get() : nullptr;
    const RMSpaceRef* own = converter != nullptr ? converter->slot(RMSpaceTable::kScreenUsage).get() : nullptr;
    for (std::uint32_t i = 0; i < planes; ++i) {
      const std::shared_ptr<DLScreen>& screen = own != nullptr && own->screens[i % own->screens.size()] != nullptr
                                                    ? own->screens[i % own->screens.size()]
                                                    : screens_[i % screens_.size()];
      RETURN_IF_FAILED(render(screen, renderings[tag][i]));
    }
  }
  return DLResult::Ok;
}

struct DLColCvt::RasterPass {
  explicit RasterPass(pmContext& memory)
      : runs(&memory),
        previousRuns(&memory),
        classes(&memory),
        nextClasses(&memory),
        changes(&memory),
        stretchesToConvert{std::pmr::vector<Change>(&memory), std::pmr::vector<Change>(&memory),
                           std::pmr::vector<Change>(&memory), std::pmr::vector<Change>(&memory)},
        lonesToConvert(&memory),
        stretches(&memory),
        pixelSetRuns(&memory) {}

  const DLBandDesc* band = nullptr;
  std::array<const DLPlaneDesc*, DLBandDesc::kMaxPlanes> colors{};
  std::uint32_t colorCount = 0;
  const DLPlaneDesc* coverage = nullptr;
  std::array<const std::uint8_t*, DLBandDesc::kMaxPlanes> data{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The converted raster, in planes of `bits` a pixel whose rows start `lead` pixels early.
  std::shared_ptr<IMGRaster> out;
  std::uint32_t planes = 0;
  std::uint32_t bits = 0;
  std::uint32_t lead = 0;
  bool byTag = false;
  bool widerRows = false;  // the raster's rows are cut from wider ones (IMGRaster::widerRows)
  ScreenRenderings renderings{};
  std::uint32_t sourceBytes = 0;
  std::uint32_t deviceBytes = 0;
  pmBuffer<std::uint8_t> sourceRow;
  pmBuffer<std::uint8_t> deviceRow;
  // The row's device pixels: the device row's, or the source row's own where every way copies the
  // pixels as they are (readsSource), so that nothing is copied to be copied again.
  const std::uint8_t* device = nullptr;
  bool readsSource = false;
  // The device takes RGB words, which every way fills with the samples of one plane as they are.
  bool copiesWords = false;
  // Whether the converted raster has four planes, one for each component of the device pixels, and
  // by component, its plane.
  bool fourPlanes = false;
  std::array<std::uint32_t, 4> planeOf{};
  // At one bit from threshold arrays into such planes: by set of screens, each component's screen,
  // and where the screens' cells start for the row screened last.
  std::array<std::array<const DLScreenRendering*, 4>, 4> fourScreens{};
  DLScreenRendering::FourRows fourRows;
  // One component of the device row, to be screened, or, where every plane takes a component of
  // pixels of three or four bytes (splitsLevels), all of them one after the other, each in a row
  // and a byte; and whether they are those of the last row split.
  pmBuffer<std::uint8_t> levels;
  bool splitsLevels = false;
  bool levelsSplit = false;
  pmBuffer<std::uint8_t> blendRow;  // the row in the blend space, on the way through it
  std::uint32_t blendBytes = 0;
  // By tag (index 0 without tags): the way into the device space, or into the blend space and on.
  std::array<std::array<pmUnique<DLXPixelRoute>, 2>, 4> routes;
  // By tag, the first tag whose ways convert its pixels alike, and whose screens screen them alike:
  // runs of tags that differ only elsewhere go as one.
  std::array<std::uint8_t, 4> sameRoutes{0, 1, 2, 3};
  std::array<std::uint8_t, 4> sameScreens{0, 1, 2, 3};
  // By tag, whether its pixels hold flat colours, those of text, graphics, the page and, on a page
  // without images, translucent objects: each converts by itself, to the ink that the same colour
  // takes in a band drawn without compositing. Pixels that convert as images do, whose colours are
  // many, go through the sampled table.
  std::array<bool, 4> flat{};
  // The flat colours converted so far, by their samples and the tag of their way: the page's, or
  // the raster's own.
  DLFlatColors ownFlat;
  DLFlatColors::Slot* converted = nullptr;
  // Without tags, the way of the pixels among the kept lone colours (kNoWay: none kept). Only a
  // raster of one column has pixels alone in their rows.
  std::uint32_t loneWay = DLLoneColors::kNoWay;
  std::pmr::vector<Run> runs;
  std::pmr::vector<Run> previousRuns;  // by tag, the runs of the row before
  // The way the pixels were last converted (see classifyRow), in runs of one way, for the row
  // before and this one; and the stretches of this row that differ from the row before, the rest
  // of whose device pixels the device row still holds.
  std::pmr::vector<ClassRun> classes;
  std::pmr::vector<ClassRun> nextClasses;
  std::pmr::vector<Change> changes;
  // By the tag of their way, the row's changes to convert, joined where they meet; and the runs of
  // one pixel among them, converted alone after them.
  std::array<std::pmr::vector<Change>, 4> stretchesToConvert;
  std::pmr::vector<Run> lonesToConvert;
  // A way's changed samples side by side and what they convert to, where some way converts.
  pmBuffer<std::uint8_t> gatheredSource;
  pmBuffer<std::uint8_t> gatheredDevice;
  std::pmr::vector<Change> classChanges;
  std::pmr::vector<Change> mergedChanges;
  // A narrow raster's rows that do not repeat the row above, side by side, on their way into the
  // device space, and by row, its first pixel among them (see convertsWhole).
  pmBuffer<std::uint8_t> wholeSource;
  pmBuffer<std::uint8_t> wholeBlend;
  pmBuffer<std::uint8_t> wholeDevice;
  pmBuffer<std::uint32_t> rowStarts;
  bool repeatsRow = false;              // the device row is that of the row before
  bool convertsPixels = false;          // some way does more than copy the pixels
  std::uint32_t plainRows = 0;          // rows to convert whole before looking for changes again
  std::pmr::vector<Stretch> stretches;  // the row's runs of tags with one set of screens
  // By the tag that stands for a set of screens: from the first pixel of its stretches to the
  // last, and at one bit a mask of their pixels over the row's words there.
  struct Reach {
    std::uint32_t from = 0, to = 0;
    bool met = false;
  };
  std::array<Reach, 4> reaches;
  std::uint8_t widest = 0;  // the tag whose screens reach furthest
  bool whole = false;       // the row may be screened whole by each set of screens
  std::array<pmBuffer<std::uint32_t>, 4> masks;
  pmBuffer<std::uint32_t> scratch;  // a plane's row screened by other screens
  // At one bit when every screen is a threshold array: the sets of screens in order, by the tag
  // that stands for each, each tag's set, and the row's: that of each pixel, or of all of them.
  bool comparesBytes = false;
  std::array<std::uint8_t, 4> setTags{};
  std::uint8_t setCount = 1;
  std::array<std::uint8_t, 4> setOf{};
  pmBuffer<std::uint8_t> pixelSets;
  std::pmr::vector<Run> pixelSetRuns;  // the runs whose sets pixelSets holds, none before the first
  bool rowOfOneSet = true;
  std::uint8_t rowSet = 0;
  bool pixelSetsKnown = false;  // the sets are of the row's runs, which the rows since have kept
};

void DLColCvt::readColorPlanes(const IMGRaster& raster, RasterPass& pass) {
  pass.band = &raster.band;
  for (const DLPlaneDesc& plane : raster.band.activePlanes()) {
    if (plane.type == PlaneType::Coverage) {
      pass.coverage = &plane;
    } else if (!isAlphaPlane(plane.type)) {
      pass.colors[pass.colorCount++] = &plane;
    }
  }
  if (pass.colorCount == 0) return;
  pass.width = pass.colors[0]->width;
  pass.height = pass.colors[0]->height;
}

DLResult DLColCvt::fetchPlanes(const IMGRaster& raster, RasterPass& pass, std::optional<IMGRaster>& resident) {
  const auto fetched = [](const DLPlaneDesc* plane) { return plane != nullptr && plane->fetch != nullptr; };
  if (!fetched(pass.coverage) && std::none_of(pass.colors.begin(), pass.colors.begin() + pass.colorCount, fetched))
    return DLResult::Ok;
  const DLBandDesc& band = raster.band;
  IMGRaster& made = resident.emplace();
  made.flags = raster.flags;
  if (raster.source) made.source = raster.source;
  made.band.x = band.x, made.band.y = band.y, made.band.width = band.width;
  made.band.height = band.height, made.band.format = band.format, made.band.planeCount = band.planeCount;
  made.band.held = band.held;
  for (std::uint32_t i = 0; i < band.planeCount; ++i) {
    const DLPlaneDesc& plane = band.planes[i];
    DLPlaneDesc& copy = made.band.planes[i];
    copy = DLPlaneDesc{plane.width, plane.height, plane.stride, plane.size, plane.secondSize, plane.type, plane.data};
    if (plane.fetch == nullptr) continue;
    if (isAlphaPlane(plane.type)) {
      copy.fetch = plane.fetch;
      continue;
    }
    // The raster is read through before anything else is fetched.
    if (const std::uint8_t* at = plane.fetch->held(plane)) {
      copy.data = const_cast<std::uint8_t*>(at);
      continue;
    }
    if (!made.store.allocate(memory(), made.band, i, plane.size)) return DLResult::OutOfMemory;
    RETURN_IF_FAILED(plane.fetch->fetch(plane, {copy.data, copy.size}));
  }
  pass.colorCount = 0;
  pass.coverage = nullptr;
  readColorPlanes(made, pass);
  return DLResult::Ok;
}

namespace {

// Rows of `words` words (Words where not 0) of the coverage plane ORed into `any`, until its first
// column and the one of bit `lastBit` of its last word are set.
template <std::size_t Words>
void orRows(const DLPlaneDesc& coverage, std::size_t words, std::uint32_t lastBit, std::uint32_t* any) {
  const std::size_t count = Words != 0 ? Words : words;
  for (std::uint32_t y = 0; y < coverage.height; ++y) {
    const std::uint32_t* row = coverage.rowWords(y);
    for (std::size_t w = 0; w < count; ++w) any[w] |= row[w];
    if ((any[0] >> 31 & any[count - 1] >> lastBit & 1) != 0) return;
  }
}

// The columns [first, end) that some row of a coverage plane of `width` columns covers; first ==
// end where none. Rows of up to kOrWords words are ORed together into one, whose columns are
// those covered, until its first and last columns are set (the narrow rows of image tiles with a
// loop of their width); wider rows are read for their ends one by one, until they cover every
// column.
std::pair<std::uint32_t, std::uint32_t> coveredColumns(const DLPlaneDesc& coverage, std::uint32_t width) {
  constexpr std::size_t kOrWords = 64;
  const std::size_t words = (std::size_t{width} + 31) / 32;
  std::size_t first = width, end = 0;
  if (words <= kOrWords) {
    std::array<std::uint32_t, kOrWords> any;
    std::fill_n(any.begin(), words, 0u);
    const std::uint32_t lastBit = 31 - (width - 1) % 32;
    switch (words) {
      case 1: orRows<1>(coverage, words, lastBit, any.data()); break;
      case 2: orRows<2>(coverage, words, lastBit, any.data()); break;
      case 3: orRows<3>(coverage, words, lastBit, any.data()); break;
      case 4: orRows<4>(coverage, words, lastBit, any.data()); break;
      default: orRows<0>(coverage, words, lastBit, any.data()); break;
    }
    std::tie(first, end) = BitRowExtent(any.data(), 0, width);
  } else {
    for (std::uint32_t y = 0; y < coverage.height && (first > 0 || end < width); ++y) {
      const auto [begin, stop] = BitRowExtent(coverage.rowWords(y), 0, width);
      if (begin == stop) continue;
      first = std::min(first, begin);
      end = std::max(end, stop);
    }
  }
  if (first >= end) return {0, 0};
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
}

// Whether cropping a raster of `width` columns to columns [first, end), those that its coverage
// reaches, saves more than it costs where its samples are only copied into words. A column left
// out saves little there: its copy into a word, and the renderer's masked copy of it, which passes
// over uncovered columns eight at a time. The crop moves the coverage bits of every row, costing
// about as much as copying kMoveColumns columns for each word of them; what pays for it is a row
// that it leaves wholly covered, which the renderer copies without a mask, saving about as much as
// copying kWholeRowColumns columns and one more for each of the row's. Rows are read only until
// enough of them are whole, or too few can be.
bool cropSavesCopying(const DLPlaneDesc& coverage, std::uint32_t width, std::uint32_t first, std::uint32_t end) {
  constexpr std::uint64_t kMoveColumns = 32, kWholeRowColumns = 128;
  const std::uint64_t rows = coverage.height, covered = end - first;
  const std::uint64_t cost = rows * kMoveColumns * ((covered + 31) / 32 + 1);
  const std::uint64_t saved = rows * (width - covered);
  if (saved > cost) return true;
  const std::uint64_t needed = (cost - saved) / (kWholeRowColumns + covered) + 1;
  // A row that covers both ends may cover all between them.
  const auto covers = [](const std::uint32_t* row, std::uint32_t x) { return (row[x / 32] >> (31 - x % 32) & 1) != 0; };
  std::uint64_t whole = 0;
  for (std::uint32_t y = 0; y < coverage.height && whole < needed && whole + (rows - y) >= needed; ++y) {
    const std::uint32_t* row = coverage.rowWords(y);
    if (covers(row, first) && covers(row, end - 1) && bitsAllSet(row, first, covered)) ++whole;
  }
  return whole >= needed;
}

// Row by row, the coverage bits of columns [first, first + count) of `from` into the rows of `to`,
// the first of them in the most significant bit; the bits after them are 0. Each word joins two
// words of the source row, but the last where the columns end before its second.
void moveCoverage(const DLPlaneDesc& from, std::uint32_t first, std::uint32_t count, DLPlaneDesc& to) {
  const std::uint32_t words = (count + 31) / 32, skip = first / 32, shift = first % 32;
  const bool lastJoins = shift != 0 && skip + words <= (first + count - 1) / 32;
  const std::uint32_t tail = count % 32 == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (count % 32));
  for (std::uint32_t y = 0; y < from.height; ++y) {
    const std::uint32_t* source = from.rowWords(y) + skip;
    std::uint32_t* row = to.rowWords(y);
    if (shift == 0) {
      std::copy_n(source, words, row);
    } else {
      for (std::uint32_t w = 0; w + 1 < words; ++w) row[w] = source[w] << shift | source[w + 1] >> (32 - shift);
      row[words - 1] = source[words - 1] << shift | (lastJoins ? source[words] >> (32 - shift) : 0);
    }
    row[words - 1] &= tail;
  }
}

}  // namespace

DLResult DLColCvt::cropToCoverage(const IMGRaster& raster, RasterPass& pass, std::optional<IMGRaster>& cropped) {
  const DLPlaneDesc* coverage = pass.coverage;
  if (coverage == nullptr || coverage->data == nullptr || coverage->fetch != nullptr || raster.orientation() != 0 ||
      raster.source.has_value() || (tags_ != nullptr && tagConverters_ != nullptr) ||
      std::int64_t{pass.width} != raster.band.width || std::int64_t{pass.height} != raster.band.height ||
      coverage->width != pass.width || coverage->height != pass.height ||
      std::uint64_t{coverage->stride} * 8 < pass.width)
    return DLResult::Ok;
  const std::uint32_t bytes = pass.colorCount == 1 ? sourceSpace_->bytesPerColor() : 1;
  for (const DLPlaneDesc& plane : raster.band.activePlanes()) {
    if (isAlphaPlane(plane.type)) return DLResult::Ok;
    if (&plane != coverage && (plane.data == nullptr || plane.fetch != nullptr || plane.width != pass.width ||
                               plane.height != pass.height || plane.stride < std::uint64_t{pass.width} * bytes))
      return DLResult::Ok;
  }
  const auto [first, end] = coveredColumns(*coverage, pass.width);
  // One column alone would convert by itself, which a pixel among others does not.
  if (end - first < 2 || end - first == pass.width) return DLResult::Ok;
  const std::uint32_t width = end - first;
  if (pass.copiesWords && !cropSavesCopying(*coverage, pass.width, first, end)) return DLResult::Ok;
  // Its planes are read where they are, and none is fetched.
  const DLBandDesc& band = raster.band;
  IMGRaster& made = cropped.emplace();
  made.flags = raster.flags;
  made.band.x = band.x + static_cast<std::int32_t>(first), made.band.y = band.y, made.band.width = width;
  made.band.height = band.height, made.band.format = band.format, made.band.planeCount = band.planeCount;
  made.band.held = band.held;
  for (std::uint32_t i = 0; i < made.band.planeCount; ++i) {
    const DLPlaneDesc& from = band.planes[i];
    DLPlaneDesc& plane = made.band.planes[i];
    plane = DLPlaneDesc{width, from.height, from.stride, from.size, from.secondSize, from.type, from.data};
    if (&raster.band.planes[i] == coverage) {
      plane.stride = (width + 31) / 32 * 4;
      plane.size = plane.secondSize = plane.stride * plane.height;
      if (!made.store.allocate(memory(), made.band, i, plane.size)) return DLResult::OutOfMemory;
      moveCoverage(*coverage, first, width, plane);
    } else {
      const std::uint32_t offset = first * bytes;
      plane.data += offset;
      plane.size -= offset;
    }
  }
  pass.colorCount = 0;
  pass.coverage = nullptr;
  readColorPlanes(made, pass);
  return DLResult::Ok;
}

DLResult DLColCvt::prepareConversion(const IMGRaster& raster, RasterPass& pass) {
  // An upright raster at its own size can take the device's depth, its rows on the page's word
  // grid; any other is drawn from 8-bit planes, which the renderer screens as it samples them.
  const DLBandDesc& band = raster.band;
  const RasterFormatCode device = next_->format();
  const bool ownSize =
      std::int64_t{pass.width} == band.width && std::int64_t{pass.height} == band.height && raster.orientation() == 0;
  const RasterFormatCode target = ownSize || device.bitsPerComponent() >= 8 ? device : DLFormat8BitVariant(device);
  pass.bits = target.planeBits();
  pass.lead = pass.bits < 8 ? static_cast<std::uint32_t>(floorModulo<std::int64_t>(band.x, 32 / pass.bits)) : 0;
  const auto strideBytes = (std::uint64_t{pass.bits} * (pass.width + pass.lead) + 31) / 8 & ~std::uint64_t{3};
  if (strideBytes * pass.height > UINT32_MAX) return DLResult::OutOfMemory;
  RETURN_IF_FAILED(makeConvertedRaster(raster, pass.coverage, target, pass.width + pass.lead, pass.height,
                                       static_cast<std::uint32_t>(strideBytes), pass.out));
  pass.planes = pass.out->band.planeCount - (pass.coverage != nullptr ? 1 : 0);

  // Screens for the device's planes below 8 bits; the renderer takes them in the same order. By
  // tag, each tag has its converter's screens.
  pass.byTag = tags_ != nullptr && tagConverters_ != nullptr;
  if (pass.bits < 8) RETURN_IF_FAILED(screenRenderings(pass.bits, pass.planes, pass.byTag, pass.renderings));
  for (std::size_t tag = 1; pass.byTag && tag < pass.renderings.size(); ++tag) {
    for (std::size_t earlier = 0; earlier < tag; ++earlier) {
      if (pass.renderings[earlier] == pass.renderings[tag]) {
        pass.sameScreens[tag] = static_cast<std::uint8_t>(earlier);
        break;
      }
    }
  }

  pass.sourceBytes = sourceSpace_->bytesPerColor();
  pass.deviceBytes = deviceSpace_->bytesPerColor();
  const bool sameBytes = pass.sourceBytes == pass.deviceBytes &&
                         (blendSpace_ == nullptr || blendSpace_->bytesPerColor() == pass.sourceBytes);
  // Rows that go into RGB words as they are need none of the row buffers, runs and ways below.
  if (pass.copiesWords && wordsOfSamples(pass)) {
    pass.readsSource = true;
    return DLResult::Ok;
  }
  if (!pass.sourceRow.allocate(memory(), std::size_t{pass.width} * pass.sourceBytes + 1) ||
      !pass.deviceRow.allocate(memory(), std::size_t{pass.width} * pass.deviceBytes + 1) ||
      (pass.bits < 8 &&
       !pass.levels.allocate(memory(), (std::size_t{pass.width} + 1) * std::max<std::size_t>(pass.deviceBytes, 1)))) {
    return DLResult::OutOfMemory;
  }
  // At one bit from threshold arrays alone, each pixel's set of screens; else by tag, a scratch row
  // and the tags' masks, each pixel on its word grid as in the raster's rows.
  if (pass.bits == 1) findScreenSets(pass);
  if (pass.comparesBytes && pass.setCount > 1 && !pass.pixelSets.allocate(memory(), std::size_t{pass.width} + 1))
    return DLResult::OutOfMemory;
  if (pass.bits == 1 && pass.byTag && !pass.comparesBytes) {
    if (!pass.scratch.allocate(memory(), strideBytes / 4 + 1)) return DLResult::OutOfMemory;
    for (pmBuffer<std::uint32_t>& mask : pass.masks)
      if (!mask.allocate(memory(), strideBytes / 4 + 1)) return DLResult::OutOfMemory;
  }
  if (!catchOutOfMemory(false, [&] {
        pass.runs.reserve(pass.byTag ? pass.width : 1);
        if (pass.byTag) {
          pass.previousRuns.reserve(pass.width);
          pass.classes.reserve(pass.width);
          pass.nextClasses.reserve(pass.width);
        }
        pass.stretches.reserve(pass.byTag ? pass.width : 1);
        pass.changes.reserve(pass.width / 2 + 1);
        // Without tags the row is one run, of the first way.
        for (std::size_t way = 0; way < (pass.byTag ? pass.stretchesToConvert.size() : 1); ++way)
          pass.stretchesToConvert[way].reserve(pass.width / 2 + 1);
        if (pass.byTag) pass.lonesToConvert.reserve(pass.width);
        if (!pass.pixelSets.empty()) pass.pixelSetRuns.reserve(pass.width);
        if (pass.byTag) {
          pass.classChanges.reserve(pass.width / 2 + 1);
          pass.mergedChanges.reserve(pass.width + 2);
        }
        return true;
      }))
    return DLResult::OutOfMemory;
  RETURN_IF_FAILED(prepareRoutes(pass));
  pass.readsSource = !pass.convertsPixels && sameBytes;
  if (!pass.byTag && pass.width == 1 && !pass.widerRows && pass.convertsPixels && loneColors_ != nullptr)
    pass.loneWay = loneWay(pass);
  if (pass.convertsPixels && pass.height > 1 &&
      (!pass.gatheredSource.allocate(memory(), std::size_t{pass.width} * pass.sourceBytes + 1) ||
       !pass.gatheredDevice.allocate(memory(), std::size_t{pass.width} * pass.deviceBytes + 1)))
    return DLResult::OutOfMemory;
  pass.device = pass.deviceRow.data();
  std::uint32_t found = 0;  // a bit by component
  for (std::uint32_t i = 0; pass.planes == 4 && i < pass.planes; ++i) {
    const int component = componentOf(pass.out->band.planes[i].type, deviceSpace_->format.components());
    if (component < 0 || component >= 4) break;
    pass.planeOf[static_cast<std::size_t>(component)] = i;
    found |= 1u << component;
  }
  pass.fourPlanes = found == 0xF;
  pass.splitsLevels = pass.bits < 8 && !pass.comparesBytes && (pass.deviceBytes == 3 || pass.deviceBytes == 4);
  for (std::uint32_t i = 0; pass.splitsLevels && i < pass.planes; ++i) {
    const int component = componentOf(pass.out->band.planes[i].type, deviceSpace_->format.components());
    pass.splitsLevels = component >= 0 && static_cast<std::uint32_t>(component) < pass.deviceBytes;
  }
  for (std::uint32_t s = 0; pass.fourPlanes && pass.comparesBytes && s < pass.setCount; ++s)
    for (std::size_t c = 0; c < 4; ++c) pass.fourScreens[s][c] = pass.renderings[pass.setTags[s]][pass.planeOf[c]];
  return DLResult::Ok;
}

bool DLColCvt::wordsOfSamples(const RasterPass& pass) {
  return pass.colorCount == 1 && pass.colors[0]->stride >= std::size_t{pass.width} * 3 && pass.deviceBytes == 3 &&
         pass.bits == 32 && pass.planes == 1 && pass.out->band.planes[0].type == PlaneType::InterleavedRgb;
}

bool DLColCvt::copiesIntoWords(const RasterPass& pass) { return pass.readsSource && wordsOfSamples(pass); }

void DLColCvt::writeWords(RasterPass& pass) {
  const std::size_t stride = pass.colors[0]->stride;
  const std::size_t bytes = std::size_t{pass.width} * 3;
  DLPlaneDesc& plane = pass.out->band.planes[0];
  const std::size_t written = std::min<std::size_t>(std::size_t{pass.width} * 4, plane.stride);
  for (std::uint32_t y = 0; y < pass.height; ++y) {
    const std::uint8_t* row = pass.data[0] + std::size_t{y} * stride;
    std::uint8_t* words = plane.row(y);
    if (y > 0 && std::memcmp(row, row - stride, bytes) == 0) {
      std::memcpy(words, plane.row(y - 1), plane.stride);
      continue;
    }
    interleaveRgb(row, words, pass.width);
    std::memset(words + written, 0, plane.stride - written);
  }
}

DLResult DLColCvt::prepareFlatColors(RasterPass& pass) {
  DLFlatColors& flat = flatColors_ != nullptr ? *flatColors_ : pass.ownFlat;
  const auto& converters = tagConverters_->byTag;
  const bool kept = !flat.slots.empty() && flat.source == sourceSpace_ && flat.device == deviceSpace_ &&
                    blendSpace_ == nullptr && flat.converters == converters;
  if (!kept) {
    if (flat.slots.empty() && !flat.slots.allocate(memory(), DLFlatColors::kSlots)) return DLResult::OutOfMemory;
    std::fill_n(flat.slots.data(), DLFlatColors::kSlots, DLFlatColors::Slot{});
    // Colours converted through the blend space are kept for the raster alone.
    flat.source = blendSpace_ == nullptr ? sourceSpace_ : nullptr;
    flat.device = deviceSpace_;
    flat.converters = converters;
  }
  pass.converted = flat.slots.data();
  return DLResult::Ok;
}

bool DLColCvt::copiesThrough(const DLColorConverter* converter) const {
  return blendSpace_ == nullptr ? owner_.copiesPixels(*sourceSpace_, *deviceSpace_, converter)
                                : owner_.copiesPixels(*sourceSpace_, *blendSpace_, converter) &&
                                      owner_.copiesPixels(*blendSpace_, *deviceSpace_, converter);
}

bool DLColCvt::copiesEveryWay(bool byTag) const {
  for (std::size_t tag = 0; tag < (byTag ? tagConverters_->byTag.size() : 1); ++tag)
    if (!copiesThrough(byTag ? tagConverters_->byTag[tag].get() : converter_.get())) return false;
  return true;
}

bool DLColCvt::copiesSamples() const {
  const std::uint32_t bytes = sourceSpace_->bytesPerColor();
  return bytes == deviceSpace_->bytesPerColor() && (blendSpace_ == nullptr || blendSpace_->bytesPerColor() == bytes) &&
         copiesEveryWay(tags_ != nullptr && tagConverters_ != nullptr);
}

DLResult DLColCvt::prepareRoutes(RasterPass& pass) {
  if (blendSpace_ != nullptr) {
    pass.blendBytes = blendSpace_->bytesPerColor();
    if (!pass.blendRow.allocate(memory(), std::size_t{pass.width} * pass.blendBytes + 1)) return DLResult::OutOfMemory;
  }
  if (pass.byTag) RETURN_IF_FAILED(prepareFlatColors(pass));
  for (std::size_t tag = 0; tag < (pass.byTag ? pass.routes.size() : 1); ++tag) {
    DLColorConverter* converter = pass.byTag ? tagConverters_->byTag[tag].get() : converter_.get();
    const std::uint32_t objectClass = pass.byTag ? (converter != nullptr ? converter->objectKind : 0) : objectClass_;
    std::array<pmUnique<DLXPixelRoute>, 2>& routes = pass.routes[tag];
    if (blendSpace_ == nullptr) {
      routes[0] = owner_.pixelRoute(memory(), *sourceSpace_, *deviceSpace_, converter, objectClass);
    } else {
      routes[0] = owner_.pixelRoute(memory(), *sourceSpace_, *blendSpace_, converter, objectClass);
      routes[1] = owner_.pixelRoute(memory(), *blendSpace_, *deviceSpace_, converter, objectClass);
      if (routes[1] == nullptr) return DLResult::OutOfMemory;
    }
    if (routes[0] == nullptr) return DLResult::OutOfMemory;
    pass.convertsPixels = pass.convertsPixels || !copiesThrough(converter);
    const auto same = [&](const pmUnique<DLXPixelRoute>& a, const pmUnique<DLXPixelRoute>& b) {
      return a == nullptr ? b == nullptr : b != nullptr && a->sameAs(*b);
    };
    pass.flat[tag] = pass.byTag && (converter == nullptr || converter->objectKind != kImageKind);
    for (std::size_t earlier = 0; earlier < tag; ++earlier) {
      if (pass.flat[earlier] == pass.flat[tag] && same(pass.routes[earlier][0], routes[0]) &&
          same(pass.routes[earlier][1], routes[1])) {
        pass.sameRoutes[tag] = static_cast<std::uint8_t>(earlier);
        break;
      }
    }
  }
  return DLResult::Ok;
}

// Narrow rows, as the tiles of an image mostly have (those that keep its source pixels a few
// pixels wide), each cost a dozen calls on the way through the row's runs and changes, many times
// what their pixels cost the table. Every pixel of such a row converts by its way's table where the
// row holds two pixels or more, or is cut from a wider one (a pixel alone goes with a copy of
// itself): so what it becomes does not depend on the pixels beside it, and the raster's rows may go
// through the way together.
constexpr std::uint32_t kNarrowRowPixels = 32;

bool DLColCvt::convertsWhole(const RasterPass& pass) {
  return !pass.byTag && !pass.readsSource && pass.colorCount == 1 && pass.width <= kNarrowRowPixels &&
         (pass.width >= 2 || pass.widerRows) && pass.colors[0]->stride >= std::size_t{pass.width} * pass.sourceBytes;
}

DLResult DLColCvt::convertWhole(RasterPass& pass) {
  const std::size_t in = pass.sourceBytes, out = pass.deviceBytes;
  const std::size_t rowBytes = std::size_t{pass.width} * in, stride = pass.colors[0]->stride;
  const std::size_t pixels = std::size_t{pass.width} * pass.height;
  // Room for a copy of a pixel alone.
  if (!pass.rowStarts.allocate(memory(), pass.height) || !pass.wholeSource.allocate(memory(), (pixels + 1) * in))
    return DLResult::OutOfMemory;
  std::size_t count = 0;
  for (std::uint32_t y = 0; y < pass.height; ++y) {
    const std::uint8_t* samples = pass.data[0] + std::size_t{y} * stride;
    if (y > 0 && std::memcmp(samples, samples - stride, rowBytes) == 0) {
      pass.rowStarts[y] = pass.rowStarts[y - 1];
      continue;
    }
    std::memcpy(pass.wholeSource.data() + count * in, samples, rowBytes);
    pass.rowStarts[y] = static_cast<std::uint32_t>(count);
    count += pass.width;
  }
  // One pixel alone converts as it does among others: with a copy of itself, the first kept.
  const std::size_t converted = count == 1 ? 2 : count;
  if (count == 1) std::memcpy(pass.wholeSource.data() + in, pass.wholeSource.data(), in);
  if (!pass.wholeDevice.allocate(memory(), converted * out + 1) ||
      (pass.blendBytes != 0 && !pass.wholeBlend.allocate(memory(), converted * pass.blendBytes + 1)))
    return DLResult::OutOfMemory;
  pass.runs.assign(1, {0, pass.width, 0});
  return convertThrough(pass.routes[0], pass.wholeSource.data(), pass.wholeBlend.data(), pass.wholeDevice.data(),
                        converted);
}

void DLColCvt::wholeRow(RasterPass& pass, std::uint32_t y) {
  pass.device = pass.wholeDevice.data() + std::size_t{pass.rowStarts[y]} * pass.deviceBytes;
  pass.repeatsRow = y > 0 && pass.rowStarts[y] == pass.rowStarts[y - 1];
  pass.pixelSetsKnown = pass.pixelSetsKnown && y > 0;
}

DLResult DLColCvt::convertRasterRow(RasterPass& pass, std::uint32_t y) {
  // One plane holds whole pixels, read where they are when the row holds them all; several hold
  // a component each.
  const std::uint32_t width = pass.width;
  const std::uint32_t sourceBytes = pass.sourceBytes;
  const std::uint8_t* sourcePixels = pass.sourceRow.data();
  const DLPlaneDesc& first = *pass.colors[0];
  if (pass.colorCount == 1 && first.stride >= std::size_t{width} * sourceBytes) {
    sourcePixels = pass.data[0] + std::size_t{y} * first.stride;
  } else if (pass.colorCount == 1) {
    std::memcpy(pass.sourceRow.data(), pass.data[0] + std::size_t{y} * first.stride,
                std::min<std::size_t>(std::size_t{width} * sourceBytes, first.stride));
  } else {
    for (std::uint32_t c = 0; c < pass.colorCount && c < sourceBytes; ++c) {
      const std::uint8_t* row = pass.data[c] + std::size_t{y} * pass.colors[c]->stride;
      for (std::uint32_t x = 0; x < width; ++x) pass.sourceRow.data()[std::size_t{x} * sourceBytes + c] = row[x];
    }
  }
  // The row's runs of one tag, or the whole row as one run.
  if (pass.byTag) {
    pass.previousRuns.swap(pass.runs);
    DLTagRuns(tags_, pass.band->x, pass.band->y + static_cast<std::int32_t>(y), width, pass.runs);
  } else {
    pass.runs.assign(1, {0, width, 0});
  }
  const bool sameRuns = y > 0 && (!pass.byTag || std::ranges::equal(pass.runs, pass.previousRuns));
  pass.pixelSetsKnown = pass.pixelSetsKnown && sameRuns;
  // A row of the same samples and tags as the row above converts to the same device row, which
  // the row buffer still holds: a magnified image repeats each of its rows several times.
  pass.repeatsRow = sameRuns && sameSamples(pass, y);
  // Where every way copies, the source pixels are the device pixels (those of a repeated row too).
  if (pass.readsSource) {
    pass.device = sourcePixels;
    return DLResult::Ok;
  }
  if (pass.repeatsRow) return DLResult::Ok;
  // A pixel of the same samples, converted the same way, as the one above it converts to the
  // device pixel that the row buffer still holds: where the rows are read in place, only the
  // stretches that changed are converted. Composited bands repeat most pixels of the row above
  // though few rows repeat whole, as a gradient that runs across the page under turned text does.
  // Pixels that are only copied cost less than finding them, and after a row that changed more
  // than half its samples, as a photograph's rows do, a few rows are converted whole.
  const bool sinceAbove = y > 0 && pass.convertsPixels && pass.plainRows == 0 && sourcePixels != pass.sourceRow.data();
  if (pass.plainRows > 0) --pass.plainRows;
  // The runs of the row above classify its pixels as they classify these.
  const bool classified = pass.byTag && !sameRuns;
  if (classified) classifyRow(pass);
  if (sinceAbove) {
    const std::size_t changed = findChanges(pass, sourcePixels, sourcePixels - first.stride, classified);
    constexpr std::uint32_t kPlainRows = 8;
    if (changed > std::size_t{width} * sourceBytes / 2) pass.plainRows = kPlainRows;
  }
  if (classified) std::swap(pass.classes, pass.nextClasses);
  // Runs of tags whose ways convert alike go as one; but a pixel alone in its tag's run is then
  // converted again by itself, as a converter converts one pixel by the exact formula.
  const std::span<const Run> runs = pass.runs;
  std::size_t change = 0;
  for (std::size_t from = 0; from < runs.size();) {
    const std::size_t end = groupEnd(runs, from, pass.sameRoutes);
    if (sinceAbove) {
      RETURN_IF_FAILED(findStretchesToConvert(pass, sourcePixels, from, end, change));
      from = end;
      continue;
    }
    const Run& last = runs[end - 1];
    const Run group{runs[from].start, last.start + last.count - runs[from].start, pass.sameRoutes[runs[from].tag]};
    RETURN_IF_FAILED(convertRun(pass, sourcePixels, group));
    for (std::size_t i = from; end - from > 1 && !pass.flat[group.tag] && i < end; ++i)
      if (runs[i].count == 1) RETURN_IF_FAILED(convertRun(pass, sourcePixels, runs[i]));
    from = end;
  }
  return sinceAbove ? convertChanges(pass, sourcePixels) : DLResult::Ok;
}

// A pixel converts by the table of its group's way, or alone by the exact formula: of its own
// tag in a group of several runs, else of the group's; a pixel of a flat colour always alone, by
// its group's way. Classes 0 to 3 name the first, 4 to 7 the second. Neighbouring runs of one
// class go as one.
void DLColCvt::classifyRow(RasterPass& pass) {
  const std::span<const Run> runs = pass.runs;
  std::pmr::vector<ClassRun>& classes = pass.nextClasses;
  classes.clear();
  const auto add = [&](std::uint32_t start, std::uint32_t end, std::uint8_t way) {
    if (!classes.empty() && classes.back().way == way && classes.back().end == start)
      classes.back().end = end;
    else
      classes.push_back({start, end, way});
  };
  for (std::size_t from = 0; from < runs.size();) {
    const std::size_t end = groupEnd(runs, from, pass.sameRoutes);
    const std::uint8_t groupTag = pass.sameRoutes[runs[from].tag];
    if (pass.flat[groupTag]) {
      const Run& last = runs[end - 1];
      add(runs[from].start, last.start + last.count, static_cast<std::uint8_t>(4 + groupTag));
      from = end;
      continue;
    }
    for (std::size_t i = from; i < end; ++i) {
      const Run& run = runs[i];
      const std::uint8_t alone = static_cast<std::uint8_t>(4 + (end - from > 1 ? run.tag : groupTag));
      add(run.start, run.start + run.count, run.count == 1 ? alone : groupTag);
    }
    from = end;
  }
}

// The stretches in which two rows' runs of classes, each over the whole row, give their pixels
// other classes, in order; stretches fewer than `gap` pixels apart go as one.
void DLColCvt::classChanges(std::span<const ClassRun> now, std::span<const ClassRun> before, std::uint32_t gap,
                            std::pmr::vector<Change>& out) {
  out.clear();
  std::size_t i = 0, j = 0;
  while (i < now.size() && j < before.size()) {
    const std::uint32_t start = std::max(now[i].start, before[j].start);
    const std::uint32_t end = std::min(now[i].end, before[j].end);
    if (now[i].way != before[j].way && start < end) {
      if (!out.empty() && start - out.back().end < gap)
        out.back().end = end;
      else
        out.push_back({start, end});
    }
    if (now[i].end == end) ++i;
    if (before[j].end == end) ++j;
  }
}

// Changed pixels a few apart go in one stretch with those between them, which convert to what
// they hold: a stretch costs more to find, gather and put back than converting a dozen pixels
// again, and the table converts a composited row's pixels a vector at a time.
std::size_t DLColCvt::findChanges(RasterPass& pass, const std::uint8_t* row, const std::uint8_t* above,
                                  bool classified) {
  constexpr std::size_t kGap = 16;
  pass.changes.clear();
  const std::size_t differing =
      DLDifferingStretches(row, above, pass.width, pass.sourceBytes, kGap * pass.sourceBytes, pass.changes);
  if (!classified) return differing;
  // Pixels whose way changed, merged with those whose samples did.
  classChanges(pass.nextClasses, pass.classes, kGap, pass.classChanges);
  if (pass.classChanges.empty()) return differing;
  pass.mergedChanges.clear();
  const auto byStart = [](const Change& a, const Change& b) { return a.start < b.start; };
  std::merge(pass.changes.begin(), pass.changes.end(), pass.classChanges.begin(), pass.classChanges.end(),
             std::back_inserter(pass.mergedChanges), byStart);
  pass.changes.clear();
  for (const Change& next : pass.mergedChanges) {
    if (!pass.changes.empty() && next.start <= pass.changes.back().end)
      pass.changes.back().end = std::max(pass.changes.back().end, next.end);
    else
      pass.changes.push_back(next);
  }
  return differing;
}

// The table converts a pixel as it converts it among others, so a changed pixel alone in a group
// of several goes with a neighbour of its group; pixels alone in their runs are then converted
// again by themselves, as the whole group's conversion does. A group of one pixel converts it alone
// at once.
DLResult DLColCvt::findStretchesToConvert(RasterPass& pass, const std::uint8_t* source, std::size_t from,
                                          std::size_t end, std::size_t& change) {
  const std::span<const Run> runs = pass.runs;
  const std::span<const Change> changes = pass.changes;
  const std::uint32_t begin = runs[from].start, stop = runs[end - 1].start + runs[end - 1].count;
  const std::uint8_t groupTag = pass.sameRoutes[runs[from].tag];
  while (change < changes.size() && changes[change].end <= begin) ++change;
  if (change == changes.size() || changes[change].start >= stop) return DLResult::Ok;
  if (stop - begin == 1) return convertRun(pass, source, {begin, 1, groupTag});
  // Stretches that a neighbour joins to the one before go as one; those of the groups of the way
  // before lie left of the group.
  std::pmr::vector<Change>& stretches = pass.stretchesToConvert[groupTag];
  const std::size_t first = stretches.size();
  for (std::size_t c = change; c < changes.size() && changes[c].start < stop; ++c) {
    std::uint32_t start = std::max(changes[c].start, begin);
    std::uint32_t finish = std::min(changes[c].end, stop);
    if (finish - start == 1) {
      if (finish < stop)
        ++finish;
      else
        --start;
    }
    if (stretches.size() > first && start <= stretches.back().end)
      stretches.back().end = std::max(stretches.back().end, finish);
    else
      stretches.push_back({start, finish});
  }
  if (end - from == 1 || pass.flat[groupTag]) return DLResult::Ok;
  std::size_t run = from;
  for (const Change& stretch : std::span(stretches).subspan(first)) {
    while (run < end && runs[run].start + runs[run].count <= stretch.start) ++run;
    for (std::size_t i = run; i < end && runs[i].start < stretch.end; ++i)
      if (runs[i].count == 1) pass.lonesToConvert.push_back(runs[i]);
  }
  return DLResult::Ok;
}

// The row's stretches to convert, each way's in one call, and then its pixels alone in their runs.
// A failure ends the raster, and its pass with it.
DLResult DLColCvt::convertChanges(RasterPass& pass, const std::uint8_t* source) {
  for (std::size_t tag = 0; tag < (pass.byTag ? pass.stretchesToConvert.size() : 1); ++tag) {
    std::pmr::vector<Change>& stretches = pass.stretchesToConvert[tag];
    if (stretches.empty()) continue;
    RETURN_IF_FAILED(convertStretches(pass, source, static_cast<std::uint8_t>(tag), stretches));
    stretches.clear();
  }
  if (pass.lonesToConvert.empty()) return DLResult::Ok;
  for (const Run& lone : pass.lonesToConvert) RETURN_IF_FAILED(convertRun(pass, source, lone));
  pass.lonesToConvert.clear();
  return DLResult::Ok;
}

// A call of a way costs as much as converting a few dozen pixels, and the changes of a row are
// mostly a few pixels each: so the stretches of a way's groups go through it in one call, their
// samples side by side, and their device pixels go back to their places. Each stretch holds two
// pixels or more, so each converts by the table as it does among the others of its stretch. Flat
// colours convert pixel by pixel anyway, and go where they are.
DLResult DLColCvt::convertStretches(RasterPass& pass, const std::uint8_t* source, std::uint8_t groupTag,
                                    std::span<const Change> stretches) {
  if (pass.byTag && pass.flat[groupTag]) return convertEach(pass, source, groupTag, stretches);
  if (stretches.size() == 1 || pass.gatheredSource.empty()) {
    for (const Change& stretch : stretches)
      RETURN_IF_FAILED(convertRun(pass, source, {stretch.start, stretch.end - stretch.start, groupTag}));
    return DLResult::Ok;
  }
  const std::size_t in = pass.sourceBytes, out = pass.deviceBytes;
  std::size_t count = 0;
  for (const Change& stretch : stretches) {
    const std::size_t pixels = stretch.end - stretch.start;
    std::memcpy(pass.gatheredSource.data() + count * in, source + std::size_t{stretch.start} * in, pixels * in);
    count += pixels;
  }
  RETURN_IF_FAILED(convertThrough(pass.routes[pass.byTag ? groupTag : 0], pass.gatheredSource.data(),
                                  pass.blendRow.data(), pass.gatheredDevice.data(), count));
  count = 0;
  for (const Change& stretch : stretches) {
    const std::size_t pixels = stretch.end - stretch.start;
    std::memcpy(pass.deviceRow.data() + std::size_t{stretch.start} * out, pass.gatheredDevice.data() + count * out,
                pixels * out);
    count += pixels;
  }
  return DLResult::Ok;
}

// Whether row y of every colour plane holds the samples of row y - 1.
bool DLColCvt::sameSamples(const RasterPass& pass, std::uint32_t y) {
  for (std::uint32_t c = 0; c < pass.colorCount; ++c) {
    const std::size_t stride = pass.colors[c]->stride;
    const std::size_t bytes =
        pass.colorCount == 1 ? std::min<std::size_t>(std::size_t{pass.width} * pass.sourceBytes, stride) : pass.width;
    const std::uint8_t* row = pass.data[c] + std::size_t{y} * stride;
    if (std::memcmp(row, row - stride, bytes) != 0) return false;
  }
  return true;
}

// Converts one run of the row, with the converter of its tag.
DLResult DLColCvt::convertRun(RasterPass& pass, const std::uint8_t* source, const Run& run) {
  if (pass.byTag && pass.flat[run.tag]) {
    const Change stretch{run.start, run.start + run.count};
    return convertEach(pass, source, run.tag, {&stretch, 1});
  }
  if (run.count == 1 && pass.widerRows) return convertAmongOthers(pass, source, run);
  if (!pass.byTag && run.count == 1) return convertLone(pass, source, run.start);
  return convertThrough(pass.routes[pass.byTag ? run.tag : 0], source + std::size_t{run.start} * pass.sourceBytes,
                        pass.blendRow.data() + std::size_t{run.start} * pass.blendBytes,
                        pass.deviceRow.data() + std::size_t{run.start} * pass.deviceBytes, run.count);
}

// A pixel of rows cut from wider ones converts as it does among the others of its row, through the
// way's table: it goes with a copy of itself, and the first of the two is kept.
DLResult DLColCvt::convertAmongOthers(RasterPass& pass, const std::uint8_t* source, const Run& run) {
  const std::array<pmUnique<DLXPixelRoute>, 2>& routes = pass.routes[pass.byTag ? run.tag : 0];
  const std::size_t in = pass.sourceBytes, between = pass.blendBytes, out = pass.deviceBytes;
  const std::uint8_t* from = source + std::size_t{run.start} * in;
  std::uint8_t* middle = pass.blendRow.data() + std::size_t{run.start} * between;
  std::uint8_t* to = pass.deviceRow.data() + std::size_t{run.start} * out;
  constexpr std::size_t kPixel = 16;
  if (in > kPixel || between > kPixel || out > kPixel) return convertThrough(routes, from, middle, to, 1);
  std::array<std::uint8_t, 2 * kPixel> pair{}, pairBetween{}, pairOut{};
  std::memcpy(pair.data(), from, in);
  std::memcpy(pair.data() + in, from, in);
  RETURN_IF_FAILED(convertThrough(routes, pair.data(), pairBetween.data(), pairOut.data(), 2));
  std::memcpy(to, pairOut.data(), out);
  if (between != 0) std::memcpy(middle, pairBetween.data(), between);
  return DLResult::Ok;
}

// A way not met before is added to the kept ways, the slots starting again when the list is full;
// without memory for the slots none are kept.
std::uint32_t DLLoneColors::wayOf(const std::shared_ptr<DLColorSpace>& source,
                                  const std::shared_ptr<DLColorSpace>& blend,
                                  const std::shared_ptr<DLColorSpace>& device,
                                  const std::shared_ptr<DLColorConverter>& converter, std::uint32_t objectClass,
                                  pmContext& memory) {
  if (slots.empty()) {
    if (!emptySlots(slots, std::size_t{1} << kFirstSlotBits, memory)) return kNoWay;
    slotBits = kFirstSlotBits;
    stored = 0;
  }
  const auto same = [&](const Way& kept) {
    return kept.source == source && kept.blend == blend && kept.device == device && kept.converter == converter &&
           kept.objectClass == objectClass;
  };
  const auto* found = std::find_if(ways.begin(), ways.begin() + wayCount, same);
  if (found != ways.begin() + wayCount) return found->number;
  if (wayCount == kWays) {
    ways = {};
    wayCount = 0;
  }
  // Once the numbers have gone round, no slot may keep an old one.
  if (++lastNumber == kNoWay) {
    std::fill_n(slots.data(), slots.size(), Slot{});
    ++lastNumber;
  }
  ways[wayCount++] = {source, blend, device, converter, objectClass, lastNumber};
  return lastNumber;
}

bool DLLoneColors::emptySlots(pmBuffer<Slot>& into, std::size_t count, pmContext& memory) {
  if (!into.allocate(memory, count)) return false;
  // Zero bytes are an empty slot: the numbers start at 1.
  static_assert(kNoWay == 0 && std::is_trivially_copyable_v<Slot>);
  std::memset(static_cast<void*>(into.data()), 0, count * sizeof(Slot));
  return true;
}

void DLLoneColors::keep(Slot& slot, std::uint64_t samples, std::uint32_t way, const std::uint8_t* device,
                        std::size_t bytes, pmContext& memory) {
  slot.samples = samples;
  slot.way = way;
  std::memcpy(slot.device.data(), device, bytes);
  // Past half full, a table four times the size takes what this one holds; without memory for
  // it this one stays.
  if (++stored <= slots.size() / 2 || slotBits >= kSlotBits) return;
  pmBuffer<Slot> larger;
  const int bits = std::min(kSlotBits, slotBits + 2);
  stored = 0;
  if (!emptySlots(larger, std::size_t{1} << bits, memory)) return;
  for (const Slot& old : slots) {
    if (old.way == kNoWay) continue;
    larger[slotIndex(old.samples, old.way, bits)] = old;
    ++stored;
  }
  slots = std::move(larger);
  slotBits = bits;
}

std::uint32_t DLColCvt::loneWay(const RasterPass& pass) {
  if (pass.sourceBytes > sizeof(std::uint64_t) || pass.deviceBytes > DLLoneColors::Slot{}.device.size())
    return DLLoneColors::kNoWay;
  return loneColors_->wayOf(sourceSpace_, blendSpace_, deviceSpace_, converter_, objectClass_, memory());
}

// A pixel alone converts by the exact formula of its way, which depends on its samples and on
// the way's ends alone: one of samples met before by the same way takes what they became.
DLResult DLColCvt::convertLone(RasterPass& pass, const std::uint8_t* source, std::uint32_t x) {
  const std::uint32_t in = pass.sourceBytes, out = pass.deviceBytes;
  const std::uint8_t* from = source + std::size_t{x} * in;
  std::uint8_t* to = pass.deviceRow.data() + std::size_t{x} * out;
  std::uint8_t* middle = pass.blendRow.data() + std::size_t{x} * pass.blendBytes;
  if (pass.loneWay == DLLoneColors::kNoWay) return convertThrough(pass.routes[0], from, middle, to, 1);
  const std::uint64_t samples = readPixel(from, in);
  DLLoneColors::Slot& slot = loneColors_->slotOf(samples, pass.loneWay);
  if (slot.way == pass.loneWay && slot.samples == samples) {
    std::memcpy(to, slot.device.data(), out);
    return DLResult::Ok;
  }
  RETURN_IF_FAILED(convertThrough(pass.routes[0], from, middle, to, 1));
  loneColors_->keep(slot, samples, pass.loneWay, to, out, memory());
  return DLResult::Ok;
}

DLResult DLColCvt::convertThrough(const std::array<pmUnique<DLXPixelRoute>, 2>& routes, const std::uint8_t* from,
                                  std::uint8_t* middle, std::uint8_t* to, std::size_t count) {
  if (routes[1] == nullptr) return routes[0]->convert(from, to, count);
  RETURN_IF_FAILED(routes[0]->convert(from, middle, count));
  return routes[1]->convert(middle, to, count);
}

// A run of flat colours holds few of them, most often one: a colour converted before is taken
// from the slot of its samples, a colour the same as the pixel before in its stretch from that
// pixel. The stretches of a row go in one call, each as a run by itself.
DLResult DLColCvt::convertEach(RasterPass& pass, const std::uint8_t* source, std::uint8_t tag,
                               std::span<const Change> stretches) {
  const std::array<pmUnique<DLXPixelRoute>, 2>& routes = pass.routes[tag];
  const std::uint32_t in = pass.sourceBytes, out = pass.deviceBytes;
  const bool kept = in <= sizeof(std::uint64_t) && out <= DLFlatColors::Slot{}.device.size();
  const std::uint8_t* from = nullptr;
  std::uint8_t* to = nullptr;
  std::array<std::uint8_t, 16> middle{};
  const auto convert = [&] {
    if (routes[1] == nullptr) return routes[0]->convert(from, to, 1);
    RETURN_IF_FAILED(routes[0]->convert(from, middle.data(), 1));
    return routes[1]->convert(middle.data(), to, 1);
  };
  if (!kept) {
    for (const Change& stretch : stretches) {
      from = source + std::size_t{stretch.start} * in;
      to = pass.deviceRow.data() + std::size_t{stretch.start} * out;
      for (std::uint32_t i = 0; i < stretch.end - stretch.start; ++i, from += in, to += out) {
        if (i > 0 && std::memcmp(from, from - in, in) == 0)
          std::memcpy(to, to - out, out);
        else
          RETURN_IF_FAILED(convert());
      }
    }
    return DLResult::Ok;
  }
  // The sizes that pixels mostly have are known when compiled, so that each pixel's bytes are read
  // and written without choosing their size again. The pixels after one that repeat its samples
  // take what it became, found and written many at a time.
  const auto each = [&]<std::uint32_t In, std::uint32_t Out>() {
    const std::uint32_t pixelIn = In != 0 ? In : in, pixelOut = Out != 0 ? Out : out;
    for (const Change& stretch : stretches) {
      from = source + std::size_t{stretch.start} * pixelIn;
      to = pass.deviceRow.data() + std::size_t{stretch.start} * pixelOut;
      const std::uint32_t count = stretch.end - stretch.start;
      for (std::uint32_t i = 0; i < count;) {
        const std::uint64_t samples = readPixel(from, pixelIn);
        DLFlatColors::Slot& slot =
            pass.converted[((samples ^ tag) * 0x9E3779B97F4A7C15u) >> (64 - DLFlatColors::kSlotBits)];
        if (slot.tag == tag && slot.samples == samples) {
          copyPixel(to, slot.device.data(), pixelOut);
        } else {
          RETURN_IF_FAILED(convert());
          slot.samples = samples;
          slot.tag = tag;
          copyPixel(slot.device.data(), to, pixelOut);
        }
        std::size_t repeats = 0;
        if (i + 1 < count && readPixel(from + pixelIn, pixelIn) == samples) {
          repeats = DLLeadingRepeats(from, count - i, pixelIn);
          DLRepeatPixel(to + pixelOut, to, repeats, pixelOut);
        }
        i += static_cast<std::uint32_t>(1 + repeats);
        from += (1 + repeats) * pixelIn;
        to += (1 + repeats) * pixelOut;
      }
    }
    return DLResult::Ok;
  };
  if (in == 3 && out == 4) return each.template operator()<3, 4>();
  if (in == 3 && out == 3) return each.template operator()<3, 3>();
  if (in == 3 && out == 1) return each.template operator()<3, 1>();
  return each.template operator()<0, 0>();
}

// Neighbouring runs of tags with the same screens go as one stretch, screened by a call of its own.
// Where the calls would cost more than the pixels, at one bit, the row is screened whole by the
// screens that reach furthest and, by each other set, from its first stretch to its last into a
// scratch row, whose pixels of that set's stretches are then copied in through its mask: a pixel's
// value depends only on its level, its place and its screen, so each comes out as its own stretch
// gives it.
void DLColCvt::findStretches(RasterPass& pass) {
  std::pmr::vector<Stretch>& stretches = pass.stretches;
  stretches.clear();
  pass.reaches = {};
  for (const Run& run : pass.runs) {
    const std::uint8_t tag = pass.sameScreens[run.tag];
    const std::uint32_t end = run.start + run.count;
    if (!stretches.empty() && stretches.back().tag == tag) {
      stretches.back().end = end;
    } else {
      stretches.push_back({run.start, end, tag});
    }
    RasterPass::Reach& reach = pass.reaches[tag];
    if (!reach.met) reach = {run.start, end, true};
    reach.to = end;
  }
  std::size_t sets = 0;
  std::uint64_t others = 0;  // the pixels that the other sets screen over again
  pass.widest = stretches.front().tag;
  for (std::uint8_t tag = 0; tag < 4; ++tag) {
    const RasterPass::Reach& reach = pass.reaches[tag];
    if (!reach.met) continue;
    ++sets;
    others += reach.to - reach.from;
    const RasterPass::Reach& widest = pass.reaches[pass.widest];
    if (reach.to - reach.from > widest.to - widest.from) pass.widest = tag;
  }
  others -= pass.reaches[pass.widest].to - pass.reaches[pass.widest].from;
  // A call costs about as much as screening a few dozen pixels by comparison.
  constexpr std::uint64_t kPixelsPerCall = 64;
  pass.whole = !pass.scratch.empty() && stretches.size() > sets && others <= kPixelsPerCall * (stretches.size() - sets);
  if (!pass.whole) return;
  for (std::uint8_t tag = 0; tag < 4; ++tag) {
    const RasterPass::Reach& reach = pass.reaches[tag];
    if (reach.met && tag != pass.widest)
      std::fill(pass.masks[tag].data() + (pass.lead + reach.from) / 32,
                pass.masks[tag].data() + (pass.lead + reach.to - 1) / 32 + 1, 0u);
  }
  for (const Stretch& stretch : stretches) {
    if (stretch.tag == pass.widest) continue;
    std::uint32_t* mask = pass.masks[stretch.tag].data();
    const std::uint32_t first = pass.lead + stretch.start;
    const std::uint32_t last = pass.lead + stretch.end - 1;
    for (std::uint32_t w = first / 32; w <= last / 32; ++w) {
      std::uint32_t bits = ~0u;
      if (w == first / 32) bits &= ~0u >> (first % 32);
      if (w == last / 32) bits &= ~0u << (31 - last % 32);
      mask[w] |= bits;
    }
  }
}

void DLColCvt::screenLevels(RasterPass& pass, std::uint32_t plane, const std::uint8_t* levels, std::uint32_t* row,
                            std::int32_t y) {
  const std::uint32_t perWord = 32 / pass.bits;
  const std::int32_t x = pass.band->x;
  const auto screen = [&](std::uint8_t tag, std::uint32_t* words, std::uint32_t start, std::uint32_t end) {
    pass.renderings[tag][plane]->screenLevels(levels + start, words + (pass.lead + start) / perWord,
                                              x + static_cast<std::int32_t>(start), y, end - start);
  };
  bool whole = pass.whole;
  for (std::uint8_t tag = 0; whole && tag < 4; ++tag)
    whole = !pass.reaches[tag].met || pass.renderings[tag][plane]->comparesBytes();
  if (!whole) {
    for (const Stretch& stretch : pass.stretches) screen(stretch.tag, row, stretch.start, stretch.end);
    return;
  }
  screen(pass.widest, row, 0, pass.width);
  for (std::uint8_t tag = 0; tag < 4; ++tag) {
    const RasterPass::Reach& reach = pass.reaches[tag];
    if (!reach.met || tag == pass.widest) continue;
    screen(tag, pass.scratch.data(), reach.from, reach.to);
    const std::uint32_t* mask = pass.masks[tag].data();
    const std::uint32_t* scratch = pass.scratch.data();
    for (std::uint32_t w = (pass.lead + reach.from) / 32; w <= (pass.lead + reach.to - 1) / 32; ++w)
      row[w] = (row[w] & ~mask[w]) | (scratch[w] & mask[w]);
  }
}

void DLColCvt::findScreenSets(RasterPass& pass) {
  const std::size_t tags = pass.byTag ? pass.renderings.size() : 1;
  pass.comparesBytes = true;
  pass.setCount = 0;
  for (std::size_t tag = 0; tag < tags; ++tag) {
    for (std::uint32_t i = 0; i < pass.planes; ++i)
      pass.comparesBytes = pass.comparesBytes && pass.renderings[tag][i]->comparesBytes();
    if (pass.sameScreens[tag] == tag) pass.setTags[pass.setCount++] = static_cast<std::uint8_t>(tag);
  }
  for (std::size_t tag = 0; tag < tags; ++tag) {
    const auto* found = std::find(pass.setTags.begin(), pass.setTags.begin() + pass.setCount, pass.sameScreens[tag]);
    pass.setOf[tag] = static_cast<std::uint8_t>(found - pass.setTags.begin());
  }
}

void DLColCvt::findPixelSets(RasterPass& pass) {
  if (pass.pixelSetsKnown) return;
  pass.pixelSetsKnown = true;
  pass.rowSet = pass.setOf[pass.runs.front().tag];
  pass.rowOfOneSet = std::all_of(pass.runs.begin(), pass.runs.end(),
                                 [&](const Run& run) { return pass.setOf[run.tag] == pass.rowSet; });
  if (pass.rowOfOneSet) return;
  DLWriteRunValues(pass.runs, pass.pixelSetRuns, pass.setOf, pass.pixelSets.data());
  pass.pixelSetRuns.assign(pass.runs.begin(), pass.runs.end());
}

void DLColCvt::screenPixels(RasterPass& pass, std::uint32_t plane, std::uint32_t component, std::uint32_t* row,
                            std::int32_t y) {
  std::array<const DLScreenRendering*, 4> renderings{};
  const std::uint8_t* sets = nullptr;
  if (pass.rowOfOneSet) {
    renderings[0] = pass.renderings[pass.setTags[pass.rowSet]][plane];
  } else {
    for (std::uint8_t s = 0; s < pass.setCount; ++s) renderings[s] = pass.renderings[pass.setTags[s]][plane];
    sets = pass.pixelSets.data();
  }
  DLScreenRendering::screenPixelBits({renderings.data(), pass.rowOfOneSet ? 1u : pass.setCount}, sets, pass.device,
                                     pass.deviceBytes, component, row, pass.band->x, y, pass.width);
}

void DLColCvt::screenFourPixels(RasterPass& pass, std::uint32_t y, std::int32_t rowY) {
  const std::span<const std::array<const DLScreenRendering*, 4>> renderings =
      pass.rowOfOneSet ? std::span(pass.fourScreens).subspan(pass.rowSet, 1)
                       : std::span(pass.fourScreens).first(pass.setCount);
  std::array<std::uint32_t*, 4> rows{};
  for (std::size_t c = 0; c < 4; ++c)
    rows[c] = reinterpret_cast<std::uint32_t*>(pass.out->band.planes[pass.planeOf[c]].row(y));
  DLScreenRendering::screenFourPixelBits(renderings, pass.rowOfOneSet ? nullptr : pass.pixelSets.data(), pass.device,
                                         rows, pass.band->x, rowY, pass.width, DLScreenRendering::Vectors::Best,
                                         &pass.fourRows);
}

void DLColCvt::writeRasterRow(RasterPass& pass, std::uint32_t y) {
  const std::uint32_t width = pass.width;
  const std::uint32_t deviceBytes = pass.deviceBytes;
  const std::uint8_t* device = pass.device;
  const std::int32_t rowY = pass.band->y + static_cast<std::int32_t>(y);
  bool stretchesFound = false;  // for the screened planes, once a row
  // Planes of screened levels that each take a component of pixels of three or four take them
  // split at once; a row of the pixels of the row above has its levels still.
  const bool splitsLevels = pass.splitsLevels;
  const std::size_t levelsStep = std::size_t{width} + 1;
  if (splitsLevels && !(pass.repeatsRow && pass.levelsSplit)) {
    std::uint8_t* levels = pass.levels.data();
    const std::array<std::uint8_t*, 4> rows{levels, levels + levelsStep, levels + 2 * levelsStep,
                                            levels + 3 * levelsStep};
    if (deviceBytes == 4)
      splitFour(device, rows[0], rows[1], rows[2], rows[3], width);
    else if (CPUHasWideVectors())
      splitThreeWide(device, rows.data(), width);
    else
      for (std::uint32_t c = 0; c < 3; ++c) extractComponent(device, deviceBytes, c, rows[c], width);
    pass.levelsSplit = true;
  }
  // Four planes of whole bytes, one for each component of the pixels, are written at once.
  if (pass.bits == 8 && deviceBytes == 4 && pass.fourPlanes && !pass.repeatsRow) {
    const auto rowOf = [&](std::size_t c) { return pass.out->band.planes[pass.planeOf[c]].row(y); };
    splitFour(device, rowOf(0), rowOf(1), rowOf(2), rowOf(3), width);
    for (std::uint32_t i = 0; i < pass.planes; ++i) {
      DLPlaneDesc& plane = pass.out->band.planes[i];
      const std::size_t written = std::min<std::size_t>(width, plane.stride);
      std::memset(plane.row(y) + written, 0, plane.stride - written);
    }
    return;
  }
  // Four planes of one bit from threshold arrays, one for each component of the pixels, are
  // screened at once.
  if (pass.comparesBytes && deviceBytes == 4 && pass.fourPlanes) {
    findPixelSets(pass);
    screenFourPixels(pass, y, rowY);
    return;
  }
  for (std::uint32_t i = 0; i < pass.planes; ++i) {
    DLPlaneDesc& plane = pass.out->band.planes[i];
    std::uint8_t* row = plane.row(y);
    // Whole bytes a pixel do not depend on the row, as screened levels do.
    if (pass.repeatsRow && pass.bits >= 8) {
      std::memcpy(row, plane.row(y - 1), plane.stride);
      continue;
    }
    const int component = componentOf(plane.type, deviceSpace_->format.components());
    if (component < 0) {
      if (plane.type == PlaneType::InterleavedRgb && deviceBytes == 3) {
        interleaveRgb(device, row, width);
      } else if (plane.type == PlaneType::InterleavedRgb) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const std::uint8_t* pixel = device + std::size_t{x} * deviceBytes;
          std::uint8_t* word = row + std::size_t{x} * 4;
          word[0] = pixel[2];
          word[1] = pixel[1];
          word[2] = pixel[0];
          word[3] = 0;
        }
      } else {
        std::memcpy(row, device, std::size_t{width} * deviceBytes);
      }
    } else if (pass.comparesBytes) {
      if (!stretchesFound) findPixelSets(pass);
      stretchesFound = true;
      screenPixels(pass, i, static_cast<std::uint32_t>(component), reinterpret_cast<std::uint32_t*>(row), rowY);
    } else if (pass.bits < 8) {
      // The component's levels side by side first, gathered a vector at a time, so that the
      // screen reads them as consecutive bytes. Left to right: each run's first word keeps the
      // pixels before it.
      std::uint8_t* levels = pass.levels.data();
      if (splitsLevels)
        levels += static_cast<std::size_t>(component) * levelsStep;
      else
        extractComponent(device, deviceBytes, static_cast<std::uint32_t>(component), levels, width);
      if (!stretchesFound) findStretches(pass);
      stretchesFound = true;
      screenLevels(pass, i, levels, reinterpret_cast<std::uint32_t*>(row), rowY);
    } else {
      extractComponent(device, deviceBytes, static_cast<std::uint32_t>(component), row, width);
    }
    // The rest of a row of whole bytes a pixel, which the raster was not cleared for.
    if (pass.bits >= 8) {
      const std::size_t written = std::min<std::size_t>(std::size_t{width} * (pass.bits / 8), plane.stride);
      std::memset(row + written, 0, plane.stride - written);
    }
  }
}

DLResult DLColCvt::DLDrawRaster(std::shared_ptr<IMGRaster> raster) {
  if (raster == nullptr) return DLResult::Ok;
  RasterPass pass(memory());
  readColorPlanes(*raster, pass);
  pass.widerRows = raster->widerRows;
  // Coverage alone has no colour to convert; nor has a raster before any colour space.
  if (pass.colorCount == 0 || sourceSpace_ == nullptr) return next_->DLDrawRaster(std::move(raster));
  if (pass.width == 0 || pass.height == 0) return DLResult::Ok;
  std::optional<IMGRaster> resident;
  RETURN_IF_FAILED(fetchPlanes(*raster, pass, resident));
  const IMGRaster& read = resident ? *resident : *raster;
  pass.copiesWords = pass.colorCount == 1 && next_->format().planeBits() == 32 && copiesSamples();
  std::optional<IMGRaster> cropped;
  RETURN_IF_FAILED(cropToCoverage(read, pass, cropped));
  for (std::uint32_t i = 0; i < pass.colorCount; ++i) pass.data[i] = pass.colors[i]->data;
  RETURN_IF_FAILED(prepareConversion(cropped ? *cropped : read, pass));
  if (copiesIntoWords(pass)) {
    writeWords(pass);
    return next_->DLDrawRaster(std::move(pass.out));
  }
  if (convertsWhole(pass)) {
    RETURN_IF_FAILED(convertWhole(pass));
    for (std::uint32_t y = 0; y < pass.height; ++y) {
      wholeRow(pass, y);
      writeRasterRow(pass, y);
    }
    return next_->DLDrawRaster(std::move(pass.out));
  }
  for (std::uint32_t y = 0; y < pass.height; ++y) {
    RETURN_IF_FAILED(convertRasterRow(pass, y));
    writeRasterRow(pass, y);
  }
  return next_->DLDrawRaster(std::move(pass.out));
}

}  // namespace xpsrender
