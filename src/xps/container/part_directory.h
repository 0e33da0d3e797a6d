// The parts that have arrived and are still wanted, hashed by name. The table doubles as parts
// are filed, so that a lookup compares a few names however many parts the package holds (a
// package of a hundred thousand small parts would otherwise walk chains of hundreds at every
// part that arrives).
//
// Asking for a part that has not arrived reads further parts from the ZIP reader until it comes:
// each new part goes to the listener (the package's control parts), then to the piece joining,
// and what remains is filed. Removal drops only the directory's hold on a part.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "base/memory.h"
#include "base/message_log.h"
#include "xps/container/part.h"
#include "xps/container/part_name.h"
#include "xps/container/zip_reader.h"

namespace xpsrender {

// Sees every new part before it is filed, and may take it (leaving the pointer empty).
class NewPartListener {
 public:
  virtual XPSResult XPSNewPart(PartPointer& part) = 0;

 protected:
  ~NewPartListener() = default;
};

class PartDirectory {
 public:
  // Reclaims at the part-directory level while it lives. The reader must outlive it.
  PartDirectory(pmContext& memory, ZipPartReader& reader, MessageLog& log);
  PartDirectory(const PartDirectory&) = delete;
  PartDirectory& operator=(const PartDirectory&) = delete;
  ~PartDirectory();

  // Only among the filed parts: Ok or NotFound.
  XPSResult XPSPartDirFind(std::string_view name, PartPointer& part) const;
  // Reads ahead until the part has arrived; NotFound when the package ends first.
  XPSResult XPSPartDirFetch(std::string_view name, PartPointer& part);
  // Reads one more part; `part` is what was filed, or empty when the part was taken.
  XPSResult XPSPartDirFetchNext(PartPointer& part);
  XPSResult XPSPartDirRemove(std::string_view name);
  // LimitExceeded when another listener is installed already; null removes it.
  XPSResult XPSPartDirSetNewPartCallback(NewPartListener* listener);

  // Shrinks the parts that nobody else holds.
  void XPSPartDirReclaim();
  // The most parts that one lookup compares names with.
  std::size_t XPSPartDirLongestChain() const;

  pmContext& memory() const { return memory_; }
  MessageLog& log() const { return log_; }
  // Null once the directory is gone; pieced parts pull through it.
  const std::shared_ptr<PartDirectory*>& handle() const { return handle_; }

 private:
  void file(const PartPointer& part);
  // Doubles the table once it holds as many parts as buckets; keeps it as it is when memory is short.
  void grow();
  PartPointer& bucket(std::uint32_t hash) const { return table_[hash & (table_.size() - 1)]; }

  pmContext& memory_;
  ZipPartReader& reader_;
  MessageLog& log_;
  NewPartListener* listener_ = nullptr;
  // A power of two of chains, each newest first: the first table is the directory's own, so that
  // filing a part never waits on memory; the larger ones come from the job.
  std::array<PartPointer, kPartBuckets> first_;
  std::pmr::vector<PartPointer> grown_;
  std::span<PartPointer> table_;
  std::size_t filed_ = 0;
  std::shared_ptr<PartDirectory*> handle_;
  ReclaimRegistration reclaim_;
};

}  // namespace xpsrender
