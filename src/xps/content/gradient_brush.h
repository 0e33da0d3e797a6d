// The base of LinearGradientBrush and RadialGradientBrush: their gradient stops, the colour at a
// point of the gradient, the spread of the stops beyond offsets 0 and 1, and the runs of colour
// in which a painter fills the gradient.
//
// Stops are placed as their elements end: of all stops at offset 0 or below only the greatest
// (the later of equals) is kept, of all at 1 or above only the smallest (the earlier of equals).
// When the brush ends they are prepared once: missing ends are copied from the nearest stop,
// of several stops at one offset only the first and last remain (a sharp change there), the
// stops are sorted, their colours converted into the interpolation space, and ends outside 0..1
// are moved to 0 and 1 with the colour the gradient has there. The space is sRGB or scRGB, as
// ColorInterpolationMode asks; stops that are all ContextColors, of one profile or several, go
// into the page's blend space whatever the mode (the mode's space when that is an ICC profile).
// The colour manager converts each ContextColor.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/state.h"
#include "xps/content/device_colors.h"
#include "xps/content/resources.h"
#include "xps/job.h"

namespace xpsrender {

enum class XPSInterpolation : std::uint32_t { ScRGB = 0, SRGB = 1 };
enum class XPSSpreadMethod : std::uint32_t { Pad = 0, Reflect = 1, Repeat = 2 };

// A colour of the gradient in its interpolation space: alpha, then the components.
struct XPSGradientColor {
  static constexpr std::size_t kMaxChannels = 9;
  std::array<float, kMaxChannels> channels{};
};

struct XPSGradientStop {
  double offset = 0;
  std::int64_t sequence = 0;  // the order of appending; ties of offset go by it
  XPSGradientColor color;
  XPSParsedColor::Space space = XPSParsedColor::Space::SRGB;  // as written, before preparation
  std::uint32_t channels = 3;                                 // components after the alpha
  std::size_t profile = 0;  // of a ContextColor: its profile's place in the brush's list
};

// Sets to 1 in `kept` (0 elsewhere) the places whose offset no earlier place has or no later place has (an offset
// unequal to itself is shared by none): the first and the last of several stops at one offset. The
// places are sorted by offset rather than every pair compared, as a gradient may have a hundred
// thousand stops. Over any offset with < and ==, so that the comparisons can be counted. Throws
// std::bad_alloc.
template <typename Offset>
void XPSMarkOutermostAtEachOffset(std::span<const Offset> offsets, std::span<std::uint8_t> kept,
                                  std::pmr::memory_resource* memory) {
  std::pmr::vector<std::uint32_t> places(memory);
  places.reserve(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const bool ordered = offsets[i] == offsets[i];  // NOLINT(misc-redundant-expression): false for NaN
    kept[i] = ordered ? 0 : 1;
    if (kept[i] == 0) places.push_back(static_cast<std::uint32_t>(i));
  }
  // Stable: the places of one offset stay in their order, the first of them first.
  std::stable_sort(places.begin(), places.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return offsets[a] < offsets[b]; });
  for (std::size_t start = 0, end = 0; start < places.size(); start = end) {
    for (end = start + 1; end < places.size() && offsets[places[end]] == offsets[places[start]];) ++end;
    kept[places[start]] = kept[places[end - 1]] = 1;
  }
}

// Receives the runs of one colour that cover an interval of the gradient parameter.
class XPSGradientBands {
 public:
  // The parameters from t0 to t1 take the colour.
  virtual XPSResult XPSGradientBand(double t0, double t1, const XPSGradientColor& color) = 0;

 protected:
  ~XPSGradientBands() = default;
};

class XPSGradientBrush : public XPSBrush {
 public:
  XPSGradientBrush(XPSBrushType type, std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSBrush(type, memory, contentColors), stops(memory), profiles_(memory) {}

  // Fills the current path: the painter covers the clip under the CTM times the brush transform,
  // at the constant alpha times the brush's Opacity.
  XPSResult XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) final;
  // Paints the gradient over the clip's box, the CTM mapping brush space to the device.
  virtual XPSResult XPSGradientPaint(XPSJob& job, PDIState& state) = 0;
  // Rings overlap: translucent rings are then painted in a knockout group.
  virtual bool XPSGradientOverlaps() const { return false; }

  // Places one stop as its element ends. InvalidValue for a colour that cannot be read.
  XPSResult XPSGradientAddStop(MessageLog& log, std::string_view colorText, double offset);
  // Prepares the stops; called once, when the brush element ends. ContextColors are converted
  // through the colour manager for `job`; without a job or a colour manager they fail with
  // ColorInitError, and a colour that does not convert fails with the colour manager's code.
  XPSResult XPSGradientPrepare(MessageLog& log, XPSJob* job);

  // The colour at offset f of the stops, 0 <= f <= 1; at a sharp change the later stop's.
  XPSGradientColor XPSGradientColorAt(double f) const;
  // The colour at parameter t, the spread method applied beyond 0 and 1.
  XPSGradientColor XPSGradientColorAtParameter(double t) const;
  // Sets the colour on the device, the constant alpha multiplied by its alpha.
  XPSResult XPSGradientSetColor(XPSJob& job, PDIState& state, const XPSGradientColor& color) const;
  // Covers [lo, hi] with runs of colour, in steps of `step` (about a device pixel), a run
  // growing while the colour manager finds its colours equivalent within `tolerance`. Runs are
  // delivered from lo up, or from hi down when `descending`. A spread whose period is below a
  // step is one run of the period's mean colour; stretches between stops shorter than a step are
  // gathered into runs of at least a step, in their mean colour.
  XPSResult XPSGradientRuns(XPSJob& job, double lo, double hi, double step, float tolerance, bool descending,
                            XPSGradientBands& bands) const;

  XPSInterpolation interpolation = XPSInterpolation::SRGB;
  XPSSpreadMethod spread = XPSSpreadMethod::Pad;
  PDIMatrix transform;
  std::pmr::vector<XPSGradientStop> stops;
  bool allTransparent = false, allOpaque = true;

 private:
  // Converts a ContextColor stop into the interpolation space.
  XPSResult convertContextStop(XPSJob& job, MessageLog& log, XPSGradientStop& stop) const;

  std::int64_t low_ = -1, high_ = -1;  // the stops kept at offset <= 0 and >= 1, while parsing
  std::int64_t appended_ = 0;
  std::pmr::vector<std::pmr::string> profiles_;  // that the ContextColor stops name
};

// Fills the path that `build` makes (in device space, or under the state's CTM) by the even-odd
// rule in one colour of the brush, and puts the constant alpha back.
// `fill` fills the path built, as PDIReofill does.
template <typename Build, typename Fill>
XPSResult XPSGradientFill(XPSJob& job, PDIState& state, const XPSGradientBrush& brush, const XPSGradientColor& color,
                          Build&& build, Fill&& fill) {
  const float ca = state.PDIRcurrentCA();
  RETURN_IF_FAILED(brush.XPSGradientSetColor(job, state, color));
  state.path().PDIRnewpath();
  PDIResult code = build(state.path());
  if (code == PDIResult::Ok) code = fill();
  state.path().PDIRnewpath();
  if (state.PDIRcurrentCA() != ca) {
    if (const PDIResult restored = state.PDIRsetCA(ca); restored != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::PDIError, "PDIRsetCA() failed with PDI error %d (0x%0x)",
                     static_cast<std::uint32_t>(restored), static_cast<std::uint32_t>(restored));
  }
  if (code != PDIResult::Ok && code != PDIResult::Empty)
    return XPSFail(job.log, XPSResult::PDIError,
                   brush.brushType == XPSBrushType::LinearGradient
                       ? "Linear gradient brush failed to setup parallelogram path, PDI error is %d (0x%0x)"
                       : "Radial gradient brush call to PDIReofill() failed with PDI error %d (0x%0x)",
                   static_cast<std::uint32_t>(code), static_cast<std::uint32_t>(code));
  return XPSResult::Ok;
}

template <typename Build>
XPSResult XPSGradientFill(XPSJob& job, PDIState& state, const XPSGradientBrush& brush, const XPSGradientColor& color,
                          Build&& build) {
  return XPSGradientFill(job, state, brush, color, std::forward<Build>(build), [&] { return state.PDIReofill(); });
}

// What both brush elements share. Begin parses the attributes (attributes 0 to 5 are Opacity,
// x:Key, ColorInterpolationMode, SpreadMethod, MappingMode and Transform) and makes the brush the
// element's resource, so that its stops can reach it; Finish reads those attributes and prepares
// the stops.
inline constexpr std::size_t kGradientOpacity = 0;
XPSResult XPSGradientBrushBegin(XPSParser& parser, ElementRecord& record, const char** attributes,
                                std::uint32_t allAttributes, std::shared_ptr<XPSGradientBrush> brush);
XPSResult XPSGradientBrushFinish(XPSParser& parser, ElementRecord& record, XPSGradientBrush& brush);
// A point attribute, "x,y".
bool XPSGradientPoint(const ElementRecord& record, std::size_t attribute, PDIPoint& point);

// The elements of the GradientStops property and of GradientStop, shared by both brushes.
void installGradientStopHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
