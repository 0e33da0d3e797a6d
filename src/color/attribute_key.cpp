/*
 * Builds, reads and compares attribute keys, with kKeyAttributeTable telling where each
 * attribute's bits lie. CSKeySetAttribute takes a table index and passes the value to one of two
 * kinds of writer: enumerated values add bits to a range, while ids overwrite 16 bits as a number.
 * CSKeyCompare follows the same split, testing ranges as sets and ids as whole values. Nothing is
 * kept between calls; the caller owns the key and starts from one of all zeros.
 */
#include "color/attribute_key.h"

#include <algorithm>
#include <cstring>

namespace xpsrender {
namespace {

constexpr std::uint16_t kIdsFirst = 130, kIdsLast = 177;

// The byte index is not checked, so bit must stay below 184. Bit 130, for example, is bit 2 of
// byte 16.
void setBit(ColorAttributeKey& key, std::uint32_t bit, bool on) {
  const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
  if (on)
    key[bit / 8] |= mask;
  else
    key[bit / 8] = static_cast<std::uint8_t>(key[bit / 8] & ~mask);
}

bool bitOf(const ColorAttributeKey& key, std::uint32_t bit) { return (key[bit / 8] >> (bit % 8) & 1) != 0; }

void setRange(ColorAttributeKey& key, std::uint32_t first, std::uint32_t count, bool on) {
  for (std::uint32_t b = first; b < first + count; ++b) setBit(key, b, on);
}

// The id bits are set, not cleared; what matters is that both sides of a comparison get the same
// bits, so neither equality nor the subset test can fail on them.
ColorAttributeKey withoutIds(const ColorAttributeKey& key) {
  ColorAttributeKey copy = key;
  setRange(copy, kIdsFirst, kIdsLast - kIdsFirst + 1, true);
  return copy;
}

bool subset(const ColorAttributeKey& first, const ColorAttributeKey& second) {
  for (std::size_t i = 0; i < first.size(); ++i)
    if ((first[i] & ~second[i]) != 0) return false;
  return true;
}

}  // namespace

// Values accumulate: object kinds 2 and 4 set bits 1 and 3, and the key then accepts both. Only 0
// clears the range. Kind 9 lies above the 7 that stands for all, so it sets the bit of the
// fallback 2, which is bit 1.
void CSKeySetEnumBits(std::uint32_t value, const CSKeyAttribute& a, ColorAttributeKey& key) {
  if (value == a.all)
    setRange(key, a.firstBit, a.bits, true);
  else if (value == 0)
    setRange(key, a.firstBit, a.bits, false);
  else if (value < a.all)
    setBit(key, a.firstBit + value - 1, true);
  else
    setBit(key, a.firstBit + a.fallback - 1u, true);
}

void CSKeySetBitsPerComponent(std::uint32_t value, ColorAttributeKey& key) {
  CSKeySetEnumBits(value, kKeyAttributeTable[6], key);
}

void CSKeySetObjectKind(std::uint32_t value, ColorAttributeKey& key) {
  CSKeySetEnumBits(value, kKeyAttributeTable[0], key);
}

void CSKeySetIdAttribute(int usage, std::uint32_t value, ColorAttributeKey& key) {
  if (usage < 1 || usage > 3 || value > 65535) return;
  const CSKeyAttribute& a = kKeyAttributeTable[8 + static_cast<std::size_t>(usage)];
  // Zeros are written as well as ones, so a new id fully replaces the old one.
  for (std::uint32_t j = 0; j < 16; ++j) setBit(key, a.firstBit + j, (value >> j & 1) != 0);
}

int CSKeySetAttribute(std::size_t index, std::uint32_t value, ColorAttributeKey& key) {
  if (index >= kKeyAttributes) return 2;
  const CSKeyAttribute& a = kKeyAttributeTable[index];
  if (index >= 9)
    CSKeySetIdAttribute(static_cast<int>(index) - 8, value, key);
  else if (a.flag == RMAttribute::BitsPerComponent)
    CSKeySetBitsPerComponent(value % 256, key);
  else
    CSKeySetEnumBits(value, a, key);
  return 0;
}

std::size_t CSKeyAttributeIndex(std::uint32_t flag) {
  if (flag == 0 || flag > 131072 || (flag & (flag - 1)) != 0) return kKeyAttributes;
  // Two rows share the Resolution flag, so 2048 gives index 4, and row 5 can be reached by index
  // only.
  for (std::size_t i = 0; i < kKeyAttributes; ++i)
    if (static_cast<std::uint32_t>(kKeyAttributeTable[i].flag) == flag) return i;
  return kKeyAttributes;
}

std::uint32_t CSKeyGetField(std::uint32_t flag, const ColorAttributeKey& key) {
  const std::size_t index = CSKeyAttributeIndex(flag);
  if (index >= kKeyAttributes) return 12;
  if (index < 9) return 0;
  std::uint32_t id = 0;
  for (std::uint32_t j = 0; j < 16; ++j)
    if (bitOf(key, kKeyAttributeTable[index].firstBit + j)) id |= 1u << j;
  return id;
}

int CSKeyCompare(const ColorAttributeKey* first, const ColorAttributeKey* second, int mode) {
  if (first == nullptr) return 4;
  if (second == nullptr) return 5;
  bool holds = false;
  switch (mode) {
    case 1: holds = withoutIds(*first) == withoutIds(*second); break;
    case 2: holds = subset(withoutIds(*first), withoutIds(*second)); break;
    case 3: holds = *first == *second; break;
    case 4:
      // Ids are compared as numbers because a subset test would mix them up: the bits of 40 are
      // all contained in 41.
      holds = subset(withoutIds(*first), withoutIds(*second)) &&
              CSKeyGetField(2, *first) == CSKeyGetField(2, *second) &&
              CSKeyGetField(4, *first) == CSKeyGetField(4, *second) &&
              CSKeyGetField(8, *first) == CSKeyGetField(8, *second);
      break;
    default: return 6;
  }
  return holds ? 1 : 3;
}

bool RMKeyIsEmpty(const ColorAttributeKey& key) {
  return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
}

int CSCheckInterfaceVersion(const char* caller, const char* set) {
  if (caller == nullptr || set == nullptr || std::strcmp(caller, "4.0.1") != 0) return 0;
  // Comparing the lengths of the major parts first keeps "40.1" from passing as "4"; "4.2" passes.
  const std::size_t major = std::strcspn(caller, ".");
  return std::strcspn(set, ".") == major && std::strncmp(caller, set, major) == 0 ? 1 : 0;
}

}  // namespace xpsrender
