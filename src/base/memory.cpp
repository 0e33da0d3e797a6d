#include "base/memory.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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

// The process heap, asked to be backed by the kernel's large pages. A page of a job writes tens of
// megabytes of fresh memory (band buffers, image tiles, the display list), and at 4 KB a page each
// first write is a fault: 27,000 of them on a page of translucent images, a quarter of its time.
// The kernel backs memory with 2 MB pages only where it is asked to. The heap grows in steps of at
// least kGrowth, each advised as soon as an allocation has made it (the allocator's own header at the
// end of a step is written first, so that one large page of each step is lost and faulted 4 KB at a
// time, 512 faults). The steps are large, as a step's memory that nothing uses is never faulted: a
// page that writes a hundred megabytes grows the heap twice rather than seven times. Blocks from
// kSeparateBlock up are mapped apart and advised whole where the heap's free top cannot hold them;
// that top, up to kGrowth, is also what the heap keeps when its top is freed, so that a block of that
// size made again on every page (a page's opacity mask) comes from the heap without new faults. Up to
// that size a freed block goes back to the heap, not to the kernel, and is used again likewise.
// Under a bound on the address space the step is a sixteenth of the room that the bound leaves, at
// most kGrowth: the allocator grows the heap by its step or not at all, and then maps every block
// apart, a page at least each, so that a step larger than the room would fail a job of small
// blocks long before its memory ran out. The stack of the thread that fits the heap is grown first,
// as the kernel kills a process whose stack cannot grow once the heap has taken all the room.
class ProcessHeap final : public pmHeap {
 public:
  static constexpr std::size_t kGrowth = std::size_t{64} << 20;
  static constexpr std::size_t kSeparateBlock = std::size_t{32} << 20;

  ProcessHeap() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kSeparateBlock));
    fitGrowth();
    advised_.store(heapTop(), std::memory_order_relaxed);
  }
  static void fitGrowth() {
    constexpr std::size_t kRoomPerStep = 16;
    std::size_t step = kGrowth;
    rlimit bound{};
    if (getrlimit(RLIMIT_AS, &bound) == 0 && bound.rlim_cur != RLIM_INFINITY) {
      growStack(bound.rlim_cur);
      const std::size_t mapped = pmMappedBytes();
      step = std::min<std::size_t>(step, bound.rlim_cur > mapped ? (bound.rlim_cur - mapped) / kRoomPerStep : 0);
    }
    mallopt(M_TOP_PAD, static_cast<int>(step));
  }
  // Maps kStackRoom more of the calling thread's stack, or less where the stack's own limit or the
  // room that `bound` leaves is small. Only its far end is written, so the pages between it and
  // the stack in use are mapped but take no memory until they are used.
  static void growStack(std::size_t bound) {
    constexpr std::size_t kStackRoom = std::size_t{1} << 20;
    std::size_t room = kStackRoom;
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
      room = std::min<std::size_t>(room, stack.rlim_cur / 4);
    const std::size_t mapped = pmMappedBytes();
    room = std::min<std::size_t>(room, bound > mapped ? (bound - mapped) / 4 : 0);
    if (room != 0) touchStack(room);
  }
  [[gnu::noinline]] static void touchStack(std::size_t bytes) {
    auto* far = static_cast<volatile char*>(__builtin_alloca(bytes));
    far[0] = 0;
  }
  void* reallocate(void* block, std::size_t size) noexcept override {
    void* resized = block != nullptr ? std::realloc(block, size) : std::malloc(size);
    if (resized != nullptr) advise(resized, size);
    return resized;
  }
  void release(void* block) noexcept override { std::free(block); }

 private:
  static char* heapTop() { return static_cast<char*>(sbrk(0)); }
  static void adviseLargePages(char* from, char* to) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(to) / page * page;
    // Only a hint: a kernel without large pages refuses it, and nothing changes.
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  void advise(void* block, std::size_t size) noexcept {
    // The part of the heap grown since the last look; after a shrink, none. Most allocations find
    // the heap as it was and pay one load.
    if (char* top = heapTop(); top != advised_.load(std::memory_order_relaxed)) {
      char* seen = advised_.exchange(top, std::memory_order_relaxed);
      if (seen != nullptr && top > seen) adviseLargePages(seen, top);
    }
    if (size >= kSeparateBlock) adviseLargePages(static_cast<char*>(block), static_cast<char*>(block) + size);
  }

  std::atomic<char*> advised_{nullptr};
};

}  // namespace

pmHeap& pmHeap::process() {
  static ProcessHeap heap;
  return heap;
}

std::size_t pmMappedBytes() noexcept {
  char text[64] = {};
  const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  const ssize_t got = ::read(file, text, sizeof(text) - 1);
  ::close(file);
  std::size_t pages = 0;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + std::size_t(text[i] - '0');
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void pmFitHeapToAddressSpace() noexcept {
  static_cast<void>(pmHeap::process());
  ProcessHeap::fitGrowth();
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
// arenas of the job are plain monotonic buffers or scratch over them.
pmContext* CancelPoll::jobOf(std::pmr::memory_resource* memory) {
  if (memory == nullptr) return nullptr;
  const std::type_info& type = typeid(*memory);
  if (type == typeid(pmContext)) return static_cast<pmContext*>(memory);
  if (type == typeid(std::pmr::monotonic_buffer_resource)) {
    return jobOf(static_cast<std::pmr::monotonic_buffer_resource*>(memory)->upstream_resource());
  }
  if (type == typeid(pmScratch)) return jobOf(static_cast<pmScratch*>(memory)->upstream_resource());
  return nullptr;
}

}  // namespace xpsrender
