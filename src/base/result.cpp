/*
 * Maps a result code to its fixed text by position in a table. XPSErrorText has the signature of
 * MessageLog's ErrorTextHook, and for a null text the log writes the bare number, so NonOpaque
 * gives "(46) ".
 */
#include "base/result.h"

#include <array>

namespace xpsrender {
namespace {

// The index is the enumerator's value, so order matters: an entry added or removed in the middle
// shifts the texts of all later codes. The nulls hold places 36 and 40, which have no enumerator,
// and 46.
constexpr std::array<const char*, 48> kTexts = {
    "Warning",
    "Special",
    "End of data",
    "Clipped out",
    "RECOVER",
    "RECOVERED",
    "ABORT",
    "ABANDON_INTERPRETER",
    "ABANDON_JOB",
    "ABANDON_PAGE",
    "ABANDON_ELEMENT",
    "RECOVERY_FAILED",
    "The XPS container is not correct",
    "Unknown or invalid XML tag",
    "No XML namespace provided",
    "Unknown or invalid XML namespace",
    "Unknown, invalid, or missing XML attribute",
    "Unsupported XML attribute",
    "Unknown name",
    "XML structure error",
    "Incorrect data type",
    "Invalid data value",
    "Out of memory",
    "Disk storage full",
    "File name or IO error",
    "Internal limit exceeded",
    "PrintTicket item in wrong context",
    "Error returned from PDI layer",
    "Error returned from IMG layer",
    "Error returned from DL layer",
    "Error returned from RM layer",
    "Undefined",
    "Unexpected internal error",
    "Not found",
    "Unsupported color space",
    "Not a valid JPEG image",
    nullptr,
    "Not a valid PNG image",
    "Not a valid TIFF image",
    "Not a valid WMPHOTO image",
    nullptr,
    "Invalid ICC profile",
    "Font subsystem initialization error",
    "Color subsystem initialization error",
    "RMInfo related error",
    "Invalid or NULL parameter to function",
    nullptr,
    "an empty XML stream was encountered",
};

}  // namespace

const char* XPSErrorText(XPSResult code) {
  // Unsigned, so one comparison covers every value outside the table.
  const auto index = static_cast<std::uint32_t>(code);
  return index < kTexts.size() ? kTexts[index] : nullptr;
}

}  // namespace xpsrender
