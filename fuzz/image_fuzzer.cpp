// Image parts of every format, decoded to their last row. The first byte picks the format a brush
// would name, so that each decoder sees data meant for it and for the others.
#include <cstddef>
#include <cstdint>

#include "base/message_log.h"
#include "codec/image_decoder.h"

using namespace xpsrender;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr ImageFormat kFormats[] = {ImageFormat::Unknown, ImageFormat::PNG, ImageFormat::JPEG, ImageFormat::TIFF,
                                      ImageFormat::HDPhoto};
  const ImageFormat format = kFormats[data[0] % std::size(kFormats)];
  pmContext memory(256 << 20);
  MessageLog log;
  ImageDecodeContext context{memory, log, "/fuzz"};
  context.maxBytes = 64 << 20;
  context.childSeconds = 5;
  MemoryImageSource source({data + 1, size - 1});
  pmUnique<XPSImageDecoder> decoder;
  if (XPSImageSelectDecoder(context, source, format, decoder) != XPSResult::Ok || !decoder) return 0;
  ImageRow row;
  for (std::uint32_t y = 0; y <= decoder->info().height && decoder->XPSImageReadRow(row) == XPSResult::Ok; ++y) {
    if (row.pixels.size() != decoder->rowBytes()) __builtin_trap();
  }
  return 0;
}
