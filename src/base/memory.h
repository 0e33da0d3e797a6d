// Job memory: every byte of a job comes from its pmContext, which counts it, may cap it, and asks
// the job's caches to give some back before it lets an allocation fail.
//
// Objects come from makeShared and makeUnique, and plain arrays from pmBuffer; those answer null
// or false, so that the caller can log and recover. pmr containers throw std::bad_alloc, which each
// room's entry points turn into its own code with catchOutOfMemory.
//
// A context belongs to one thread and must outlive all that it has handed out.
//
// The job's memory also carries its cancel flag down to every room, as it reaches all of them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace xpsrender {

enum class pmFlags : std::uint16_t {
  None = 0,
  NoReclaim = 32,    // fail at once
  NoFatalHook = 64,  // pmAllocRetry does not report its failure
};

// Who is asked for memory, in this order.
enum class ReclaimLevel : std::uint8_t {
  DecodedImages = 0,  // a copy of what a decode would give again
  FontCache = 1,
  PathBuffers = 2,
  DisplayListFirst = 3,
  PartDirectory = 4,
  DisplayListSecond = 5,
  DisplayListThird = 6,
  ColorManager = 7,
};

// Answers whether it freed something. It runs inside any allocation of the job, so it must not
// touch a container that may be in use. What it allocates itself is never reclaimed for.
using ReclaimCallback = std::function<bool(pmFlags)>;

// Where a context gets its blocks: the process heap, with realloc's contract.
class pmHeap {
 public:
  static pmHeap& process();

  virtual ~pmHeap() = default;
  [[nodiscard]] virtual void* reallocate(void* block, std::size_t size) noexcept = 0;
  virtual void release(void* block) noexcept = 0;
};

// The bytes of address space that the process has mapped, from /proc; 0 when they cannot be read.
// Only system calls: a child may call it between fork and its work.
std::size_t pmMappedBytes() noexcept;

// Fits the steps in which the process heap grows to the room that a bound on the address space
// leaves, as the heap does when it is first used; a process that sets a bound later calls it then.
void pmFitHeapToAddressSpace() noexcept;

// Returns a block to the context it came from. Null is ignored.
void pmFree(void* block) noexcept;

struct pmDeleter {
  template <typename T>
  void operator()(T* object) const noexcept {
    const void* block = object;
    if constexpr (std::is_polymorphic_v<T>) block = dynamic_cast<const void*>(object);
    std::destroy_at(object);
    pmFree(const_cast<void*>(block));
  }
};

template <typename T>
using pmUnique = std::unique_ptr<T, pmDeleter>;

// Thrown by pmContext::pollCancel once the job has been cancelled. It is caught where a failed read
// of the job would end up (the markup parser's handlers, the band fetch, the job's entry), which turn
// it into that read's failure, so a cancel unwinds the job like the end of its input. It never
// crosses a C library's frame: loops that a C library calls back do not poll.
struct JobCancelled {};

// Runs `work`, and answers `outOfMemory` in its place if a container could not grow.
template <typename Result, typename Work>
Result catchOutOfMemory(Result outOfMemory, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (const std::length_error&) {
    return outOfMemory;
  }
}

// Runs `work`, and answers `cancelled` in its place if the job was cancelled meanwhile.
template <typename Result, typename Work>
Result catchCancel(Result cancelled, Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const JobCancelled&) {
    return cancelled;
  }
}

class pmContext final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kNoCap = 0;
  static constexpr std::size_t kAlignment = 16;

  // Under a cap, the bytes in use stay below it.
  explicit pmContext(std::size_t cap = kNoCap, pmHeap& heap = pmHeap::process()) : heap_(heap), cap_(cap) {}
  pmContext(const pmContext&) = delete;
  pmContext& operator=(const pmContext&) = delete;

  std::size_t bytesInUse() const { return bytesInUse_; }
  void setCap(std::size_t cap) { cap_ = cap; }

  // The flag that another thread sets to cancel the job, or null for a job that cannot be cancelled.
  void watchCancel(const std::atomic<bool>* flag) { cancelFlag_ = flag; }
  bool cancelRequested() const { return cancelFlag_ != nullptr && cancelFlag_->load(std::memory_order_relaxed); }
  // Every loop whose work grows with its input calls this once a unit of work (a segment, a row, a
  // record); it looks at the flag once every kCancelStride units and throws JobCancelled when it is
  // set. A unit should take well under a microsecond, or count as several. Never inside a reclaim
  // pass, which runs in an allocation that must not throw.
  static constexpr std::int64_t kCancelStride = 1024;
  void pollCancel(std::int64_t units = 1) {
    cancelCountdown_ -= units;
    if (cancelCountdown_ > 0) [[likely]]
      return;
    cancelCountdown_ = kCancelStride;
    if (!reclaiming_ && cancelRequested()) throw JobCancelled{};
  }

  // Null when memory is short, also inside the constructor.
  template <typename T, typename... Arguments>
  [[nodiscard]] std::shared_ptr<T> makeShared(Arguments&&... arguments) {
    return catchOutOfMemory(std::shared_ptr<T>(), [&] {
      return std::allocate_shared<T>(std::pmr::polymorphic_allocator<>(this), std::forward<Arguments>(arguments)...);
    });
  }

  template <typename T, typename... Arguments>
  [[nodiscard]] pmUnique<T> makeUnique(Arguments&&... arguments) {
    static_assert(alignof(T) <= kAlignment);
    void* block = PMAllocReclaim(sizeof(T));
    if (block == nullptr) return nullptr;
    T* object = catchOutOfMemory<T*>(nullptr, [&] { return new (block) T(std::forward<Arguments>(arguments)...); });
    if (object == nullptr) pmFree(block);
    return pmUnique<T>(object);
  }

  // Raw blocks, for the allocation hooks of C libraries. They follow malloc and realloc: a null
  // block is allocated, size 0 frees, and a block that cannot grow stays as it is.
  [[nodiscard]] void* pmAlloc(std::size_t size) noexcept { return resize(nullptr, size); }
  [[nodiscard]] void* pmRealloc(void* block, std::size_t size) noexcept;
  // The same, but with a pass of reclaiming before they fail.
  [[nodiscard]] void* PMAllocReclaim(std::size_t size, pmFlags flags = pmFlags::None) noexcept;
  [[nodiscard]] void* PMReallocReclaim(void* block, std::size_t size, pmFlags flags = pmFlags::None) noexcept;
  // PMAllocReclaim that refuses size 0 and reports a failure to the trace hook.
  [[nodiscard]] void* pmAllocRetry(std::size_t size, pmFlags flags = pmFlags::None) noexcept;

  // A level has one callback: false when it is taken, and the first stays.
  bool pmRegisterReclaim(ReclaimLevel level, ReclaimCallback callback);
  void pmUnregisterReclaim(ReclaimLevel level);

  // How often a level's callbacks were asked for memory, and how often they freed some.
  struct ReclaimCounts {
    std::uint32_t asked = 0;
    std::uint32_t freed = 0;
  };
  ReclaimCounts reclaimCounts(ReclaimLevel level) const { return counts_.at(static_cast<std::size_t>(level)); }

 private:
  friend void pmFree(void* block) noexcept;

  static constexpr std::size_t kLevels = 20;
  static constexpr int kMaxFailedPasses = 5;

  void* do_allocate(std::size_t size, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t size, std::size_t alignment) override;
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  void* resize(void* block, std::size_t size) noexcept;
  void* reclaimAndResize(void* block, std::size_t size, pmFlags flags) noexcept;
  void pmNoteFree() noexcept;

  pmHeap& heap_;
  std::size_t cap_;
  std::size_t bytesInUse_ = 0;
  std::array<ReclaimCallback, kLevels> callbacks_;
  std::array<ReclaimCounts, kLevels> counts_{};
  bool reclaiming_ = false;
  int failedPasses_ = 0;  // in a row; any free outside a pass forgives them
  const std::atomic<bool>* cancelFlag_ = nullptr;
  std::int64_t cancelCountdown_ = kCancelStride;
};

// The job's cancel poll for a loop that was handed its memory, perhaps only as a memory resource.
// One given a resource that is not a job's (a test's own, say) is never cancelled.
class CancelPoll {
 public:
  explicit CancelPoll(pmContext& memory) : job_(&memory) {}
  explicit CancelPoll(std::pmr::memory_resource* memory) : job_(jobOf(memory)) {}
  void operator()(std::int64_t units = 1) const {
    if (job_ != nullptr) job_->pollCancel(units);
  }

 private:
  // The job's memory itself, or the one under an arena of it.
  static pmContext* jobOf(std::pmr::memory_resource* memory);

  pmContext* job_;
};

// The scratch memory of one piece of work: small blocks come from a monotonic buffer and are given
// back all at once by release(); a block of kDirectBytes or more comes from the memory under it and
// goes back as soon as it is deallocated, so that a large path's lists, freed once their last
// reader is done, do not stay beside the next stage's until the work ends.
class pmScratch final : public std::pmr::memory_resource {
 public:
  static constexpr std::size_t kDirectBytes = std::size_t{256} * 1024;

  pmScratch(void* buffer, std::size_t size, std::pmr::memory_resource* upstream)
      : small_(buffer, size, upstream), upstream_(upstream) {}
  pmScratch(const pmScratch&) = delete;
  pmScratch& operator=(const pmScratch&) = delete;
  ~pmScratch() override = default;

  // Gives back the small blocks; every large one has been deallocated by then.
  void release() { small_.release(); }
  std::pmr::memory_resource* upstream_resource() const { return upstream_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    return bytes >= kDirectBytes ? upstream_->allocate(bytes, alignment) : small_.allocate(bytes, alignment);
  }
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override {
    if (bytes >= kDirectBytes) upstream_->deallocate(block, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  std::pmr::monotonic_buffer_resource small_;
  std::pmr::memory_resource* upstream_;
};

// Keeps a reclaim callback registered for as long as it lives. Declare it after what it frees.
class ReclaimRegistration {
 public:
  ReclaimRegistration(pmContext& memory, ReclaimLevel level, ReclaimCallback callback)
      : memory_(memory), level_(level), registered_(memory.pmRegisterReclaim(level, std::move(callback))) {}
  ReclaimRegistration(const ReclaimRegistration&) = delete;
  ReclaimRegistration& operator=(const ReclaimRegistration&) = delete;
  ~ReclaimRegistration() {
    if (registered_) memory_.pmUnregisterReclaim(level_);
  }

 private:
  pmContext& memory_;
  ReclaimLevel level_;
  bool registered_;
};

}  // namespace xpsrender
