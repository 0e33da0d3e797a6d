#include "color/icc/profile_id.h"

#include <algorithm>
#include <array>
#include <mutex>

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
    const std::uint32_t take = std::min<std::uint32_t>(chunk.size(), header.size - offset);
    if (source.read(offset, std::span(chunk).first(take)) != ICCResult::Ok) return false;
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

// A built-in profile's id: set once, under its flag, and only read after.
struct BuiltinId {
  std::once_flag once;
  bool found = false;
  ProfileId id{};
};

}  // namespace

bool CSProfileIdOf(ByteSpan bytes, ProfileId& id) {
  static std::array<BuiltinId, kBuiltinProfileCount> builtins;
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    const ByteSpan builtin = CSBuiltinProfileBytes(static_cast<CSBuiltinProfile>(i));
    if (bytes.data() != builtin.data() || bytes.size() != builtin.size()) continue;
    BuiltinId& known = builtins[i];
    std::call_once(known.once, [&] { known.found = digestBytes(builtin, known.id); });
    if (known.found) id = known.id;
    return known.found;
  }
  return digestBytes(bytes, id);
}

bool CSICCProfileID(CSProfileSource& source, bool alreadyOpen, ProfileId& id) {
  if (!alreadyOpen && source.open() != ICCResult::Ok) return false;
  const bool found = digest(source, id);
  if (alreadyOpen) return found;
  return source.close() == ICCResult::Ok && found;
}

}  // namespace xpsrender
