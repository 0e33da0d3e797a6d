// A heap whose new blocks hold one byte in every place, as memory given back by other objects may:
// a result that must not depend on what fresh memory holds is the same over every fill.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"

namespace xpsrender {

class FilledHeap final : public pmHeap {
 public:
  explicit FilledHeap(std::uint8_t fill) : fill_(fill) {}
  void* reallocate(void* block, std::size_t size) noexcept override {
    void* moved = std::realloc(block, size);
    if (block == nullptr && moved != nullptr) std::memset(moved, fill_, size);
    return moved;
  }
  void release(void* block) noexcept override { std::free(block); }

 private:
  std::uint8_t fill_;
};

}  // namespace xpsrender
