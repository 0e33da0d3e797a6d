/*
 * Reads a profile's header and tag table and builds transforms between device and PCS for four
 * rendering intents in each direction. CSICCOpen runs the sequence: open the source, read the
 * profile, build a direction per request, close. ICCReadProfile must come first, because
 * ICCBuildDirection works from the header, tags and intent map it leaves in the reader. The map
 * holds a byte per direction and intent that tells which intent's table serves, so several slots
 * can share one transform.
 */
#include "color/icc/icc_reader.h"

#include "base/bytes.h"
#include "color/icc/profile_id.h"
#include "color/icc/profile_kinds.h"

namespace xpsrender {
namespace {

// Bounds the allocations that follow from a count read out of the profile: at most 512 × 12 = 6144
// bytes of tag table.
constexpr std::uint32_t kMaxTags = 512;

bool offersDirections(Signature profileClass) {
  return profileClass == sig("mntr") || profileClass == sig("prtr") || profileClass == sig("scnr") ||
         profileClass == sig("spac");
}

// Relies on the digit being the lowest byte of the signature, so A2B2 - A2B0 is 2. The first test
// keeps the unsigned subtraction from wrapping.
int tableIntent(Signature s, Signature first) {
  return s >= first && s - first <= 2 ? static_cast<int>(s - first) : -1;
}

}  // namespace

ICCResult ICCProfileReader::ICCReadProfile(const std::optional<ProfileId>& knownId) {
  if (CSICCReadHeader(source_, true, header_) != ICCResult::Ok) return ICCResult::Source;
  // An ID stored in the header wins over knownId; the source is read to compute one only when both
  // are absent.
  if (CSIsZeroId(header_.id)) {
    ProfileId id = knownId.value_or(ProfileId{});
    if (!knownId && !CSICCProfileID(source_, true, id)) return ICCResult::NoProfileId;
    header_.id = id;
  }

  std::array<std::uint8_t, 4> countBytes{};
  RETURN_IF_FAILED(source_.read(ICCHeader::kBytes, countBytes));
  const std::uint32_t count = loadBigEndian<std::uint32_t>(countBytes.data());
  if (count < 1 || count > kMaxTags) return ICCResult::BadTagCount;
  pmBuffer<std::uint8_t> table;
  if (!table.allocate(memory_, std::size_t{count} * 12) || !tags_.allocate(memory_, count))
    return ICCResult::NoTagTable;
  RETURN_IF_FAILED(source_.read(ICCHeader::kBytes + 4, table.span()));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = table.data() + 12 * std::size_t{i};
    tags_[i] = {loadBigEndian<std::uint32_t>(entry), loadBigEndian<std::uint32_t>(entry + 4),
                loadBigEndian<std::uint32_t>(entry + 8)};
  }

  requestCount_ = 0;
  const Signature c = header_.profileClass;
  if (c == sig("mntr") || c == sig("scnr") || c == sig("spac")) {
    requests_ = {ICCRequest::DeviceToPCS, ICCRequest::PCSToDevice};
    requestCount_ = 2;
  } else if (c == sig("prtr")) {
    requests_ = {ICCRequest::PCSToDevice, ICCRequest::DeviceToPCS};
    requestCount_ = 2;
  } else if (c == sig("nmcl")) {
    requests_ = {ICCRequest::NamedColor, ICCRequest::NamedColor};
    requestCount_ = 1;
  } else {
    return ICCResult::NoKind;
  }
  computeIntentMap();
  return ICCResult::Ok;
}

// Which tag serves which intent: tags that share their data serve as one, an intent without a table
// of its own takes the perceptual one (or the TRCs), and absolute colorimetry takes the colorimetric.
void ICCProfileReader::computeIntentMap() {
  // A byte is 2 × intent + 3, so intents 0, 1 and 2 give 3, 5 and 7, and 0 is left to mean that
  // nothing serves.
  available_ = {};
  const std::uint8_t headerIntent = static_cast<std::uint8_t>(header_.intent);
  std::uint8_t trc = 0, named = 0;
  bool trcBased = false;
  std::array<std::array<std::uint32_t, 3>, 2> offsets{};
  std::array<std::array<bool, 3>, 2> seen{};
  for (const ICCTagEntry& tag : tags_) {
    for (std::size_t direction = 0; direction < 2; ++direction) {
      const int x = tableIntent(tag.signature, direction == 0 ? sig("A2B0") : sig("B2A0"));
      if (x < 0) continue;
      std::uint8_t& byte = available_[direction][static_cast<std::size_t>(x)];
      byte = static_cast<std::uint8_t>(byte | (2 * x + 3));
      // Tags at one offset hold the same table, so the later takes the earlier one's byte: A2B1 at
      // the offset of a preceding A2B0 gets 3, not 5.
      for (std::size_t other = 0; other < 3; ++other)
        if (other != static_cast<std::size_t>(x) && seen[direction][other] && offsets[direction][other] == tag.offset)
          byte = available_[direction][other];
      seen[direction][static_cast<std::size_t>(x)] = true;
      offsets[direction][static_cast<std::size_t>(x)] = tag.offset;
    }
    if (tag.signature == sig("kTRC") || tag.signature == sig("bTRC")) {
      trc = static_cast<std::uint8_t>(trc | (headerIntent * 2 + 3));
      trcBased = true;
    }
    if (tag.signature == sig("ncl2")) named = static_cast<std::uint8_t>(named | (headerIntent * 2 + 3));
  }
  // Intent 0 is settled first, as the others fall back on it. With A2B1 alone and no TRC or ncl2
  // tag, the bytes end as 0, 5, 0, 5.
  for (auto& direction : available_) {
    for (std::size_t x = 0; x < 3; ++x)
      if (direction[x] == 0) direction[x] = direction[0] != 0 ? direction[0] : trcBased ? trc : named;
    direction[3] = direction[1];
  }
}

ICCResult ICCProfileReader::ICCBuildDirection(ICCRequest request, CSTransformTable& table) {
  if (request != ICCRequest::DeviceToPCS && request != ICCRequest::PCSToDevice) return ICCResult::NoKind;
  if (!offersDirections(header_.profileClass)) return ICCResult::WrongRequest;
  // Must precede the lookup in bytes, which the header's intent indexes.
  if (header_.intent > 3) return ICCResult::BadIntent;
  const CSDirection direction =
      request == ICCRequest::DeviceToPCS ? CSDirection::DeviceToPCS : CSDirection::PCSToDevice;
  const std::size_t base = static_cast<std::size_t>(direction) * kIntents;
  const bool optional = request == ICCRequest::PCSToDevice && header_.profileClass == sig("scnr");
  const auto& bytes = available_[static_cast<std::size_t>(direction)];
  const auto empty = [&] {
    for (std::size_t i = 0; i < kIntents; ++i) table.slots[base + i].reset();
  };
  if (bytes[header_.intent] == 0) {
    if (!optional) return ICCResult::NoKind;
    empty();
    return ICCResult::Ok;
  }

  KindDescriptor descriptor;
  RETURN_IF_FAILED(ICCSelectKind(header_, tags_.span(), request, descriptor));
  LoadedCurves curves;
  // Runs downwards so that when i < s, slot s has already been dealt with.
  for (int i = 3; i >= 0; --i) {
    auto& slot = table.slots[base + static_cast<std::size_t>(i)];
    if (slot) continue;
    const std::uint8_t b = bytes[static_cast<std::size_t>(i)];
    // A zero here means bytes[0] is zero too, so the last pass clears the whole direction again,
    // whatever the passes between have built.
    if (b == 0) {
      if (!optional) return ICCResult::NoKind;
      empty();
      continue;
    }
    // Undoes the map's encoding: 7 gives 3 - 1 = 2.
    const int s = (b >> 1) - 1;
    if (b < 2 || s > 3) return ICCResult::BadIntent;
    if (i < s) {
      slot = table.slots[base + static_cast<std::size_t>(s)];
    } else {
      LoadedTags loaded;
      std::shared_ptr<CSTransform> transform;
      RETURN_IF_FAILED(ICCLoadIntent(memory_, source_, header_, descriptor, i, loaded, &curves));
      RETURN_IF_FAILED(ICCBuildTransform(memory_, header_, descriptor, i, loaded, transform));
      if (!transform) return ICCResult::NoTable;
      slot = transform;
      auto& shared = table.slots[base + static_cast<std::size_t>(s)];
      if (i != 3 && i != s && !shared) shared = slot;
    }
    // Bytes 3 and 1 are equal by construction, so going on would put the absolute transform into
    // the relative colorimetric slot.
    if (i == 3) continue;
    for (int j = 0; j < i; ++j)
      if (bytes[static_cast<std::size_t>(j)] != 0 && bytes[static_cast<std::size_t>(j)] == b)
        table.slots[base + static_cast<std::size_t>(j)] = slot;
  }
  return ICCResult::Ok;
}

bool CSICCOpen(pmContext& memory, CSProfileSource& source, CSTransformTable& table) {
  table = {};
  if (source.open() != ICCResult::Ok) return false;
  const ICCResult built = catchOutOfMemory(ICCResult::Missing, [&] {
    ICCProfileReader reader(memory, source);
    RETURN_IF_FAILED(reader.ICCReadProfile());
    for (ICCRequest request : reader.requests()) RETURN_IF_FAILED(reader.ICCBuildDirection(request, table));
    return ICCResult::Ok;
  });
  // Closes after a failed build too, and a failed close also discards the finished table.
  const ICCResult closed = source.close();
  if (built == ICCResult::Ok && closed == ICCResult::Ok) return true;
  table = {};
  return false;
}

}  // namespace xpsrender
