/*
 * Builds a package's content type table from its [Content_Types].xml part and answers which type a
 * part has. collectContentTypes feeds the part, whole or in pieces, to a parser whose element
 * callback stores Default entries by extension and Override entries by part name. Lookups search
 * those two containers and can pull further parts from the directory while the table is still
 * incomplete, so an answer may depend on how much has been read. XPSContentTypeEpilog ends
 * collection and empties both containers.
 */
#include "xps/package/content_types.h"

#include <algorithm>

#include "base/ascii.h"
#include "xps/package/package.h"

namespace xpsrender {
namespace {

namespace ct = contenttype;
// Interned types are views of these entries, so a type found here needs no copy of its own.
constexpr std::array<std::string_view, 18> kKnownTypes = {ct::kPng,
                                                          ct::kJpeg,
                                                          ct::kTiff,
                                                          ct::kXml,
                                                          ct::kHDPhoto,
                                                          ct::kFont,
                                                          ct::kProfile,
                                                          ct::kPrintTicket,
                                                          ct::kFixedPage,
                                                          ct::kObfuscatedFont,
                                                          ct::kFixedDocument,
                                                          ct::kStoryFragments,
                                                          ct::kDiscardControl,
                                                          ct::kDocumentStructure,
                                                          ct::kResourceDictionary,
                                                          ct::kFixedDocumentSequence,
                                                          ct::kRelationships,
                                                          ct::kCoreProperties};

constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

bool isTokenCharacter(char c) {
  return isLetter(c) || isDigit(c) || std::string_view("#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty text is refused, so "image/" and "/png" both fail as content types.
bool isToken(std::string_view text) { return !text.empty() && std::ranges::all_of(text, isTokenCharacter); }

// Initialised by position: the order has to follow the fields of CollectorMessages.
constexpr CollectorMessages kMessages = {
    "Expected contentType control piece %d, received complete contentType control part \"%s\"",
    "Received out of order contentType control piece %d expected %d - ignoring further contentType control pieces",
    "Closing content type stream returned error",
    "Error destroying content type parser",
};

constexpr ElementId kTypes = elementId(NamespaceId::ContentTypes, "Types");
constexpr ElementId kDefault = elementId(NamespaceId::ContentTypes, "Default");
constexpr ElementId kOverride = elementId(NamespaceId::ContentTypes, "Override");

}  // namespace

// Matches without regard to case and returns the table's own view, never the caller's text. An
// empty result means the type is not a known one, and addContentType then keeps a copy.
std::string_view XPSContentTypeIntern(std::string_view type) {
  for (const std::string_view known : kKnownTypes) {
    if (equalsIgnoringCase(known, type)) return known;
  }
  return {};
}

// Splits at the first slash. A second slash or a parameter such as "; charset=utf-8" fails,
// because neither '/' nor ';' nor a space is a token character.
bool isValidContentType(std::string_view type) {
  const std::size_t slash = type.find('/');
  return slash != std::string_view::npos && isToken(type.substr(0, slash)) && isToken(type.substr(slash + 1));
}

// Serves both Default and Override and tells them apart by the element id. Missing attributes are
// reported here, before the entry reaches addContentType.
XPSResult contentTypeStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  Package& package = *static_cast<Package*>(parser.userContext());
  const bool isDefault = record.entry->id == kDefault;
  if (const XPSResult code = parser.XPSParseAttributes(record, attributes, 3); code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSParseAttributes");
  // The two elements hold their attributes in opposite slots: Default has Extension at 0 and
  // ContentType at 1, Override has ContentType at 0 and PartName at 1.
  const std::size_t typeIndex = isDefault ? 1 : 0;
  const std::size_t keyIndex = isDefault ? 0 : 1;
  if (!record.has(keyIndex)) {
    return XPSFail(parser.log(), XPSResult::InvalidAttribute,
                   isDefault ? "Required Default attribute Extension was missing"
                             : "Required Override attribute PartName missing");
  }
  if (!record.has(typeIndex)) {
    return XPSFail(parser.log(), XPSResult::InvalidAttribute,
                   isDefault ? "Required Default attribute ContentType missing"
                             : "Required Override attribute ContentType was missing");
  }
  return package.addContentType(isDefault, record[typeIndex].text, record[keyIndex].text);
}

XPSResult Package::addContentType(bool isDefault, std::string_view type, std::string_view key) {
  // Extensions are compared without regard to case, so "PNG" after "png" is a duplicate. Part
  // names follow the comparison of overrides_ itself.
  const bool duplicate =
      isDefault
          ? std::ranges::any_of(defaults_, [&](const auto& entry) { return equalsIgnoringCase(entry.first, key); })
          : overrides_.contains(key);
  if (duplicate) return XPSFail(log(), XPSResult::InvalidValue, "Duplicate ContentType entry for \"%s\"", key);
  ContentTypeEntry entry{XPSContentTypeIntern(type), std::pmr::string(&memory())};
  // Only types outside the known table need the syntax check.
  if (entry.type.empty() && !isValidContentType(type))
    return XPSFail(log(), XPSResult::InvalidValue, "Invalid ContentType type \"%s\" for \"%s\"", type, key);
  // The copies and the insertion sit inside the lambda so that running out of memory becomes a
  // failed result rather than an exception.
  const bool added = catchOutOfMemory(false, [&] {
    if (entry.type.empty()) entry.own.assign(type);
    std::pmr::string name(key, &memory());
    if (isDefault) {
      defaults_.emplace_back(std::move(name), std::move(entry));
      if (defaults_.back().second.type.empty()) defaults_.back().second.type = defaults_.back().second.own;
    } else {
      // The view is set from the stored entry, after the move, since moving a short string can
      // change where its characters lie.
      auto [place, inserted] = overrides_.emplace(std::move(name), std::move(entry));
      if (place->second.type.empty()) place->second.type = place->second.own;
    }
    return true;
  });
  if (!added) return XPSFail(log(), XPSResult::OutOfMemory, "Failed to allocate content type entry");
  return XPSResult::Ok;
}

// An Override for the exact name wins over any Default. Among Defaults, the first one added that
// fits is taken.
const Package::ContentTypeEntry* Package::findContentType(std::string_view name) const {
  if (const auto found = overrides_.find(name); found != overrides_.end()) return &found->second;
  for (const auto& [extension, entry] : defaults_) {
    // The size test comes first because it keeps the index from wrapping below zero. For
    // "/a/b.png" and "png" the index is 8 - 3 - 1 = 4, the dot; without that dot "/a/bpng" would
    // match too.
    if (extension.size() < name.size() && name[name.size() - extension.size() - 1] == '.' &&
        endsWithIgnoringCase(name, extension))
      return &entry;
  }
  return nullptr;
}

// Searches again after each fetch, as reading on can add entries. A Default match returns at once,
// even though an Override for the same name may still follow; XPSContentTypeCheck allows for that.
XPSResult Package::XPSContentTypeLookup(std::string_view name, std::string_view& type, bool wait) {
  type = {};
  for (;;) {
    if (const ContentTypeEntry* entry = findContentType(name)) {
      type = entry->type;
      return XPSResult::Ok;
    }
    if (!wait || contentTypes_.isComplete()) return XPSResult::NotFound;
    PartPointer pulled;
    if (directory_.XPSPartDirFetchNext(pulled) != XPSResult::Ok) return XPSResult::NotFound;
  }
}

// Reads on until the name has an Override or the table is complete. When none turns up, type keeps
// the value the caller passed in.
void Package::XPSContentTypeAwaitOverride(std::string_view name, std::string_view& type) {
  while (!contentTypes_.isComplete() && !overrides_.contains(name)) {
    PartPointer pulled;
    if (directory_.XPSPartDirFetchNext(pulled) != XPSResult::Ok) return;
  }
  if (const auto found = overrides_.find(name); found != overrides_.end()) type = found->second.type;
}

XPSResult Package::XPSContentTypeCheck(std::string_view name, std::string_view expected) {
  std::string_view type;
  if (XPSContentTypeLookup(name, type) != XPSResult::Ok)
    return XPSFail(log(), XPSResult::BadContainer, "Unspecified content type for part \"%s\", expecting \"%s\"", name,
                   expected);
  // Equal data pointers settle the common case of an interned type without comparing text.
  // Capturing by reference lets the second call see a type replaced by
  // XPSContentTypeAwaitOverride.
  const auto matches = [&] { return type.data() == expected.data() || equalsIgnoringCase(type, expected); };
  // A mismatch may only mean that a Default was found early, say a general XML type for the .xml
  // extension, while the part's Override is still unread.
  if (!matches()) XPSContentTypeAwaitOverride(name, type);
  if (!matches())
    return XPSFail(log(), XPSResult::BadContainer, "Content type mismatch for part \"%s\" is \"%s\" expecting  \"%s\"",
                   name, type, expected);
  return XPSResult::Ok;
}

// Parts with other names, and anything arriving once the table is complete, are passed over with
// Ok.
XPSResult Package::collectContentTypes(PartPointer& part) {
  if (contentTypes_.isComplete()) return XPSResult::Ok;
  PieceSuffix suffix{};
  const std::string_view name = part->XPSPartName();
  const bool piece = XPSStripPieceSuffix(name, suffix) != PieceNameStatus::NotPiece;
  // Pieces are compared by base name: "[Content_Types].xml/[0].piece" is cut to its first 19
  // characters.
  if (!equalsIgnoringCase(piece ? name.substr(0, suffix.baseLength) : name, kContentTypesPart)) return XPSResult::Ok;
  bool outOfOrder = false;
  XPSResult code = contentTypes_.collect(part, this, outOfOrder);
  // Finishing does not depend on collect having succeeded, so both results are combined. It is
  // skipped when this part came out of order.
  if (contentTypes_.isComplete() && contentTypes_.hasParser() && !outOfOrder) {
    const XPSResult finished = contentTypes_.finish();
    code = firstFailure(code, finished);
  }
  return code;
}

// Both containers are cleared even when finishing fails. Types that were not interned point into
// their entries, so views of them must not be used after this call.
XPSResult Package::XPSContentTypeEpilog() {
  const XPSResult code = contentTypes_.finishAtEnd(directory_, "Error looking for final content type piece");
  defaults_.clear();
  overrides_.clear();
  return code;
}

void installContentTypeCallbacks(ElementHandlers& handlers) {
  handlers.set(kDefault, {contentTypeStart, XPSNoChild, XPSGeneratedEnd});
  handlers.set(kOverride, {contentTypeStart, XPSNoChild, XPSGeneratedEnd});
}

ElementId contentTypesRoot() { return kTypes; }
const CollectorMessages& contentTypeMessages() { return kMessages; }

}  // namespace xpsrender
