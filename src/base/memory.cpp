#include "base/memory.h"

#include <cstdlib>
#include <limits>
#include <typeinfo>

#include "base/checked.h"
#include "base/trace.h"

namespace xpsrender {
namespace {

// Stands before the caller's bytes, so that freeing needs neither context nor size.
struct alignas(pmContext::kAlignment) BlockHeader {
  pmContext* owner;
  std::size_t size;
};

constexpr std::size_t kMaxBlockSize = std::numeric_limits<std::ptrdiff_t>::max() - sizeof(BlockHeader);

BlockHeader* headerOf(void* block) { return block != nullptr ? static_cast<BlockHeader*>(block) - 1 : nullptr; }

bool has(pmFlags flags, pmFlags flag) { return (static_cast<unsigned>(flags) & static_cast<unsigned>(flag)) != 0; }

class ProcessHeap final : public pmHeap {
 public:
  void* reallocate(void* block, std::size_t size) noexcept override {
    return block != nullptr ? std::realloc(block, size) : std::malloc(size);
  }
  void release(void* block) noexcept override { std::free(block); }
};

}  // namespace

pmHeap& pmHeap::process() {
  static ProcessHeap heap;
  return heap;
}

void pmFree(void* block) noexcept {
  BlockHeader* header = headerOf(block);
  if (header == nullptr) return;
  pmContext& owner = *header->owner;
  owner.bytesInUse_ -= header->size;
  owner.pmNoteFree();
  owner.heap_.release(header);
}

void* pmContext::resize(void* block, std::size_t size) noexcept {
  BlockHeader* header = headerOf(block);
  const std::size_t oldSize = header != nullptr ? header->size : 0;
  const std::size_t others = bytesInUse_ - oldSize;
  if (size > kMaxBlockSize) return nullptr;
  if (cap_ != kNoCap && size >= oldSize && others + size >= cap_) return nullptr;

  void* resized = heap_.reallocate(header, sizeof(BlockHeader) + size);
  if (resized == nullptr) return nullptr;
  bytesInUse_ = others + size;
  if (block != nullptr) pmNoteFree();
  return new (resized) BlockHeader{this, size} + 1;
}

void* pmContext::pmRealloc(void* block, std::size_t size) noexcept {
  return PMReallocReclaim(block, size, pmFlags::NoReclaim);
}

void* pmContext::PMAllocReclaim(std::size_t size, pmFlags flags) noexcept {
  return PMReallocReclaim(nullptr, size, flags);
}

void* pmContext::PMReallocReclaim(void* block, std::size_t size, pmFlags flags) noexcept {
  if (block != nullptr && size == 0) {
    pmFree(block);
    return nullptr;
  }
  if (void* resized = resize(block, size)) [[likely]]
    return resized;
  return has(flags, pmFlags::NoReclaim) ? nullptr : reclaimAndResize(block, size, flags);
}

void* pmContext::pmAllocRetry(std::size_t size, pmFlags flags) noexcept {
  if (size == 0) return nullptr;
  void* block = PMAllocReclaim(size, flags);
  if (block == nullptr && !has(flags, pmFlags::NoFatalHook)) EmptyTraceHook();
  return block;
}

// One pass: each callback once, upwards, and another try after each that freed something.
void* pmContext::reclaimAndResize(void* block, std::size_t size, pmFlags flags) noexcept {
  if (reclaiming_ || failedPasses_ >= kMaxFailedPasses) return nullptr;

  reclaiming_ = true;
  void* resized = nullptr;
  for (std::size_t level = 0; level < kLevels && resized == nullptr; ++level) {
    const ReclaimCallback& callback = callbacks_[level];
    if (!callback) continue;
    ++counts_[level].asked;
    if (!catchOutOfMemory(false, [&] { return callback(flags); })) continue;
    ++counts_[level].freed;
    resized = resize(block, size);
  }
  reclaiming_ = false;
  failedPasses_ = resized != nullptr ? 0 : failedPasses_ + 1;
  return resized;
}

void pmContext::pmNoteFree() noexcept {
  if (!reclaiming_) failedPasses_ = 0;
}

bool pmContext::pmRegisterReclaim(ReclaimLevel level, ReclaimCallback callback) {
  ReclaimCallback& slot = callbacks_.at(static_cast<std::size_t>(level));
  if (slot) {
    EmptyTraceHook();
    return false;
  }
  slot = std::move(callback);
  return true;
}

void pmContext::pmUnregisterReclaim(ReclaimLevel level) { callbacks_[static_cast<std::size_t>(level)] = nullptr; }

// A block of wider alignment is cut from a larger one, whose address is kept just before it.
void* pmContext::do_allocate(std::size_t size, std::size_t alignment) {
  const std::size_t slack = alignment > kAlignment ? alignment : 0;
  const auto total = checkedAdd(size, slack);
  void* block = total ? PMAllocReclaim(*total) : nullptr;
  if (block == nullptr) throw std::bad_alloc();
  if (slack == 0) return block;

  void* aligned = static_cast<std::byte*>(block) + (alignment - reinterpret_cast<std::uintptr_t>(block) % alignment);
  static_cast<void**>(aligned)[-1] = block;
  return aligned;
}

void pmContext::do_deallocate(void* block, std::size_t /*size*/, std::size_t alignment) {
  pmFree(alignment > kAlignment ? static_cast<void**>(block)[-1] : block);
}

// By exact type, which costs a fill far less than a cast would: the context is final, and the
// arenas of the job are plain monotonic buffers.
pmContext* CancelPoll::jobOf(std::pmr::memory_resource* memory) {
  if (memory == nullptr) return nullptr;
  const std::type_info& type = typeid(*memory);
  if (type == typeid(pmContext)) return static_cast<pmContext*>(memory);
  if (type == typeid(std::pmr::monotonic_buffer_resource)) {
    return jobOf(static_cast<std::pmr::monotonic_buffer_resource*>(memory)->upstream_resource());
  }
  return nullptr;
}

}  // namespace xpsrender
