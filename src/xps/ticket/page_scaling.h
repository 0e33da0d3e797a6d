// Placing a FixedPage on the media: the raster size of the page and the transform from FixedPage
// units (1/96 inch) to device pixels, by the page level's orientation, scaling and alignment.
#pragma once

#include <cstdint>

#include "base/message_log.h"
#include "xps/ticket/settings.h"

namespace xpsrender {

struct PageBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// A FixedPage as its start handler checked it.
struct FixedPageInfo {
  double width = 0;  // 1/96 inch
  double height = 0;
  PageBox contentBox;
  PageBox bleedBox;
  bool opaque = false;
};

// The largest raster side, in pixels; a larger imageable area is reduced in proportion.
inline constexpr std::int32_t kMaxRasterSide = 30000;

// Sets `page`'s matrix, offsets, scales and raster size. It always succeeds; an orientation
// outside the four leaves everything as it was.
XPSResult XPSSetupPageScaling(MessageLog& log, XPSPageSettings& page, const FixedPageInfo& fixedPage);

// A translation within a tenth of a pixel of a whole one, moved onto it.
float snapToPixel(float value);

}  // namespace xpsrender
