// What the processor offers beyond the baseline the program is compiled for. A loop that is also
// compiled for wider vectors (with [[gnu::target("avx2")]]) is chosen by asking here on first use,
// not through the loader's resolvers, which run before a sanitizer's runtime is ready.
#pragma once

namespace xpsrender {

// Whether the processor has AVX2; asked once.
bool CPUHasWideVectors();
// Whether the processor has AVX-512 with its byte and 256-bit forms, whose stores write only the
// lanes a mask register selects; asked once.
bool CPUHasMaskedStores();

}  // namespace xpsrender
