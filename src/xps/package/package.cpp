#include "xps/package/package.h"

#include "base/ascii.h"

namespace xpsrender {

void installContentTypeCallbacks(ElementHandlers& handlers);
void installRelationshipCallbacks(ElementHandlers& handlers);
void installDiscardCallbacks(ElementHandlers& handlers);
ElementId contentTypesRoot();
const CollectorMessages& contentTypeMessages();

namespace {

constexpr ElementId kDiscardControlRoot = elementId(NamespaceId::DiscardControl, "DiscardControl");

constexpr CollectorMessages kDiscardMessages = {
    "Expected discard control piece %d, received complete discard control part \"%s\"",
    "Received out of order discard control piece %d expected %d - ignoring further discard control pieces",
    "Closing discard control stream returned error",
    "Destroying discard control parser returned error",
};

ElementHandlers& installed(ElementHandlers& handlers) {
  installContentTypeCallbacks(handlers);
  installRelationshipCallbacks(handlers);
  installDiscardCallbacks(handlers);
  return handlers;
}

}  // namespace

Package::Package(PartDirectory& directory, ElementHandlers& handlers)
    : directory_(directory),
      context_{directory.memory(), directory.log(), installed(handlers)},
      contentTypes_(context_, contentTypesRoot(), contentTypeMessages()),
      defaults_(&directory.memory()),
      overrides_(&directory.memory()),
      sets_(&directory.memory()),
      discardName_(&directory.memory()),
      discard_(context_, kDiscardControlRoot, kDiscardMessages),
      sentinels_(&directory.memory()),
      immediateDiscards_(&directory.memory()) {
  (void)directory_.XPSPartDirSetNewPartCallback(this);
}

Package::~Package() {
  (void)directory_.XPSPartDirSetNewPartCallback(nullptr);
  // Sets of parts that outlive the package no longer report to it.
  for (auto& [name, set] : sets_) set->package_ = nullptr;
  sets_.clear();
  root_.reset();
}

XPSResult Package::XPSNewPart(PartPointer& part) {
  PartPointer filed;
  if (directory_.XPSPartDirFind(part->XPSPartName(), filed) == XPSResult::Ok) {
    const XPSResult code = XPSFail(log(), XPSResult::BadContainer, "Found duplicate part name \"%s\" and \"%s\"",
                                   part->XPSPartName(), filed->XPSPartName());
    part.reset();
    return code;
  }
  RETURN_IF_FAILED(collectRelationships(part));
  if (part) RETURN_IF_FAILED(collectDiscardControl(part));
  if (part && !immediateDiscards_.empty()) {
    const std::string_view name = part->XPSPartName();
    PieceSuffix suffix{};
    const bool piece = XPSStripPieceSuffix(name, suffix) != PieceNameStatus::NotPiece;
    const auto found = immediateDiscards_.find(piece ? name.substr(0, suffix.baseLength) : name);
    if (found != immediateDiscards_.end()) {
      if (!piece || suffix.last) immediateDiscards_.erase(found);
      part.reset();
      return XPSResult::Ok;
    }
  }
  if (part) RETURN_IF_FAILED(collectContentTypes(part));
  if (part && isNeverRead(part->XPSPartName())) part.reset();
  return XPSResult::Ok;
}

// A document's structure and its pages' story fragments tell a reader how the text flows; nothing
// that prints reads them, and a producer that writes them writes one for every page. Filed, they
// would stay until the job ends (no page lets them go), so a long document would keep all of them.
// Only a complete list of types is trusted: a later piece of it may still override a Default.
bool Package::isNeverRead(std::string_view name) const {
  if (!contentTypes_.isComplete()) return false;
  PieceSuffix suffix{};
  if (XPSStripPieceSuffix(name, suffix) != PieceNameStatus::NotPiece) name = name.substr(0, suffix.baseLength);
  const ContentTypeEntry* entry = findContentType(name);
  return entry != nullptr &&
         (entry->type == contenttype::kStoryFragments || entry->type == contenttype::kDocumentStructure);
}

}  // namespace xpsrender
