// The package's control parts: content types, the relationship sets of the parts, and discard
// control. The package sees every new part before the directory files it (the control parts and
// their pieces are taken here) and answers the questions of the document flow about parts.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/message_log.h"
#include "xps/container/part_directory.h"
#include "xps/markup/parser.h"
#include "xps/package/content_types.h"
#include "xps/package/control_part_collector.h"
#include "xps/package/name_map.h"
#include "xps/package/relationship_types.h"

namespace xpsrender {

class Package;

struct Relationship {
  RelationshipType type;
  std::pmr::string typeText;  // for an unknown type
  std::pmr::string target;
  std::pmr::string id;
  std::uint32_t useCount = 0;
};

// The relationships of one source part, or of the package root.
class RelationshipSet final : public PartAttachment {
 public:
  RelationshipSet(Package& package, std::string_view sourceName, std::string_view relationshipsName);
  // Releases without reading ahead.
  ~RelationshipSet() override;

  std::string_view sourceName() const { return sourceName_; }
  std::string_view relationshipsName() const { return relationshipsName_; }
  bool isRoot() const { return root_; }
  bool isComplete() const { return collector_.isComplete(); }

  // Resource types take the target; the others must not. With `wait`, reads ahead until the
  // relationships part is complete.
  XPSResult XPSRelationshipFind(RelationshipType type, std::string_view target, bool wait, const Relationship*& found);
  // Ok when the target is one of the part's required resources, reading ahead as the lookup does;
  // a part that has no relationships part at all declares no resources and requires none.
  XPSResult XPSRequiredResourceCheck(std::string_view target);
  // Reads ahead for the pieces still missing, then ends the set's parse.
  XPSResult XPSRelationshipsFinish();

 private:
  friend class Package;
  friend XPSResult relationshipEnd(XPSParser& parser, ElementRecord& record, XPSResult code);

  const Relationship* search(RelationshipType type, std::string_view target) const;
  XPSResult add(RelationshipType type, std::string_view typeText, std::string_view target, std::string_view id);
  XPSResult checkThumbnails();

  Package* package_;
  bool root_;
  std::pmr::string sourceName_;
  std::pmr::string relationshipsName_;
  ControlPartCollector collector_;
  std::uint32_t typesSeen_ = 0;
  std::pmr::deque<Relationship> records_;
  std::array<const Relationship*, kRelationshipTypes.size()> firstOfType_{};
  // The first record of each target, one map for each of the two resource types: a target may be
  // both a required resource and a restricted font.
  std::array<PartNameMap<const Relationship*>, 2> resources_;
  // The resource that the last search found: pages name the same font on element after element.
  mutable const Relationship* lastFound_ = nullptr;
  PartNameSet ids_;
  std::pmr::vector<std::pmr::string> pendingThumbnails_;  // targets, checked after each round of parsing
};

class Package final : public NewPartListener {
 public:
  // Installs the package's element callbacks and its listener. The directory and the table of
  // callbacks must outlive it.
  Package(PartDirectory& directory, ElementHandlers& handlers);
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  XPSResult XPSNewPart(PartPointer& part) override;

  // ---- Content types ----
  // Reads ahead while "[Content_Types].xml" is incomplete. The type is canonical for known types.
  XPSResult XPSContentTypeLookup(std::string_view name, std::string_view& type, bool wait = true);
  // For a caller that cannot use the type found: while "[Content_Types].xml" is incomplete, a Default
  // may still give way to an Override for the part in a later piece, so read ahead until one comes
  // or the part is complete, and update the type when it does.
  void XPSContentTypeAwaitOverride(std::string_view name, std::string_view& type);
  // `expected` is one of the canonical texts.
  XPSResult XPSContentTypeCheck(std::string_view name, std::string_view expected);
  XPSResult XPSContentTypeEpilog();

  // ---- Relationships ----
  // The set of a part (null for the package root), made and parsed as far as its relationships
  // part has arrived.
  XPSResult XPSRelationshipsStart(XPSPart* source, RelationshipSet*& set);

  // ---- Discard control ----
  // Before a page is interpreted: the parts that its sentinel names leave the directory.
  XPSResult XPSDiscardCheckPage(std::string_view page);
  XPSResult XPSDiscardEpilog();

  PartDirectory& directory() const { return directory_; }
  pmContext& memory() const { return directory_.memory(); }
  MessageLog& log() const { return directory_.log(); }
  const ParserContext& parserContext() const { return context_; }

 private:
  friend class RelationshipSet;
  friend XPSResult contentTypeStart(XPSParser& parser, ElementRecord& record, const char** attributes);
  friend XPSResult discardStart(XPSParser& parser, ElementRecord& record, const char** attributes);
  friend XPSResult relationshipEnd(XPSParser& parser, ElementRecord& record, XPSResult code);

  struct ContentTypeEntry {
    std::string_view type;  // canonical, or `own`
    std::pmr::string own;
  };
  struct Sentinel {
    explicit Sentinel(pmContext& memory) : targets(&memory) {}
    bool passed = false;
    std::pmr::vector<std::pmr::string> targets;
  };

  XPSResult collectContentTypes(PartPointer& part);
  XPSResult addContentType(bool isDefault, std::string_view type, std::string_view key);
  const ContentTypeEntry* findContentType(std::string_view name) const;
  // Parts of the kinds that printing never reads are not filed.
  bool isNeverRead(std::string_view name) const;

  XPSResult collectRelationships(PartPointer& part);
  void forget(RelationshipSet& set);

  XPSResult XPSDiscardControlRelationship(std::string_view target);
  XPSResult collectDiscardControl(PartPointer& part);
  Sentinel* XPSDiscardFindSentinel(std::string_view page);
  bool discardElementsMayCome() const;
  XPSResult discardPart(std::string_view name);

  PartDirectory& directory_;
  ParserContext context_;

  ControlPartCollector contentTypes_;
  std::pmr::deque<std::pair<std::pmr::string, ContentTypeEntry>> defaults_;  // in their order; entries do not move
  PartNameMap<ContentTypeEntry> overrides_;

  pmUnique<RelationshipSet> root_;
  PartNameMap<RelationshipSet*> sets_;  // by relationships part name

  std::pmr::string discardName_;  // empty while there is no discard control
  ControlPartCollector discard_;
  PartNameMap<Sentinel> sentinels_;
  PartNameSet immediateDiscards_;
};

}  // namespace xpsrender
