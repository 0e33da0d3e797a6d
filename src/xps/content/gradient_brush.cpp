/*
 * Turns the GradientStop children of a gradient brush into a sorted list of colours over 0..1,
 * then paints it as bands of constant colour. Stops arrive through gradientStopEnd and
 * XPSGradientAddStop; XPSGradientBrushFinish then sets the brush's attributes and runs
 * XPSGradientPrepare, which has to come after the last stop and before painting. XPSBrushFill
 * hands the current path to a GradientPainter, which sets up transform and transparency and calls
 * XPSGradientPaint. XPSGradientRuns cuts a parameter range into straight pieces, then into runs of
 * equivalent colour, and passes these to an XPSGradientBands. In every stop and colour, channel 0
 * is alpha and the colour components follow it.
 */
#include "xps/content/gradient_brush.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "color/color_math_dispatch.h"
#include "color/icc/color_math.h"
#include "color/icc/icc_types.h"
#include "graphics/brush/brush_fill.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/scopes.h"
#include "xps/content/solid_color_brush.h"
#include "xps/job.h"

namespace xpsrender {

namespace {

constexpr ElementId kGradientStop = elementId(NamespaceId::Xps, "GradientStop");
constexpr ElementId kLinearStops = elementId(NamespaceId::Xps, "LinearGradientBrush.GradientStops");
constexpr ElementId kRadialStops = elementId(NamespaceId::Xps, "RadialGradientBrush.GradientStops");
enum GradientStopAttribute : std::size_t { kColor = 0, kOffset = 1 };
// These index the record's attributes, so the numbers are fixed, the gap at 4 included:
// renumbering them would read another attribute.
enum GradientBrushAttribute : std::size_t {
  kBrushOpacity = 0,
  kBrushKey = 1,
  kBrushInterpolation = 2,
  kBrushSpread = 3,
  kBrushTransform = 5,
};

// The colour a fraction f of the way from a to b. Stops keep values outside 0..1 (scRGB allows
// them), so that the colours between them are found before they are clamped for use.
XPSGradientColor interpolate(const XPSGradientColor& a, const XPSGradientColor& b, double f) {
  XPSGradientColor out;
  // Alpha in channel 0 is blended like the other channels, without premultiplying the colours by
  // it. From 0.2 to 0.6 with f = 0.25 a channel becomes 0.3.
  for (std::size_t i = 0; i < out.channels.size(); ++i)
    out.channels[i] = static_cast<float>(a.channels[i] + (b.channels[i] - a.channels[i]) * f);
  return out;
}

XPSGradientColor clamped(XPSGradientColor color) {
  for (float& channel : color.channels) channel = std::clamp(channel, 0.0f, 1.0f);
  return color;
}

XPSGradientColor mix(const XPSGradientColor& a, const XPSGradientColor& b, double f) {
  return clamped(interpolate(a, b, f));
}

// One straight piece of the gradient: from parameter t0 to t1 the colour goes from c0 to c1.
struct Piece {
  // gradientPieces stores pieces with t0 < t1, so pieceRuns may divide by their length. The end
  // colours may still lie outside 0..1; pieceRuns clamps what it emits.
  double t0, t1;
  XPSGradientColor c0, c1;
};

}  // namespace

// Keeps at most one stop at or below 0 (its index in low_) and one at or above 1 (in high_); stops
// strictly between are simply appended. Both indices refer to the order of adding, which
// XPSGradientPrepare gives up when it sorts, so no stop may be added after that.
XPSResult XPSGradientBrush::XPSGradientAddStop(MessageLog& log, std::string_view colorText, double offset) {
  XPSParsedColor parsed;
  // The extra one is for alpha, which takes a channel beside the parsed components.
  if (XPSParseColor(colorText, parsed) != XPSResult::Ok || parsed.count + 1 > XPSGradientColor::kMaxChannels)
    return XPSFail(log, XPSResult::InvalidValue, "Failed to parse gradient stop color specification \"%s\"", colorText);
  XPSGradientStop stop;
  stop.offset = offset;
  stop.space = parsed.space;
  stop.channels = parsed.count;
  stop.color.channels[0] = parsed.alpha;
  std::copy_n(parsed.components.begin(), parsed.count, stop.color.channels.begin() + 1);
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    if (parsed.space == XPSParsedColor::Space::Context) {
      // Part names ignore letter case.
      const auto named = std::find_if(profiles_.begin(), profiles_.end(), [&](const std::pmr::string& known) {
        return equalsIgnoringCase(known, parsed.profile);
      });
      // The index is taken before the append, because emplace_back may move the strings and leave
      // `named` invalid. For a new name it equals the old size, which is where the name then
      // lands.
      stop.profile = static_cast<std::size_t>(named - profiles_.begin());
      if (named == profiles_.end()) profiles_.emplace_back(parsed.profile);
    }
    // Fills an empty slot by appending, or overwrites the stop it refers to. An overwriting stop
    // gets sequence 0 and leaves appended_ alone; it shares its offset with no other stop, so the
    // sequence decides no tie for it.
    const auto place = [&](std::int64_t& slot, bool keepOld) {
      if (slot < 0) {
        stop.sequence = ++appended_;
        slot = static_cast<std::int64_t>(stops.size());
        stops.push_back(stop);
      } else if (!keepOld) {
        stop.sequence = 0;
        stops[static_cast<std::size_t>(slot)] = stop;
      }
    };
    // The stop nearest to 0 wins, and of equal offsets the later one: -0.5 then -0.2 keeps -0.2,
    // and a second stop at 0 replaces the first.
    if (offset <= 0) {
      place(low_, low_ >= 0 && offset < stops[static_cast<std::size_t>(low_)].offset);
    } else if (offset >= 1) {
      // The stop nearest to 1 wins, but here the earlier of two equal offsets stays: 1.5 then 1.2
      // keeps 1.2, and a second stop at 1 is dropped.
      place(high_, high_ >= 0 && stops[static_cast<std::size_t>(high_)].offset <= offset);
    } else {
      stop.sequence = ++appended_;
      stops.push_back(stop);
    }
    return XPSResult::Ok;
  });
}

// Completes the stops so that they run from exactly 0 to exactly 1, in order and in one colour
// space, which the lookups and gradientPieces rely on. A brush without stops is left as it is and
// succeeds. `job` may be null as long as no stop has a ContextColor, since only the profile
// conversion needs it.
XPSResult XPSGradientBrush::XPSGradientPrepare(MessageLog& log, XPSJob* job) {
  if (stops.empty()) return XPSResult::Ok;
  const auto isContext = [](const XPSGradientStop& s) { return s.space == XPSParsedColor::Space::Context; };
  if (std::any_of(stops.begin(), stops.end(), isContext)) {
    if (job == nullptr || colors == nullptr)
      return XPSFail(log, XPSResult::ColorInitError, "No colour manager for a gradient");
    // ContextColors alone, of one profile or several, blend in the blend space; mixed with sRGB
    // or scRGB stops, in the mode's space.
    if (std::all_of(stops.begin(), stops.end(), isContext)) {
      // This overrides the mode set on the brush, and has to happen before the conversion below,
      // which reads `interpolation`. Without a blend formula space the brush's mode stays.
      if (const auto blend = colors->XPSBlendFormulaSpace())
        interpolation = *blend == XPSParsedColor::Space::ScRGB ? XPSInterpolation::ScRGB : XPSInterpolation::SRGB;
    }
  }
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // Orders by offset, and at equal offsets by the order of adding, so a sharp change keeps its
    // direction after sorting.
    const auto earlier = [](const XPSGradientStop& a, const XPSGradientStop& b) {
      return a.offset < b.offset || (a.offset == b.offset && a.sequence < b.sequence);
    };
    // Copies rather than references, because the push_back calls below may move the stops.
    const XPSGradientStop first = *std::min_element(stops.begin(), stops.end(), earlier);
    const XPSGradientStop last = *std::max_element(stops.begin(), stops.end(), earlier);
    // With nothing at or below 0, the first colour is extended to 0, and likewise the last one to
    // 1: stops at 0.3 and 0.7 become 0, 0.3, 0.7 and 1.
    if (low_ < 0) {
      XPSGradientStop end = first;
      end.offset = 0;
      end.sequence = first.sequence - 1;
      stops.push_back(end);
    }
    if (high_ < 0) {
      XPSGradientStop end = last;
      end.offset = 1;
      end.sequence = ++appended_;
      stops.push_back(end);
    }
    // Of several stops at one offset only the first and the last appended stay.
    std::pmr::vector<double> offsets(stops.size(), stops.get_allocator());
    std::transform(stops.begin(), stops.end(), offsets.begin(), [](const XPSGradientStop& s) { return s.offset; });
    // With red, green and blue added in turn at 0.5, green goes: red ends the stretch before 0.5
    // and blue begins the one after it.
    std::pmr::vector<std::uint8_t> outermost(stops.size(), 0, stops.get_allocator());
    XPSMarkOutermostAtEachOffset<double>(offsets, outermost, stops.get_allocator().resource());
    std::pmr::vector<XPSGradientStop> kept(stops.get_allocator());
    for (std::size_t i = 0; i < stops.size(); ++i)
      if (outermost[i] != 0) kept.push_back(stops[i]);
    std::stable_sort(kept.begin(), kept.end(), earlier);
    // Into the interpolation space.
    for (XPSGradientStop& stop : kept) {
      // A converted stop already carries the interpolation space, so neither of the two branches
      // below touches it again.
      if (isContext(stop)) RETURN_IF_FAILED(convertContextStop(*job, log, stop));
      if (stop.space == XPSParsedColor::Space::SRGB && interpolation == XPSInterpolation::ScRGB) {
        // Channels 1 to 3 only: alpha has no transfer curve and stays as it is.
        for (std::size_t k = 1; k <= 3; ++k) stop.color.channels[k] = XPSSRGBDecoded(stop.color.channels[k]);
      } else if (stop.space == XPSParsedColor::Space::ScRGB && interpolation == XPSInterpolation::SRGB) {
        for (std::size_t k = 1; k <= 3; ++k)
          stop.color.channels[k] = RMLinearToSRGB(std::clamp(stop.color.channels[k], 0.0f, 1.0f));
      }
    }
    // Cuts the gradient off at 0 by replacing the outside stop with the colour found there. This
    // comes after the conversion so that the blend happens in the interpolation space. Stops at
    // -0.5 and 0.5 give f = 0.5 / 1 = 0.5. The divisor is above zero, because a single stop at
    // most lies at or below 0.
    if (kept.size() >= 2 && kept.front().offset < 0) {
      const double f = -kept[0].offset / (kept[1].offset - kept[0].offset);
      kept.front().color = interpolate(kept[0].color, kept[1].color, f);
      kept.front().offset = 0;
    }
    // The same cut at 1. It also holds when both cuts use the same two stops: with -0.5 and 1.5
    // the front has already moved to 0, a quarter of the way, and f = 1 / 1.5 then reaches three
    // quarters, which is the colour at 1.
    if (const std::size_t n = kept.size(); n >= 2 && kept.back().offset > 1) {
      const double f = (1 - kept[n - 2].offset) / (kept[n - 1].offset - kept[n - 2].offset);
      kept.back().color = interpolate(kept[n - 2].color, kept[n - 1].color, f);
      kept.back().offset = 1;
    }
    stops = std::move(kept);
    // Taken from the final stops: XPSBrushFill skips a gradient that is wholly transparent, and
    // the painter avoids a group for one that is wholly opaque.
    allTransparent =
        std::all_of(stops.begin(), stops.end(), [](const XPSGradientStop& s) { return s.color.channels[0] <= 0; });
    allOpaque =
        std::all_of(stops.begin(), stops.end(), [](const XPSGradientStop& s) { return s.color.channels[0] >= 1; });
    return XPSResult::Ok;
  });
}

// Converts one ContextColor stop through its profile into the interpolation space. Alpha bypasses
// the conversion and is put back unchanged.
XPSResult XPSGradientBrush::convertContextStop(XPSJob& job, MessageLog& log, XPSGradientStop& stop) const {
  XPSParsedColor color;
  color.space = XPSParsedColor::Space::Context;
  color.alpha = stop.color.channels[0];
  color.count = stop.channels;
  std::copy_n(stop.color.channels.begin() + 1, color.components.size(), color.components.begin());
  color.profile = profiles_[stop.profile];
  const XPSParsedColor::Space into =
      interpolation == XPSInterpolation::ScRGB ? XPSParsedColor::Space::ScRGB : XPSParsedColor::Space::SRGB;
  XPSParsedColor converted;
  if (const XPSResult code = colors->XPSColorConv(job, color, into, converted); code != XPSResult::Ok)
    return XPSFail(log, code, "Failed to convert gradient stop to a the interpolation color space");
  stop.space = into;
  stop.channels = converted.count;
  // Clears components that the source had beyond the converted count; pieceRuns compares whole
  // channel arrays, so leftovers would make equal colours look different.
  stop.color.channels.fill(0);
  stop.color.channels[0] = color.alpha;
  std::copy_n(converted.components.begin(), converted.count, stop.color.channels.begin() + 1);
  return XPSResult::Ok;
}

// Looks up the clamped colour at f among prepared stops; without stops it returns a default
// colour. At an offset shared by two stops the later one holds.
XPSGradientColor XPSGradientBrush::XPSGradientColorAt(double f) const {
  if (stops.empty()) return {};
  if (f <= stops.front().offset) {
    // At a sharp change at 0 the later stop's colour holds.
    std::size_t i = 0;
    while (i + 1 < stops.size() && stops[i + 1].offset <= f) ++i;
    return clamped(stops[i].color);
  }
  for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
    const XPSGradientStop& a = stops[i];
    const XPSGradientStop& b = stops[i + 1];
    // Passing over f == b.offset also skips pairs at the same offset, so the division below has a
    // divisor above zero. With red at 0 and 0.5 and blue at 0.5 and 1, f = 0.5 passes two pairs
    // and yields blue.
    if (f >= b.offset) continue;
    return mix(a.color, b.color, (f - a.offset) / (b.offset - a.offset));
  }
  return clamped(stops.back().color);
}

// Folds a parameter outside 0..1 back into the gradient according to the spread method. Repeat
// maps 1 to 0, so a whole number shows the first stop's end, while Pad clamps to the nearer end.
XPSGradientColor XPSGradientBrush::XPSGradientColorAtParameter(double t) const {
  switch (spread) {
    case XPSSpreadMethod::Reflect: {
      const double period = std::floor(t);
      const double f = t - period;
      // Odd periods run backwards: t = 1.25 gives 0.75, and t = -0.25 (period -1, f = 0.75) gives
      // 0.25. fabs is needed because fmod keeps the sign, and -1 would not compare equal to 1.
      return XPSGradientColorAt(std::fmod(std::fabs(period), 2.0) == 1.0 ? 1 - f : f);
    }
    case XPSSpreadMethod::Repeat: return XPSGradientColorAt(t - std::floor(t));
    case XPSSpreadMethod::Pad: break;
  }
  return XPSGradientColorAt(std::clamp(t, 0.0, 1.0));
}

// Passes alpha and three linear components to the colour manager. ScRGB values are linear already,
// so only those of an sRGB gradient are decoded, and alpha in index 0 is left out of that.
XPSResult XPSGradientBrush::XPSGradientSetColor(XPSJob& job, PDIState& state, const XPSGradientColor& color) const {
  if (colors == nullptr) return XPSFail(job.log, XPSResult::ColorInitError, "No colour manager for a gradient");
  std::array<float, 4> values{};
  for (std::size_t i = 0; i <= 3; ++i) {
    values[i] = color.channels[i];
    if (i > 0 && interpolation == XPSInterpolation::SRGB) values[i] = XPSSRGBDecoded(values[i]);
  }
  return colors->XPSSetComputedColor(job, state, values);
}

namespace {

// The pieces of [lo, hi], in order: within one period, between two stops the colour is straight.
// Pieces shorter than `step` that follow one another are gathered into one of their mean colour,
// at least a step long: a step shows them together, and stops that crowd into many short periods
// then cost no more pieces (and fills) than the steps of the range.
XPSResult gradientPieces(const XPSGradientBrush& brush, double lo, double hi, double step,
                         std::pmr::vector<Piece>& pieces) {
  const auto& stops = brush.stops;
  double groupStart = 0, groupEnd = 0;
  XPSGradientColor groupSum;  // of each gathered piece's mean colour times its length
  std::size_t gathered = 0;
  Piece single{};  // the first piece gathered, kept as it is when it stays alone
  // Ends the current group. The sum of colour times length divided by the group's extent is a mean
  // only because gathered pieces adjoin, which holds as prepared stops fill 0..1 without gaps.
  const auto flush = [&] {
    if (gathered == 0) return;
    const bool alone = gathered == 1;
    gathered = 0;
    if (alone) {
      pieces.push_back(single);
      return;
    }
    XPSGradientColor mean;
    for (std::size_t k = 0; k < mean.channels.size(); ++k)
      mean.channels[k] = static_cast<float>(groupSum.channels[k] / (groupEnd - groupStart));
    pieces.push_back({groupStart, groupEnd, mean, mean});
  };
  const auto addPiece = [&](double t0, double t1, const XPSGradientColor& c0, const XPSGradientColor& c1) {
    // Clips the piece to [lo, hi] and drops what is left empty. The colours at the cuts are
    // interpolated along the whole piece, so clipping 0..1 to start at 0.25 starts a quarter of
    // the way from c0 to c1.
    const double a = std::max(t0, lo), b = std::min(t1, hi);
    if (!(b > a)) return;
    const double span = t1 - t0;
    const XPSGradientColor from = span > 0 ? interpolate(c0, c1, (a - t0) / span) : c0;
    const XPSGradientColor to = span > 0 ? interpolate(c0, c1, (b - t0) / span) : c1;
    if (b - a >= step) {
      // Short pieces still waiting lie before this one, so they go out first to keep the order
      // ascending.
      flush();
      pieces.push_back({a, b, from, to});
      return;
    }
    if (gathered++ == 0) {
      groupStart = a;
      groupSum = {};
      single = {a, b, from, to};
    }
    groupEnd = b;
    const XPSGradientColor middle = mix(from, to, 0.5);
    for (std::size_t k = 0; k < groupSum.channels.size(); ++k)
      groupSum.channels[k] = static_cast<float>(groupSum.channels[k] + middle.channels[k] * (b - a));
    // With a step of 0.1 and pieces of 0.04, the third brings the group to 0.12 and closes it as
    // one piece.
    if (groupEnd - groupStart >= step) flush();
  };
  // Pieces come in ascending order: a mirrored period walks its stops from the last.
  const auto addPeriod = [&](double base, bool mirrored) {
    // In a mirrored period offsets count back from its end and the colours swap. With base 1, the
    // stretch from 0.2 to 0.5 becomes 1.5 to 1.8, starting with the colour at 0.5.
    for (std::size_t n = 0; n + 1 < stops.size(); ++n) {
      const std::size_t i = mirrored ? stops.size() - 2 - n : n;
      const XPSGradientStop& a = stops[i];
      const XPSGradientStop& b = stops[i + 1];
      if (a.offset == b.offset) continue;
      if (mirrored)
        addPiece(base + 1 - b.offset, base + 1 - a.offset, b.color, a.color);
      else
        addPiece(base + a.offset, base + b.offset, a.color, b.color);
    }
  };
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // Pad has one period, with flat pieces before 0 and after 1; addPiece drops those the range
    // does not reach. The other methods visit the periods the range touches: -0.5 to 1.2 takes -1,
    // 0 and 1.
    if (brush.spread == XPSSpreadMethod::Pad) {
      addPiece(lo, 0, stops.front().color, stops.front().color);
      addPeriod(0, false);
      addPiece(1, hi, stops.back().color, stops.back().color);
    } else {
      for (double k = std::floor(lo); k < hi; ++k)
        addPeriod(k, brush.spread == XPSSpreadMethod::Reflect && std::fmod(std::fabs(k), 2.0) == 1.0);
    }
    // What remains in the group may be shorter than a step, but without it the end of the range
    // would stay unpainted.
    flush();
    return XPSResult::Ok;
  });
}

// A colour of the gradient as the colour manager compares it.
XPSParsedColor asParsed(const XPSGradientBrush& brush, const XPSGradientColor& color) {
  XPSParsedColor parsed;
  parsed.space =
      brush.interpolation == XPSInterpolation::ScRGB ? XPSParsedColor::Space::ScRGB : XPSParsedColor::Space::SRGB;
  parsed.alpha = color.channels[0];
  parsed.count = 3;
  std::copy_n(color.channels.begin() + 1, parsed.count, parsed.components.begin());
  return parsed;
}

// The runs of one piece: a run grows step by step while its colour stays equivalent to the colour
// it started with.
XPSResult pieceRuns(XPSJob& job, const XPSGradientBrush& brush, const Piece& piece, double step, float tolerance,
                    bool descending, XPSGradientBands& bands) {
  const double length = piece.t1 - piece.t0;
  // A flat piece needs no comparisons and becomes one band.
  if (piece.c0.channels == piece.c1.channels) return bands.XPSGradientBand(piece.t0, piece.t1, clamped(piece.c0));
  const auto at = [&](double t) { return mix(piece.c0, piece.c1, (t - piece.t0) / length); };
  // Rounding the count up keeps dt no longer than `step`: a length of 1 with a step of 0.3 gives
  // four steps of 0.25.
  const double steps = std::max(1.0, std::ceil(length / step));
  const double dt = length / steps;
  const auto n = static_cast<std::int64_t>(steps);
  double start = descending ? piece.t1 : piece.t0;
  // Computed from the piece's end rather than by adding dt repeatedly, so rounding errors do not
  // pile up.
  const auto edge = [&](std::int64_t i) {
    return descending ? piece.t1 - static_cast<double>(i) * dt : piece.t0 + static_cast<double>(i) * dt;
  };
  XPSGradientColor held = at((edge(0) + edge(1)) / 2);
  const auto emit = [&](double from, double to) {
    // The band takes the colour at the middle of the run, not the held one. Descending runs arrive
    // with from > to, hence the min and max.
    return bands.XPSGradientBand(std::min(from, to), std::max(from, to), at((from + to) / 2));
  };
  for (std::int64_t i = 1; i < n; ++i) {
    // Compared with the run's first colour, not with the step before: otherwise a slow change,
    // small at each step, could run on without a break.
    const XPSGradientColor next = at((edge(i) + edge(i + 1)) / 2);
    bool alike = false;
    if (const XPSResult compared =
            brush.colors->XPSColorsEquivalent(job, asParsed(brush, held), asParsed(brush, next), tolerance, alike);
        compared != XPSResult::Ok)
      return XPSFail(job.log, compared, "XPSColorsEquivalent returned an error");
    if (alike) continue;
    RETURN_IF_FAILED(emit(start, edge(i)));
    start = edge(i);
    held = next;
  }
  // Ends on the piece's own boundary instead of edge(n), so rounding leaves no gap to the next
  // piece. A piece of a single step skips the loop and is emitted here whole.
  return emit(start, descending ? piece.t0 : piece.t1);
}

}  // namespace

// Emits the bands of [lo, hi] in ascending order of the parameter, or from hi down to lo when
// `descending`. An empty range, a NaN in the range or step, and a step of zero or less give no
// bands and still succeed. The check of `colors` here covers pieceRuns, which uses it unchecked.
XPSResult XPSGradientBrush::XPSGradientRuns(XPSJob& job, double lo, double hi, double step, float tolerance,
                                            bool descending, XPSGradientBands& bands) const {
  if (!(hi > lo) || !(step > 0) || stops.empty()) return XPSResult::Ok;
  if (colors == nullptr) return XPSFail(job.log, XPSResult::ColorInitError, "No colour manager for a gradient");
  // A period below a step shows as its mean.
  if (spread != XPSSpreadMethod::Pad && step >= 1) {
    constexpr int kSamples = 256;
    XPSGradientColor mean;
    for (int i = 0; i < kSamples; ++i) {
      const XPSGradientColor c = XPSGradientColorAt((i + 0.5) / kSamples);
      for (std::size_t k = 0; k < mean.channels.size(); ++k) mean.channels[k] += c.channels[k] / kSamples;
    }
    return bands.XPSGradientBand(lo, hi, mean);
  }
  std::pmr::vector<Piece> pieces(stops.get_allocator());
  RETURN_IF_FAILED(gradientPieces(*this, lo, hi, step, pieces));
  if (descending) {
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
      RETURN_IF_FAILED(pieceRuns(job, *this, *piece, step, tolerance, descending, bands));
  } else {
    for (const Piece& piece : pieces)
      RETURN_IF_FAILED(pieceRuns(job, *this, piece, step, tolerance, descending, bands));
  }
  return XPSResult::Ok;
}

namespace {

// Paints the gradient under the brush transform, through the fill's clip.
class GradientPainter final : public PDIBrushPainter {
 public:
  GradientPainter(XPSJob& job, XPSGradientBrush& brush, float alpha) : job_(job), brush_(brush), alpha_(alpha) {}
  PDIResult PDIBrushPaint(PDIState& state) override {
    XPSTransformScope transform(state);
    // The combined matrix is tested, so a singular brush transform or page transform ends here,
    // before the pixel rule is changed and would need restoring.
    if (transform.concat(brush_.transform) != PDIResult::Ok || state.transform().inverseStatus() != PDIResult::Ok)
      return PDIResult::Empty;
    const PixelRule rule = state.PDIRcurrentpixelrule();
    state.PDIRsetpixelrule(PixelRule::Centre);
    XPSGroupScope group(state);
    XPSAlphaScope alpha(state);
    result = XPSResult::Ok;
    // alpha_ is the state's alpha times the brush's Opacity, such as 0.5 * 0.8 = 0.4. Without
    // overlaps it is set directly; in the group 0.8 is set and the group brings the 0.5, so the
    // product is the same.
    if ((!brush_.allOpaque || alpha_ < 1) && brush_.XPSGradientOverlaps()) {
      // Overlapping rings replace one another; the group takes the element's alpha, and inside
      // it the brush's Opacity alone applies.
      std::shared_ptr<DLColorSpace> space;
      PDIBox box;
      if (brush_.colors == nullptr || brush_.colors->XPSGetBlendSpace(job_, space) != XPSResult::Ok || !space ||
          state.PDIRclipbboxds(box) != PDIResult::Ok) {
        result = XPSResult::NonOpaque;
      } else if (group.begin({static_cast<std::int32_t>(box.x0), static_cast<std::int32_t>(box.y0),
                              static_cast<std::int32_t>(box.x1), static_cast<std::int32_t>(box.y1)},
                             std::move(space), false, true) != PDIResult::Ok) {
        result = XPSFail(job_.log, XPSResult::LimitExceeded, "error from PDIRbeginGroup");
      } else if (alpha.set(static_cast<float>(brush_.opacity)) != PDIResult::Ok) {
        result = XPSResult::NonOpaque;
      }
    } else if (alpha_ < 1 && alpha.set(alpha_) != PDIResult::Ok) {
      result = XPSResult::NonOpaque;
    }
    if (result == XPSResult::Ok) result = brush_.XPSGradientPaint(job_, state);
    // Reached after failures too, so the path is emptied and the caller's pixel rule restored on
    // success and failure alike.
    state.path().PDIRnewpath();
    state.PDIRsetpixelrule(rule);
    if (XPSDrawSucceeded(result)) return PDIResult::Ok;
    return result == XPSResult::NonOpaque ? PDIResult::NoTransparency : PDIResult::BrushFailed;
  }
  XPSResult result = XPSResult::Ok;

 private:
  XPSJob& job_;
  XPSGradientBrush& brush_;
  float alpha_;
};

// A GradientStop goes into the brush whose GradientStops element holds it.
XPSResult gradientStopEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) {
    if (!record.has(kColor)) {
      code = XPSFail(parser.log(), XPSResult::InvalidAttribute, "GradientStop element is missing the \"%s\" attribute",
                     "Color");
    } else if (!record.has(kOffset)) {
      code = XPSFail(parser.log(), XPSResult::InvalidAttribute, "GradientStop element is missing the \"%s\" attribute",
                     "Offset");
    } else {
      ElementRecord* holder = XPSEnclosingRecord(parser, record);
      ElementRecord* owner = holder != nullptr ? XPSEnclosingRecord(parser, *holder) : nullptr;
      auto brush = owner != nullptr ? std::dynamic_pointer_cast<XPSGradientBrush>(owner->resource) : nullptr;
      if (holder == nullptr || (holder->entry->id != kLinearStops && holder->entry->id != kRadialStops) || !brush)
        code = XPSFail(parser.log(), XPSResult::InvalidAttribute, "GradientStop stop_elementData is not available");
      else {
        std::pmr::string color(&parser.memory());
        code = XPSResolveColorText(parser, record[kColor].text, color);
        if (code == XPSResult::Ok) code = brush->XPSGradientAddStop(parser.log(), color, record[kOffset].number);
      }
    }
  }
  // The attributes are released whatever `code` holds, because the call is an argument and is
  // evaluated either way.
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

XPSResult XPSGradientBrush::XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) {
  // Nothing to paint counts as success, but the path is still emptied, or it would carry over into
  // the next drawing operation. The transform check comes last, so it is not run for a brush that
  // paints nothing anyway.
  if (stops.empty() || allTransparent || state.path().empty() ||
      !XPSTransformIsFinite(job.log, state.transform(), transform, XPSBrushElementName(brushType), "Transform")) {
    state.path().PDIRnewpath();
    return XPSResult::Ok;
  }
  GradientPainter painter(job, *this, static_cast<float>(state.PDIRcurrentCA() * opacity));
  const PDIResult code = PDIBrushFillGradient(state, painter, rule);
  if (code == PDIResult::Ok) return XPSResult::Ok;
  if (code == PDIResult::NoTransparency)
    return XPSFail(job.log, XPSResult::NonOpaque,
                   "Warning: non-opaque transparency operation detected while parsing XPS");
  // A failure recorded by the painter is returned as it is; the PDI error below is reported for
  // fills that failed outside it.
  if (!XPSDrawSucceeded(painter.result)) return painter.result;
  return XPSFail(job.log, XPSResult::PDIError, "Gradient fill failed with PDI error %u", static_cast<unsigned>(code));
}

// Shared start of the gradient brush elements. The caller allocates `brush`, and null is reported
// here as OutOfMemory. Storing it in the record lets the GradientStop children find it when they
// end.
XPSResult XPSGradientBrushBegin(XPSParser& parser, ElementRecord& record, const char** attributes,
                                std::uint32_t allAttributes, std::shared_ptr<XPSGradientBrush> brush) {
  if (const XPSResult code = parser.XPSParseAttributes(record, attributes, allAttributes); code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSParseAttributes");
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kBrushKey));
  if (record.has(kBrushTransform)) {
    ResourcePointer value;
    RETURN_IF_FAILED(XPSST_TransformParse(parser, record[kBrushTransform].text, value));
    // Kept as a resource in the attribute's slot, from which XPSGradientBrushFinish takes it as an
    // XPSMtrix.
    XPSSetAttributeResource(record, kBrushTransform, std::move(value));
  }
  if (!brush) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Failed to allocate %s", record.entry->name);
  record.resource = std::move(brush);
  return XPSResult::Ok;
}

// Copies the attributes into the brush, then prepares the stops. Interpolation has to be set
// first, because XPSGradientPrepare converts the stops into it. Absent attributes leave the
// brush's defaults, and an absent transform gives a default matrix.
XPSResult XPSGradientBrushFinish(XPSParser& parser, ElementRecord& record, XPSGradientBrush& brush) {
  if (record.has(kBrushOpacity)) brush.opacity = record[kBrushOpacity].number;
  if (record.has(kBrushInterpolation))
    brush.interpolation = static_cast<XPSInterpolation>(record[kBrushInterpolation].integer);
  if (record.has(kBrushSpread)) brush.spread = static_cast<XPSSpreadMethod>(record[kBrushSpread].integer);
  std::shared_ptr<XPSMtrix> transform;
  RETURN_IF_FAILED(XPSAttributeAs(parser, record, kBrushTransform, transform));
  brush.transform = transform ? transform->matrix : PDIMatrix{};
  RETURN_IF_FAILED(XPSMoveKey(record, kBrushKey, brush));
  XPSContentContext* context = XPSContentContextOf(parser);
  return brush.XPSGradientPrepare(parser.log(), context != nullptr ? &context->job : nullptr);
}

// Reads a point attribute; false when it is absent, malformed or followed by further text.
// XPSParsePoint moves `text` past what it read, so the emptiness test finds leftovers.
bool XPSGradientPoint(const ElementRecord& record, std::size_t attribute, PDIPoint& point) {
  if (!record.has(attribute)) return false;
  std::string_view text = record[attribute].text;
  return XPSParsePoint(0, text, point) && text.empty();
}

void installGradientStopHandlers(ElementHandlers& handlers) {
  // GradientStop accepts no children, and its work waits for the end handler.
  handlers.set(kGradientStop, {XPSGeneratedStart, XPSNoChild, gradientStopEnd});
}

}  // namespace xpsrender
