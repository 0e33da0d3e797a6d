// A chain of data blocks in job memory: the buffered data of a ZIP part, or inflated output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/memory.h"

namespace xpsrender {

class BlockChain {
 public:
  static constexpr std::size_t kBlockBytes = 0x20000;

  struct Block {
    Block* next;
    std::uint32_t length;
    std::uint32_t capacity;
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    ByteSpan data() { return {bytes(), length}; }
  };

  explicit BlockChain(pmContext& memory) : memory_(memory) {}
  BlockChain(const BlockChain&) = delete;
  BlockChain& operator=(const BlockChain&) = delete;
  ~BlockChain() { clear(); }

  // The size of the blocks to come, when the data is known to be smaller than a block.
  void expect(std::uint64_t size) {
    blockBytes_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, kSmallestBlock, kBlockBytes));
  }
  // The data to come in one block of `size`, where memory gives one that large: a reader that
  // needs the data in one piece then reads it where it lies.
  void expectOneBlock(std::uint64_t size) {
    blockBytes_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, kSmallestBlock, kLargestBlock));
  }

  // Copies as much as memory allows; answers how much.
  std::size_t append(ByteSpan bytes);
  // A last block with room, added when needed; null when memory is short.
  Block* writableTail();
  // Shrinks every block to its length.
  void shrinkToFit();
  // Unlinks the first block and frees it.
  void dropFront();
  // Moves the first block, emptied, to the end.
  void recycleFront();
  void clear();

  Block* front() const { return head_; }
  Block* back() const { return tail_; }
  std::uint64_t size() const { return size_; }
  void grew(std::uint32_t count) {
    tail_->length += count;
    size_ += count;
  }

 private:
  static constexpr std::uint64_t kSmallestBlock = 256;
  static constexpr std::uint64_t kLargestBlock = UINT32_MAX - sizeof(Block);

  pmContext& memory_;
  std::uint32_t blockBytes_ = kBlockBytes;
  Block* head_ = nullptr;
  Block* tail_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace xpsrender
