/*
 * Builds the set of relationships that belong to the package root or to one part, and answers
 * lookups in it. XPSRelationshipsStart makes a set, enters it in the package's sets_ and gives its
 * collector what the directory already holds; later pieces arrive through collectRelationships.
 * The collector's parser reaches relationshipEnd, which checks one Relationship element and stores
 * it with add. Lookups that wait and the thumbnail check pull further parts from the directory, so
 * a set can grow while one of its own methods is running. Lookup tables hold plain pointers into
 * records_, so a record must keep its address as more are added.
 */
#include "xps/package/relationship_types.h"

#include "base/ascii.h"
#include "xps/package/package.h"

namespace xpsrender {
namespace {

constexpr CollectorMessages kMessages = {
    "Expected Relationships control piece %d, received complete Relationships control part \"%s\"",
    "Received out of order Relationships piece %d expected %d - ignoring further Relationships pieces",
    "Flushing relationships XML stream returned error",
    "Error destroying relationships parser",
};

constexpr ElementId kRelationships = elementId(NamespaceId::Relationships, "Relationships");
constexpr ElementId kRelationship = elementId(NamespaceId::Relationships, "Relationship");

// These are indexes into the attributes of an ElementRecord, so their order is part of the
// parser's contract. The table of messages in relationshipEnd is indexed by them too; TargetMode,
// at 0, has no message there because it is optional.
enum RelationshipAttribute : std::size_t { kTargetMode, kTarget, kType, kId };
// The index of "External" among the values of TargetMode.
constexpr std::int32_t kExternalTarget = 0;

// The source's folder, "_rels/", its file name and ".rels"; "_rels/.rels" for the package root.
std::pmr::string relationshipsNameOf(pmContext& memory, std::string_view source) {
  const std::size_t slash = source.rfind('/');
  const std::size_t folder = slash == std::string_view::npos ? 0 : slash + 1;
  std::pmr::string name(&memory);
  // The 11 extra characters are the 6 of "_rels/" and the 5 of ".rels". For
  // "Documents/1/Pages/1.fpage" the folder length is 18 and the result is
  // "Documents/1/Pages/_rels/1.fpage.rels".
  name.reserve(source.size() + 11);
  name.append(source.substr(0, folder)).append("_rels/").append(source.substr(folder)).append(".rels");
  return name;
}

}  // namespace

// The index of the matching entry is cast straight to the enum, so kRelationshipTypes must list
// its entries in the order of RelationshipType: "printticket" stands at index 2, which is
// PrintTicket. An empty or unlisted text matches no entry and gives Unknown, which has no entry in
// the table and must not be used to index it.
RelationshipType XPSRelationshipTypeIntern(std::string_view uri) {
  for (std::size_t i = 0; i < kRelationshipTypes.size(); ++i) {
    if (equalsIgnoringCase(kRelationshipTypes[i].uri, uri)) return static_cast<RelationshipType>(i);
  }
  return RelationshipType::Unknown;
}

RelationshipSet::RelationshipSet(Package& package, std::string_view sourceName, std::string_view relationshipsName)
    : package_(&package),
      root_(sourceName.empty()),
      sourceName_(sourceName, &package.memory()),
      relationshipsName_(relationshipsName, &package.memory()),
      collector_(package.parserContext(), kRelationships, kMessages),
      records_(&package.memory()),
      resources_{PartNameMap<const Relationship*>(&package.memory()),
                 PartNameMap<const Relationship*>(&package.memory())},
      ids_(&package.memory()),
      pendingThumbnails_(&package.memory()) {}

RelationshipSet::~RelationshipSet() {
  if (package_ != nullptr) package_->forget(*this);
}

// resources_ holds two maps and is indexed by the type's value, so the two resource types must be
// 0 and 1.
static_assert(static_cast<std::size_t>(RelationshipType::RequiredResource) == 0 &&
              static_cast<std::size_t>(RelationshipType::RestrictedFont) == 1);

const Relationship* RelationshipSet::search(RelationshipType type, std::string_view target) const {
  // Only resource types are told apart by target. For the others the first record of the type is
  // the answer and the target plays no part.
  if (!isResourceType(type)) return firstOfType_[static_cast<std::size_t>(type)];
  // The same target finds the same record again: records are only ever added.
  if (lastFound_ != nullptr && lastFound_->type == type && lastFound_->target == target) return lastFound_;
  const auto& resources = resources_[static_cast<std::size_t>(type)];
  const auto found = resources.find(target);
  // The assignment belongs to the last branch: a hit is remembered for the next call, and a miss
  // leaves the previous lastFound_ in place.
  return found == resources.end() ? nullptr : lastFound_ = found->second;
}

XPSResult RelationshipSet::XPSRelationshipFind(RelationshipType type, std::string_view target, bool wait,
                                               const Relationship*& found) {
  found = nullptr;
  // The two sides are equal in the two wrong cases: a resource type without a target, and another
  // type with one. Callers must name a target for resources and leave it empty otherwise.
  if (type == RelationshipType::Unknown || isResourceType(type) == target.empty()) return XPSResult::InternalError;
  for (;;) {
    if (const Relationship* record = search(type, target)) {
      ++const_cast<Relationship*>(record)->useCount;
      found = record;
      return XPSResult::Ok;
    }
    // Without a match, the answer is final only when the collector has the whole part. Until then
    // each round pulls one more part, which may add records to this set, and searches again; a
    // failed fetch ends the loop with its own code.
    if (!wait || collector_.isComplete() || package_ == nullptr) return XPSResult::NotFound;
    PartPointer pulled;
    RETURN_IF_FAILED(package_->directory().XPSPartDirFetchNext(pulled));
  }
}

XPSResult RelationshipSet::XPSRequiredResourceCheck(std::string_view target) {
  const Relationship* found = nullptr;
  const XPSResult code = XPSRelationshipFind(RelationshipType::RequiredResource, target, true, found);
  // The package has ended without a single piece of the relationships part.
  if (code == XPSResult::NotFound && collector_.state() == 0) return XPSResult::Ok;
  return code == XPSResult::Ok && found == nullptr ? XPSResult::NotFound : code;
}

XPSResult RelationshipSet::add(RelationshipType type, std::string_view typeText, std::string_view target,
                               std::string_view id) {
  const XPSResult code = catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    pmContext& memory = package_->memory();
    Relationship& record = records_.emplace_back(Relationship{
        type, std::pmr::string(&memory), std::pmr::string(target, &memory), std::pmr::string(id, &memory), 0});
    if (type == RelationshipType::Unknown) record.typeText.assign(typeText);
    if (isResourceType(type)) {
      // For a repeated target emplace keeps the earlier record, just as firstOfType_ is written
      // only while it is null. The first relationship in document order is therefore the one that
      // lookups return, while the later ones still stand in records_.
      resources_[static_cast<std::size_t>(type)].emplace(std::pmr::string(target, &memory), &record);
    } else if (type != RelationshipType::Unknown && firstOfType_[static_cast<std::size_t>(type)] == nullptr) {
      firstOfType_[static_cast<std::size_t>(type)] = &record;
    }
    return XPSResult::Ok;
  });
  if (code != XPSResult::Ok) XPSLog(package_->log(), code, "Failed to allocate relationship");
  return code;
}

// Thumbnails are checked after a round of parsing, since the check may read ahead in the package.
XPSResult RelationshipSet::checkThumbnails() {
  XPSResult code = XPSResult::Ok;
  // Reading ahead may bring later pieces of this very part, and with them more thumbnails.
  while (!pendingThumbnails_.empty()) {
    // The name is moved out and its entry removed before the lookup, because reading ahead can
    // append to pendingThumbnails_ and run this method again from collectRelationships. A
    // reference into the list could dangle, and an entry left there would be checked twice.
    const std::pmr::string target = std::move(pendingThumbnails_.back());
    pendingThumbnails_.pop_back();
    std::string_view type;
    if (const XPSResult found = package_->XPSContentTypeLookup(target, type); found != XPSResult::Ok) {
      code =
          firstFailure(code, XPSFail(package_->log(), found,
                                     "Failed to look up content type for thumbnail part \"%s\" in relationship \"%s\"",
                                     target, relationshipsName_));
      continue;
    }
    const auto isPicture = [&] { return type == contenttype::kPng || type == contenttype::kJpeg; };
    if (!isPicture()) package_->XPSContentTypeAwaitOverride(target, type);
    // isPicture captures type by reference, so this second test judges what
    // XPSContentTypeAwaitOverride has left in it.
    if (!isPicture()) {
      code = firstFailure(code, XPSFail(package_->log(), XPSResult::InvalidValue,
                                        "Thumbnail part \"%s\" of invalid type \"%s\" in relationship \"%s\"", target,
                                        type, relationshipsName_));
    }
  }
  return code;
}

XPSResult RelationshipSet::XPSRelationshipsFinish() {
  if (collector_.state() == 0) collector_.abandon();
  XPSResult fetched = XPSResult::Ok;
  // Only the rest of this part is wanted; the other parts pulled on the way are not looked at
  // here.
  while (!collector_.isComplete() && package_ != nullptr) {
    PartPointer pulled;
    fetched = package_->directory().XPSPartDirFetchNext(pulled);
    if (fetched != XPSResult::Ok) break;
  }
  XPSResult code = XPSResult::Ok;
  if (!collector_.isComplete()) {
    code = XPSFail(package_->log(), fetched, "Error collecting remaining relationship pieces of \"%s\" piece %d",
                   relationshipsName_, collector_.state());
    collector_.abandon();
  }
  return firstFailure(code, collector_.finish());
}

XPSResult relationshipEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  auto* set = static_cast<RelationshipSet*>(parser.userContext());
  MessageLog& log = parser.log();
  // Every exit below goes through this, so the attributes are freed once on each path. The target
  // and id used further down are views of attribute text, which is why add has to copy them before
  // the release.
  const auto release = [&](XPSResult result) {
    (void)parser.XPSParserFreeAttributes(record);
    return result;
  };
  if (set == nullptr || set->package_ == nullptr) return release(code);

  XPSResult own = XPSResult::Ok;
  const char* missing[] = {nullptr, "Relationship is missing required Target attribute",
                           "Relationship is missing required Type attribute",
                           "Relationship is missing required Id attribute"};
  // All three are tested before leaving, so one element reports each of its missing attributes.
  for (const std::size_t attribute : {kType, kTarget, kId}) {
    if (!record.has(attribute)) own = firstFailure(own, XPSFail(log, XPSResult::InvalidAttribute, missing[attribute]));
  }
  const std::string_view typeText = record.has(kType) ? record[kType].text : std::string_view();
  const RelationshipType type = XPSRelationshipTypeIntern(typeText);
  bool ignored = false;
  if (!set->isRoot()) {
    if (type == RelationshipType::FixedRepresentation) {
      own = firstFailure(own, XPSFail(log, XPSResult::InvalidTag,
                                      "Relationship of type %s is only valid in part \"_rels/.rels\"", typeText));
    } else if (type == RelationshipType::DiscardControl) {
      XPSLog(log, XPSResult::Ok, "Ignoring relationship of type %s that is only valid in part \"_rels/.rels\"",
             typeText);
      ignored = true;
    }
  }
  if (type != RelationshipType::Unknown && !ignored) {
    const std::uint32_t bit = kRelationshipTypes[static_cast<std::size_t>(type)].bit;
    // The resource types have bit 0, so this test can't be true for them and they may repeat. A
    // second print ticket finds bit 1 already set and fails.
    if ((set->typesSeen_ & bit) != 0) {
      own = firstFailure(own, XPSFail(log, XPSResult::BadContainer, "Duplicate relationship of type \"%s\" in \"%s\"",
                                      typeText, set->relationshipsName_));
    }
    set->typesSeen_ |= bit;
  }
  code = firstFailure(code, own);
  // Past this point Type, Target and Id are known to be present, since a missing one has made code
  // a failure. An ignored relationship leaves here too, without a record and without claiming its
  // Id.
  if (code != XPSResult::Ok || ignored) return release(code);

  // An external target is a resource outside the package, not a part whose type could be checked.
  const bool external = record.has(kTargetMode) && record[kTargetMode].integer == kExternalTarget;
  // A part is its name without the fragment that a writer may add, as a font's face index.
  std::string_view target = record[kTarget].text;
  if (!external) target = target.substr(0, target.find('#'));
  const std::string_view id = record[kId].text;
  const bool unique = catchOutOfMemory(false, [&] { return set->ids_.emplace(id).second; });
  // A false `unique` means either a duplicate or a failed allocation. An insertion that throws
  // leaves the container unchanged, so the Id is found here only when an earlier relationship
  // holds it.
  if (!unique && set->ids_.contains(id)) {
    return release(
        XPSFail(log, XPSResult::InvalidAttribute, "Duplicate Id value \"%s\" in \"%s\"", id, set->relationshipsName_));
  }
  if (!unique) return release(XPSFail(log, XPSResult::OutOfMemory, "Failed to allocate relationship"));
  if (type == RelationshipType::Thumbnail && !external) {
    const bool kept = catchOutOfMemory(false, [&] {
      set->pendingThumbnails_.emplace_back(target);
      return true;
    });
    if (!kept) return release(XPSFail(log, XPSResult::OutOfMemory, "Failed to allocate relationship"));
  }
  code = set->add(type, typeText, target, id);
  if (code == XPSResult::Ok && type == RelationshipType::DiscardControl) {
    code = set->package_->XPSDiscardControlRelationship(target);
    ++const_cast<Relationship&>(set->records_.back()).useCount;
  }
  return release(code);
}

XPSResult Package::XPSRelationshipsStart(XPSPart* source, RelationshipSet*& set) {
  set = nullptr;
  if (source != nullptr && source->relationships) {
    set = static_cast<RelationshipSet*>(source->relationships.get());
    return XPSResult::Ok;
  }
  const std::string_view sourceName = source != nullptr ? source->XPSPartName() : std::string_view();
  if (source == nullptr && root_) {
    set = root_.get();
    return XPSResult::Ok;
  }
  pmUnique<RelationshipSet> made;
  const bool registered = catchOutOfMemory(false, [&] {
    const std::pmr::string name =
        source != nullptr ? relationshipsNameOf(memory(), sourceName) : std::pmr::string("_rels/.rels", &memory());
    made = memory().makeUnique<RelationshipSet>(*this, sourceName, name);
    if (!made) return false;
    // The set is entered before anything is parsed, so that pieces read ahead during the calls
    // below find it through collectRelationships. The map doesn't own it: the part or root_ does,
    // and the destructor takes the entry out again.
    sets_.insert_or_assign(std::pmr::string(name, &memory()), made.get());
    return true;
  });
  if (!registered)
    return XPSFail(log(), XPSResult::OutOfMemory, "Failed to allocate relationships for target path \"%s\"",
                   sourceName);
  set = made.get();
  auto drop = [&] {
    if (source != nullptr) {
      source->relationships.reset();
    } else {
      root_.reset();
    }
    set = nullptr;
  };
  if (source != nullptr) {
    source->relationships = std::move(made);
  } else {
    root_ = std::move(made);
  }

  PartPointer part;
  // Having no relationships part yet is no error. The caller gets an empty set, which later pieces
  // can still fill.
  if (directory_.XPSPartDirFind(set->relationshipsName(), part) != XPSResult::Ok) return XPSResult::Ok;
  // The pieces present are parsed first; the content type is checked afterwards, since the check
  // may read ahead and bring the later pieces, which the collector then takes in order.
  XPSResult code = set->collector_.adopt(std::move(part), set);
  if (set->collector_.isComplete()) code = firstFailure(code, set->collector_.finish());
  if (code != XPSResult::Ok) XPSLog(log(), code, "Error parsing existing relationship stream");
  if (directory_.XPSPartDirRemove(set->relationshipsName()) != XPSResult::Ok)
    code = firstFailure(code,
                        XPSFail(log(), XPSResult::NotFound, "Error discarding part \"%s\"", set->relationshipsName()));
  if (code == XPSResult::Ok) code = XPSContentTypeCheck(set->relationshipsName(), contenttype::kRelationships);
  if (code == XPSResult::Ok) code = set->checkThumbnails();
  // Any failure destroys the set again, so the caller gets null and a later call starts afresh.
  if (code != XPSResult::Ok) drop();
  return code;
}

XPSResult Package::collectRelationships(PartPointer& part) {
  const std::string_view name = part->XPSPartName();
  PieceSuffix suffix{};
  const bool piece = XPSStripPieceSuffix(name, suffix) != PieceNameStatus::NotPiece;
  // A piece is filed under the name of the whole part: "_rels/.rels/[0].piece" is looked up as
  // "_rels/.rels". A part whose name no set is registered for is left untouched.
  const auto found = sets_.find(piece ? name.substr(0, suffix.baseLength) : name);
  if (found == sets_.end()) return XPSResult::Ok;
  RelationshipSet& set = *found->second;
  bool outOfOrder = false;
  XPSResult code = set.collector_.collect(part, &set, outOfOrder);
  if (set.collector_.isComplete() && set.collector_.hasParser() && !outOfOrder)
    code = firstFailure(code, set.collector_.finish());
  return firstFailure(code, set.checkThumbnails());
}

void Package::forget(RelationshipSet& set) {
  const auto found = sets_.find(set.relationshipsName());
  // The entry may by now belong to a newer set of the same name, put there by insert_or_assign, so
  // it is erased only if it still points to the one being destroyed.
  if (found != sets_.end() && found->second == &set) sets_.erase(found);
}

void installRelationshipCallbacks(ElementHandlers& handlers) {
  handlers.set(kRelationship, {XPSGeneratedStart, XPSNoChild, relationshipEnd});
}

}  // namespace xpsrender
