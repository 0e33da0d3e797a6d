// Writes ICC version 2 profiles: a header, a tag table and the tag types the built-in profiles use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace colordata {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t sig(std::string_view text) {
  return std::uint32_t(std::uint8_t(text[0])) << 24 | std::uint32_t(std::uint8_t(text[1])) << 16 |
         std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint8_t(text[3]);
}

void put16(Bytes& out, std::uint32_t value);
void put32(Bytes& out, std::uint32_t value);
void putS15(Bytes& out, double value);

Bytes textDescription(std::string_view text);
Bytes text(std::string_view text);
Bytes xyz(const std::array<double, 3>& value);
Bytes curve(const std::vector<std::uint16_t>& entries);

// An "mft1" or "mft2" tag with an identity matrix. The tables hold the values of the encoding:
// 0..255 for "mft1", 0..65535 for "mft2"; input and output tables have `entries` values a channel,
// 256 for "mft1".
struct LegacyTable {
  bool wide = false;
  int inputs = 0;
  int outputs = 0;
  int points = 0;
  std::vector<std::vector<std::uint16_t>> inputTables, outputTables;
  std::vector<std::uint16_t> grid;  // the outputs of each point together, the last input fastest
};
Bytes legacyTable(const LegacyTable& table);

class ProfileWriter;

// The six tables of an output profile, one each way shared by the three intents, and its gamut tag.
void addOutputTables(ProfileWriter& profile, const LegacyTable& toPCS, const LegacyTable& fromPCS,
                     const LegacyTable& gamut);

struct ProfileHeader {
  std::uint32_t version = 0x02100000;
  std::uint32_t profileClass = 0;
  std::uint32_t colorSpace = 0;
  std::uint32_t pcs = 0;
  std::uint32_t model = 0;
};

// Tags are written in the order they are added. Tags given the same data share it.
class ProfileWriter {
 public:
  explicit ProfileWriter(const ProfileHeader& header) : header_(header) {}
  void add(std::uint32_t signature, Bytes data);
  // Another tag that points at the data of an earlier one.
  void link(std::uint32_t signature, std::uint32_t existing);
  Bytes finish() const;

 private:
  struct Tag {
    std::uint32_t signature;
    std::size_t data;
  };
  ProfileHeader header_;
  std::vector<Tag> tags_;
  std::vector<Bytes> data_;
};

}  // namespace colordata
