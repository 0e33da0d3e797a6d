// Attribute values: the class table's lookup, the parsers of each kind, and the name classes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "base/ascii.h"
#include "base/checked.h"
#include "base/number.h"
#include "base/utf.h"
#include "xps/container/part_name.h"
#include "xps/markup/parser_entry.h"

namespace xpsrender {
namespace {

#include "data/xml_name_classes.inc"

struct KeyRange {
  char32_t first;
  char32_t last;
};

#include "data/resource_key_classes.inc"

constexpr bool inRanges(std::span<const KeyRange> ranges, char32_t c) {
  const auto found = std::upper_bound(ranges.begin(), ranges.end(), c,
                                      [](char32_t value, const KeyRange& range) { return value < range.first; });
  return found != ranges.begin() && c <= (found - 1)->last;
}

constexpr bool isKeyCharacter(char32_t c, bool first) {
  return c == U'_' ||
         inRanges(first ? std::span<const KeyRange>(kKeyStartRanges) : std::span<const KeyRange>(kKeyNameRanges), c);
}

// The ranges' answers for the ASCII characters, which keys are nearly always made of, so that
// these need no search.
struct AsciiKeyClasses {
  std::array<bool, 0x80> start{};
  std::array<bool, 0x80> name{};
};

constexpr AsciiKeyClasses kAsciiKeyClasses = [] {
  AsciiKeyClasses classes;
  for (char32_t c = 0; c < 0x80; ++c) {
    classes.start[c] = isKeyCharacter(c, true);
    classes.name[c] = isKeyCharacter(c, false);
  }
  return classes;
}();

struct TableRange {
  char32_t first;
  char32_t end;
  std::size_t offset;
};

// The ranges that the generated tables cover, one after the other.
constexpr std::array<TableRange, 3> kTableRanges = {
    {{0x0000, 0x11FA, 0}, {0x1E00, 0x2183, 0x11FA}, {0x3005, 0x312D, 0x11FA + 0x383}}};

bool inTable(const std::uint32_t* bits, char32_t c) {
  if ((c >= 0x4E00 && c <= 0x9FA5) || (c >= 0xAC00 && c <= 0xD7A3)) return true;
  for (const TableRange& range : kTableRanges) {
    if (c >= range.first && c < range.end) {
      const std::size_t index = range.offset + (c - range.first);
      return (bits[index / 32] >> (index % 32) & 1U) != 0;
    }
  }
  return false;
}

// An NCName of XML 1.0's classes; characters beyond the first plane are not name characters.
bool isName(std::string_view text) {
  if (text.empty()) return false;
  bool first = true;
  while (!text.empty()) {
    const std::optional<char32_t> c = takeCodePoint(text);
    if (!c || !inTable(first ? kNameStartBits : kNameBits, *c)) return false;
    first = false;
  }
  return true;
}

bool isLanguageTag(std::string_view text) {
  auto subtag = [&](bool primary) {
    std::size_t length = 0;
    while (length < text.size() && (isLetter(text[length]) || (!primary && isDigit(text[length])))) ++length;
    text.remove_prefix(length);
    return length >= 1 && length <= 8;
  };
  if (!subtag(true)) return false;
  while (skipCharacter(text, '-')) {
    if (!subtag(false)) return false;
  }
  return text.empty();
}

// A scheme: a letter, then letters, digits, '+', '-' or '.', up to a ':'.
bool hasScheme(std::string_view text) {
  if (text.empty() || !isLetter(text[0])) return false;
  for (const char c : text.substr(1)) {
    if (c == ':') return true;
    if (!isLetter(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// A boolean as XML Schema writes one: "true" or "1", "false" or "0", with blanks around it.
// Any other text is false.
std::int32_t readBoolean(std::string_view text) {
  const std::string_view value = XPSTrimWhitespace(text);
  return value == "true" || value == "1" ? 1 : 0;
}

std::int32_t readInteger(std::string_view text) {
  skipSpace(text);
  const bool negative = !skipCharacter(text, '+') && skipCharacter(text, '-');
  std::int64_t value = 0;
  for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1)) {
    value = std::min<std::int64_t>(value * 10 + (text.front() - '0'), INT32_MAX + 1LL);
  }
  return saturate<std::int32_t>(negative ? -value : value);
}

double readDouble(std::string_view text) { return readNumber(text).value_or(0); }

XPSResult copyInto(XPSParser& parser, std::string_view text, AttributeValue& value, const char* failure) {
  const auto copy = parser.copyText(text);
  if (!copy) return XPSFail(parser.log(), XPSResult::OutOfMemory, LogFormat(failure), text);
  value.text = *copy;
  return XPSResult::Ok;
}

[[gnu::noinline]] XPSResult parseEnumeration(XPSParser& parser, EnumType type, std::string_view text,
                                             AttributeValue& value) {
  const EnumDefinition& definition = kEnumTable[static_cast<std::size_t>(type)];
  for (std::size_t i = 0; i < definition.count; ++i) {
    if (sameText(definition.keywords[i], text)) {
      value.integer = static_cast<std::int32_t>(i);
      return XPSResult::Ok;
    }
  }
  std::array<char, 160> possible{};
  std::size_t used = 0;
  for (std::size_t i = 0; i < definition.count; ++i) {
    const std::string_view keyword = definition.keywords[i];
    if (used + keyword.size() + 4 > possible.size()) break;
    if (i > 0) possible[used++] = ' ';
    possible[used++] = '"';
    used += keyword.copy(possible.data() + used, keyword.size());
    possible[used++] = '"';
  }
  return XPSFail(parser.log(), XPSResult::InvalidAttribute,
                 "Invalid value \"%s\" for enum \"%s\". Possible values are %s", text, definition.typeName,
                 std::string_view(possible.data(), used));
}

// The names and types of ticket elements are QNames, which collapse their white space as URIs do.
[[gnu::noinline]] XPSResult parseQName(XPSParser& parser, std::string_view text, AttributeValue& value) {
  text = XPSTrimWhitespace(text);
  const std::size_t colon = text.rfind(':');
  value.ns = nullptr;
  std::string_view local = text;
  if (colon != std::string_view::npos) {
    const std::string_view prefix = text.substr(0, colon);
    const std::string_view uri = parser.XPSLookupPrefix(prefix).value_or(prefix);
    value.ns = parser.resolveNamespace(uri);
    local = text.substr(colon + 1);
  }
  return copyInto(parser, local, value, "Error allocating buffer for QName \"%s\"");
}

// URIs, IDs and language tags are XML Schema types whose values collapse their white space, so the
// blanks and line breaks that writers leave around one are not part of it.
[[gnu::noinline]] XPSResult parseUri(XPSParser& parser, std::string_view text, AttributeValue& value) {
  text = XPSTrimWhitespace(text);
  if (hasScheme(text)) return copyInto(parser, text, value, "Error allocating buffer for string \"%s\"");
  // The resolution depends on the text and the part's name alone, which stays the parser's.
  auto& last = lastResolvedUri(parser);
  if (!last.valid || last.uri != text) {
    last.valid = false;
    if (!XPSPartNameResolve(parser.partName(), text, last.name))
      return XPSFail(parser.log(), XPSResult::OutOfMemory, "Error allocating absolute path from \"%s\" in \"%s\"", text,
                     parser.partName());
    last.valid = catchOutOfMemory(false, [&] {
      last.uri.assign(text);
      return true;
    });
  }
  return copyInto(parser, last.name, value, "Error allocating absolute path from \"%s\"");
}

}  // namespace

XPSParser::ResolvedUri& lastResolvedUri(XPSParser& parser) { return parser.resolvedUri_; }

bool XPSRMIsXmlName(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  bool first = true;
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text.front());
    bool valid = false;
    if (lead < 0x80) {
      valid = (first ? kAsciiKeyClasses.start : kAsciiKeyClasses.name)[lead];
      text.remove_prefix(1);
    } else {
      const std::optional<char32_t> c = takeCodePoint(text);
      valid = c && isKeyCharacter(*c, first);
    }
    if (!valid) return false;
    first = false;
  }
  return !first;
}

namespace {

// The readers of the kinds that have no parser of their own above. Each is a function, so that the
// dispatch below only passes each attribute on and keeps no frame of its own.
[[gnu::noinline]] XPSResult parseLang(XPSParser& parser, std::string_view text, AttributeValue& value) {
  const std::string_view tag = XPSTrimWhitespace(text);
  if (!isLanguageTag(tag))
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Invalid xml:lang attribute \"%s\"", text);
  return copyInto(parser, tag, value, "Error allocating buffer for NSlang \"%s\"");
}

[[gnu::noinline]] XPSResult parseName(XPSParser& parser, std::string_view text, AttributeValue& value) {
  // A name of the page markup may also use the letters of Unicode that the name classes of XML
  // 1.0 predate, as keys do.
  if (!isName(text) && !XPSRMIsXmlName(text))
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Invalid xml::id value \"%s\"", text);
  return copyInto(parser, text, value, "Error allocating buffer for ID \"%s\"");
}

[[gnu::noinline]] XPSResult parseId(XPSParser& parser, std::string_view text, AttributeValue& value) {
  // An ID collapses its white space as URIs do; a name of the page markup is a plain pattern.
  const std::string_view id = XPSTrimWhitespace(text);
  if (!isName(id)) return XPSFail(parser.log(), XPSResult::InvalidValue, "Invalid xml::id value \"%s\"", text);
  return copyInto(parser, id, value, "Error allocating buffer for ID \"%s\"");
}

[[gnu::noinline]] XPSResult parseNamespaceList(XPSParser& parser, std::string_view text, AttributeValue& value) {
  std::shared_ptr<const NamespaceList> list;
  RETURN_IF_FAILED(XPSMCNamespaceListParse(parser, text, list));
  value.object = std::move(list);
  return XPSResult::Ok;
}

XPSResult parseString(XPSParser& parser, std::string_view text, AttributeValue& value) {
  return copyInto(parser, text, value, "Error allocating buffer for string \"%s\"");
}

// The numeric kinds: each reads its text and bounds the value as its kind says.
template <AttributeKind Kind>
[[gnu::noinline]] XPSResult parseNumeric(std::string_view text, AttributeValue& value) {
  using K = AttributeKind;
  if constexpr (Kind == K::Boolean) value.integer = readBoolean(text);
  if constexpr (Kind == K::Double) value.number = readDouble(text);
  if constexpr (Kind == K::Opacity) value.number = std::clamp(readDouble(text), 0.0, 1.0);
  if constexpr (Kind == K::NonNegative) value.number = std::max(readDouble(text), 0.0);
  if constexpr (Kind == K::AtLeastOne) value.number = std::max(readDouble(text), 1.0);
  if constexpr (Kind == K::PositiveInt) value.integer = std::max(readInteger(text), 1);
  if constexpr (Kind == K::BidiLevel) value.integer = std::clamp(readInteger(text), 0, 61);
  return XPSResult::Ok;
}

}  // namespace

XPSResult parseAttributeValue(XPSParser& parser, const AttributeEntry& attribute, std::string_view text,
                              AttributeValue& value) {
  using K = AttributeKind;
  switch (attribute.kind) {
    case K::Uri: return parseUri(parser, text, value);
    case K::Lang: return parseLang(parser, text, value);
    case K::Name: return parseName(parser, text, value);
    case K::Id: return parseId(parser, text, value);
    case K::QName: return parseQName(parser, text, value);
    case K::Boolean: return parseNumeric<K::Boolean>(text, value);
    case K::Double: return parseNumeric<K::Double>(text, value);
    case K::Opacity: return parseNumeric<K::Opacity>(text, value);
    case K::NonNegative: return parseNumeric<K::NonNegative>(text, value);
    case K::AtLeastOne: return parseNumeric<K::AtLeastOne>(text, value);
    case K::PositiveInt: return parseNumeric<K::PositiveInt>(text, value);
    case K::BidiLevel: return parseNumeric<K::BidiLevel>(text, value);
    case K::Enumeration: return parseEnumeration(parser, attribute.type, text, value);
    case K::NamespaceList: return parseNamespaceList(parser, text, value);
    default:
      // Strings, and the texts of the kinds that the page content reads.
      return parseString(parser, text, value);
  }
}

namespace {

// The markup-compatibility lists that apply once all of an element's attributes are read.
struct CompatibilityLists {
  std::shared_ptr<const NamespaceList> mustUnderstand;
  std::shared_ptr<const ProcessContentList> processContent;
};

// One markup-compatibility attribute. Ignorable applies to the open element at once, so that
// later attributes may use its prefixes; PreserveElements and PreserveAttributes are checked and
// dropped. None when `local` names no such attribute.
std::optional<XPSResult> parseCompatibilityAttribute(XPSParser& parser, XPSParser::Entry& top, std::string_view local,
                                                     std::string_view value, CompatibilityLists& lists) {
  if (local == "Ignorable") {
    std::shared_ptr<const NamespaceList> list;
    const XPSResult code = XPSMCNamespaceListParse(parser, value, list);
    top.ignorable = std::move(list);
    return code;
  }
  if (local == "MustUnderstand") return XPSMCNamespaceListParse(parser, value, lists.mustUnderstand);
  if (local == "ProcessContent")
    return XPSMCProcessContentParse(parser, value, top.ignorable.get(), lists.processContent);
  if (local == "PreserveElements") {
    std::shared_ptr<const ProcessContentList> unused;
    return XPSMCProcessContentParse(parser, value, top.ignorable.get(), unused);
  }
  if (local == "PreserveAttributes") return XPSMCPreserveAttributesParse(parser, value, top.ignorable.get());
  return std::nullopt;
}

// A text that the element's Start reads alone, as the markup holds it.
XPSResult lendText(std::string_view text, AttributeValue& value) {
  value.text = text;
  return XPSResult::Ok;
}

// parseCompatibilityAttribute for an attribute of the element, with its failure logged.
std::optional<XPSResult> takeCompatibilityAttribute(XPSParser& parser, XPSParser::Entry& top,
                                                    const ElementEntry& element, std::string_view name,
                                                    std::string_view local, std::string_view value,
                                                    CompatibilityLists& lists) {
  const auto parsed = parseCompatibilityAttribute(parser, top, local, value, lists);
  if (parsed && *parsed != XPSResult::Ok)
    XPSLog(parser.log(), *parsed, "Error from Attribute \"%s\" Parse of value \"%s\" for element \"%s\"", name, value,
           element.name);
  return parsed;
}

// Every namespace that the element must understand is one this system knows.
XPSResult checkMustUnderstand(MessageLog& log, const ElementEntry& element, const NamespaceList& required) {
  XPSResult code = XPSResult::Ok;
  for (const Namespace* ns : required.namespaces) {
    if (XPSNamespaceIsKnown(ns)) continue;
    code = firstFailure(code, XPSFail(log, XPSResult::StructureError,
                                      "Element \"%s\" requires unsupported namespace \"%s\"", element.name, ns->uri));
  }
  return code;
}

constexpr std::size_t kNoAttribute = SIZE_MAX;

// The index of the markup-compatibility Ignorable attribute among the name/value pairs.
std::size_t findIgnorable(XPSParser& parser, const char** attributes) {
  // The local name is what follows the last separator, so it is "Ignorable" exactly when the name ends
  // with the separator and "Ignorable".
  constexpr std::string_view kLocal = ":Ignorable";
  static_assert(kLocal.front() == kSeparatorCharacter);
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view name(attributes[i]);
    if (attributes[i + 1] != nullptr && name.ends_with(kLocal) &&
        parser.resolveNamespace(name.substr(0, name.size() - kLocal.size())) ==
            knownNamespace(NamespaceId::Compatibility))
      return i;
  }
  return kNoAttribute;
}

// The attribute of the element's table with this local name in this namespace, or the table's size.
[[gnu::always_inline]] inline std::size_t findAttribute(const ElementEntry& element, std::string_view local,
                                                        const Namespace* ns) {
  const auto& table = element.attributes;
  for (std::uint32_t candidates = element.attributeIndex->candidates(local); candidates != 0;
       candidates &= candidates - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(candidates));
    if (sameText(table[at].name, local) && (table[at].ownNamespace ? element.ns : knownNamespace(table[at].ns)) == ns)
      return at;
  }
  return table.size();
}

constexpr bool tablesHaveNoSeparator() {
  for (const ElementEntry& element : kElements)
    for (const AttributeEntry& attribute : element.attributes)
      if (attribute.name.find(kSeparatorCharacter) != std::string_view::npos) return false;
  return true;
}
static_assert(tablesHaveNoSeparator(), "a name of the tables matched whole must have no prefix");

// Where to find a schema: XML Schema lets these stand on any element of a valid document, and
// they say nothing about its content.
constexpr std::array<std::string_view, 2> kSchemaHints = {"schemaLocation", "noNamespaceSchemaLocation"};

bool isSchemaHint(const Namespace* ns, std::string_view local) {
  return ns == knownNamespace(NamespaceId::XmlSchemaInstance) &&
         std::find(kSchemaHints.begin(), kSchemaHints.end(), local) != kSchemaHints.end();
}

// The kinds whose value is a number or an integer that the text alone gives.
constexpr bool dependsOnTextAlone(AttributeKind kind) {
  return kind >= AttributeKind::Boolean && kind <= AttributeKind::Enumeration;
}
static_assert(dependsOnTextAlone(AttributeKind::Double) && dependsOnTextAlone(AttributeKind::PositiveInt));
static_assert(!dependsOnTextAlone(AttributeKind::QName) && !dependsOnTextAlone(AttributeKind::NamespaceList));

// Of those, the kinds whose value is `number`; the others' is `integer`.
constexpr bool givesNumber(AttributeKind kind) {
  return kind == AttributeKind::Double || kind == AttributeKind::Opacity || kind == AttributeKind::NonNegative ||
         kind == AttributeKind::AtLeastOne;
}

}  // namespace

inline bool XPSParser::RememberedValue::recall(const AttributeEntry& entry, std::string_view value,
                                               AttributeValue& into) const {
  // Only the kinds whose value the text alone gives are kept.
  if (attribute != &entry || !sameText(std::string_view(text.data(), size), value)) return false;
  if (givesNumber(entry.kind)) {
    into.number = number;
  } else {
    into.integer = integer;
  }
  return true;
}

inline void XPSParser::RememberedValue::keep(const AttributeEntry& entry, std::string_view value,
                                             const AttributeValue& parsed) {
  if (!dependsOnTextAlone(entry.kind) || value.size() > text.size()) return;
  attribute = &entry;
  size = static_cast<std::uint8_t>(value.copy(text.data(), value.size()));
  number = parsed.number;
  integer = parsed.integer;
}

// The same attribute with the same text as the last time gives the same value.
inline XPSResult XPSParser::readAttributeValue(std::size_t index, const AttributeEntry& attribute,
                                               std::string_view value, AttributeValue& into) {
  RememberedValue& kept = remembered_[index];
  if (kept.recall(attribute, value, into)) return XPSResult::Ok;
  const XPSResult code = parseAttributeValue(*this, attribute, value, into);
  if (code == XPSResult::Ok) kept.keep(attribute, value, into);
  return code;
}

XPSResult XPSParser::XPSParseAttributes(ElementRecord& record, const char** attributes, std::uint32_t allowed,
                                        std::uint32_t startOnly) {
  Entry& top = *topEntry();
  const ElementEntry& element = *record.entry;
  const bool prefixedOnly = element.id == kAlternateContent || element.id == kFallback;
  const bool isChoice = element.id == kChoice;
  XPSResult code = XPSResult::Ok;
  bool unexpected = false;
  CompatibilityLists lists;

  // The order of attributes means nothing: the element's Ignorable list applies to all of them,
  // also to those written before it. A name can only be in the namespace of markup compatibility
  // while a declaration in scope binds its URI.
  const std::size_t ignorable = bindsCompatibility() ? findIgnorable(*this, attributes) : kNoAttribute;
  if (ignorable != kNoAttribute)
    code = *takeCompatibilityAttribute(*this, top, element, attributes[ignorable], "Ignorable",
                                       attributes[ignorable + 1], lists);

  // An attribute of the element's table: its value parsed into the record.
  const auto take = [&](std::size_t index, std::string_view name, std::string_view value) {
    record.written |= 1U << index;
    const AttributeEntry& attribute = element.attributes[index];
    const bool lent = (startOnly >> index & 1U) != 0 && parsedByContent(attribute.kind);
    record.borrowed |= static_cast<std::uint32_t>(lent) << index;
    code = lent ? lendText(value, record.values[index])
                : readAttributeValue(index, attribute, value, record.values[index]);
    if (code == XPSResult::Ok) {
      record.present |= 1U << index;
    } else {
      XPSLog(log_, code, "Error from Attribute \"%s\" Parse of value \"%s\" for element \"%s\"", name, value,
             element.name);
    }
    if ((allowed >> index & 1U) == 0) {
      unexpected = true;
      XPSLog(log_, XPSResult::UnsupportedAttribute, "Unexpected Attribute \"%s\" with value \"%s\" for element \"%s\"",
             name, value, element.name);
    }
  };
  // Most attributes have no prefix and are of the element's own table: those are taken at once.
  const bool unprefixedAllowed = !prefixedOnly && !isChoice;
  for (std::size_t i = 0; attributes[i] != nullptr && code == XPSResult::Ok; i += 2) {
    if (i == ignorable) continue;
    const std::string_view name(attributes[i]);
    if (attributes[i + 1] == nullptr) {
      code = XPSFail(log_, XPSResult::InvalidAttribute, "Attribute \"%s\" value not provided for element \"%s\"", name,
                     element.name);
      break;
    }
    const std::string_view value(attributes[i + 1]);
    // Most names are of the element's own table, and no name there has a separator: a name that
    // one matches whole has no prefix, and is taken without a search for one.
    if (unprefixedAllowed) {
      if (const std::size_t index = findAttribute(element, name, element.ns); index < element.attributes.size()) {
        take(index, name, value);
        continue;
      }
    }
    const std::size_t colon = std::memchr(name.data(), kSeparatorCharacter, name.size()) != nullptr
                                  ? name.rfind(kSeparatorCharacter)
                                  : std::string_view::npos;
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    const Namespace* ns = colon == std::string_view::npos ? nullptr : resolveNamespace(name.substr(0, colon));

    if (prefixedOnly || (isChoice && local != "Requires")) {
      if (ns == nullptr) {
        code = XPSFail(log_, XPSResult::InvalidTag, "Attribute \"%s\" of element \"%s\" must be prefixed", name,
                       element.name);
        break;
      }
    } else if (isChoice && colon != std::string_view::npos) {
      code = XPSFail(log_, XPSResult::InvalidTag, "Attribute \"%s\" of element \"%s\" must not be prefixed", name,
                     element.name);
      break;
    }
    if (ns == nullptr) ns = element.ns;

    if (const std::size_t index = findAttribute(element, local, ns); index < element.attributes.size()) {
      take(index, name, value);
      continue;
    }

    if (ns == knownNamespace(NamespaceId::Compatibility)) {
      if (const auto parsed = takeCompatibilityAttribute(*this, top, element, name, local, value, lists)) {
        code = *parsed;
        continue;
      }
    }
    if (!XPSNamespaceIsKnown(ns)) {
      XPSLog(log_, XPSResult::Ok, "Ignoring Attribute \"%s\" with ignorable namespace \"%s\"", local, ns->uri);
      continue;
    }
    if (isSchemaHint(ns, local)) continue;
    code =
        XPSFail(log_, XPSResult::InvalidAttribute, "Attribute \"%s\" not valid for element \"%s\"", name, element.name);
  }

  if (lists.processContent) top.processContent = std::move(lists.processContent);
  if (lists.mustUnderstand) code = firstFailure(code, checkMustUnderstand(log_, element, *lists.mustUnderstand));
  if (code != XPSResult::Ok) return code;
  return unexpected ? XPSResult::UnsupportedAttribute : XPSResult::Ok;
}

}  // namespace xpsrender
