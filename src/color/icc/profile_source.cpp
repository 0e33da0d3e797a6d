/*
 * Copies profile bytes out of a memory block, decodes the big-endian ICC header into a struct and
 * grades the result. Reading a header goes through the source interface, so the same path serves
 * memory and client callbacks, and the parsed struct is filled only after the whole header has
 * been read. Parsing itself judges nothing. The grading is a separate step, and it shares one
 * table of colour spaces with the channel count.
 */
#include "color/icc/profile_source.h"

#include <algorithm>

#include "base/checked.h"

namespace xpsrender {

ICCResult CSMemoryProfileSource::read(std::uint32_t offset, std::span<std::uint8_t> destination) {
  // The range is tested before the offset is added to the pointer, so no address past the block is
  // formed. An empty destination fails too.
  if (destination.empty() || bytes_.data() == nullptr || !fitsWithin(offset, destination.size(), bytes_.size()))
    return ICCResult::Source;
  std::copy_n(bytes_.data() + offset, destination.size(), destination.data());
  return ICCResult::Ok;
}

ICCHeader CSICCParseHeader(std::span<const std::uint8_t, ICCHeader::kBytes> bytes) {
  const auto u32 = [&](std::size_t at) { return loadBigEndian<std::uint32_t>(bytes.data() + at); };
  ICCHeader header;
  header.size = u32(0);
  header.cmm = u32(4);
  header.version = u32(8);
  header.profileClass = u32(12);
  header.colorSpace = u32(16);
  header.pcs = u32(20);
  // Two bytes each from byte 24; the signature at 36 leaves room for six.
  for (std::size_t i = 0; i < header.date.size(); ++i)
    header.date[i] = loadBigEndian<std::uint16_t>(bytes.data() + 24 + 2 * i);
  header.fileSignature = u32(36);
  header.platform = u32(40);
  header.flags = u32(44);
  header.manufacturer = u32(48);
  header.model = u32(52);
  header.attributes = {u32(56), u32(60)};
  header.intent = u32(64);
  // The cast keeps the sign of the fixed-point value: 0xFFFF0000 becomes -65536, which stands for
  // -1.0.
  for (std::size_t i = 0; i < 3; ++i) header.illuminant[i] = static_cast<std::int32_t>(u32(68 + 4 * i));
  header.creator = u32(80);
  std::copy_n(bytes.data() + ICCHeader::kIdOffset, header.id.size(), header.id.begin());
  std::copy_n(bytes.data() + 100, header.reserved.size(), header.reserved.begin());
  return header;
}

// A failed open returns at once, without a close. A source that was already open stays open for
// its caller.
ICCResult CSICCReadHeader(CSProfileSource& source, bool alreadyOpen, ICCHeader& header) {
  if (!alreadyOpen) RETURN_IF_FAILED(source.open());
  std::array<std::uint8_t, ICCHeader::kBytes> bytes{};
  const ICCResult read = source.read(0, bytes);
  if (read == ICCResult::Ok) header = CSICCParseHeader(bytes);
  if (alreadyOpen) return read;
  const ICCResult closed = source.close();
  // The read error wins over a close error. If only the close fails, the header is filled although
  // the result is a failure.
  return read != ICCResult::Ok ? read : closed;
}

namespace {

constexpr Signature kClasses[] = {sig("scnr"), sig("mntr"), sig("prtr"), sig("link"),
                                  sig("spac"), sig("abst"), sig("nmcl")};
constexpr Signature kPlatforms[] = {0, sig("APPL"), sig("MSFT"), sig("SGI "), sig("SUNW"), sig("TGNT")};

struct SpaceChannels {
  Signature space;
  int channels;
};
// A row here also makes its space valid, since validity is a non-zero count.
constexpr SpaceChannels kSpaces[] = {
    {sig("XYZ "), 3},  {sig("Lab "), 3},  {sig("Luv "), 3},  {sig("YCbr"), 3},  {sig("Yxy "), 3},
    {sig("RGB "), 3},  {sig("GRAY"), 1},  {sig("HSV "), 3},  {sig("HLS "), 3},  {sig("CMYK"), 4},
    {sig("CMY "), 3},  {sig("2CLR"), 2},  {sig("3CLR"), 3},  {sig("4CLR"), 4},  {sig("5CLR"), 5},
    {sig("6CLR"), 6},  {sig("7CLR"), 7},  {sig("8CLR"), 8},  {sig("9CLR"), 9},  {sig("ACLR"), 10},
    {sig("BCLR"), 11}, {sig("CCLR"), 12}, {sig("DCLR"), 13}, {sig("ECLR"), 14}, {sig("FCLR"), 15},
};

template <typename Range>
bool contains(const Range& range, Signature value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

bool within(float value, float low, float high) { return value >= low && value <= high; }

}  // namespace

bool CSICCIsValidColorSpace(Signature space) { return CSChannelCount(space) != 0; }

int CSChannelCount(Signature space) {
  for (const SpaceChannels& entry : kSpaces)
    if (entry.space == space) return entry.channels;
  return 0;
}

// The first check that fails sets the grade, so Tolerated says nothing about the checks after it.
HeaderCheck CSICCCheckHeader(const ICCHeader* header, std::uint32_t expectedSize) {
  if (header == nullptr) return HeaderCheck::Invalid;
  if (expectedSize != 0 ? header->size != expectedSize : header->size == 0) return HeaderCheck::Invalid;
  if (!contains(kClasses, header->profileClass)) return HeaderCheck::Invalid;
  if (!CSICCIsValidColorSpace(header->colorSpace)) return HeaderCheck::Invalid;
  // A device link joins two device spaces, so its second space may be CMYK, for example.
  if (header->profileClass != sig("link") && header->pcs != sig("XYZ ") && header->pcs != sig("Lab "))
    return HeaderCheck::Invalid;
  if (header->fileSignature != sig("acsp")) return HeaderCheck::Invalid;
  if (!contains(kPlatforms, header->platform)) return HeaderCheck::Tolerated;
  if (static_cast<std::int32_t>(header->intent) < 0 || static_cast<std::int32_t>(header->intent) > 3)
    return HeaderCheck::Invalid;
  // 65536 is 1.0, so a raw X of 63190 gives about 0.9642 and passes, while Y must be exactly
  // 65536.
  const auto component = [&](int i) { return static_cast<float>(header->illuminant[i] / 65536.0); };
  if (!within(component(0), 0.964003F, 0.964403F) || component(1) != 1.0F ||
      !within(component(2), 0.824705F, 0.825105F))
    return HeaderCheck::Tolerated;
  if (std::any_of(header->reserved.begin(), header->reserved.end(), [](std::uint8_t b) { return b != 0; }))
    return HeaderCheck::Tolerated;
  return HeaderCheck::Valid;
}

}  // namespace xpsrender
