// The page device of the graphics state: its realisation, the colour settings that go to it, and
// the private mask device that renders the clip's coverage of a rectangle.
#include <algorithm>
#include <array>

#include "color/space_table.h"
#include "display/null_device.h"
#include "graphics/device_output.h"
#include "graphics/state.h"
#include "page/page.h"
#include "render/render_factory.h"

namespace xpsrender {

namespace {

PDIResult deviceAnswer(DLResult answer) { return PDIGlueResult(PDIDeviceResult(answer)); }

}  // namespace

PDIResult PDIState::PDIframedevice(const PDIDescribeDevice& describe) {
  block_.deviceState = PDIDeviceState::Page;
  PDIDeviceDesc description;
  if (describe && !describe(*this, description)) return PDIResult::DeviceFailure;
  block_.deviceDesc = std::move(description);
  return PDIResult::Ok;
}

void PDIState::PDIResetDevice(std::uint32_t closeFlag) {
  if (closeFlag != 0 && block_.deviceDesc.closeHook) {
    block_.deviceDesc.closeHook(*this, closeFlag);
    block_.defaultMatrix = PDIMatrix{};
    block_.pageWidth = block_.pageHeight = 0;
  }
  // A closed device keeps none of its hooks.
  if (closeFlag != 0) block_.deviceDesc = {};
  block_.deviceState = PDIDeviceState::None;
  block_.currentDevice.reset();
}

// The page's display list, in bands of `bandHeightAsked` rows (128 when 0). With transparency on
// the job gives the page's spaces first; null when it refuses, or when the device space it gives
// carries other colorants than the page format.
std::shared_ptr<DLRenderDevice> PDIState::makePageDevice(PDIPageSpaces& spaces) {
  block_.pageBandHeight = bandHeightAsked > 0 ? bandHeightAsked : static_cast<std::int32_t>(DLPage::kDefaultBandHeight);
  block_.bandCount =
      block_.pageHeight == 0 ? 0 : (block_.pageHeight - 1) / static_cast<std::uint32_t>(block_.pageBandHeight) + 1;
  block_.drawFormat = block_.pageFormat;
  if (transparency_) {
    bool make = callbacks_ == nullptr || callbacks_->pageSpaces(*this, spaces) == 0;
    if (spaces.source)
      block_.drawFormat = spaces.source->format;
    else if (spaces.blend)
      block_.drawFormat = spaces.blend->format;
    // The device space must carry the page's colorants. One that does keeps its own depth and
    // layout, and its word is rewritten in the page's terms.
    if (spaces.device) {
      DLColorSpace page{0, block_.pageFormat, DLSpaceType::Device, nullptr};
      make = make && spaces.device->colorClass() == page.colorClass();
      if (make && spaces.device->format != block_.pageFormat) {
        const RasterFormatCode own = spaces.device->format;
        const std::uint32_t bits = own.bitsPerComponent();
        spaces.device->format =
            RasterFormatCode::make(block_.pageFormat.components(), bits, own.interleaved() ? bits * 4 : bits,
                                   block_.pageFormat.additive(), own.interleaved());
      }
    }
    if (!make) return nullptr;
  }
  DLPage::Options options;
  options.blendSpace = spaces.blend;
  options.owner = spaces.owner;
  const auto clampSize = [](std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
  };
  return DLPage::DLPageCreate(memory_, block_.pageFormat, spaces.device, spaces.source, clampSize(block_.pageWidth),
                              clampSize(block_.pageHeight), block_.pageBandHeight, options);
}

bool PDIState::PDIRealizeDevice() {
  if (block_.currentDevice) return true;
  PDIPageSpaces spaces;
  switch (block_.deviceState) {
    case PDIDeviceState::Private: break;
    case PDIDeviceState::Page:
      pageDevice_.reset();
      block_.currentDevice = makePageDevice(spaces);
      pageDevice_ = block_.currentDevice;
      break;
    default: block_.currentDevice = DLNullCreate(memory_, block_.pageFormat); break;
  }
  if (block_.currentDevice) {
    block_.deviceTransparency = transparency_;
    if (callbacks_ != nullptr && callbacks_->pageStart(*this, *block_.currentDevice, true) != 0) {
      block_.currentDevice.reset();
      pageDevice_.reset();
    }
  }
  return block_.currentDevice != nullptr;
}

PDIResult PDIState::PDIRsetColor(std::span<const std::uint8_t> color, bool primary) {
  if (color.empty() || !block_.currentDevice || !block_.drawFormat.valid()) return PDIResult::BadColor;
  std::array<std::uint8_t, 16> bytes{};
  const std::uint32_t components = block_.drawFormat.components();
  if (components <= 1)
    bytes.fill(color[0]);
  else
    std::copy_n(color.begin(), std::min<std::size_t>({components, color.size(), bytes.size()}), bytes.begin());
  const DLResult answer = primary ? block_.currentDevice->DLSetColor(bytes) : block_.currentDevice->DLSetColor2(bytes);
  return answer == DLResult::Ok ? PDIResult::Ok : PDIResult::BadColor;
}

PDIResult PDIState::PDIRsetColorSpace(std::shared_ptr<DLColorSpace> space) {
  if (!PDIRealizeDevice()) return PDIResult::NoDevice;
  if (!space) return PDIResult::Empty;
  block_.drawFormat = space->format;
  return deviceAnswer(block_.currentDevice->DLSetColorSpace(std::move(space)));
}

PDIResult PDIState::PDIRqueryColorSpace(DLColorSpaceQuery& request) {
  if (!request.first) return PDIResult::Empty;
  if (!PDIRealizeDevice()) return PDIResult::NoDevice;
  RETURN_IF_FAILED(deviceAnswer(block_.currentDevice->DLQuery(DLQueryKey::ColorSpace, &request)));
  RasterFormatCode proposed = request.first->format;
  const PDIResult answer = deviceAnswer(block_.currentDevice->DLQuery(DLQueryKey::ProposeFormat, &proposed));
  request.first->format = proposed;
  return answer;
}

namespace {

// The converter kind of images, whose screens the image renderers of a 1-bit page use.
constexpr std::uint32_t kImageConverterKind = 3;

}  // namespace

PDIResult PDIState::PDIRsetColorConverter(std::shared_ptr<DLColorConverter> converter) {
  if (!PDIRealizeDevice()) return PDIResult::NoDevice;
  if (!converter) return PDIResult::Empty;
  if (transparency_ || block_.pageFormat.bitsPerComponent() != 1 || converter->objectKind != kImageConverterKind)
    return deviceAnswer(block_.currentDevice->DLSetColorConverter(std::move(converter)));
  // The device may let go of its reference at once; the screens are read through this one.
  const std::shared_ptr<DLColorConverter> held = converter;
  const DLColorConverter& kept = *held;
  const PDIResult answer = deviceAnswer(block_.currentDevice->DLSetColorConverter(std::move(converter)));
  const std::shared_ptr<RMSpaceRef>& screens = kept.slot(RMSpaceTable::kScreenUsage);
  if (!screens) return PDIResult::NoColorResources;
  std::array<IMGScreenEntry, 8> entries{};
  const std::size_t count = std::min<std::size_t>(kept.format.components(), entries.size());
  for (std::size_t c = 0; c < count && c < screens->screens.size(); ++c) {
    if (const DLScreen* screen = screens->screens[c].get())
      entries[c] = {screen->thresholds(), screen->width(), screen->height()};
  }
  IMGSetScreens(std::span(entries).first(count));
  return answer;
}

void PDIState::IMGSetScreens(std::span<const IMGScreenEntry> screens) {
  imageScreens_ = {};
  for (pmBuffer<std::uint8_t>& bytes : imageScreenBytes_) bytes.reset();
  const RasterFormatCode format = block_.currentDevice ? block_.currentDevice->format() : block_.drawFormat;
  const bool negate = format.bitsPerComponent() < 8 && !format.additive();
  for (std::size_t i = 0; i < std::min(screens.size(), imageScreens_.size()); ++i) {
    const IMGScreenEntry& entry = screens[i];
    const std::size_t cells = std::size_t{entry.width} * entry.height;
    if (cells == 0 || entry.thresholds.size() < cells || !imageScreenBytes_[i].allocate(memory_, cells)) continue;
    std::uint8_t* copy = imageScreenBytes_[i].data();
    for (std::size_t k = 0; k < cells; ++k)
      copy[k] = negate ? static_cast<std::uint8_t>(256 - entry.thresholds[k]) : entry.thresholds[k];
    imageScreens_[i] = {copy, entry.width, entry.height};
  }
}

// The rectangle is filled on a private 1-bit device under the pixel-centre rule, its far edges a
// whole pixel out so that the last column and row are inside whatever the clip's shape.
PDIResult PDIState::PDIRenderRectMask(std::int32_t fx0, std::int32_t fx1, std::int32_t mx0, std::int32_t mx1,
                                      std::int32_t y0, std::int32_t y1, std::span<std::uint8_t> bits) {
  if (mx1 < mx0 || y1 < y0) return PDIResult::Ok;
  const PDIDeviceBlock saved = PDIRsavedevice();
  PDIPathScope path(*this);
  block_.deviceState = PDIDeviceState::Private;
  block_.originX = block_.originY = 0;
  block_.currentDevice =
      DLMaskRenderCreate(memory_, mx0, y0, static_cast<std::uint32_t>(static_cast<std::int64_t>(mx1) - mx0 + 1),
                         static_cast<std::uint32_t>(static_cast<std::int64_t>(y1) - y0 + 1), bits);
  if (!block_.currentDevice) {
    PDIRrestoredevice(saved);
    return PDIResult::NoMemory;
  }
  const auto f = [](std::int32_t v) { return static_cast<float>(v); };
  PDIResult result = path_.PDIRmovetods({f(fx0), f(y0)});
  if (result == PDIResult::Ok) result = path_.PDIRlinetods({f(fx1) + 1, f(y0)});
  if (result == PDIResult::Ok) result = path_.PDIRlinetods({f(fx1) + 1, f(y1) + 1});
  if (result == PDIResult::Ok) result = path_.PDIRlinetods({f(fx0), f(y1) + 1});
  if (result == PDIResult::Ok) result = path_.PDIRclosepath();
  path_.setHints(kHintPixelCentre);
  if (result == PDIResult::Ok) result = PDIRfill();
  PDIRrestoredevice(saved);
  return result;
}

}  // namespace xpsrender
