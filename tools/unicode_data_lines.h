// Reading the lines of the Unicode character database's text files, for the generators.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace xpsrender::tools {

// The ';'-separated fields of a line.
inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream stream(line);
  for (std::string part; std::getline(stream, part, ';');) parts.push_back(part);
  return parts;
}

// A code point written in hexadecimal.
inline char32_t hex(const std::string& text) { return static_cast<char32_t>(std::stoul(text, nullptr, 16)); }

// The field without its surrounding spaces.
inline std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

}  // namespace xpsrender::tools
