// The objects that page elements hand up: brushes, drawables, transforms, geometries and resource
// dictionaries, and the rules every page element shares.
//
// Every resource carries its x:Key (empty without one), moved in by the element that made it. A
// resource is shared: the element that stores it, a dictionary level, an attribute that names it
// and a Draw call each hold a reference. Object-valued attributes (Fill, Data, RenderTransform ...)
// hold their resource in the attribute value, whether it came from the attribute's text, from a
// StaticResource reference or from the property element; the element cannot tell them apart.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "graphics/geometry/matrix.h"
#include "xps/markup/parser.h"

namespace xpsrender {

struct XPSJob;
class PDIState;

class XPSContentResource : public XPSResource {
 public:
  XPSContentResource(ResourceKind kind, std::pmr::memory_resource* memory) : XPSResource(kind), key(memory) {}
  std::pmr::string key;
};

// What Draw answers besides a failure: Ok when something was drawn, Special when nothing was (the
// clip leaves nothing visible); both are success to every caller.
inline bool XPSDrawSucceeded(XPSResult code) { return code == XPSResult::Ok || code == XPSResult::Special; }

// A Path, a Canvas or a Glyphs run. Draw leaves the graphics state as it found it: CTM, clip level,
// constant alpha, soft masks, groups, and an empty current path.
class XPSDrawable : public XPSContentResource {
 public:
  explicit XPSDrawable(std::pmr::memory_resource* memory) : XPSContentResource(ResourceKind::Drawable, memory) {}
  virtual XPSResult draw(XPSJob& job, PDIState& state) = 0;
};

// Draw consumes the reference it is given: a caller that keeps the drawable passes a copy.
inline XPSResult XPSDraw(std::shared_ptr<XPSDrawable> drawable, XPSJob& job, PDIState& state) {
  return drawable->draw(job, state);
}

// Brush types, numbered as the graphics layer's brushes are.
enum class XPSBrushType : std::uint32_t { Solid = 0, Image = 1, Visual = 2, LinearGradient = 3, RadialGradient = 4 };

// The element that makes a brush of the type, for messages.
constexpr std::string_view XPSBrushElementName(XPSBrushType type) {
  constexpr std::string_view kNames[] = {"SolidColorBrush", "ImageBrush", "VisualBrush", "LinearGradientBrush",
                                         "RadialGradientBrush"};
  return kNames[static_cast<std::uint32_t>(type)];
}

struct DLColorSpace;
class RMSpaceTable;
class CSProfile;
class CSProfileCache;
class CSTransformCache;

// The kinds of object whose colours are managed apart; each is also its class on the tag plane.
enum class XPSObjectKind : std::uint32_t { None = 0, Text = 1, Graphics = 2, Images = 3 };

// A colour as an XPS colour string gives it: sRGB components as written, scRGB ones linear, and a
// ContextColor's values in its profile's space.
struct XPSParsedColor {
  enum class Space : std::uint8_t { SRGB, ScRGB, Context };
  Space space = Space::SRGB;
  float alpha = 1;
  std::array<float, 8> components{};
  std::uint32_t count = 0;
  std::string_view profile;  // the URI of a ContextColor, within the text
};

// The Lab of an sRGB or scRGB colour (components clamped to 0..1), as the colour layer encodes it
// (L / 100, (a + 128) / 255, (b + 128) / 255), under the D50 white.
std::array<float, 3> XPSFormulaLab(const XPSParsedColor& color);

// XPSFormulaLab of the colours asked for, the last two remembered: a gradient's runs compare the
// colour that each run started with against colour after colour, and start the next run with the
// colour that ended the last.
class XPSRecentLabs {
 public:
  std::array<float, 3> lab(const XPSParsedColor& color);

 private:
  struct Known {
    bool filled = false;
    XPSParsedColor::Space space = XPSParsedColor::Space::SRGB;
    std::array<std::uint32_t, 3> bits{};  // the components as stored: one value, one Lab
    std::array<float, 3> lab{};
  };
  std::array<Known, 2> known_;
  std::size_t latest_ = 0;
};

// Colours alike within `tolerance`, given their Lab values: alphas that differ by at most
// tolerance / 100, and Lab values whose squared distance is below tolerance² / 10000. Nothing is
// alike within 0.
bool XPSLabAlike(const std::array<float, 3>& a, float alphaA, const std::array<float, 3>& b, float alphaB,
                 float tolerance);

// What the page content needs of the colour manager: the device colour of an XPS colour (set in
// the graphics state, with the constant alpha multiplied by the colour's own alpha), the colour
// space in which transparency groups blend, and the colour converter of a kind of object, which a
// device takes through DLSetColorConverter; null for none.
//
// The kind in force decides how what is drawn is converted and screened and how it is tagged:
// setting it hands the kind's converter to the current device and sets the kind's class.
class XPSContentColors {
 public:
  virtual XPSResult XPSSetColor(XPSJob& job, PDIState& state, std::string_view color) = 0;
  // Sets a colour that a brush computed: an alpha and three linear scRGB values, as XPSSetColor
  // sets the text that XPSWriteScRGBColor writes of them. Here that text is written
  // and set; a colour manager may take the values as reading the text would give them.
  virtual XPSResult XPSSetComputedColor(XPSJob& job, PDIState& state, const std::array<float, 4>& values);
  // Whether two colours look alike within `tolerance` (see XPSLabAlike), as a gradient merges its
  // neighbouring bands. Here sRGB and scRGB colours are compared; a ContextColor, whose profile
  // only the colour manager reads, is refused.
  virtual XPSResult XPSColorsEquivalent(XPSJob& job, const XPSParsedColor& a, const XPSParsedColor& b, float tolerance,
                                        bool& equal);
  // The colour in sRGB or scRGB (`into`), its alpha kept, as a gradient takes stops of different
  // spaces into the one it interpolates in. Here sRGB and scRGB convert by their formulas; a
  // ContextColor, whose profile only the colour manager reads, is refused.
  virtual XPSResult XPSColorConv(XPSJob& job, const XPSParsedColor& color, XPSParsedColor::Space into,
                                 XPSParsedColor& converted);
  // The page's blend space when it is sRGB or scRGB; none when it is an ICC profile.
  virtual std::optional<XPSParsedColor::Space> XPSBlendFormulaSpace() const { return XPSParsedColor::Space::SRGB; }
  virtual XPSResult XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) = 0;
  virtual std::shared_ptr<RMSpaceTable> XPSObjectConverter(XPSObjectKind) { return nullptr; }
  // The page's source profile for samples of `channels` that carry no profile of their own: one
  // of RGB or of CMYK, as the page's PrintTicket names it; null when it names none of that kind.
  virtual std::shared_ptr<CSProfile> XPSSourceProfile(std::uint32_t channels) const {
    (void)channels;
    return nullptr;
  }
  // The job's profiles and sampled conversion tables, for the built-in profiles and the tables
  // that every image of the job shares; null where the colour manager keeps none, and a brush
  // then keeps its own. What a brush opens from the job's own bytes stays with the brush.
  virtual CSProfileCache* XPSJobProfiles() { return nullptr; }
  virtual CSTransformCache* XPSJobTables() { return nullptr; }
  virtual XPSResult XPSSetObjectKind(XPSJob& job, PDIState& state, XPSObjectKind kind) {
    (void)job;
    (void)state;
    current_ = kind;
    return XPSResult::Ok;
  }
  XPSObjectKind XPSCurrentObjectKind() const { return current_; }

 protected:
  ~XPSContentColors() = default;
  XPSObjectKind current_ = XPSObjectKind::None;
};

// An sRGB value (0 to 1, clamped) as linear scRGB: how brushes write a colour they computed.
inline float XPSSRGBDecoded(float encoded) {
  const float c = std::clamp(encoded, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The text "sc#A,R,G,B" of an alpha and three scRGB values, in `text`: each value as the colour
// syntax reads it, plain digits to seven decimals and never an exponent. Empty when it does not fit.
std::string_view XPSWriteScRGBColor(std::span<char> text, const std::array<float, 4>& values);

class XPSBrush : public XPSContentResource {
 public:
  XPSBrush(XPSBrushType type, std::pmr::memory_resource* memory, XPSContentColors* contentColors)
      : XPSContentResource(ResourceKind::Brush, memory), brushType(type), colors(contentColors) {}
  // Fills the current path by the rule, and empties it. The graphics state is left as it was.
  virtual XPSResult XPSBrushFill(XPSJob& job, PDIState& state, FillRule rule) = 0;

  XPSBrushType brushType;
  double opacity = 1.0;
  XPSContentColors* colors;  // null before the colour manager is set up
};

// An affine transform, kept both as the graphics layer's matrix and at full precision.
class XPSMtrix final : public XPSContentResource {
 public:
  explicit XPSMtrix(std::pmr::memory_resource* memory) : XPSContentResource(ResourceKind::Transform, memory) {}
  PDIMatrix matrix;
  std::array<double, 6> values{1, 0, 0, 1, 0, 0};  // m11, m12, m21, m22, dx, dy
};

class XPSDictionary;
class XPSGeometry;

template <typename T>
constexpr ResourceKind kResourceKindOf = std::is_base_of_v<XPSDrawable, T> ? ResourceKind::Drawable
                                         : std::is_base_of_v<XPSBrush, T>  ? ResourceKind::Brush
                                         : std::is_same_v<XPSMtrix, T>     ? ResourceKind::Transform
                                         : std::is_same_v<XPSGeometry, T>  ? ResourceKind::Geometry
                                                                           : ResourceKind::Dictionary;

// The class that every resource of a kind is: each kind is set only by that class's constructor.
template <typename T>
constexpr bool kIsKindBase =
    std::is_same_v<T, XPSDrawable> || std::is_same_v<T, XPSBrush> || std::is_same_v<T, XPSMtrix> ||
    std::is_same_v<T, XPSGeometry> || std::is_same_v<T, XPSDictionary>;

// The resource as the kind a slot expects; null when it is of another kind (a geometry named as a
// Fill), which the caller refuses with InvalidValue. The kind alone decides for a kind's own class,
// which every element's slots ask for; a final class (a canvas among drawables) is told by its type.
// This one takes no reference: the object lives as long as what holds `resource`.
template <typename T>
T* XPSObjectAs(XPSResource* resource) {
  if (resource == nullptr || resource->kind() != kResourceKindOf<T>) return nullptr;
  if constexpr (kIsKindBase<T>) {
    return static_cast<T*>(resource);
  } else if constexpr (std::is_final_v<T>) {
    return typeid(*resource) == typeid(T) ? static_cast<T*>(resource) : nullptr;
  } else {
    return dynamic_cast<T*>(resource);
  }
}

template <typename T>
std::shared_ptr<T> XPSResourceAs(const ResourcePointer& resource) {
  T* const object = XPSObjectAs<T>(resource.get());
  return object != nullptr ? std::shared_ptr<T>(resource, object) : nullptr;
}

// The same of a resource that the caller lets go: its reference moves over to the answer. A
// resource of another kind stays where it was.
template <typename T>
std::shared_ptr<T> XPSResourceAs(ResourcePointer&& resource) {
  T* const object = XPSObjectAs<T>(resource.get());
  return object != nullptr ? std::shared_ptr<T>(std::move(resource), object) : nullptr;
}

// The resource an object-valued attribute holds, and storing one there (setting its present bit).
ResourcePointer XPSAttributeResource(const AttributeValue& value);
void XPSSetAttributeResource(ElementRecord& record, std::size_t attribute, ResourcePointer resource);

// XPSResourceAs of the resource that the attribute holds. The kind is told from the object itself,
// and only a match takes a reference, one that shares the value's own: each slot of each element
// asks this, and a resource made first would take and drop a reference of its own.
template <typename T>
std::shared_ptr<T> XPSAttributeResourceAs(const AttributeValue& value) {
  // What an attribute holds was stored as a resource (XPSSetAttributeResource).
  auto* resource = const_cast<XPSResource*>(static_cast<const XPSResource*>(value.object.get()));
  T* const object = XPSObjectAs<T>(resource);
  return object != nullptr ? std::shared_ptr<T>(value.object, object) : nullptr;
}

// The failure of an attribute slot that holds a resource of another kind.
XPSResult XPSAttributeOfWrongKind(XPSParser& parser, const ElementRecord& record, std::size_t attribute);

// The attribute slot of the expected kind, or InvalidValue with a message naming the attribute.
template <typename T>
XPSResult XPSAttributeAs(XPSParser& parser, const ElementRecord& record, std::size_t attribute,
                         std::shared_ptr<T>& out) {
  out.reset();
  if (!record.has(attribute)) return XPSResult::Ok;
  out = XPSAttributeResourceAs<T>(record[attribute]);
  return out ? XPSResult::Ok : XPSAttributeOfWrongKind(parser, record, attribute);
}

// XPSAttributeAs for an element that is done with the attribute, as its End is once it has built
// its resource: the slot's reference moves into `out`, and the slot is left without it.
template <typename T>
XPSResult XPSTakeAttributeAs(XPSParser& parser, ElementRecord& record, std::size_t attribute, std::shared_ptr<T>& out) {
  out.reset();
  if (!record.has(attribute)) return XPSResult::Ok;
  AttributeValue& value = record.values[attribute];
  T* const object = XPSObjectAs<T>(const_cast<XPSResource*>(static_cast<const XPSResource*>(value.object.get())));
  if (object == nullptr) return XPSAttributeOfWrongKind(parser, record, attribute);
  out = std::shared_ptr<T>(std::move(value.object), object);
  return XPSResult::Ok;
}

// The key of the element's x:Key attribute moves into the resource.
XPSResult XPSMoveKey(const ElementRecord& record, std::size_t keyAttribute, XPSContentResource& resource);

// The record of the nearest enclosing element that is not a markup-compatibility wrapper, above
// the element whose record is given; null at the root.
ElementRecord* XPSEnclosingRecord(XPSParser& parser, const ElementRecord& record);

// The Child callback of every property element (Path.Fill, Canvas.Clip, PathGeometry.Transform,
// ...): it stores the resource into its owner's attribute, as if the attribute had given it.
XPSResult XPSPropertyElementChild(XPSParser& parser, ElementRecord& property, ResourcePointer resource);
void installPropertyElementHandlers(ElementHandlers& handlers);

// Makes a resource from the job's memory; null when memory is short.
template <typename T>
std::shared_ptr<T> XPSNewResource(pmContext& memory) {
  return memory.makeShared<T>(&memory);
}

// The last resource of a kind that a parse made, kept so that the next one may take its place.
// A page of many small Paths makes a drawable and a geometry for each and drops them as soon as
// the Path is drawn: once nothing else holds the kept one, it is made new where it stands, and
// the next resource costs no allocation. A fresh resource is what XPSNewResource makes, member
// for member; a resource that something else still holds is never touched. The kinds kept so
// take nothing from memory as they are made, so that making one new where it stands cannot fail.
template <typename T>
class XPSSpareResource {
 public:
  XPSSpareResource() = default;
  XPSSpareResource(const XPSSpareResource&) = delete;
  XPSSpareResource& operator=(const XPSSpareResource&) = delete;

  // A fresh resource: the kept one made new, when only this holds it, or else a new one, which is
  // then kept. Null when memory is short.
  std::shared_ptr<T> take(pmContext& memory) {
    marked_ = false;
    if (!release(memory)) {
      kept_ = XPSNewResource<T>(memory);
      memory_ = &memory;
    }
    fresh_ = false;
    return kept_;
  }

  // Makes the kept resource new when only this holds it and it is not marked, which lets go of all
  // that it held. Answers whether it is fresh now, to be taken.
  bool release(pmContext& memory) {
    static_assert(std::is_final_v<T>, "made new where it stands, the resource must be of its own class");
    if (!kept_ || marked_ || kept_.use_count() != 1 || memory_ != &memory) return false;
    if (!fresh_) {
      T* const object = kept_.get();
      std::destroy_at(object);
      std::construct_at(object, &memory);
      fresh_ = true;
    }
    return true;
  }

  // Marks the resource taken last as holding what its taker put there, for that taker to find again
  // with takeMarked: release leaves it as it stands, and the next take clears the mark. The taker
  // answers for what a marked resource keeps alive.
  void mark() { marked_ = kept_ != nullptr; }

  // Whether the kept resource is marked and only this holds it.
  bool marked(const pmContext& memory) const { return marked_ && memory_ == &memory && kept_.use_count() == 1; }
  // The kept resource as it stands, when it is marked and only this holds it; otherwise null.
  std::shared_ptr<T> takeMarked(const pmContext& memory) const { return marked(memory) ? kept_ : nullptr; }

 private:
  std::shared_ptr<T> kept_;
  pmContext* memory_ = nullptr;
  bool fresh_ = false;   // as made, since nothing has been given it
  bool marked_ = false;  // as its last taker left it, since that taker marked it
};

}  // namespace xpsrender
