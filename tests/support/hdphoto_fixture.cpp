// The HD Photo encoder of the library, only for making test images.
#include <cstring>
#include <stdexcept>

#include "support/image_fixtures.h"

// The library's header defines macros that break the standard headers: it comes last.
#include <JXRGlue.h>

namespace xpsrender {

namespace {

// The stream's own write function, kept so that writeCounting can pass its calls on. It is global,
// like the count below, because the callback is handed only the stream; two encodes must therefore
// not overlap.
ERR (*memoryWrite)(WMPStream*, const void*, size_t) = nullptr;
std::size_t highWater = 0;

// The memory stream keeps no count of what was written, and the encoder closes it.
ERR writeCounting(WMPStream* stream, const void* bytes, size_t count) {
  const ERR error = memoryWrite(stream, bytes, count);
  // Only the furthest position counts: a write after a seek back to an earlier place must not
  // shorten the result.
  if (stream->state.buf.cbCur > highWater) highWater = stream->state.buf.cbCur;
  return error;
}

}  // namespace

Bytes encodeHDPhoto(const Picture& picture, const HDPhotoEncoding& options) {
  // The memory stream cannot grow this buffer, so its size is settled here: a 10 × 10 picture
  // without a profile gets 1600 + 65536 = 67136 bytes.
  Bytes out(std::size_t{picture.width} * picture.height * 16 + 65536 + options.profile.size());
  WMPStream* stream = nullptr;
  PKImageEncode* encoder = nullptr;
  if (CreateWS_Memory(&stream, out.data(), out.size()) != WMP_errSuccess ||
      PKImageEncode_Create_WMP(&encoder) != WMP_errSuccess)
    throw std::runtime_error("hdphoto");
  memoryWrite = stream->Write;
  highWater = 0;
  // The counter goes in before the encoder is given the stream, so that no write escapes it.
  stream->Write = writeCounting;
  PKPixelFormatGUID format = GUID_PKPixelFormatDontCare;
  format.Data4[7] = options.format;
  PKPixelInfo pixel{};
  pixel.pGUIDPixFmt = &format;
  PixelFormatLookup(&pixel, LOOKUP_FORWARD);
  CWMIStrCodecParam parameters{};
  parameters.cfColorFormat = pixel.cfColorFormat == Y_ONLY || pixel.bdBitDepth == BD_1 ? Y_ONLY
                             : pixel.cfColorFormat == CMYK                             ? CMYK
                             : pixel.cfColorFormat == NCOMPONENT                       ? NCOMPONENT
                                                                                       : YUV_444;
  parameters.bdBitDepth = BD_LONG;
  parameters.bfBitstreamFormat = FREQUENCY;
  parameters.olOverlap = OL_ONE;
  parameters.sbSubband = SB_ALL;
  parameters.uiDefaultQPIndex = 1;  // lossless
  parameters.uiDefaultQPIndexAlpha = 1;
  parameters.uAlphaMode = (pixel.grBit & PK_pixfmtHasAlpha) != 0 ? 2 : 0;
  ERR error = encoder->Initialize(encoder, stream, &parameters, sizeof(parameters));
  // After the first failure the later steps are skipped and its error is kept, so the encoder is
  // released on either path before the throw.
  error = error != WMP_errSuccess ? error : encoder->SetPixelFormat(encoder, format);
  encoder->WMP.oOrientation = static_cast<ORIENTATION>(options.orientation);
  error = error != WMP_errSuccess ? error : encoder->SetSize(encoder, picture.width, picture.height);
  error = error != WMP_errSuccess ? error : encoder->SetResolution(encoder, options.xdpi, options.ydpi);
  if (error == WMP_errSuccess && !options.profile.empty())
    error = encoder->SetColorContext(encoder, options.profile.data(), static_cast<U32>(options.profile.size()));
  // The picture's samples are the pixel format's bytes.
  const U32 stride = static_cast<U32>((std::size_t{picture.width} * pixel.cbitUnit + 7) / 8);
  Bytes samples = picture.samples;
  // Zeros are added when the picture has too few samples, so the encoder can read every row in
  // full.
  samples.resize(std::size_t{stride} * picture.height);
  if (error == WMP_errSuccess) error = encoder->WritePixels(encoder, picture.height, samples.data(), stride);
  encoder->Release(&encoder);
  // Read after the release, so that anything written while the encoder closes is counted as well.
  const std::size_t written = highWater;
  if (error != WMP_errSuccess) throw std::runtime_error("hdphoto encode");
  out.resize(written);
  return out;
}

}  // namespace xpsrender
