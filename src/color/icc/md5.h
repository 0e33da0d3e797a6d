// The MD5 message digest of RFC 1321, which identifies profiles and halftone screens.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace xpsrender {

class MD5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  MD5() { MD5Init(); }
  void MD5Init();
  void MD5Update(std::span<const std::uint8_t> bytes);
  // Gives the digest and wipes the state; MD5Init starts again.
  Digest MD5Final();

 private:
  void transform(const std::uint8_t* block);

  std::array<std::uint32_t, 4> state_{};
  std::uint64_t bits_ = 0;
  std::array<std::uint8_t, 64> buffer_{};
};

}  // namespace xpsrender
