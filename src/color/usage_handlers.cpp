#include "color/usage_handlers.h"

#include <algorithm>

#include "color/builtin_resources.h"
#include "color/icc/md5.h"
#include "color/icc/profile_id.h"
#include "color/icc/profile_source.h"
#include "color/profile_check.h"
#include "color/space_ids.h"
#include "color/space_table.h"

namespace xpsrender {
namespace {

bool isFormulaSpace(std::uint32_t id) { return id == kSRGBId || id == kSCRGBId || id == kLabId || id == kLinearGrayId; }

// The resource id of a formula space: 0xFF, the id, and the class code's kind.
std::array<std::uint8_t, 16> RMMakePseudoId(std::uint32_t id) {
  std::array<std::uint8_t, 16> pseudo{};
  pseudo[0] = 0xFF;
  pseudo[1] = static_cast<std::uint8_t>(id);
  pseudo[2] = 4;
  return pseudo;
}

// The formula space whose resource id this is; 0 for another resource.
std::uint32_t formulaOf(const std::array<std::uint8_t, 16>& resourceId) {
  const std::uint32_t id = resourceId[1];
  return isFormulaSpace(id) && resourceId == RMMakePseudoId(id) ? id : 0;
}

bool sameBytes(ByteSpan a, ByteSpan b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

ByteSpan bytesOf(std::span<const std::uint8_t> data) { return {data.data(), data.size()}; }

// The format in which a source space's colours travel: its own colorants at 8 bits. A registered
// space has its profile's; a space the ids do not describe, the page's.
RasterFormatCode sourceFormat(const RMInfo& info, std::uint32_t usage, std::uint32_t id) {
  if (id >= 1 && id <= 44 && RMComponentCount(id) > 0) return RMFormatFromBuiltinId(id, 8);
  if (const std::shared_ptr<RMSpaceRef>& held = info.holders[usage == 2 ? 1 : 0];
      usage <= 2 && held && held->spaceId == id && held->side.profile)
    return RMFormatFromICCSpace(held->side.profile->header().colorSpace, 8);
  return info.format;
}

// Whether a profile's colour space serves a format: as many colorants, and for three, RGB or CMY as
// the format is additive or not.
bool spaceServes(Signature space, RasterFormatCode format) {
  const RasterFormatCode spoken = RMFormatFromICCSpace(space, 8);
  return spoken.valid() && format.valid() && spoken.components() == format.components() &&
         (format.components() != 3 || spoken.additive() == format.additive());
}

// What a new reference was made for: the usage, its intent, and the settings' kind, class and key.
void stamp(const RMInfo& info, const RMResourceRequest& request, RMSpaceRef& node) {
  node.usage = static_cast<std::uint32_t>(request.usage);
  node.intent = info.RMInfoIntentCode(node.usage);
  node.objectKind = info.objectKind;
  node.classCode = info.classCode;
  node.key = info.key;
}

class ProfileHandler final : public RMUsageHandler {
 public:
  int RMFillRequest(const RMInfo& info, std::uint32_t usage, RMResourceRequest& request) const override {
    request = {};
    request.usage = static_cast<RMUsage>(usage);
    request.objectKind = info.objectKind;
    request.intent = info.RMInfoIntentCode(usage);
    request.key = RMKeyIsEmpty(info.key) ? CSKeyBuild(info) : info.key;
    std::uint32_t id = info.spaceIds[usage - 1];
    if (RMIsDynamicColorSpace(id)) {
      const std::shared_ptr<RMSpaceRef> bound = RMFetch(info, info.table.get(), usage);
      if (!bound) return 6;
      // The device sees the header of a registered profile.
      if (bound->side.profile) request.callerData = bound->side.profile->bytes().first(ICCHeader::kBytes);
      id = bound->requestedId;
    }
    if (usage == 4) {
      // The output space is asked for by the device's colour model.
      if (id != kUnregisteredProfileId) id = 0;
      request.format = info.format;
      if (id == 0) id = RMBuiltinIdFromFormatClass(info.format);
    } else {
      if (id == 0) id = kSRGBId;
      request.format = sourceFormat(info, usage, id);
    }
    request.spaceId = id;
    return 0;
  }

  bool RMNeedsRequest(const RMInfo& info, std::uint32_t usage) const override {
    const std::uint32_t id = info.spaceIds[usage - 1];
    return !(RMIsDynamicColorSpace(id) && RMFetch(info, info.table.get(), usage));
  }

  int RMBuiltinAnswer(const RMInfo& info, RMResourceRequest& request) const override {
    const auto usage = static_cast<std::uint32_t>(request.usage);
    const CSBuiltinResourceSet& resources = CSBuiltinResources();
    request.data = {};
    if (request.spaceId == 0) return 12;
    if (usage <= 3) {
      // The formula spaces serve themselves; the others by their default profile.
      if (isFormulaSpace(request.spaceId)) {
        request.resourceId = RMMakePseudoId(request.spaceId);
      } else {
        const CSDefaultProfile* row = nullptr;
        if (CSFindDefaultProfile(usage, request.spaceId, resources.defaults, &row) != 1 || row->profile.empty())
          return 12;
        request.data = {row->profile.data(), row->profile.size()};
      }
    } else {
      const CSResourceEntry* entry = nullptr;
      if (RMKeyIsEmpty(info.key)) return 2;
      if (CSFindResourceEntry(&info.key, resources.entries, &entry) != 1) return 17;
      if (entry->outputProfile.empty()) return 12;
      // The built-in RGB output profile is sRGB itself: its formulas convert exactly.
      if (sameBytes(entry->outputProfile, CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput)))
        request.resourceId = RMMakePseudoId(kSRGBId);
      else
        request.data = {entry->outputProfile.data(), entry->outputProfile.size()};
    }
    request.state = RMAnswerState::ColorLayer;
    return 0;
  }

  int RMCheckAnswer(const RMInfo& info, const RMResourceRequest& request, bool& accepted) const override {
    accepted = false;
    RETURN_IF_FAILED(RMResourceRequestCheck(request));
    if (request.spaceId < 1 || request.spaceId > 65533 || request.intent < 1 || request.intent > 7) return 8;
    const auto usage = static_cast<std::uint32_t>(request.usage);
    if (request.data.empty()) {
      // A formula space serves a source usage of its own id, and the output of an RGB device.
      const std::uint32_t formula = formulaOf(request.resourceId);
      accepted =
          formula != 0 && (usage == 4 ? formula == kSRGBId && info.format.components() == 3 && info.format.additive()
                                      : formula == request.spaceId);
      return 0;
    }
    CSMemoryProfileSource source(bytesOf(request.data));
    // The output profile speaks the device's colour space, a source profile that of its id.
    if (usage == 4) return RMValidateProfileHeader(source, accepted, std::nullopt, info.format);
    if (RMICCSpaceFromId(request.spaceId) != 0)
      return RMValidateProfileHeader(source, accepted, request.spaceId, std::nullopt);
    // A space the ids do not describe (a profile of its own) needs only to fit its colours' format.
    ICCHeader header;
    RETURN_IF_FAILED(RMValidateProfileHeader(source, accepted, std::nullopt, std::nullopt));
    accepted =
        CSICCReadHeader(source, false, header) == ICCResult::Ok && spaceServes(header.colorSpace, request.format);
    return 0;
  }

  int RMDescribe(const RMInfo& info, const RMResourceRequest& request, RMBindRecord& record) const override {
    record = {};
    record.usage = static_cast<std::uint32_t>(request.usage);
    record.objectKind = info.objectKind;
    record.intent = info.RMInfoIntentCode(record.usage);
    record.requestedId = request.spaceId;
    record.key = info.key;
    // The same resource for the same kind, usage, intent and requested space.
    record.mode = RMBindRecord::kResource | RMBindRecord::kObjectKind | RMBindRecord::kUsage | RMBindRecord::kIntent |
                  RMBindRecord::kSpaceId;
    if (request.data.empty()) {
      record.resourceId = request.resourceId;
      return 0;
    }
    // A profile is known by its id, whoever answered with it.
    if (!CSProfileIdOf(bytesOf(request.data), record.resourceId)) return 15;
    return 0;
  }

  int RMMakeConverters(RMRealizeContext& context, const RMInfo& info, const RMResourceRequest& request,
                       RMSpaceRef& node) const override {
    const auto usage = static_cast<std::uint32_t>(request.usage);
    if (request.data.empty()) {
      node.side.formulaId = formulaOf(request.resourceId);
      return node.side.formulaId != 0 ? 0 : 21;
    }
    const std::shared_ptr<RMSpaceRef> made =
        CSProfileRef(context, usage, request.data, usage == 4 ? info.format : request.format);
    if (!made) return 21;
    node.side = made->side;
    return 0;
  }

  int RMMakeSpaceRef(RMRealizeContext& context, RMInfo& info, const RMResourceRequest& request,
                     RMSpaceRef& node) const override {
    stamp(info, request, node);
    node.requestedId = request.spaceId;
    // A formula space keeps its own id; a profile is given a registered one.
    if (const std::uint32_t formula = formulaOf(node.resourceId); formula != 0) {
      node.spaceId = formula;
    } else {
      node.spaceId = context.chain.RMNextDynamicId();
      if (node.spaceId == 0) return 6;
    }
    return 0;
  }

  int RMInstall(RMInfo& info, RMSpaceTable* table, std::uint32_t usage,
                std::shared_ptr<RMSpaceRef> node) const override {
    if (RMSpaceRefValidate(node.get(), usage) != 0) return 2;
    info.spaceIds[usage - 1] = node->spaceId;
    if (usage <= 2) {
      if (table != nullptr && info.RMUsageIsRegistered(usage)) table->slots[usage] = node;
      info.holders[usage - 1] = std::move(node);
      return 0;
    }
    // Registered before there is a table: realisation binds it by its id.
    if (table != nullptr) table->slots[usage] = std::move(node);
    return 0;
  }

  std::shared_ptr<RMSpaceRef> RMFetch(const RMInfo& info, const RMSpaceTable* table,
                                      std::uint32_t usage) const override {
    if (usage <= 2) return info.holders[usage - 1];
    return table != nullptr ? table->slots[usage] : nullptr;
  }
};

class ScreenHandler final : public RMUsageHandler {
 public:
  int RMFillRequest(const RMInfo& info, std::uint32_t usage, RMResourceRequest& request) const override {
    if (!info.format.valid()) return 8;
    request = {};
    request.usage = static_cast<RMUsage>(usage);
    request.objectKind = info.objectKind;
    request.intent = info.RMInfoIntentCode(usage);
    request.format = info.format;
    request.spaceId = RMBuiltinIdFromFormatClass(info.format);
    request.key = RMKeyIsEmpty(info.key) ? CSKeyBuild(info) : info.key;
    return 0;
  }

  bool RMNeedsRequest(const RMInfo& info, std::uint32_t usage) const override {
    const std::uint32_t bits = info.bitsPerComponent;
    return !(bits >= 1 && bits <= 7 && RMFetch(info, info.table.get(), usage));
  }

  int RMBuiltinAnswer(const RMInfo& info, RMResourceRequest& request) const override {
    const CSResourceEntry* entry = nullptr;
    if (RMKeyIsEmpty(info.key)) return 2;
    if (CSFindResourceEntry(&info.key, CSBuiltinResources().entries, &entry) != 1) return 17;
    if (entry->screens == nullptr) return 12;
    request.screenSet = entry->screens;
    request.resourceId = RMMakePseudoId(0);
    request.state = RMAnswerState::ColorLayer;
    return 0;
  }

  int RMCheckAnswer(const RMInfo&, const RMResourceRequest& request, bool& accepted) const override {
    const int checked = RMResourceRequestCheck(request);
    accepted = checked == 0;
    return checked;
  }

  int RMDescribe(const RMInfo& info, const RMResourceRequest& request, RMBindRecord& record) const override {
    record = {};
    record.mode = RMBindRecord::kKey;
    record.usage = static_cast<std::uint32_t>(request.usage);
    record.objectKind = info.objectKind;
    record.intent = info.RMInfoIntentCode(record.usage);
    record.key = info.key;
    // The device's screens are known by their thresholds, the built-in ones by the key.
    record.resourceId = RMMakePseudoId(0);
    if (request.screenSet == nullptr) {
      MD5 digest;
      for (std::uint32_t c = 0; c < request.screenCount && c < info.format.components(); ++c)
        digest.MD5Update(request.screens[c].data);
      record.resourceId = digest.MD5Final();
    }
    return 0;
  }

  int RMMakeConverters(RMRealizeContext& context, const RMInfo& info, const RMResourceRequest& request,
                       RMSpaceRef& node) const override {
    if (request.screenSet != nullptr)
      return CSBuildScreenSet(context.memory, context.screenIds, *request.screenSet, info.format, node.screens) != 0
                 ? 21
                 : 0;
    // The device's screens are copied, so that it may free its buffers at once.
    CSScreenCopy copy;
    if (CSScreenArrayFromDevice(context.memory, std::span(request.screens).first(request.screenCount), info.format,
                                copy) != 0 ||
        CSBuildScreenSet(context.memory, context.screenIds, copy.screens, info.format, node.screens) != 0)
      return 21;
    return 0;
  }

  int RMMakeSpaceRef(RMRealizeContext&, RMInfo& info, const RMResourceRequest& request,
                     RMSpaceRef& node) const override {
    stamp(info, request, node);
    return 0;
  }

  int RMInstall(RMInfo&, RMSpaceTable* table, std::uint32_t usage, std::shared_ptr<RMSpaceRef> node) const override {
    if (table == nullptr || RMSpaceRefValidate(node.get(), usage) != 0) return 2;
    table->slots[usage] = std::move(node);
    return 0;
  }

  std::shared_ptr<RMSpaceRef> RMFetch(const RMInfo&, const RMSpaceTable* table, std::uint32_t usage) const override {
    return table != nullptr ? table->slots[usage] : nullptr;
  }
};

constexpr ProfileHandler kProfileHandler;
constexpr ScreenHandler kScreenHandler;

}  // namespace

const RMUsageHandler* CSSpacesGetHandler(std::uint32_t usage) {
  if (usage >= 1 && usage <= 4) return &kProfileHandler;
  return usage == 9 ? &kScreenHandler : nullptr;
}

int RMResolveUsage(RMRealizeContext& context, RMInfo& info, RMSpaceTable* table, const RMUsageHandler& handler,
                   const RMResourceRequest& request, std::shared_ptr<RMSpaceRef>& node) {
  node.reset();
  const auto usage = static_cast<std::uint32_t>(request.usage);
  RMBindRecord record;
  RETURN_IF_FAILED(handler.RMDescribe(info, request, record));
  RETURN_IF_FAILED(context.chain.RMMatchSpaceRefs(record));
  std::shared_ptr<RMSpaceRef> found = std::move(record.found);
  // A profile's id may be claimed by other bytes: the match must hold the answer's own profile.
  if (found && !request.data.empty() &&
      (!found->side.profile || !CSAnswerIsProfile(*found->side.profile, bytesOf(request.data))))
    found.reset();
  if (found && record.bound == 1) {
    node = std::move(found);
  } else {
    auto made = context.memory.makeShared<RMSpaceRef>();
    if (!made) return -1;
    made->resourceId = record.resourceId;
    made->fromDevice = request.state == RMAnswerState::Device;
    if (found) {
      // The same resource for another kind, usage or intent: its conversions serve this one too.
      made->side = found->side;
      made->screens = found->screens;
    } else {
      RETURN_IF_FAILED(handler.RMMakeConverters(context, info, request, *made));
    }
    RETURN_IF_FAILED(handler.RMMakeSpaceRef(context, info, request, *made));
    RETURN_IF_FAILED(context.chain.RMSpaceRefInsert(made));
    node = std::move(made);
  }
  return handler.RMInstall(info, table, usage, node);
}

}  // namespace xpsrender
