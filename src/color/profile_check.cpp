/*
 * Reads a profile's header and compares its colour space with the ones expected of it.
 */
#include "color/profile_check.h"

#include "color/space_ids.h"

namespace xpsrender {

int RMValidateProfileHeader(CSProfileSource& source, bool& ok, std::optional<std::uint32_t> idHint,
                            std::optional<RasterFormatCode> format) {
  ok = false;
  ICCHeader header;
  if (CSICCReadHeader(source, false, header) != ICCResult::Ok) return 15;
  if (CSICCCheckHeader(&header, 0) == HeaderCheck::Invalid) return 15;
  ok = (!idHint || header.colorSpace == RMICCSpaceFromId(*idHint)) &&
       (!format || header.colorSpace == RMICCSpaceFromFormat(*format));
  // A colour space that does not match shows only in ok, not in the result.
  return 0;
}

}  // namespace xpsrender
