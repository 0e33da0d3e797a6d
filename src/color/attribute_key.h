// The colour attribute key: the rendering situation of one kind of object (object kind, class
// attributes, bits per component, resolution, class code, colour model, the colour spaces of usages
// 1 to 3) as a 184-bit set, so that whether a resource suits a situation is a subset test.
//
// Bit b is bit b mod 8 of byte b / 8. An enumerated value v owns one bit of its attribute's range;
// the range's last bit is set only by the value that stands for all of them, and an empty range
// accepts every value. The three colour-space ids are stored as plain 16-bit numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace xpsrender {

using ColorAttributeKey = std::array<std::uint8_t, 23>;

// Attribute flags, as the colour settings address their fields.
enum class RMAttribute : std::uint32_t {
  ObjectKind = 1,
  SpaceId1 = 2,
  SpaceId2 = 4,
  SpaceId3 = 8,
  OutputSpace = 16,  // in the key: the colour model of the device format
  ClassA = 32,
  ClassB = 64,
  Resolution = 2048,
  TableClass = 4096,
  BitsPerComponent = 8192,
  ClassCode = 16384,
};

inline constexpr std::size_t kKeyAttributes = 12;

struct CSKeyAttribute {
  RMAttribute flag;
  std::uint16_t firstBit;
  std::uint16_t bits;
  std::uint16_t all;       // the value that sets every bit; 0 for the id attributes
  std::uint16_t fallback;  // the value whose bit a value outside the range sets
};

// By index: 0 object kind, 1 classB, 2 classA, 3 table class, 4 and 5 the resolutions, 6 bits per
// component, 7 class code, 8 colour model, 9 to 11 the ids of usages 1 to 3.
inline constexpr std::array<CSKeyAttribute, kKeyAttributes> kKeyAttributeTable = {{
    {RMAttribute::ObjectKind, 0, 7, 7, 2},
    {RMAttribute::ClassB, 7, 11, 11, 4},
    {RMAttribute::ClassA, 18, 3, 3, 2},
    {RMAttribute::TableClass, 21, 6, 6, 1},
    {RMAttribute::Resolution, 92, 12, 12, 7},
    {RMAttribute::Resolution, 104, 12, 12, 7},
    {RMAttribute::BitsPerComponent, 27, 65, 65, 8},
    {RMAttribute::ClassCode, 116, 6, 6, 6},
    {RMAttribute::OutputSpace, 122, 8, 8, 2},
    {RMAttribute::SpaceId1, 130, 16, 0, 0},
    {RMAttribute::SpaceId2, 146, 16, 0, 0},
    {RMAttribute::SpaceId3, 162, 16, 0, 0},
}};

// 2 for an index of 12 or more, else 0 after setting the bits.
int CSKeySetAttribute(std::size_t index, std::uint32_t value, ColorAttributeKey& key);
void CSKeySetEnumBits(std::uint32_t value, const CSKeyAttribute& attribute, ColorAttributeKey& key);
void CSKeySetBitsPerComponent(std::uint32_t value, ColorAttributeKey& key);
void CSKeySetObjectKind(std::uint32_t value, ColorAttributeKey& key);
// Usage 1 to 3; an id above 65535 is ignored.
void CSKeySetIdAttribute(int usage, std::uint32_t value, ColorAttributeKey& key);
// The index of the first attribute with the flag; 12 for none.
std::size_t CSKeyAttributeIndex(std::uint32_t flag);
// The id stored for flag 2, 4 or 8; 0 for the other attributes' flags, 12 for an unknown flag.
std::uint32_t CSKeyGetField(std::uint32_t flag, const ColorAttributeKey& key);

enum class KeyCompare : std::uint8_t {
  EqualButIds = 1,   // equal when the ids are left out
  SubsetButIds = 2,  // every bit of the first is in the second, the ids left out
  Equal = 3,
  SubsetSameIds = 4,
};
// 1 when the comparison holds, 3 when not; 4 or 5 without the first or second key, 6 for a mode
// outside 1 to 4.
int CSKeyCompare(const ColorAttributeKey* first, const ColorAttributeKey* second, int mode);

bool RMKeyIsEmpty(const ColorAttributeKey& key);

// 1 when the caller's interface version is the one this layer speaks, "4.0.1", and the set's shares
// its major part; else 0.
int CSCheckInterfaceVersion(const char* caller, const char* set);

}  // namespace xpsrender
