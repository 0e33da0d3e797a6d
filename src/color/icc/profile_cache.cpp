#include "color/icc/profile_cache.h"

#include <algorithm>
#include <optional>

#include "color/icc/profile_id.h"

namespace xpsrender {

namespace {

// The header fields that two copies of one profile may differ in: the flags, the rendering intent
// and the id.
constexpr std::pair<std::size_t, std::size_t> kIgnored[] = {{44, 48}, {64, 68}, {84, 100}};

// A hash of what two copies of one profile share: the size and the first kilobyte but for the
// ignored fields. Profiles of equal keys are then told apart by sameProfile.
std::uint64_t contentKey(ByteSpan bytes) {
  constexpr std::size_t kHashed = 1024;
  // 64-bit FNV-1a, started from the size.
  constexpr std::uint64_t kOffsetBasis = 14695981039346656037ULL;
  constexpr std::uint64_t kPrime = 1099511628211ULL;
  std::uint64_t hash = kOffsetBasis ^ bytes.size();
  const auto take = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < std::min(to, bytes.size()); ++i) hash = (hash ^ bytes[i]) * kPrime;
  };
  std::size_t at = 0;
  for (const auto& [from, to] : kIgnored) {
    take(at, from);
    at = to;
  }
  take(at, kHashed);
  return hash;
}

}  // namespace

CSProfile::CSProfile(pmContext& memory, pmBuffer<std::uint8_t> bytes)
    : bytes_(std::move(bytes)), source_(bytes_.span()), reader_(memory, source_) {}

std::shared_ptr<CSProfile> CSProfile::CSProfileOpen(pmContext& memory, ByteSpan bytes, const ProfileId& id) {
  pmBuffer<std::uint8_t> copy;
  if (bytes.empty() || !copy.allocate(memory, bytes.size())) return nullptr;
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  std::shared_ptr<CSProfile> profile = memory.makeShared<CSProfile>(memory, std::move(copy));
  if (!profile || profile->begin(id) != ICCResult::Ok) return nullptr;
  return profile;
}

ICCResult CSProfile::begin(const ProfileId& id) {
  return catchOutOfMemory(ICCResult::Missing, [&] {
    RETURN_IF_FAILED(reader_.ICCReadProfile(id));
    const ICCRequest first = reader_.requests().front();
    if (first != ICCRequest::DeviceToPCS && first != ICCRequest::PCSToDevice) return ICCResult::NoKind;
    const CSDirection direction =
        first == ICCRequest::DeviceToPCS ? CSDirection::DeviceToPCS : CSDirection::PCSToDevice;
    build(direction);
    return state_[static_cast<std::size_t>(direction)] == State::Built ? ICCResult::Ok : ICCResult::NoKind;
  });
}

void CSProfile::build(CSDirection direction) {
  State& state = state_[static_cast<std::size_t>(direction)];
  if (state != State::NotBuilt) return;
  const ICCRequest request = direction == CSDirection::DeviceToPCS ? ICCRequest::DeviceToPCS : ICCRequest::PCSToDevice;
  const ICCResult built =
      catchOutOfMemory(ICCResult::Missing, [&] { return reader_.ICCBuildDirection(request, table_); });
  if (built == ICCResult::Ok) {
    state = State::Built;
    return;
  }
  for (int i = 0; i < kIntents; ++i)
    table_.slots[static_cast<std::size_t>(direction) * kIntents + static_cast<std::size_t>(i)].reset();
  // A shortage of memory may pass; anything else is the profile's own fault and stays.
  state = built == ICCResult::Missing || built == ICCResult::NoTagBuffer ? State::NotBuilt : State::Failed;
}

const CSTransform* CSProfile::transform(CSDirection direction, int iccIntent) {
  if (iccIntent < 0 || iccIntent >= kIntents) return nullptr;
  build(direction);
  return table_.find(direction, iccIntent);
}

const CSTransformTable& CSProfile::table() {
  build(CSDirection::DeviceToPCS);
  build(CSDirection::PCSToDevice);
  return table_;
}

bool CSProfile::sameProfile(const ICCHeader& header, ByteSpan bytes) const {
  if (header.id != this->header().id || header.colorSpace != this->header().colorSpace || bytes.size() != bytes_.size())
    return false;
  std::size_t at = 0;
  for (const auto& [from, to] : kIgnored) {
    const std::size_t end = std::min(from, bytes.size());
    if (at < end && !std::equal(bytes.begin() + at, bytes.begin() + end, bytes_.begin() + at)) return false;
    at = std::max(at, std::min(to, bytes.size()));
  }
  return std::equal(bytes.begin() + at, bytes.end(), bytes_.begin() + at);
}

namespace {

bool storesNoId(ByteSpan bytes) {
  return bytes.size() < ICCHeader::kIdOffset + 16 ||
         std::all_of(
             bytes.begin() + ICCHeader::kIdOffset, bytes.begin() + ICCHeader::kIdOffset + 16,
             [](std::uint8_t b) { return b == 0; });
}

// Whether `bytes`, whose header is `header` as read, are `profile`, told without digesting them
// where that can be: bytes with an id of their own are known by it, and bytes with none that
// sameProfile finds equal to a profile that has none either share its digest. Empty when only the
// digest tells, for bytes with no id of their own against a profile that has one.
std::optional<bool> sameWithoutDigest(const CSProfile& profile, const ICCHeader& header, ByteSpan bytes) {
  if (!CSIsZeroId(header.id)) return profile.sameProfile(header, bytes);
  if (!storesNoId(profile.bytes())) return std::nullopt;
  ICCHeader digested = header;
  digested.id = profile.header().id;
  return profile.sameProfile(digested, bytes);
}

// Whether `bytes` are `profile`, digesting them only where nothing else tells; `id` holds their
// digest once it is worked out. False for bytes that cannot be digested.
bool isProfile(const CSProfile& profile, ICCHeader& header, ByteSpan bytes, std::optional<ProfileId>& id) {
  if (const std::optional<bool> same = sameWithoutDigest(profile, header, bytes)) return *same;
  if (!id) {
    ProfileId digest{};
    if (!CSProfileIdOf(bytes, digest)) return false;
    id = digest;
  }
  ICCHeader digested = header;
  digested.id = *id;
  return profile.sameProfile(digested, bytes);
}

}  // namespace

bool CSAnswerIsProfile(const CSProfile& profile, ByteSpan bytes) {
  CSMemoryProfileSource source(bytes);
  ICCHeader header;
  if (CSICCReadHeader(source, false, header) != ICCResult::Ok) return false;
  std::optional<ProfileId> id;
  return isProfile(profile, header, bytes, id);
}

std::shared_ptr<CSProfile> CSProfileCache::CSProfileCacheOpen(ByteSpan bytes) {
  CSMemoryProfileSource source(bytes);
  ICCHeader header;
  if (CSICCReadHeader(source, false, header) != ICCResult::Ok) return nullptr;
  std::optional<ProfileId> digest;
  const std::uint64_t key = contentKey(bytes);
  // The first opened of the profiles that the bytes are, as a search of them all in order finds.
  std::size_t first = profiles_.size();
  for (auto [found, last] = byContent_.equal_range(key); found != last; ++found)
    if (found->second < first && isProfile(*profiles_[found->second], header, bytes, digest)) first = found->second;
  if (first < profiles_.size()) return profiles_[first];
  ProfileId id{};
  if (digest)
    id = *digest;
  else if (!CSProfileIdOf(bytes, id))
    return nullptr;
  std::shared_ptr<CSProfile> profile = CSProfile::CSProfileOpen(memory_, bytes, id);
  if (!profile) return nullptr;
  if (!catchOutOfMemory(false, [&] {
        profiles_.push_back(profile);
        try {
          byContent_.emplace(key, profiles_.size() - 1);
        } catch (const std::bad_alloc&) {
          profiles_.pop_back();
          throw;
        }
        return true;
      }))
    return profile;
  return profile;
}

}  // namespace xpsrender
