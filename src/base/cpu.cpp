#include "base/cpu.h"

namespace xpsrender {

bool CPUHasWideVectors() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

}  // namespace xpsrender
