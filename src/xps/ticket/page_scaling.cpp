#include "xps/ticket/page_scaling.h"

#include <algorithm>
#include <optional>

#include "base/checked.h"

namespace xpsrender {
namespace {

constexpr double kMicronsPerUnit = 25400.0 / 96;  // one FixedPage unit
constexpr float kMicronsPerUnitF = 264.58333F;

enum class Side { Left, Right, Top, Bottom };

bool inGroup(OptionId alignment, Side side) {
  using O = OptionId;
  switch (side) {
    case Side::Left: return alignment == O::BottomLeft || alignment == O::LeftCenter || alignment == O::TopLeft;
    case Side::Right: return alignment == O::BottomRight || alignment == O::RightCenter || alignment == O::TopRight;
    case Side::Top: return alignment == O::TopCenter || alignment == O::TopLeft || alignment == O::TopRight;
    case Side::Bottom: return alignment == O::BottomCenter || alignment == O::BottomLeft || alignment == O::BottomRight;
  }
  return false;
}

// The shift within `slack` that puts the page at the side that the alignment names: none at
// `start`, all of it at `end`, half otherwise.
float alignedShift(OptionId alignment, Side start, Side end, float slack) {
  if (inGroup(alignment, start)) return 0;
  if (inGroup(alignment, end)) return slack;
  return slack / 2;
}

bool isFitting(OptionId scaling) {
  using O = OptionId;
  return scaling == O::FitApplicationBleedSizeToPageImageableSize ||
         scaling == O::FitApplicationContentSizeToPageImageableSize ||
         scaling == O::FitApplicationMediaSizeToPageImageableSize ||
         scaling == O::FitApplicationMediaSizeToPageMediaSize || scaling == O::FitToPage;
}

// The page's turn on the media in degrees (0, 90, 180 or 270), or none for an orientation
// outside the four. Media fed with its sides exchanged turns it back by a quarter.
std::optional<int> turnOf(const XPSPageSettings& page) {
  using O = OptionId;
  int angle = 0;
  switch (page.orientation) {
    case O::Portrait: angle = 0; break;
    case O::Landscape: angle = 90; break;
    case O::ReversePortrait: angle = 180; break;
    case O::ReverseLandscape: angle = 270; break;
    default: return std::nullopt;
  }
  if (page.media.swapped == 1) angle -= 90;
  if (angle == -90) angle = 270;
  return angle;
}

// The part of the page that is placed (FixedPage units) and the size it is fitted into (µm).
struct Placement {
  double w;
  double h;
  double ox;
  double oy;
  float tw;
  float th;
  OptionId scaling;  // an option this system does not know counts as None
  float shrink = 1;  // how much the raster limit reduced the imageable area
};

Placement placementOf(MessageLog& log, const XPSPageSettings& page, const FixedPageInfo& fixedPage) {
  using O = OptionId;
  const XPSMediaSettings& media = page.media;
  Placement placed{fixedPage.width,
                   fixedPage.height,
                   0,
                   0,
                   static_cast<float>(media.imageableWidth),
                   static_cast<float>(media.imageableHeight),
                   page.scaling};
  double& w = placed.w;
  double& h = placed.h;
  const PageBox& bleed = fixedPage.bleedBox;
  const PageBox& content = fixedPage.contentBox;
  switch (placed.scaling) {
    case O::FitApplicationBleedSizeToPageImageableSize:
      if (bleed.x <= 0 && bleed.y <= 0 && bleed.width >= w - bleed.x && bleed.height >= h - bleed.y) {
        w = bleed.width, h = bleed.height, placed.ox = bleed.x, placed.oy = bleed.y;
      }
      break;
    case O::FitApplicationContentSizeToPageImageableSize:
      if (content.x >= 0 && content.x <= w && content.y >= 0 && content.y <= h && content.width <= w - content.x &&
          content.height <= h - content.y) {
        w = content.width, h = content.height, placed.ox = content.x, placed.oy = content.y;
      }
      break;
    case O::FitApplicationMediaSizeToPageMediaSize:
      placed.tw = static_cast<float>(media.width);
      placed.th = static_cast<float>(media.height);
      break;
    case O::FitToPage:
      placed.tw = static_cast<float>(media.targetWidth);
      placed.th = static_cast<float>(media.targetHeight);
      break;
    case O::Custom:
    case O::CustomSquare:
    case O::FitApplicationMediaSizeToPageImageableSize:
    case O::None: break;
    default:
      XPSLog(log, XPSResult::InvalidValue, "Unimplemented PageScaling \"%s\" treated as None",
             keywordName(optionKeywords(), static_cast<std::uint32_t>(placed.scaling)));
      placed.scaling = O::None;
      break;
  }
  return placed;
}

bool isCustom(OptionId scaling) { return scaling == OptionId::Custom || scaling == OptionId::CustomSquare; }

struct RasterSize {
  std::int32_t width;
  std::int32_t height;
};

// The raster of the imageable area, no side above the limit: a larger area is reduced in
// proportion, and the media and the target follow it.
RasterSize limitedRaster(XPSPageSettings& page, Placement& placed, float ux, float uy) {
  XPSMediaSettings& media = page.media;
  std::int32_t pw = saturate<std::int32_t>(static_cast<float>(media.imageableWidth) * ux + 0.1F);
  std::int32_t ph = saturate<std::int32_t>(static_cast<float>(media.imageableHeight) * uy + 0.1F);
  if (pw > kMaxRasterSide || ph > kMaxRasterSide) {
    const float factor = static_cast<float>(kMaxRasterSide) / static_cast<float>(std::max(pw, ph));
    if (pw > ph) {
      pw = kMaxRasterSide;
      ph = saturate<std::int32_t>(static_cast<float>(ph) * factor);
    } else {
      ph = kMaxRasterSide;
      pw = saturate<std::int32_t>(static_cast<float>(pw) * factor);
    }
    // A page that is not fitted shrinks with the raster, so the page keeps its shape and all of it
    // that lay on the media stays there.
    placed.shrink = factor;
    if (isCustom(placed.scaling)) {
      page.scaleX *= factor;
      page.scaleY *= factor;
      page.offsetX = saturate<std::int32_t>(static_cast<float>(page.offsetX) * factor);
      page.offsetY = saturate<std::int32_t>(static_cast<float>(page.offsetY) * factor);
    }
    media.imageableWidth = saturate<std::uint32_t>(static_cast<float>(pw) / ux);
    media.imageableHeight = saturate<std::uint32_t>(static_cast<float>(ph) / uy);
    media.width = media.imageableWidth + 2 * media.imageableX;
    media.height = media.imageableHeight + 2 * media.imageableY;
    placed.tw = static_cast<float>(media.imageableWidth);
    placed.th = static_cast<float>(media.imageableHeight);
  }
  return {pw, ph};
}

// Custom scaling: the ticket's scales (percent) and offsets (µm), turned with the page.
void customTransform(XPSPageSettings& page, int angle, float kx, float ky) {
  PageMatrix& m = page.matrix;
  const float sx = page.scaleX / 100;
  const float sy = page.scaleY / 100;
  const std::int32_t oldX = page.offsetX;
  const std::int32_t oldY = page.offsetY;
  const auto imageableW = static_cast<std::int32_t>(page.media.imageableWidth);
  const auto imageableH = static_cast<std::int32_t>(page.media.imageableHeight);
  switch (angle) {
    case 0: m = {sx * kx, 0, 0, sy * ky, 0, 0}; break;
    case 90:
      m = {0, -sy * ky, sx * kx, 0, 0, 0};
      page.offsetX = oldY;
      page.offsetY = imageableH - oldX;
      break;
    case 180:
      m = {-sx * kx, 0, 0, -sy * ky, 0, 0};
      page.offsetX = imageableW - oldX;
      page.offsetY = imageableH - oldY;
      break;
    default:
      m = {0, sy * ky, -sx * kx, 0, 0, 0};
      page.offsetX = imageableW - oldY;
      page.offsetY = oldX;
      break;
  }
}

struct Corner {
  double x = 0;
  double y = 0;
};

// The scale at which the placed box fits its target, turned with the page.
float fittingScale(const XPSMediaSettings& media, const Placement& placed, int angle, float wMicrons, float hMicrons) {
  const bool upright = angle == 0 || angle == 180;
  const float across = upright ? wMicrons : hMicrons;
  const float down = upright ? hMicrons : wMicrons;
  float s1 = placed.tw / across;
  float s2 = placed.th / down;
  if (s1 != 1 && s2 != 1 && media.targetWidth != 0 && media.targetHeight != 0 && media.offsetX != 0 &&
      media.offsetY != 0) {
    const float offsetAcross = static_cast<float>(upright ? media.offsetX : media.offsetY);
    const float offsetDown = static_cast<float>(upright ? media.offsetY : media.offsetX);
    s1 = (placed.tw - 2 * static_cast<float>(media.targetX)) / (across - 2 * offsetAcross);
    s2 = (placed.th - 2 * static_cast<float>(media.targetY)) / (down - 2 * offsetDown);
  }
  return std::min(s1, s2);
}

// FitToPage: the page centred in the target.
void centreInTarget(XPSPageSettings& page, const Placement& placed, int angle, float ws, float hs) {
  const auto ix = static_cast<float>(static_cast<std::int32_t>(page.media.imageableX));
  const auto iy = static_cast<float>(static_cast<std::int32_t>(page.media.imageableY));
  const float tw = placed.tw;
  const float th = placed.th;
  switch (angle) {
    case 0:
      page.offsetX = saturate<std::int32_t>((tw - ws) / 2 - ix);
      page.offsetY = saturate<std::int32_t>((th - hs) / 2 - iy);
      break;
    case 90:
      page.offsetX = saturate<std::int32_t>((tw - hs) / 2 - ix);
      page.offsetY = saturate<std::int32_t>((th - ws) / 2 - iy + ws);
      break;
    case 180:
      page.offsetX = saturate<std::int32_t>((tw - ws) / 2 - ix + ws);
      page.offsetY = saturate<std::int32_t>((th - hs) / 2 - iy + hs);
      break;
    default:
      page.offsetX = saturate<std::int32_t>((tw - hs) / 2 - ix + hs);
      page.offsetY = saturate<std::int32_t>((th - ws) / 2 - iy);
      break;
  }
}

// None and the fitting options: one scale for both axes, and the offsets of the turned page.
// Answers the page's far corner, which alignment measures.
Corner fittedTransform(XPSPageSettings& page, const Placement& placed, int angle, float kx, float ky) {
  using O = OptionId;
  PageMatrix& m = page.matrix;
  const double w = placed.w;
  const double h = placed.h;
  const double ox = placed.ox;
  const double oy = placed.oy;
  const OptionId scaling = placed.scaling;
  const auto wMicrons = static_cast<float>(w * kMicronsPerUnit);
  const auto hMicrons = static_cast<float>(h * kMicronsPerUnit);
  const float s = isFitting(scaling) ? fittingScale(page.media, placed, angle, wMicrons, hMicrons) : placed.shrink;
  page.scaleX = page.scaleY = s * 100;
  const float t = kMicronsPerUnitF;
  const auto fx = static_cast<float>(ox);
  const auto fy = static_cast<float>(oy);
  const auto right = static_cast<float>(w + ox);
  const auto bottom = static_cast<float>(h + oy);
  Corner corner;
  switch (angle) {
    case 0:
      m = {s * kx, 0, 0, s * ky, 0, 0};
      page.offsetX = saturate<std::int32_t>(-s * fx * t);
      page.offsetY = saturate<std::int32_t>(-s * fy * t);
      corner = {w + ox, h + oy};
      break;
    case 90:
      m = {0, -s * ky, s * kx, 0, 0, 0};
      page.offsetX = saturate<std::int32_t>(-s * fy * t);
      page.offsetY = saturate<std::int32_t>(right * s * t);
      corner = {ox, h + oy};
      break;
    case 180:
      m = {-s * kx, 0, 0, -s * ky, 0, 0};
      page.offsetX = saturate<std::int32_t>(right * s * t);
      page.offsetY = saturate<std::int32_t>(bottom * s * t);
      corner = {ox, oy};
      break;
    default:
      m = {0, s * ky, -s * kx, 0, 0, 0};
      page.offsetX = saturate<std::int32_t>(bottom * s * t);
      page.offsetY = saturate<std::int32_t>(-s * fx * t);
      corner = {w + ox, oy};
      break;
  }
  if (scaling == O::None || scaling == O::FitApplicationMediaSizeToPageMediaSize) {
    // The raster starts at the imageable area.
    page.offsetX -= static_cast<std::int32_t>(page.media.imageableX);
    page.offsetY -= static_cast<std::int32_t>(page.media.imageableY);
  } else if (scaling == O::FitToPage) {
    centreInTarget(page, placed, angle, wMicrons * s, hMicrons * s);
  }
  return corner;
}

// The far edges, in raster pixels, of the area that the fitted page is aligned in. A page fitted
// to the media is placed from the media's corner, so its slack runs to the media's far edges,
// past the raster by the right and bottom margins; the other fittings align in the raster.
struct AlignmentArea {
  float right;
  float bottom;
};
AlignmentArea alignmentArea(const XPSPageSettings& page, OptionId scaling, RasterSize raster, float ux, float uy) {
  AlignmentArea area{static_cast<float>(raster.width), static_cast<float>(raster.height)};
  if (scaling != OptionId::FitApplicationMediaSizeToPageMediaSize) return area;
  const XPSMediaSettings& media = page.media;
  const auto margin = [](std::uint32_t whole, std::uint32_t imageable, std::uint32_t start) {
    const std::uint64_t inner = std::uint64_t{imageable} + start;
    return static_cast<float>(whole > inner ? whole - inner : 0);
  };
  area.right += margin(media.width, media.imageableWidth, media.imageableX) * ux;
  area.bottom += margin(media.height, media.imageableHeight, media.imageableY) * uy;
  return area;
}

// Moves the fitted page within the slack that its area leaves, to the side the alignment names.
void alignOnRaster(XPSPageSettings& page, Corner corner, AlignmentArea area, int angle) {
  PageMatrix& m = page.matrix;
  const auto cx = static_cast<float>(corner.x);
  const auto cy = static_cast<float>(corner.y);
  const float px = m.a * cx + m.c * cy + m.e;
  const float py = m.b * cx + m.d * cy + m.f;
  const float dx = std::max(0.0F, area.right - px);
  const float dy = std::max(0.0F, area.bottom - py);
  const OptionId alignment = page.alignment;
  switch (angle) {
    case 0:
      m.e += alignedShift(alignment, Side::Left, Side::Right, dx);
      m.f += alignedShift(alignment, Side::Top, Side::Bottom, dy);
      break;
    case 90:
      m.e += alignedShift(alignment, Side::Top, Side::Bottom, dx);
      m.f += alignedShift(alignment, Side::Right, Side::Left, dy);
      break;
    case 180:
      m.e += alignedShift(alignment, Side::Right, Side::Left, dx);
      m.f += alignedShift(alignment, Side::Bottom, Side::Top, dy);
      break;
    default:
      m.e += alignedShift(alignment, Side::Bottom, Side::Top, dx);
      m.f += alignedShift(alignment, Side::Left, Side::Right, dy);
      break;
  }
}

}  // namespace

float snapToPixel(float value) {
  const float whole = static_cast<float>(static_cast<std::int64_t>(value));
  const float fraction = value - whole;
  if (value >= 0) return fraction < 0.1F ? whole : fraction > 0.9F ? whole + 1 : value;
  return fraction > -0.1F ? whole : fraction < -0.9F ? whole - 1 : value;
}

XPSResult XPSSetupPageScaling(MessageLog& log, XPSPageSettings& page, const FixedPageInfo& fixedPage) {
  const float rx = page.resolutionX;
  const float ry = page.resolutionY;
  const std::optional<int> angle = turnOf(page);
  if (!angle) return XPSResult::Ok;
  Placement placed = placementOf(log, page, fixedPage);
  const RasterSize raster = limitedRaster(page, placed, rx / 25400, ry / 25400);
  Corner corner;
  if (isCustom(placed.scaling)) {
    customTransform(page, *angle, rx / 96, ry / 96);
  } else {
    corner = fittedTransform(page, placed, *angle, rx / 96, ry / 96);
  }
  PageMatrix& m = page.matrix;
  m.e = snapToPixel(static_cast<float>(page.offsetX) / 25400 * rx);
  m.f = snapToPixel(static_cast<float>(page.offsetY) / 25400 * ry);
  if (isFitting(placed.scaling) && placed.scaling != OptionId::FitToPage) {
    alignOnRaster(page, corner, alignmentArea(page, placed.scaling, raster, rx / 25400, ry / 25400), *angle);
  }
  page.media.rasterWidth = static_cast<std::uint32_t>(std::max(raster.width, 0));
  page.media.rasterHeight = static_cast<std::uint32_t>(std::max(raster.height, 0));
  return XPSResult::Ok;
}

}  // namespace xpsrender
