/*
 * Finds the id of a profile by the cheapest way that gives the right answer. Bytes in memory are
 * first compared with the built-in blocks, whose digests are ready; other bytes go through a
 * source, where an id stored in the header wins and an MD5 over the masked profile is the last
 * resort.
 */
#include "color/icc/profile_id.h"

#include <algorithm>
#include <array>

#include "base/bytes.h"
#include "color/builtin_data.h"
#include "color/icc/md5.h"

namespace xpsrender {

bool CSIsZeroId(const ProfileId& id) {
  return std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; });
}

namespace {

bool digest(CSProfileSource& source, ProfileId& id) {
  ICCHeader header;
  if (CSICCReadHeader(source, true, header) != ICCResult::Ok) return false;
  if (!CSIsZeroId(header.id)) {
    id = header.id;
    return true;
  }
  MD5 md5;
  std::array<std::uint8_t, 1024> chunk{};
  for (std::uint32_t offset = 0; offset < header.size;) {
    // The last chunk is cut to the header's size, so bytes after the profile's stated end do not
    // count.
    const std::uint32_t take = std::min<std::uint32_t>(chunk.size(), header.size - offset);
    if (source.read(offset, std::span(chunk).first(take)) != ICCResult::Ok) return false;
    // All three masked fields end by byte 100, so they lie in the first chunk.
    if (offset == 0) {
      std::fill_n(chunk.begin() + 44, 4, 0);
      std::fill_n(chunk.begin() + 64, 4, 0);
      std::fill_n(chunk.begin() + ICCHeader::kIdOffset, 16, 0);
    }
    md5.MD5Update(std::span(chunk).first(take));
    offset += take;
  }
  id = md5.MD5Final();
  return true;
}

bool digestBytes(ByteSpan bytes, ProfileId& id) {
  CSMemoryProfileSource source(bytes);
  return CSICCProfileID(source, false, id);
}

// Whether the id of a profile is the MD5 of its bytes as they stand: it spans them, and its flags,
// rendering intent and id are zero already.
bool idIsPlainMD5(ByteSpan bytes) {
  // The digest covers the size that the header states, so a block of another length would give
  // another id.
  if (bytes.size() < ICCHeader::kIdOffset + 16 || loadBigEndian<std::uint32_t>(bytes.data()) != bytes.size())
    return false;
  const auto zero = [&](std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + from, bytes.begin() + to, [](std::uint8_t b) { return b == 0; });
  };
  return zero(44, 48) && zero(64, 68) && zero(ICCHeader::kIdOffset, ICCHeader::kIdOffset + 16);
}

}  // namespace

bool CSProfileIdOf(ByteSpan bytes, ProfileId& id) {
  for (std::size_t i = 0; i < kBuiltinProfileCount; ++i) {
    const auto profile = static_cast<CSBuiltinProfile>(i);
    const ByteSpan builtin = CSBuiltinProfileBytes(profile);
    // Address and length must both match; an equal copy elsewhere in memory is digested like any
    // other bytes.
    if (bytes.data() != builtin.data() || bytes.size() != builtin.size()) continue;
    if (!idIsPlainMD5(builtin)) break;
    id = CSBuiltinProfileMD5(profile);
    return true;
  }
  return digestBytes(bytes, id);
}

bool CSICCProfileID(CSProfileSource& source, bool alreadyOpen, ProfileId& id) {
  if (!alreadyOpen && source.open() != ICCResult::Ok) return false;
  const bool found = digest(source, id);
  if (alreadyOpen) return found;
  // The source is closed even when no id was found, and a failed close fails the call although the
  // id may already be written.
  return source.close() == ICCResult::Ok && found;
}

}  // namespace xpsrender
