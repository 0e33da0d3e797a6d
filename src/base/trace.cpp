#include "base/trace.h"

namespace xpsrender {

void EmptyTraceHook(std::source_location /*where*/) {}

}  // namespace xpsrender
