/*
 * Drops parts from the directory once the page named as their sentinel is reached. A root
 * relationship names the control part, whose pieces go through discard_ to discardStart, and that
 * files each target under its sentinel page in sentinels_. XPSDiscardCheckPage then releases the
 * targets of a page. Elements and pages may come in either order, so a sentinel remembers that its
 * page has passed, and a target that has not arrived waits in immediateDiscards_ for XPSNewPart to
 * drop it.
 */
#include "base/ascii.h"
#include "xps/package/package.h"

namespace xpsrender {
namespace {

constexpr ElementId kDiscard = elementId(NamespaceId::DiscardControl, "Discard");
enum DiscardAttribute : std::size_t { kSentinelPage, kTarget };

}  // namespace

// Returns Ok in each case, since a target that cannot be dropped only costs storage. A name kept
// here is erased by XPSNewPart when the whole part or its last piece arrives.
XPSResult Package::discardPart(std::string_view name) {
  if (directory_.XPSPartDirRemove(name) == XPSResult::Ok) return XPSResult::Ok;
  XPSLog(log(), XPSResult::NotFound, "Discard target \"%s\" not found, moving to immediate discard list", name);
  const bool kept = catchOutOfMemory(false, [&] {
    immediateDiscards_.emplace(name);
    return true;
  });
  if (!kept) XPSLog(log(), XPSResult::Ok, "Failed to allocate discard control sentinel target - ignoring");
  return XPSResult::Ok;
}

// Finds or creates the record, and returns null only when memory runs out. The pointer survives
// later insertions, because unordered_map does not move its elements, but not the erasing of that
// entry.
Package::Sentinel* Package::XPSDiscardFindSentinel(std::string_view page) {
  return catchOutOfMemory<Sentinel*>(nullptr, [&] {
    auto found = sentinels_.find(page);
    if (found == sentinels_.end())
      found = sentinels_.emplace(std::pmr::string(page, &memory()), Sentinel(memory())).first;
    return &found->second;
  });
}

XPSResult Package::XPSDiscardControlRelationship(std::string_view target) {
  if (!discardName_.empty())
    return XPSFail(log(), XPSResult::BadContainer, "Multiple discard control relationships detected");
  const bool named = catchOutOfMemory(false, [&] {
    discardName_.assign(target);
    return true;
  });
  if (!named) return XPSResult::OutOfMemory;
  discard_.reset();

  PartPointer part;
  // A control part that has not arrived yet is no error: collectDiscardControl recognises it by
  // discardName_ when it comes.
  if (directory_.XPSPartDirFind(discardName_, part) != XPSResult::Ok) return XPSResult::Ok;
  // This runs inside the parse of the root's relationships: the type is checked without reading ahead.
  std::string_view type;
  XPSResult code = XPSResult::Ok;
  // A type that is not known yet does not block parsing; only a known, different type does.
  if (XPSContentTypeLookup(discardName_, type, false) == XPSResult::Ok && type != contenttype::kDiscardControl) {
    code = XPSContentTypeCheck(discardName_, contenttype::kDiscardControl);
  } else {
    code = discard_.adopt(std::move(part), this);
    if (code != XPSResult::Ok) XPSLog(log(), code, "Error parsing existing discard control stream");
    // If pieces are still missing, the parser stays open and collectDiscardControl feeds it the
    // rest.
    if (discard_.isComplete()) code = firstFailure(code, discard_.finish());
  }
  if (directory_.XPSPartDirRemove(discardName_) != XPSResult::Ok)
    code = firstFailure(code, XPSFail(log(), XPSResult::NotFound, "Error discarding part \"%s\"", discardName_));
  return code;
}

XPSResult Package::collectDiscardControl(PartPointer& part) {
  if (discardName_.empty()) return XPSResult::Ok;
  const std::string_view name = part->XPSPartName();
  PieceSuffix suffix{};
  // A piece is compared by its base name, so that the pieces of one part match discardName_ alike.
  const bool piece = XPSStripPieceSuffix(name, suffix) != PieceNameStatus::NotPiece;
  if (!equalsIgnoringCase(piece ? name.substr(0, suffix.baseLength) : name, discardName_)) return XPSResult::Ok;
  std::string_view type;
  if (XPSContentTypeLookup(discardName_, type, false) == XPSResult::Ok && type != contenttype::kDiscardControl)
    return XPSContentTypeCheck(discardName_, contenttype::kDiscardControl);

  bool outOfOrder = false;
  XPSResult code = discard_.collect(part, this, outOfOrder);
  // After piece 0, for instance, piece 2 arrives while 1 is expected. With the name cleared, later
  // pieces return at the top of this function and are treated as ordinary parts.
  if (outOfOrder) {
    // Discard control is given up; what it has collected stays in force.
    discardName_.clear();
    return code;
  }
  // A control part that came whole was closed in parseWhole and has no parser here.
  if (discard_.isComplete() && discard_.hasParser()) code = firstFailure(code, discard_.finish());
  return code;
}

// The user context is the Package that was passed to collect() or adopt() as `this`.
XPSResult discardStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  Package& package = *static_cast<Package*>(parser.userContext());
  MessageLog& log = parser.log();
  if (const XPSResult code = parser.XPSParseAttributes(record, attributes, 3); code != XPSResult::Ok)
    return XPSFail(log, code, "Error from XPSParseAttributes");
  if (!record.has(kSentinelPage))
    return XPSFail(log, XPSResult::InvalidAttribute, "Required Discard attribute SentinelPage was missing");
  if (!record.has(kTarget))
    return XPSFail(log, XPSResult::InvalidAttribute, "Required Discard attribute Target missing");
  const std::string_view page = record[kSentinelPage].text;
  const std::string_view target = record[kTarget].text;
  // Names are compared without regard to case, as in the maps keyed by part names.
  if (equalsIgnoringCase(page, package.discardName_) || equalsIgnoringCase(target, package.discardName_))
    return XPSFail(log, XPSResult::BadContainer,
                   "The discard control part must not reference itself as Target or Sentinel");

  Package::Sentinel* sentinel = package.XPSDiscardFindSentinel(page);
  if (sentinel == nullptr) {
    XPSLog(log, XPSResult::Ok, "Failed to allocate discard control sentinel - ignoring");
    return XPSResult::Ok;
  }
  // Its page has been reached already: the target goes now, or the moment it arrives.
  if (sentinel->passed) return package.discardPart(target);
  // The target's name is copied and waits for XPSDiscardCheckPage. If that fails, the part merely
  // stays in the directory.
  const bool kept = catchOutOfMemory(false, [&] {
    sentinel->targets.emplace_back(target);
    return true;
  });
  if (!kept) XPSLog(log, XPSResult::Ok, "Failed to allocate discard control sentinel target - ignoring");
  return XPSResult::Ok;
}

// Decides whether XPSDiscardCheckPage must still record pages as passed: true while a Discard
// element could yet name a page that has already been reached.
bool Package::discardElementsMayCome() const {
  // Without a named control part, a later piece of the root's relationships may still name one.
  if (discardName_.empty()) return root_ == nullptr || !root_->isComplete();
  return !discard_.isComplete();
}

XPSResult Package::XPSDiscardCheckPage(std::string_view page) {
  // Once no Discard element can come, nothing asks whether a page has been reached: its sentinel
  // goes, so that a long job does not keep one for every page.
  if (!discardElementsMayCome()) {
    // A plain find, so that pages without a sentinel add no entry.
    const auto found = sentinels_.find(page);
    if (found == sentinels_.end()) return XPSResult::Ok;
    for (const std::pmr::string& target : found->second.targets) (void)discardPart(target);
    // Erased only after the loop, which reads the target names out of this entry.
    sentinels_.erase(found);
    return XPSResult::Ok;
  }
  // Creates an entry even for a page that no element has named so far. If a Discard element for it
  // arrives later, discardStart sees `passed` and discards the target at once.
  Sentinel* sentinel = XPSDiscardFindSentinel(page);
  if (sentinel == nullptr) return XPSResult::Ok;
  for (const std::pmr::string& target : sentinel->targets) (void)discardPart(target);
  // A passed sentinel keeps only its name: the storage of its targets goes back.
  std::pmr::vector<std::pmr::string>(&memory()).swap(sentinel->targets);
  sentinel->passed = true;
  return XPSResult::Ok;
}

XPSResult Package::XPSDiscardEpilog() {
  // This must come before the clearing: pieces read ahead here are matched against discardName_,
  // and their elements still use sentinels_.
  const XPSResult code = discard_.finishAtEnd(directory_, "Error looking for final discard control piece");
  immediateDiscards_.clear();
  sentinels_.clear();
  discardName_.clear();
  return code;
}

// The start handler does the work, as a Discard element carries its data in attributes.
void installDiscardCallbacks(ElementHandlers& handlers) {
  handlers.set(kDiscard, {discardStart, XPSNoChild, XPSGeneratedEnd});
}

}  // namespace xpsrender
