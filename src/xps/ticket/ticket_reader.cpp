/*
 * Turns the markup of a ticket into a tree of nodes and then into changes to one settings level.
 * Start callbacks hang each element under the tree's cursor and end callbacks move the cursor back
 * up, so the two must stay paired. The tree belongs to the settings from the PrintTicket start tag
 * until its end tag, and callbacks reach it through the parser's user context. Both entry points
 * free the tree again afterwards, in case the end tag was not reached. The remaining functions are
 * checks and text readers for code that works on the finished tree.
 */
#include "xps/ticket/ticket_reader.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/ascii.h"
#include "base/checked.h"
#include "base/number.h"
#include "xps/container/part_name.h"
#include "xps/job.h"
#include "xps/ticket/ticket_tree.h"

namespace xpsrender {
namespace {

constexpr std::uint32_t kNameAttribute = 1;           // the name, or the ticket's version
constexpr std::uint32_t kMinimumMediaLength = 10000;  // micrometres: one centimetre

constexpr ElementId kPrintTicketElement = elementId(NamespaceId::PrintSchemaFramework, "PrintTicket");

// One row drives both the installing of callbacks and the making of nodes. A new element needs a
// row here, a case in tableOf and, if its name is required, a message in frameworkStart.
struct FrameworkElement {
  ElementId id;
  NodeKind kind;
  const char* name;
  bool nameRequired;
};

constexpr FrameworkElement kFrameworkElements[] = {
    {elementId(NamespaceId::PrintSchemaFramework, "Feature"), NodeKind::Feature, "Feature", true},
    {elementId(NamespaceId::PrintSchemaFramework, "Option"), NodeKind::Option, "Option", false},
    {elementId(NamespaceId::PrintSchemaFramework, "Property"), NodeKind::Property, "Property", true},
    {elementId(NamespaceId::PrintSchemaFramework, "ScoredProperty"), NodeKind::ScoredProperty, "ScoredProperty", true},
    {elementId(NamespaceId::PrintSchemaFramework, "Value"), NodeKind::Value, "Value", false},
    {elementId(NamespaceId::PrintSchemaFramework, "ParameterRef"), NodeKind::ParameterRef, "ParameterRef", true},
    {elementId(NamespaceId::PrintSchemaFramework, "ParameterInit"), NodeKind::ParameterInit, "ParameterInit", true},
};

// Finds the row by the address of the element's table entry, not by comparing names. Callbacks are
// installed from the same rows, so a match is expected; the first row only gives the function
// something to return.
const FrameworkElement& frameworkElement(const ElementRecord& record) {
  for (const FrameworkElement& element : kFrameworkElements) {
    if (&elementEntry(element.id) == record.entry) return element;
  }
  return kFrameworkElements[0];
}

// A node's id has a meaning only together with its kind, because each group of kinds numbers its
// keywords in its own table. Property shares one with ScoredProperty, and ParameterRef shares one
// with ParameterInit, so a reference and its initializer can be compared by id.
std::span<const KeywordRow> tableOf(NodeKind kind) {
  switch (kind) {
    case NodeKind::Feature: return featureKeywords();
    case NodeKind::Option: return optionKeywords();
    case NodeKind::Property:
    case NodeKind::ScoredProperty: return propertyKeywords();
    case NodeKind::ParameterRef:
    case NodeKind::ParameterInit: return parameterKeywords();
    case NodeKind::Value: return valueTypeKeywords();
    case NodeKind::PrintTicket: break;
  }
  // The ticket's root has no keyword, so its table is empty.
  return {};
}

// The cast is unchecked: whoever starts a parse with these callbacks must pass a TicketContext as
// the user context, and it must outlive the parse.
TicketContext& contextOf(XPSParser& parser) { return *static_cast<TicketContext*>(parser.userContext()); }

// The parse of the ticket in hand, while its tree exists.
std::optional<TicketParse> parseOf(XPSParser& parser) {
  TicketContext& context = contextOf(parser);
  // No tree means that the start tag did not get as far as making one, or that the tree is already
  // freed. A start callback treats this as an error, while the end callbacks just finish.
  if (context.settings.tree == nullptr) return std::nullopt;
  return TicketParse{context, parser, *context.settings.tree};
}

// Adds the node below the cursor and makes it the new cursor. The name is kept as namespace and
// text beside the looked-up id, since messages need the text even where the id says nothing
// useful. An Option without a name stays unnamed and is left for a later check to report.
XPSResult addNode(TicketParse& parse, const FrameworkElement& element, const AttributeValue* name) {
  // Growing the tree and copying the name both allocate and may throw; the exception is turned
  // into a result here so that it does not pass through the parser.
  const auto created = catchOutOfMemory(false, [&] {
    XPSPTNode& node = parse.tree.add(element.kind, element.name);
    if (name != nullptr) {
      node.ns = name->ns;
      node.local = name->text;
      node.named = true;
      node.id = lookupKeyword(tableOf(element.kind), name->ns, name->text);
    } else if (element.kind == NodeKind::Value) {
      // A Value that states no type counts as an XML Schema string, so a later type check sees it
      // exactly as if the type had been written out.
      node.ns = knownNamespace(NamespaceId::XmlSchema);
      node.local = "string";
      node.named = true;
      node.id = static_cast<std::uint32_t>(ValueType::String);
    }
    return true;
  });
  if (created) return XPSResult::Ok;
  XPSLog(parse.log(), XPSResult::OutOfMemory, "Failed to add %s to parse tree \"%s\"", element.name,
         name != nullptr ? name->text : std::string_view());
  return parse.disposition(XPSResult::OutOfMemory);
}

// Character data may come in several pieces, so each is appended: "21" followed by "0000" gives
// "210000".
XPSResult appendValueText(XPSParser& parser, void* context, std::string_view text) {
  auto* node = static_cast<XPSPTNode*>(context);
  const bool appended = catchOutOfMemory(false, [&] {
    node->text.append(text);
    return true;
  });
  if (!appended) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Unable to copy Value text");
  // Points at the node's own string, not at a copy, so later pieces show through the same pointer.
  // A Value that gets no text leaves it null, and valueText then answers an empty text.
  node->value = &node->text;
  // Lets a handler read the text straight from the enclosing ParameterInit or Property without
  // stepping down to the Value. With several Values under one parent, the last to receive text
  // wins.
  if (node->parent != nullptr) node->parent->value = &node->text;
  return XPSResult::Ok;
}

XPSResult printTicketStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  if (const XPSResult result = parser.XPSParseAttributes(record, attributes, kNameAttribute); result != XPSResult::Ok) {
    return XPSFail(parser.log(), result, "Error from XPSParseAttributes\n");
  }
  TicketContext& context = contextOf(parser);
  auto tree = parser.memory().makeUnique<XPSPTTree>(parser.memory());
  if (!tree) return XPSResult::OutOfMemory;
  // Ownership passes to the settings as a raw pointer, because the later callbacks share nothing
  // but the context; freeTree takes it back.
  context.settings.tree = tree.release();
  return XPSResult::Ok;
}

// The pointer is cleared before the tree is destroyed, so a second call finds null and does
// nothing, and parseOf no longer sees a tree.
void freeTree(XPSSettings& settings) { pmUnique<XPSPTTree> owned(std::exchange(settings.tree, nullptr)); }

// Every top-level Feature and Property, in order, until one ends the ticket. A ticket whose parse
// failed is not walked: the elements that its failure cut short are in the tree as far as they
// came, and only the failure itself says what went wrong.
XPSResult printTicketEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  static_cast<void>(parser.XPSParserFreeAttributes(record));
  auto parse = parseOf(parser);
  if (!parse) return XPSResult::Ok;
  XPSResult result = XPSResult::Ok;
  if (code != XPSResult::Ok) {
    result = code;
  } else if (parse->tree.cursor != &parse->tree.root()) {
    result = XPSResult::InvalidTag;
  } else {
    // Only the two kinds below are handled. A top-level ParameterInit has already taken effect at
    // its own end tag, and other kinds are passed over without a message.
    for (XPSPTNode* child = parse->tree.root().first; child != nullptr && result == XPSResult::Ok;
         child = child->next) {
      if (child->kind == NodeKind::Feature) result = processFeature(*parse, *child);
      if (child->kind == NodeKind::Property) result = processProperty(*parse, *child);
    }
  }
  // Freed whatever the outcome, so nothing may keep a pointer to a node beyond this point.
  freeTree(parse->context.settings);
  return result != XPSResult::Ok ? result : code;
}

XPSResult frameworkStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  const FrameworkElement& element = frameworkElement(record);
  // Every attribute of the element's table is allowed; only the name is read.
  const std::uint32_t allowed = (1U << record.values.size()) - 1;
  if (const XPSResult result = parser.XPSParseAttributes(record, attributes, allowed); result != XPSResult::Ok) {
    return XPSFail(parser.log(), result, "Error from XPSParseAttributes\n");
  }
  // Attribute 0 is the name, or for a Value its type.
  const bool named = record.has(0);
  if (element.nameRequired && !named) {
    static constexpr const char* kMessages[] = {
        "Feature element requires a name attribute", "Property element requires a name attribute",
        "ScoredProperty element requires a name attribute", "ParameterRef element requires a name attribute",
        "ParameterInit element requires a name attribute"};
    // The index follows the order of the messages above. Option and Value never get here because
    // their names are optional, which leaves ParameterInit for the last case.
    const std::size_t message = element.kind == NodeKind::Feature          ? 0
                                : element.kind == NodeKind::Property       ? 1
                                : element.kind == NodeKind::ScoredProperty ? 2
                                : element.kind == NodeKind::ParameterRef   ? 3
                                                                           : 4;
    return XPSFail(parser.log(), XPSResult::StructureError, "%s", kMessages[message]);
  }
  auto parse = parseOf(parser);
  if (!parse) return XPSResult::InternalError;
  if (const XPSResult result = addNode(*parse, element, named ? &record[0] : nullptr); result != XPSResult::Ok) {
    return result;
  }
  // The cursor is the Value that addNode has just made. Its address can serve as the handler's
  // context because nodes do not move while the tree grows.
  if (element.kind == NodeKind::Value) parser.setTextHandler(appendValueText, parse->tree.cursor);
  return XPSResult::Ok;
}

// The namespace of a QName text's prefix in the bindings in scope; none when the prefix is unbound.
const Namespace* prefixNamespace(const XPSParser& parser, std::string_view text) {
  text = XPSTrimWhitespace(text);
  const auto colon = text.find(':');
  // A text without a colon is looked up under the empty prefix, which stands for the default
  // namespace: "psk:Photo" asks for "psk", and "Photo" asks for "".
  const auto uri = parser.XPSLookupPrefix(colon == std::string_view::npos ? std::string_view() : text.substr(0, colon));
  return uri ? parser.resolveNamespace(*uri) : nullptr;
}

XPSResult frameworkEnd(XPSParser& parser, ElementRecord& record, XPSResult /*code*/) {
  static_cast<void>(parser.XPSParserFreeAttributes(record));
  auto parse = parseOf(parser);
  if (!parse) return XPSResult::Ok;
  XPSPTNode& node = *parse->tree.cursor;
  // The lookup has to happen now, while the element's own prefix declarations are still in scope
  // and its text is complete.
  if (node.kind == NodeKind::Value && node.as<ValueType>() == ValueType::QName) {
    node.valueNs = prefixNamespace(parser, node.text);
  }
  // The root has no parent, so the cursor can never move above it.
  if (node.parent != nullptr) parse->tree.cursor = node.parent;
  return XPSResult::Ok;
}

// Copies the URI out of the tree, which is freed at the ticket's end while the setting lives on.
// The Value must be the first child and the only Value; on any failure the destination keeps what
// it had.
XPSResult readProfileUri(TicketParse& parse, const XPSPTNode& node, SettingText& destination) {
  const XPSPTNode* value = node.first;
  if (value == nullptr || value->kind != NodeKind::Value) {
    return XPSFail(parse.log(), XPSResult::StructureError, "%s not found where expected", "Value");
  }
  for (const XPSPTNode* sibling = value->next; sibling != nullptr; sibling = sibling->next) {
    if (sibling->kind == NodeKind::Value) {
      return XPSFail(parse.log(), XPSResult::StructureError, "%s %s node found with an invalid sibling", sibling->local,
                     "Value");
    }
  }
  auto text = parse.parser.memory().makeShared<std::pmr::string>(value->text);
  if (!text) return XPSResult::OutOfMemory;
  destination = std::move(text);
  return XPSResult::Ok;
}

// Stores a length only if it is at least the minimum: 10000 is taken, while 9999 is refused and
// the inherited length stays. The comparison is signed, since -1 taken as unsigned would be
// 4294967295 and pass.
XPSResult mediaLength(TicketParse& parse, std::int32_t number, std::uint32_t& destination, const char* which) {
  // A negative length is shorter still; it must not wrap into kilometres.
  if (number >= static_cast<std::int32_t>(kMinimumMediaLength)) {
    destination = static_cast<std::uint32_t>(number);
    return XPSResult::Ok;
  }
  XPSLog(parse.log(), XPSResult::Ok, "Ignoring MediaSize%s less than one centimeter (%d microns)", which, number);
  return XPSResult::InvalidValue;
}

// Writes one parameter into the level's records. The number is handed back so that the caller can
// show it when the value is refused.
XPSResult applyParameter(TicketParse& parse, const XPSPTNode& node, std::int32_t& number) {
  const LevelRecords records = parse.records();
  XPSPageSettings& page = *records.page;
  XPSMediaSettings& media = page.media;
  const std::string_view text = node.valueText();
  // Read for every parameter, though some use the text or the child node instead. A text that does
  // not start with a number gives 0.
  number = ticketInteger(text);
  switch (node.as<ParameterId>()) {
    case ParameterId::DocumentPageRanges:
      // Page ranges are a text, and without this a refused "1-x" would be reported as the number
      // 1.
      number = 0;
      // Page ranges belong to a document, so a level without a document record cannot hold them.
      if (records.document == nullptr) return XPSResult::WrongTicketContext;
      return XPSPTPageRangesParse(parse.parser.memory(), text, records.document->pageRanges);
    case ParameterId::PageCopies:
      // A negative count would wrap into billions of copies; the inherited count stays.
      if (number < 0) return XPSResult::InvalidValue;
      page.copies = static_cast<std::uint32_t>(number);
      return XPSResult::Ok;
    case ParameterId::PageMediaSizeMediaSizeWidth:
    case ParameterId::PageMediaSizePSWidth: return mediaLength(parse, number, media.width, "Width");
    case ParameterId::PageMediaSizeMediaSizeHeight:
    case ParameterId::PageMediaSizePSHeight: return mediaLength(parse, number, media.height, "Height");
    case ParameterId::PageMediaSizePSHeightOffset: media.imageableY = static_cast<std::uint32_t>(number); break;
    // Only zero and non-zero are told apart, so 90 and 270 both give 1.
    case ParameterId::PageMediaSizePSOrientation: media.swapped = number != 0 ? 1 : 0; break;
    case ParameterId::PageMediaSizePSWidthOffset: media.imageableX = static_cast<std::uint32_t>(number); break;
    case ParameterId::PageScalingOffsetWidth: page.offsetX = number; break;
    case ParameterId::PageScalingOffsetHeight: page.offsetY = number; break;
    // Sets both axes at once. Parameters apply in document order, so a later width or height scale
    // replaces its own axis and an earlier one is overwritten here.
    case ParameterId::PageScalingScale: page.scaleX = page.scaleY = static_cast<float>(number); break;
    case ParameterId::PageScalingScaleWidth: page.scaleX = static_cast<float>(number); break;
    case ParameterId::PageScalingScaleHeight: page.scaleY = static_cast<float>(number); break;
    // The profile parameters take the node rather than its text, because readProfileUri also
    // checks how the Value stands below it.
    case ParameterId::PageDeviceColorSpaceProfileURI: return readProfileUri(parse, node, page.deviceProfileURI);
    case ParameterId::PageBlendColorSpaceICCProfileURI: return readProfileUri(parse, node, page.blendProfileURI);
    case ParameterId::PageSourceColorProfileURI: return readProfileUri(parse, node, page.sourceProfileURI);
    // Known parameters with no effect here; naming them keeps them out of the message for unknown
    // ones.
    case ParameterId::DocumentCopiesAllPages:
    case ParameterId::JobCopiesAllDocuments: break;
    default:
      // The printer maker's parameters and unknown ones: only noted.
      if (node.ns != nullptr) XPSLog(parse.log(), XPSResult::Ok, "Ignoring unknown ParameterInit: \"%s\"", node.local);
      break;
  }
  return XPSResult::Ok;
}

// Applies the parameter before the cursor moves up, because until frameworkEnd runs the cursor is
// still this ParameterInit, with its Value complete below it.
XPSResult parameterInitEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  auto parse = parseOf(parser);
  if (!parse) return frameworkEnd(parser, record, code);
  const XPSPTNode& node = *parse->tree.cursor;
  std::int32_t number = 0;
  const XPSResult result = applyParameter(*parse, node, number);
  // The messages carry the code as it arose; whether it also stops the ticket is for the
  // disposition table to say in the last line.
  if (result == XPSResult::InvalidValue) {
    XPSLog(parse->log(), XPSResult::InvalidValue, "Bad \"%s\" Parameter value: %d", node.local, number);
  } else if (result == XPSResult::WrongTicketContext) {
    XPSLog(parse->log(), XPSResult::WrongTicketContext, "Ignoring invalid Parameter \"%s\" in a %s PrintTicket",
           keywordName(parameterKeywords(), node.id), "Page");
  } else if (result != XPSResult::Ok) {
    XPSLog(parse->log(), result, "Unexpected \"%s\" ParameterInit error", node.local);
  }
  static_cast<void>(frameworkEnd(parser, record, code));
  return parse->disposition(result);
}

}  // namespace

// Nodes live in a deque, where adding at the end leaves the existing ones in place. The cursor,
// the links between nodes and the text handler's context all rely on that.
XPSPTTree::XPSPTTree(pmContext& memory) : memory_(memory), nodes_(&memory) {
  // The root must be the first node, since root() answers the front of the deque. Its kind is
  // already PrintTicket by default.
  XPSPTNode& root = nodes_.emplace_back(memory);
  root.element = "PrintTicket";
  cursor = &root;
}

XPSPTNode& XPSPTTree::add(NodeKind kind, const char* element) {
  XPSPTNode& node = nodes_.emplace_back(memory_);
  node.kind = kind;
  node.element = element;
  node.parent = cursor;
  const bool describes =
      kind == NodeKind::Property && (cursor->kind == NodeKind::Feature || cursor->kind == NodeKind::Option ||
                                     cursor->kind == NodeKind::ScoredProperty);
  // For a Feature holding a Property and then an Option, the Feature's first child is the Option.
  // The Property can still be reached from below through its parent link.
  if (!describes) {
    if (cursor->last != nullptr) {
      cursor->last->next = &node;
    } else {
      cursor->first = &node;
    }
    cursor->last = &node;
  }
  // A node left out of its parent's children becomes the cursor too, so that its own content hangs
  // on it and its end tag returns to the right place.
  cursor = &node;
  return node;
}

void installPrintTicketHandlers(ElementHandlers& handlers) {
  handlers.set(kPrintTicketElement, {printTicketStart, XPSNoChild, printTicketEnd});
  for (const FrameworkElement& element : kFrameworkElements) {
    // ParameterInit alone has work to do at its end tag; the other elements only step back up.
    const EndCallback end = element.kind == NodeKind::ParameterInit ? parameterInitEnd : frameworkEnd;
    handlers.set(element.id, {frameworkStart, XPSNoChild, end});
  }
}

XPSResult XPSReadPrintTicket(const ParserContext& parser, TicketContext& ticket, PartPointer part) {
  XPSSettings& settings = ticket.settings;
  PartPointer& held = settings.level == TicketLevel::Job        ? settings.job.ticket
                      : settings.level == TicketLevel::Document ? settings.document.ticket
                                                                : settings.page.ticket;
  // Recorded before the parse, so the level holds the part even if reading it fails. It is a copy
  // because the parse takes the argument over.
  held = part;
  ResourcePointer root;
  XPSResult result = XPSParse(parser, std::move(part), kPrintTicketElement, &ticket, root);
  // Does nothing after a normal end tag; it matters when the parse stopped before one.
  freeTree(ticket.settings);
  result = ticket.dispositions.XPSDisposition(DispositionContext::PrintTicket, result);
  if (result != XPSResult::Ok) XPSLog(parser.log, result, "Error from XPSParse");
  if (root) XPSLog(parser.log, result, "Not expecting root resource");
  // A fault that the disposition table turns into Ok also comes out as EndOfData, so the caller
  // cannot tell it from a faultless read except by the log.
  return result == XPSResult::Ok ? XPSResult::EndOfData : result;
}

XPSResult XPSParsePrintTicketBuffer(const ParserContext& parser, TicketContext& ticket, ByteSpan bytes) {
  pmUnique<XPSParser> reader;
  if (const XPSResult result = XPSParser::XPSParserCreate(parser, {}, kPrintTicketElement, reader);
      result != XPSResult::Ok) {
    return XPSFail(parser.log, result, "Error from XPSParserCreate\n");
  }
  reader->setUserContext(&ticket);
  const XPSResult result = reader->XPSParseBuffer(bytes, true);
  // The parser goes first, because its text handler may still hold the address of a node in the
  // tree.
  reader.reset();
  freeTree(ticket.settings);
  if (result != XPSResult::Ok) return XPSFail(parser.log, result, "Error from XPSParseBuffer\n");
  return XPSResult::Ok;
}

XPSResult XPSParsePrintTicketBuffer(XPSJob& job, ByteSpan ticket) {
  if (job.handlers == nullptr) return XPSResult::InternalError;
  // The context refers to the job's own settings, so the ticket changes them directly, including
  // when it fails halfway.
  TicketContext context{job.settings, job.dispositions, job.setDarkenText};
  return XPSParsePrintTicketBuffer({job.memory, job.log, *job.handlers}, context, ticket);
}

// The grammar: ranges separated by commas, each a page or two joined by a hyphen. Any character
// but a digit, a comma and a hyphen is ignored wherever it stands.
XPSResult XPSPTPageRangesParse(pmContext& memory, std::string_view text, PageRanges& ranges) {
  auto list = memory.makeShared<std::pmr::vector<PageRange>>();
  if (!list) return XPSResult::OutOfMemory;
  // Handed over before anything is read, so that the caller holds the ranges found so far when the
  // text turns out invalid.
  ranges = list;
  enum { Nothing, First, Hyphen, Second } state = Nothing;
  std::uint32_t number = 0;
  // Completes the range being read. A single page becomes both ends, and a reversed pair is put in
  // order, so "7-3" gives {3,7}.
  const auto close = [&](PageRange& range) {
    if (state == First) {
      range = {number, number};
    } else {
      range.last = number;
      if (range.last < range.first) std::swap(range.first, range.last);
    }
  };
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // The last entry is always the range being read, so the list needs one before the first
    // character.
    list->push_back({});
    if (text.empty()) return XPSResult::InvalidValue;
    for (const char c : text) {
      if (isDigit(c)) {
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        // Only a non-zero digit starts a number: "05" reads as 5 and "10" as 10, but "0" leaves
        // the state unchanged and so ends as InvalidValue. Ignored characters do not end a number
        // either, so "1 2" is page 12.
        if (c != '0' && (state == Nothing || state == Hyphen)) state = state == Nothing ? First : Second;
      } else if (c == '-') {
        // A hyphen must follow a first number, which refuses "-3", "1--3" and "1-2-3".
        if (state != First) return XPSResult::InvalidValue;
        list->back().first = number;
        number = 0;
        state = Hyphen;
      } else if (c == ',') {
        // Refuses an empty or half-finished range before a comma, as in "1,,2" or "1-,2".
        if (state != First && state != Second) return XPSResult::InvalidValue;
        close(list->back());
        list->push_back({});
        number = 0;
        state = Nothing;
      }
    }
    // Catches what the loop cannot see, such as "1-" or a comma at the end.
    if (state != First && state != Second) return XPSResult::InvalidValue;
    close(list->back());
    return XPSResult::Ok;
  });
}

// The checks.

XPSResult XPSPTCheckSingle(TicketParse& parse, const XPSPTNode* node, NodeKind kind, const char* label) {
  if (node == nullptr || node->kind != kind) {
    return XPSFail(parse.log(), XPSResult::StructureError, "%s not found where expected", label);
  }
  for (const XPSPTNode* sibling = node->next; sibling != nullptr; sibling = sibling->next) {
    if (sibling->kind == kind) {
      return XPSFail(parse.log(), XPSResult::StructureError, "%s %s node found with an invalid sibling", node->local,
                     label);
    }
  }
  return XPSResult::Ok;
}

// Reports a bad name rather than testing for one: both paths fail with UnknownName, so call it
// only once the name is known to be unusable. The search for the Feature starts at the parent, so
// a nested Feature is reported under the one around it.
XPSResult XPSPTCheckName(TicketParse& parse, const XPSPTNode* node) {
  const XPSPTNode* feature = node != nullptr ? node->parent : nullptr;
  while (feature != nullptr && feature->kind != NodeKind::Feature) feature = feature->parent;
  const std::string_view featureName = feature != nullptr ? std::string_view(feature->local) : std::string_view();
  // A null node and an unnamed one share this message, since neither has a name to quote.
  if (node == nullptr || !node->named) {
    return XPSFail(parse.log(), XPSResult::UnknownName, "%s requires named %s", featureName,
                   node != nullptr ? node->element : "");
  }
  return XPSFail(parse.log(), XPSResult::UnknownName, "Invalid %s %s name: \"%s:%s\"", featureName, node->element,
                 node->ns != nullptr ? node->ns->uri : std::string_view(), node->local);
}

// Checks that the node is the only Value from here on and has the wanted type. It does not look at
// the text, so the caller must still read and judge that.
XPSResult XPSPTGetValue(TicketParse& parse, const XPSPTNode* node, ValueType type) {
  const std::string_view typeName = keywordName(valueTypeKeywords(), static_cast<std::uint32_t>(type));
  const XPSPTNode* owner = node != nullptr ? node->parent : nullptr;
  const std::string_view ownerName = owner != nullptr ? std::string_view(owner->local) : std::string_view();
  const char* ownerElement = owner != nullptr ? owner->element : "";
  if (node == nullptr || node->kind != NodeKind::Value) {
    return XPSFail(parse.log(), XPSResult::StructureError, "Expected %s Value not found below %s %s", typeName,
                   ownerName, ownerElement);
  }
  for (const XPSPTNode* sibling = node->next; sibling != nullptr; sibling = sibling->next) {
    if (sibling->kind == NodeKind::Value) {
      return XPSFail(parse.log(), XPSResult::StructureError, "Unexpected sibling Value for a Value element under %s %s",
                     ownerName, ownerElement);
    }
  }
  // Compares the declared type only; a Value without one was given the string type when its node
  // was made.
  if (node->as<ValueType>() != type) {
    return XPSFail(parse.log(), XPSResult::WrongType, "%s Value found where %s was expected below %s %s",
                   keywordName(valueTypeKeywords(), node->id), typeName, ownerName, ownerElement);
  }
  return XPSResult::Ok;
}

// Accepts a literal Value in place of the reference, so after Ok the caller must look at the kind
// to know which it has.
XPSResult XPSPTGetParameterRef(TicketParse& parse, const XPSPTNode* node, ParameterId parameter) {
  if (node == nullptr || (node->kind != NodeKind::ParameterRef && node->kind != NodeKind::Value)) {
    return XPSFail(parse.log(), XPSResult::StructureError, "ParameterRef not found where expected");
  }
  // What follows the value are the ScoredProperty's own nested properties, which are not read.
  for (const XPSPTNode* sibling = node->next; sibling != nullptr; sibling = sibling->next) {
    if (sibling->kind == NodeKind::ParameterRef || sibling->kind == NodeKind::Value) {
      return XPSFail(parse.log(), XPSResult::StructureError, "Unexpected sibling element for ParameterRef element");
    }
  }
  // Only a reference is compared with the wanted parameter. A literal Value passes with its type
  // unchecked.
  if (node->kind == NodeKind::ParameterRef && node->as<ParameterId>() != parameter) {
    const XPSPTNode* owner = node->parent;
    return XPSFail(parse.log(), XPSResult::WrongType, "%s ParameterRef found where %s was expected below %s %s",
                   node->local, keywordName(parameterKeywords(), static_cast<std::uint32_t>(parameter)),
                   owner != nullptr ? owner->element : "",
                   owner != nullptr ? std::string_view(owner->local) : std::string_view());
  }
  return XPSResult::Ok;
}

// Leading space and one sign are accepted, and reading stops at the first character that is not a
// digit: " -12mm" gives -12, and an empty text gives 0.
std::int32_t ticketInteger(std::string_view text) {
  skipSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1)) {
    // Capping at each step keeps a long row of digits from overflowing 64 bits. The cap lies
    // outside the 32-bit range for either sign, so a capped value still saturates below.
    value = std::min<std::int64_t>(value * 10 + (text.front() - '0'), std::int64_t{1} << 32);
  }
  // Out-of-range numbers stop at the limits instead of wrapping: "9999999999" gives 2147483647,
  // and with a minus sign -2147483648.
  return saturate<std::int32_t>(negative ? -value : value);
}

// A text that does not read as a number gives 0, so a caller cannot tell it from a written zero.
double ticketDecimal(std::string_view text) {
  skipSpace(text);
  const auto value = readNumber(text);
  return value.value_or(0);
}

}  // namespace xpsrender
