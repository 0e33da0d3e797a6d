/*
 * Digests a byte stream, given in pieces of any length, into the 16 bytes of MD5. Input gathers in
 * a 64-byte buffer until a block is full, and each full block is mixed into four state words. A
 * single bit count gives both the fill of the buffer and the length that closes the padding. The
 * order of calls is init, updates, final; the final wipes the state, so the next digest needs an
 * init first.
 */
#include "color/icc/md5.h"

#include <algorithm>
#include <bit>

#include "base/bytes.h"

namespace xpsrender {
namespace {

constexpr std::array<std::uint32_t, 64> kSine = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four rotations for each round, repeated every four steps: step 6 of round 1 reads entry 1 * 4 +
// 6 % 4 = 6, a rotation by 14.
constexpr std::array<int, 16> kShifts = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

}  // namespace

void MD5::MD5Init() {
  state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  bits_ = 0;
  buffer_.fill(0);
}

namespace {

// One round of sixteen steps with the round's function: the rotations and the word of each step
// are constants once the loop is unrolled.
template <int Round, typename Function>
[[gnu::always_inline]] inline void md5Round(std::array<std::uint32_t, 4>& v, const std::array<std::uint32_t, 16>& words,
                                            Function function) {
  std::uint32_t a = v[0], b = v[1], c = v[2], d = v[3];
#pragma GCC unroll 16
  for (int k = 0; k < 16; ++k) {
    const int i = Round * 16 + k;
    // Each round reads every word once, in its own order, because 5, 3 and 7 share no factor with
    // 16. Round 1 starts with words 1, 6, 11 and 0.
    const int g = Round == 0 ? k : Round == 1 ? (5 * k + 1) % 16 : Round == 2 ? (3 * k + 5) % 16 : (7 * k) % 16;
    const std::uint32_t rotated =
        std::rotl(a + function(b, c, d) + kSine[static_cast<std::size_t>(i)] + words[static_cast<std::size_t>(g)],
                  kShifts[static_cast<std::size_t>(Round * 4 + k % 4)]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  v = {a, b, c, d};
}

}  // namespace

void MD5::transform(const std::uint8_t* block) {
  std::array<std::uint32_t, 16> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = loadLittleEndian<std::uint32_t>(block + 4 * i);
  std::array<std::uint32_t, 4> v = state_;
  md5Round<0>(v, words, [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); });
  md5Round<1>(v, words, [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (d & (b ^ c)); });
  md5Round<2>(v, words, [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; });
  md5Round<3>(v, words, [](std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); });
  for (std::size_t i = 0; i < 4; ++i) state_[i] += v[i];
}

void MD5::MD5Update(std::span<const std::uint8_t> bytes) {
  // The fill follows from the bit count, so it must be taken before the count grows.
  std::size_t used = static_cast<std::size_t>(bits_ / 8 % 64);
  bits_ += static_cast<std::uint64_t>(bytes.size()) * 8;
  if (used > 0) {
    const std::size_t take = std::min(bytes.size(), 64 - used);
    std::copy_n(bytes.data(), take, buffer_.data() + used);
    used += take;
    bytes = bytes.subspan(take);
    if (used < 64) return;
    transform(buffer_.data());
  }
  // Whole blocks straight from the input; what is left waits in the buffer.
  for (; bytes.size() >= 64; bytes = bytes.subspan(64)) transform(bytes.data());
  std::copy(bytes.begin(), bytes.end(), buffer_.begin());
}

MD5::Digest MD5::MD5Final() {
  // Saved first, because the padding goes through MD5Update, which adds to the count.
  const std::uint64_t bits = bits_;
  std::array<std::uint8_t, 72> padding{0x80};
  const std::size_t used = static_cast<std::size_t>(bits / 8 % 64);
  // Fills up to 56 bytes of a block and leaves eight for the length. With 55 bytes waiting that
  // takes one byte, the 0x80; with 56 it takes 64 and runs into another block.
  MD5Update(std::span(padding).first(used < 56 ? 56 - used : 120 - used));
  std::array<std::uint8_t, 8> length{};
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  MD5Update(length);
  Digest digest{};
  for (std::size_t i = 0; i < 16; ++i) digest[i] = static_cast<std::uint8_t>(state_[i / 4] >> (8 * (i % 4)));
  state_.fill(0);
  bits_ = 0;
  buffer_.fill(0);
  return digest;
}

}  // namespace xpsrender
