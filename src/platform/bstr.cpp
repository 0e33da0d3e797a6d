/*
 * Allocates each string as one malloc block, an eight-byte prefix followed by the characters and a
 * NUL, and hands out the address just past the prefix; freeing and measuring step back over it, so
 * they take only null or a pointer from SysAllocString.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace xpsrender::platform {
namespace {

// The length prefix, padded so that the characters keep the heap's alignment.
struct alignas(8) Prefix {
  std::uint32_t padding;
  std::uint32_t bytes;
};

Prefix* prefixOf(const char16_t* text) { return reinterpret_cast<Prefix*>(const_cast<char16_t*>(text)) - 1; }

}  // namespace

BSTR SysAllocString(std::u16string_view text) {
  // Keeps prefix, characters and NUL together within 32 bits: (4294967295 - 8) / 2 - 1 allows
  // 2147483642 characters.
  if (text.size() > (std::numeric_limits<std::uint32_t>::max() - sizeof(Prefix)) / sizeof(char16_t) - 1) return nullptr;
  const std::size_t bytes = text.size() * sizeof(char16_t);
  auto* prefix = static_cast<Prefix*>(std::malloc(sizeof(Prefix) + bytes + sizeof(char16_t)));
  if (prefix == nullptr) return nullptr;
  prefix->padding = 0;
  prefix->bytes = static_cast<std::uint32_t>(bytes);
  auto* characters = reinterpret_cast<char16_t*>(prefix + 1);
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (bytes != 0) std::memcpy(characters, text.data(), bytes);
  characters[text.size()] = u'\0';
  return characters;
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(prefixOf(text));
}

std::uint32_t SysStringLen(const char16_t* text) {
  return text != nullptr ? prefixOf(text)->bytes / static_cast<std::uint32_t>(sizeof(char16_t)) : 0;
}

std::u16string_view bstrView(const char16_t* text) { return {text, SysStringLen(text)}; }

}  // namespace xpsrender::platform
