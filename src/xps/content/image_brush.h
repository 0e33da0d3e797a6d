// ImageBrush: a tile brush whose content is an image part, read row by row each time a tile is
// drawn and sampled through the image layer. Its content space measures the image in units of
// 1/96 inch at the image's resolution. ColorConvertedBitmap names a profile for its samples.
//
// Rows are converted into the current drawing space as they arrive: the page's own colorants on
// an Opaque page, sRGB on a transparent page, whose compositing converts them further. The decoded
// rows of an image of up to 8 MB are kept, by a tiling brush for its later tiles and by the job for
// other brushes of the same image, so that neither needs a second decode. A larger image is kept
// by the job alone, from its second decode, while nothing else is drawn in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/buffer.h"
#include "codec/image_decoder.h"
#include "color/icc/profile_cache.h"
#include "color/pixel_conversion.h"
#include "xps/content/image_store.h"
#include "xps/content/tile_brush.h"

namespace xpsrender {

// An ImageSource value: a part name, or "{ColorConvertedBitmap image profile}". The names are
// made absolute against the part being parsed. WrongType for a value of neither form.
XPSResult XPSST_ImageSourceParse(XPSParser& parser, std::string_view text, std::pmr::string& image,
                                 std::pmr::string& profile);

class XPSImageBrush final : public XPSTileBrush {
 public:
  XPSImageBrush(pmContext* memory, XPSContentColors* contentColors);
  ~XPSImageBrush() override;

  // Draws the image with its top-left corner at the content origin.
  XPSResult XPSTileBrushDrawContent(XPSJob& job, PDIState& state) override;
  // From the decoded rows that the brush keeps for its next tiles, once they are whole.
  PDIContentAlpha XPSTileBrushContentAlpha() const override;

  std::pmr::string imagePart;
  std::pmr::string profilePart;  // empty without a ColorConvertedBitmap

  struct Paint;

  // The profile that the image carries, its conversions, and the decoded rows: a tiling brush
  // keeps them; any brush shares complete ones through the job's image store.
  pmBuffer<std::uint8_t> embeddedProfile;
  std::shared_ptr<XPSImageRows> cache;
  bool cacheDisabled = false;  // the image is too large to keep
  CSProfileCache profiles;
  CSTransformCache tables;

 private:
  XPSResult drawImage(XPSJob& job, PDIState& state);
  XPSResult openImage(XPSJob& job, Paint& paint);
  XPSResult placeImage(XPSJob& job, PDIState& state, Paint& paint, bool& visible);
  XPSResult prepareImage(XPSJob& job, PDIState& state, Paint& paint);
  void decodeForTiles(XPSJob& job, const PDIState& state, Paint& paint);
  XPSResult makeRowRing(XPSJob& job, Paint& paint, std::size_t n);
  XPSResult drawRows(XPSJob& job, PDIState& state, Paint& paint);
};

void installImageBrushHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
