/*
 * Decodes an image held in memory and gathers what a test may compare: the answers, rows, alpha,
 * profile and log. decode() picks one of two sources, the whole part or a stream of small pieces,
 * opens a decoder on it and reads rows until a call is not Ok. On the way it expects the row sizes
 * to match the decoder's info, and at the end that the job's memory is all given back.
 */
#include "decode_helper.h"

#include <algorithm>
#include <optional>

namespace xpsrender {

namespace {

// A part that comes in small pieces and does not know its size, as a part of a package may. Like
// a part of a package, it hands out the bytes after the last request's, not after the last
// consume, until it is rewound.
class ChunkedSource final : public XPSImageSource {
 public:
  ChunkedSource(const Bytes& bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}

  XPSResult XPSImageSourceOpen(XPSInputStream*& stream) override {
    stream_.offset = stream_.handed = 0;
    stream = &stream_;
    return XPSResult::Ok;
  }
  std::optional<std::size_t> XPSImageSourceSize() const override { return std::nullopt; }

 private:
  struct Stream final : XPSInputStream {
    Stream(const Bytes& data, std::size_t piece) : bytes(data), chunk(piece) {}
    XPSResult XPSInputStreamRequest(ByteSpan& out) override {
      // At the end of the bytes this is an empty span with Ok: 2500 bytes in pieces of 1000 go out
      // as 1000, 1000, 500 and 0.
      out = ByteSpan(bytes).subspan(handed, std::min(chunk, bytes.size() - handed));
      handed += out.size();
      return XPSResult::Ok;
    }
    XPSResult XPSInputStreamConsume(std::size_t count) override {
      if (count > handed - offset) return XPSResult::InvalidValue;
      offset += count;
      return XPSResult::Ok;
    }
    XPSResult XPSInputStreamRewind() override {
      // Back to the first byte not consumed, not to the start: with 1000 handed out and 200
      // consumed, the next request begins at 200.
      handed = offset;
      return XPSResult::Ok;
    }
    const Bytes& bytes;
    std::size_t chunk;
    std::size_t offset = 0;  // consumed
    std::size_t handed = 0;  // handed out
  };

  // Both stand before stream_, whose initializer reads them; members are built in the order of
  // their declaration.
  const Bytes& bytes_;
  std::size_t chunk_;
  Stream stream_{bytes_, chunk_};
};

}  // namespace

Decoded decode(const Bytes& data, const DecodeOptions& options) {
  pmContext memory(pmContext::kNoCap, options.heap != nullptr ? *options.heap : pmHeap::process());
  RecordingLog log;
  Decoded result;
  {
    ImageDecodeContext context{memory, log, "/Resources/image"};
    context.maxBytes = options.maxBytes;
    context.profileGiven = options.profileGiven;
    context.childSeconds = 20;
    MemoryImageSource whole({data.data(), data.size()});
    ChunkedSource chunked(data, options.chunk);
    XPSImageSource& source = options.chunk != 0 ? static_cast<XPSImageSource&>(chunked) : whole;
    pmUnique<XPSImageDecoder> decoder;
    result.open = XPSImageSelectDecoder(context, source, options.format, decoder);
    if (result.open == XPSResult::Ok) {
      result.info = decoder->info();
      const ByteSpan profile = decoder->embeddedProfile();
      result.profile.assign(profile.begin(), profile.end());
      // One call more than there are rows, so that end holds the answer after the last one. A
      // failed open leaves end at Ok.
      for (std::uint32_t y = 0; y <= result.info.height; ++y) {
        ImageRow row;
        Bytes pixels(options.into ? decoder->rowBytes() : 0);
        Bytes alpha(options.into && result.info.hasAlpha ? result.info.width : 0);
        result.end = options.into ? decoder->XPSImageReadRowInto(row, pixels, alpha) : decoder->XPSImageReadRow(row);
        if (result.end != XPSResult::Ok) break;
        if (options.into) {
          EXPECT_EQ(row.pixels.data(), pixels.data());
          if (!alpha.empty()) {
            EXPECT_EQ(row.alpha.data(), alpha.data());
          }
        }
        EXPECT_EQ(row.pixels.size(), decoder->rowBytes());
        EXPECT_EQ(row.alpha.size(), result.info.hasAlpha ? result.info.width : 0);
        result.pixels.insert(result.pixels.end(), row.pixels.begin(), row.pixels.end());
        result.alpha.insert(result.alpha.end(), row.alpha.begin(), row.alpha.end());
        ++result.rows;
      }
    }
  }
  // The block above has ended, so the decoder and its context are gone before the bytes are
  // counted.
  EXPECT_EQ(memory.bytesInUse(), 0u);
  result.log = log.text();
  return result;
}

}  // namespace xpsrender
