// Decoded pixels whose last sample is alpha, taken apart into a row of colour samples and a row
// of alpha, as the row decoders hand them out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xpsrender {

// Pixel x of `pixels` is `components` colour samples and then its alpha: the colour samples go to
// colour + components × x, the alpha to alpha[x]. The rows do not overlap.
void XPSSplitAlpha(const std::uint8_t* pixels, std::size_t width, std::size_t components, std::uint8_t* colour,
                   std::uint8_t* alpha);

// The two ways that XPSSplitAlpha chooses between, each giving the same bytes: a pixel at a time,
// and, for one and three colour samples, sixteen or eight pixels a byte shuffle (only where
// CPUHasWideVectors()).
void XPSSplitAlphaPlain(const std::uint8_t* pixels, std::size_t width, std::size_t components, std::uint8_t* colour,
                        std::uint8_t* alpha);
void XPSSplitAlphaWide(const std::uint8_t* pixels, std::size_t width, std::size_t components, std::uint8_t* colour,
                       std::uint8_t* alpha);

}  // namespace xpsrender
