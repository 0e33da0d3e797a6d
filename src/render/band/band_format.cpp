/*
 * Holds the constant table that tells the band renderer template how each raster format differs,
 * and looks rows up by format code. Rows refer to one another through their cell format: to paint
 * a pattern, the renderer looks up that code here and renders the cell in the row it finds.
 */
#include "render/band/band_format.h"

#include <array>

namespace xpsrender::band {
namespace {

// These arrays need static storage, because each table row keeps only a span over its planes.
constexpr std::array kGrayPlanes{PlaneColor{Plane::K, 0, 0}};
constexpr std::array kTagPlanes{PlaneColor{Plane::Tag, 0, 0}};
constexpr std::array kCmyPlanes{PlaneColor{Plane::Cyan, 0, 0}, PlaneColor{Plane::Magenta, 1, 1},
                                PlaneColor{Plane::Yellow, 2, 2}};
// With a list of three screens, K takes entry 3 % 3 = 0, the one Cyan uses.
constexpr std::array kCmykPlanes{PlaneColor{Plane::Cyan, 0, 0}, PlaneColor{Plane::Magenta, 1, 1},
                                 PlaneColor{Plane::Yellow, 2, 2}, PlaneColor{Plane::K, 3, 3}};
constexpr std::array kRgbPlanes{PlaneColor{Plane::Red, 0, 0}, PlaneColor{Plane::Green, 1, 1},
                                PlaneColor{Plane::Blue, 2, 2}};
constexpr std::array kRgb32Planes{PlaneColor{Plane::Rgb32, 0, 0}};

constexpr std::uint32_t kK8 = 0x001C7;
constexpr std::uint32_t kCmy8 = 0x201C7;
constexpr std::uint32_t kCmyk8 = 0x301C7;
constexpr std::uint32_t kRgb8 = 0x221C7;
constexpr std::uint32_t kRgb32 = 0x267C7;
// Zero is also the code of the first row, so a lookup would succeed; DLSetPattern keeps tag planes
// from rendering cells by returning early.
constexpr std::uint32_t kNoCell = 0;

constexpr auto ink = Polarity::Ink;
constexpr auto light = Polarity::Light;

// Rows below 8 bits name an 8-bit cell format, so a cell keeps full levels and is screened only
// when painted.
constexpr std::array kFormats{
    BandFormat{0x00000, 14, 1, 1, ink, true, false, Plane::K, kK8, kGrayPlanes},
    BandFormat{0x00041, 15, 2, 1, ink, true, false, Plane::K, kK8, kGrayPlanes},
    BandFormat{0x000C3, 16, 4, 1, ink, true, false, Plane::K, kK8, kGrayPlanes},
    BandFormat{0x001C7, 17, 8, 1, ink, false, false, Plane::K, kK8, kGrayPlanes},
    BandFormat{0x10041, 13, 2, 1, ink, false, true, std::nullopt, kNoCell, kTagPlanes},
    BandFormat{0x20000, 23, 1, 3, ink, true, false, Plane::K, kCmy8, kCmyPlanes},
    BandFormat{0x20041, 24, 2, 3, ink, true, false, Plane::K, kCmy8, kCmyPlanes},
    BandFormat{0x200C3, 25, 4, 3, ink, true, false, Plane::K, kCmy8, kCmyPlanes},
    BandFormat{0x201C7, 26, 8, 3, ink, false, false, Plane::K, kCmy8, kCmyPlanes},
    BandFormat{0x221C7, 21, 8, 3, light, false, false, Plane::Gray, kRgb8, kRgbPlanes},
    BandFormat{0x267C7, 22, 32, 3, light, false, false, Plane::Gray, kRgb32, kRgb32Planes},
    BandFormat{0x30000, 28, 1, 4, ink, true, false, std::nullopt, kCmyk8, kCmykPlanes},
    BandFormat{0x30041, 29, 2, 4, ink, true, false, std::nullopt, kCmyk8, kCmykPlanes},
    BandFormat{0x300C3, 30, 4, 4, ink, true, false, std::nullopt, kCmyk8, kCmykPlanes},
    BandFormat{0x301C7, 31, 8, 4, ink, false, false, std::nullopt, kCmyk8, kCmykPlanes},
};

}  // namespace

// The pointer refers to the static table, so it stays valid and the caller must not free it.
const BandFormat* DLBandFormat(std::uint32_t code) {
  for (const BandFormat& format : kFormats)
    if (format.code == code) return &format;
  return nullptr;
}

std::span<const BandFormat> DLBandFormats() { return kFormats; }

}  // namespace xpsrender::band
