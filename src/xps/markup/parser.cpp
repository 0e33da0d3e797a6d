/*
 * Drives expat over a part's bytes and keeps a stack of open elements, matching each against its
 * parent's content model and running its Start, Child and End callbacks. Bytes go from
 * XPSParseStream through XPSParseBuffer, which may hold them back, to feed and on to onStart,
 * onText and onEnd. A closed element's resource passes to the nearest enclosing entry that is not
 * pass-through, or becomes the root resource. After a failure feed unwinds the elements still
 * open. Calls in which expat may allocate need expatMemory set, and an empty final buffer must
 * close the parse to reveal incomplete markup.
 */
#include "xps/markup/parser.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <bit>

#include "base/ascii.h"
#include "base/scope_exit.h"
#include "xps/markup/parser_entry.h"

namespace xpsrender {
namespace {

// expat's memory hooks take no context, so the context of the parse that is calling into expat
// stands here. Nested parses (a callback that reads another part) restore it when they return.
thread_local pmContext* expatMemory = nullptr;

void* expatMalloc(std::size_t size) { return expatMemory->PMAllocReclaim(size); }
void* expatRealloc(void* block, std::size_t size) {
  return block == nullptr ? expatMemory->PMAllocReclaim(size) : expatMemory->PMReallocReclaim(block, size);
}
void expatFree(void* block) { pmFree(block); }

constexpr XML_Memory_Handling_Suite kExpatMemory = {expatMalloc, expatRealloc, expatFree};
// expat joins a namespace URI and a local name with this character. URIs contain it too, but a
// local name cannot, so splitName cuts at the last one.
constexpr XML_Char kSeparator = ':';
constexpr int kNoElements = XML_ERROR_NO_ELEMENTS;
// The local name of a ProcessContent entry that stands for every element of its namespace.
constexpr std::string_view kAnyElement = "*";

XML_Parser asExpat(void* parser) { return static_cast<XML_Parser>(parser); }

// ns is null both for a name without a namespace and for a URI that is neither known nor declared
// ignorable; in the second case splitName still keeps the text in uri. The views borrow the name
// they were split from.
struct QName {
  const Namespace* ns = nullptr;
  std::string_view local;
  std::string_view uri;
};

constexpr std::uint32_t allAttributes(const ElementEntry& entry) {
  // One bit per attribute: 3 attributes give (1 << 3) - 1 = 7. From 32 on, the shift would be
  // undefined for a 32-bit value, so the full mask is given directly.
  return entry.attributes.size() >= 32 ? ~0U : (1U << entry.attributes.size()) - 1;
}

}  // namespace

struct XPSParser::Binding {
  std::pmr::string prefix;
  std::pmr::string uri;
};

// ---- Content models ----

const ElementEntry* XPSFindTransition(ContentState& state, const Namespace* ns, std::string_view local) {
  if (state.model == nullptr) return nullptr;
  const ContentModel& model = *state.model;
  auto matching = [&](const Particle& particle) -> const ElementEntry* {
    for (std::size_t i = 0; i < particle.count; ++i) {
      const ElementEntry& entry = kElements[particle.elements[i]];
      if (entry.ns == ns && sameText(entry.name, local)) return &entry;
    }
    return nullptr;
  };
  // The first particle of an interleaved model fits at any position. A match here changes neither
  // particle nor count, so the ordered scan resumes where it was.
  if (model.interleaved && model.count > 0) {
    if (const ElementEntry* entry = matching(model.particles[0])) return entry;
  }
  // The scan only moves forward. With A exactly once, B any number of times and C at most once,
  // after one A a C passes over B, whose minimum is 0, and sets particle to 2 and count to 1; a B
  // after that finds no match, as the search starts at 2.
  for (std::size_t p = state.particle; p < model.count; ++p) {
    const Particle& particle = model.particles[p];
    const std::uint32_t seen = p == state.particle ? state.count : 0;
    if (const ElementEntry* entry = matching(particle)) {
      if (p != state.particle) {
        state.particle = static_cast<std::uint8_t>(p);
        state.count = 1;
        return entry;
      }
      // A full current particle does not end the scan, as a later particle may list the same
      // element again.
      if (particle.max == kUnbounded || seen < particle.max) {
        ++state.count;
        return entry;
      }
    }
    // A particle still short of its minimum may not be passed over, so the child is out of place.
    if (seen < particle.min) return nullptr;
  }
  return nullptr;
}

// An element may close only when the current particle and each one after it has its minimum. With
// two required particles and one child seen, the second has 0 of 1, so the answer is no.
bool isAccepting(const ContentState& state) {
  if (state.model == nullptr) return true;
  for (std::size_t p = state.particle; p < state.model->count; ++p) {
    const std::uint32_t seen = p == state.particle ? state.count : 0;
    if (seen < state.model->particles[p].min) return false;
  }
  return true;
}

namespace {

// The elements that XPSFindTransition would take next: those of the particle that may come anywhere,
// of the current particle while it may come again, and of the particles after it up to the first
// that must come.
template <typename Visit>
void forEachExpected(const ContentState& state, Visit visit) {
  if (state.model == nullptr) return;
  const ContentModel& model = *state.model;
  const auto visitParticle = [&](const Particle& particle) {
    for (std::size_t i = 0; i < particle.count; ++i) visit(kElements[particle.elements[i]]);
  };
  if (model.interleaved && model.count > 0) visitParticle(model.particles[0]);
  for (std::size_t p = state.particle; p < model.count; ++p) {
    const Particle& particle = model.particles[p];
    const std::uint32_t seen = p == state.particle ? state.count : 0;
    if (particle.max == kUnbounded || seen < particle.max) visitParticle(particle);
    if (seen < particle.min) return;
  }
}

}  // namespace

// ---- Generated callbacks ----

XPSResult XPSGeneratedStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  const XPSResult code = parser.XPSParseAttributes(record, attributes, allAttributes(*record.entry));
  if (code != XPSResult::Ok) return XPSFail(parser.log(), code, "Error from XPSParseAttributes");
  return XPSResult::Ok;
}

namespace {

// The infix that names the callbacks of each namespace's elements, by namespace table index.
constexpr std::array<std::string_view, kNamespaceTable.size()> kCallbackInfixes = {
    "PSF", "", "", "DC", "DS", "", "MC", "CT", "CP", "Rel", "", "", "", "", "", ""};
// The infixes are matched by position alone, so a namespace added ahead of one of these without
// its infix would shift the names; the checks then fail to compile.
static_assert(kCallbackInfixes[static_cast<std::size_t>(NamespaceId::Relationships)] == "Rel");
static_assert(kCallbackInfixes[static_cast<std::size_t>(NamespaceId::PrintSchemaFramework)] == "PSF");

constexpr std::size_t kMaxCallbackName = 48;

// The name that an element's generated callbacks share: its namespace's infix, then its own name
// with '_' for '.' (Path_Fill, RelRelationships).
struct CallbackName {
  std::array<char, kMaxCallbackName> text{};
  std::size_t size = 0;

  explicit CallbackName(const ElementEntry& entry) {
    // The pointer's distance from the table start is the infix index, which is meaningful only for
    // an entry of the table, hence the check first. Entries made from ProcessContent may point
    // elsewhere or nowhere.
    const std::string_view infix = XPSNamespaceIsKnown(entry.ns)
                                       ? kCallbackInfixes[static_cast<std::size_t>(entry.ns - kNamespaceTable.data())]
                                       : "";
    for (const char c : infix) text[size++] = c;
    for (const char c : entry.name) {
      // Cuts a name that would overrun the array. For the entries of kElements callbackNamesFit
      // rules that out at compile time, counting infix and name together.
      if (size == text.size()) break;
      text[size++] = c == '.' ? '_' : c;
    }
  }
  std::string_view view() const { return {text.data(), size}; }
};

constexpr bool callbackNamesFit() {
  for (const ElementEntry& entry : kElements) {
    if (kCallbackInfixes[static_cast<std::size_t>(entry.ns - kNamespaceTable.data())].size() + entry.name.size() >
        kMaxCallbackName)
      return false;
  }
  return true;
}
static_assert(callbackNamesFit());

}  // namespace

XPSResult XPSGeneratedEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code != XPSResult::Ok && code != XPSResult::EndOfData)
    XPSLog(parser.log(), code, "Warning: Generated XPS%sEnd function received error, no cleanup possible",
           CallbackName(*record.entry).view());
  if (const XPSResult freed = parser.XPSParserFreeAttributes(record); freed != XPSResult::Ok)
    return XPSFail(parser.log(), freed, "Error from XPSParserFreeAttributes");
  return code;
}

XPSResult XPSNoChild(XPSParser& /*parser*/, ElementRecord& /*parent*/, ResourcePointer /*resource*/) {
  return XPSResult::Ok;
}

ElementHandlers::ElementHandlers() {
  // The defaults go in first; filling after the install would overwrite the markup compatibility
  // callbacks.
  callbacks_.fill({XPSGeneratedStart, XPSNoChild, XPSGeneratedEnd});
  installMarkupCompatibility(callbacks_);
}

// A handler that met a cancel has failed as a cancelled read of its part fails; the parse goes on
// as after any failed handler, so each element's End still runs once.
template <typename Handler>
XPSResult XPSRunHandler(MessageLog& log, Handler&& handler) {
  try {
    return std::forward<Handler>(handler)();
  } catch (const JobCancelled&) {
    return XPSFail(log, XPSResult::IOError, "The job was cancelled");
  }
}

// ---- expat glue ----

struct ExpatHandlers {
  static XPSParser& of(void* data) { return *static_cast<XPSParser*>(data); }
  static bool isCompatibility(const XPSParser::Binding& binding) {
    return binding.uri == knownNamespace(NamespaceId::Compatibility)->uri;
  }

  static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
    of(data).onStart(name, attributes);
  }
  static void end(void* data, const XML_Char* name) { of(data).onEnd(name); }
  static void text(void* data, const XML_Char* text, int length) {
    of(data).onText(std::string_view(text, static_cast<std::size_t>(length)));
  }

  static void declaration(void* data, const XML_Char* version, const XML_Char* encoding, int /*standalone*/) {
    XPSParser& parser = of(data);
    XPSResult code = XPSResult::Ok;
    // Both checks run before stop, so a declaration wrong in version and encoding logs both. An
    // absent encoding is accepted, and "utf-8" matches as case is ignored.
    if (version != nullptr && std::string_view(version) != "1.0") {
      code = XPSResult::UnsupportedAttribute;
      XPSLog(parser.log_, code, "Fatal Error: expected XML Version 1.0 - got %s", version);
    }
    if (encoding != nullptr) {
      const std::string_view name(encoding);
      if (!equalsIgnoringCase(name, "UTF-8") && !equalsIgnoringCase(name, "UTF-16")) {
        code = XPSResult::UnsupportedAttribute;
        XPSLog(parser.log_, code, "Fatal Error: expected encoding UTF-8 or UTF-16 - got %s", encoding);
      }
    }
    if (code != XPSResult::Ok) parser.stop(code);
  }

  // Comments and processing instructions reach no callback, but are held whole like a tag.
  static void comment(void* data, const XML_Char* /*text*/) { checkToken(data); }
  static void instruction(void* data, const XML_Char* /*target*/, const XML_Char* /*text*/) { checkToken(data); }
  static void checkToken(void* data) {
    XPSParser& parser = of(data);
    (void)parser.tokenTooLong(static_cast<std::uint64_t>(XML_GetCurrentByteCount(asExpat(parser.expat_))));
  }

  // The parse ends where the DTD begins, before any entity that it declares could be expanded.
  static void doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    XPSParser& parser = of(data);
    parser.stop(XPSFail(parser.log_, XPSResult::InvalidTag, "Fatal Error: DTD not allowed in XPS markup"));
  }

  static void startNamespace(void* data, const XML_Char* prefix, const XML_Char* uri) {
    XPSParser& parser = of(data);
    // expat reports an element's declarations before its start, so the bindings stand when Start
    // looks prefixes up. They are copied, as expat's strings last only for the call.
    const bool kept = catchOutOfMemory(false, [&] {
      parser.bindings_.push_back({std::pmr::string(prefix != nullptr ? prefix : "", &parser.memory_),
                                  std::pmr::string(uri != nullptr ? uri : "", &parser.memory_)});
      return true;
    });
    if (!kept) {
      parser.stop(XPSFail(parser.log_, XPSResult::OutOfMemory, "Failed to keep a namespace declaration"));
      return;
    }
    if (isCompatibility(parser.bindings_.back())) ++parser.compatibilityBindings_;
  }

  static void endNamespace(void* data, const XML_Char* prefix) {
    XPSParser& parser = of(data);
    const std::string_view name = prefix != nullptr ? prefix : "";
    // Searched from the newest, so that closing an inner declaration of a prefix brings the outer
    // one back.
    for (auto binding = parser.bindings_.end(); binding != parser.bindings_.begin();) {
      if ((--binding)->prefix == name) {
        if (isCompatibility(*binding)) --parser.compatibilityBindings_;
        parser.bindings_.erase(binding);
        return;
      }
    }
  }
};

// ---- The parser ----

XPSParser::XPSParser(const ParserContext& context, std::string_view partName, ElementId root)
    : memory_(context.memory),
      log_(context.log),
      handlers_(context.handlers),
      partName_(partName, &context.memory),
      streamName_(&context.memory),
      maxTokenBytes_(context.maxTokenBytes),
      held_(&context.memory),
      bindings_(&context.memory),
      entries_(&context.memory),
      texts_(context.memory),
      resolvedUri_{std::pmr::string(&context.memory), std::pmr::string(&context.memory)} {
  // The document itself acts as an element whose model holds just the root, so onStart matches the
  // first element like any child.
  rootModel_.count = 1;
  rootModel_.particles[0].elements[0] = root;
  rootModel_.particles[0].count = 1;
}

XPSResult XPSParser::XPSParserCreate(const ParserContext& context, std::string_view partName, ElementId root,
                                     pmUnique<XPSParser>& parser) {
  parser.reset();
  ScopedValue<pmContext*> scope(expatMemory, &context.memory);
  void* block = context.memory.PMAllocReclaim(sizeof(XPSParser));
  if (block == nullptr) return XPSResult::OutOfMemory;
  pmUnique<XPSParser> made;
  const bool constructed = catchOutOfMemory(false, [&] {
    made.reset(new (block) XPSParser(context, partName, root));
    auto base = context.memory.makeUnique<Entry>();
    if (!base) return false;
    made->entries_.push_back(std::move(base));
    return true;
  });
  // If the constructor threw, made never took the block, and the raw memory is freed here. If only
  // the base entry failed, made owns the parser and frees it on return.
  if (!made) pmFree(block);
  if (!constructed) return XPSResult::OutOfMemory;
  // Entry 0 stands for the document and is never popped, so topEntry has an answer even with no
  // element open.
  made->entries_[0]->state = ContentState::start(&made->rootModel_);

  XML_Parser expat = XML_ParserCreate_MM(nullptr, &kExpatMemory, &kSeparator);
  if (expat == nullptr) return XPSFail(context.log, XPSResult::OutOfMemory, "XML_ParserCreate_MM failed");
  made->expat_ = expat;
  XML_SetUserData(expat, made.get());
  XML_SetElementHandler(expat, ExpatHandlers::start, ExpatHandlers::end);
  XML_SetXmlDeclHandler(expat, ExpatHandlers::declaration);
  XML_SetStartDoctypeDeclHandler(expat, ExpatHandlers::doctype);
  XML_SetCommentHandler(expat, ExpatHandlers::comment);
  XML_SetProcessingInstructionHandler(expat, ExpatHandlers::instruction);
  XML_SetNamespaceDeclHandler(expat, ExpatHandlers::startNamespace, ExpatHandlers::endNamespace);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
  XML_SetReparseDeferralEnabled(expat, XML_FALSE);  // the layer holds bytes back itself
#endif
  parser = std::move(made);
  return XPSResult::Ok;
}

XPSParser::~XPSParser() {
  while (depth_ > 0) popEntry();
  // The entries go before expat, as popEntry may take the text handler off the expat parser. No
  // End callback runs here; that is the task of unwind.
  if (expat_ != nullptr) {
    ScopedValue<pmContext*> scope(expatMemory, &memory_);
    XML_ParserFree(asExpat(expat_));
  }
}

// depth_ marks the top, not the vector's size: entries above it are closed ones kept for reuse.
XPSParser::Entry* XPSParser::topEntry() { return entries_[depth_].get(); }

XPSParser::Entry* XPSParser::entryBelow(const Entry* entry) {
  for (std::size_t i = depth_; i > 0; --i) {
    if (entries_[i].get() == entry) return entries_[i - 1].get();
  }
  return nullptr;
}

// Within a handler expat only notes the stop, and XML_Parse later returns with XML_ERROR_ABORTED;
// feed then takes the reason from pending_. A second call replaces the code.
void XPSParser::stop(XPSResult code) {
  pending_ = code;
  stopped_ = true;
  XML_StopParser(asExpat(expat_), XML_FALSE);
}

std::optional<std::string_view> XPSParser::XPSLookupPrefix(std::string_view prefix) const {
  if (prefix == "xml") return knownNamespace(NamespaceId::Xml)->uri;
  // Newest first, so an inner declaration hides an outer one. An empty URI ends the search: the
  // prefix was undeclared, and the outer binding must not show through. The view lasts only while
  // its binding stays in place, so text to be kept is copied, as XPSMCNamespaceListParse does.
  for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
    if (binding->prefix == prefix) {
      if (binding->uri.empty()) return std::nullopt;
      return std::string_view(binding->uri);
    }
  }
  return std::nullopt;
}

const Namespace* XPSParser::XPSNamespaceLookupDeclared(std::string_view uri) const {
  // Visits depth_ down to 0 without the unsigned index wrapping: at depth 2 it takes 2, 1, 0. The
  // innermost declaration wins, which settles the address that identifies the namespace.
  for (std::size_t i = depth_ + 1; i-- > 0;) {
    const NamespaceList* list = entries_[i]->ignorable.get();
    if (list == nullptr) continue;
    for (const Namespace* ns : list->namespaces) {
      if (ns->uri == uri) return ns;
    }
  }
  return nullptr;
}

const Namespace* XPSParser::resolveNamespace(std::string_view uri) const {
  if (const Namespace* known = XPSNamespaceIntern(uri)) return known;
  return XPSNamespaceLookupDeclared(uri);
}

void XPSParser::setTextHandler(TextCallback callback, void* context) {
  textCallback_ = callback;
  textContext_ = context;
  // Ties the handler to the element open now; popEntry removes it when that element closes. There
  // is one slot, so a new handler replaces the one before.
  textDepth_ = depth_;
  XML_SetCharacterDataHandler(asExpat(expat_), callback != nullptr ? ExpatHandlers::text : nullptr);
}

void XPSParser::onText(std::string_view text) {
  // expat may deliver one run of text in several calls, so the callback must gather the pieces.
  // Text in skipped content is not passed on.
  if (textCallback_ == nullptr || skipDepth_ != 0) return;
  if (const XPSResult code = XPSRunHandler(log_, [&] { return textCallback_(*this, textContext_, text); });
      code != XPSResult::Ok)
    stop(code);
}

namespace {

QName splitName(const XPSParser& parser, std::string_view name) {
  const std::size_t colon = name.rfind(kSeparator);
  if (colon == std::string_view::npos) return {nullptr, name, {}};
  const std::string_view uri = name.substr(0, colon);
  return {parser.resolveNamespace(uri), name.substr(colon + 1), uri};
}

}  // namespace

void XPSParser::onStart(const char* rawName, const char** attributes) {
  if (tokenTooLong(static_cast<std::uint64_t>(XML_GetCurrentByteCount(asExpat(expat_))))) return;
  if (skipDepth_ != 0) {
    ++skipDepth_;
    return;
  }
  const std::string_view name(rawName);
  if (depth_ >= kMaxElementDepth) {
    stop(XPSFail(log_, XPSResult::LimitExceeded, "Element \"%s\" is nested too deeply", name));
    return;
  }
  Entry* top = topEntry();
  const QName qname = splitName(*this, name);
  const ElementEntry* entry = XPSFindTransition(top->state, qname.ns, qname.local);
  // AlternateContent may stand where the model does not name it, so it is admitted beside the
  // model and leaves its state alone.
  if (entry == nullptr && qname.local == "AlternateContent") entry = &kElements[kAlternateContent];
  if (entry == nullptr) {
    // Only a namespace that an open element declared ignorable and the table lacks may go on; a
    // name in no namespace, an unresolved one or a known one is an error here.
    if (qname.ns == nullptr || XPSNamespaceIsKnown(qname.ns)) {
      XPSLog(log_, XPSResult::InvalidTag, "Unknown Element \"%s\"", name);
      bool any = false;
      forEachExpected(top->state, [&](const ElementEntry& expected) {
        any = true;
        XPSLog(log_, XPSResult::Ok, "Possible Element \"%s\" namespace \"%s\"", expected.name, expected.ns->uri);
      });
      if (!any) XPSLog(log_, XPSResult::Ok, "No Child elements expected.");
      stop(XPSResult::InvalidTag);
      return;
    }
    // Of an ignorable namespace: processed when an open element names it in mc:ProcessContent,
    // or names its whole namespace with the wildcard "*".
    for (std::size_t i = depth_ + 1; i-- > 0 && entry == nullptr;) {
      const ProcessContentList* list = entries_[i]->processContent.get();
      if (list == nullptr) continue;
      for (const ElementEntry& candidate : list->entries) {
        if (candidate.name == qname.local || (candidate.name == kAnyElement && candidate.ns != nullptr &&
                                              qname.ns != nullptr && candidate.ns->uri == qname.ns->uri)) {
          entry = &candidate;
          break;
        }
      }
    }
    if (entry == nullptr) {
      // Nothing is pushed for the element, so its end tag must find no entry: for a skipped
      // element with one child skipDepth_ goes 1, 2, 1, 0, and swallowEnd_ makes onEnd return at
      // 0.
      skipDepth_ = 1;
      swallowEnd_ = true;
      return;
    }
  }

  // Entries are kept for reuse, so a page of many elements allocates only as deep as it goes.
  if (entries_.size() == depth_ + 1) {
    pmUnique<Entry> fresh = memory_.makeUnique<Entry>();
    const bool kept = fresh && catchOutOfMemory(false, [&] {
                        entries_.push_back(std::move(fresh));
                        return true;
                      });
    if (!kept) {
      stop(XPSFail(log_, XPSResult::OutOfMemory, "Failed to allocate ParseStackEntry for Element \"%s\" ", name));
      return;
    }
  }
  rootBegun_ = true;
  // The depth rises before Start runs, so topEntry() is this entry in the callback. The reference
  // holds when the vector grows, as it stores pointers to entries.
  Entry& pushed = *entries_[++depth_];
  pushed.state = ContentState::start(entry->model);
  pushed.passThrough = false;
  pushed.startNamespace = XPSNamespaceIsKnown(qname.ns) ? qname.ns : nullptr;
  pushed.texts = texts_.mark();
  pushed.record = ElementRecord{};
  pushed.record.entry = entry;
  pushed.record.values = std::span(pushed.values).first(entry->attributes.size());

  const ElementCallbacks& callbacks = handlers_[entry->id];
  if (callbacks.start != nullptr) {
    const XPSResult code = XPSRunHandler(log_, [&] { return callbacks.start(*this, pushed.record, attributes); });
    // The texts that Start took uncopied point into expat's buffer, which moves on from here.
    for (std::uint32_t borrowed = std::exchange(pushed.record.borrowed, 0); borrowed != 0; borrowed &= borrowed - 1)
      pushed.record.values[static_cast<std::size_t>(std::countr_zero(borrowed))].text = {};
    // The entry stays on the stack after a failed Start, and unwind later runs its End with the
    // code.
    if (code != XPSResult::Ok) {
      XPSLog(log_, code, "Error from Element \"%s\" Start", name);
      stop(code);
    }
  }
}

void XPSParser::popEntry() {
  Entry& entry = *entries_[depth_];
  // Only a value that was parsed, or given to its parser, holds anything: the others are still as
  // the last release left them.
  for (std::uint32_t held = entry.record.present | entry.record.written; held != 0; held &= held - 1) {
    // countr_zero finds the lowest set bit and the loop clears it: for 0b1010 the indexes are 1,
    // then 3.
    const auto i = static_cast<std::size_t>(std::countr_zero(held));
    if (i < entry.record.values.size()) freeAttributeValue(entry.record.values[i]);
  }
  entry.record = ElementRecord{};
  entry.ignorable.reset();
  entry.processContent.reset();
  texts_.release(entry.texts);
  // Must come before the depth drops, as textDepth_ was recorded with this element on top.
  if (textCallback_ != nullptr && textDepth_ == depth_) setTextHandler(nullptr, nullptr);
  --depth_;
}

void XPSParser::onEnd(const char* rawName) {
  // After a stop in Start, expat may still report the end of an empty-element tag. The End belongs
  // to unwind then, and running it here too would call it twice.
  if (stopped_) return;
  if (tokenTooLong(static_cast<std::uint64_t>(XML_GetCurrentByteCount(asExpat(expat_))))) return;
  XPSResult code = pending_;
  if (skipDepth_ != 0) {
    --skipDepth_;
    if (skipDepth_ != 0) return;
    // At 0 there are two cases: an element that was never pushed is swallowed, while one whose
    // content alone was skipped has an entry and closes as usual.
    if (std::exchange(swallowEnd_, false)) return;
  }
  const std::string_view name(rawName);
  if (depth_ == 0) {
    stop(XPSFail(log_, XPSResult::InternalError, "Fatal Error: Corruption detected"));
    return;
  }
  Entry& entry = *entries_[depth_];
  const ElementEntry& element = *entry.record.entry;
  // expat reports an end tag only where it names the open element, whose local name is that of its
  // entry: only a namespace that is not known must be looked up again, as the element's own
  // declarations now stand.
  const QName qname =
      entry.startNamespace != nullptr ? QName{entry.startNamespace, element.name, {}} : splitName(*this, name);
  const bool anyName = element.id == kProcessContent && element.name == kAnyElement;
  if (qname.local != element.name && !anyName) {
    code =
        XPSFail(log_, XPSResult::InvalidTag, "EndElement \"%s\" doesn't match StartElement \"%s\"", name, element.name);
  } else if (qname.ns != element.ns) {
    // An element admitted by markup compatibility may carry another namespace than its entry.
    XPSLog(log_, XPSResult::InvalidTag,
           "EndElement \"%s\" namespace \"%s\" doesn't match StartElement namespace \"%s\"", name,
           splitName(*this, name).uri, element.ns != nullptr ? element.ns->uri : "");
  }
  // Choice, Fallback and ProcessContent entries hold a position copied from the enclosing
  // element's model, which may rightly be unfinished when they close, so pass-through entries are
  // left out.
  if (!entry.passThrough && !isAccepting(entry.state)) {
    code = XPSFail(log_, XPSResult::InvalidTag, "Expecting Child Element before EndElement \"%s\" namespace \"%s\"",
                   element.name, element.ns != nullptr ? element.ns->uri : "");
    forEachExpected(entry.state, [&](const ElementEntry& expected) {
      XPSLog(log_, XPSResult::Ok, "Possible Element \"%s\" namespace \"%s\"", expected.name, expected.ns->uri);
    });
  }
  const ElementCallbacks& callbacks = handlers_[element.id];
  if (callbacks.end != nullptr) {
    // End runs even when a check above failed, so that it can clean up; it gets the code and its
    // answer replaces it.
    code = XPSRunHandler(log_, [&] { return callbacks.end(*this, entry.record, code); });
    if (code != XPSResult::Ok && code != XPSResult::EndOfData)
      XPSLog(log_, code, "EndElement \"%s\" returned error", name);
    if (code != XPSResult::Ok && entry.record.resource) {
      XPSLog(log_, code, "EndElement still has resource \"%p\" after returning error, resetting to NULL", name);
      entry.record.resource.reset();
    }
  }
  // Moved out first, because popEntry resets the record.
  ResourcePointer resource = std::move(entry.record.resource);
  popEntry();

  if (resource) {
    // With the base, an element, AlternateContent and Choice on the stack, the receiver goes from
    // 3 to 2 to 1, the element that encloses the alternative. Reaching 0 means that no element is
    // left to take the resource, so it belongs to the document.
    std::size_t receiver = depth_;
    while (receiver > 0 && entries_[receiver]->passThrough) --receiver;
    if (receiver == 0) {
      if (rootResource_) {
        code = XPSFail(log_, XPSResult::StructureError,
                       "Corruption detected: root resource already exists - overriding with new resource.");
      }
      rootResource_ = std::move(resource);
    } else {
      Entry& parent = *entries_[receiver];
      const ElementCallbacks& parentCallbacks = handlers_[parent.record.entry->id];
      if (parentCallbacks.child == nullptr) {
        XPSLog(log_, code, "Element \"%s\" created resource but parent \"%s\" does not have Child callback function",
               element.name, parent.record.entry->name);
      } else {
        // The receiver is the top while it takes the resource.
        ScopedValue<std::size_t> top(depth_, receiver);
        if (const XPSResult taken =
                XPSRunHandler(log_, [&] { return parentCallbacks.child(*this, parent.record, std::move(resource)); });
            taken != XPSResult::Ok) {
          code = taken;
          XPSLog(log_, code, "Child callback from element \"%s\" to element \"%s\" returned error", element.name,
                 parent.record.entry->name);
        }
      }
    }
  }
  if (code != XPSResult::Ok) stop(code);
}

// Runs the End of every open element with the code that stopped the parse. A callback may turn the
// code into another failure, but never into success.
XPSResult XPSParser::unwind(XPSResult code) {
  while (depth_ > 0) {
    Entry& entry = *entries_[depth_];
    const ElementCallbacks& callbacks = handlers_[entry.record.entry->id];
    if (callbacks.end != nullptr) {
      const XPSResult result = XPSRunHandler(log_, [&] { return callbacks.end(*this, entry.record, code); });
      if (result != code) {
        XPSLog(log_, result, "Parser EndElement routine for element \"%s\" changed result from %u",
               entry.record.entry->name, code);
        if (result != XPSResult::Ok) code = result;
      }
    }
    // popEntry drops the record with a resource that End may still have left in it, so nothing is
    // handed to a parent while unwinding.
    popEntry();
  }
  return code;
}

XPSParser::Position XPSParser::position() const {
  XML_Parser expat = asExpat(expat_);
  Position at{XML_GetCurrentLineNumber(expat), XML_GetCurrentColumnNumber(expat)};
  if (at.line > streamLine_) {
    at.line = at.line - streamLine_ + 1;
  } else {
    at.column = at.column - streamColumn_ + 1;
  }
  return at;
}

// Stops the parse at a token of more than the limit, where the token begins.
bool XPSParser::tokenTooLong(std::uint64_t bytes) {
  // A token of exactly the limit passes. On true the parse is already stopped and the failure
  // logged, so the caller has only to return.
  if (bytes <= maxTokenBytes_) return false;
  const Position at = position();
  stop(XPSFail(log_, XPSResult::LimitExceeded, "Markup token at line %u column %u of \"%s\" is longer than %u bytes",
               at.line, at.column, partName_, maxTokenBytes_));
  return true;
}

XPSResult XPSParser::XPSParseBuffer(ByteSpan data, bool final) {
  if (data.data() == nullptr && !data.empty())
    return XPSFail(log_, XPSResult::InternalError,
                   "XPSParseBuffer called with NULL pointer but non-zero inputBytesAvailable\n");
  // A parser that failed answers with its first failure: expat itself may not be called again, as
  // one whose start ran out of memory would start again half set up.
  if (expatFailed_) return pending_;
  // While expat has a token unfinished, new bytes wait until they are at least as many as it holds:
  // each scan of the token then covers twice what the one before did, and a long token costs
  // linear time in all. Near the limit expat is fed at once, to learn whether the token has ended.
  auto hold = [&] {
    return catchOutOfMemory(false, [&] {
      held_.insert(held_.end(), data.begin(), data.end());
      return true;
    });
  };
  // With 1000 bytes unfinished, buffers of 400 wait at 400 and 800 and are fed together at 1200.
  // Ok for waiting bytes means accepted, not parsed, so an error in them comes out of a later
  // call. A final buffer never waits.
  const std::uint64_t waiting = held_.size() + data.size();
  if (!final && waiting < unfinished_ && unfinished_ + waiting <= maxTokenBytes_ && hold()) return XPSResult::Ok;
  if (held_.empty()) return feed(data, final);
  // New bytes that cannot join the held ones follow them.
  const bool joined = hold();
  // The held bytes are marked final only if the new ones joined them, as the rest still follows
  // otherwise.
  XPSResult code = feed(held_, final && joined);
  held_.clear();
  held_.shrink_to_fit();
  if (code == XPSResult::Ok && !joined) code = feed(data, final);
  return code;
}

XPSResult XPSParser::feed(ByteSpan data, bool final) {
  ScopedValue<pmContext*> scope(expatMemory, &memory_);
  XML_Parser expat = asExpat(expat_);
  static constexpr char kNothing = 0;
  const char* bytes = data.empty() ? &kNothing : reinterpret_cast<const char*>(data.data());
  if (XML_Parse(expat, bytes, static_cast<int>(data.size()), final ? 1 : 0) == XML_STATUS_OK) {
    fed_ += data.size();
    // Between calls expat's current event is the token that it has not finished.
    const XML_Index begun = XML_GetCurrentByteIndex(expat);
    // With 5000 bytes fed and the event at 4200, 800 are unfinished. A negative index means that
    // there is no event, so nothing is.
    unfinished_ = begun < 0 ? 0 : fed_ - static_cast<std::uint64_t>(begun);
    // Here the token has not ended, so no handler has measured it. XML_Parse has already returned,
    // so the open elements are unwound at once.
    if (!tokenTooLong(unfinished_)) return XPSResult::Ok;
    expatFailed_ = true;
    return unwind(pending_);
  }
  expatFailed_ = true;

  const XML_Error error = XML_GetErrorCode(expat);
  const auto [line, column] = position();

  XPSResult code;
  // This error also comes for an empty document, which gets its own code, without a log line, for
  // the caller to judge.
  if (error == kNoElements) {
    code = rootBegun_ ? XPSFail(log_, XPSResult::StructureError,
                                "XML_Parse found incomplete XML data stream while processing \"%s\" line %u column %u",
                                partName_, line, column)
                      : XPSResult::EmptyXMLStream;
  } else if (error == XML_ERROR_NO_MEMORY) {
    code = XPSFail(log_, XPSResult::OutOfMemory,
                   "XML_Parse ran out of memory while processing \"%s\" line %u column %u", partName_, line, column);
  } else if (error == XML_ERROR_ABORTED || error == XML_ERROR_FINISHED) {
    code = pending_;
    if (code != XPSResult::EndOfData)
      XPSLog(log_, code, "XML_Parse returned error while processing \"%s\" line %u column %u", partName_, line, column);
  } else {
    const XML_LChar* text = XML_ErrorString(error);
    code = XPSResult::StructureError;
    if (text != nullptr) {
      XPSLog(log_, code, "XML_Parse returned error \"%s\" while processing \"%s\" line %u column %u", text, partName_,
             line, column);
    } else {
      XPSLog(log_, code, "XML_Parse returned unkown error %d while processing \"%s\" line %u column %u",
             static_cast<int>(error), partName_, line, column);
    }
  }
  if (!stopped_) {
    pending_ = code;
    stopped_ = true;
  }
  return unwind(code);
}

XPSResult XPSParser::XPSParseStream(PartPointer part) {
  pmUnique<XPSInputStream> stream;
  XPSResult code = part->XPSPartOpenStream(stream);
  if (code != XPSResult::Ok)
    return XPSFail(log_, code, "XPSParseStream failed to open input stream \"%s\"", streamName_);
  // The name serves messages only, so running out of memory for it does not fail the parse.
  catchOutOfMemory(false, [&] {
    streamName_.assign(part->XPSPartName());
    return true;
  });
  streamLine_ = XML_GetCurrentLineNumber(asExpat(expat_));
  streamColumn_ = XML_GetCurrentColumnNumber(asExpat(expat_));
  const ScopeExit clearName([&] { streamName_.clear(); });
  for (;;) {
    ByteSpan bytes;
    code = stream->XPSInputStreamRequest(bytes);
    if (code != XPSResult::Ok)
      return XPSFail(log_, code, "XPSInputStreamRequest for stream \"%s\" returned error", streamName_);
    // The end of the stream does not end the document; that takes a final buffer, which XPSParse
    // sends.
    if (bytes.empty()) return XPSResult::Ok;
    // Expat takes a while over a long token; a cancel is looked for before each block.
    if (memory_.cancelRequested()) return XPSFail(log_, XPSResult::IOError, "The job was cancelled");
    RETURN_IF_FAILED(XPSParseBuffer(bytes, false));
    // Consumed only after the parse, and in full, since XPSParseBuffer has by then read the bytes
    // or copied them to held_.
    code = stream->XPSInputStreamConsume(bytes.size());
    if (code != XPSResult::Ok)
      return XPSFail(log_, code, "XPSInputStreamConsume for stream \"%s\" returned error", streamName_);
  }
}

XPSResult XPSParser::XPSParserFreeAttributes(ElementRecord& record) {
  // Only the attributes that were parsed, lowest first. Their bits go, so that the release when
  // the element closes passes over none of them again.
  for (std::uint32_t present = record.present; present != 0; present &= present - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(present));
    if (i < record.values.size()) freeAttributeValue(record.values[i]);
  }
  // A value written but not present keeps its bit: present 0b101 and written 0b111 leave written
  // 0b010, and popEntry frees index 1.
  record.written &= ~record.present;
  record.present = 0;
  return XPSResult::Ok;
}

XPSResult XPSParser::XPSAttributeNotSupported(const ElementRecord& record, std::uint32_t supported) {
  XPSResult code = XPSResult::Ok;
  for (std::size_t i = 0; i < record.values.size(); ++i) {
    if (record.has(i) && (supported >> i & 1U) == 0) {
      code = XPSFail(log_, XPSResult::UnsupportedAttribute, "Attribute \"%s\" of element \"%s\" is not supported",
                     record.entry->attributes[i].name, record.entry->name);
    }
  }
  return code;
}

XPSResult XPSParse(const ParserContext& context, PartPointer part, ElementId root, void* userContext,
                   ResourcePointer& rootResource) {
  rootResource.reset();
  pmUnique<XPSParser> parser;
  if (const XPSResult code = XPSParser::XPSParserCreate(context, part->XPSPartName(), root, parser);
      code != XPSResult::Ok)
    return XPSFail(context.log, code, "XPSParse failed to create parser");
  parser->setUserContext(userContext);
  XPSResult code = parser->XPSParseStream(std::move(part));
  // Sent after a failed read too: if elements are open, expat then finds the document incomplete
  // and feed runs their End. After a parse failure it only returns the recorded code.
  const XPSResult final = parser->XPSParseBuffer({}, true);
  // A stream that failed keeps its own code: the final feed would only report the data it lacked.
  if (code == XPSResult::Ok && final != XPSResult::EndOfData) code = final;
  // Taken after the final buffer, as bytes held back may contain the root's end tag, which
  // produces the resource.
  rootResource = parser->takeRootResource();
  return code;
}

}  // namespace xpsrender
