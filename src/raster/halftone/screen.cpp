#include "raster/halftone/screen.h"

#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "base/checked.h"
#include "base/cpu.h"
#include "raster/halftone/rendering.h"
#include "raster/raster.h"

namespace xpsrender {
namespace {

bool fill(pmContext& memory, pmBuffer<std::uint8_t>& buffer, std::span<const std::uint8_t> data, std::size_t bytes) {
  if (bytes == 0 || data.size() < bytes || !buffer.allocate(memory, bytes)) return false;
  std::copy_n(data.begin(), bytes, buffer.begin());
  return true;
}

// One threshold a cell. The value at level L is (t' + term(L)) >> 8 with term(L) = L M + (L M >> 8)
// and t' = 256 - t, or t itself with invert set. t' is worked out as it is needed, so no polarity
// needs memory of its own.
class ThresholdScreen final : public DLScreen {
 public:
  ThresholdScreen(pmContext& memory, DLScreenIds& ids, std::uint32_t width, std::uint32_t height,
                  std::uint32_t brickShift)
      : DLScreen(memory, ids, Kind::Threshold, width, height, brickShift) {}

  bool load(std::span<const std::uint8_t> thresholds) {
    // Copied before the zeros are patched: the caller's data may be constant or shared.
    if (!fill(memory_, thresholds_, thresholds, std::size_t{width()} * height())) return false;
    for (std::uint8_t& t : thresholds_) t = std::max<std::uint8_t>(t, 1);
    return true;
  }

  void values(const DLScreenRendering& rendering, std::span<const std::uint8_t> levels, std::int64_t x, std::int64_t y,
              std::uint8_t* out) const override {
    const std::uint8_t* cells = thresholds_.data() + std::size_t{row(y)} * width();
    const std::uint32_t maxValue = rendering.maxValue();
    const bool invert = rendering.invert();
    std::uint32_t c = column(x, y);
    // A stretch at a time up to the end of the cells' row, so that the loop has no branch. At one
    // bit the term is the level itself and every sum fits 16 bits, which doubles the vectors' lanes.
    const auto screen = [&](auto threshold) {
      for (std::size_t done = 0; done < levels.size();) {
        const std::size_t n = std::min<std::size_t>(levels.size() - done, width() - c);
        const std::uint8_t* level = levels.data() + done;
        if (maxValue == 1) {
          for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(
                static_cast<std::uint16_t>(static_cast<std::uint16_t>(threshold(cells[c + i])) + level[i]) >> 8);
        } else {
          for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t scaled = level[i] * maxValue;
            out[i] = static_cast<std::uint8_t>((threshold(cells[c + i]) + ((scaled + (scaled >> 8)) & 0xFFFF)) >> 8);
          }
        }
        out += n;
        done += n;
        c = 0;
      }
    };
    if (invert)
      screen([](std::uint32_t t) { return t; });
    else
      screen([](std::uint32_t t) { return 256u - t; });
  }

  bool effectiveThresholds(bool invert, std::array<bool, 256>& present) const override {
    for (const std::uint8_t t : thresholds_) present[invert ? 256 - t : t] = true;
    return true;
  }

  bool equals(const DLScreen& other) const override {
    const auto* same = dynamic_cast<const ThresholdScreen*>(&other);
    return same != nullptr && width() == other.width() && height() == other.height() &&
           brickShift() == other.brickShift() && std::ranges::equal(thresholds_.span(), same->thresholds_.span());
  }

  std::span<const std::uint8_t> thresholds() const override { return thresholds_.span(); }

 private:
  pmBuffer<std::uint8_t> thresholds_;
};

// n sorted thresholds a cell: the value is how many the level reaches.
class MultiThresholdScreen final : public DLScreen {
 public:
  MultiThresholdScreen(pmContext& memory, DLScreenIds& ids, std::uint32_t width, std::uint32_t height,
                       std::uint32_t brickShift, std::uint8_t n)
      : DLScreen(memory, ids, Kind::MultiThreshold, width, height, brickShift), n_(n) {}

  bool load(std::span<const std::uint8_t> cells) {
    return n_ > 0 && fill(memory_, cells_, cells, std::size_t{width()} * height() * n_);
  }

  void values(const DLScreenRendering& rendering, std::span<const std::uint8_t> levels, std::int64_t x, std::int64_t y,
              std::uint8_t* out) const override {
    const std::uint8_t* cells = cells_.data() + std::size_t{row(y)} * width() * n_;
    const std::uint32_t m = rendering.maxValue();
    const bool invert = rendering.invert();
    std::uint32_t c = column(x, y);
    for (const std::uint8_t level : levels) {
      const std::span<const std::uint8_t> thresholds(cells + std::size_t{c} * n_, n_);
      const std::uint8_t v = invert ? static_cast<std::uint8_t>(255 - level) : level;
      // The cell is sorted: the thresholds reached are those before the first above v.
      const auto reached = static_cast<std::uint32_t>(std::ranges::upper_bound(thresholds, v) - thresholds.begin());
      *out++ = static_cast<std::uint8_t>(invert ? (reached >= m ? 0 : m - reached) : std::min(reached, m));
      if (++c == width()) c = 0;
    }
  }

  bool equals(const DLScreen& other) const override {
    const auto* same = dynamic_cast<const MultiThresholdScreen*>(&other);
    return same != nullptr && width() == other.width() && height() == other.height() &&
           brickShift() == other.brickShift() && n_ == same->n_ &&
           std::ranges::equal(cells_.span(), same->cells_.span());
  }

 private:
  std::uint8_t n_;
  pmBuffer<std::uint8_t> cells_;
};

// Eight values at a time of a multi-level screen's row, as many as whole eights of `count` hold:
// each the byte of `byDistance` at the sum (Invert) or the difference t + 255 - L of its threshold
// and level, read as the word that starts there (the tables hold three bytes more), or `value`
// where the level is `at`. Answers how many it wrote.
template <bool Invert>
[[gnu::target("avx2")]] std::size_t byDistanceWide(const std::uint8_t* byDistance, const std::uint8_t* cells,
                                                   const std::uint8_t* levels, std::uint8_t* out, std::size_t count,
                                                   std::uint8_t at, std::uint8_t value) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  const __m256i special = _mm256_set1_epi32(at);
  const __m256i given = _mm256_set1_epi32(value);
  std::size_t i = 0;
  for (; count - i >= 8; i += 8) {
    const __m256i t = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cells + i)));
    const __m256i l = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + i)));
    const __m256i index =
        Invert ? _mm256_add_epi32(t, l) : _mm256_sub_epi32(_mm256_add_epi32(t, _mm256_set1_epi32(255)), l);
    const __m256i found =
        _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(byDistance), index, 1), low);
    const __m256i values = _mm256_blendv_epi8(found, given, _mm256_cmpeq_epi32(l, special));
    // Each lane's four words packed into its first four bytes, and the two lanes' side by side.
    const __m256i words = _mm256_packs_epi32(values, values);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
  }
  return i;
}

// One threshold a cell and a table from the distance between level and threshold to a value.
class MultiLevelScreen final : public DLScreen {
 public:
  MultiLevelScreen(pmContext& memory, DLScreenIds& ids, std::uint32_t width, std::uint32_t height,
                   std::uint32_t brickShift, std::uint32_t bits)
      : DLScreen(memory, ids, Kind::MultiLevel, width, height, brickShift), bits_(bits) {}

  bool load(std::span<const std::uint8_t, 256> levels, std::span<const std::uint8_t> thresholds) {
    std::ranges::copy(levels, table_.begin());
    for (std::size_t depth = 0; depth < byDistance_.size(); ++depth) {
      const std::uint32_t m = kMaxValues[depth];
      ByDistance& tables = byDistance_[depth];
      for (std::uint32_t k = 0; k < 511; ++k) {
        // plain(t, level) at k = t - level + 255 and inverted(t, level) at k = t + level, for every
        // level but the one that each gives at once.
        tables.plain[k] = static_cast<std::uint8_t>(k < 255 ? m : m - std::min<std::uint32_t>(table_[k - 255], m));
        tables.inverted[k] = static_cast<std::uint8_t>(k < 255 ? 0 : std::min<std::uint32_t>(table_[k - 255], m));
      }
    }
    if (!fill(memory_, thresholds_, thresholds, std::size_t{width()} * height())) return false;
    repeatRows();
    return true;
  }

  void values(const DLScreenRendering& rendering, std::span<const std::uint8_t> levels, std::int64_t x, std::int64_t y,
              std::uint8_t* out) const override {
    const std::uint8_t* cells = thresholds_.data() + std::size_t{row(y)} * width();
    const std::uint32_t m = rendering.maxValue();
    const bool invert = rendering.invert();
    std::uint32_t c = column(x, y);
    const auto depth = static_cast<std::size_t>(std::ranges::find(kMaxValues, m) - kMaxValues.begin());
    if (depth == kMaxValues.size()) {
      for (const std::uint8_t level : levels) {
        *out++ = static_cast<std::uint8_t>(invert ? inverted(cells[c], level, m) : plain(cells[c], level, m));
        if (++c == width()) c = 0;
      }
      return;
    }
    // The values by distance from the tables, a stretch at a time up to the end of the cells' row
    // with its repeats, so that no pixel tests for the wrap; level 0 plain gives 0 and level 255
    // inverted gives m.
    const bool wide = CPUHasWideVectors();
    // Without memory for the repeats, each row's own cells, a stretch to each wrap.
    const std::size_t span = std::size_t{width()} + (repeated_.empty() ? 0 : kRepeats);
    const std::uint8_t* repeated =
        (repeated_.empty() ? thresholds_.data() : repeated_.data()) + std::size_t{row(y)} * span;
    const auto screen = [&]<bool Invert>(const std::uint8_t* byDistance, auto distance, std::uint8_t at,
                                         std::uint8_t value) {
      for (std::size_t done = 0; done < levels.size();) {
        const std::size_t n = std::min<std::size_t>(levels.size() - done, span - c);
        const std::uint8_t* level = levels.data() + done;
        const std::size_t first =
            wide ? byDistanceWide<Invert>(byDistance, repeated + c, level, out, n, at, value) : std::size_t{0};
        for (std::size_t i = first; i < n; ++i) {
          const std::uint8_t found = byDistance[distance(repeated[c + i], level[i])];
          out[i] = level[i] == at ? value : found;
        }
        out += n;
        done += n;
        c = static_cast<std::uint32_t>((c + n) % width());
      }
    };
    const ByDistance& tables = byDistance_[depth];
    if (invert)
      screen.template operator()<true>(
          tables.inverted.data(), [](std::uint32_t t, std::uint32_t l) { return t + l; }, 255,
          static_cast<std::uint8_t>(m));
    else
      screen.template operator()<false>(
          tables.plain.data(), [](std::uint32_t t, std::uint32_t l) { return t + 255 - l; }, 0, 0);
  }

  bool equals(const DLScreen& other) const override {
    const auto* same = dynamic_cast<const MultiLevelScreen*>(&other);
    return same != nullptr && width() == other.width() && height() == other.height() &&
           brickShift() == other.brickShift() && bits_ == same->bits_ && table_ == same->table_ &&
           std::ranges::equal(thresholds_.span(), same->thresholds_.span());
  }

 private:
  std::uint32_t plain(std::uint32_t t, std::uint32_t level, std::uint32_t m) const {
    if (level == 0) return 0;
    return t < level ? m : m - std::min<std::uint32_t>(table_[t - level], m);
  }
  std::uint32_t inverted(std::uint32_t t, std::uint32_t level, std::uint32_t m) const {
    if (level == 255) return m;
    return t + level >= 255 ? std::min<std::uint32_t>(table_[t + level - 255], m) : 0;
  }

  // The output values at 2 and 4 bits, by the sum or difference of threshold and level.
  static constexpr std::array<std::uint32_t, 2> kMaxValues{3, 15};
  // 511 sums or differences, and three bytes that a word read from the last may reach.
  struct ByDistance {
    std::array<std::uint8_t, 514> plain{};
    std::array<std::uint8_t, 514> inverted{};
  };

  // Each row of cells, then its first cells again and again, kRepeats more in all: the cells of a
  // stretch of that many levels from any column lie side by side, as a screened row's chunks of
  // 256 then find them in one stretch. Left empty when there is no memory for it.
  static constexpr std::size_t kRepeats = 256;
  void repeatRows() {
    const std::size_t span = std::size_t{width()} + kRepeats;
    if (!repeated_.allocate(memory_, span * height())) return;
    for (std::size_t r = 0; r < height(); ++r)
      for (std::size_t k = 0; k < span; ++k) repeated_[r * span + k] = thresholds_[r * width() + k % width()];
  }

  std::uint32_t bits_;
  std::array<std::uint8_t, 256> table_{};
  std::array<ByDistance, kMaxValues.size()> byDistance_{};
  pmBuffer<std::uint8_t> thresholds_;
  pmBuffer<std::uint8_t> repeated_;
};

template <typename Screen, typename... Arguments>
std::shared_ptr<DLScreen> made(std::shared_ptr<Screen> screen, bool loaded) {
  return screen != nullptr && loaded ? std::move(screen) : nullptr;
}

constexpr std::array<std::uint8_t, 256> levelTable(int bits) {
  std::array<std::uint8_t, 256> table{};
  for (int d = 1; d < 256; ++d) {
    if (bits == 2) {
      table[d] = d < 16 ? 1 : d < 32 ? 2 : 3;
    } else {
      table[d] = static_cast<std::uint8_t>(d <= 42 ? (d + 2) / 3 : 15);
    }
  }
  return table;
}

constexpr auto kLevelTable2 = levelTable(2);
constexpr auto kLevelTable4 = levelTable(4);

}  // namespace

DLScreen::DLScreen(pmContext& memory, DLScreenIds& ids, Kind kind, std::uint32_t width, std::uint32_t height,
                   std::uint32_t brickShift)
    : memory_(memory), kind_(kind), id_(ids.next()), width_(width), height_(height), brickShift_(brickShift) {}

DLScreen::~DLScreen() {
  // Unlinked one at a time, so that a long list does not recurse.
  while (renderings_ != nullptr) renderings_ = std::move(renderings_->next_);
}

DLScreenRendering* DLScreen::getRendering(std::uint8_t bits, std::uint8_t wordBits, bool invert) {
  if (bits == 0 || bits > 8 || (bits & (bits - 1)) != 0 || wordBits != 32) return nullptr;
  if (kind_ != Kind::Threshold && bits != 2 && bits != 4) return nullptr;
  for (DLScreenRendering* r = renderings_.get(); r != nullptr; r = r->next_.get()) {
    if (r->bits() == bits && r->invert() == invert && (kind_ == Kind::Threshold || r->wordBits() == wordBits)) return r;
  }

  // A tile row fills whole words.
  const auto widthBits = checkedMultiply(width_, bits);
  const auto shiftBits = checkedMultiply(brickShift_, bits);
  if (!widthBits || !shiftBits || *widthBits > INT32_MAX || *shiftBits > INT32_MAX || height_ > INT32_MAX)
    return nullptr;
  auto tileWidth = static_cast<std::int32_t>(*widthBits);
  auto tileHeight = static_cast<std::int32_t>(height_);
  auto rowShift = static_cast<std::int32_t>(*shiftBits);
  if (DLWidenTile(wordBits, tileWidth, tileHeight, rowShift) < 0) return nullptr;
  // The widened shift is the widened width less a multiple of the given one, which falls below 0
  // when a brick shift doubles with the height: the tiling needs it only modulo the width.
  const auto shiftWithin = floorModulo(std::int64_t{rowShift}, std::int64_t{tileWidth});
  const DLScreenRendering::Geometry geometry{
      .width = static_cast<std::uint32_t>(tileWidth) / bits,
      .stride = static_cast<std::uint32_t>(tileWidth) / 8,
      .height = static_cast<std::uint32_t>(tileHeight),
      .rowShift = static_cast<std::uint32_t>(shiftWithin) / bits,
  };

  auto rendering = memory_.makeUnique<DLScreenRendering>(*this, bits, wordBits, invert, geometry);
  if (rendering == nullptr) return nullptr;
  const std::uint32_t levels = (1u << bits) - 1;
  std::array<bool, 256> present{};
  if (std::uint64_t{width_} * height_ * levels < 256 && effectiveThresholds(invert, present))
    rendering->makeCompact(present);
  if (kind_ == Kind::Threshold && bits == 1) rendering->makeCutoffs();
  DLScreenRendering* answer = rendering.get();
  answer->next_ = std::move(renderings_);
  renderings_ = std::move(rendering);
  return answer;
}

std::shared_ptr<DLScreen> DLScreenCreateThreshold(pmContext& memory, DLScreenIds& ids, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t brickShift,
                                                  std::span<const std::uint8_t> thresholds) {
  if (width == 0 || height == 0) return nullptr;
  auto screen = memory.makeShared<ThresholdScreen>(memory, ids, width, height, brickShift);
  return made(screen, screen != nullptr && screen->load(thresholds));
}

std::shared_ptr<DLScreen> DLScreenCreateMultiThreshold(pmContext& memory, DLScreenIds& ids, std::uint32_t brickShift,
                                                       std::span<const std::uint8_t> cells, std::uint32_t width,
                                                       std::uint32_t height, std::uint8_t n) {
  if (width == 0 || height == 0) return nullptr;
  auto screen = memory.makeShared<MultiThresholdScreen>(memory, ids, width, height, brickShift, n);
  return made(screen, screen != nullptr && screen->load(cells));
}

std::shared_ptr<DLScreen> DLScreenCreateMultiLevel(pmContext& memory, DLScreenIds& ids, std::uint32_t brickShift,
                                                   std::span<const std::uint8_t, 256> levels,
                                                   std::span<const std::uint8_t> thresholds, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t bits) {
  if (width == 0 || height == 0 || (bits != 2 && bits != 4)) return nullptr;
  auto screen = memory.makeShared<MultiLevelScreen>(memory, ids, width, height, brickShift, bits);
  return made(screen, screen != nullptr && screen->load(levels, thresholds));
}

const std::array<std::uint8_t, 256>& DLScreenLevelTable2() { return kLevelTable2; }
const std::array<std::uint8_t, 256>& DLScreenLevelTable4() { return kLevelTable4; }

}  // namespace xpsrender
