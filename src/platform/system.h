// The kernel services that the filter uses: physical memory figures and reading a whole file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/buffer.h"
#include "platform/hresult.h"

namespace xpsrender::platform {

struct MemoryStatus {
  std::uint64_t totalPhysical;
  std::uint64_t availablePhysical;
};

// Nothing when the system does not say.
std::optional<MemoryStatus> GlobalMemoryStatus();

// Reads an existing file, whose path is UTF-16, into `contents` from `memory`. A file that cannot be
// opened or read, an empty file and one larger than `limit` bytes fail and leave `contents` empty;
// so does memory that runs short (E_OUTOFMEMORY).
HRESULT ReadWholeFile(std::u16string_view path, std::uint64_t limit, pmContext& memory,
                      pmBuffer<std::uint8_t>& contents);

}  // namespace xpsrender::platform
