// The clip stack: the current clip on top, the saved ones below it, at most 50 saved levels.
//
// A new clip from a path is the true intersection of the path's region with the current clip.
// Polygons are shared by the nodes that hold them; the last intersection is cached, keyed by the
// clip it was made from, the path's points and moves, and the path's fill rule. A clip of many
// figures keeps them by their boxes, so that meeting it with a small path (each tile of a brush
// over a dashed outline) costs what the path reaches, not the whole clip again.
//
// A caller that makes its clip paths from objects of its own keeps a few more results, keyed by the
// object and by what turns it into device points: a page's thousands of elements that each name the
// same clip geometry then take the node that the first made, without building the path again.
#pragma once

#include <array>
#include <memory>
#include <memory_resource>
#include <vector>

#include "graphics/clip/clip_node.h"
#include "graphics/geometry/matrix.h"
#include "graphics/result.h"

namespace xpsrender {

class PDIClipStack {
 public:
  static constexpr std::size_t kMaxSaved = 50;

  explicit PDIClipStack(std::pmr::memory_resource* memory = std::pmr::get_default_resource())
      : memory_(memory), nodes_(memory) {}

  // Null when the stack is empty.
  const PDIClipNode* top() const { return nodes_.empty() ? nullptr : &nodes_.back(); }
  std::size_t depth() const { return nodes_.size(); }

  // The top becomes the page rectangle, inclusive; the saved levels stay.
  PDIResult PDIRinitclip(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
  // Pushes a copy of the top: NoMemory beyond 50 saved levels, BadMatrix without a top.
  PDIResult PDIRclipsave();
  // True when the stack holds 50 saved levels, so that a further save is refused.
  bool full() const { return nodes_.size() > kMaxSaved; }
  // The top becomes `node`, a copy of an earlier top (a level kept outside the stack).
  void PDIRcliprestoreTop(const PDIClipNode& node) {
    if (!nodes_.empty()) nodes_.back() = node;
  }
  // Pops the top; the base clip stays when nothing was saved.
  PDIResult PDIRcliprestore();
  // The top becomes its intersection with the path's region under `rule`.
  GlueResult PDIClipFromPath(const PDIGlueList& path, FillRule rule);
  void PDIClipCacheReset();

  // What a clip path is made from: an object that does not change while it is held, and all else
  // that its device points depend on.
  struct PDIClipSource {
    std::shared_ptr<const void> object;
    PDIMatrix ctm;  // serial aside
    float flatness = 0;
    bool widenThin = false;
    FillRule rule = FillRule::NonZero;
  };
  // The top becomes what the same source made last over the same top, and true; false, with the
  // top as it was, when nothing is kept for them.
  bool PDIClipFromSource(const PDIClipSource& source);
  // Keeps the top as what `source` made over `parent`.
  void PDIClipKeepSource(PDIClipSource source, const PDIClipNode& parent);
  // The edges swept by the intersections this stack made, a measure of their work.
  std::size_t sweptEdges() const { return sweptEdges_; }

 private:
  std::pmr::memory_resource* memory_;
  std::pmr::vector<PDIClipNode> nodes_;
  // The last intersection: the clip it was made from, the path and rule, and its result.
  std::shared_ptr<const PDIClipPolygon> cacheFrom_;
  PDIBox cacheBox_;
  // Shared, as the stack is copied and put back around each tile of a brush.
  std::shared_ptr<const PDIGlueList> cachePath_;
  FillRule cacheRule_ = FillRule::NonZero;
  PDIClipNode cacheResult_;
  bool cacheValid_ = false;
  // The last clips kept by their source: the source, the clip it was made from, and the result. A
  // few, for clips inside clips (a cell's inside a table's), each shared by many elements.
  struct SourceEntry {
    PDIClipSource source;
    PDIClipNode from;
    PDIClipNode result;
  };
  static constexpr std::size_t kSources = 4;
  std::array<SourceEntry, kSources> sources_;
  std::size_t nextSource_ = 0;  // the entry to replace next
  std::size_t sweptEdges_ = 0;
};

}  // namespace xpsrender
