#include "xps/markup/text_stack.h"

#include <algorithm>

namespace xpsrender {

std::optional<std::string_view> TextStack::copyGrowing(std::string_view text) {
  return catchOutOfMemory(std::optional<std::string_view>(), [&]() -> std::optional<std::string_view> {
    // The current chunk, or a later one that is large enough; a new one when none is.
    while (!chunks_.empty() && chunks_[current_].bytes.size() - chunks_[current_].used < text.size()) {
      if (current_ + 1 == chunks_.size()) break;
      chunks_[++current_].used = 0;
    }
    if (chunks_.empty() || chunks_[current_].bytes.size() - chunks_[current_].used < text.size()) {
      Chunk chunk;
      if (!chunk.bytes.allocate(memory_, std::max(kChunkBytes, text.size()))) return std::nullopt;
      chunks_.push_back(std::move(chunk));
      current_ = chunks_.size() - 1;
    }
    return copyInto(chunks_[current_], text);
  });
}

void TextStack::release(Mark mark) {
  if (chunks_.empty()) return;
  current_ = mark.chunk;
  chunks_[current_].used = mark.used;
}

}  // namespace xpsrender
