#include "color/icc/curves.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/buffer.h"
#include "base/checked.h"

namespace xpsrender {
namespace {

template <typename Entry>
float sample(float x, std::span<const Entry> entries, float scale) {
  if (entries.size() < 2) return 0.0F;
  if (std::isnan(x)) x = 0.0F;
  if (x < 0.0F) return clamp01(static_cast<float>(entries.front()) / scale);
  if (x > 1.0F) return clamp01(static_cast<float>(entries.back()) / scale);
  const float position = static_cast<float>(entries.size() - 1) * x;
  const std::size_t k = std::min(entries.size() - 2, static_cast<std::size_t>(position));
  const float low = static_cast<float>(entries[k]) / scale;
  const float high = static_cast<float>(entries[k + 1]) / scale;
  return clamp01(low + (high - low) * (position - static_cast<float>(k)));
}

std::uint16_t toEntry(float value) {
  if (!(value >= 0.0F)) return 0;
  if (value > 1.0F) return 65535;
  return static_cast<std::uint16_t>(static_cast<int>(value * 65535.0F + 0.5F));
}

// CSCurveSample16 at each of the table's positions, the pair of entries around a position divided
// once for all the positions between them: the same numbers by the same operations.
void tabulateSampled(std::span<const std::uint16_t> entries, std::uint16_t* table) {
  constexpr float kScale = 65535.0F;
  const std::size_t n = entries.size();
  const auto segments = static_cast<float>(n - 1);
  std::size_t at = n;
  float low = 0.0F, high = 0.0F;
  for (std::size_t i = 0; i < kCurveTableSize; ++i) {
    // Within 0 to 1, so that the sampling's checks of range all pass.
    const float position = segments * (static_cast<float>(i) / kScale);
    const std::size_t k = std::min(n - 2, static_cast<std::size_t>(position));
    if (k != at) {
      at = k;
      low = static_cast<float>(entries[k]) / kScale;
      high = static_cast<float>(entries[k + 1]) / kScale;
    }
    const float value = clamp01(low + (high - low) * (position - static_cast<float>(k)));
    table[i] = static_cast<std::uint16_t>(static_cast<int>(value * kScale + 0.5F));
  }
}

}  // namespace

float CSCurveSample16(float x, std::span<const std::uint16_t> entries) { return sample(x, entries, 65535.0F); }
float CSCurveSample8(float x, std::span<const std::uint8_t> entries) { return sample(x, entries, 255.0F); }
float CSCurveSample(float x, std::span<const std::uint16_t> entries, int precision) {
  return sample(x, entries, precision == 8 ? 255.0F : 65535.0F);
}

int CSParametricParameterCount(std::uint16_t functionType) {
  constexpr std::array<int, 5> kCounts = {1, 3, 4, 5, 7};
  return functionType < kCounts.size() ? kCounts[functionType] : 0;
}

float CSEvalParametricCurve(int parameterCount, std::span<const float, 7> p, float x) {
  const float g = p[0], a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
  float y = 0.0F;
  switch (parameterCount) {
    case 1: y = std::pow(x, g); break;
    case 3:
    case 4: y = x >= -b / a ? std::pow(a * x + b, g) + (parameterCount == 4 ? c : 0.0F) : c; break;
    case 5:
    case 7: y = x >= d ? std::pow(a * x + b, g) + (parameterCount == 7 ? e : 0.0F) : c * x + f; break;
    default: break;
  }
  return clamp01(y);
}

// The reader builds these tables once per profile and direction, so the identity tests are exact
// integer rules and the samples go through the same interpolation as evaluation does.
bool CSBuildCurveTable(pmContext& memory, std::span<const std::uint16_t> entries, std::uint16_t* table, bool invert) {
  const std::size_t n = entries.size();
  bool identity = false;
  if (n == 0) {
    identity = true;
    if (table != nullptr)
      for (std::size_t i = 0; i < kCurveTableSize; ++i) table[i] = static_cast<std::uint16_t>(i);
  } else if (n == 1) {
    const float gamma = static_cast<float>(entries[0]) / 256.0F;
    identity = gamma == 1.0F;
    if (table != nullptr)
      for (std::size_t i = 0; i < kCurveTableSize; ++i)
        table[i] = toEntry(std::pow(static_cast<float>(i) / 65535.0F, gamma));
  } else if (n == 2) {
    identity = entries[0] == 0 && entries[1] == 65535;
    if (table != nullptr) {
      const std::int64_t first = entries[0], rise = std::int64_t{entries[1]} - entries[0];
      for (std::size_t i = 0; i < kCurveTableSize; ++i)
        table[i] = identity ? static_cast<std::uint16_t>(i)
                            : saturate<std::uint16_t>(first + static_cast<std::int64_t>(i) * rise / 65535);
    }
  } else {
    identity = true;
    for (std::size_t i = 0; i < n && identity; ++i) {
      if (n == 256) {
        identity = std::abs(static_cast<int>(entries[i] / 257) - static_cast<int>(i)) <= 2;
      } else {
        const std::int64_t ideal = static_cast<std::int64_t>(i) * 65535 / static_cast<std::int64_t>(n - 1);
        identity = std::llabs(std::int64_t{entries[i]} - ideal) <= static_cast<std::int64_t>(n >> 8);
      }
    }
    if (table != nullptr && !identity) tabulateSampled(entries, table);
  }
  if (invert && !identity && table != nullptr) (void)CSCurveInvertTable(memory, CurveTable(table, kCurveTableSize));
  return identity;
}

bool CSBuildParaTable(pmContext& memory, std::uint16_t functionType, std::span<const float, 7> parameters,
                      std::uint16_t* table, bool invert) {
  const int count = CSParametricParameterCount(functionType);
  bool identity = true;
  for (std::size_t i = 0; i < kCurveTableSize; ++i) {
    const float y = CSEvalParametricCurve(count, parameters, static_cast<float>(i) / 65536.0F);
    const std::uint16_t entry = toEntry(y);
    identity = identity && entry == i;
    if (table != nullptr) table[i] = entry;
  }
  if (invert && !identity && table != nullptr) (void)CSCurveInvertTable(memory, CurveTable(table, kCurveTableSize));
  return identity;
}

namespace {

// The inverse is defined by a binary search for each value v over entries 1 to 65535 (entry 0 is
// never probed): it keeps the entries below v (those not below it, on a falling curve) on its low
// side and answers the last entry it probed.
void invertBySearch(CurveTable table, bool increasing, std::span<std::uint16_t> inverse) {
  for (std::uint32_t v = 0; v < kCurveTableSize; ++v) {
    std::uint32_t low = 0, high = kCurveTableSize, middle = 0;
    while (high - low > 1) {
      middle = (low + high) / 2;
      if ((v > table[middle]) == increasing)
        low = middle;
      else
        high = middle;
    }
    inverse[v] = static_cast<std::uint16_t>(middle);
  }
}

// Whether entries 1 to 65535, all that the search reads, never go against the curve's direction.
bool inOrder(CurveTable table, bool increasing) {
  for (std::size_t i = 2; i < kCurveTableSize; ++i)
    if (increasing ? table[i] < table[i - 1] : table[i] > table[i - 1]) return false;
  return true;
}

// The search's answers over entries in order, in one pass. Its ranges halve from 65536, so each is
// aligned to its size and the last is [L, L + 2) with L even, where it probes L + 1 whichever way it
// goes; L + 1 is (k - 1) | 1, k being the first entry from 1 on that the search keeps on its high
// side, or 65536. As v rises on a rising curve, or falls on a falling one, k only moves up.
void invertInOrder(CurveTable table, bool increasing, std::span<std::uint16_t> inverse) {
  std::uint32_t k = 1;
  for (std::uint32_t step = 0; step < kCurveTableSize; ++step) {
    const std::uint32_t v = increasing ? step : static_cast<std::uint32_t>(kCurveTableSize) - 1 - step;
    while (k < kCurveTableSize && (v > table[k]) == increasing) ++k;
    inverse[v] = static_cast<std::uint16_t>((k - 1) | 1);
  }
}

ICCResult invert(pmContext& memory, CurveTable table, bool inOnePass) {
  if (table.front() == table.back()) return ICCResult::BadCurve;
  const bool increasing = table.back() > table.front();
  pmBuffer<std::uint16_t> inverse;
  if (!inverse.allocate(memory, kCurveTableSize)) return ICCResult::Missing;
  if (inOnePass && inOrder(table, increasing))
    invertInOrder(table, increasing, inverse.span());
  else
    invertBySearch(table, increasing, inverse.span());
  inverse[0] = increasing ? 0 : 65535;
  inverse[kCurveTableSize - 1] = increasing ? 65535 : 0;
  std::copy(inverse.begin(), inverse.end(), table.begin());
  return ICCResult::Ok;
}

}  // namespace

ICCResult CSCurveInvertTable(pmContext& memory, CurveTable table) { return invert(memory, table, true); }

ICCResult CSCurveInvertTableBySearch(pmContext& memory, CurveTable table) { return invert(memory, table, false); }

}  // namespace xpsrender
