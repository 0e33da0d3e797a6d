#include "xps/content/device_colors.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "color/builtin_data.h"
#include "color/builtin_resources.h"
#include "color/icc/profile_source.h"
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

XPSResult XPSDeviceColors::contextProfile(XPSJob& job, std::string_view name, std::shared_ptr<CSProfile>& profile) {
  for (const auto& [known, cached] : contextProfiles_) {
    if (known == name) {
      profile = cached;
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
    profile = profiles_.CSProfileCacheOpen(ByteSpan(bytes.data(), bytes.size()));
    if (!profile) return XPSFail(job.log, XPSResult::InvalidProfile, "The colour profile \"%s\" cannot be used", name);
    contextProfiles_.emplace_back(std::pmr::string(name, &memory_), profile);
    return XPSResult::Ok;
  });
}

XPSResult XPSDeviceColors::XPSSetColor(XPSJob& job, PDIState& state, std::string_view text) {
  XPSParsedColor color;
  if (const XPSResult parsed = XPSParseColor(text, color); parsed != XPSResult::Ok) {
    return XPSFail(job.log, parsed, "Bad color \"%s\"", text);
  }
  // The source: sRGB by its formulas, or the ContextColor's own profile.
  CSConversionSide from{nullptr, kSRGBId};
  std::array<std::uint8_t, 8> source{};
  std::uint32_t channels = 3;
  if (color.space == XPSParsedColor::Space::Context) {
    RETURN_IF_FAILED(contextProfile(job, color.profile, from.profile));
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
  const RasterFormatCode format = job.pageFormat;
  std::array<std::uint8_t, 8> device{};
  const std::uint32_t components = format.components();
  if (format.additive() && components == 3 && !from.profile) {
    std::copy_n(source.begin(), 3, device.begin());
  } else {
    const CSBuiltinProfile output = format.additive() && components == 3 ? CSBuiltinProfile::SRGBOutput
                                    : components == 1                    ? CSBuiltinProfile::GrayOutput
                                    : components == 3                    ? CSBuiltinProfile::SCMYOutput
                                                                         : CSBuiltinProfile::SwopPureBlack;
    const CSConversionSide to{profiles_.CSProfileCacheOpen(CSBuiltinProfileBytes(output))};
    if (!to.profile ||
        RMConvPixels(tables_, from, to, {1, kEightBitRun, source.data()}, {1, kEightBitRun, device.data()}) != 0) {
      return XPSFail(job.log, XPSResult::RMError, "The colour \"%s\" could not be converted", text);
    }
  }
  const std::shared_ptr<DLRenderDevice>& target = state.currentDevice();
  if (!target) return XPSResult::Ok;
  if (target->DLSetColor(std::span(device).first(components)) != DLResult::Ok) return XPSResult::DLError;
  if (color.alpha < 1 && state.PDIRsetCA(state.PDIRcurrentCA() * color.alpha) != PDIResult::Ok) {
    return XPSResult::PDIError;
  }
  return XPSResult::Ok;
}

XPSResult XPSDeviceColors::XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) {
  space.reset();
  return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "Transparency groups have no blend space yet");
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
