/*
 * Records a one-pixel tile and wraps it in a wider cell, giving up with null at the first step
 * that fails.
 */
#include "support/pattern_cells.h"

#include <array>

#include "display/recorder.h"

namespace xpsrender {

std::shared_ptr<DLPatternCell> DotCell(pmContext& memory, std::uint8_t level) {
  auto cell = std::make_shared<DLPatternCell>();
  auto tile = DLBuild::DLBuildCreate(memory, format::kK8, DLBuild::kNoLimit, 0, 1);
  if (tile == nullptr || tile->changeMode(4) != DLResult::Ok || tile->DLSetColor(std::array{level}) != DLResult::Ok ||
      tile->DLFillSpan({0, 0, 0}) != DLResult::Ok || tile->DLFinish() != DLResult::Ok)
    return nullptr;
  cell->width = 2;
  cell->height = 1;
  cell->tile = tile;
  return cell;
}

}  // namespace xpsrender
