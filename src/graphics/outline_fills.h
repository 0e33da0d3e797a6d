// The fills of recent stroke outlines, kept by all that made them: a solid rule drawn again, as
// converted drawings and charts draw many of their rules twice, is then neither stroked nor filled
// again, and the device gets the calls that the first fill made, in their order.
//
// A stroke and the fill of its outline are a function of the path's device points and ops, the
// pen's matrix, the line parameters, the clip's box and rectangle and the fill's options, and of
// the round pieces that the job's strokes share: those only grow, so a key names the count of
// times they have been let go, and a stroke during which they were is not kept. Only a lone
// segment is kept, and not through a clip polygon other than an upright rectangle, nor dashed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>

#include "graphics/clip/clip_node.h"
#include "graphics/fill/fill_device.h"
#include "graphics/geometry/matrix.h"
#include "graphics/geometry/path.h"
#include "graphics/result.h"
#include "graphics/stroke/stroker.h"

namespace xpsrender {

class PDIOutlineFills {
  static constexpr std::size_t kSlots = 2048;
  // Lone segments, the rules and marks that are drawn twice: a path of more points seldom is, and
  // the keys and kept calls of boxes and polylines that are not cost more than the few found save.
  static constexpr std::size_t kMostPoints = 2;
  static constexpr std::size_t kMostClipPoints = 5;
  static constexpr std::size_t kKeyWords = 1 + (kMostPoints + 3) / 4 + 2 * kMostPoints + 32;
  static constexpr std::size_t kClipWords = 12 + 3 * kMostClipPoints;

 public:
  explicit PDIOutlineFills(std::pmr::memory_resource* memory);
  ~PDIOutlineFills();
  PDIOutlineFills(const PDIOutlineFills&) = delete;
  PDIOutlineFills& operator=(const PDIOutlineFills&) = delete;

  // One call of a fill, written whole as it is kept (and so without initial values, which the
  // slots of an entry that are never used would otherwise be given).
  struct Call {
    enum class Kind : std::uint8_t { Span, Rect, Trapezoid };
    Kind kind;
    std::int8_t leftStep, rightStep;
    // A span's y, x0 and x1; a rectangle's x0, y0, x1 and y1; a trapezoid's top, height, left and right.
    std::int32_t a, b, c, d;
    std::uint32_t bitOffset;
    std::uint32_t leftAt, leftBytes, rightAt, rightBytes;  // carries in the entry's bytes
  };
  // The fill of one stroke, held in place: a fill of more calls or longer carries is not kept.
  static constexpr std::size_t kMostCalls = 16, kMostCarryBytes = 128;
  struct Entry {
    std::array<std::uint32_t, kKeyWords> key;
    std::array<Call, kMostCalls> calls;
    std::array<std::uint8_t, kMostCarryBytes> carries;
    std::uint32_t keyWords = 0, callCount = 0, carryBytes = 0;
    PDIBox box;  // of the outline's points, as the held outline gives it
    bool used = false;
  };

  // Whether a stroke of the path may be kept, as far as its size tells.
  static bool mayKeep(const PDIPath& path) { return path.points().size() <= kMostPoints; }
  // Makes the key of the stroke about to be made and of the fill of its outline; false where they
  // are not kept. `pieces` counts the times the shared round pieces were let go.
  bool makeKey(const PDIPath& path, const PDIMatrix& ctm, const PDIStrokeParams& params, const PDIClipNode* clip,
               PixelRule pixels, bool widenThinRectangles, std::uint64_t pieces);
  // The kept fill of the key made last, or null; one found counts as reused.
  const Entry* find();
  std::uint64_t reused() const { return reused_; }

  // Passes the fill's calls on to `device` and keeps them, with the outline's box, for the key
  // made last, once keep() is told that the fill succeeded. A call that the device refuses, or no
  // room to keep them, keeps nothing; the fill is not changed by it.
  class Recorder final : public PDIFillDevice {
   public:
    Recorder(PDIOutlineFills& fills, PDIFillDevice& device, const PDIBox& box);
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    GlueResult fillSpan(std::int32_t y, std::int32_t x0, std::int32_t x1) override;
    GlueResult fillRect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) override;
    GlueResult fillTrapezoid(const PDITrapezoid& trapezoid) override;
    bool takesTrapezoids() const override { return device_.takesTrapezoids(); }
    // Files the calls under the key, where the fill answered Ok.
    void keep(GlueResult fill);

   private:
    GlueResult pass(GlueResult result);
    void drop();
    PDIOutlineFills& fills_;
    PDIFillDevice& device_;
    Entry* entry_;  // null once nothing is to be kept
  };

  // Makes the kept calls again on `device`, stopping at the first it refuses.
  GlueResult replay(const Entry& entry, PDIFillDevice& device);

  // Gives back the kept fills, unless one is being recorded or made again.
  bool release();

 private:
  struct KnownClip {
    PDIBox box;
    bool empty = false;
    std::shared_ptr<const PDIClipPolygon> polygon;
    std::array<std::uint32_t, kClipWords> words{};
    std::size_t count = 0;
    std::uint64_t number = 0;  // 0: none
  };
  std::uint64_t clipNumberOf(const PDIClipNode& clip);
  std::size_t slotOf() const;
  std::pmr::memory_resource* memory_;
  std::array<std::uint32_t, kKeyWords> key_{};
  std::size_t keyWords_ = 0;
  std::array<KnownClip, 4> knownClips_;  // the last met first
  std::uint64_t nextClipNumber_ = 1;
  std::uint64_t reused_ = 0;
  std::uint64_t hash_ = 0;
  // kSlots of them once the first is kept; their arrays are written only as far as they are used.
  Entry* entries_ = nullptr;
  bool recording_ = false;
  bool replaying_ = false;
};

}  // namespace xpsrender
