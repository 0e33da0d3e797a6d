/*
 * Each answer is worked out on the first call and kept in a function-local static for later ones.
 */
#include "base/cpu.h"

namespace xpsrender {

bool CPUHasWideVectors() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

bool CPUHasMaskedStores() {
  static const bool masked =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return masked;
}

}  // namespace xpsrender
