/*
 * One atomic holds the count, so any thread may change it.
 */
#include "filter/module_lock.h"

namespace xpsrender::filter {

std::atomic<long>& ModuleLock::count() {
  static std::atomic<long> locks = 0;
  return locks;
}

}  // namespace xpsrender::filter
