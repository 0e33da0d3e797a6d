// The attributes that Path, Canvas and Glyphs share: the object-valued attributes whose text is
// read as the element starts (so that a StaticResource is found in the dictionaries in force
// there), and the render transform, clip, opacity and opacity mask that every drawing element
// draws under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "xps/content/geometry.h"
#include "xps/content/resources.h"

namespace xpsrender {

// What the text of an object-valued attribute names.
enum class XPSAttributeObject : std::uint8_t {
  Geometry,        // a geometry resource, or the abbreviated syntax
  Brush,           // a brush resource, or a colour
  Transform,       // a transform resource, or six numbers
  BrushReference,  // a brush resource only
};

struct XPSObjectAttribute {
  std::size_t index;  // in the element's attribute table
  XPSAttributeObject object;
};

// Turns the text of each of the attributes that the element gives, in the order listed, into the
// resource that the attribute then holds. The first failure ends it.
XPSResult XPSParseObjectAttributes(XPSParser& parser, ElementRecord& record,
                                   std::span<const XPSObjectAttribute> attributes);

// The listed attributes as bits of the element's table: their texts are read in Start alone, so
// the element layer need not copy them.
constexpr std::uint32_t XPSObjectAttributeBits(std::span<const XPSObjectAttribute> attributes) {
  std::uint32_t bits = 0;
  for (const XPSObjectAttribute& attribute : attributes) bits |= 1U << attribute.index;
  return bits;
}

struct XPSDrawingAttributes {
  std::shared_ptr<XPSMtrix> renderTransform;
  std::shared_ptr<XPSGeometry> clip;
  double opacity = 1.0;
  std::shared_ptr<XPSBrush> opacityMask;
};

// Where an element keeps the shared attributes in its attribute table.
struct XPSDrawingAttributeIndexes {
  std::size_t renderTransform, clip, opacity, opacityMask;
};

// Takes the shared attributes from the element as it ends; an attribute holding a resource of
// another kind fails.
XPSResult XPSReadDrawingAttributes(XPSParser& parser, const ElementRecord& record,
                                   const XPSDrawingAttributeIndexes& indexes, XPSDrawingAttributes& attributes);

// The attribute index of an element that takes no opacity mask.
inline constexpr std::size_t kNoOpacityMask = std::numeric_limits<std::size_t>::max();

// A page without transparency cannot show partial opacity, so an element ending there with its
// Opacity given and not exactly 1 (NaN included), or with an opacity mask, is refused: the
// warning is logged and NonOpaque answered. Ok otherwise, and always while transparency is on.
XPSResult XPSTransparencyRule(XPSParser& parser, const ElementRecord& record, std::size_t opacity,
                              std::size_t opacityMask = kNoOpacityMask);

}  // namespace xpsrender
