// The open-element records of the element layer, shared by its own files.
#pragma once

#include <array>
#include <memory>

#include "xps/markup/parser.h"

namespace xpsrender {

// Between the namespace URI and the local name in the names that expat reports.
inline constexpr char kSeparatorCharacter = ':';

// Where an element stands in its content model.
struct ContentState {
  const ContentModel* model = nullptr;
  std::uint8_t particle = 0;
  std::uint32_t count = 0;

  static ContentState start(const ContentModel* model) {
    return {model, static_cast<std::uint8_t>(model != nullptr && model->interleaved ? 1 : 0), 0};
  }
};

// The child element that the state allows next, which the state then moves past; or null.
const ElementEntry* XPSFindTransition(ContentState& state, const Namespace* ns, std::string_view local);
bool isAccepting(const ContentState& state);

// Pseudo elements of mc:ProcessContent: each takes the class of the ProcessContent template.
struct ProcessContentList {
  explicit ProcessContentList(pmContext& memory) : entries(&memory), names(&memory) {}
  std::pmr::vector<ElementEntry> entries;
  std::pmr::string names;
};

struct XPSParser::Entry {
  ContentState state;
  bool passThrough = false;
  // The known namespace that the start tag's name resolved to, else null. The end tag has the same
  // name, and a known namespace resolves alike wherever it stands.
  const Namespace* startNamespace = nullptr;
  std::shared_ptr<const NamespaceList> ignorable;
  std::shared_ptr<const ProcessContentList> processContent;
  ElementRecord record;
  std::array<AttributeValue, kMaxAttributes> values;
  TextStack::Mark texts;
};

// Value parsers of the attribute kinds, and their release.
XPSResult parseAttributeValue(XPSParser& parser, const AttributeEntry& attribute, std::string_view text,
                              AttributeValue& value);
// Most values hold no object, and then there is nothing to release.
inline void freeAttributeValue(AttributeValue& value) {
  value.text = {};
  value.number = 0;
  value.integer = 0;
  value.ns = nullptr;
  if (value.object) value.object.reset();
}

// The markup-compatibility attribute parsers.
XPSResult XPSMCNamespaceListParse(XPSParser& parser, std::string_view value,
                                  std::shared_ptr<const NamespaceList>& list);
XPSResult XPSMCProcessContentParse(XPSParser& parser, std::string_view value, const NamespaceList* ignorable,
                                   std::shared_ptr<const ProcessContentList>& list);
XPSResult XPSMCPreserveAttributesParse(XPSParser& parser, std::string_view value, const NamespaceList* ignorable);

void installMarkupCompatibility(std::array<ElementCallbacks, kElementCount>& callbacks);

inline constexpr ElementId kAlternateContent = elementId(NamespaceId::Compatibility, "AlternateContent");
inline constexpr ElementId kChoice = elementId(NamespaceId::Compatibility, "Choice");
inline constexpr ElementId kFallback = elementId(NamespaceId::Compatibility, "Fallback");
inline constexpr ElementId kProcessContent = elementId(NamespaceId::Compatibility, "ProcessContent");

}  // namespace xpsrender
