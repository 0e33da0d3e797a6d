// The profiles that one job has opened. A profile that several parts, images or requests carry is
// read once, and each of its directions is built only when something first converts through it, so
// that an image's source profile never pays for the inverted tables of the way back.
#pragma once

#include <array>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "base/buffer.h"
#include "base/bytes.h"
#include "base/memory.h"
#include "color/icc/icc_reader.h"
#include "color/icc/transform.h"

namespace xpsrender {

class CSProfile {
 public:
  // Reads the profile and builds the direction that its class puts first. `id` is the bytes' own
  // (CSProfileIdOf), which the caller has already worked out.
  static std::shared_ptr<CSProfile> CSProfileOpen(pmContext& memory, ByteSpan bytes, const ProfileId& id);

  CSProfile(pmContext& memory, pmBuffer<std::uint8_t> bytes);
  CSProfile(const CSProfile&) = delete;
  CSProfile& operator=(const CSProfile&) = delete;

  // The header as read, with the profile's id.
  const ICCHeader& header() const { return reader_.header(); }
  ByteSpan bytes() const { return bytes_.span(); }

  // The transform of one direction and ICC intent, building the direction on first use. Null when
  // the profile has no such direction, or it cannot be built.
  const CSTransform* transform(CSDirection direction, int iccIntent);
  // Every slot, both directions built. A direction that fails stays empty.
  const CSTransformTable& table();

  // Whether `bytes` is this profile: the same id, data colour space and size, and the same bytes
  // but for the flags, the rendering intent and the id, which the id leaves out.
  bool sameProfile(const ICCHeader& header, ByteSpan bytes) const;

 private:
  enum class State : std::uint8_t { NotBuilt, Built, Failed };

  ICCResult begin(const ProfileId& id);
  void build(CSDirection direction);

  pmBuffer<std::uint8_t> bytes_;
  CSMemoryProfileSource source_;
  ICCProfileReader reader_;
  CSTransformTable table_;
  std::array<State, 2> state_{State::NotBuilt, State::NotBuilt};
};

// Whether `bytes` are the profile's own (see sameProfile); false for bytes that are no profile.
bool CSAnswerIsProfile(const CSProfile& profile, ByteSpan bytes);

class CSProfileCache {
 public:
  explicit CSProfileCache(pmContext& memory) : memory_(memory), profiles_(&memory), byContent_(&memory) {}

  // The cached profile that `bytes` is, or a newly opened one. Null for an unusable profile or when
  // memory is short.
  std::shared_ptr<CSProfile> CSProfileCacheOpen(ByteSpan bytes);

  std::size_t size() const { return profiles_.size(); }
  // Drops the cache's references; profiles in use stay with their users.
  void clear() {
    byContent_.clear();
    profiles_.clear();
  }

 private:
  pmContext& memory_;
  std::pmr::vector<std::shared_ptr<CSProfile>> profiles_;
  // Indices into profiles_ by a hash of the bytes that copies of one profile share.
  std::pmr::unordered_multimap<std::uint64_t, std::size_t> byContent_;
};

}  // namespace xpsrender
