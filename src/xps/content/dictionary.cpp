/*
 * Builds the dictionaries of a page while its markup is parsed and resolves the StaticResource
 * references written against them. A .Resources element checks its parent, the ResourceDictionary
 * in it claims a level of the stack in the parse's context, and its children are filed there one
 * by one. At its end the dictionary is taken off the level and handed up as a resource, and the
 * .Resources handler puts it back for lookups. A Source runs a nested parse instead, whose result
 * is cached on the part and counted in the job. XPSRMIncrementDictionaryStack must have run before
 * a dictionary or .Resources element inside a page is reached.
 */
#include "xps/content/dictionary.h"

#include "xps/content/geometry.h"
#include "xps/content/glyphs.h"
#include "xps/content/path.h"
#include "xps/job.h"
#include "xps/markup/parser_entry.h"
#include "xps/package/content_types.h"
#include "xps/package/package.h"

namespace xpsrender {

namespace {

constexpr ElementId kResourceDictionary = elementId(NamespaceId::Xps, "ResourceDictionary");
constexpr ElementId kFixedPage = elementId(NamespaceId::Xps, "FixedPage");
constexpr ElementId kCanvas = elementId(NamespaceId::Xps, "Canvas");
constexpr ElementId kFixedPageResources = elementId(NamespaceId::Xps, "FixedPage.Resources");
constexpr ElementId kCanvasResources = elementId(NamespaceId::Xps, "Canvas.Resources");
// Serves both as the index of Source in the element's record and, shifted, as its bit in the mask
// given to XPSParseAttributes, so the two uses have to change together.
constexpr std::size_t kSourceAttribute = 0;

// Where a ResourceDictionary stands: the content of a .Resources element, or the document element
// of a dictionary part before and after it entered its own level.
enum Placement : std::uint32_t { kInResources = 0, kRootPending = 1, kRootEntered = 2 };

// Null covers two cases, no context and no stack yet. The pointer leads into the context's
// optional, so it dangles once XPSRMDecrementDictionaryStack has removed the last level and reset
// that optional.
std::pmr::vector<XPSDictionaryLevel>* stackOf(XPSParser& parser) {
  XPSContentContext* context = XPSContentContextOf(parser);
  return context == nullptr || !context->dictionaries ? nullptr : &*context->dictionaries;
}

XPSResult noStack(XPSParser& parser) { return XPSFail(parser.log(), XPSResult::InternalError, "No DictionaryStack."); }

// The nearest enclosing element of the element on top of the parse, skipping wrappers.
const ElementEntry* enclosingElement(XPSParser& parser) {
  XPSParser::Entry* entry = parser.topEntry();
  if (entry == nullptr) return nullptr;
  for (entry = parser.entryBelow(entry); entry != nullptr && entry->passThrough; entry = parser.entryBelow(entry)) {
  }
  return entry == nullptr ? nullptr : entry->record.entry;
}

// Gives the current element a level of its own. With no sharers the top level already belongs to
// it and is reused; otherwise a new level goes on top and the element gives back its share of the
// one below. For a Canvas without a dictionary in a FixedPage, the page's level has sharing 1: the
// push leaves it at 0 and adds a level that the Canvas owns and its end pops.
XPSResult pushLevel(XPSParser& parser, bool remote) {
  auto* stack = stackOf(parser);
  if (stack == nullptr) return noStack(parser);
  XPSDictionaryLevel& top = stack->back();
  if (top.sharing == 0) {
    if (top.dictionary)
      return XPSFail(parser.log(), XPSResult::LimitExceeded,
                     "A Dictionary at this stack level has already been completed.");
    top.remote = remote;
    return XPSResult::Ok;
  }
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // The push comes first so that running out of memory leaves the count below untouched. It may
    // also move the levels, which ends the reference top, hence the fresh index on the next line.
    stack->push_back({0, nullptr, remote});
    --(*stack)[stack->size() - 2].sharing;
    return XPSResult::Ok;
  });
}

// Puts a newly parsed dictionary first among the job's; past the limit of their bytes, those used
// least recently that no page holds now give up their dictionaries (their parts keep their bytes).
void keepParsed(XPSJob& job, const std::shared_ptr<XPSRemoteDictionarySlot>& slot, std::size_t bytes) {
  // The list holds slots weakly, so an entry does not keep a part's slot alive. The byte count is
  // raised only after the entry exists, which keeps it equal to the sum over the list.
  const bool kept = catchOutOfMemory(false, [&] {
    job.remoteDictionaries.push_front({slot, bytes});
    return true;
  });
  if (!kept) return;  // not counted: it stays with its part, as it would without a limit
  // The iterator stays good while other entries are moved or erased, so fetchRemote can later use
  // it to bring this entry to the front.
  slot->place = job.remoteDictionaries.begin();
  job.remoteDictionaryBytes += bytes;
  // The new one, first, is the page's own.
  const auto newest = job.remoteDictionaries.begin();
  auto entry = job.remoteDictionaries.end();
  // Walks from the least recently used end towards the front and stops before the newest entry,
  // even if that one alone exceeds the limit. With a limit of 100 and three entries of 40 that
  // nothing else holds, the total of 120 drops the last one and the walk ends at 80.
  while (job.remoteDictionaryBytes > job.remoteDictionaryLimit && std::prev(entry) != newest) {
    --entry;
    const std::shared_ptr<XPSRemoteDictionarySlot> held = entry->slot.lock();
    // The slot's own pointer accounts for a use count of 1; more means that something else, such
    // as a level of a running parse, still holds the dictionary, and dropping it here would free
    // no memory.
    if (held && (held->inProgress || held->dictionary.use_count() > 1)) continue;
    if (held) {
      held->dictionary.reset();
      held->place.reset();
    }
    // Entries whose slot has already gone with its part get here too, so their bytes leave the
    // total as well.
    job.remoteDictionaryBytes -= entry->bytes;
    // Erasing returns the entry after the removed one, so the decrement at the top of the loop
    // lands on the one before it and none is skipped.
    entry = job.remoteDictionaries.erase(entry);
  }
}

// Yields the dictionary of the part that source names, parsing the part only when its slot holds
// none. The cast of what is attached to the part is unchecked, so nothing but an
// XPSRemoteDictionarySlot may be attached to a part of this content type.
XPSResult fetchRemote(XPSParser& parser, std::string_view source, std::shared_ptr<XPSDictionary>& remote) {
  XPSContentContext* context = XPSContentContextOf(parser);
  if (context == nullptr || context->job.package == nullptr || context->job.handlers == nullptr)
    return XPSFail(parser.log(), XPSResult::InternalError, "Invalid State.");
  // The nested parse below sets remotePart on its own context, so a Source met inside a remote
  // dictionary ends here, before anything is fetched.
  if (context->remotePart)
    return XPSFail(parser.log(), XPSResult::BadContainer,
                   "Remote Dictionary '%s' references other Remote Dictionary '%s'", parser.partName(), source);
  Package& package = *context->job.package;
  PartPointer part;
  if (const XPSResult fetched = package.directory().XPSPartDirFetch(source, part); fetched != XPSResult::Ok || !part) {
    XPSLog(parser.log(), fetched, "Could not open '%s' for remote ResourceDictionary parsing.", source);
    return fetched;
  }
  RETURN_IF_FAILED(package.XPSContentTypeCheck(part->XPSPartName(), contenttype::kResourceDictionary));
  if (context->relationships != nullptr) {
    if (const XPSResult code = context->relationships->XPSRequiredResourceCheck(source); code != XPSResult::Ok) {
      return XPSFail(parser.log(), code, "Remote Dictionary \"%s\" missing required resource relationship in \"%s\"",
                     source, parser.partName());
    }
  }

  // The slot is the part's: a page that names the dictionary again, or another page, takes it from there.
  auto slot = std::static_pointer_cast<XPSRemoteDictionarySlot>(part->attached);
  if (!slot) {
    slot = context->job.memory.makeShared<XPSRemoteDictionarySlot>();
    if (!slot) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Dictionary Allocation Failure.");
    part->attached = slot;
  }
  if (slot->inProgress)
    return XPSFail(parser.log(), XPSResult::LimitExceeded, "Remote Dictionary '%s' is being recursively invoked.",
                   source);
  XPSJob& job = context->job;
  if (!slot->dictionary) {
    // The nested parse starts with a context that has no stack, so references inside the remote
    // part can find only keys filed in that part, not those of the page that names it.
    XPSContentContext inner(job, slot->parsedOnce ? nullptr : context->relationships);
    inner.remotePart = true;
    inner.colors = context->colors;
    ResourcePointer root;
    slot->inProgress = true;
    const std::size_t before = job.memory.bytesInUse();
    const XPSResult parsed = XPSParse({job.memory, job.log, *job.handlers}, part, kResourceDictionary, &inner, root);
    // Cleared before the result is examined: a failed parse would otherwise leave the slot marked
    // and turn every later use of the part into a recursion error. As no dictionary is stored on
    // failure, the next use parses again.
    slot->inProgress = false;
    RETURN_IF_FAILED(parsed);
    slot->dictionary = XPSResourceAs<XPSDictionary>(root);
    if (slot->dictionary) {
      slot->parsedOnce = true;
      const std::size_t after = job.memory.bytesInUse();
      // The cost is estimated as the growth of the job's memory during the parse. These are
      // unsigned numbers, so a parse that ends with less in use counts as 0 instead of wrapping to
      // a huge size.
      keepParsed(job, slot, after > before ? after - before : 0);
    }
  } else if (slot->place) {
    // Marks the dictionary as most recently used. Splicing relinks the entry without copying it,
    // so slot->place remains valid; a dictionary that keepParsed could not list has no place and
    // is left alone.
    job.remoteDictionaries.splice(job.remoteDictionaries.begin(), job.remoteDictionaries, *slot->place);
  }
  remote = slot->dictionary;
  return XPSResult::Ok;
}

// Prepares the level that the children will be filed in. The placement kept in work[0] tells
// resourceDictionaryEnd what there is to undo.
XPSResult resourceDictionaryStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  const ElementEntry* parent = enclosingElement(parser);
  record.work[0] = parent != nullptr && (parent->id == kFixedPageResources || parent->id == kCanvasResources)
                       ? kInResources
                       : kRootPending;
  record.resource.reset();
  if (const XPSResult code = parser.XPSParseAttributes(record, attributes, 1U << kSourceAttribute);
      code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSParseAttributes");

  std::shared_ptr<XPSDictionary> remote;
  const bool hasSource = record.has(kSourceAttribute);
  if (hasSource) {
    // The fetch comes before any change to the stack, so a remote part that cannot be had leaves
    // the levels as they were.
    RETURN_IF_FAILED(fetchRemote(parser, record[kSourceAttribute].text, remote));
    if (!remote) return XPSResult::Ok;  // the part made no dictionary: nothing to enter
  }
  if (record.work[0] == kRootPending) {
    RETURN_IF_FAILED(XPSRMIncrementDictionaryStack(parser));
    // Set only after the increment has succeeded, so that the end handler gives back a level only
    // if one was taken.
    record.work[0] = kRootEntered;
  }
  RETURN_IF_FAILED(pushLevel(parser, hasSource));
  auto* stack = stackOf(parser);
  if (stack == nullptr) return noStack(parser);
  // For a dictionary without a Source this pointer is null, and XPSRMAddResource makes the
  // dictionary when the first child arrives.
  stack->back().dictionary = std::move(remote);
  return XPSResult::Ok;
}

// A child is filed as soon as it is complete, so later siblings can already refer to it by key,
// while a reference to a sibling further down finds nothing at this level.
XPSResult resourceDictionaryChild(XPSParser& parser, ElementRecord& /*record*/, ResourcePointer resource) {
  auto keyed = std::dynamic_pointer_cast<XPSContentResource>(resource);
  if (!keyed || keyed->key.empty())
    return XPSFail(parser.log(), XPSResult::InvalidAttribute,
                   "Required \"Key\" attribute missing from element in resource dictionary.");
  if (!XPSRMIsXmlName(keyed->key))
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Resource Key \"%s\" does not meet required criteria.",
                   keyed->key);
  return XPSRMAddResource(parser, std::move(keyed));
}

// Hands the finished dictionary up as the record's resource, or undoes what the start handler did
// when code reports a failure. The attributes are released on every path.
XPSResult resourceDictionaryEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  record.resource.reset();
  const auto placement = record.work[0];
  XPSResult result = code;
  auto* stack = stackOf(parser);
  if (code != XPSResult::Ok) {
    if (placement != kRootPending && stack != nullptr) {
      // With sharers the top level belongs to an enclosing element, whose dictionary must survive
      // this failure.
      if (stack->back().sharing == 0) stack->back().dictionary.reset();
      if (placement == kRootEntered) result = firstFailure(XPSRMDecrementDictionaryStack(parser), result);
    }
  } else if (placement == kRootPending || stack == nullptr) {
    result = XPSFail(parser.log(), XPSResult::InternalError,
                     placement == kRootPending ? "Invalid State." : "No DictionaryStack.");
  } else if (stack->back().sharing > 0) {
    result = XPSFail(parser.log(), XPSResult::InternalError, "Current Stack Entry is not owned by this element.");
    if (placement == kRootEntered) static_cast<void>(XPSRMDecrementDictionaryStack(parser));
  } else {
    // Moved out before the decrement, because for a document element that call destroys the level
    // holding it. Inside a .Resources element the level stays, with its remote flag, and
    // resourcesChild fills it again.
    std::shared_ptr<XPSDictionary> dictionary = std::move(stack->back().dictionary);
    if (placement == kRootEntered) result = XPSRMDecrementDictionaryStack(parser);
    // No child was filed, so an empty element still yields a dictionary, one with no entries.
    if (!dictionary) dictionary = XPSNewResource<XPSDictionary>(parser.memory());
    if (!dictionary) result = XPSFail(parser.log(), XPSResult::OutOfMemory, "Dictionary Allocation Failure.");
    if (result == XPSResult::Ok) record.resource = std::move(dictionary);
  }
  return firstFailure(result, parser.XPSParserFreeAttributes(record));
}

template <ElementId Owner>
XPSResult resourcesStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  const ElementEntry* parent = enclosingElement(parser);
  if (parent == nullptr || parent->id != Owner)
    return XPSFail(parser.log(), XPSResult::InternalError, "Invalid Parent Element.");
  if (stackOf(parser) == nullptr) return noStack(parser);
  if (const XPSResult code = parser.XPSParseAttributes(record, attributes, 0); code != XPSResult::Ok)
    return XPSFail(parser.log(), code, "Error from XPSParseAttributes");
  return XPSResult::Ok;
}

// Puts the dictionary back on the level that resourceDictionaryEnd emptied. From here on the rest
// of the owner's content can look its keys up, until the owner's end removes the level.
template <ElementId Owner>
XPSResult resourcesChild(XPSParser& parser, ElementRecord& /*record*/, ResourcePointer resource) {
  auto* stack = stackOf(parser);
  if (stack == nullptr) return noStack(parser);
  auto dictionary = XPSResourceAs<XPSDictionary>(resource);
  if (!dictionary) return XPSFail(parser.log(), XPSResult::InternalError, "Invalid Child Resource.");
  if (stack->back().dictionary) {
    return XPSFail(parser.log(), XPSResult::LimitExceeded,
                   Owner == kFixedPage ? "Dictionary already exists in this FixedPage."
                                       : "Dictionary already exists in this Canvas.");
  }
  stack->back().dictionary = std::move(dictionary);
  return XPSResult::Ok;
}

// Passes no resource up to the parent, since the dictionary is reached through the stack. It does
// not depend on the owner, so both .Resources elements use it.
XPSResult resourcesEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  record.resource.reset();
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

ResourcePointer XPSDictionary::find(std::string_view wanted) const {
  const auto found = entries.find(wanted);
  return found == entries.end() ? nullptr : *found;
}

XPSContentContext::XPSContentContext(XPSJob& contentJob, RelationshipSet* partRelationships)
    : job(contentJob),
      relationships(partRelationships),
      longGeometryText{std::pmr::string(&contentJob.memory), nullptr} {}

XPSContentContext* XPSContentContextOf(XPSParser& parser) {
  return static_cast<XPSContentContext*>(parser.userContext());
}

void XPSReleaseSpares(XPSParser& parser) {
  XPSContentContext* context = XPSContentContextOf(parser);
  if (context == nullptr) return;
  pmContext& memory = parser.memory();
  // A geometry or transform that a drawable still held would not be made new, so the drawables
  // have to let go of theirs first.
  static_cast<void>(context->sparePath.release(memory));
  static_cast<void>(context->spareGlyphs.release(memory));
  static_cast<void>(context->spareGeometry.release(memory));
  static_cast<void>(context->spareTransform.release(memory));
}

// Called once for each element that may own a dictionary. The first call makes the stack with one
// unshared level, and later ones only add a share. A page with two nested Canvas elements reaches
// sharing 2; if the inner one declares a dictionary the count falls to 1, its end pops the new
// level, the outer end brings the count to 0, and the page's end removes the stack.
XPSResult XPSRMIncrementDictionaryStack(XPSParser& parser) {
  XPSContentContext* context = XPSContentContextOf(parser);
  if (context == nullptr) return XPSFail(parser.log(), XPSResult::InternalError, "Invalid State.");
  if (context->dictionaries) {
    ++context->dictionaries->back().sharing;
    return XPSResult::Ok;
  }
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    context->dictionaries.emplace(&parser.memory());
    context->dictionaries->push_back({});
    return XPSResult::Ok;
  });
}

XPSResult XPSRMDecrementDictionaryStack(XPSParser& parser) {
  XPSContentContext* context = XPSContentContextOf(parser);
  auto* stack = stackOf(parser);
  if (stack == nullptr) return noStack(parser);
  if (stack->back().sharing > 0) {
    --stack->back().sharing;
  } else {
    stack->pop_back();
    // An empty stack is never kept, because the other functions call back() on any stack they
    // find.
    if (stack->empty()) context->dictionaries.reset();
  }
  return XPSResult::Ok;
}

// A key in an inner dictionary hides the same key further out. Levels without a dictionary are
// passed over, and finding nothing is not logged here, only a missing stack is.
ResourcePointer XPSRMLookup(XPSParser& parser, std::string_view key) {
  auto* stack = stackOf(parser);
  if (stack == nullptr) {
    static_cast<void>(noStack(parser));
    return nullptr;
  }
  for (auto level = stack->rbegin(); level != stack->rend(); ++level) {
    if (!level->dictionary) continue;
    if (ResourcePointer found = level->dictionary->find(key)) return found;
  }
  return nullptr;
}

// The resource must not be null. Filing fails on a level that holds a remote dictionary, because
// that object is shared with the other pages that name it.
XPSResult XPSRMAddResource(XPSParser& parser, std::shared_ptr<XPSContentResource> resource) {
  auto* stack = stackOf(parser);
  if (stack == nullptr) return noStack(parser);
  if (resource->key.empty()) return XPSFail(parser.log(), XPSResult::InvalidValue, "No key associated with resource.");
  XPSDictionaryLevel& top = stack->back();
  if (top.remote)
    return XPSFail(parser.log(), XPSResult::LimitExceeded,
                   "Cannot alter dictionaries that have been create via remote ResourceDictionary.");
  if (!top.dictionary) {
    top.dictionary = XPSNewResource<XPSDictionary>(parser.memory());
    if (!top.dictionary) return XPSFail(parser.log(), XPSResult::OutOfMemory, "Dictionary Allocation Failure.");
  }
  auto& entries = top.dictionary->entries;
  const auto place = entries.lower_bound(std::string_view(resource->key));
  // lower_bound gives the first entry whose key is not less than the new one. With "a" and "c"
  // filed, "b" lands on "c", differs, and is inserted before it; a second "c" matches and is
  // dropped with Ok. Testing this before the size limit lets a repeated key pass even in a full
  // dictionary.
  if (place != entries.end() && (*place)->key == resource->key) return XPSResult::Ok;  // the first one stays
  if (entries.size() >= XPSDictionary::kMaxEntries)
    return XPSFail(parser.log(), XPSResult::LimitExceeded, "Dictionary Allocation Failure.");
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    entries.emplace_hint(place, std::move(resource));
    return XPSResult::Ok;
  });
}

// The result is a view into text and lives no longer than it. For "{StaticResource a}" the 15
// characters of the opening and the closing brace are cut, leaving " a", and the key is "a".
// Blanks before the closing brace stay part of the key.
std::optional<std::string_view> XPSRMParseStaticResource(std::string_view text) {
  constexpr std::string_view kOpening = "{StaticResource";
  if (!text.starts_with(kOpening) || !text.ends_with('}')) return std::nullopt;
  std::string_view rest = text.substr(kOpening.size(), text.size() - kOpening.size() - 1);
  const std::size_t key = rest.find_first_not_of(" \t");
  // Blank space must follow the opening word, so "{StaticResource}" and "{StaticResourceX}" are
  // not references. "{StaticResource }" is one, with an empty key that is left for the caller to
  // judge.
  if (key == 0 || rest.empty()) return std::nullopt;
  return key == std::string_view::npos ? std::string_view() : rest.substr(key);
}

// An element without a key passes here, wherever it stands; resourceDictionaryChild is what
// demands one from the children of a dictionary.
XPSResult XPSRMKeyCheck(XPSParser& parser, const ElementRecord& record, std::size_t keyAttribute) {
  if (!record.has(keyAttribute)) return XPSResult::Ok;
  ElementRecord* enclosing = XPSEnclosingRecord(parser, record);
  if (enclosing == nullptr || enclosing->entry->id != kResourceDictionary)
    return XPSFail(
        parser.log(), XPSResult::WrongTicketContext,
        "Resource Keys are not permitted as attributes outside of elements that are not direct descendants of "
        "a ResourceDictionary element.");
  const std::string_view key = record[keyAttribute].text;
  if (!XPSRMIsXmlName(key))
    return XPSFail(parser.log(), XPSResult::InvalidValue, "Resource key '%s' does not meet required criteria.", key);
  return XPSResult::Ok;
}

// The output is cleared first, so it is null after every failure. Text that is not a reference
// returns WrongType without a log entry, since callers may go on to read it in another syntax.
XPSResult XPSRMStaticResourceParse(XPSParser& parser, std::string_view text, ResourcePointer& resource) {
  resource.reset();
  const std::optional<std::string_view> key = XPSRMParseStaticResource(text);
  if (!key) return XPSResult::WrongType;
  if (!XPSRMIsXmlName(*key))
    return XPSFail(parser.log(), XPSResult::InvalidValue,
                   "Resource reference of the key '%s' does not meet required criteria.", *key);
  resource = XPSRMLookup(parser, *key);
  if (!resource)
    return XPSFail(parser.log(), XPSResult::Undefined, "No resource keyed by '%s' could be located.", *key);
  return XPSResult::Ok;
}

void installDictionaryHandlers(ElementHandlers& handlers) {
  handlers.set(kResourceDictionary, {resourceDictionaryStart, resourceDictionaryChild, resourceDictionaryEnd});
  handlers.set(kFixedPageResources, {resourcesStart<kFixedPage>, resourcesChild<kFixedPage>, resourcesEnd});
  handlers.set(kCanvasResources, {resourcesStart<kCanvas>, resourcesChild<kCanvas>, resourcesEnd});
}

}  // namespace xpsrender
