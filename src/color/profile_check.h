// Whether a profile that a request brings can serve the space it is asked for.
#pragma once

#include <cstdint>
#include <optional>

#include "color/icc/profile_source.h"
#include "raster/format.h"

namespace xpsrender {

// 0 with `ok` when the header reads, passes its check (a tolerated deviation counts as passing) and
// its colour space is that of the id and of the format, where they are given; 15 with `ok` false
// when the header cannot be read or is invalid.
int RMValidateProfileHeader(CSProfileSource& source, bool& ok, std::optional<std::uint32_t> idHint,
                            std::optional<RasterFormatCode> format);

}  // namespace xpsrender
