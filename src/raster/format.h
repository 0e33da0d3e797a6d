// Raster format codes and plane types: how every raster of the system (band planes, group
// rasters, raster tiles, masks, clip masks) lays out its samples.
//
// Plane layout, for all formats: rows of 32-bit little-endian words, the stride a multiple of 4
// bytes. At 1, 2 and 4 bits per pixel the leftmost pixel is in the most significant bits of a
// word; at 8 bits pixel i of a word is its byte i; a 32-bit pixel is one word. Subtractive planes
// hold all ones at full ink, additive planes all ones at white.
#pragma once

#include <cstdint>
#include <span>

namespace xpsrender {

// The 32-bit word that names a format. Bits 0-5 bits per component - 1, 6-12 bits per pixel - 1,
// 13 additive, 14 pixel-interleaved, 16-19 components - 1.
class RasterFormatCode {
 public:
  static constexpr std::uint32_t kAdditive = 1u << 13;
  static constexpr std::uint32_t kInterleaved = 1u << 14;

  constexpr RasterFormatCode() = default;
  constexpr explicit RasterFormatCode(std::uint32_t code) : code_(code) {}

  // A code from its parts; components 1 to 16, bits 1 to 64 and 1 to 128.
  static constexpr RasterFormatCode make(std::uint32_t components, std::uint32_t bitsPerComponent,
                                         std::uint32_t bitsPerPixel, bool additive, bool interleaved) {
    return RasterFormatCode(((components - 1) << 16) | ((bitsPerPixel - 1) << 6) | (bitsPerComponent - 1) |
                            (additive ? kAdditive : 0) | (interleaved ? kInterleaved : 0));
  }

  constexpr std::uint32_t value() const { return code_; }
  constexpr bool valid() const;
  constexpr std::uint32_t bitsPerComponent() const { return (code_ & 0x3F) + 1; }
  constexpr std::uint32_t bitsPerPixel() const { return ((code_ >> 6) & 0x7F) + 1; }
  constexpr bool additive() const { return (code_ & kAdditive) != 0; }
  constexpr bool interleaved() const { return (code_ & kInterleaved) != 0; }
  constexpr std::uint32_t components() const { return ((code_ >> 16) & 0xF) + 1; }
  // Components, + 8 when subtractive, + 16 when interleaved: gray 1, K 9, RGB 3, CMY 11, CMYK 12.
  constexpr std::uint32_t formatClass() const { return components() + (additive() ? 0 : 8) + (interleaved() ? 16 : 0); }
  // Bytes of one colour value in this format: one or two bytes a component.
  constexpr std::uint32_t bytesPerColor() const { return components() * ((bitsPerComponent() + 7) / 8); }
  // The bits of one plane's pixel: the whole pixel when interleaved, else one component.
  constexpr std::uint32_t planeBits() const { return interleaved() ? bitsPerPixel() : bitsPerComponent(); }
  constexpr std::uint32_t planeCount() const { return interleaved() ? 1 : components(); }

  friend constexpr bool operator==(RasterFormatCode, RasterFormatCode) = default;

 private:
  std::uint32_t code_ = 946110;
};

namespace format {
inline constexpr RasterFormatCode kNone{946110};  // no format: a device drawing in a blend space
inline constexpr RasterFormatCode kK1{0x00000};
inline constexpr RasterFormatCode kK2{0x00041};
inline constexpr RasterFormatCode kK4{0x000C3};
inline constexpr RasterFormatCode kK8{0x001C7};
inline constexpr RasterFormatCode kTag{0x10041};
inline constexpr RasterFormatCode kCmy1{0x20000};
inline constexpr RasterFormatCode kCmy2{0x20041};
inline constexpr RasterFormatCode kCmy4{0x200C3};
inline constexpr RasterFormatCode kCmy8{0x201C7};
inline constexpr RasterFormatCode kRgb8{0x221C7};
inline constexpr RasterFormatCode kRgb8Word{0x267C7};
inline constexpr RasterFormatCode kCmyk1{0x30000};
inline constexpr RasterFormatCode kCmyk2{0x30041};
inline constexpr RasterFormatCode kCmyk4{0x300C3};
inline constexpr RasterFormatCode kCmyk8{0x301C7};
inline constexpr RasterFormatCode kGray8{0x021C7};  // alpha bands and alpha planes
}  // namespace format

constexpr bool RasterFormatCode::valid() const { return *this != format::kNone; }

// The kind of a plane's samples.
enum class PlaneType : std::uint32_t {
  Gray = 0,
  K = 1,
  Red = 2,
  Green = 3,
  Blue = 4,
  Cyan = 5,
  Magenta = 6,
  Yellow = 7,
  Tag = 8,
  InterleavedRgb = 9,
  InterleavedCmy = 11,
  Interleaved4 = 12,
  InterleavedCmyk = 13,
  Interleaved5 = 16,
  Interleaved6 = 17,
  Interleaved7 = 18,
  Interleaved8 = 19,
  Coverage = 20,  // 1 bit
  InterleavedRgb16 = 28,
  Alpha = 29,  // 8 bits
  Transparency = 30,
  Shape = 31,
};

// Whether a plane holds 8-bit transparency values (alpha, shape and the like).
constexpr bool isAlphaPlane(PlaneType type) {
  return type == PlaneType::Alpha || type == PlaneType::Transparency || type == PlaneType::Shape;
}

// One plane type per plane of a format, by its class; empty for a class without a fixed list.
std::span<const PlaneType> DLFormatPlaneTypes(RasterFormatCode format);

// The 8-bit variant of a format: 8 bits a component, 8 bits a pixel when planar or 8 a component
// when interleaved (24 becomes 32), the same additive, interleave and component bits.
RasterFormatCode DLFormat8BitVariant(RasterFormatCode format);

// Whether a colour value is full black in a drawing format: formats above 8 bits a component never
// are; additive ones are black at 0 (or a fourth component of 0), subtractive ones at full ink.
bool DLColorIsBlack(RasterFormatCode format, std::span<const std::uint8_t> color);

}  // namespace xpsrender
