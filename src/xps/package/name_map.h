// Hashed maps and sets keyed by part names, compared without regard to letter case.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/ascii.h"
#include "xps/container/part_name.h"

namespace xpsrender {

struct PartNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return XPSPartNameHash(name); }
};

struct PartNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return equalsIgnoringCase(a, b); }
};

template <typename Value>
using PartNameMap = std::pmr::unordered_map<std::pmr::string, Value, PartNameHash, PartNameEqual>;
using PartNameSet = std::pmr::unordered_set<std::pmr::string, PartNameHash, PartNameEqual>;

}  // namespace xpsrender
