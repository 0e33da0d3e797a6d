// The module's lock count, which says whether it may be unloaded.
#pragma once

#include <atomic>

namespace xpsrender::filter {

// Counts what keeps the module loaded: live filters and cores, and the factory's locks.
class ModuleLock {
 public:
  ModuleLock() { ++count(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
  ~ModuleLock() { --count(); }

  static std::atomic<long>& count();
};

}  // namespace xpsrender::filter
