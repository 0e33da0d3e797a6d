// The stroker: a path and the line parameters become closed outline polygons in device space.
//
// The outline is the union of its polygons: a quadrilateral for every segment, a wedge for every
// join on the outer side of its bend, and a polygon for every cap, each a convex or star-shaped
// piece of the stroke. Overlaps do not matter, as the polygons are filled one by one or collected
// into one path of a single orientation under the non-zero rule; inner joins need no geometry
// of their own, so no polygon ever folds over itself, however short its segments or wide the line.
//
// Under a matrix that is not a similarity the stroke is built in user space and mapped back, so
// that the width follows the matrix in every direction. Dash patterns cut each subpath into
// pieces along its arc length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <optional>
#include <span>
#include <vector>

#include "graphics/geometry/glue_list.h"
#include "graphics/geometry/matrix.h"
#include "graphics/geometry/path.h"
#include "graphics/result.h"

namespace xpsrender {

enum class PDICap : std::uint32_t { Flat = 0, Round = 1, Square = 2, Triangle = 3 };

enum PDIJoin : std::uint32_t {
  kJoinMiterOrBevel = 0,  // a miter that becomes a bevel beyond the limit
  kJoinRound = 1,
  kJoinBevel = 2,
  kJoinMiterClipped = 8,  // a miter cut off at the limit
};

// The shapes of round caps and corner joins, kept from one stroke to the next: a page of many
// small paths drawn with one pen turns the same caps and corners again and again. A shape is the
// arc's points as offsets from its centre, known by the bits of its three vectors, the half width
// and the angle of a piece, from which alone they are worked out. Up to `kShapes` are kept, found
// through a table of twice as many slots by a hash of their key; when it is full they are all
// dropped at once, as pens that turn every way (curves, dashes cut at every angle) would only
// churn it. It is sized for a page of thin rules at a few thousand angles, each with its two round
// caps, which churn a table of a few hundred; which shapes are kept never changes a point, as the
// same key gives the same bits. At some 170 KB it is kept where the strokes' state is, not on the
// stack.
struct PDIRoundPieces {
  explicit PDIRoundPieces(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : offsets(memory) {}
  struct Offset {
    double x, y;
  };
  using Key = std::array<std::uint64_t, 8>;
  struct Shape {
    Key key;
    std::size_t first, count;
  };
  static constexpr std::size_t kShapes = 2048;
  static constexpr int kSlotBits = 12;  // 2^kSlotBits slots: at most half of them in use
  static_assert(kShapes < 65536 && 2 * kShapes <= std::size_t{1} << kSlotBits);  // a slot holds 16 bits
  std::array<Shape, kShapes> shapes;                                             // the first `count` are set
  // Each slot holds 0, or one more than the index of a shape whose key's hash starts there or before
  // it (up to the first empty slot).
  std::array<std::uint16_t, std::size_t{1} << kSlotBits> slots{};
  std::size_t count = 0;
  std::pmr::vector<Offset> offsets;
  // The times the shapes were let go to make room, each time all of them: a stroke made again
  // while this stays the same finds the shapes that it found before.
  std::uint64_t releases = 0;
  // The angle of a piece, kept with the bits of the flatness and half width it was worked out
  // from: the strokes of one pen ask it of the same two again and again.
  struct Step {
    std::uint64_t flatness = 0, half = 0;
    double angle = 0;
    bool known = false;
  };
  Step step;
  // A pen under a similarity, kept with the bits of the matrix's linear part, the line width and
  // the flatness that it was worked out from: its scale, half width, flatness and angle of a piece.
  // A page of many small paths strokes them with a few pens, in turn.
  using PenKey = std::array<std::uint32_t, 6>;
  struct Pen {
    PenKey key{};
    double scale = 1, half = 0.5, flatness = 1, angle = 0;
    bool known = false;
  };
  std::array<Pen, 2> pens;  // the last first
};

struct PDIStrokeParams {
  float lineWidth = 1;  // user units
  float miterLimit = 10;
  float flatness = 1;  // device pixels
  std::uint32_t join = kJoinMiterOrBevel;
  PDICap startCap = PDICap::Flat, endCap = PDICap::Flat, dashCap = PDICap::Flat;
  // Dash lengths in user units, dash first; an odd count repeats with the roles swapped.
  std::span<const float> dashes;
  float dashOffset = 0;
  // The device box that the stroke can be seen in: very long dashed segments are only walked here.
  std::optional<PDIBox> clipBox;
  // The outline is filled under the centre rule: a dash pattern far finer than a device pixel is
  // then drawn as the pixel centres see it.
  bool centreRule = false;
  // The outline is filled once, as a path, not made a clip: a pattern without gaps, and a solid
  // line's straight upright and level runs and the square miters at their corners, may then go
  // out as fewer polygons with the same pixels under the centre rule.
  bool filledOnce = false;
  // The clip that the outline is filled through is a box or an upright rectangle.
  bool clipRectangular = false;
  // Round caps of the same bend share their points, worked out once a stroke, and an arc takes
  // what it can from the arc before it and goes round without the cosine and sine of its middle
  // where it can; off only to check the outline against working out every one in full.
  bool shareRoundPieces = true;
  // Round caps of abutting dashes along an upright line, which mostly lie in the run their dashes
  // merge into, are built only where the outline needs them, and those of the same small pens
  // along other lines, and the dashes' bodies of a sixteenth of a pixel or longer, are taken as
  // convex and turned as they are made without a look; off only to check the outline against
  // building every one in its place and looking at each.
  bool capsOnDemand = true;
  // A dashed subpath whose every vertex lies within reach of the clip box is walked without its
  // segments measured against the box, which keeps each of them whole; off only to check the
  // outline against measuring every one.
  bool wholeWhenVisible = true;
  // Where round caps' shapes are kept beyond this stroke; without it they are kept for the stroke.
  PDIRoundPieces* roundPieces = nullptr;
};

// A point in 24.8 fixed point, wide enough for the products of two differences.
struct PDIFixedPoint {
  std::int64_t x, y;
};

// Whether the polygon, taken to fixed point as the filler takes it and turned as its area turns
// it, is convex: every turn to the same side and its edges going down and up once each, or all its
// points on one line, where its crossings of a row cancel. Points of 2^22 or more from the origin
// give false. An outline of abutting dashes is merged only when all its polygons are. A polygon of
// three to five points takes a shorter way, unless `general`, which is there to check the two
// against each other; `scratch` holds the points of a large one.
bool PDIConvexInFixed(std::span<const PDIPoint> polygon, std::pmr::vector<PDIFixedPoint>& scratch,
                      bool general = false);

// Whether the middle of the arc that starts at atan2(fromY, fromX) and turns by `sweep` (at most a
// half turn either way) points away from `through`: whether the cosine and sine of its angle have a
// negative dot product with it. Told without them where the errors of the angle and of its cosine
// and sine cannot change the answer, std::nullopt elsewhere. Round joins and caps ask it before
// working those out.
std::optional<bool> PDIArcMiddleAway(double fromX, double fromY, double sweep, double throughX, double throughY);

// Whether std::hypot(x, y) <= limit, told from x^2 + y^2 against limit^2 where those settle it:
// the miter joins ask it of each tip, most of which lie far from their limit.
bool PDIWithinReach(double x, double y, double limit);

// Receives each polygon, closing edge implied; a failure stops the stroke.
using PDIStrokeEmit = std::function<PDIResult(std::span<const PDIPoint>)>;

// Ok, also for an empty path; SizeOrCallback for a path hinted as not to be stroked; NoMemory when
// memory runs out or the emit fails (polygons emitted before stay).
PDIResult PDIStrokePath(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                        const PDIStrokeEmit& emit,
                        std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// The same, the polygons going straight into the fill's points as they come, as the outline of
// PDIStrokeToPath would go there (NoMemory when they cannot grow).
PDIResult PDIStrokePath(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                        PDIGluePolygons& outline, std::pmr::memory_resource* memory = std::pmr::get_default_resource());

// Replaces `path` by the outline of its stroke, every polygon a closed subpath of one orientation.
PDIResult PDIStrokeToPath(PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params,
                          std::pmr::memory_resource* memory = std::pmr::get_default_resource());

}  // namespace xpsrender
