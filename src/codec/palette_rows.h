// Rows of palette indices, a byte a pixel, expanded through the palette into a row of colour
// samples and, where the palette has transparency, a row of alpha, as the row decoders hand them
// out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xpsrender {

// A palette's colours and alpha by index, four bytes each: red, green, blue and alpha.
using XPSPaletteTable = std::array<std::array<std::uint8_t, 4>, 256>;

// Pixel x of `indices` gives entry indices[x] of `palette`: its three colours go to
// colour + 3 × x, and its alpha to alpha[x] unless `alpha` is null. The rows do not overlap.
void XPSExpandPalette(const std::uint8_t* indices, std::size_t width, const XPSPaletteTable& palette,
                      std::uint8_t* colour, std::uint8_t* alpha);

// The two ways that XPSExpandPalette chooses between, each giving the same bytes: a pixel at a
// time, and eight pixels a gather of their entries (only where CPUHasWideVectors()).
void XPSExpandPalettePlain(const std::uint8_t* indices, std::size_t width, const XPSPaletteTable& palette,
                           std::uint8_t* colour, std::uint8_t* alpha);
void XPSExpandPaletteWide(const std::uint8_t* indices, std::size_t width, const XPSPaletteTable& palette,
                          std::uint8_t* colour, std::uint8_t* alpha);

}  // namespace xpsrender
