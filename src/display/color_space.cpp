/*
 * Converts runs of pixels between byte and word samples, and writes affine colour ramps in the
 * same layout. Both functions sort formats by two tests, at most 8 bits or exactly 16, and refuse
 * a depth that passes neither before they touch the destination. The caller must size the buffers,
 * as no length is checked.
 */
#include "display/color_space.h"

#include <algorithm>
#include <cstring>

namespace xpsrender {
namespace {

bool wide(const DLColorSpace& space) { return space.format.bitsPerComponent() == 16; }
bool narrow(const DLColorSpace& space) { return space.format.bitsPerComponent() <= 8; }

}  // namespace

DLResult DLColorConvertDepth(const DLColorSpace& from, const DLColorSpace& to, const std::uint8_t* source,
                             std::uint8_t* destination, std::size_t count) {
  const std::uint32_t components = from.format.components();
  if (components != to.format.components() || (components != 1 && components != 3 && components != 4))
    return DLResult::ForeignClip;
  const std::size_t samples = count * components;
  if ((narrow(from) && narrow(to)) || (wide(from) && wide(to))) {
    // Samples of equal width are moved without rescaling; memmove lets the two runs overlap.
    std::memmove(destination, source, samples * from.bytesPerComponent());
    return DLResult::Ok;
  }
  if (wide(from) && narrow(to)) {
    for (std::size_t i = 0; i < samples; ++i) {
      std::uint16_t v;
      std::memcpy(&v, source + 2 * i, 2);
      // Undoes the factor 257: 51400 - 200 = 51200, and 51200 >> 8 is 200. Byte i is written after
      // bytes 2i and 2i + 1 are read, so a run may be narrowed in place.
      destination[i] = static_cast<std::uint8_t>((v - (v >> 8)) >> 8);
    }
    return DLResult::Ok;
  }
  if (narrow(from) && wide(to)) {
    for (std::size_t i = samples; i-- > 0;) {  // backwards, so that a run may be widened in place
      const auto v = static_cast<std::uint16_t>(source[i] * 257);
      std::memcpy(destination + 2 * i, &v, 2);
    }
    return DLResult::Ok;
  }
  return DLResult::ColorUnsupported;
}

DLResult DLColorRampPixels(const DLColorSpace& space, std::span<const std::int64_t> start,
                           std::span<const std::int64_t> step, std::size_t count, std::uint8_t* destination) {
  const std::uint32_t components = space.format.components();
  if (start.size() < components || step.size() < components) return DLResult::BadArgument;
  if (!narrow(space) && !wide(space)) return DLResult::ColorUnsupported;
  const std::int64_t top = wide(space) ? 0xFFFF : 0xFF;
  for (std::uint32_t k = 0; k < components; ++k) {
    std::int64_t value = start[k];
    for (std::size_t i = 0; i < count; ++i, value += step[k]) {
      // Half a unit is added before the shift, so 1.5 (0x18000) gives 2. The clamp leaves the
      // running value alone: a ramp from -2 in steps of 1 yields 0, 0, 0, 1.
      const std::int64_t sample = std::clamp<std::int64_t>((value + 0x8000) >> 16, 0, top);
      const std::size_t at = i * components + k;
      if (wide(space)) {
        const auto word = static_cast<std::uint16_t>(sample);
        std::memcpy(destination + 2 * at, &word, 2);
      } else {
        destination[at] = static_cast<std::uint8_t>(sample);
      }
    }
  }
  return DLResult::Ok;
}

}  // namespace xpsrender
