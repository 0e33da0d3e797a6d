// Markup compatibility: ignorable namespaces, the content they process, and AlternateContent.
#include <algorithm>

#include "xps/markup/parser_entry.h"

namespace xpsrender {
namespace {

// Splits at XML's white space, line breaks too, as the lists are white-space separated; runs of it
// separate.
template <typename Visit>
XPSResult forEachToken(std::string_view value, Visit visit) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  while (!value.empty()) {
    const std::size_t start = value.find_first_not_of(kWhiteSpace);
    if (start == std::string_view::npos) break;
    value.remove_prefix(start);
    // find_first_of gives npos for the last token, which min turns into the length left, so
    // remove_prefix stays in range.
    const std::size_t end = std::min(value.find_first_of(kWhiteSpace), value.size());
    RETURN_IF_FAILED(visit(value.substr(0, end)));
    value.remove_prefix(end);
  }
  return XPSResult::Ok;
}

// Compares URI text, not entry addresses, as the caller holds only a URI. No list at all means
// that nothing is ignorable, so a token fails its check while an empty value still passes.
bool isIgnorable(const NamespaceList* ignorable, std::string_view uri) {
  if (ignorable == nullptr) return false;
  return std::ranges::any_of(ignorable->namespaces, [&](const Namespace* ns) { return ns->uri == uri; });
}

// The tokens of ProcessContent, PreserveElements and PreserveAttributes: prefix ':' name, the
// prefix's namespace declared ignorable on the same element.
struct QualifiedTokenMessages {
  const char* noNamespace;
  const char* notIgnorable;
};

// Validates the list before anything is allocated and measures it for a fill that may follow:
// count is the number of tokens, bytes the total length of their local names.
XPSResult checkQualifiedTokens(XPSParser& parser, std::string_view value, const NamespaceList* ignorable,
                               const QualifiedTokenMessages& messages, std::size_t& count, std::size_t& bytes) {
  count = 0;
  bytes = 0;
  return forEachToken(value, [&](std::string_view token) {
    // The split is at the last colon, since a token may spell out a URI that has colons itself.
    // For "a:Foo" the colon is at 1 and bytes grows by 5 - 1 - 1 = 3; an unbound "urn:x:Foo" gives
    // "urn:x", taken as the URI as it stands.
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos)
      return XPSFail(parser.log(), XPSResult::InvalidAttribute, LogFormat(messages.noNamespace), token);
    const std::string_view prefix = token.substr(0, colon);
    const std::string_view uri = parser.XPSLookupPrefix(prefix).value_or(prefix);
    if (!isIgnorable(ignorable, uri))
      return XPSFail(parser.log(), XPSResult::InvalidAttribute, LogFormat(messages.notIgnorable), uri);
    ++count;
    bytes += token.size() - colon - 1;
    return XPSResult::Ok;
  });
}

ElementRecord* alternateContentOf(XPSParser& parser) {
  XPSParser::Entry* parent = parser.entryBelow(parser.topEntry());
  if (parent == nullptr || parent->record.entry == nullptr || parent->record.entry->id != kAlternateContent)
    return nullptr;
  return &parent->record;
}

// The entry whose content model an alternative continues: the one that encloses the AlternateContent.
XPSParser::Entry* enclosingOfAlternative(XPSParser& parser) {
  // The stack reads, from the top: the alternative, the AlternateContent, the enclosing element.
  // An entry without an element, such as the base of the stack, counts as no parent.
  XPSParser::Entry* alternate = parser.entryBelow(parser.topEntry());
  XPSParser::Entry* enclosing = alternate != nullptr ? parser.entryBelow(alternate) : nullptr;
  return enclosing != nullptr && enclosing->record.entry != nullptr ? enclosing : nullptr;
}

// allowed is a bit mask over the element's attribute table: 0 names none, 1 the first.
XPSResult parseWithoutClassAttributes(XPSParser& parser, ElementRecord& record, const char** attributes,
                                      std::uint32_t allowed) {
  const XPSResult code = parser.XPSParseAttributes(record, attributes, allowed);
  if (code != XPSResult::Ok) XPSLog(parser.log(), code, "Error from XPSParseAttributes");
  return code;
}

XPSResult missingParent(XPSParser& parser) {
  return XPSFail(parser.log(), XPSResult::StructureError, "Expected parent not found in parseStack");
}

XPSResult alternateContentStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  XPSResult code = parseWithoutClassAttributes(parser, record, attributes, 0);
  XPSParser::Entry* top = parser.topEntry();
  // The walk covers all open ancestors, not just the parent, so an AlternateContent is refused
  // however many elements lie between the two.
  for (XPSParser::Entry* below = parser.entryBelow(top); below != nullptr; below = parser.entryBelow(below)) {
    if (below->record.entry != nullptr && below->record.entry->id == kAlternateContent) {
      code = firstFailure(
          code, XPSFail(parser.log(), XPSResult::StructureError, "Nested AlternateContent element is illegal."));
      break;
    }
  }
  // The counters must be zero before the first alternative opens, as choiceStart and fallbackStart
  // update them through alternateContentOf.
  record.work = {};
  top->passThrough = true;
  return code;
}

XPSResult alternateContentEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  XPSResult own = XPSResult::Ok;
  constexpr std::size_t kChoiceCount = 2;
  // The missing Choice is reported only when nothing failed before, so an earlier failure is not
  // hidden behind it.
  if (code == XPSResult::Ok && record.work[kChoiceCount] == 0)
    own = XPSFail(parser.log(), XPSResult::InvalidTag, "Alternate Content Element without any Choice Elements");
  if (const XPSResult freed = parser.XPSParserFreeAttributes(record); freed != XPSResult::Ok)
    return XPSFail(parser.log(), freed, "Error from XPSParserFreeAttributes");
  return own != XPSResult::Ok ? own : code;
}

// The AlternateContent record's working fields.
enum AlternateField : std::size_t { kChoiceTaken, kFallbackSeen, kChoices };

// An alternative has no content model of its own: it starts from a copy of the enclosing element's
// state, so its children are matched as if they stood directly there. alternativeEnd copies the
// advanced state back, and the two must stay paired.
XPSResult alternativeStart(XPSParser& parser, ElementRecord& record, bool taken, XPSResult code) {
  XPSParser::Entry* top = parser.topEntry();
  if (XPSParser::Entry* enclosing = enclosingOfAlternative(parser)) {
    top->state = enclosing->state;
  } else {
    code = firstFailure(code, missingParent(parser));
  }
  // Skipped content moves no state, so the copy that alternativeEnd writes back for an alternative
  // not taken equals the one it got.
  if (!taken) parser.skipContent();
  top->passThrough = true;
  (void)record;
  return code;
}

XPSResult choiceStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  XPSParser::Entry* top = parser.topEntry();
  top->passThrough = true;
  RETURN_IF_FAILED(parseWithoutClassAttributes(parser, record, attributes, 1));
  XPSResult code = XPSResult::Ok;
  ElementRecord* alternate = alternateContentOf(parser);
  if (alternate == nullptr) return missingParent(parser);
  ++alternate->work[kChoices];
  if (alternate->work[kFallbackSeen] != 0)
    code = XPSFail(parser.log(), XPSResult::StructureError, "Fallback must be after all Choice elements.");
  if (!record.has(0)) {
    code = firstFailure(code, XPSFail(parser.log(), XPSResult::InvalidAttribute,
                                      "Required Attribute Requires for Element Choice is missing"));
  }
  // The first Choice whose namespaces are all known wins, and later ones are skipped whatever they
  // require. record.has(0) is tested first, as record[0] holds a list only when the attribute was
  // parsed.
  bool taken = alternate->work[kChoiceTaken] == 0 && record.has(0);
  if (taken) {
    const auto* required = static_cast<const NamespaceList*>(record[0].object.get());
    taken = std::ranges::all_of(required->namespaces, XPSNamespaceIsKnown);
  }
  if (taken) alternate->work[kChoiceTaken] = 1;
  return alternativeStart(parser, record, taken, code);
}

XPSResult fallbackStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  XPSResult code = parseWithoutClassAttributes(parser, record, attributes, 0);
  ElementRecord* alternate = alternateContentOf(parser);
  bool used = false;
  if (alternate != nullptr) {
    // Read before the flag is set two lines down: the Fallback is used only if no Choice was
    // taken. Setting kChoiceTaken then keeps any later alternative from being used as well.
    used = alternate->work[kChoiceTaken] == 0;
    alternate->work[kFallbackSeen] = 1;
    alternate->work[kChoiceTaken] = 1;
  }
  return alternativeStart(parser, record, used, code);
}

// Runs while the alternative is still the top entry, before popEntry, so topEntry()->state is the
// position its children reached. A missing parent is only logged here, and the code handed in is
// what goes back.
XPSResult alternativeEnd(XPSParser& parser, ElementRecord& record, XPSResult code, const char* message) {
  if (code != XPSResult::Ok) XPSLog(parser.log(), code, LogFormat(message));
  (void)parser.XPSParserFreeAttributes(record);
  if (XPSParser::Entry* enclosing = enclosingOfAlternative(parser)) {
    // If the enclosing model stood at particle 1 and the chosen content moved to particle 2, the
    // next sibling of the AlternateContent is matched from particle 2 on.
    enclosing->state = parser.topEntry()->state;
  } else {
    (void)missingParent(parser);
  }
  return code;
}

XPSResult choiceEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  return alternativeEnd(parser, record, code, "XPSMCChoiceEnd function received error");
}

XPSResult fallbackEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  return alternativeEnd(parser, record, code, "XPSMCFallbackEnd function received error");
}

XPSResult processContentStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  XPSResult code = parseWithoutClassAttributes(parser, record, attributes, 0);
  XPSParser::Entry* top = parser.topEntry();
  if (XPSParser::Entry* parent = parser.entryBelow(top)) {
    top->state = parent->state;
  } else {
    code = firstFailure(code, missingParent(parser));
  }
  top->passThrough = true;
  return code;
}

XPSResult processContentEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code != XPSResult::Ok)
    XPSLog(parser.log(), code, "ProcessContent element end \"%s\" passing through error", record.entry->name);
  // Handing the state back lets the siblings that follow go on where the children left off. The
  // attributes are not freed here, as popEntry releases what the record still holds.
  XPSParser::Entry* top = parser.topEntry();
  XPSParser::Entry* parent = parser.entryBelow(top);
  if (parent == nullptr) return missingParent(parser);
  parent->state = top->state;
  return code;
}

}  // namespace

XPSResult XPSMCNamespaceListParse(XPSParser& parser, std::string_view value,
                                  std::shared_ptr<const NamespaceList>& list) {
  list.reset();
  std::size_t count = 0;
  std::size_t unknown = 0;
  std::size_t bytes = 0;
  // The first pass resolves each prefix and measures: for "a b", with a bound to a URI from the
  // table and b to "urn:b", count is 2, unknown 1 and bytes 5. The fill relies on these totals and
  // on each prefix having resolved.
  RETURN_IF_FAILED(forEachToken(value, [&](std::string_view prefix) {
    const auto uri = parser.XPSLookupPrefix(prefix);
    if (!uri) return XPSFail(parser.log(), XPSResult::InvalidAttribute, "Unrecognized namespace \"%s\"", prefix);
    ++count;
    if (XPSNamespaceIntern(*uri) == nullptr) {
      ++unknown;
      bytes += uri->size();
    }
    return XPSResult::Ok;
  }));
  auto made = parser.memory().makeShared<NamespaceList>(parser.memory());
  const bool filled = made && catchOutOfMemory(false, [&] {
                        // The list refers to itself: namespaces points into declared, whose
                        // entries view uris. With the exact room reserved, no append reallocates,
                        // which would leave those pointers and views dangling.
                        made->namespaces.reserve(count);
                        made->declared.reserve(unknown);
                        made->uris.reserve(bytes);
                        (void)forEachToken(value, [&](std::string_view prefix) {
                          const std::string_view uri = *parser.XPSLookupPrefix(prefix);
                          if (const Namespace* known = XPSNamespaceIntern(uri)) {
                            made->namespaces.push_back(known);
                          } else {
                            // Reserved above, so the copies and entries do not move.
                            const std::size_t at = made->uris.size();
                            made->uris.append(uri);
                            made->declared.push_back({std::string_view(made->uris).substr(at, uri.size())});
                            made->namespaces.push_back(&made->declared.back());
                          }
                          return XPSResult::Ok;
                        });
                        return true;
                      });
  if (!filled) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Out of memory allocating namespace list");
  list = std::move(made);
  return XPSResult::Ok;
}

XPSResult XPSMCProcessContentParse(XPSParser& parser, std::string_view value, const NamespaceList* ignorable,
                                   std::shared_ptr<const ProcessContentList>& list) {
  list.reset();
  std::size_t count = 0;
  std::size_t bytes = 0;
  RETURN_IF_FAILED(checkQualifiedTokens(
      parser, value, ignorable,
      {"ProcessContent or PreserveElements of element \"%s\" has no namespace",
       "ProcessContent or PreserveElements namespace \"%s\" must be declared ignorable in the same element"},
      count, bytes));
  auto made = parser.memory().makeShared<ProcessContentList>(parser.memory());
  // Each entry borrows the id, attributes and model of the ProcessContent element, so the parser
  // runs processContentStart and processContentEnd for it, while the name is that of the
  // document's element.
  const ElementEntry& pattern = kElements[kProcessContent];
  const bool filled =
      made && catchOutOfMemory(false, [&] {
        made->entries.reserve(count);
        made->names.reserve(bytes);
        (void)forEachToken(value, [&](std::string_view token) {
          const std::size_t colon = token.rfind(':');
          const std::string_view prefix = token.substr(0, colon);
          const std::string_view uri = parser.XPSLookupPrefix(prefix).value_or(prefix);
          const std::size_t at = made->names.size();
          made->names.append(token.substr(colon + 1));
          made->entries.push_back({parser.XPSNamespaceLookupDeclared(uri), std::string_view(made->names).substr(at),
                                   pattern.id, pattern.attributes, pattern.model, pattern.attributeIndex});
          return XPSResult::Ok;
        });
        return true;
      });
  if (!filled) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Out of memory allocating namespace list");
  list = std::move(made);
  return XPSResult::Ok;
}

// Only validates the value; nothing is stored, so the measured count and bytes are dropped.
XPSResult XPSMCPreserveAttributesParse(XPSParser& parser, std::string_view value, const NamespaceList* ignorable) {
  std::size_t count = 0;
  std::size_t bytes = 0;
  return checkQualifiedTokens(parser, value, ignorable,
                              {"PreserveAttributes of attribute \"%s\" has no namespace",
                               "PreserveAttributes namespace \"%s\" must be declared ignorable in the same element"},
                              count, bytes);
}

// Must run after the table was filled with the generated callbacks, as it replaces four of them.
// XPSNoChild is enough for Child, since onEnd passes a resource over pass-through entries to the
// element that encloses them.
void installMarkupCompatibility(std::array<ElementCallbacks, kElementCount>& callbacks) {
  callbacks[kAlternateContent] = {alternateContentStart, XPSNoChild, alternateContentEnd};
  callbacks[kChoice] = {choiceStart, XPSNoChild, choiceEnd};
  callbacks[kFallback] = {fallbackStart, XPSNoChild, fallbackEnd};
  callbacks[kProcessContent] = {processContentStart, XPSNoChild, processContentEnd};
}

}  // namespace xpsrender
