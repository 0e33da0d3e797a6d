// An image part of the package as the decoders read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "base/message_log.h"
#include "codec/image_decoder.h"
#include "xps/container/part.h"

namespace xpsrender {

// Telling an image's format from its first bytes costs no second inflation of the part: a
// deflated part's stream inflates its first block, most of a small image, as soon as it hands out
// a byte, so the stream that the format was told from is taken back to the first byte and given
// to the decoder that the next open is for.
class PartImageSource final : public XPSImageSource {
 public:
  // `name` is the brush's, for messages; it outlives the source.
  PartImageSource(PartPointer part, MessageLog& log, std::string_view name)
      : part_(std::move(part)), log_(log), name_(name) {}

  XPSResult XPSImageSourceOpen(XPSInputStream*& stream) override;
  XPSResult XPSImageSourcePeek(std::span<std::uint8_t> first, std::size_t& count) override;
  // A pieced part reads ahead for its pieces, which the decoder would need all the same.
  std::optional<std::size_t> XPSImageSourceSize() const override;
  ByteSpan XPSImageSourceHeld(std::shared_ptr<void>& keeper) override;

 private:
  PartPointer part_;
  MessageLog& log_;
  std::string_view name_;
  pmUnique<XPSInputStream> stream_;
  bool atStart_ = false;  // stream_ stands at the first byte, nothing of it consumed
};

}  // namespace xpsrender
