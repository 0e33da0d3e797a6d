// printf formats over typed arguments, into a fixed buffer.
//
// The argument's own type decides how it is read, so a format that disagrees with its arguments
// gives an odd line and never a crash. Length modifiers are ignored; `*` widths are not supported.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

namespace xpsrender {

using FormatArgument = std::variant<std::int64_t, double, std::string_view>;

// Integers and enumerations, floating-point numbers, and texts of any kind (a null one too).
template <typename T>
FormatArgument formatArgument(const T& value) {
  if constexpr (std::integral<T> || std::is_enum_v<T>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::floating_point<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_pointer_v<T>) {
    return std::string_view(value != nullptr ? value : "(null)");
  } else {
    return std::string_view(value);
  }
}

// Returns the part of `buffer` that was written. What does not fit is cut; nothing is allocated.
std::string_view formatText(std::span<char> buffer, std::string_view format, std::span<const FormatArgument> arguments);

}  // namespace xpsrender
