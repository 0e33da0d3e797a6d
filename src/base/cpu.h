// What the processor offers beyond the baseline the program is compiled for. A loop that is also
// compiled for wider vectors (with [[gnu::target("avx2")]]) is chosen by asking here on first use,
// not through the loader's resolvers, which run before a sanitizer's runtime is ready.
#pragma once

namespace xpsrender {

// Whether the processor has AVX2; asked once.
bool CPUHasWideVectors();

}  // namespace xpsrender
