#include "color/screen_answers.h"

#include <algorithm>

#include "base/checked.h"

namespace xpsrender {

std::size_t CSScreenCellBytes(std::uint32_t levels) { return levels == 4 ? 15 : levels == 2 ? 3 : 1; }

int CSScreenArrayFromDevice(pmContext& memory, std::span<const CSDeviceScreen> answer, RasterFormatCode format,
                            CSScreenCopy& copy) {
  copy = {};
  if (format == format::kNone || format.components() > 4) return 2;
  for (std::size_t c = 0; c < std::min<std::size_t>(answer.size(), 4); ++c) {
    const CSDeviceScreen& screen = answer[c];
    if (screen.data.empty()) continue;
    const auto bytes = checkedMultiply(screen.width, screen.height, CSScreenCellBytes(screen.levels));
    if (screen.width == 0 || screen.height == 0 || screen.levels == 0 || screen.width > 65535 ||
        screen.height > 65535 || screen.levels > 65535 || !bytes || screen.data.size() < *bytes) {
      copy = {};
      return 2;
    }
    if (!copy.data[c].allocate(memory, *bytes)) {
      copy = {};
      return -1;
    }
    std::copy_n(screen.data.begin(), *bytes, copy.data[c].begin());
    copy.screens[c] = {static_cast<std::uint16_t>(screen.width), static_cast<std::uint16_t>(screen.height),
                       static_cast<std::uint16_t>(screen.levels), copy.data[c].span()};
  }
  return 0;
}

bool CSScreenSetServes(const CSScreenSet& screens, RasterFormatCode format) {
  if (format == format::kNone || format.components() > 4) return false;
  const std::uint32_t bits = format.bitsPerComponent();
  if (bits != 1 && bits != 2 && bits != 4) return false;
  for (std::size_t c = 0; c < format.components(); ++c) {
    const CSBuiltinScreen& screen = screens[c];
    if (screen.width == 0 || screen.height == 0) return false;
    if (bits == 1 && screen.levels != 1) return false;
    // Sorted thresholds are read as many a cell as the depth has steps: 3 at 2 bits, 15 at 4.
    const bool sorted = bits > 1 && (screen.levels == 2 || screen.levels == 4);
    const std::size_t cell = !sorted ? 1 : bits == 2 ? 3 : 15;
    if (screen.thresholds.size() < std::size_t{screen.width} * screen.height * cell) return false;
  }
  return true;
}

}  // namespace xpsrender
