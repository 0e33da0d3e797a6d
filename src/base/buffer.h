// An owned array of plain values in job memory, for pixels and other bulk data.
//
// Unlike a vector it leaves new elements uninitialised and reports a shortage by its result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "base/checked.h"
#include "base/memory.h"

namespace xpsrender {

template <typename T>
class pmBuffer {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= pmContext::kAlignment);

 public:
  pmBuffer() = default;
  pmBuffer(pmBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  pmBuffer& operator=(pmBuffer&& other) noexcept {
    pmBuffer taken(std::move(other));
    std::swap(data_, taken.data_);
    std::swap(size_, taken.size_);
    return *this;
  }
  ~pmBuffer() { pmFree(static_cast<void*>(data_)); }

  // Keeps the elements that stay. On failure nothing changes.
  [[nodiscard]] bool resize(pmContext& memory, std::size_t count, pmFlags flags = pmFlags::None) {
    if (count == 0) {
      reset();
      return true;
    }
    const auto bytes = checkedMultiply(count, sizeof(T));
    void* block = bytes ? memory.PMReallocReclaim(static_cast<void*>(data_), *bytes, flags) : nullptr;
    if (block == nullptr) return false;
    data_ = static_cast<T*>(block);
    size_ = count;
    return true;
  }

  // Drops the old elements first. On failure the buffer is empty.
  [[nodiscard]] bool allocate(pmContext& memory, std::size_t count, pmFlags flags = pmFlags::None) {
    reset();
    return resize(memory, count, flags);
  }

  [[nodiscard]] bool allocateZeroed(pmContext& memory, std::size_t count, pmFlags flags = pmFlags::None) {
    if (!allocate(memory, count, flags)) return false;
    std::fill_n(data_, size_, T{});
    return true;
  }

  void reset() noexcept {
    pmFree(static_cast<void*>(std::exchange(data_, nullptr)));
    size_ = 0;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + size_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t index) { return data_[index]; }
  const T& operator[](std::size_t index) const { return data_[index]; }
  std::span<T> span() { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace xpsrender
