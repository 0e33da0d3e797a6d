#include "base/input_stream.h"

#include <algorithm>
#include <cstring>

namespace xpsrender {

XPSResult XPSInputStreamReadAll(XPSInputStream& stream, pmContext& memory, std::size_t limit, std::size_t expected,
                                pmBuffer<std::uint8_t>& bytes) {
  constexpr std::size_t kFirstBytes = 64 * 1024;
  bytes.reset();
  // A size that proves wrong only costs a resize. One that cannot be had at once is not insisted
  // on, as a part may claim more than it holds: the buffer then grows as the bytes come.
  if (expected != 0 && expected <= limit) static_cast<void>(bytes.allocate(memory, expected, pmFlags::NoReclaim));
  std::size_t used = 0;
  const XPSResult result = XPSInputStreamDrain(stream, [&](ByteSpan run) {
    if (run.size() > limit - used) return XPSResult::LimitExceeded;
    if (run.size() > bytes.size() - used) {
      // Grown by halves, as far as the limit allows.
      const std::size_t grown = used + std::min(limit - used, std::max({run.size(), used / 2, kFirstBytes}));
      if (!bytes.resize(memory, grown)) return XPSResult::OutOfMemory;
    }
    std::memcpy(bytes.data() + used, run.data(), run.size());
    used += run.size();
    return XPSResult::Ok;
  });
  if (result != XPSResult::Ok) {
    bytes.reset();
    return result;
  }
  return bytes.resize(memory, used) ? XPSResult::Ok : XPSResult::OutOfMemory;
}

}  // namespace xpsrender
