#include "xps/container/block_chain.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace xpsrender {

BlockChain::Block* BlockChain::writableTail() {
  if (tail_ != nullptr && tail_->length < tail_->capacity) return tail_;
  // A block larger than usual is only had where memory has it to spare, and a size that a header
  // claims may be false: without one, the data goes into blocks of the usual size.
  const bool large = blockBytes_ > kBlockBytes;
  void* memory = memory_.PMAllocReclaim(sizeof(Block) + blockBytes_, large ? pmFlags::NoReclaim : pmFlags::None);
  if (memory == nullptr && large) {
    blockBytes_ = kBlockBytes;
    memory = memory_.PMAllocReclaim(sizeof(Block) + blockBytes_);
  }
  if (memory == nullptr) return nullptr;
  Block* block = new (memory) Block{nullptr, 0, blockBytes_};
  blockBytes_ = kBlockBytes;  // a size that was expected and proves short grows by whole blocks
  (tail_ != nullptr ? tail_->next : head_) = block;
  tail_ = block;
  return block;
}

std::size_t BlockChain::append(ByteSpan bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    Block* block = writableTail();
    if (block == nullptr) break;
    const std::size_t count = std::min<std::size_t>(bytes.size() - taken, block->capacity - block->length);
    std::memcpy(block->bytes() + block->length, bytes.data() + taken, count);
    grew(static_cast<std::uint32_t>(count));
    taken += count;
  }
  return taken;
}

void BlockChain::shrinkToFit() {
  Block* previous = nullptr;
  for (Block* block = head_; block != nullptr; previous = block, block = block->next) {
    if (block->length == block->capacity || block->length == 0) continue;
    void* moved = memory_.PMReallocReclaim(block, sizeof(Block) + block->length, pmFlags::NoReclaim);
    if (moved == nullptr) continue;
    block = static_cast<Block*>(moved);
    block->capacity = block->length;
    (previous != nullptr ? previous->next : head_) = block;
    if (block->next == nullptr) tail_ = block;
  }
}

void BlockChain::dropFront() {
  Block* block = head_;
  head_ = block->next;
  if (head_ == nullptr) tail_ = nullptr;
  size_ -= block->length;
  pmFree(block);
}

void BlockChain::recycleFront() {
  Block* block = head_;
  if (block == tail_) {
    size_ -= block->length;
    block->length = 0;
    return;
  }
  head_ = block->next;
  size_ -= block->length;
  block->length = 0;
  block->next = nullptr;
  tail_->next = block;
  tail_ = block;
}

void BlockChain::clear() {
  while (head_ != nullptr) dropFront();
}

}  // namespace xpsrender
