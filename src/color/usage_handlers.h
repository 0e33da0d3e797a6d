// The usage handlers: for each family of usages, how its resources are asked for, answered from the
// built-in set, checked, turned into conversions, looked up in the family's chain and bound. The
// profile handler serves usages 1 to 4 (ICC profiles and the formula spaces), the screen handler
// usage 9 (halftone screens); usages 6 to 8 have none. Realisation and registration drive them.
#pragma once

#include <cstdint>
#include <memory>

#include "color/resource_request.h"
#include "color/space_chain.h"

namespace xpsrender {

struct RMInfo;
struct RMRealizeContext;
class RMSpaceTable;

class RMUsageHandler {
 public:
  // Fills the usage's request from the settings.
  virtual int RMFillRequest(const RMInfo& info, std::uint32_t usage, RMResourceRequest& request) const = 0;
  // Whether the device is to be asked: not for a usage that a registered space holds already.
  virtual bool RMNeedsRequest(const RMInfo& info, std::uint32_t usage) const = 0;
  // Answers the request from the built-in resources. 12 when none serves it, 14 for a space the
  // built-in set has nothing for, 17 when no entry matches the key.
  virtual int RMBuiltinAnswer(const RMInfo& info, RMResourceRequest& request) const = 0;
  // Whether an answer can serve the usage. 8 for one that is unusable as a whole.
  virtual int RMCheckAnswer(const RMInfo& info, const RMResourceRequest& request, bool& accepted) const = 0;
  // What the chain is searched for: the answer's resource, for the settings' kind, usage and intent.
  virtual int RMDescribe(const RMInfo& info, const RMResourceRequest& request, RMBindRecord& record) const = 0;
  // The conversions of the answer, in memory of the colour layer's own, on a new reference. 21 when
  // the answer gives none.
  virtual int RMMakeConverters(RMRealizeContext& context, const RMInfo& info, const RMResourceRequest& request,
                               RMSpaceRef& node) const = 0;
  // Gives a new reference the ids and the settings it was made for, and chains it. -1 when memory
  // is short, 6 when the registered ids are used up.
  virtual int RMMakeSpaceRef(RMRealizeContext& context, RMInfo& info, const RMResourceRequest& request,
                             RMSpaceRef& node) const = 0;
  // Binds a reference to the usage: the settings' own holder or the table's slot. 2 for a reference
  // that does not serve the usage.
  virtual int RMInstall(RMInfo& info, RMSpaceTable* table, std::uint32_t usage,
                        std::shared_ptr<RMSpaceRef> node) const = 0;
  // The reference bound to the usage; null for none.
  virtual std::shared_ptr<RMSpaceRef> RMFetch(const RMInfo& info, const RMSpaceTable* table,
                                              std::uint32_t usage) const = 0;

 protected:
  ~RMUsageHandler() = default;
};

// The handler of a usage; null for usages without one.
const RMUsageHandler* CSSpacesGetHandler(std::uint32_t usage);

// Finds in the chain the reference that the request's answer describes, or makes one: an exact
// match is bound as it is; a partial one lends its conversions to a new reference; without a match
// the handler makes them. The reference is then installed for the usage.
int RMResolveUsage(RMRealizeContext& context, RMInfo& info, RMSpaceTable* table, const RMUsageHandler& handler,
                   const RMResourceRequest& request, std::shared_ptr<RMSpaceRef>& node);

}  // namespace xpsrender
