/*
 * Expands a printf format by walking from percent sign to percent sign, copying the text between
 * and taking one argument per conversion. Writer keeps the position in the caller's buffer and
 * picks the output by the argument's type; numbers go through snprintf with a small format rebuilt
 * for that type.
 */
#include "base/text_format.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace xpsrender {
namespace {

constexpr std::string_view kIntegerConversions = "diuxXo";
constexpr std::string_view kRealConversions = "feEgG";
constexpr std::size_t kMaxOptionsLength = 8;

class Writer {
 public:
  explicit Writer(std::span<char> buffer) : buffer_(buffer) {}

  std::string_view text() const { return {buffer_.data(), used_}; }

  // `copy` takes no more than the room left and returns what it took, so `used_` cannot pass the
  // end of the buffer.
  void append(std::string_view text) { used_ += text.copy(buffer_.data() + used_, buffer_.size() - used_); }

  // `options` are the flags, width and precision of the conversion.
  void append(const FormatArgument& argument, std::string_view options, char conversion) {
    if (const auto* text = std::get_if<std::string_view>(&argument)) {
      // Options do not apply to texts: "%5s" with "ab" writes just "ab".
      append(*text);
    } else if (const auto* real = std::get_if<double>(&argument)) {
      appendNumber(*real, options, "", oneOf(conversion, kRealConversions));
    } else if (const long long integer = *std::get_if<std::int64_t>(&argument); conversion == 'c') {
      const auto character = static_cast<char>(integer);
      append({&character, 1});
    } else {
      appendNumber(integer, options, "ll", oneOf(conversion, kIntegerConversions));
    }
  }

 private:
  // Falls back to the first letter allowed, so an integer 7 under "%s" is printed with "%lld", and
  // a double under "%d" with "%f".
  static char oneOf(char conversion, std::string_view allowed) {
    return allowed.find(conversion) != std::string_view::npos ? conversion : allowed.front();
  }

  template <typename Number>
  void appendNumber(Number number, std::string_view options, std::string_view length, char conversion) {
    // Room for a percent sign, 8 options, "ll", the conversion and a NUL: 13 bytes. The zero fill
    // supplies the NUL, as Writer adds none.
    std::array<char, kMaxOptionsLength + sizeof "%lld"> format{};
    Writer formatWriter(format);
    formatWriter.append("%");
    formatWriter.append(options.substr(0, kMaxOptionsLength));
    formatWriter.append(length);
    formatWriter.append({&conversion, 1});

    // A longer number is cut to 63 characters.
    std::array<char, 64> digits{};
    std::snprintf(digits.data(), digits.size(), format.data(), number);
    append(digits.data());
  }

  std::span<char> buffer_;
  std::size_t used_ = 0;
};

// Removes and returns the leading characters of `text` that are in `set`.
std::string_view takeWhileIn(std::string_view& text, std::string_view set) {
  const std::string_view taken = text.substr(0, text.find_first_not_of(set));
  text.remove_prefix(taken.size());
  return taken;
}

}  // namespace

std::string_view formatText(std::span<char> buffer, std::string_view format,
                            std::span<const FormatArgument> arguments) {
  Writer writer(buffer);
  for (std::size_t percent = 0; (percent = format.find('%')) != std::string_view::npos;) {
    writer.append(format.substr(0, percent));
    format.remove_prefix(percent + 1);
    const std::string_view options = takeWhileIn(format, "-+ #.0123456789");
    // The argument's type sets the length, so "%-5.2lf" leaves options "-5.2" and conversion 'f'.
    takeWhileIn(format, "hlz");
    if (format.empty()) break;

    const char conversion = format.front();
    format.remove_prefix(1);
    if (conversion == '%') {
      // Takes no argument; a conversion that finds none left writes nothing.
      writer.append("%");
    } else if (!arguments.empty()) {
      writer.append(arguments.front(), options, conversion);
      arguments = arguments.subspan(1);
    }
  }
  writer.append(format);
  return writer.text();
}

}  // namespace xpsrender
