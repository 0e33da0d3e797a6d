#include "xps/content/device_colors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/ascii.h"
#include "base/buffer.h"
#include "color/builtin_data.h"
#include "color/builtin_resources.h"
#include "color/icc/profile_source.h"
#include "color/space_ids.h"
#include "display/color_space.h"
#include "graphics/state.h"
#include "xps/container/part_name.h"
#include "xps/job.h"
#include "xps/package/content_types.h"
#include "xps/package/package.h"

namespace xpsrender {
namespace {

constexpr std::uint32_t kEightBitRun = 7;  // a run's format word: 8 bits a sample

// Up to `maximum` values in [low, high], separated by white space and commas: digits accumulated
// in single precision, an optional minus and fraction, no exponent.
XPSResult parseChannels(std::string_view text, std::size_t maximum, float low, float high, std::array<float, 8>& values,
                        std::uint32_t& count) {
  count = 0;
  skipSpace(text);
  while (!text.empty() && count < maximum) {
    skipSpace(text);
    const bool negative = skipCharacter(text, '-');
    float value = 0;
    bool digits = false;
    for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1), digits = true) {
      value = value * 10 + static_cast<float>(text.front() - '0');
    }
    if (skipCharacter(text, '.')) {
      float scale = 0.1F;
      for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1), digits = true, scale *= 0.1F) {
        value += static_cast<float>(text.front() - '0') * scale;
      }
    }
    if (!digits) return XPSResult::InvalidValue;
    values[count++] = std::clamp(negative ? -value : value, low, high);
    skipSpace(text);
    skipCharacter(text, ',');
  }
  return XPSResult::Ok;
}

// Linear scRGB to the sRGB transfer curve.
float srgbEncoded(float linear) {
  const float c = std::clamp(linear, 0.0F, 1.0F);
  return c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1 / 2.4F) - 0.055F;
}

}  // namespace

XPSResult XPSParseColor(std::string_view text, XPSParsedColor& color) {
  color = {};
  while (!text.empty() && text.front() != '#' && text.front() != 's' && text.front() != 'C' &&
         hexValue(text.front()) < 0) {
    text.remove_prefix(1);
  }
  if (skipCharacter(text, '#')) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; !text.empty() && hexValue(text.front()) >= 0; text.remove_prefix(1), ++digits) {
      value = value << 4 | static_cast<std::uint32_t>(hexValue(text.front()));
    }
    if (digits != 6 && digits != 8) return XPSResult::WrongType;
    if (digits == 8) color.alpha = static_cast<float>(value >> 24) / 255;
    for (int i = 0; i < 3; ++i) color.components[i] = static_cast<float>((value >> (16 - 8 * i)) & 0xFF) / 255;
    color.count = 3;
    return XPSResult::Ok;
  }
  if (text.starts_with("sc#")) {
    text.remove_prefix(3);
    std::array<float, 8> values{};
    std::uint32_t count = 0;
    RETURN_IF_FAILED(parseChannels(text, 8, -8, 8, values, count));
    if (count != 3 && count != 4) return XPSResult::InvalidValue;
    const std::uint32_t first = count - 3;
    if (count == 4) color.alpha = std::clamp(values[0], 0.0F, 1.0F);
    std::copy_n(values.begin() + first, 3, color.components.begin());
    color.count = 3;
    color.space = XPSParsedColor::Space::ScRGB;
    return XPSResult::Ok;
  }
  if (text.starts_with("ContextColor")) {
    text.remove_prefix(12);
    skipSpace(text);
    const std::size_t end = std::min(text.find_first_of(" \t\r\n"), text.size());
    color.profile = text.substr(0, end);
    std::array<float, 8> values{};
    std::uint32_t count = 0;
    RETURN_IF_FAILED(parseChannels(text.substr(end), 8, 0, 1, values, count));
    color.space = XPSParsedColor::Space::Context;
    if (count > 0) {
      color.alpha = values[0];
      std::copy_n(values.begin() + 1, count - 1, color.components.begin());
      color.count = count - 1;
    }
    return XPSResult::Ok;
  }
  return XPSResult::WrongType;
}

namespace {

// The profile part of a ContextColor, read whole.
XPSResult readProfilePart(XPSJob& job, std::string_view name, std::pmr::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kMaxProfileBytes = std::size_t{64} << 20;
  if (job.package == nullptr) return XPSFail(job.log, XPSResult::InternalError, "No package for \"%s\"", name);
  PartPointer part;
  if (const XPSResult fetched = job.package->directory().XPSPartDirFetch(name, part); fetched != XPSResult::Ok || !part)
    return XPSFail(job.log, fetched != XPSResult::Ok ? fetched : XPSResult::NotFound,
                   "The colour profile \"%s\" is not in the package", name);
  RETURN_IF_FAILED(job.package->XPSContentTypeCheck(part->XPSPartName(), contenttype::kProfile));
  pmUnique<XPSInputStream> stream;
  if (const XPSResult opened = part->XPSPartOpenStream(stream); opened != XPSResult::Ok || !stream)
    return XPSFail(job.log, opened != XPSResult::Ok ? opened : XPSResult::IOError, "Could not open \"%s\"", name);
  for (;;) {
    ByteSpan chunk;
    RETURN_IF_FAILED(stream->XPSInputStreamRequest(chunk));
    if (chunk.empty()) return XPSResult::Ok;
    if (chunk.size() > kMaxProfileBytes - bytes.size())
      return XPSFail(job.log, XPSResult::LimitExceeded, "The colour profile \"%s\" is too large", name);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    RETURN_IF_FAILED(stream->XPSInputStreamConsume(chunk.size()));
  }
}

}  // namespace

XPSResult XPSDeviceColors::contextProfile(XPSJob& job, std::string_view name, const ContextProfile*& found) {
  found = nullptr;
  for (const ContextProfile& known : contextProfiles_) {
    if (known.name == name) {
      found = &known;
      return XPSResult::Ok;
    }
  }
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // The colour's text keeps no trace of the part it came from, so only absolute names are read.
    std::pmr::string part(&memory_);
    if (!name.starts_with('/') || !XPSPartNameResolve("", name, part))
      return XPSFail(job.log, XPSResult::InvalidValue, "The colour profile \"%s\" is not named from the root", name);
    std::pmr::vector<std::uint8_t> bytes(&memory_);
    RETURN_IF_FAILED(readProfilePart(job, part, bytes));
    std::shared_ptr<CSProfile> profile = profiles_.CSProfileCacheOpen(ByteSpan(bytes.data(), bytes.size()));
    if (!profile) return XPSFail(job.log, XPSResult::InvalidProfile, "The colour profile \"%s\" cannot be used", name);
    const RasterFormatCode format = RMFormatFromICCSpace(profile->header().colorSpace, 8);
    const auto id = static_cast<std::uint32_t>(kFirstDynamicId + contextProfiles_.size());
    if (!format.valid() || id > kLastDynamicId)
      return XPSFail(job.log, XPSResult::InvalidProfile, "The colour profile \"%s\" cannot be used", name);
    auto space = memory_.makeShared<DLColorSpace>(DLColorSpace{id, format, DLSpaceType::Source, nullptr});
    if (!space) return XPSResult::OutOfMemory;
    found = &contextProfiles_.emplace_back(
        ContextProfile{std::pmr::string(name, &memory_), std::move(profile), std::move(space)});
    return XPSResult::Ok;
  });
}

std::shared_ptr<CSProfile> XPSDeviceColors::deviceProfile(RasterFormatCode format) {
  const std::uint32_t components = format.components();
  const CSBuiltinProfile output = format.additive() && components == 3 ? CSBuiltinProfile::SRGBOutput
                                  : components == 1                    ? CSBuiltinProfile::GrayOutput
                                  : components == 3                    ? CSBuiltinProfile::SCMYOutput
                                                                       : CSBuiltinProfile::SwopPureBlack;
  return profiles_.CSProfileCacheOpen(CSBuiltinProfileBytes(output));
}

XPSResult XPSDeviceColors::XPSSetColor(XPSJob& job, PDIState& state, std::string_view text) {
  XPSParsedColor color;
  if (const XPSResult parsed = XPSParseColor(text, color); parsed != XPSResult::Ok) {
    return XPSFail(job.log, parsed, "Bad color \"%s\"", text);
  }
  // The source: sRGB by its formulas, or the ContextColor's own profile.
  CSConversionSide from{nullptr, kSRGBId};
  std::shared_ptr<DLColorSpace> space = sourceSpace_;
  std::array<std::uint8_t, 8> source{};
  std::uint32_t channels = 3;
  if (color.space == XPSParsedColor::Space::Context) {
    const ContextProfile* context = nullptr;
    RETURN_IF_FAILED(contextProfile(job, color.profile, context));
    from.profile = context->profile;
    space = context->space;
    const int expected = CSChannelCount(from.profile->header().colorSpace);
    if (expected <= 0 || static_cast<std::uint32_t>(expected) != color.count)
      return XPSFail(job.log, XPSResult::InvalidValue, "The colour \"%s\" has %u values for a profile of %d channels",
                     text, color.count, expected);
    channels = color.count;
  }
  for (std::uint32_t i = 0; i < channels; ++i) {
    const float value =
        color.space == XPSParsedColor::Space::ScRGB ? srgbEncoded(color.components[i]) : color.components[i];
    source[i] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255));
  }
  const std::shared_ptr<DLRenderDevice>& target = state.currentDevice();
  if (transparent_ && space) {
    // The page converts the colour itself, through the blend space where it composites.
    if (target) {
      if (target->DLSetColorSpace(space) != DLResult::Ok ||
          target->DLSetColor(std::span(source).first(channels)) != DLResult::Ok)
        return XPSResult::DLError;
    }
  } else {
    const RasterFormatCode format = job.pageFormat;
    std::array<std::uint8_t, 8> device{};
    const std::uint32_t components = format.components();
    if (format.additive() && components == 3 && !from.profile) {
      std::copy_n(source.begin(), 3, device.begin());
    } else {
      const CSConversionSide to{deviceProfile(format)};
      if (!to.profile ||
          RMConvPixels(tables_, from, to, {1, kEightBitRun, source.data()}, {1, kEightBitRun, device.data()}) != 0) {
        return XPSFail(job.log, XPSResult::RMError, "The colour \"%s\" could not be converted", text);
      }
    }
    if (target && target->DLSetColor(std::span(device).first(components)) != DLResult::Ok) return XPSResult::DLError;
  }
  if (!target) return XPSResult::Ok;
  if (color.alpha < 1 && state.PDIRsetCA(state.PDIRcurrentCA() * color.alpha) != PDIResult::Ok) {
    return XPSResult::PDIError;
  }
  return XPSResult::Ok;
}

XPSResult XPSDeviceColors::XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) {
  space = transparent_ ? blendSpace_ : nullptr;
  if (space) return XPSResult::Ok;
  return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "An opaque page has no blend space");
}

XPSResult XPSDeviceColors::XPSBeginPage(XPSJob& job, RasterFormatCode format, bool transparent) {
  const auto make = [&](std::uint32_t id, RasterFormatCode spaceFormat, DLSpaceType type) {
    return memory_.makeShared<DLColorSpace>(DLColorSpace{id, spaceFormat, type, nullptr});
  };
  transparent_ = false;
  const RasterFormatCode device = RasterFormatCode::make(format.components(), 8, 8, format.additive(), false);
  if (!deviceSpace_ || deviceSpace_->format != device) deviceSpace_ = make(kDeviceSpaceId, device, DLSpaceType::Device);
  if (!blendSpace_) blendSpace_ = make(kSRGBId, format::kRgb8, DLSpaceType::Blend);
  if (!sourceSpace_) sourceSpace_ = make(kSRGBId, format::kRgb8, DLSpaceType::Source);
  if (!deviceSpace_ || !blendSpace_ || !sourceSpace_)
    return XPSFail(job.log, XPSResult::OutOfMemory, "The page's colour spaces could not be made");
  if (!deviceProfile(device))
    return XPSFail(job.log, XPSResult::ColorInitError, "No output profile for the page's colorants");
  transparent_ = transparent;
  return XPSResult::Ok;
}

std::array<std::uint8_t, 16> XPSDeviceColors::XPSWhiteOf(const DLColorSpace& space) {
  std::array<std::uint8_t, 16> white{};
  white.fill(space.format.additive() ? 0xFF : 0x00);
  return white;
}

bool XPSDeviceColors::sideOf(const DLColorSpace& space, CSConversionSide& side) {
  side = {};
  if (space.spaceId == kSRGBId || space.spaceId == kSCRGBId || space.spaceId == kLabId ||
      space.spaceId == kLinearGrayId) {
    side.formulaId = space.spaceId;
    return true;
  }
  if (space.spaceId == kDeviceSpaceId) {
    // An RGB device takes sRGB as it is.
    if (space.format.additive() && space.format.components() == 3) {
      side.formulaId = kSRGBId;
      return true;
    }
    side.profile = deviceProfile(space.format);
    return side.profile != nullptr;
  }
  for (const ContextProfile& known : contextProfiles_) {
    if (known.space->spaceId == space.spaceId) {
      side.profile = known.profile;
      return true;
    }
  }
  return false;
}

DLResult XPSDeviceColors::convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter*,
                                        std::uint32_t, const std::uint8_t* source, std::uint8_t* destination,
                                        std::size_t count) {
  if (from.bytesPerComponent() != 1 || to.bytesPerComponent() != 1) return DLResult::ColorUnsupported;
  CSConversionSide in;
  CSConversionSide out;
  if (!sideOf(from, in) || !sideOf(to, out)) return DLResult::ColorUnsupported;
  if (!in.profile && !out.profile && in.formulaId == out.formulaId) {
    if (from.bytesPerColor() != to.bytesPerColor()) return DLResult::ColorUnsupported;
    std::memmove(destination, source, count * to.bytesPerColor());
    return DLResult::Ok;
  }
  // Runs are counted in 32 bits.
  constexpr std::size_t kMaxRun = std::size_t{1} << 30;
  while (count > 0) {
    const std::size_t run = std::min(count, kMaxRun);
    const auto pixels = static_cast<std::uint32_t>(run);
    if (RMConvPixels(tables_, in, out, {pixels, kEightBitRun, const_cast<std::uint8_t*>(source)},
                     {pixels, kEightBitRun, destination}) != 0)
      return DLResult::ColorUnsupported;
    source += run * from.bytesPerColor();
    destination += run * to.bytesPerColor();
    count -= run;
  }
  return DLResult::Ok;
}

DLResult XPSDeviceColors::convertRamp(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                                      std::span<const std::int64_t> start, std::span<const std::int64_t> step,
                                      std::size_t count, std::uint8_t* destination) {
  const std::uint32_t components = from.format.components();
  if (from.bytesPerComponent() != 1 || start.size() < components || step.size() < components)
    return DLResult::ColorUnsupported;
  pmBuffer<std::uint8_t> samples;
  if (!samples.allocate(memory_, count * components + 1)) return DLResult::OutOfMemory;
  // 16.16 sample values, rounded and held to 0..255.
  for (std::uint32_t k = 0; k < components; ++k) {
    std::int64_t value = start[k];
    for (std::size_t i = 0; i < count; ++i, value += step[k]) {
      samples.data()[i * components + k] =
          static_cast<std::uint8_t>(std::clamp<std::int64_t>((value + 0x8000) >> 16, 0, 255));
    }
  }
  return convertPixels(from, to, converter, 0, samples.data(), destination, count);
}

XPSResult XPSDeviceColors::XPSPageScreens(XPSJob& job, RasterFormatCode format,
                                          std::span<const std::shared_ptr<DLScreen>>& screens) {
  screens = {};
  const std::uint32_t bits = format.bitsPerComponent();
  if (bits >= 8) return XPSResult::Ok;
  if (bits != 1 && bits != 2 && bits != 4)
    return XPSFail(job.log, XPSResult::InvalidParameter, "No halftone screens for %u bits a component", bits);
  if (screenBits_ != bits) {
    screenBits_ = 0;
    const std::array<CSBuiltinScreen, 4> builtin = CSBuiltinScreens(CSScreenFamily::Graphics);
    const CSBuiltinResourceSet& resources = CSBuiltinResources();
    for (std::size_t i = 0; i < builtin.size(); ++i) {
      const CSBuiltinScreen& screen = builtin[i];
      if (screen.levels != 1 || screen.thresholds.empty())
        return XPSFail(job.log, XPSResult::ColorInitError, "The built-in screen of colorant %zu is not usable", i);
      // One threshold a cell: compared at 1 bit, and at 2 and 4 bits the distance to it picks the level.
      screens_[i] =
          bits == 1
              ? DLScreenCreateThreshold(memory_, screenIds_, screen.width, screen.height, 0, screen.thresholds)
              : DLScreenCreateMultiLevel(memory_, screenIds_, 0, bits == 2 ? *resources.levels2 : *resources.levels4,
                                         screen.thresholds, screen.width, screen.height, bits);
      if (!screens_[i]) return XPSFail(job.log, XPSResult::OutOfMemory, "The halftone screens could not be made");
    }
    screenBits_ = bits;
  }
  screens = screens_;
  return XPSResult::Ok;
}

}  // namespace xpsrender
