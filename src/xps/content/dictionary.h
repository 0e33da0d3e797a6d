// Resource dictionaries: the keyed resources of a FixedPage or Canvas, found by StaticResource
// references while the page is parsed, innermost dictionary first.
//
// Each parse keeps a stack of levels. A FixedPage or Canvas shares the level of its nearest owner
// until it declares a dictionary of its own, which pushes a level for it; its end pops that level
// or gives back its share. A dictionary that a Source names lives in a part of its own, is parsed
// once and hangs on that part, shared by every page that names it; the level that holds it refuses
// additions.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "xps/content/resources.h"
#include "xps/job.h"

namespace xpsrender {

class RelationshipSet;
class XPSGeometry;
class XPSGlyphsDrawable;
class XPSPathDrawable;
class XPSSolidColorBrush;

// Keyed resources, ordered by key in the order of unsigned bytes; every key once. A key is never
// changed once its resource is filed.
class XPSDictionary final : public XPSContentResource {
 public:
  // Dictionaries beyond this many entries are refused.
  static constexpr std::size_t kMaxEntries = 0x1FFFFFF1;

  // Orders entries by their keys, and finds them by a key alone.
  struct KeyOrder {
    using is_transparent = void;
    using Entry = std::shared_ptr<XPSContentResource>;
    bool operator()(const Entry& a, const Entry& b) const { return std::string_view(a->key) < b->key; }
    bool operator()(const Entry& a, std::string_view b) const { return std::string_view(a->key) < b; }
    bool operator()(std::string_view a, const Entry& b) const { return a < std::string_view(b->key); }
  };

  explicit XPSDictionary(std::pmr::memory_resource* memory)
      : XPSContentResource(ResourceKind::Dictionary, memory), entries(memory) {}
  // Null when no entry has the key.
  ResourcePointer find(std::string_view wanted) const;
  std::size_t size() const { return entries.size(); }

  // A tree rather than a sorted array: producers file their keys in any order, and a dictionary
  // of many thousands that arrive in descending order would otherwise move every entry each time.
  std::pmr::set<std::shared_ptr<XPSContentResource>, KeyOrder> entries;
};

struct XPSDictionaryLevel {
  std::uint32_t sharing = 0;  // FixedPage and Canvas elements beyond the owner that use the level
  std::shared_ptr<XPSDictionary> dictionary;
  bool remote = false;  // the dictionary came from a Source part and must not change
};

// What the page content keeps for one parse. The parse's user context points at it.
struct XPSContentContext {
  XPSContentContext(XPSJob& contentJob, RelationshipSet* partRelationships);

  XPSJob& job;
  RelationshipSet* relationships;  // of the part being parsed; its required resources
  PDIState* state = nullptr;       // where drawables are drawn
  XPSContentColors* colors = nullptr;
  bool remotePart = false;  // the part is itself a remote dictionary
  std::optional<std::pmr::vector<XPSDictionaryLevel>> dictionaries;
  // Brushes of the sRGB and scRGB colours that Fill and Stroke write, shared by the elements that
  // write the same text: a page of thousands of paths names a few colours. Slots by the text's hash.
  std::array<std::shared_ptr<XPSSolidColorBrush>, 64> solidBrushes;
  // The black brush that each Glyphs with a Fill keeps for pages that print all text black, made
  // when the first one asks.
  std::shared_ptr<XPSResource> blackBrush;
  // The drawables of the last Path and Glyphs, and the last geometry and transform that attributes
  // wrote, for the next ones.
  XPSSpareResource<XPSPathDrawable> sparePath;
  XPSSpareResource<XPSGlyphsDrawable> spareGlyphs;
  XPSSpareResource<XPSGeometry> spareGeometry;
  XPSSpareResource<XPSMtrix> spareTransform;
  // The last matrix that an attribute's text gave, by that text: elements in a row often write the
  // same RenderTransform, whose numbers are then read once. The numbers depend on the text alone.
  class LastMatrix {
   public:
    bool holds(std::string_view text) const { return valid_ && std::string_view(text_.data(), size_) == text; }
    const std::array<double, 6>& values() const { return values_; }
    // Keeps what a text gave; a text longer than the room is not kept.
    void keep(std::string_view text, const std::array<double, 6>& values) {
      valid_ = text.size() <= text_.size();
      if (!valid_) return;
      size_ = text.copy(text_.data(), text.size());
      values_ = values;
    }

   private:
    std::array<char, 64> text_{};
    std::size_t size_ = 0;
    std::array<double, 6> values_{};
    bool valid_ = false;
  } lastMatrix;
  // The text that the spare geometry was read from, while the spare is marked as holding its
  // figures: a Path's Data often repeats the last one's, but for its fill rule, as a fill and then
  // its stroke write it. Only short texts are kept, which bounds what the spare keeps alive between
  // one Path and the next.
  class LastGeometryText {
   public:
    static constexpr std::size_t kMaxSize = 1024;
    std::string_view text() const { return {text_.data(), size_}; }
    // Keeps the text; false, and nothing kept, for one longer than the room.
    bool keep(std::string_view text) {
      size_ = text.size() <= text_.size() ? text.size() : 0;
      std::memcpy(text_.data(), text.data(), size_);
      return size_ == text.size();
    }

   private:
    std::array<char, kMaxSize> text_{};
    std::size_t size_ = 0;
  } lastGeometryText;
  // The geometry that the last text too long for lastGeometryText built, with that text: a page
  // that writes one long Clip on each of its elements reads it once, and the elements share the
  // geometry, and so the clip that the first one made. Held to the next long text or the page's end.
  struct LongGeometryText {
    std::pmr::string text;
    std::shared_ptr<XPSGeometry> geometry;
  } longGeometryText;
};

XPSContentContext* XPSContentContextOf(XPSParser& parser);

// A fresh resource of the kind that the context keeps in `spare`: the spare, where the parse has a
// context, or a new one. Null when memory is short.
template <typename T>
std::shared_ptr<T> XPSFreshResource(XPSParser& parser, XPSSpareResource<T> XPSContentContext::* spare) {
  XPSContentContext* context = XPSContentContextOf(parser);
  return context != nullptr ? (context->*spare).take(parser.memory()) : XPSNewResource<T>(parser.memory());
}

// Makes every spare that nothing else holds new, the drawables first: for a parent that has drawn a
// child and let it go, so that what the child held (brushes, fonts, its geometry and transform)
// goes when it would have gone with the child.
void XPSReleaseSpares(XPSParser& parser);

// A remote dictionary part's slot: its dictionary once parsed, and whether it is being parsed now.
struct XPSRemoteDictionarySlot {
  bool inProgress = false;
  std::shared_ptr<XPSDictionary> dictionary;
  // Its part has been parsed whole once. The resources that it names were then checked against the
  // required resources of the page that named it first, and those checks stand: a dictionary let go
  // and parsed again for a later page gives what the first parse gave, whatever that page lists.
  bool parsedOnce = false;
  // Its place among the job's parsed dictionaries, while it holds one.
  std::optional<std::pmr::list<XPSParsedDictionary>::iterator> place;
};

// The levels, for the Start and End of FixedPage and Canvas.
XPSResult XPSRMIncrementDictionaryStack(XPSParser& parser);
XPSResult XPSRMDecrementDictionaryStack(XPSParser& parser);

// The resource filed under the key, innermost level first; null when none is.
ResourcePointer XPSRMLookup(XPSParser& parser, std::string_view key);
// Files the resource under its key in the top level. A key already filed keeps its first resource.
XPSResult XPSRMAddResource(XPSParser& parser, std::shared_ptr<XPSContentResource> resource);

// The key of "{StaticResource key}", or nothing when the text is not a reference.
std::optional<std::string_view> XPSRMParseStaticResource(std::string_view text);

// The x:Key attribute: allowed only on a direct child of a ResourceDictionary, and a valid key.
XPSResult XPSRMKeyCheck(XPSParser& parser, const ElementRecord& record, std::size_t keyAttribute);
// A reference attribute: WrongType when the text is not a reference, InvalidValue for a bad key,
// Undefined when no level holds the key.
XPSResult XPSRMStaticResourceParse(XPSParser& parser, std::string_view text, ResourcePointer& resource);

// An object-valued attribute that may name a resource: Ok with the resource when the text is a
// reference that resolves to the expected kind; InvalidValue when it resolves to another kind;
// WrongType when it does not resolve, so the caller reads the attribute's own syntax.
// Only a text that opens with a brace can be a reference: most values are told apart here, inline.
inline bool XPSMayBeReference(std::string_view text) { return !text.empty() && text.front() == '{'; }

template <typename T>
XPSResult XPSResolveReference(XPSParser& parser, std::string_view text, const char* kindName,
                              ResourcePointer& resource) {
  if (!XPSMayBeReference(text)) return XPSResult::WrongType;
  ResourcePointer referenced;
  if (XPSRMStaticResourceParse(parser, text, referenced) != XPSResult::Ok) return XPSResult::WrongType;
  if (!XPSResourceAs<T>(referenced))
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Resource '%s' is not a %s", text, kindName);
  resource = std::move(referenced);
  return XPSResult::Ok;
}

// An attribute that only names a resource (OpacityMask, Visual): Ok with the resource; WrongType,
// unlogged, when the text is not a reference; the reference's own failure when it does not
// resolve (InvalidValue for a bad key, Undefined for a key no level holds); InvalidValue when it
// names another kind.
template <typename T>
XPSResult XPSResolveReferenceOnly(XPSParser& parser, std::string_view text, const char* kindName,
                                  ResourcePointer& resource) {
  if (!XPSMayBeReference(text)) return XPSResult::WrongType;
  ResourcePointer referenced;
  RETURN_IF_FAILED(XPSRMStaticResourceParse(parser, text, referenced));
  if (!XPSResourceAs<T>(referenced))
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Resource '%s' is not a %s", text, kindName);
  resource = std::move(referenced);
  return XPSResult::Ok;
}

void installDictionaryHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
