/*
 * Gives access to the embedded colour data: profiles and their digests through a table indexed by
 * CSBuiltinProfile, and halftone screens by parsing a family's file on every call. Thresholds are
 * returned as views into the embedded bytes, not as copies. An unknown profile or a file that ends
 * early gives empty values instead of an error.
 */
#include "color/builtin_data.h"

#include "base/checked.h"
#include "embedded/color_gray_input.h"
#include "embedded/color_gray_output.h"
#include "embedded/color_scmy_output.h"
#include "embedded/color_screens_graphics.h"
#include "embedded/color_screens_image.h"
#include "embedded/color_screens_text.h"
#include "embedded/color_srgb_output.h"
#include "embedded/color_swop_input.h"
#include "embedded/color_swop_process_black.h"
#include "embedded/color_swop_pure_black.h"

namespace xpsrender {

namespace {

// Each profile's bytes and their MD5, in the order of CSBuiltinProfile.
struct EmbeddedProfile {
  ByteSpan (*bytes)();
  std::array<std::uint8_t, 16> (*md5)();
};
// The enum value is the index, so a new profile needs its row at the same position. A missing row
// would still compile and leave null function pointers at the end, which the range checks below
// would not catch.
constexpr std::array<EmbeddedProfile, kBuiltinProfileCount> kProfiles = {{
    {embedded::color_gray_input, embedded::color_gray_input_md5},
    {embedded::color_gray_output, embedded::color_gray_output_md5},
    {embedded::color_srgb_output, embedded::color_srgb_output_md5},
    {embedded::color_scmy_output, embedded::color_scmy_output_md5},
    {embedded::color_swop_input, embedded::color_swop_input_md5},
    {embedded::color_swop_pure_black, embedded::color_swop_pure_black_md5},
    {embedded::color_swop_process_black, embedded::color_swop_process_black_md5},
}};

}  // namespace

ByteSpan CSBuiltinProfileBytes(CSBuiltinProfile profile) {
  const auto index = static_cast<std::size_t>(profile);
  return index < kProfiles.size() ? kProfiles[index].bytes() : ByteSpan();
}

std::array<std::uint8_t, 16> CSBuiltinProfileMD5(CSBuiltinProfile profile) {
  const auto index = static_cast<std::size_t>(profile);
  return index < kProfiles.size() ? kProfiles[index].md5() : std::array<std::uint8_t, 16>{};
}

// Each screen of a family file is a little-endian header {u16 width, u16 height, u16 levels, u16 0},
// its thresholds, and padding to the next multiple of 8 bytes.
std::array<CSBuiltinScreen, 4> CSBuiltinScreens(CSScreenFamily family) {
  // A value other than Text or Graphics selects the image screens.
  const ByteSpan bytes = family == CSScreenFamily::Text       ? embedded::color_screens_text()
                         : family == CSScreenFamily::Graphics ? embedded::color_screens_graphics()
                                                              : embedded::color_screens_image();
  std::array<CSBuiltinScreen, 4> screens{};
  std::size_t at = 0;
  for (CSBuiltinScreen& screen : screens) {
    // When the file ends early, the remaining screens keep their zero sizes and empty thresholds.
    if (!fitsWithin(at, 8, bytes.size())) break;
    screen.width = loadLittleEndian<std::uint16_t>(bytes.data() + at);
    screen.height = loadLittleEndian<std::uint16_t>(bytes.data() + at + 2);
    screen.levels = loadLittleEndian<std::uint16_t>(bytes.data() + at + 4);
    // Widening before the product matters, since two 16-bit values multiply as int, and 65535 x
    // 65535 does not fit there.
    const std::size_t cells = std::size_t{screen.width} * screen.height;
    if (!fitsWithin(at + 8, cells, bytes.size())) break;
    screen.thresholds = bytes.subspan(at + 8, cells);
    // Adding 7 and clearing the low three bits rounds up: a 5 x 5 screen at 0 ends at 33, and the
    // next begins at 40.
    at = (at + 8 + cells + 7) & ~std::size_t{7};
  }
  return screens;
}

}  // namespace xpsrender
