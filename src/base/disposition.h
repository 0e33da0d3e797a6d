// What a caller does about a failure, by the context it is working in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/result.h"

namespace xpsrender {

enum class DispositionContext : std::uint32_t { JobCopy = 2, PrintTicket = 4 };

// An action is itself a result: Ok goes on as if nothing had happened, any other code is the one
// with which the caller ends the unit it is working on.
class DispositionTable {
 public:
  DispositionTable();

  // InternalError for a context or code outside the table.
  XPSResult XPSDisposition(DispositionContext context, XPSResult code) const;

 private:
  static constexpr std::size_t kContexts = 8;
  static constexpr std::size_t kCodes = 49;

  std::array<std::array<XPSResult, kCodes>, kContexts> actions_{};
};

}  // namespace xpsrender
