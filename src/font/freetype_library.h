// FreeType for one job: its memory comes from the job's pmContext, so that every block counts
// towards the job's cap and a shortage asks the job's caches to give memory back.
//
// Only the modules that the system uses are loaded: TrueType, CFF with the PostScript helpers,
// the hinters, the SFNT tables and the monochrome rasteriser.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>

#include "base/buffer.h"
#include "base/memory.h"

namespace xpsrender {

class FreeTypeLibrary {
 public:
  // Null when the library cannot be made; `error` tells why (FreeType's out-of-memory code when
  // the memory record itself could not be had).
  static std::shared_ptr<FreeTypeLibrary> start(pmContext& memory, FT_Error& error);

  explicit FreeTypeLibrary(pmContext& memory);
  FreeTypeLibrary(const FreeTypeLibrary&) = delete;
  FreeTypeLibrary& operator=(const FreeTypeLibrary&) = delete;
  ~FreeTypeLibrary();

  FT_Library get() const { return library_; }
  pmContext& memory() const { return memory_; }

  // FreeType does not survive every shortage: some of its allocations are not checked, and some
  // failures are taken for absent tables. So a block is kept in reserve, and an allocation that
  // fails is tried again in its place. Every call into FreeType makes sure first that the reserve
  // is there, and a call during which an allocation failed counts as failed for want of memory,
  // whatever FreeType answered.
  static constexpr std::size_t kReserveBytes = 128 * 1024;
  [[nodiscard]] bool ensureReserve();
  std::uint64_t failures() const { return failures_; }

 private:
  friend struct FreeTypeMemory;

  pmContext& memory_;
  pmBuffer<std::uint8_t> reserve_;
  std::uint64_t failures_ = 0;
  FT_MemoryRec_ record_{};
  FT_Library library_ = nullptr;
};

}  // namespace xpsrender
