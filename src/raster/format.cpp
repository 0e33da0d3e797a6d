/*
 * Answers questions about a format code: which planes it has, what its 8-bit counterpart is and
 * whether a colour is black in it. The plane list and the black test both go by formatClass(), but
 * each has its own list of classes, so a new class has to be considered in both.
 */
#include "raster/format.h"

#include <algorithm>
#include <array>

namespace xpsrender {
namespace {

struct ClassPlanes {
  std::uint32_t formatClass;
  std::span<const PlaneType> planes;
};

using enum PlaneType;
constexpr std::array kGray{Gray};
constexpr std::array kRgb{Red, Green, Blue};
constexpr std::array kRgbGray{Red, Green, Blue, Gray};
constexpr std::array kK{K};
constexpr std::array kCmy{Cyan, Magenta, Yellow};
constexpr std::array kCmyk{Cyan, Magenta, Yellow, K};
constexpr std::array kIRgb{InterleavedRgb};
constexpr std::array kI4{Interleaved4};
constexpr std::array kI5{Interleaved5};
constexpr std::array kI6{Interleaved6};
constexpr std::array kI7{Interleaved7};
constexpr std::array kI8{Interleaved8};
constexpr std::array kICmy{InterleavedCmy};
constexpr std::array kICmyk{InterleavedCmyk};

// Planar classes list one type per component and interleaved ones a single type, in line with
// planeCount(). Class 12 is 4 components + 8 for subtractive; 28 adds 16 for interleaved.
constexpr std::array<ClassPlanes, 14> kClassPlanes{{
    {1, kGray},
    {3, kRgb},
    {4, kRgbGray},
    {9, kK},
    {11, kCmy},
    {12, kCmyk},
    {19, kIRgb},
    {20, kI4},
    {21, kI5},
    {22, kI6},
    {23, kI7},
    {24, kI8},
    {27, kICmy},
    {28, kICmyk},
}};

}  // namespace

// The span points into constant arrays, so it stays valid for the whole run. kTag, with 2
// subtractive components, is class 10 and gets an empty span.
std::span<const PlaneType> DLFormatPlaneTypes(RasterFormatCode format) {
  if (!format.valid()) return {};
  for (const ClassPlanes& entry : kClassPlanes)
    if (entry.formatClass == format.formatClass()) return entry.planes;
  return {};
}

RasterFormatCode DLFormat8BitVariant(RasterFormatCode format) {
  const std::uint32_t components = format.components();
  std::uint32_t bitsPerPixel = format.interleaved() ? 8 * components : 8;
  // Three interleaved components are padded so that a pixel fills one word. Planar kCmyk1 stays at
  // 8 bits a pixel and becomes kCmyk8.
  if (bitsPerPixel == 24) bitsPerPixel = 32;
  return RasterFormatCode::make(components, 8, bitsPerPixel, format.additive(), format.interleaved());
}

bool DLColorIsBlack(RasterFormatCode format, std::span<const std::uint8_t> color) {
  // Above 8 bits a component takes two bytes, and the byte positions tested below would no longer
  // be components.
  if (!format.valid() || format.bitsPerComponent() > 8) return false;
  // A colour with too few bytes is not black, and is never read past its end.
  const auto all = [&](std::size_t count, std::uint8_t value) {
    return color.size() >= count && std::all_of(color.begin(), color.begin() + static_cast<std::ptrdiff_t>(count),
                                                [value](std::uint8_t c) { return c == value; });
  };
  const auto fourth = [&](std::uint8_t value) { return color.size() >= 4 && color[3] == value; };
  switch (format.formatClass()) {
    case 1: return all(1, 0);
    case 3: return all(3, 0);
    case 4: return all(3, 0) || fourth(0);
    case 9: return all(1, 255);
    case 11: return all(3, 255);
    // Full ink is 255 at any depth up to 8 bits, even for a 1-bit format. {0, 0, 0, 255} is black
    // through its fourth component alone.
    case 12: return all(3, 255) || fourth(255);
    default: return false;
  }
}

}  // namespace xpsrender
