// Job memory: every byte of a job comes from its pmContext, which counts it, may cap it, and asks
// the job's caches to give some back before it lets an allocation fail.
//
// Objects come from makeShared and makeUnique, and plain arrays from pmBuffer; those answer null
// or false, so that the caller can log and recover. pmr containers throw std::bad_alloc, which each
// room's entry points turn into its own code with catchOutOfMemory.
//
// A context belongs to one thread and must outlive all that it has handed out.
#pragma once

#include <array>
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
