// Where the ICC reader gets a profile's bytes, and the reading and checking of its header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "color/icc/icc_types.h"

namespace xpsrender {

// A profile's bytes: a block in memory, or callbacks of the client. Every read names an offset and
// a count taken from the profile itself, so a source refuses what lies outside the profile.
class CSProfileSource {
 public:
  virtual ~CSProfileSource() = default;
  virtual ICCResult open() { return ICCResult::Ok; }
  // Fills all of `destination` from `offset` on; nothing read is Source.
  virtual ICCResult read(std::uint32_t offset, std::span<std::uint8_t> destination) = 0;
  virtual ICCResult close() { return ICCResult::Ok; }
  // The profile's length when the source knows it; then nothing is allocated for what lies past it.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
};

// A profile in memory. The block's length bounds every read.
class CSMemoryProfileSource final : public CSProfileSource {
 public:
  explicit CSMemoryProfileSource(ByteSpan bytes) : bytes_(bytes) {}
  ICCResult read(std::uint32_t offset, std::span<std::uint8_t> destination) override;
  std::optional<std::uint64_t> length() const override { return bytes_.size(); }

 private:
  ByteSpan bytes_;
};

// Reads and byte-swaps the header; opens and closes the source unless it is already open.
ICCResult CSICCReadHeader(CSProfileSource& source, bool alreadyOpen, ICCHeader& header);
ICCHeader CSICCParseHeader(std::span<const std::uint8_t, ICCHeader::kBytes> bytes);

enum class HeaderCheck : std::uint8_t { Valid = 0, Tolerated = 1, Invalid = 2 };

// Checks a read header; a non-zero expected size must match the size field.
HeaderCheck CSICCCheckHeader(const ICCHeader* header, std::uint32_t expectedSize);

bool CSICCIsValidColorSpace(Signature space);
// Channels of a colour space; 0 for an unknown one. Spaces of more than 8 channels are counted too.
int CSChannelCount(Signature space);

}  // namespace xpsrender
