/*
 * Serializes ICC profiles as big-endian bytes. The tag builders each return a complete tag body
 * that starts with its type signature and four zero bytes. ProfileWriter keeps the bodies apart
 * from the directory entries, which refer to them by index, so several tags can share one body.
 * Offsets depend on how many tags there are, so finish() computes the layout in a first pass over
 * the bodies and writes the bytes in a second.
 */
#include "icc_writer.h"

#include <cmath>
#include <stdexcept>

namespace colordata {

void put16(Bytes& out, std::uint32_t value) {
  out.push_back(std::uint8_t(value >> 8));
  out.push_back(std::uint8_t(value));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}

// Signed 16.16 fixed point, rounded to nearest: 0.9642 becomes 63190, or 0x0000F6D6. Going through
// int32 keeps the two's complement bits of a negative value.
void putS15(Bytes& out, double value) { put32(out, std::uint32_t(std::int32_t(std::lround(value * 65536.0)))); }

static Bytes typed(std::string_view type) {
  Bytes out;
  put32(out, sig(type));
  put32(out, 0);
  return out;
}

Bytes textDescription(std::string_view value) {
  Bytes out = typed("desc");
  // The count includes the terminating zero.
  put32(out, std::uint32_t(value.size() + 1));
  out.insert(out.end(), value.begin(), value.end());
  out.push_back(0);
  put32(out, 0);  // Unicode language
  put32(out, 0);  // Unicode count
  put16(out, 0);  // ScriptCode code
  out.push_back(0);
  // The ScriptCode text always takes 67 bytes, even with the zero length written just before it.
  out.resize(out.size() + 67, 0);
  return out;
}

Bytes text(std::string_view value) {
  Bytes out = typed("text");
  out.insert(out.end(), value.begin(), value.end());
  out.push_back(0);
  return out;
}

Bytes xyz(const std::array<double, 3>& value) {
  Bytes out = typed("XYZ ");
  for (double v : value) putS15(out, v);
  return out;
}

Bytes curve(const std::vector<std::uint16_t>& entries) {
  Bytes out = typed("curv");
  put32(out, std::uint32_t(entries.size()));
  for (std::uint16_t e : entries) put16(out, e);
  return out;
}

Bytes legacyTable(const LegacyTable& t) {
  Bytes out = typed(t.wide ? "mft2" : "mft1");
  out.push_back(std::uint8_t(t.inputs));
  out.push_back(std::uint8_t(t.outputs));
  out.push_back(std::uint8_t(t.points));
  out.push_back(0);
  // Entries 0, 4 and 8 are the diagonal.
  for (int i = 0; i < 9; ++i) putS15(out, i % 4 == 0 ? 1.0 : 0.0);
  const auto put = [&](std::uint16_t v) { t.wide ? put16(out, v) : out.push_back(std::uint8_t(v)); };
  if (t.wide) {
    // The lengths come from the first table of each side, so the tables of a side must be equally
    // long.
    put16(out, std::uint32_t(t.inputTables.front().size()));
    put16(out, std::uint32_t(t.outputTables.front().size()));
  }
  for (const auto& table : t.inputTables)
    for (std::uint16_t v : table) put(v);
  // Four inputs of 9 points with 3 outputs need 9^4 * 3 = 19683 values. Any other count would
  // shift the output tables that follow, so it throws.
  std::size_t points = std::size_t(t.outputs);
  for (int i = 0; i < t.inputs; ++i) points *= std::size_t(t.points);
  if (t.grid.size() != points) throw std::logic_error("table size");
  for (std::uint16_t v : t.grid) put(v);
  for (const auto& table : t.outputTables)
    for (std::uint16_t v : table) put(v);
  return out;
}

void ProfileWriter::add(std::uint32_t signature, Bytes data) {
  data_.push_back(std::move(data));
  tags_.push_back({signature, data_.size() - 1});
}

void ProfileWriter::link(std::uint32_t signature, std::uint32_t existing) {
  for (const Tag& tag : tags_)
    if (tag.signature == existing) {
      // Copies the index, not the bytes. The push_back may reallocate tags_, so the loop has to be
      // left at once.
      tags_.push_back({signature, tag.data});
      return;
    }
  throw std::logic_error("no such tag");
}

Bytes ProfileWriter::finish() const {
  // Header, tag count and 12 bytes a tag: eleven tags end at 132 + 132 = 264.
  const std::size_t tableEnd = 128 + 4 + 12 * tags_.size();
  std::vector<std::size_t> offsets(data_.size());
  std::size_t at = tableEnd;
  for (std::size_t i = 0; i < data_.size(); ++i) {
    // Bodies start on multiples of four, while the directory records their unpadded sizes.
    at = (at + 3) & ~std::size_t{3};
    offsets[i] = at;
    at += data_[i].size();
  }
  const std::size_t size = (at + 3) & ~std::size_t{3};

  Bytes out;
  put32(out, std::uint32_t(size));
  put32(out, sig("KWTB"));
  put32(out, header_.version);
  put32(out, header_.profileClass);
  put32(out, header_.colorSpace);
  put32(out, header_.pcs);
  for (std::uint32_t v : {2026u, 1u, 1u, 0u, 0u, 0u}) put16(out, v);  // a fixed date keeps the bytes stable
  put32(out, sig("acsp"));
  put32(out, 0);  // platform
  put32(out, 0);  // flags
  put32(out, sig("KWTB"));
  put32(out, header_.model);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);  // perceptual
  putS15(out, 0.9642);
  putS15(out, 1.0);
  putS15(out, 0.8249);
  put32(out, sig("KWTB"));
  // The fields so far take 84 bytes; zeros fill the header to its fixed 128.
  out.resize(128, 0);
  put32(out, std::uint32_t(tags_.size()));
  for (const Tag& tag : tags_) {
    put32(out, tag.signature);
    put32(out, std::uint32_t(offsets[tag.data]));
    put32(out, std::uint32_t(data_[tag.data].size()));
  }
  for (std::size_t i = 0; i < data_.size(); ++i) {
    out.resize(offsets[i], 0);
    out.insert(out.end(), data_[i].begin(), data_[i].end());
  }
  out.resize(size, 0);
  return out;
}

void addOutputTables(ProfileWriter& profile, const LegacyTable& toPCS, const LegacyTable& fromPCS,
                     const LegacyTable& gamut) {
  // The data must be added before the links, because link() throws for a signature it cannot find.
  profile.add(sig("A2B0"), legacyTable(toPCS));
  profile.link(sig("A2B1"), sig("A2B0"));
  profile.link(sig("A2B2"), sig("A2B0"));
  profile.add(sig("B2A0"), legacyTable(fromPCS));
  profile.link(sig("B2A1"), sig("B2A0"));
  profile.link(sig("B2A2"), sig("B2A0"));
  profile.add(sig("gamt"), legacyTable(gamut));
}

}  // namespace colordata
