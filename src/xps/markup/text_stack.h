// Copies of attribute texts for the elements that are open. Texts are released in the reverse
// order of their elements, so the stack keeps its chunks and stops allocating once it has grown.
#pragma once

#include <algorithm>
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
  // Inline while the current chunk has room, as it has for nearly every attribute of a page.
  std::optional<std::string_view> copy(std::string_view text) {
    if (!chunks_.empty()) {
      Chunk& chunk = chunks_[current_];
      if (chunk.bytes.size() - chunk.used >= text.size()) return copyInto(chunk, text);
    }
    return copyGrowing(text);
  }
  Mark mark() const { return {current_, chunks_.empty() ? 0 : chunks_[current_].used}; }
  void release(Mark mark);

 private:
  static constexpr std::size_t kChunkBytes = 16384;

  struct Chunk {
    pmBuffer<char> bytes;
    std::size_t used = 0;
  };

  static std::string_view copyInto(Chunk& chunk, std::string_view text) {
    char* start = chunk.bytes.data() + chunk.used;
    std::copy(text.begin(), text.end(), start);
    chunk.used += text.size();
    return std::string_view(start, text.size());
  }
  // Where there is no current chunk or it has no room: a later one that is large enough, or a new one.
  std::optional<std::string_view> copyGrowing(std::string_view text);

  pmContext& memory_;
  std::pmr::vector<Chunk> chunks_;
  std::size_t current_ = 0;
};

}  // namespace xpsrender
