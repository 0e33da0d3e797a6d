/*
 * Builds each line in a stack buffer, prefix first, hands it to the sink, then stores it in the
 * ring. The ring is packed: its lines fill the first `used_` bytes, and dropping the oldest moves
 * the rest to the front. `droppedCount_` is the sequence of the oldest line held, and adding
 * `heldCount_` gives that of the next.
 */
#include "base/message_log.h"

#include <algorithm>

namespace xpsrender {

void MessageLog::write(XPSResult code, LogFormat format, std::span<const FormatArgument> arguments) {
  std::array<char, kMaxLineLength> buffer{};
  const std::size_t prefixLength = writePrefix(buffer, code).size();
  const std::size_t messageLength = formatText(std::span(buffer).subspan(prefixLength), format.text, arguments).size();
  const std::string_view line(buffer.data(), prefixLength + messageLength);

  if (sink_) sink_({droppedCount_ + heldCount_, code, line, format.where});
  XPSLogAppend(line);
}

std::string_view MessageLog::writePrefix(std::span<char> buffer, XPSResult code) const {
  const char* text = errorText_ != nullptr ? errorText_(code) : nullptr;
  const std::array arguments = {formatArgument(code), formatArgument(text)};
  if (text != nullptr) return formatText(buffer, "(%d:%s): ", arguments);
  return formatText(buffer, code != XPSResult::Ok ? "(%d) " : "(0:Warning) ", arguments);
}

void MessageLog::XPSLogAppend(std::string_view line) {
  // forEachLine and dropOldest find a line's end by its NUL, so an inner one would split the line
  // in two.
  line = line.substr(0, line.find('\0'));
  const std::size_t needed = line.size() + 1;
  // Past this check the loop ends, at the latest with an empty ring.
  if (needed > ring_.size()) return;

  while (needed > ring_.size() - used_) dropOldest();
  used_ += line.copy(&ring_[used_], line.size());
  ring_[used_++] = '\0';
  ++heldCount_;
}

void MessageLog::dropOldest() {
  const std::string_view oldest(ring_.data());
  // Comes before the copy below, which overwrites the bytes that `oldest` views.
  if (dropped_) dropped_(droppedCount_, oldest);
  ++droppedCount_;
  --heldCount_;

  const std::size_t bytes = oldest.size() + 1;
  std::copy(ring_.begin() + bytes, ring_.begin() + used_, ring_.begin());
  used_ -= bytes;
}

void MessageLog::forEachLine(const LineCallback& visit) const {
  std::uint32_t sequence = droppedCount_;
  for (std::size_t offset = 0; offset < used_;) {
    const std::string_view line(&ring_[offset]);
    visit(sequence++, line);
    offset += line.size() + 1;
  }
}

}  // namespace xpsrender
