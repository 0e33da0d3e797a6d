// Copies of attribute texts for the elements that are open. Texts are released in the reverse
// order of their elements, so the stack keeps its chunks and stops allocating once it has grown.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/buffer.h"
#include "base/memory.h"

namespace xpsrender {

class TextStack {
 public:
  struct Mark {
    std::size_t chunk = 0;
    std::size_t used = 0;
  };

  explicit TextStack(pmContext& memory) : memory_(memory), chunks_(&memory) {}

  // Null when memory is short. The copy lives until the stack is released to an earlier mark.
  std::optional<std::string_view> copy(std::string_view text);
  Mark mark() const { return {current_, chunks_.empty() ? 0 : chunks_[current_].used}; }
  void release(Mark mark);

 private:
  static constexpr std::size_t kChunkBytes = 16384;

  struct Chunk {
    pmBuffer<char> bytes;
    std::size_t used = 0;
  };

  pmContext& memory_;
  std::pmr::vector<Chunk> chunks_;
  std::size_t current_ = 0;
};

}  // namespace xpsrender
