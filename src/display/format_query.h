// The colour-format negotiation that devices answer through DLQuery keys 7 to 10.
#pragma once

#include "display/device.h"

namespace xpsrender {

// For devices with a fixed format: band renderers, the null device, the recorder, the page outside
// transparency.
DLResult DLQueryFormat(RasterFormatCode format, DLQueryKey key, DLQueryData data);
// For devices that draw in a blend space: the compositing devices, the pattern device and the page
// in transparency.
DLResult DLXQueryFormat(RasterFormatCode format, DLQueryKey key, DLQueryData data);

}  // namespace xpsrender
