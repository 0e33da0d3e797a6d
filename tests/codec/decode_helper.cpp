#include "decode_helper.h"

namespace xpsrender {

Decoded decode(const Bytes& data, const DecodeOptions& options) {
  pmContext memory(pmContext::kNoCap, options.heap != nullptr ? *options.heap : pmHeap::process());
  RecordingLog log;
  Decoded result;
  {
    ImageDecodeContext context{memory, log, "/Resources/image"};
    context.maxBytes = options.maxBytes;
    context.profileGiven = options.profileGiven;
    context.childSeconds = 20;
    MemoryImageSource source({data.data(), data.size()});
    pmUnique<XPSImageDecoder> decoder;
    result.open = XPSImageSelectDecoder(context, source, options.format, decoder);
    if (result.open == XPSResult::Ok) {
      result.info = decoder->info();
      const ByteSpan profile = decoder->embeddedProfile();
      result.profile.assign(profile.begin(), profile.end());
      for (std::uint32_t y = 0; y <= result.info.height; ++y) {
        ImageRow row;
        result.end = decoder->XPSImageReadRow(row);
        if (result.end != XPSResult::Ok) break;
        EXPECT_EQ(row.pixels.size(), decoder->rowBytes());
        EXPECT_EQ(row.alpha.size(), result.info.hasAlpha ? result.info.width : 0);
        result.pixels.insert(result.pixels.end(), row.pixels.begin(), row.pixels.end());
        result.alpha.insert(result.alpha.end(), row.alpha.begin(), row.alpha.end());
        ++result.rows;
      }
    }
  }
  EXPECT_EQ(memory.bytesInUse(), 0u);
  result.log = log.text();
  return result;
}

}  // namespace xpsrender
