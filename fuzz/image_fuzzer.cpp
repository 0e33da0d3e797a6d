// Image parts of every format, decoded to their last row. The first byte picks the format a brush
// would name, so that each decoder sees data meant for it and for the others, and how the part
// arrives: whole, as a part held in memory, or in pieces of one size and of a size not told, as a
// part of a package comes from the package's stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/message_log.h"
#include "codec/image_decoder.h"

using namespace xpsrender;

namespace {

// Hands out the bytes after the last request's, not after the last consume, until it is rewound,
// as a package's part does.
class PiecewiseSource final : public XPSImageSource {
 public:
  PiecewiseSource(ByteSpan bytes, std::size_t piece) : bytes_(bytes), stream_(piece) {}

  XPSResult XPSImageSourceOpen(XPSInputStream*& stream) override {
    stream_.kept = stream_.ahead = bytes_;
    stream = &stream_;
    return XPSResult::Ok;
  }
  std::optional<std::size_t> XPSImageSourceSize() const override { return std::nullopt; }

 private:
  struct Stream final : XPSInputStream {
    explicit Stream(std::size_t size) : piece(size) {}
    XPSResult XPSInputStreamRequest(ByteSpan& out) override {
      out = ahead.first(std::min(piece, ahead.size()));
      ahead = ahead.subspan(out.size());
      return XPSResult::Ok;
    }
    XPSResult XPSInputStreamConsume(std::size_t count) override {
      if (count > kept.size() - ahead.size()) return XPSResult::InvalidValue;
      kept = kept.subspan(count);
      return XPSResult::Ok;
    }
    XPSResult XPSInputStreamRewind() override {
      ahead = kept;
      return XPSResult::Ok;
    }
    std::size_t piece;
    ByteSpan kept;   // from the first byte not consumed
    ByteSpan ahead;  // from the first byte not handed out
  };

  ByteSpan bytes_;
  Stream stream_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr ImageFormat kFormats[] = {ImageFormat::Unknown, ImageFormat::PNG, ImageFormat::JPEG, ImageFormat::TIFF,
                                      ImageFormat::HDPhoto};
  // 0: the whole part at once.
  constexpr std::size_t kPieces[] = {0, 1, 7, 512, 1000, 4096, 65536, 1 << 20};
  const ImageFormat format = kFormats[data[0] % std::size(kFormats)];
  const std::size_t piece = kPieces[data[0] / std::size(kFormats) % std::size(kPieces)];
  pmContext memory(256 << 20);
  MessageLog log;
  ImageDecodeContext context{memory, log, "/fuzz"};
  context.maxBytes = 64 << 20;
  context.childSeconds = 5;
  const ByteSpan bytes(data + 1, size - 1);
  MemoryImageSource whole(bytes);
  PiecewiseSource pieces(bytes, piece);
  XPSImageSource& source = piece == 0 ? static_cast<XPSImageSource&>(whole) : pieces;
  pmUnique<XPSImageDecoder> decoder;
  if (XPSImageSelectDecoder(context, source, format, decoder) != XPSResult::Ok || !decoder) return 0;
  ImageRow row;
  for (std::uint32_t y = 0; y <= decoder->info().height && decoder->XPSImageReadRow(row) == XPSResult::Ok; ++y) {
    if (row.pixels.size() != decoder->rowBytes()) __builtin_trap();
  }
  return 0;
}
