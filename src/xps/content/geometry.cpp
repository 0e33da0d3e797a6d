#include "xps/content/geometry.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>

#include "base/ascii.h"
#include "base/number.h"
#include "xps/content/dictionary.h"
#include "xps/content/matrix_transform.h"
#include "xps/markup/parser_entry.h"

namespace xpsrender {

namespace {

// Space, tab, line feed and carriage return, as bits of one word: a single test for the characters
// that are none of them, as digits, signs and commas are.
constexpr std::uint64_t kWhiteBits =
    std::uint64_t{1} << ' ' | std::uint64_t{1} << '\t' | std::uint64_t{1} << '\n' | std::uint64_t{1} << '\r';
constexpr bool isWhite(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code <= ' ' && (kWhiteBits >> code & 1U) != 0;
}
constexpr bool isCommandChar(char c) { return isLetter(c) && c != 'e' && c != 'E'; }

void skipWhite(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && isWhite(text[i])) ++i;
  text.remove_prefix(i);
}

// A number of another spelling than the common one, read out of line, so that the list readers
// stay small enough to be inlined where they are used.
[[gnu::noinline]] std::optional<double> readOtherNumber(std::string_view& text) { return readNumber(text); }

// One number of a list and the separator after it: white space, a comma, or both. A number needs
// no separator where the number reader ends it and the next one starts at once ("10-5", ".5.5").
// `at` is left after the separator; where no number starts, false with `at` unchanged. Inline
// always: a page's coordinates are read here one by one, and the linker's own choice, a call for
// each, costs as much as reading a short number does.
//
// A list's later numbers start where the one before left `at`, past its separator, so that there
// is no white space to skip: `Leading` false passes over the test for it.
template <bool Leading = true>
[[gnu::always_inline]] inline bool readListNumber(const char*& at, const char* end, double& value) {
  const char* p = at;
  if constexpr (Leading) {
    while (p != end && isWhite(*p)) ++p;
  }
  double number = 0;
  if (!readPlainNumber(p, end, number)) {
    std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (!startsNumber(rest)) return false;
    const std::optional<double> general = readOtherNumber(rest);
    if (!general) return false;
    number = *general;
    p = rest.data();
  }
  while (p != end && isWhite(*p)) ++p;
  if (p != end && *p == ',') {
    ++p;
    while (p != end && isWhite(*p)) ++p;
  }
  value = number;
  at = p;
  return true;
}

bool readListNumber(std::string_view& text, double& value) {
  const char* at = text.data();
  const char* const end = at + text.size();
  if (!readListNumber(at, end, value)) return false;
  text = std::string_view(at, static_cast<std::size_t>(end - at));
  return true;
}

// Past white space and the command letter, when one is given and stands next; a number must follow.
bool beginNumber(char letter, std::string_view& text) {
  skipWhite(text);
  if (letter != 0 && !text.empty() && text.front() == letter) {
    text.remove_prefix(1);
    skipWhite(text);
  }
  return startsNumber(text);
}

// XPSParsePoint over the characters from `at` to `end`, inline, for the readers that take a point
// at a time: `at` is left after the point and its separator, or as it was.
inline bool readPoint(char letter, const char*& at, const char* end, PDIPoint& point) {
  const char* p = at;
  while (p != end && isWhite(*p)) ++p;
  if (letter != 0 && p != end && *p == letter) {
    ++p;
    while (p != end && isWhite(*p)) ++p;
  }
  // The number reader itself answers false where no number starts.
  double x = 0, y = 0;
  if (!readListNumber<false>(p, end, x) || !readListNumber<false>(p, end, y)) return false;
  point = {static_cast<float>(x), static_cast<float>(y)};
  at = p;
  return true;
}

bool readPoint(char letter, std::string_view& text, PDIPoint& point) {
  const char* at = text.data();
  const char* const end = at + text.size();
  if (!readPoint(letter, at, end, point)) return false;
  text = std::string_view(at, static_cast<std::size_t>(end - at));
  return true;
}

PDIPoint plus(PDIPoint a, PDIPoint b) { return {a.x + b.x, a.y + b.y}; }

XPSResult fromPDI(PDIResult code) { return code == PDIResult::Ok ? XPSResult::Ok : XPSResult::PDIError; }

// While segments are not stroked, they carry the unstroked flag.
class SegmentFlags {
 public:
  SegmentFlags(PDIPath& path, bool stroked) : path_(path), saved_(path.segmentFlags()) {
    if (!stroked) path.setSegmentFlags(static_cast<std::uint8_t>(saved_ | kOpUnstroked));
  }
  ~SegmentFlags() { path_.setSegmentFlags(saved_); }
  SegmentFlags(const SegmentFlags&) = delete;
  SegmentFlags& operator=(const SegmentFlags&) = delete;

 private:
  PDIPath& path_;
  std::uint8_t saved_;
};

// Reads a list of numbers with `visit`, and answers whether it is a point list: an even count of
// numbers, one or more pairs, up to the end or a command letter. `text` is left after the list.
template <typename Visit>
bool readPointList(std::string_view& text, Visit&& visit) {
  std::size_t numbers = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  double value = 0;
  for (bool more = readListNumber(at, end, value); more; more = readListNumber<false>(at, end, value))
    visit(numbers++, value);
  text = std::string_view(at, static_cast<std::size_t>(end - at));
  return numbers > 0 && numbers % 2 == 0 && (text.empty() || isCommandChar(text.front()));
}

// Reads the numbers of a list two at a time, each pair a point, relative to the running point when
// `Relative` (`groupSize` points share the start of their group). `points` starts empty. Answers
// what readPointList answers for the same text, and leaves `text` where it leaves it.
template <bool Relative>
bool readPointPairs(std::string_view& text, std::size_t groupSize, PDIPoint& origin,
                    std::pmr::vector<PDIPoint>& points) {
  const char* at = text.data();
  const char* const end = at + text.size();
  double x = 0, y = 0;
  bool even = true;
  std::size_t inGroup = 0;
  for (bool more = readListNumber(at, end, x); more; more = readListNumber<false>(at, end, x)) {
    if (!readListNumber<false>(at, end, y)) {
      even = false;
      break;
    }
    PDIPoint point{static_cast<float>(x), static_cast<float>(y)};
    if constexpr (Relative) {
      point = plus(point, origin);
      if (++inGroup == groupSize) {
        inGroup = 0;
        origin = point;
      }
    }
    points.push_back(point);
  }
  text = std::string_view(at, static_cast<std::size_t>(end - at));
  return even && !points.empty() && (text.empty() || isCommandChar(text.front()));
}

// Reads the point list after the letter, each point relative to the running point for a lower-case
// letter (`groupSize` points share the start of their group). Where the same letter follows the
// list, its points are read too.
XPSResult readPoints(char letter, std::string_view& text, std::size_t groupSize, PDIPoint origin,
                     std::pmr::vector<PDIPoint>& points) {
  std::string_view rest = text;
  const bool relative = letter >= 'a' && letter <= 'z';
  if (letter != 0) {
    skipWhite(rest);
    if (!rest.empty() && rest.front() == letter) rest.remove_prefix(1);
  }
  points.clear();
  const bool list = relative ? readPointPairs<true>(rest, groupSize, origin, points)
                             : readPointPairs<false>(rest, groupSize, origin, points);
  if (!list) return XPSResult::InvalidValue;
  // The list ends at the end or at a command letter, so more points follow only the same letter.
  const bool repeated = letter != 0 && !rest.empty() && rest.front() == letter;
  for (PDIPoint point; repeated && readPoint(letter, rest, point);) {
    if (relative) point = plus(point, origin);
    points.push_back(point);
    if (relative && points.size() % groupSize == 0) origin = points.back();
  }
  if (points.size() < groupSize) return XPSResult::InvalidValue;
  points.resize(points.size() - points.size() % groupSize);
  text = rest;
  return XPSResult::Ok;
}

template <std::size_t Group, typename Append>
XPSResult addSegments(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked,
                      std::pmr::vector<PDIPoint>& points, Append&& append) {
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    const PDIPoint origin = current != nullptr ? *current : path.currentPoint();
    RETURN_IF_FAILED(readPoints(letter, text, Group, origin, points));
    const SegmentFlags flags(path, stroked);
    for (std::size_t i = 0; i < points.size(); i += Group) {
      if (append(&points[i]) != PDIResult::Ok) return XPSResult::PDIError;
      if (current != nullptr) *current = points[i + Group - 1];
    }
    return XPSResult::Ok;
  });
}

// The segments of one command or Points value, read into `points` first.
// Lines go into the path in one call; the current point is the last one that went in.
XPSResult addLines(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked,
                   std::pmr::vector<PDIPoint>& points) {
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    const PDIPoint origin = current != nullptr ? *current : path.currentPoint();
    RETURN_IF_FAILED(readPoints(letter, text, 1, origin, points));
    const SegmentFlags flags(path, stroked);
    const std::size_t before = path.points().size();
    const PDIResult code = path.PDIRlinestods(points);
    const std::size_t added = path.points().size() - before;
    if (current != nullptr && added != 0) *current = points[added - 1];
    return code == PDIResult::Ok ? XPSResult::Ok : XPSResult::PDIError;
  });
}

XPSResult addCubics(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked,
                    std::pmr::vector<PDIPoint>& points) {
  return addSegments<3>(path, letter, text, current, stroked, points,
                        [&](const PDIPoint* p) { return path.PDIRcurvetods(p[0], p[1], p[2]); });
}

XPSResult addQuadratics(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked,
                        std::pmr::vector<PDIPoint>& points) {
  return addSegments<2>(path, letter, text, current, stroked, points,
                        [&](const PDIPoint* p) { return path.PDIRquadtods(p[0], p[1]); });
}

bool hasSegments(const PDIPath& path) {
  for (const std::uint8_t op : path.ops()) {
    const std::uint8_t kind = op & kOpKindMask;
    if (kind == kOpLineTo || kind == kOpCurveTo) return true;
  }
  return false;
}

// Builds a geometry from the abbreviated syntax, one command at a time, into `path`; each figure's
// path is copied out when the next one starts.
class AbbreviatedGeometry {
  static constexpr std::size_t kFirstPoints = 8;
  // The points of one command are read into the builder's own room while they fit. That room is
  // inline memory, which costs nothing to set up or tear down, as a builder per geometry asks.
  static constexpr std::size_t kHeldPoints = 64;

 public:
  // The path being built takes the geometry's own memory, so that the last figure takes it over
  // without a copy.
  AbbreviatedGeometry(pmContext& memory, XPSGeometry& geometry)
      : geometry_(geometry), memory_(memory), scratch_(&memory), path_(geometry_.inlineMemory()), points_(&scratch_) {}

  XPSResult build(std::string_view text) {
    skipWhite(text);
    if (text.empty() || (text.front() != 'F' && text.front() != 'M' && text.front() != 'm'))
      return XPSResult::InvalidTag;
    // Room for a small figure at once, as most are: its points then arrive without regrowing.
    RETURN_IF_FAILED(catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      path_.reserve(kFirstPoints);
      points_.reserve(kHeldPoints);
      return XPSResult::Ok;
    }));
    while (true) {
      memory_.pollCancel();
      const char c = text.front();
      const bool move = c == 'M' || c == 'm';
      const bool haveFigure = !geometry_.figures.empty();
      // The command after a move is looked for only where it decides, not at every command.
      const auto moveFollows = [&] {
        const char next = nextCommand(text.substr(1));
        return next == 'M' || next == 'm';
      };
      if (c == 'F' || previous_ == 'Z' || previous_ == 'z' ||
          (move && !(haveFigure && (previous_ == 'F' || moveFollows())))) {
        RETURN_IF_FAILED(startFigure(!move && (previous_ == 'Z' || previous_ == 'z')));
      }
      const std::size_t before = text.size();
      RETURN_IF_FAILED(command(text));
      if (isLetter(c)) previous_ = c;
      if (text.empty() || text.size() == before) break;
    }
    // The builder is done with its path: the last figure takes it.
    geometry_.figures.back().path = std::move(path_);
    return XPSResult::Ok;
  }

 private:
  static char nextCommand(std::string_view text) {
    for (const char c : text)
      if (isCommandChar(c)) return c;
    return 0;
  }

  XPSFigure& figure() { return geometry_.figures.back(); }

  XPSResult startFigure(bool moveToCurrent) {
    return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      if (!geometry_.figures.empty()) geometry_.figures.back().path = path_;
      geometry_.figures.emplace_back(geometry_.inlineMemory());
      path_.PDIRnewpath();
      if (moveToCurrent) return fromPDI(path_.PDIRmovetods(current_));
      return XPSResult::Ok;
    });
  }

  XPSResult command(std::string_view& text) {
    const char c = text.front();
    switch (c) {
      case 'F': {
        text.remove_prefix(1);
        std::int32_t rule = 0;
        if (XPSParseInteger(text, rule) && geometry_.figures.size() == 1)
          geometry_.fillRule = rule != 0 ? FillRule::NonZero : FillRule::EvenOdd;
        while (!text.empty() && !isCommandChar(text.front())) text.remove_prefix(1);
        return XPSResult::Ok;
      }
      case 'M':
      case 'm': {
        PDIPoint point;
        std::size_t count = 0;
        const char* at = text.data();
        const char* const end = at + text.size();
        while (readPoint(c, at, end, point)) {
          current_ = c == 'm' ? plus(current_, point) : point;
          ++count;
          // A point leaves the text past its separator: another follows only where the letter
          // again or a number stands next.
          if (at == end || (*at != c && !startsNumber(std::string_view(at, static_cast<std::size_t>(end - at))))) break;
        }
        text = std::string_view(at, static_cast<std::size_t>(end - at));
        if (count == 0) return XPSResult::InvalidValue;
        figure().start = current_;
        return fromPDI(path_.PDIRmovetods(current_));
      }
      case 'L':
      case 'l': return addLines(path_, c, text, &current_, true, points_);
      case 'C':
      case 'c': return addCubics(path_, c, text, &current_, true, points_);
      case 'Q':
      case 'q': return addQuadratics(path_, c, text, &current_, true, points_);
      case 'H':
      case 'h':
      case 'V':
      case 'v': return lines(c, text);
      case 'S':
      case 's': return smoothCubics(c, text);
      case 'A':
      case 'a': return arcs(c, text);
      case 'Z':
      case 'z':
        text.remove_prefix(1);
        if (hasSegments(path_)) {
          figure().closed = true;
          RETURN_IF_FAILED(fromPDI(path_.PDIRclosepath()));
          current_ = path_.currentPoint();
        }
        skipWhite(text);
        return XPSResult::Ok;
      default:
        // Stray characters and letters that are no command are passed over.
        text.remove_prefix(1);
        return XPSResult::Ok;
    }
  }

  XPSResult lines(char c, std::string_view& text) {
    const bool horizontal = c == 'H' || c == 'h';
    const bool relative = c == 'h' || c == 'v';
    float value = 0;
    std::size_t count = 0;
    while (XPSParseFloat(c, text, value)) {
      PDIPoint to = current_;
      float& axis = horizontal ? to.x : to.y;
      axis = relative ? axis + value : value;
      RETURN_IF_FAILED(fromPDI(path_.PDIRlinetods(to)));
      current_ = to;
      ++count;
    }
    return count == 0 ? XPSResult::InvalidValue : XPSResult::Ok;
  }

  // Pairs of second control point and end; the first control point reflects the previous curve's
  // second one through the current point, or is the current point after anything but a curve.
  XPSResult smoothCubics(char c, std::string_view& text) {
    const bool afterCurve = previous_ == 'C' || previous_ == 'c' || previous_ == 'S' || previous_ == 's';
    return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      std::pmr::vector<PDIPoint>& points = points_;
      RETURN_IF_FAILED(readPoints(c, text, 2, current_, points));
      PDIPoint first = current_;
      const auto ops = path_.ops();
      const auto all = path_.points();
      if (afterCurve && !ops.empty() && ops.back() == kOpCurveTo && all.size() >= 3) {
        const PDIPoint control = all[all.size() - 2];
        first = {2 * current_.x - control.x, 2 * current_.y - control.y};
      }
      for (std::size_t i = 0; i < points.size(); i += 2) {
        RETURN_IF_FAILED(fromPDI(path_.PDIRcurvetods(first, points[i], points[i + 1])));
        first = {2 * points[i + 1].x - points[i].x, 2 * points[i + 1].y - points[i].y};
      }
      current_ = path_.currentPoint();
      return XPSResult::Ok;
    });
  }

  // Size, rotation angle, large-arc flag, sweep flag and end point, repeated while numbers follow.
  // A flag is a number whose integer part is 0 or not.
  XPSResult arcs(char c, std::string_view& text) {
    text.remove_prefix(1);
    do {
      PDIPoint size, end;
      float angle = 0;
      double large = 0, sweep = 0;
      if (!XPSParsePoint(0, text, size) || !XPSParseFloat(0, text, angle) || !readListNumber(text, large) ||
          !readListNumber(text, sweep) || !XPSParsePoint(0, text, end))
        return XPSResult::InvalidValue;
      if (c == 'a') end = plus(end, current_);
      RETURN_IF_FAILED(XPSArcToBezier(path_, end, size, angle, std::trunc(sweep) == 0, std::trunc(large) != 0));
      current_ = end;
    } while (startsNumber(text));
    return XPSResult::Ok;
  }

  XPSGeometry& geometry_;  // which holds the memory of `path_`, and outlives the builder
  pmContext& memory_;
  XPSInlineMemoryOf<kHeldPoints * sizeof(PDIPoint)> scratch_;
  PDIPath path_;
  std::pmr::vector<PDIPoint> points_;  // of the command being read
  PDIPoint current_;
  char previous_ = 0;
};

}  // namespace

template <std::size_t Bytes>
void* XPSInlineMemoryOf<Bytes>::do_allocate(std::size_t bytes, std::size_t alignment) {
  const std::size_t at = (used_ + alignment - 1) / alignment * alignment;
  if (bytes != 0 && alignment <= alignof(std::max_align_t) && at <= bytes_.size() && bytes <= bytes_.size() - at) {
    used_ = at + bytes;
    return bytes_.data() + at;
  }
  return upstream_->allocate(bytes, alignment);
}

template <std::size_t Bytes>
void XPSInlineMemoryOf<Bytes>::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  const auto* at = static_cast<const std::byte*>(block);
  if (std::less_equal<>()(bytes_.data(), at) && std::less<>()(at, bytes_.data() + bytes_.size())) {
    if (at + bytes == bytes_.data() + used_) used_ = static_cast<std::size_t>(at - bytes_.data());
    return;
  }
  upstream_->deallocate(block, bytes, alignment);
}

template class XPSInlineMemoryOf<XPSInlineMemory::kBytes>;

bool XPSParseFloat(char letter, std::string_view& text, float& value) {
  std::string_view rest = text;
  double number = 0;
  if (!beginNumber(letter, rest) || !readListNumber(rest, number)) return false;
  value = static_cast<float>(number);
  text = rest;
  return true;
}

bool XPSParsePoint(char letter, std::string_view& text, PDIPoint& point) { return readPoint(letter, text, point); }

bool XPSParseInteger(std::string_view& text, std::int32_t& value) {
  std::string_view rest = text;
  skipWhite(rest);
  std::size_t i = 0;
  const bool negative = i < rest.size() && rest[i] == '-';
  if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
  if (i >= rest.size() || !isDigit(rest[i])) return false;
  std::int64_t magnitude = 0;
  for (; i < rest.size() && isDigit(rest[i]); ++i)
    magnitude = std::min<std::int64_t>(magnitude * 10 + (rest[i] - '0'), std::int64_t{1} << 31);
  value = static_cast<std::int32_t>(std::clamp<std::int64_t>(negative ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
  rest.remove_prefix(i);
  skipWhite(rest);
  text = rest;
  return true;
}

bool XPSIsPointList(std::string_view text) {
  return readPointList(text, [](std::size_t, double) {});
}

namespace {

// The points of one segment element, read into room on the stack while they fit, as a command's
// are in the abbreviated builder: a page of many short segments then allocates nothing for them.
struct SegmentPoints {
  static constexpr std::size_t kHeld = 64;
  SegmentPoints() { points.reserve(kHeld); }  // within the room: it cannot fail

  XPSInlineMemoryOf<kHeld * sizeof(PDIPoint)> memory{std::pmr::get_default_resource()};  // before the points
  std::pmr::vector<PDIPoint> points{&memory};
};

}  // namespace

XPSResult XPSPathAddLines(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked) {
  SegmentPoints scratch;
  return addLines(path, letter, text, current, stroked, scratch.points);
}

XPSResult XPSPathAddCubics(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked) {
  SegmentPoints scratch;
  return addCubics(path, letter, text, current, stroked, scratch.points);
}

XPSResult XPSPathAddQuadratics(PDIPath& path, char letter, std::string_view& text, PDIPoint* current, bool stroked) {
  SegmentPoints scratch;
  return addQuadratics(path, letter, text, current, stroked, scratch.points);
}

// Angle units of the arc conversion, as the arc operators take degrees.
constexpr float kRadiansPerDegreeF = 0.017453292f;
constexpr float kDegreesPerRadianF = 57.295776f;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kDegreesPerRadian = 57.29577951308232;

// The end-point form of the arc turned into its centre form: with P1 the current point and the
// radii grown by sqrt(L) when they cannot span the chord, the centre is k (rx y1' / ry, -ry x1' / rx)
// in the ellipse's frame, k = sqrt(|rx²ry² - rx²y1'² - ry²x1'²| / (ry²x1'² + rx²y1'²)).
XPSResult XPSArcToBezier(PDIPath& path, PDIPoint end, PDIPoint radii, float degrees, bool counterclockwise,
                         bool largeArc) {
  const PDIPoint p1 = path.currentPoint();
  if (p1 == end || radii.x == 0 || radii.y == 0) return fromPDI(path.PDIRlinetods(end));
  float rx = std::fabs(radii.x), ry = std::fabs(radii.y);
  const float phi = static_cast<float>(std::fmod(degrees, 360.0f)) * kRadiansPerDegreeF;
  const float c = std::cos(phi), s = std::sin(phi);
  const float dx = (p1.x - end.x) / 2, dy = (p1.y - end.y) / 2;
  const float x1 = dx * c + dy * s, y1 = dy * c - dx * s;
  const double exactL = double(y1) * y1 / (double(ry) * ry) + double(x1) * x1 / (double(rx) * rx);
  const float l = static_cast<float>(exactL);
  if (std::isinf(l)) {
    // Radii so small beside the chord that L leaves the float range: grown in doubles, they still
    // come to the size of the chord.
    rx = static_cast<float>(rx * std::sqrt(exactL));
    ry = static_cast<float>(ry * std::sqrt(exactL));
  } else if (l > 1.0f) {
    rx *= std::sqrt(l);
    ry *= std::sqrt(l);
  }
  const double rx2 = double(rx) * rx, ry2 = double(ry) * ry, x12 = double(x1) * x1, y12 = double(y1) * y1;
  const double denominator = ry2 * x12 + rx2 * y12;
  double k = denominator == 0 ? 0 : std::sqrt(std::fabs(rx2 * ry2 - rx2 * y12 - ry2 * x12) / denominator);
  if (counterclockwise != largeArc) k = -k;
  const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  const double ulen = std::hypot(ux, uy), vlen = std::hypot(vx, vy);
  double theta1 = std::acos(std::clamp(ux / ulen, -1.0, 1.0));
  if (uy < 0) theta1 = -theta1;
  double dtheta = std::acos(std::clamp((ux * vx + uy * vy) / (ulen * vlen), -1.0, 1.0));
  if (ux * vy - uy * vx < 0) dtheta = -dtheta;
  dtheta = std::fmod(dtheta * kDegreesPerRadian, 360.0);
  if (!counterclockwise && dtheta > 0) dtheta -= 360;
  if (counterclockwise && dtheta < 0) dtheta += 360;
  if (dtheta == 0) return fromPDI(path.PDIRlinetods(end));
  // The arc operators bring the end angle round by a turn, so the arc drawn sweeps 360 - |dtheta|.
  // The circle is built in floats about its centre, a radius away: its points are good to a few
  // units of the float precision times the radius. An arc that strays less than that from its
  // chord, one of under about a tenth of a degree (as a huge radius makes a short arc), is the
  // chord; built as a circle, its rounding would show as a spike at its ends.
  const double quarterSweep = std::sin((360 - std::fabs(dtheta)) * kRadiansPerDegree / 4);
  if (2 * quarterSweep * quarterSweep <= 4 * FLT_EPSILON) return fromPDI(path.PDIRlinetods(end));
  const double cx = cx1 * c - cy1 * s + (p1.x + end.x) / 2.0;
  const double cy = cx1 * s + cy1 * c + (p1.y + end.y) / 2.0;

  // The circle of radius ry, squeezed to the ellipse and turned by phi; built apart, then moved so
  // that it starts at P1 whatever the rotation did to its centre.
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    PDITransform frame;
    RETURN_IF_FAILED(fromPDI(frame.rotate(phi * kDegreesPerRadianF)));
    RETURN_IF_FAILED(fromPDI(frame.scale(rx / ry, 1)));
    PDIPath arc(std::pmr::get_default_resource());
    const PDIPoint centre{static_cast<float>(cx * ry / rx), static_cast<float>(cy)};
    const float a1 = static_cast<float>(theta1 * kDegreesPerRadian);
    const float a2 = static_cast<float>(theta1 * kDegreesPerRadian + dtheta);
    RETURN_IF_FAILED(
        fromPDI(counterclockwise ? arc.PDIRarcn(frame, centre, ry, a1, a2) : arc.PDIRarc(frame, centre, ry, a1, a2)));
    const auto points = arc.points();
    // An arc too short for the circle to give a curve of its own is its chord.
    if (points.size() < 4) return fromPDI(path.PDIRlinetods(end));
    const PDIPoint shift{p1.x - points.front().x, p1.y - points.front().y};
    for (std::size_t i = 1; i + 2 < points.size(); i += 3) {
      // The last curve ends at the end point itself, not at the rounded image of it that the
      // circle gives: what follows, or closes the figure, starts exactly where the arc was told
      // to end, as the next wedge of a pie starts on the edge that the last one ended on.
      const PDIPoint to = i + 3 < points.size() ? plus(points[i + 2], shift) : end;
      RETURN_IF_FAILED(fromPDI(path.PDIRcurvetods(plus(points[i], shift), plus(points[i + 1], shift), to)));
    }
    return XPSResult::Ok;
  });
}

namespace {

// The abbreviated syntax into a fresh geometry; null, and OutOfMemory, when there was none.
XPSResult buildAbbreviated(pmContext& memory, std::string_view text, std::shared_ptr<XPSGeometry>& geometry) {
  if (!geometry) return XPSResult::OutOfMemory;
  XPSResult code = XPSResult::Ok;
  {
    // The builder's path lives in the geometry's memory: the builder goes first.
    AbbreviatedGeometry builder(memory, *geometry);
    code = builder.build(text);
  }
  if (code != XPSResult::Ok) geometry.reset();
  return code;
}

// Whether `text` builds the figures that `last` built: where it is the same text, or the same
// but for the first digit of the fill rule that leads it, which sets nothing but the rule.
bool buildsSameFigures(std::string_view last, std::string_view text) {
  if (last.size() != text.size()) return false;
  // The rule's first digit, past white space, the F and white space again.
  std::string_view rule = text;
  skipWhite(rule);
  if (rule.empty() || rule.front() != 'F') return last == text;
  rule.remove_prefix(1);
  skipWhite(rule);
  const std::size_t at = text.size() - rule.size();
  if (rule.empty() || !isDigit(rule.front()) || !isDigit(last[at])) return last == text;
  return last.substr(0, at) == text.substr(0, at) && last.substr(at + 1) == rule.substr(1);
}

// The rule that the text's leading F gives, read as the builder reads it; even-odd without one.
FillRule leadingFillRule(std::string_view text) {
  skipWhite(text);
  std::int32_t rule = 0;
  if (text.empty() || text.front() != 'F') return FillRule::EvenOdd;
  text.remove_prefix(1);
  return XPSParseInteger(text, rule) && rule != 0 ? FillRule::NonZero : FillRule::EvenOdd;
}

}  // namespace

XPSResult XPSAbbrGeomToGeometry(pmContext& memory, std::string_view text, std::shared_ptr<XPSGeometry>& geometry) {
  geometry = XPSNewResource<XPSGeometry>(memory);
  return buildAbbreviated(memory, text, geometry);
}

XPSResult XPSST_RscRefAbbrGeomFParse(XPSParser& parser, std::string_view text, ResourcePointer& geometry) {
  geometry.reset();
  if (const XPSResult code = XPSResolveReference<XPSGeometry>(parser, text, "geometry", geometry);
      code != XPSResult::WrongType)
    return code;
  // A text that builds the figures that the spare still holds takes them as they are. The spare is
  // marked only while it holds what the kept text built: every other take clears the mark.
  XPSContentContext* const context = XPSContentContextOf(parser);
  if (context != nullptr && context->spareGeometry.marked(parser.memory()) &&
      buildsSameFigures(context->lastGeometryText.text(), text)) {
    if (std::shared_ptr<XPSGeometry> kept = context->spareGeometry.takeMarked(parser.memory())) {
      kept->fillRule = leadingFillRule(text);
      static_cast<void>(context->lastGeometryText.keep(text));
      geometry = std::move(kept);
      return XPSResult::Ok;
    }
  }
  // The figures depend on the text alone, and nothing changes a geometry once it is built.
  XPSContentContext::LongGeometryText* const held =
      context != nullptr && text.size() > XPSContentContext::LastGeometryText::kMaxSize ? &context->longGeometryText
                                                                                        : nullptr;
  if (held != nullptr && held->geometry && held->text == text) {
    geometry = held->geometry;
    return XPSResult::Ok;
  }
  // Most geometries that attributes write are a Path's Data, dropped when the Path is drawn.
  std::shared_ptr<XPSGeometry> built = XPSFreshResource(parser, &XPSContentContext::spareGeometry);
  if (const XPSResult code = buildAbbreviated(parser.memory(), text, built); code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "XPS error in XPSST_RscRefAbbrGeomFParse()\n");
  if (held != nullptr) {
    held->geometry.reset();
    // Without the room for the text the geometry is not held, and the next one is read again.
    static_cast<void>(catchOutOfMemory(false, [&] {
      held->text.assign(text);
      held->geometry = built;
      return true;
    }));
  }
  // The spare is what was built: marked, it outlives its Path, held to what a short text builds.
  if (context != nullptr && context->lastGeometryText.keep(text)) context->spareGeometry.mark();
  geometry = std::move(built);
  return XPSResult::Ok;
}

namespace {

constexpr ElementId kPathGeometry = elementId(NamespaceId::Xps, "PathGeometry");
constexpr ElementId kPathFigure = elementId(NamespaceId::Xps, "PathFigure");

enum PathGeometryAttribute : std::size_t { kFigures = 0, kFillRule = 1, kTransform = 2, kGeometryKey = 3 };
enum PathFigureAttribute : std::size_t { kIsClosed = 0, kStartPoint = 1, kIsFilled = 2 };
enum ArcAttribute : std::size_t {
  kPoint = 0,
  kSize = 1,
  kRotationAngle = 2,
  kIsLargeArc = 3,
  kSweep = 4,
  kArcStroked = 5
};
enum PolyAttribute : std::size_t { kPoints = 0, kPolyStroked = 1 };

constexpr std::size_t kElementFigurePoints = 8;

FillRule fillRuleOf(const ElementRecord& record) {
  return record.has(kFillRule) && record[kFillRule].integer == 1 ? FillRule::NonZero : FillRule::EvenOdd;
}

XPSResult pathGeometryStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(parser.XPSParseAttributes(record, attributes, 0b1111));
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kGeometryKey));
  if (record.has(kTransform)) {
    ResourcePointer transform;
    RETURN_IF_FAILED(XPSST_TransformParse(parser, record[kTransform].text, transform));
    XPSSetAttributeResource(record, kTransform, std::move(transform));
  }
  return XPSResult::Ok;
}

XPSResult pathGeometryChild(XPSParser& parser, ElementRecord& record, ResourcePointer resource) {
  auto figure = XPSResourceAs<XPSGeometry>(resource);
  if (!figure) return XPSFail(parser.log(), XPSResult::InvalidValue, "PathGeometry child is not a figure");
  if (record.has(kFigures) && !record[kFigures].text.empty())
    return XPSFail(parser.log(), XPSResult::InvalidAttribute,
                   "Path Geometry Figures attribute and PathGeometry.Figures element are mutually exclusive");
  auto geometry = XPSResourceAs<XPSGeometry>(record.resource);
  if (!geometry) {
    record.resource = figure;
  } else {
    // A figure's path lives in the memory of the geometry that its element made, which goes with
    // it: the path is copied into this geometry's own.
    RETURN_IF_FAILED(catchOutOfMemory(XPSResult::OutOfMemory, [&] {
      for (const XPSFigure& added : figure->figures) geometry->figures.emplace_back(geometry->inlineMemory()) = added;
      return XPSResult::Ok;
    }));
  }
  record.present |= 1U << kFigures;  // built from elements
  return XPSResult::Ok;
}

XPSResult pathGeometryEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok && record.has(kFigures) && !record[kFigures].text.empty()) {
    std::shared_ptr<XPSGeometry> built;
    code = XPSAbbrGeomToGeometry(parser.memory(), record[kFigures].text, built);
    if (code != XPSResult::Ok) XPSLog(parser.log(), code, "Error reading the Figures of a PathGeometry");
    record.resource = std::move(built);
  }
  // Without figures the geometry is empty, not absent: a Path with it as its Data draws nothing,
  // and with it as its Clip hides everything.
  if (code == XPSResult::Ok && !record.resource) {
    record.resource = XPSNewResource<XPSGeometry>(parser.memory());
    if (!record.resource)
      code = XPSFail(parser.log(), XPSResult::OutOfMemory, "XPS Memory error in XPSPathGeometryEnd()");
  }
  auto geometry = XPSResourceAs<XPSGeometry>(record.resource);
  if (code == XPSResult::Ok && geometry) {
    geometry->fillRule = fillRuleOf(record);  // the element's rule, whatever the text's F said
    code = XPSAttributeAs(parser, record, kTransform, geometry->transform);
    if (code == XPSResult::Ok) code = XPSMoveKey(record, kGeometryKey, *geometry);
  }
  if (code != XPSResult::Ok) record.resource.reset();
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

XPSResult pathFigureStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  if (const XPSResult code = parser.XPSParseAttributes(record, attributes, 0b111); code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSParseAttributes");
  // Most figures are a Path's Data, dropped when the Path is drawn, as an attribute's geometry is.
  auto geometry = XPSFreshResource(parser, &XPSContentContext::spareGeometry);
  if (!geometry) return XPSFail(parser.log(), XPSResult::OutOfMemory, "XPS Memory error in XPSPathFigureStart()");
  const XPSResult made = catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    geometry->figures.emplace_back(geometry->inlineMemory());
    return XPSResult::Ok;
  });
  if (made != XPSResult::Ok) return XPSFail(parser.log(), made, "XPS Memory error in XPSPathFigureStart()");
  XPSFigure& figure = geometry->figures.front();
  // Room for a small figure at once, as most are, in the geometry's own memory, so that its
  // segments do not grow the path again; where memory is short the path grows as it goes.
  static_cast<void>(catchOutOfMemory(false, [&] {
    figure.path.reserve(kElementFigurePoints);
    return true;
  }));
  figure.closed = record.has(kIsClosed) && record[kIsClosed].integer != 0;
  figure.filled = !record.has(kIsFilled) || record[kIsFilled].integer != 0;
  if (record.has(kStartPoint)) {
    std::string_view text = record[kStartPoint].text;
    static_cast<void>(XPSParsePoint(0, text, figure.start));  // unreadable: the origin
  }
  record.resource = geometry;
  if (figure.path.PDIRmovetods(figure.start) != PDIResult::Ok)
    return XPSFail(parser.log(), XPSResult::PDIError, "XPS PDI error in XPSPathFigureStart()");
  return XPSResult::Ok;
}

XPSResult pathFigureEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  auto geometry = XPSResourceAs<XPSGeometry>(record.resource);
  if (code == XPSResult::Ok && geometry) {
    XPSFigure& figure = geometry->figures.front();
    if (!hasSegments(figure.path)) figure.closed = false;
    if (figure.closed && figure.path.PDIRclosepath() != PDIResult::Ok)
      code = XPSFail(parser.log(), XPSResult::PDIError, "XPS PDI error in XPSPathFigureEnd()");
  }
  if (code != XPSResult::Ok) record.resource.reset();
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

// The figure that a segment element adds to.
XPSFigure* figureOf(XPSParser& parser, const ElementRecord& record) {
  ElementRecord* owner = XPSEnclosingRecord(parser, record);
  if (owner == nullptr || owner->entry->id != kPathFigure) return nullptr;
  auto geometry = XPSResourceAs<XPSGeometry>(owner->resource);
  return geometry ? &geometry->figures.front() : nullptr;
}

template <std::size_t Count>
XPSResult segmentStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  return parser.XPSParseAttributes(record, attributes, (1U << Count) - 1);
}

using SegmentBuilder = XPSResult (*)(PDIPath&, char, std::string_view&, PDIPoint*, bool);

template <SegmentBuilder Build>
XPSResult polySegmentEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) {
    XPSFigure* figure = figureOf(parser, record);
    if (!record.has(kPoints) || figure == nullptr) {
      code = XPSResult::InvalidValue;
    } else {
      std::string_view points = record[kPoints].text;
      const bool stroked = !record.has(kPolyStroked) || record[kPolyStroked].integer != 0;
      code = Build(figure->path, 0, points, nullptr, stroked);
    }
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

XPSResult arcSegmentEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) {
    XPSFigure* figure = figureOf(parser, record);
    PDIPoint end, size;
    std::string_view pointText = record[kPoint].text, sizeText = record[kSize].text;
    const bool complete = figure != nullptr && record.has(kPoint) && record.has(kSize) && record.has(kRotationAngle) &&
                          record.has(kIsLargeArc) && record.has(kSweep);
    // Point and Size each hold exactly one pair.
    if (!complete || !XPSParsePoint(0, pointText, end) || !pointText.empty() || !XPSParsePoint(0, sizeText, size) ||
        !sizeText.empty()) {
      code = XPSResult::InvalidValue;
    } else {
      const bool stroked = !record.has(kArcStroked) || record[kArcStroked].integer != 0;
      const SegmentFlags flags(figure->path, stroked);
      code = XPSArcToBezier(figure->path, end, size, static_cast<float>(record[kRotationAngle].number),
                            record[kSweep].integer == 1, record[kIsLargeArc].integer != 0);
    }
  }
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

void installGeometryHandlers(ElementHandlers& handlers) {
  handlers.set(kPathGeometry, {pathGeometryStart, pathGeometryChild, pathGeometryEnd});
  handlers.set(kPathFigure, {pathFigureStart, XPSNoChild, pathFigureEnd});
  handlers.set(elementId(NamespaceId::Xps, "PolyLineSegment"),
               {segmentStart<2>, XPSNoChild, polySegmentEnd<XPSPathAddLines>});
  handlers.set(elementId(NamespaceId::Xps, "PolyBezierSegment"),
               {segmentStart<2>, XPSNoChild, polySegmentEnd<XPSPathAddCubics>});
  handlers.set(elementId(NamespaceId::Xps, "PolyQuadraticBezierSegment"),
               {segmentStart<2>, XPSNoChild, polySegmentEnd<XPSPathAddQuadratics>});
  handlers.set(elementId(NamespaceId::Xps, "ArcSegment"), {segmentStart<6>, XPSNoChild, arcSegmentEnd});
}

}  // namespace xpsrender
