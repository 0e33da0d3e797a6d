/*
 * Builds a table of actions, a row per context and a column per result code, from defaults and
 * then print-ticket exceptions; lookups only read it.
 */
#include "base/disposition.h"

namespace xpsrender {
namespace {

XPSResult defaultAction(XPSResult code) {
  // Compares enumerator values, so a code placed between Recover and RecoveryFailed in XPSResult
  // becomes its own action.
  const bool isDisposition = code >= XPSResult::Recover && code <= XPSResult::RecoveryFailed;
  return isDisposition || code == XPSResult::Ok || code == XPSResult::InternalError ? code : XPSResult::Recover;
}

}  // namespace

DispositionTable::DispositionTable() {
  for (auto& context : actions_) {
    for (std::size_t code = 0; code < kCodes; ++code) context[code] = defaultAction(static_cast<XPSResult>(code));
  }
  // A ticket that ended, holds an item of another level or is absent does not trouble the job.
  auto& ticket = actions_[static_cast<std::size_t>(DispositionContext::PrintTicket)];
  // Must follow the default fill, which would overwrite these entries.
  for (const XPSResult code : {XPSResult::EndOfData, XPSResult::WrongTicketContext, XPSResult::NotFound}) {
    ticket[static_cast<std::size_t>(code)] = XPSResult::Ok;
  }
}

XPSResult DispositionTable::XPSDisposition(DispositionContext context, XPSResult code) const {
  const auto row = static_cast<std::size_t>(context);
  const auto column = static_cast<std::size_t>(code);
  // Both indexes are checked before the access: context 8 or code 49 is already outside.
  return row < kContexts && column < kCodes ? actions_[row][column] : XPSResult::InternalError;
}

}  // namespace xpsrender
