#include "xps/ticket/page_scaling.h"

#include <algorithm>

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

}  // namespace

float snapToPixel(float value) {
  const float whole = static_cast<float>(static_cast<std::int64_t>(value));
  const float fraction = value - whole;
  if (value >= 0) return fraction < 0.1F ? whole : fraction > 0.9F ? whole + 1 : value;
  return fraction > -0.1F ? whole : fraction < -0.9F ? whole - 1 : value;
}

XPSResult XPSSetupPageScaling(MessageLog& log, XPSPageSettings& page, const FixedPageInfo& fixedPage) {
  using O = OptionId;
  const float rx = page.resolutionX;
  const float ry = page.resolutionY;
  const float kx = rx / 96;
  const float ky = ry / 96;
  const float ux = rx / 25400;
  const float uy = ry / 25400;
  XPSMediaSettings& media = page.media;

  int angle = 0;
  switch (page.orientation) {
    case O::Portrait: angle = 0; break;
    case O::Landscape: angle = 90; break;
    case O::ReversePortrait: angle = 180; break;
    case O::ReverseLandscape: angle = 270; break;
    default: return XPSResult::Ok;
  }
  if (media.swapped == 1) angle -= 90;
  if (angle == -90) angle = 270;

  // The part of the page that is placed, and the size it is fitted into.
  double w = fixedPage.width;
  double h = fixedPage.height;
  double ox = 0;
  double oy = 0;
  float tw = static_cast<float>(media.imageableWidth);
  float th = static_cast<float>(media.imageableHeight);
  OptionId scaling = page.scaling;
  const PageBox& bleed = fixedPage.bleedBox;
  const PageBox& content = fixedPage.contentBox;
  switch (scaling) {
    case O::FitApplicationBleedSizeToPageImageableSize:
      if (bleed.x <= 0 && bleed.y <= 0 && bleed.width >= w - bleed.x && bleed.height >= h - bleed.y) {
        w = bleed.width, h = bleed.height, ox = bleed.x, oy = bleed.y;
      }
      break;
    case O::FitApplicationContentSizeToPageImageableSize:
      if (content.x >= 0 && content.x <= w && content.y >= 0 && content.y <= h && content.width <= w - content.x &&
          content.height <= h - content.y) {
        w = content.width, h = content.height, ox = content.x, oy = content.y;
      }
      break;
    case O::FitApplicationMediaSizeToPageMediaSize:
      tw = static_cast<float>(media.width);
      th = static_cast<float>(media.height);
      break;
    case O::FitToPage:
      tw = static_cast<float>(media.targetWidth);
      th = static_cast<float>(media.targetHeight);
      break;
    case O::Custom:
    case O::CustomSquare:
    case O::FitApplicationMediaSizeToPageImageableSize:
    case O::None: break;
    default:
      XPSLog(log, XPSResult::InvalidValue, "Unimplemented PageScaling \"%s\" treated as None",
             keywordName(optionKeywords(), static_cast<std::uint32_t>(scaling)));
      scaling = O::None;
      break;
  }

  // The raster, no side above the limit.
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
    if (scaling == O::Custom || scaling == O::CustomSquare) page.scaleX *= factor * factor;
    media.imageableWidth = saturate<std::uint32_t>(static_cast<float>(pw) / ux);
    media.imageableHeight = saturate<std::uint32_t>(static_cast<float>(ph) / uy);
    media.width = media.imageableWidth + 2 * media.imageableX;
    media.height = media.imageableHeight + 2 * media.imageableY;
    tw = static_cast<float>(media.imageableWidth);
    th = static_cast<float>(media.imageableHeight);
  }

  PageMatrix& m = page.matrix;
  double cornerX = 0;
  double cornerY = 0;
  if (scaling == O::Custom || scaling == O::CustomSquare) {
    const float sx = page.scaleX / 100;
    const float sy = page.scaleY / 100;
    const std::int32_t oldX = page.offsetX;
    const std::int32_t oldY = page.offsetY;
    const auto imageableW = static_cast<std::int32_t>(media.imageableWidth);
    const auto imageableH = static_cast<std::int32_t>(media.imageableHeight);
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
  } else {
    float s = 1;
    const auto wMicrons = static_cast<float>(w * kMicronsPerUnit);
    const auto hMicrons = static_cast<float>(h * kMicronsPerUnit);
    if (isFitting(scaling)) {
      const bool upright = angle == 0 || angle == 180;
      const float across = upright ? wMicrons : hMicrons;
      const float down = upright ? hMicrons : wMicrons;
      float s1 = tw / across;
      float s2 = th / down;
      if (s1 != 1 && s2 != 1 && media.targetWidth != 0 && media.targetHeight != 0 && media.offsetX != 0 &&
          media.offsetY != 0) {
        const float offsetAcross = static_cast<float>(upright ? media.offsetX : media.offsetY);
        const float offsetDown = static_cast<float>(upright ? media.offsetY : media.offsetX);
        s1 = (tw - 2 * static_cast<float>(media.targetX)) / (across - 2 * offsetAcross);
        s2 = (th - 2 * static_cast<float>(media.targetY)) / (down - 2 * offsetDown);
      }
      s = std::min(s1, s2);
    }
    page.scaleX = page.scaleY = s * 100;
    const float t = kMicronsPerUnitF;
    const auto fx = static_cast<float>(ox);
    const auto fy = static_cast<float>(oy);
    const auto right = static_cast<float>(w + ox);
    const auto bottom = static_cast<float>(h + oy);
    switch (angle) {
      case 0:
        m = {s * kx, 0, 0, s * ky, 0, 0};
        page.offsetX = saturate<std::int32_t>(-s * fx * t);
        page.offsetY = saturate<std::int32_t>(-s * fy * t);
        cornerX = w + ox, cornerY = h + oy;
        break;
      case 90:
        m = {0, -s * ky, s * kx, 0, 0, 0};
        page.offsetX = saturate<std::int32_t>(-s * fy * t);
        page.offsetY = saturate<std::int32_t>(right * s * t);
        cornerX = ox, cornerY = h + oy;
        break;
      case 180:
        m = {-s * kx, 0, 0, -s * ky, 0, 0};
        page.offsetX = saturate<std::int32_t>(right * s * t);
        page.offsetY = saturate<std::int32_t>(bottom * s * t);
        cornerX = ox, cornerY = oy;
        break;
      default:
        m = {0, s * ky, -s * kx, 0, 0, 0};
        page.offsetX = saturate<std::int32_t>(bottom * s * t);
        page.offsetY = saturate<std::int32_t>(-s * fx * t);
        cornerX = w + ox, cornerY = oy;
        break;
    }
    const auto imageableX = static_cast<std::int32_t>(media.imageableX);
    const auto imageableY = static_cast<std::int32_t>(media.imageableY);
    if (scaling == O::None || scaling == O::FitApplicationMediaSizeToPageMediaSize) {
      page.offsetX -= imageableX;
      page.offsetY -= imageableY;
    } else if (scaling == O::FitToPage) {
      // Centred in the target.
      const float ws = wMicrons * s;
      const float hs = hMicrons * s;
      const auto ix = static_cast<float>(imageableX);
      const auto iy = static_cast<float>(imageableY);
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
  }

  m.e = snapToPixel(static_cast<float>(page.offsetX) / 25400 * rx);
  m.f = snapToPixel(static_cast<float>(page.offsetY) / 25400 * ry);

  if (isFitting(scaling) && scaling != O::FitToPage) {
    const auto cx = static_cast<float>(cornerX);
    const auto cy = static_cast<float>(cornerY);
    const float px = m.a * cx + m.c * cy + m.e;
    const float py = m.b * cx + m.d * cy + m.f;
    const float dx = std::max(0.0F, static_cast<float>(pw) - px);
    const float dy = std::max(0.0F, static_cast<float>(ph) - py);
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
  media.rasterWidth = static_cast<std::uint32_t>(std::max(pw, 0));
  media.rasterHeight = static_cast<std::uint32_t>(std::max(ph, 0));
  return XPSResult::Ok;
}

}  // namespace xpsrender
