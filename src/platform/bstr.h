// The platform's counted UTF-16 strings. A BSTR points at its first character; its length in bytes
// stands in the 32 bits before it, and a NUL follows the last character. Null is the empty string.
#pragma once

#include <cstdint>
#include <string_view>

namespace xpsrender::platform {

using BSTR = char16_t*;

// Null when memory is short.
BSTR SysAllocString(std::u16string_view text);
void SysFreeString(BSTR text);
// In characters.
std::uint32_t SysStringLen(const char16_t* text);
std::u16string_view bstrView(const char16_t* text);

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR adopted) : text_(adopted) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : text_(other.detach()) {}
  Bstr& operator=(Bstr&& other) noexcept {
    reset(other.detach());
    return *this;
  }
  ~Bstr() { SysFreeString(text_); }

  void reset(BSTR adopted = nullptr) {
    SysFreeString(text_);
    text_ = adopted;
  }
  [[nodiscard]] BSTR detach() {
    BSTR text = text_;
    text_ = nullptr;
    return text;
  }
  BSTR get() const { return text_; }
  std::u16string_view view() const { return bstrView(text_); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace xpsrender::platform
