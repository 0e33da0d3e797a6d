#include "graphics/clip/clip_stack.h"

#include <bit>
#include <cstdint>

#include "base/memory.h"
#include "graphics/clip/polygon_intersect.h"

namespace xpsrender {

namespace {
// Smaller regions are swept whole: finding their subpaths would cost about as much.
constexpr std::size_t kIndexedPoints = 64;
}  // namespace

PDIResult PDIClipStack::PDIRinitclip(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    const PDIClipNode page{
        {static_cast<float>(x), static_cast<float>(y), static_cast<float>(static_cast<std::int64_t>(x) + width - 1),
         static_cast<float>(static_cast<std::int64_t>(y) + height - 1)},
        nullptr,
        width == 0 || height == 0};
    if (nodes_.empty())
      nodes_.push_back(page);
    else
      nodes_.back() = page;
    return PDIResult::Ok;
  });
}

PDIResult PDIClipStack::PDIRclipsave() {
  if (nodes_.empty()) return PDIResult::BadMatrix;
  if (nodes_.size() > kMaxSaved) return PDIResult::NoMemory;
  return catchOutOfMemory(PDIResult::NoMemory, [&] {
    nodes_.push_back(nodes_.back());
    return PDIResult::Ok;
  });
}

PDIResult PDIClipStack::PDIRcliprestore() {
  if (nodes_.size() > 1) nodes_.pop_back();
  return PDIResult::Ok;
}

void PDIClipStack::PDIClipCacheReset() {
  cacheValid_ = false;
  cacheFrom_.reset();
  cacheResult_ = {};
  cachePath_.reset();
  sources_ = {};
  nextSource_ = 0;
}

namespace {
// Bit for bit: a zero of either sign, or any difference in the last place, may move a point.
bool sameFloat(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool sameSource(const PDIClipStack::PDIClipSource& a, const PDIClipStack::PDIClipSource& b) {
  const PDIMatrix &m = a.ctm, &n = b.ctm;
  return a.object == b.object && a.rule == b.rule && a.widenThin == b.widenThin && sameFloat(a.flatness, b.flatness) &&
         sameFloat(m.a, n.a) && sameFloat(m.b, n.b) && sameFloat(m.c, n.c) && sameFloat(m.d, n.d) &&
         sameFloat(m.tx, n.tx) && sameFloat(m.ty, n.ty);
}

bool sameNode(const PDIClipNode& a, const PDIClipNode& b) {
  const PDIBox &p = a.box, &q = b.box;
  return a.polygon == b.polygon && a.empty == b.empty && sameFloat(p.x0, q.x0) && sameFloat(p.y0, q.y0) &&
         sameFloat(p.x1, q.x1) && sameFloat(p.y1, q.y1);
}
}  // namespace

bool PDIClipStack::PDIClipFromSource(const PDIClipSource& source) {
  if (nodes_.empty() || !source.object) return false;
  for (const SourceEntry& entry : sources_) {
    if (sameSource(source, entry.source) && sameNode(nodes_.back(), entry.from)) {
      nodes_.back() = entry.result;
      return true;
    }
  }
  return false;
}

void PDIClipStack::PDIClipKeepSource(PDIClipSource source, const PDIClipNode& parent) {
  if (nodes_.empty() || !source.object) return;
  sources_[nextSource_] = {std::move(source), parent, nodes_.back()};
  nextSource_ = (nextSource_ + 1) % kSources;
}

GlueResult PDIClipStack::PDIClipFromPath(const PDIGlueList& path, FillRule rule) {
  if (nodes_.empty()) return GlueResult::NoClipNode;
  PDIClipNode& node = nodes_.back();
  if (node.empty) return GlueResult::Ok;
  if (cacheValid_ && cacheFrom_ == node.polygon && cacheBox_ == node.box && cacheRule_ == rule && cachePath_ &&
      PDIGlueEqual(*cachePath_, path)) {
    node = cacheResult_;
    return GlueResult::Ok;
  }
  return catchOutOfMemory(GlueResult::NoMemory, [&] {
    PDIClipNode result{node.box, nullptr, false};
    auto polygon = std::allocate_shared<PDIClipPolygon>(std::pmr::polymorphic_allocator<>(memory_),
                                                        PDIClipPolygon{PDIGlueList(memory_), FillRule::NonZero});
    bool same = false;  // the clip's own polygon is the intersection
    if (path.points().size() >= 2) {
      PDIGlueList cut(memory_);
      cut = path;
      cut.PDIClipPathToRect(node.bounds().widened(1.0f));
      cut.PDIGlueDropDegenerate();
      // A rectangle that holds every point of the other region meets it in that region itself,
      // kept under its own rule: so it clips exactly as it would alone, where the sweep's
      // trapezoids would move the region's slanted edges by their rounding.
      const auto reach = [](const PDIClipPolygon& p) -> const PDIBox& {
        if (!p.reach) p.reach = PDIGlueReach(p.list);
        return *p.reach;
      };
      if (!node.polygon || (node.polygon->rectangle && reach(*node.polygon).contains(PDIGlueReach(cut)))) {
        polygon->list = std::move(cut);
        polygon->rule = rule;
      } else if (PDIGlueIsExactRect(cut) && PDIGlueReach(cut).contains(reach(*node.polygon))) {
        same = true;
      } else {
        const PDIClipPolygon& from = *node.polygon;
        const PDISubpathIndex* index = nullptr;
        if (from.list.points().size() > kIndexedPoints) {
          // A path whose box holds the whole region (a shape's own rectangle within its frame)
          // meets every subpath, which the index would find one by one.
          if (!cut.box().contains(reach(from))) {
            if (!from.index)
              from.index =
                  std::allocate_shared<PDISubpathIndex>(std::pmr::polymorphic_allocator<>(memory_), from.list, memory_);
            index = from.index.get();
          }
        }
        sweptEdges_ += PDIPolygonIntersect(from.list, from.rule, cut, rule, polygon->list, memory_, index);
      }
    }
    polygon->rectangle = PDIGlueIsExactRect(polygon->list);
    if (same) {
      result.polygon = node.polygon;
    } else if (polygon->list.points().size() < 2) {
      result.empty = true;
    } else {
      result.polygon = std::move(polygon);
    }
    cacheFrom_ = node.polygon;
    cacheBox_ = node.box;
    cacheRule_ = rule;
    auto kept = std::allocate_shared<PDIGlueList>(std::pmr::polymorphic_allocator<>(memory_), memory_);
    *kept = path;
    cachePath_ = std::move(kept);
    cacheResult_ = result;
    cacheValid_ = true;
    node = std::move(result);
    return GlueResult::Ok;
  });
}

}  // namespace xpsrender
