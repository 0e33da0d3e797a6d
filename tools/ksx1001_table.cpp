// Writes the table from Unicode to Korean Wansung codes (code page 949) that the glyph code uses
// for fonts whose only character map is indexed by those codes.
//
//   ksx1001_table UnicodeData.txt OUTPUT
//
// The code page's own mapping comes from the C library's iconv converter "CP949". Beyond it the
// table carries the code page's own private and single-byte codes, and best-fit codes that send
// further characters to the nearest character of the set: accented Latin letters to their base
// letters, conjoining and halfwidth jamo to the compatibility jamo, compatibility ideographs to
// their unified forms, and circled or parenthesised letters to those of the other case.
//
// The output is a sorted list of pairs, each a big-endian 16-bit character and its 16-bit code.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Character {
  std::string name;
  std::string tag;  // the decomposition's kind, "" when canonical
  std::vector<char32_t> decomposition;
};

std::map<char32_t, Character> readUnicodeData(const char* path) {
  std::map<char32_t, Character> characters;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream columns(line);
    for (std::string field; std::getline(columns, field, ';');) fields.push_back(field);
    if (fields.size() < 6) continue;
    Character character{fields[1], "", {}};
    std::stringstream parts(fields[5]);
    for (std::string part; parts >> part;) {
      if (part.front() == '<') {
        character.tag = part;
      } else {
        character.decomposition.push_back(static_cast<char32_t>(std::stoul(part, nullptr, 16)));
      }
    }
    characters[static_cast<char32_t>(std::stoul(fields[0], nullptr, 16))] = character;
  }
  return characters;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::optional<std::uint16_t> convert(iconv_t converter, char32_t c) {
  std::string in = utf8(c);
  char output[8];
  char* source = in.data();
  std::size_t sourceLeft = in.size();
  char* target = output;
  std::size_t targetLeft = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &source, &sourceLeft, &target, &targetLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
  const auto length = static_cast<std::size_t>(target - output);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(output[i]); };
  if (length == 1) return byte(0);
  if (length == 2) return static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
  return std::nullopt;
}

// The first character of the full canonical decomposition.
char32_t baseOf(const std::map<char32_t, Character>& characters, char32_t c) {
  for (auto it = characters.find(c);
       it != characters.end() && it->second.tag.empty() && !it->second.decomposition.empty(); it = characters.find(c)) {
    c = it->second.decomposition.front();
  }
  return c;
}

char32_t otherCase(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 'a' && c <= 'z') return c - 32;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ksx1001_table UnicodeData.txt OUTPUT\n";
    return 2;
  }
  const auto characters = readUnicodeData(argv[1]);
  if (characters.empty()) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  iconv_t converter = iconv_open("CP949", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr): iconv's own failure value
    std::cerr << "no CP949 converter\n";
    return 1;
  }

  std::map<char32_t, std::uint16_t> table;
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (const auto code = convert(converter, c)) table[c] = *code;
  }
  iconv_close(converter);

  // The code page's own codes that the converter leaves out.
  for (char32_t c = 0; c < 0x81; ++c) table[c] = static_cast<std::uint16_t>(c);
  table[0x20A9] = 0x5C;  // the won sign has the backslash's place
  table[0xF8F7] = 0xFF;
  for (char32_t c = 0xE000; c <= 0xE05D; ++c) table[c] = static_cast<std::uint16_t>(0xC9A1 + (c & 0xFF));
  for (char32_t c = 0xE05E; c <= 0xE0BB; ++c) table[c] = static_cast<std::uint16_t>(0xFE43 + (c & 0xFF));

  // Best fits, for what has no code of its own.
  std::map<std::pair<std::string, std::vector<char32_t>>, char32_t> byDecomposition;
  for (const auto& [c, character] : characters) {
    if (c <= 0xFFFF && table.contains(c) && !character.decomposition.empty()) {
      byDecomposition.emplace(std::make_pair(character.tag, character.decomposition), c);
    }
  }
  std::map<char32_t, std::uint16_t> fits;
  for (const auto& [c, character] : characters) {
    if (c > 0xFFFF || table.contains(c)) continue;
    const auto take = [&](char32_t target) {
      if (const auto found = table.find(target); found != table.end()) fits[c] = found->second;
    };
    if (character.name.starts_with("LATIN ") && character.tag.empty() && !character.decomposition.empty()) {
      const char32_t base = baseOf(characters, c);
      if (base < 0x80) take(base);
    } else if (c >= 0x1100 && c <= 0x11FF) {
      const auto found = byDecomposition.find({"<compat>", {c}});
      if (found != byDecomposition.end()) take(found->second);
    } else if ((c >= 0xFFA0 && c <= 0xFFDC && character.tag == "<narrow>") ||
               (c >= 0xF900 && c <= 0xFAFF && character.tag.empty() && character.decomposition.size() == 1)) {
      take(character.decomposition.front());  // halfwidth jamo, compatibility ideographs
    } else if (character.tag == "<circle>" || (character.tag == "<compat>" && character.decomposition.size() == 3 &&
                                               character.decomposition.front() == '(')) {
      auto decomposition = character.decomposition;
      for (char32_t& part : decomposition) part = part == '(' || part == ')' ? part : otherCase(part);
      const auto found = byDecomposition.find({character.tag, decomposition});
      if (found != byDecomposition.end()) take(found->second);
    }
  }
  const std::size_t fitted = fits.size();
  table.merge(fits);

  std::ofstream out(argv[2], std::ios::binary);
  for (const auto& [c, code] : table) {
    const char pair[4] = {static_cast<char>(c >> 8), static_cast<char>(c), static_cast<char>(code >> 8),
                          static_cast<char>(code)};
    out.write(pair, sizeof pair);
  }
  std::cerr << table.size() << " characters, " << fitted << " of them by best fit\n";
  return out ? 0 : 1;
}
