// The element layer: every XML part is read through it, over expat.
//
// The layer keeps a stack of open elements, checks each child against its parent's content model
// and each attribute against its element's table, applies markup compatibility, and calls three
// callbacks per element: Start when it opens, Child when a finished child hands up a resource, End
// when it closes. The first failure stops the parse; then the End of every open element runs once
// with that code. Parsing is incremental: bytes arrive in whatever pieces their stream gives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "xps/container/part.h"
#include "xps/markup/resource.h"
#include "xps/markup/schema.h"
#include "xps/markup/text_stack.h"

namespace xpsrender {

// The parsed value of one attribute. Which fields it uses depends on the attribute's kind. Texts
// live until the element's End returns: what outlives the element copies them.
struct AttributeValue {
  std::string_view text;  // texts and part names, and the text of kinds that the page content parses
  double number = 0;
  std::int32_t integer = 0;            // booleans, integers and enumeration indices
  const Namespace* ns = nullptr;       // of a QName
  std::shared_ptr<const void> object;  // a namespace list, or what a later reader made of the text
};

// A namespace list as mc:Ignorable, mc:MustUnderstand and Requires give it.
struct NamespaceList {
  explicit NamespaceList(pmContext& memory) : namespaces(&memory), declared(&memory), uris(&memory) {}
  std::pmr::vector<const Namespace*> namespaces;
  std::pmr::vector<Namespace> declared;  // the entries of namespaces that are not known
  std::pmr::string uris;
};

struct ElementRecord {
  const ElementEntry* entry = nullptr;
  ResourcePointer resource;
  std::uint32_t present = 0;   // bit i: attribute i was parsed
  std::uint32_t written = 0;   // the layer's own: bit i, attribute i's value was given text to parse
  std::uint32_t borrowed = 0;  // the layer's own: bit i, attribute i's text is the markup's, not a copy
  // A callback that sets a value sets its bit in `present` too: the values are released by those
  // bits when the element closes, and the next element at its depth finds the others clear.
  std::span<AttributeValue> values;
  std::array<std::uint32_t, 4> work{};  // the callbacks' own
  void* state = nullptr;

  bool has(std::size_t attribute) const { return (present >> attribute & 1U) != 0; }
  const AttributeValue& operator[](std::size_t attribute) const { return values[attribute]; }
};

class XPSParser;

using StartCallback = XPSResult (*)(XPSParser& parser, ElementRecord& record, const char** attributes);
using ChildCallback = XPSResult (*)(XPSParser& parser, ElementRecord& parent, ResourcePointer resource);
using EndCallback = XPSResult (*)(XPSParser& parser, ElementRecord& record, XPSResult code);

struct ElementCallbacks {
  StartCallback start;
  ChildCallback child;
  EndCallback end;
};

// Parses all attributes of the class; and releases them, passing the code on.
XPSResult XPSGeneratedStart(XPSParser& parser, ElementRecord& record, const char** attributes);
XPSResult XPSGeneratedEnd(XPSParser& parser, ElementRecord& record, XPSResult code);
XPSResult XPSNoChild(XPSParser& parser, ElementRecord& parent, ResourcePointer resource);

// The callbacks of every element. It starts with the generated ones and markup compatibility;
// each reader of a kind of part installs its own.
class ElementHandlers {
 public:
  ElementHandlers();
  void set(ElementId id, ElementCallbacks callbacks) { callbacks_[id] = callbacks; }
  const ElementCallbacks& operator[](ElementId id) const { return callbacks_[id]; }

 private:
  std::array<ElementCallbacks, kElementCount> callbacks_;
};

// Nesting deeper than this is refused: drawing and releasing what the elements make recurse.
constexpr std::size_t kMaxElementDepth = 256;
// A tag, or any other token of the markup, longer than this is refused. A token is held whole while
// it is read, in expat's buffer and again in its attribute values; the longest that producers write
// are a Path's Data and a Glyphs' Indices, a few MB.
constexpr std::size_t kMaxTokenBytes = std::size_t{128} << 20;

struct ParserContext {
  pmContext& memory;
  MessageLog& log;
  const ElementHandlers& handlers;
  std::size_t maxTokenBytes = kMaxTokenBytes;
};

class XPSParser {
 public:
  static XPSResult XPSParserCreate(const ParserContext& context, std::string_view partName, ElementId root,
                                   pmUnique<XPSParser>& parser);
  XPSParser(const XPSParser&) = delete;
  XPSParser& operator=(const XPSParser&) = delete;
  ~XPSParser();

  // Feeds the part's bytes, not finally.
  XPSResult XPSParseStream(PartPointer part);
  XPSResult XPSParseBuffer(ByteSpan data, bool final);

  // For Start callbacks: parses the attributes into the record. Attributes outside `allowed` are
  // parsed but make the result UnsupportedAttribute. The texts of the attributes in `startOnly`
  // whose kind the page content parses are not copied: the callback reads them before it returns,
  // and the layer then empties them, since they are the markup's own and go with its buffer.
  XPSResult XPSParseAttributes(ElementRecord& record, const char** attributes, std::uint32_t allowed,
                               std::uint32_t startOnly = 0);
  // Releases the parsed values; the record then has none.
  XPSResult XPSParserFreeAttributes(ElementRecord& record);
  XPSResult XPSAttributeNotSupported(const ElementRecord& record, std::uint32_t supported);

  // The resource of the document element.
  ResourcePointer takeRootResource() { return std::move(rootResource_); }
  void setUserContext(void* context) { userContext_ = context; }
  void* userContext() const { return userContext_; }
  // Text of the open elements, released when the element that asked for it ends.
  std::optional<std::string_view> copyText(std::string_view text) { return texts_.copy(text); }

  pmContext& memory() const { return memory_; }
  MessageLog& log() const { return log_; }
  std::string_view partName() const { return partName_; }

  // The URI bound to a prefix where the parse stands; the empty prefix gives the default namespace.
  std::optional<std::string_view> XPSLookupPrefix(std::string_view prefix) const;
  // Some declaration in scope binds a prefix to the namespace of markup compatibility.
  bool bindsCompatibility() const { return compatibilityBindings_ != 0; }
  // The namespace that an open element declared ignorable under this URI, or null.
  const Namespace* XPSNamespaceLookupDeclared(std::string_view uri) const;
  // The known or declared namespace of a URI, or null.
  const Namespace* resolveNamespace(std::string_view uri) const;

  // Character data inside the element whose Start installs it, until its End.
  using TextCallback = XPSResult (*)(XPSParser& parser, void* context, std::string_view text);
  void setTextHandler(TextCallback callback, void* context);

  // For the markup-compatibility callbacks.
  struct Entry;
  Entry* topEntry();
  Entry* entryBelow(const Entry* entry);
  void skipContent() {
    skipDepth_ = 1;
    swallowEnd_ = false;
  }

 private:
  XPSParser(const ParserContext& context, std::string_view partName, ElementId root);

  friend struct ExpatHandlers;
  void onStart(const char* name, const char** attributes);
  void onEnd(const char* name);
  void onText(std::string_view text);
  void stop(XPSResult code);
  XPSResult unwind(XPSResult code);
  struct Position {
    std::uint64_t line;
    std::uint64_t column;
  };
  Position position() const;                  // of expat's current event, within the stream being fed
  bool tokenTooLong(std::uint64_t bytes);     // and then stops the parse
  XPSResult feed(ByteSpan data, bool final);  // straight to expat
  void popEntry();

  pmContext& memory_;
  MessageLog& log_;
  const ElementHandlers& handlers_;
  std::pmr::string partName_;
  std::pmr::string streamName_;
  std::uint64_t streamLine_ = 0;
  std::uint64_t streamColumn_ = 0;
  XPSResult pending_ = XPSResult::Ok;
  bool stopped_ = false;
  bool expatFailed_ = false;  // then expat is not fed again
  bool rootBegun_ = false;
  void* expat_ = nullptr;
  std::size_t maxTokenBytes_;
  // expat scans an unfinished token again from its start whenever bytes arrive, so while one is
  // unfinished the bytes are held back here until they at least double it.
  std::pmr::vector<std::uint8_t> held_;
  std::uint64_t fed_ = 0;         // bytes given to expat
  std::uint64_t unfinished_ = 0;  // of them, those of the token that expat has not finished
  std::uint32_t skipDepth_ = 0;
  bool swallowEnd_ = false;
  void* userContext_ = nullptr;
  ResourcePointer rootResource_;
  TextCallback textCallback_ = nullptr;
  void* textContext_ = nullptr;
  std::size_t textDepth_ = 0;
  ContentModel rootModel_;
  struct Binding;
  std::pmr::vector<Binding> bindings_;
  std::size_t compatibilityBindings_ = 0;      // of bindings_, those to markup compatibility's URI
  std::pmr::vector<pmUnique<Entry>> entries_;  // [0] is the base entry; kept for reuse
  std::size_t depth_ = 0;                      // open elements
  TextStack texts_;
  // The last relative URI resolved against the part's name, and what it resolved to: writers name
  // the same font or image on element after element.
  struct ResolvedUri {
    std::pmr::string uri;
    std::pmr::string name;
    bool valid = false;
  };
  ResolvedUri resolvedUri_;
  // The last value that each attribute of the tables gave, for the kinds whose value the text
  // alone gives: pages of many paths write the same StrokeThickness and line caps on path after
  // path. A slot for each index of the tables; a text longer than the room is not kept.
  struct RememberedValue {
    const AttributeEntry* attribute = nullptr;
    std::array<char, 15> text{};
    std::uint8_t size = 0;
    double number = 0;
    std::int32_t integer = 0;
    // The value kept for this attribute and text, into the value; false where none is.
    bool recall(const AttributeEntry& entry, std::string_view value, AttributeValue& into) const;
    void keep(const AttributeEntry& entry, std::string_view value, const AttributeValue& parsed);
  };
  std::array<RememberedValue, kMaxAttributes> remembered_{};
  // The value of the attribute at `index` of the element's table, parsed or as kept.
  XPSResult readAttributeValue(std::size_t index, const AttributeEntry& attribute, std::string_view value,
                               AttributeValue& into);

  friend XPSResult parseAttributeValue(XPSParser& parser, const AttributeEntry& attribute, std::string_view text,
                                       AttributeValue& value);
  friend ResolvedUri& lastResolvedUri(XPSParser& parser);
};

// Whether the text is a valid key or name: '_' or a letter, then '_', letters, marks and digits, by
// the letter classes of Unicode.
bool XPSRMIsXmlName(std::string_view text);

// Parses a whole part with a fresh parser and returns what the document element made.
XPSResult XPSParse(const ParserContext& context, PartPointer part, ElementId root, void* userContext,
                   ResourcePointer& rootResource);

}  // namespace xpsrender
