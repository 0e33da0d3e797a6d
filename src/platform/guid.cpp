/*
 * Formats a GUID by appending its fields and punctuation at a running index, which ends at 38 and
 * leaves the zeroed array's last element as the NUL.
 */
#include "platform/guid.h"

namespace xpsrender::platform {

std::array<char16_t, kGuidTextLength + 1> guidText(const GUID& guid) {
  std::array<char16_t, kGuidTextLength + 1> text{};
  std::size_t at = 0;
  const auto put = [&](std::uint64_t value, int digits) {
    // Highest digit first, leading zeros kept: put(0x1A, 4) writes 001A.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = u"0123456789ABCDEF"[(value >> shift) & 15];
  };
  text[at++] = u'{';
  put(guid.Data1, 8);
  text[at++] = u'-';
  put(guid.Data2, 4);
  text[at++] = u'-';
  put(guid.Data3, 4);
  text[at++] = u'-';
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  text[at++] = u'-';
  for (std::size_t i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  text[at++] = u'}';
  return text;
}

}  // namespace xpsrender::platform
