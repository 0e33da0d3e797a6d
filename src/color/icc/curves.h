// Tone curves: sampling a table, evaluating a parametric function, and the 65536-entry 16-bit tables
// through which the reader inverts a profile's TRCs.
#pragma once

#include <cstdint>
#include <span>

#include "base/memory.h"
#include "color/icc/icc_types.h"

namespace xpsrender {

inline constexpr std::size_t kCurveTableSize = 65536;
using CurveTable = std::span<std::uint16_t, kCurveTableSize>;

// 0..1, and NaN to 0.
inline float clamp01(float value) { return value > 0.0F ? (value < 1.0F ? value : 1.0F) : 0.0F; }

// Linear interpolation over n >= 2 entries spread evenly over 0..1; the result is entry / 65535
// (or / 255 for 8-bit entries), clamped.
float CSCurveSample16(float x, std::span<const std::uint16_t> entries);
float CSCurveSample8(float x, std::span<const std::uint8_t> entries);
// The same over 16-bit storage that holds `precision`-bit values.
float CSCurveSample(float x, std::span<const std::uint16_t> entries, int precision);

// The ICC parametric function with 1, 3, 4, 5 or 7 parameters g, a, b, c, d, e, f; clamped.
float CSEvalParametricCurve(int parameterCount, std::span<const float, 7> parameters, float x);

// Parameters of each ICC function type 0..4; 0 for another type.
int CSParametricParameterCount(std::uint16_t functionType);

// Decides whether a sampled curve of `entries` is the identity and, given a table, fills it with the
// curve (inverted when asked and not the identity). Answers the identity flag.
bool CSBuildCurveTable(pmContext& memory, std::span<const std::uint16_t> entries, std::uint16_t* table, bool invert);

// The same for parametric function types 1..4, with s15Fixed16 parameters already divided.
bool CSBuildParaTable(pmContext& memory, std::uint16_t functionType, std::span<const float, 7> parameters,
                      std::uint16_t* table, bool invert);

// Replaces a monotone table by its inverse. BadCurve for a flat one, which stays as it is; Missing
// when there is no memory for the scratch table.
ICCResult CSCurveInvertTable(pmContext& memory, CurveTable table);

// The same by the inverse's definition, a binary search for each value; CSCurveInvertTable gives
// its answers in one pass over a table in order, and this checks it.
ICCResult CSCurveInvertTableBySearch(pmContext& memory, CurveTable table);

}  // namespace xpsrender
