// Arithmetic on numbers that come from a job: sizes that cannot wrap, conversions that saturate.
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

namespace xpsrender {

// The sum of integers of any types as a size; empty when one is negative or the sum is too large.
template <std::integral... Terms>
constexpr std::optional<std::size_t> checkedAdd(Terms... terms) {
  std::size_t sum = 0;
  if (((std::cmp_less(terms, 0) || __builtin_add_overflow(sum, terms, &sum)) || ...)) return std::nullopt;
  return sum;
}

// Likewise their product.
template <std::integral... Factors>
constexpr std::optional<std::size_t> checkedMultiply(Factors... factors) {
  std::size_t product = 1;
  if (((std::cmp_less(factors, 0) || __builtin_mul_overflow(product, factors, &product)) || ...)) return std::nullopt;
  return product;
}

// Whether `count` items from `offset` on lie inside `size`.
constexpr bool fitsWithin(std::size_t offset, std::size_t count, std::size_t size) {
  return offset <= size && count <= size - offset;
}

// The nearest value that `To` can hold.
template <std::integral To, std::integral From>
constexpr To saturate(From value) {
  if (std::cmp_less(value, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(value, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(value);
}

// Truncates towards zero as a cast does, but is defined for every value. NaN gives 0.
template <std::integral To, std::floating_point From>
constexpr To saturate(From value) {
  constexpr To lowest = std::numeric_limits<To>::min();
  constexpr To highest = std::numeric_limits<To>::max();
  if (value > static_cast<From>(lowest) && value < static_cast<From>(highest)) [[likely]]
    return static_cast<To>(value);
  return value > 0 ? highest : value < 0 ? lowest : To{0};
}

// Division that rounds down or up, and the remainder that is never negative. `divisor` is positive.
template <std::integral T>
constexpr T floorDivide(T value, std::type_identity_t<T> divisor) {
  return value / divisor - (std::cmp_less(value % divisor, 0) ? 1 : 0);
}

template <std::integral T>
constexpr T ceilDivide(T value, std::type_identity_t<T> divisor) {
  return value / divisor + (value % divisor > 0 ? 1 : 0);
}

template <std::integral T>
constexpr T floorModulo(T value, std::type_identity_t<T> divisor) {
  const T remainder = value % divisor;
  return std::cmp_less(remainder, 0) ? remainder + divisor : remainder;
}

}  // namespace xpsrender
