// A heap that refuses a chosen allocation, to prove that every shortage ends in a clean error.
#pragma once

#include <cstddef>
#include <limits>

#include "base/memory.h"

namespace xpsrender {

class FailingHeap final : public pmHeap {
 public:
  enum class Failure { Once, FromThenOn };

  FailingHeap() = default;
  // Allocations count from 0.
  FailingHeap(std::size_t failAt, Failure failure) : failAt_(failAt), failure_(failure) {}

  std::size_t allocations() const { return allocations_; }
  // Refuses allocation `index` (counted from the first) from now on, as the failure says.
  void failAt(std::size_t index, Failure failure) {
    failAt_ = index;
    failure_ = failure;
  }
  bool hasFailed() const { return allocations_ > failAt_; }

  void* reallocate(void* block, std::size_t size) noexcept override {
    const std::size_t index = allocations_++;
    const bool refused = failure_ == Failure::Once ? index == failAt_ : index >= failAt_;
    return refused ? nullptr : process().reallocate(block, size);
  }

  void release(void* block) noexcept override { process().release(block); }

 private:
  std::size_t failAt_ = std::numeric_limits<std::size_t>::max();
  Failure failure_ = Failure::Once;
  std::size_t allocations_ = 0;
};

}  // namespace xpsrender
