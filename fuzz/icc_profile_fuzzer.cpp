// ICC profiles as parts, images and devices hand them over: whatever the bytes, the reader stays
// inside them, refuses them or builds transforms, and those give finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "color/icc/color_math.h"
#include "color/icc/icc_reader.h"
#include "color/icc/profile_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xpsrender;
  pmContext memory(64u << 20);
  {
    CSMemoryProfileSource source(ByteSpan(data, size));
    CSTransformTable table;
    if (CSICCOpen(memory, source, table)) {
      for (const auto& transform : table.slots) {
        if (!transform) continue;
        for (float v : {0.0F, 0.3F, 1.0F}) {
          const float in[kMaxChannels] = {v, 1 - v, v, v, 1 - v, v, v, 1 - v};
          float out[kMaxChannels] = {};
          CSEvalPipeline(*transform, in, out);
          for (int c = 0; c < transform->outputs; ++c)
            if (!std::isfinite(out[c])) std::abort();
        }
      }
    }
  }
  CSProfileCache cache(memory);
  if (const auto profile = cache.CSProfileCacheOpen(ByteSpan(data, size))) (void)profile->table();
  return 0;
}
