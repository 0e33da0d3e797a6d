// The fifteen formats of the band renderers as rows of one table: what differs between them is
// data, read by the one renderer template.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace xpsrender::band {

// The plane types that the renderers read and write (the display list's numbering).
enum class Plane : std::uint32_t {
  Gray = 0,  // additive gray of rasters and pattern cells
  K = 1,
  Red = 2,
  Green = 3,
  Blue = 4,
  Cyan = 5,
  Magenta = 6,
  Yellow = 7,
  Tag = 8,
  Rgb32 = 9,
  Coverage = 20,
  Alpha = 29,
};

enum class Polarity : std::uint8_t {
  Ink,    // all ones is full ink; ROP3 codes are evaluated on complemented operands
  Light,  // all ones is white; ROP3 codes apply as they stand
};

struct PlaneColor {
  Plane type;
  std::uint8_t component;  // the byte of a colour that the plane shows
  std::uint8_t screen;     // the entry of a screen list that serves it, modulo the list's length
};

struct BandFormat {
  std::uint32_t code;
  std::uint32_t deviceType;
  int bits;                 // of a plane's pixel
  std::uint8_t components;  // bytes of a colour
  Polarity polarity;
  bool halftoned;                      // levels become pixels through screens
  bool tag;                            // the object-tag plane: paints tags, not colours
  std::optional<Plane> graySource;     // the raster or cell plane that serves every colour plane
  std::uint32_t cellFormat;            // the format in which a pattern cell is rendered
  std::span<const PlaneColor> planes;  // by plane type; a type not listed shows component 0

  const PlaneColor* plane(Plane type) const {
    for (const PlaneColor& entry : planes)
      if (entry.type == type) return &entry;
    return nullptr;
  }
};

// The format of a code, or null for a code that no renderer serves.
const BandFormat* DLBandFormat(std::uint32_t code);
std::span<const BandFormat> DLBandFormats();

}  // namespace xpsrender::band
