// The kernel services that the filter uses: physical memory figures and reading a whole file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/hresult.h"

namespace xpsrender::platform {

struct MemoryStatus {
  std::uint64_t totalPhysical;
  std::uint64_t availablePhysical;
};

// Nothing when the system does not say.
std::optional<MemoryStatus> GlobalMemoryStatus();

// Reads an existing file, whose path is UTF-16, into `contents`. A file that cannot be opened or
// read, an empty file and one larger than `limit` bytes fail and leave `contents` empty.
HRESULT ReadWholeFile(std::u16string_view path, std::uint64_t limit, std::vector<std::uint8_t>& contents);

}  // namespace xpsrender::platform
