/*
 * Turns the colour text of page content into values for the render device and converts pixels
 * between colour spaces. XPSBeginPage has to come first: it realises a converter for each object
 * kind and sets the intent, the blend, device and source spaces that later calls share.
 * XPSSetColor then parses a text, finds its source space and hands bytes to setSource, which
 * converts them on an opaque page and passes them on with their space on a transparent one. Single
 * colours, pixel runs, ramps and kept routes all take their way from routeOf, so they agree on
 * when values are kept and when profiles apply.
 */
#include "xps/content/device_colors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/ascii.h"
#include "base/buffer.h"
#include "color/builtin_data.h"
#include "color/icc/profile_source.h"
#include "graphics/state.h"
#include "xps/container/part_name.h"
#include "xps/job.h"
#include "xps/package/content_types.h"
#include "xps/package/package.h"
#include "xps/ticket/settings.h"

namespace xpsrender {
namespace {

// A decimal number read digit by digit in single precision, as the colour syntax reads it: the
// digits before the point accumulated, then each after it added at its scale.
struct DecimalDigits {
  // The sum so far. The whole digits have to be finished before the first fraction digit, since
  // whole() multiplies everything gathered by ten.
  float value = 0;
  // The weight of the next fraction digit. It shrinks by a rounded single-precision 0.1 at each
  // step, so .25 adds 2 * 0.1 and then 5 * roughly 0.01; XPSReadBackColorValue repeats these
  // roundings by using the same type.
  float scale = 0.1F;
  void whole(int digit) { value = value * 10 + static_cast<float>(digit); }
  void fraction(int digit) {
    value += static_cast<float>(digit) * scale;
    scale *= 0.1F;
  }
};

// Up to `maximum` values in [low, high], separated by white space and commas: digits accumulated
// in single precision, an optional sign, fraction and exponent.
XPSResult parseChannels(std::string_view text, std::size_t maximum, float low, float high, std::array<float, 9>& values,
                        std::uint32_t& count) {
  // The count grows as values are stored, so after a failure it tells how many were read before
  // the bad one.
  count = 0;
  skipSpace(text);
  // Reading ends at the maximum and leaves the remaining text unread, without an error; a caller
  // that must refuse surplus values asks for more than it accepts and checks the count.
  while (!text.empty() && count < maximum) {
    skipSpace(text);
    const bool negative = skipCharacter(text, '-');
    if (!negative) skipCharacter(text, '+');
    DecimalDigits number;
    bool digits = false;
    for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1), digits = true)
      number.whole(text.front() - '0');
    if (skipCharacter(text, '.')) {
      for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1), digits = true)
        number.fraction(text.front() - '0');
    }
    // Digits on either side of the point are enough, so "5." and ".5" pass, while a lone sign or
    // point is refused.
    if (!digits) return XPSResult::InvalidValue;
    float value = number.value;
    if (skipCharacter(text, 'e') || skipCharacter(text, 'E')) {
      const bool down = skipCharacter(text, '-');
      if (!down) skipCharacter(text, '+');
      // An exponent letter commits the number to an exponent: "1e" and "1e+" are refused, not read
      // as 1.
      if (text.empty() || !isDigit(text.front())) return XPSResult::InvalidValue;
      int exponent = 0;
      // The cap at 100 keeps a long exponent from overflowing the int while its digits are still
      // consumed.
      for (; !text.empty() && isDigit(text.front()); text.remove_prefix(1))
        exponent = std::min(exponent * 10 + (text.front() - '0'), 100);
      // The power is taken in double precision, where 10^100 still fits, and the result is cut to
      // a billion either way before it narrows to float.
      value = static_cast<float>(std::clamp(value * std::pow(10.0, down ? -exponent : exponent), -1e9, 1e9));
    }
    // Values out of range are clamped, not refused: with a range of 0 to 1, 1.5 becomes 1 and -0.2
    // becomes 0.
    values[count++] = std::clamp(negative ? -value : value, low, high);
    skipSpace(text);
    // At most one comma is taken between two values, so "1,,2" fails at the second comma for want
    // of digits.
    skipCharacter(text, ',');
  }
  return XPSResult::Ok;
}

// A profile URI of the ticket: the ticket keeps a Value's text as written, with the blanks and line
// breaks that its writer put around it, and no URI has those.
std::string_view ticketUri(const SettingText& text) { return text ? XPSTrimWhitespace(*text) : std::string_view(); }

// Linear scRGB to the sRGB transfer curve.
float srgbEncoded(float linear) {
  // Light outside 0 to 1 is cut off first, which also keeps the power from a negative base. A
  // linear 0.5 comes out near 0.735, which sourceOf stores as the byte 188.
  const float c = std::clamp(linear, 0.0F, 1.0F);
  return c <= 0.0031308F ? c * 12.92F : 1.055F * std::pow(c, 1 / 2.4F) - 0.055F;
}

}  // namespace

// Gives the value that a float would have after being written as decimal text and read again by
// parseChannels, without making the text. Infinities and NaN have no such reading and give
// nullopt.
std::optional<float> XPSReadBackColorValue(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  const float magnitude = std::fabs(value);
  // Magnitudes at or over the limit take the limit itself, as the parser's clamp would give, and
  // so they never reach the integer conversion below.
  float read = kMostScRGB;
  if (magnitude < kMostScRGB) {
    // Seven decimals, rounded as the text rounds them: to the nearest, ties to even. The product
    // is exact in double precision (24 bits of the float by the 24 of 10^7).
    constexpr std::uint32_t kScale = 10'000'000;
    // For example, 0.25 becomes 2500000 and 1.5 becomes 15000000; below 8 the count stays under 80
    // million, well within 32 bits.
    const auto decimals = static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(magnitude) * kScale));
    DecimalDigits number;
    number.whole(static_cast<int>(decimals / kScale));  // a single digit below 8
    // Feeds the seven decimals from the tenths down. For 15000000 the first place is 1000000,
    // which gives 15 % 10 = 5, and the six places after it give 0.
    for (std::uint32_t place = kScale / 10; place > 0; place /= 10)
      number.fraction(static_cast<int>(decimals / place % 10));
    // Rounding to seven decimals can lift a value just under the limit past it, so the limit is
    // applied again.
    read = std::min(number.value, kMostScRGB);
  }
  // The text carries the sign of every negative value, zero included.
  return std::signbit(value) ? -read : read;
}

// Reads the three colour forms: "#" with hex digits, "sc#" with linear values, and "ContextColor"
// with a profile name and its channels. Text of no known form is WrongType, and a known form with
// bad numbers is InvalidValue. After a failure the colour may be partly filled.
XPSResult XPSParseColor(std::string_view text, XPSParsedColor& color) {
  color = {};
  // Drops leading characters that cannot begin a colour, not just blanks. A hex digit ends the
  // skipping too, so a word such as "red" stops at its "e" and is then refused as WrongType.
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
    // A longer run has already shifted its first digits out of the 32 bits, so it is the digit
    // count, not the value, that refuses it. Text after the digits is not looked at.
    if (digits != 6 && digits != 8) return XPSResult::WrongType;
    // Eight digits carry the alpha in the top byte: "#80FF0000" gives an alpha of 128/255, about
    // 0.502, and components 1, 0, 0. Six digits leave the alpha as the reset above set it.
    if (digits == 8) color.alpha = static_cast<float>(value >> 24) / 255;
    for (int i = 0; i < 3; ++i) color.components[i] = static_cast<float>((value >> (16 - 8 * i)) & 0xFF) / 255;
    color.count = 3;
    return XPSResult::Ok;
  }
  if (text.starts_with("sc#")) {
    text.remove_prefix(3);
    std::array<float, 9> values{};
    std::uint32_t count = 0;
    // Up to eight values are read although three or four are valid, so that five to eight fail the
    // count check instead of being cut to four unnoticed.
    RETURN_IF_FAILED(parseChannels(text, 8, -kMostScRGB, kMostScRGB, values, count));
    if (count != 3 && count != 4) return XPSResult::InvalidValue;
    // With four values the first is the alpha and the colour starts at index 1; with three it
    // starts at 0.
    const std::uint32_t first = count - 3;
    // The parse range is that of scRGB components, so the alpha needs its own cut to 0 to 1. The
    // components keep values outside that range.
    if (count == 4) color.alpha = std::clamp(values[0], 0.0F, 1.0F);
    std::copy_n(values.begin() + first, 3, color.components.begin());
    color.count = 3;
    color.space = XPSParsedColor::Space::ScRGB;
    return XPSResult::Ok;
  }
  if (text.starts_with("ContextColor")) {
    text.remove_prefix(12);
    skipSpace(text);
    // The name runs up to the next white space, or to the end of the text when there is none. It
    // is a view into the caller's text and holds no longer than that text does.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n"), text.size());
    color.profile = text.substr(0, end);
    // An alpha and up to eight channels.
    std::array<float, 9> values{};
    std::uint32_t count = 0;
    RETURN_IF_FAILED(parseChannels(text.substr(end), values.size(), 0, 1, values, count));
    color.space = XPSParsedColor::Space::Context;
    // The first value is the alpha and the others are channels: 1, 0.2, 0.4, 0.6, 0 gives alpha 1
    // and four channels. A name without values is still Ok here, with a count of 0, and is left
    // for contextSpace to judge against the profile.
    if (count > 0) {
      color.alpha = values[0];
      std::copy_n(values.begin() + 1, count - 1, color.components.begin());
      color.count = count - 1;
    }
    return XPSResult::Ok;
  }
  return XPSResult::WrongType;
}

// Appends the bytes of a profile part to the vector, after checking that the part exists and has
// the content type of a profile. The vector is not cleared first, and a failure while reading can
// leave part of the data in it, so callers pass a fresh one and drop it on failure.
XPSResult XPSGetICCProfileData(XPSJob& job, std::string_view name, std::pmr::vector<std::uint8_t>& bytes) {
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
  return XPSInputStreamDrain(*stream, [&](ByteSpan run) {
    // Compares with the room that is left, so that no sum can overflow. This needs a vector that
    // starts at or below the limit, as the empty ones passed in this file do.
    if (run.size() > kMaxProfileBytes - bytes.size())
      return XPSFail(job.log, XPSResult::LimitExceeded, "The colour profile \"%s\" is too large", name);
    bytes.insert(bytes.end(), run.begin(), run.end());
    return XPSResult::Ok;
  });
}

// Finds the source space of a ContextColor's profile, reading the part when its name is first
// used. A failed profile is not remembered, so its next use tries the part again and logs again.
XPSResult XPSDeviceColors::contextProfile(XPSJob& job, std::string_view name, ContextProfile*& found) {
  found = nullptr;
  // The key is the name as the colour text wrote it, not the resolved part, so a repeated colour
  // needs neither resolving nor reading.
  if (const auto known = contextNames_.find(name); known != contextNames_.end()) {
    found = &contextProfiles_[known->second];
    return XPSResult::Ok;
  }
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // The page content names every profile from the root, whatever part the colour was written in.
    std::pmr::string part(&memory_);
    if (!name.starts_with('/') || !XPSPartNameResolve("", name, part))
      return XPSFail(job.log, XPSResult::InvalidValue, "The colour profile \"%s\" is not named from the root", name);
    std::pmr::vector<std::uint8_t> bytes(&memory_);
    RETURN_IF_FAILED(XPSGetICCProfileData(job, part, bytes));
    std::shared_ptr<CSProfile> profile = profiles_.CSProfileCacheOpen(ByteSpan(bytes.data(), bytes.size()));
    const RasterFormatCode format =
        profile ? RMFormatFromICCSpace(profile->header().colorSpace, 8) : RasterFormatCode(format::kNone);
    std::shared_ptr<RMSpaceRef> node =
        format.valid() ? CSProfileRef(context_, 1, {bytes.data(), bytes.size()}, format) : nullptr;
    // A missing node covers three cases: data that does not open as a profile, a colour space
    // without a raster format, and a profile that CSProfileRef turned down. Running out of space
    // ids is reported in the same way.
    if (!node || nextContextId_ > kLastDynamicId)
      return XPSFail(job.log, XPSResult::InvalidProfile, "The colour profile \"%s\" cannot be used", name);
    // The id is taken once the node exists, so a refused profile uses none up. routeOf compares
    // these ids, so two spaces must not share one by accident.
    node->spaceId = nextContextId_++;
    auto space = memory_.makeShared<DLColorSpace>(DLColorSpace{node->spaceId, format, DLSpaceType::Source, node});
    if (!space) return XPSResult::OutOfMemory;
    // The map stores this position, taken before the list grows. The list grows first, so a name
    // in the map leads to a complete entry even when memory runs out between the two steps.
    const std::size_t index = contextProfiles_.size();
    contextProfiles_.push_back(ContextProfile{std::move(space)});
    contextNames_.emplace(name, index);
    found = &contextProfiles_[index];
    return XPSResult::Ok;
  });
}

// Reduces a parsed colour to the bytes that setSource takes. Linear scRGB is encoded first,
// because its bytes are read in the sRGB source space: 0.5 as scRGB gives 188, while 0.5 as sRGB
// gives 128. The caller's channel count must not exceed the components of a parsed colour.
XPSDeviceColors::SourceColor XPSDeviceColors::sourceOf(const XPSParsedColor& color, std::uint32_t channels) {
  SourceColor source;
  source.alpha = color.alpha;
  for (std::uint32_t i = 0; i < channels; ++i) {
    const float value =
        color.space == XPSParsedColor::Space::ScRGB ? srgbEncoded(color.components[i]) : color.components[i];
    source.values[i] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0F, 1.0F) * 255));
  }
  return source;
}

// A memory of one colour, matched byte for byte, so a different spelling of the same colour is
// parsed anew. A size of zero means that nothing is kept yet.
bool XPSDeviceColors::RecentColor::find(std::string_view text, SourceColor& source) const {
  if (size_ == 0 || text.size() != size_ || std::memcmp(text.data(), text_.data(), size_) != 0) return false;
  source = source_;
  return true;
}

void XPSDeviceColors::RecentColor::keep(std::string_view text, const SourceColor& source) {
  // A text too long for the buffer is passed over and the earlier entry stays valid, since its
  // text, size and source are left unchanged together.
  if (text.empty() || text.size() > text_.size()) return;
  std::memcpy(text_.data(), text.data(), text.size());
  size_ = text.size();
  source_ = source;
}

// Sets the current colour from its text. On a hit in recentColor_ the space and channel count keep
// their starting values, the sRGB source and 3, which is right because ContextColors are not kept
// there and the other forms have three components.
XPSResult XPSDeviceColors::XPSSetColor(XPSJob& job, PDIState& state, std::string_view text) {
  // The source: sRGB by its formulas, or the ContextColor's own profile.
  std::shared_ptr<DLColorSpace> space = sourceSpace_;
  SourceColor source;
  std::uint32_t channels = 3;
  if (!recentColor_.find(text, source)) {
    XPSParsedColor color;
    if (const XPSResult parsed = XPSParseColor(text, color); parsed != XPSResult::Ok) {
      return XPSFail(job.log, parsed, "Bad color \"%s\"", text);
    }
    RETURN_IF_FAILED(contextSource(job, text, color, space, channels));
    source = sourceOf(color, channels);
    // A ContextColor's values depend on its profile as well as its text.
    if (color.space != XPSParsedColor::Space::Context) recentColor_.keep(text, source);
  }
  const XPSResult set = setSource(state, std::move(space), source, channels);
  // setSource does not know the text and logs nothing. The two failures that concern the colour
  // itself are worded here; DLError and PDIError go back as they are.
  if (set == XPSResult::RMError)
    return XPSFail(job.log, XPSResult::RMError, "The colour \"%s\" could not be converted", text);
  if (set == XPSResult::ColorInitError) return XPSFail(job.log, set, "No colour set-up for the page");
  return set;
}

// Takes alpha, red, green and blue directly and skips the text, but passes each value through
// XPSReadBackColorValue so that the bytes match those of the written colour. {1, 0.5, 0.5, 0.5}
// ends as opaque 188, 188, 188.
XPSResult XPSDeviceColors::XPSSetComputedColor(XPSJob& job, PDIState& state, const std::array<float, 4>& values) {
  // As XPSParseColor reads "sc#A,R,G,B".
  XPSParsedColor color;
  color.space = XPSParsedColor::Space::ScRGB;
  color.count = 3;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::optional<float> read = XPSReadBackColorValue(values[i]);
    if (!read) return XPSContentColors::XPSSetComputedColor(job, state, values);  // fails as its text does
    if (i == 0)
      color.alpha = std::clamp(*read, 0.0F, 1.0F);
    else
      color.components[i - 1] = *read;
  }
  const XPSResult set = setSource(state, sourceSpace_, sourceOf(color, 3), 3);
  // Success and the device's own failures end here. A failed conversion or a missing set-up goes
  // through the base class below instead, for the sake of its message.
  if (set != XPSResult::RMError && set != XPSResult::ColorInitError) return set;
  // Failures name the colour as its text.
  return XPSContentColors::XPSSetComputedColor(job, state, values);
}

// Hands the colour to the current device and applies its alpha. A transparent page gives the
// device the source space with the unconverted values; an opaque one converts to device values
// first. Calls before a successful XPSBeginPage end in ColorInitError when a space is missing.
XPSResult XPSDeviceColors::setSource(PDIState& state, std::shared_ptr<DLColorSpace> space, const SourceColor& source,
                                     std::uint32_t channels) {
  if (!space || !deviceSpace_) return XPSResult::ColorInitError;
  const std::span<const std::uint8_t> values = std::span(source.values).first(channels);
  const std::shared_ptr<DLRenderDevice>& target = state.currentDevice();
  if (transparent_) {
    // The page converts the colour itself, through the blend space where it composites.
    if (target) {
      if (target->DLSetColorSpace(std::move(space)) != DLResult::Ok || target->DLSetColor(values) != DLResult::Ok)
        return XPSResult::DLError;
    }
  } else {
    std::array<std::uint8_t, 16> device{};
    // The table belongs to the object kind last given to XPSSetObjectKind, so the same text can
    // give different device values for glyphs and for images. The conversion runs even without a
    // device, so a colour that cannot be converted is still reported.
    const std::shared_ptr<DLColorConverter> table = XPSObjectConverter(current_);
    if (convertPixels(*space, *deviceSpace_, table.get(), 0, values.data(), device.data(), 1) != DLResult::Ok)
      return XPSResult::RMError;
    if (target && target->DLSetColor(std::span(device).first(deviceSpace_->bytesPerColor())) != DLResult::Ok)
      return XPSResult::DLError;
  }
  if (!target) return XPSResult::Ok;
  // The alpha multiplies the one in force: 0.5 under 0.5 gives 0.25. Setting a second colour
  // without restoring the state in between would multiply again, so the caller has to scope it.
  if (source.alpha < 1 && state.PDIRsetCA(state.PDIRcurrentCA() * source.alpha) != PDIResult::Ok) {
    return XPSResult::PDIError;
  }
  return XPSResult::Ok;
}

// Finds the space in which a ContextColor's values are to be read: its profile's when the counts
// agree, otherwise a default for the count that was written. The text may be empty, as it is from
// convertColor, and then the message names just the counts and the profile.
XPSResult XPSDeviceColors::contextSpace(XPSJob& job, std::string_view text, const XPSParsedColor& color,
                                        std::shared_ptr<DLColorSpace>& space) {
  ContextProfile* context = nullptr;
  RETURN_IF_FAILED(contextProfile(job, color.profile, context));
  space = context->space;
  const std::uint32_t expected = space->format.components();
  if (expected == color.count) return XPSResult::Ok;
  // Values that do not fit their profile are read in the source space of their own count, as
  // samples without a profile are: the page's source profile of that kind, else the built-in one.
  if (color.count != 1 && color.count != 3 && color.count != 4) {
    XPSLog(job.log, XPSResult::UnsupportedColorSpace, "Unsupported number of color components: %d",
           static_cast<int>(color.count));
    return XPSFail(job.log, XPSResult::InternalError, "A colour of %u values for the profile \"%s\" of %u channels",
                   color.count, color.profile, expected);
  }
  RETURN_IF_FAILED(defaultSource(job, color.count, space));
  // One bit for each count, so a count of 3 sets bit value 8. The mismatch is then logged once for
  // each profile and count, not for each use of such a colour.
  const std::uint32_t bit = 1U << color.count;
  if ((context->warned & bit) == 0) {
    context->warned |= bit;
    if (text.empty())
      XPSLog(job.log, XPSResult::Ok,
             "A colour of %u values for the profile \"%s\" of %u channels is read in the default space of %u",
             color.count, color.profile, expected, color.count);
    else
      XPSLog(job.log, XPSResult::Ok,
             "The colour \"%s\" has %u values for the profile \"%s\" of %u channels; the default space of %u is used",
             text, color.count, color.profile, expected, color.count);
  }
  return XPSResult::Ok;
}

// Gives the space for samples of one, three or four channels that have no fitting profile. Three
// channels without a page profile share the sRGB source space; the rest are made on first use and
// kept.
XPSResult XPSDeviceColors::defaultSource(XPSJob& job, std::uint32_t count, std::shared_ptr<DLColorSpace>& space) {
  std::shared_ptr<CSProfile> page = XPSSourceProfile(count);
  if (count == 3 && !page) {
    space = sourceSpace_;
    if (!space) return XPSFail(job.log, XPSResult::ColorInitError, "No colour set-up for the page");
    return XPSResult::Ok;
  }
  // Slots 0, 1 and 2 stand for one, three and four channels.
  DefaultSource& kept = defaultSources_[count == 1 ? 0 : count == 3 ? 1 : 2];
  // The page's source profile is part of the match, so a page with another one, or with none, gets
  // a new space instead of the one kept from an earlier page.
  if (kept.space && kept.page == page) {
    space = kept.space;
    return XPSResult::Ok;
  }
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    // Without a page profile the count can only be 1 or 4 here, since three channels have returned
    // above; hence the choice between two built-in profiles.
    const ByteSpan bytes =
        page ? page->bytes()
             : CSBuiltinProfileBytes(count == 1 ? CSBuiltinProfile::GrayInput : CSBuiltinProfile::SwopInput);
    const std::shared_ptr<CSProfile> profile = page ? page : profiles_.CSProfileCacheOpen(bytes);
    const RasterFormatCode format =
        profile ? RMFormatFromICCSpace(profile->header().colorSpace, 8) : RasterFormatCode(format::kNone);
    // A profile whose format has another number of components is turned down, as the values would
    // then be read at the wrong stride.
    std::shared_ptr<RMSpaceRef> node =
        format.valid() && format.components() == count ? CSProfileRef(context_, 1, bytes, format) : nullptr;
    if (!node || nextContextId_ > kLastDynamicId)
      return XPSFail(job.log, XPSResult::ColorInitError, "No default source space of %u channels", count);
    node->spaceId = nextContextId_++;
    auto made = memory_.makeShared<DLColorSpace>(DLColorSpace{node->spaceId, format, DLSpaceType::Source, node});
    if (!made) return XPSResult::OutOfMemory;
    // The slot is replaced after everything has succeeded, so a failure leaves the earlier space
    // in it.
    kept = DefaultSource{std::move(page), made};
    space = std::move(made);
    return XPSResult::Ok;
  });
}

// Changes the space and the channel count for ContextColors alone. For the other forms the
// caller's values stand, so XPSSetColor fills in the sRGB source and 3 beforehand.
XPSResult XPSDeviceColors::contextSource(XPSJob& job, std::string_view text, const XPSParsedColor& color,
                                         std::shared_ptr<DLColorSpace>& space, std::uint32_t& channels) {
  if (color.space == XPSParsedColor::Space::Context && !matchUri_.empty() && deviceSpace_ &&
      color.count == deviceSpace_->format.components() && equalsIgnoringCase(color.profile, matchUri_)) {
    // A colour of the device's own profile, matched to the device default, is device values.
    space = deviceSpace_;
    channels = color.count;
  } else if (color.space == XPSParsedColor::Space::Context) {
    RETURN_IF_FAILED(contextSpace(job, text, color, space));
    channels = color.count;
  }
  return XPSResult::Ok;
}

// Converts one colour in floating point, for comparisons and for colours that are computed with,
// where the eight-bit way of setSource would lose precision. It writes no more values than the
// output span holds.
XPSResult XPSDeviceColors::convertColor(XPSJob& job, const XPSParsedColor& color, CSConversionSide to,
                                        std::span<float> out) {
  CSConversionSide from;
  if (color.space == XPSParsedColor::Space::Context) {
    std::shared_ptr<DLColorSpace> space;
    RETURN_IF_FAILED(contextSpace(job, {}, color, space));
    // No override is given, so the side comes from the space's own node or from its well-known id.
    if (!sideOf(*space, nullptr, from)) return XPSResult::RMError;
  } else {
    from.formulaId = color.space == XPSParsedColor::Space::ScRGB ? kSCRGBId : kSRGBId;
  }
  // Both ends carry the page's intent; whatever intent the caller or the profile's node had is
  // replaced.
  from.intent = intent_;
  to.intent = intent_;
  std::array<float, 8> in = color.components;
  // The same formula on both sides keeps the values, as the colour mathematics has no such way.
  if (!from.profile && !to.profile && from.formulaId == to.formulaId) {
    std::copy_n(in.begin(), std::min(out.size(), in.size()), out.begin());
    return XPSResult::Ok;
  }
  // One colour at full precision goes through the colour mathematics, not a sampled table.
  constexpr std::uint32_t kFloatRun = 31;
  std::array<float, 16> converted{};
  if (RMConvPixels(tables_, from, to, {1, kFloatRun, in.data()}, {1, kFloatRun, converted.data()}) != 0)
    return XPSResult::RMError;
  std::copy_n(converted.begin(), std::min(out.size(), converted.size()), out.begin());
  return XPSResult::Ok;
}

// Colours of the two formula spaces take their Lab values from recentLabs_. A ContextColor depends
// on its profile and is converted each time.
XPSResult XPSDeviceColors::labOf(XPSJob& job, const XPSParsedColor& color, std::array<float, 3>& lab) {
  if (color.space != XPSParsedColor::Space::Context) {
    lab = recentLabs_.lab(color);
    return XPSResult::Ok;
  }
  CSConversionSide to;
  to.formulaId = kLabId;
  return convertColor(job, color, to, lab);
}

// Converts into sRGB or scRGB and carries the alpha over unchanged. A ContextColor cannot be the
// target, because the call names no profile to convert into.
XPSResult XPSDeviceColors::XPSColorConv(XPSJob& job, const XPSParsedColor& color, XPSParsedColor::Space into,
                                        XPSParsedColor& converted) {
  if (into == XPSParsedColor::Space::Context)
    return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "XPSColorConv - a ContextColor is no target");
  converted = color;
  converted.space = into;
  if (color.space == into) return XPSResult::Ok;
  CSConversionSide to;
  to.formulaId = into == XPSParsedColor::Space::ScRGB ? kSCRGBId : kSRGBId;
  converted.count = RMComponentCount(to.formulaId);
  // The copied profile name would belong to the source colour; a formula space has none.
  converted.profile = {};
  const XPSResult code = convertColor(job, color, to, std::span(converted.components).first(converted.count));
  if (code == XPSResult::RMError)
    return XPSFail(job.log, XPSResult::RMInfoError, "Error from RMConvColor in XPSColorConv.");
  return code;
}

// Tells which formula the blend space follows, or nullopt when it comes from a profile. Before a
// blend space exists the answer is sRGB.
std::optional<XPSParsedColor::Space> XPSDeviceColors::XPSBlendFormulaSpace() const {
  if (!blendSpace_ || blendSpace_->spaceId == kSRGBId) return XPSParsedColor::Space::SRGB;
  if (blendSpace_->spaceId == kSCRGBId) return XPSParsedColor::Space::ScRGB;
  return std::nullopt;
}

// Compares two colours by alpha and then in Lab. A false result comes with Ok when they merely
// differ; a failed conversion returns its own code and leaves the result false.
XPSResult XPSDeviceColors::XPSColorsEquivalent(XPSJob& job, const XPSParsedColor& a, const XPSParsedColor& b,
                                               float tolerance, bool& equal) {
  equal = false;
  // The tolerance counts in hundredths for the alpha, so 2 allows a difference of 0.02. Checking
  // this first spares the Lab conversions for colours that already differ.
  if (std::fabs(a.alpha - b.alpha) > tolerance / 100) return XPSResult::Ok;
  std::array<float, 3> labA{}, labB{};
  if (const XPSResult code = labOf(job, a, labA); code != XPSResult::Ok)
    return XPSFail(job.log, code, "XPSColorsEquivalent - error from RMConvColor of color1: %d", static_cast<int>(code));
  if (const XPSResult code = labOf(job, b, labB); code != XPSResult::Ok)
    return XPSFail(job.log, code, "XPSColorsEquivalent - error from RMConvColor of color2: %d", static_cast<int>(code));
  equal = XPSLabAlike(labA, a.alpha, labB, b.alpha, tolerance);
  return XPSResult::Ok;
}

XPSResult XPSDeviceColors::XPSGetBlendSpace(XPSJob& job, std::shared_ptr<DLColorSpace>& space) {
  space = transparent_ ? blendSpace_ : nullptr;
  if (space) return XPSResult::Ok;
  return XPSFail(job.log, XPSResult::UnsupportedColorSpace, "An opaque page has no blend space");
}

// Object kinds count from 1 and the table from 0. Kinds outside the table give null, for which
// tableFor puts the graphics converter in its place.
std::shared_ptr<DLColorConverter> XPSDeviceColors::XPSObjectConverter(XPSObjectKind kind) {
  const auto index = static_cast<std::uint32_t>(kind);
  if (index < 1 || index > realised_.size()) return nullptr;
  return realised_[index - 1];
}

XPSResult XPSDeviceColors::XPSSetObjectKind(XPSJob& job, PDIState& state, XPSObjectKind kind) {
  // Recorded even when there is no device or nothing to send, because setSource picks its
  // converter by this kind.
  current_ = kind;
  const std::shared_ptr<DLRenderDevice>& device = state.currentDevice();
  // Sent already when the device it went to is this one and still lives: the pointers compare
  // without taking a reference, as every element asks, twice.
  const bool sameDevice = device && sentDevice_ == device.get() && !sentTo_.expired();
  if (!device || (kind == sentKind_ && sameDevice)) return XPSResult::Ok;
  const auto index = static_cast<std::uint32_t>(kind);
  // A kind without a converter of its own still has its class sent below, and the device keeps the
  // converter it had.
  if (index >= 1 && index <= realised_.size() && realised_[index - 1] != nullptr) {
    if (const PDIResult set = state.PDIRsetColorConverter(realised_[index - 1]); set != PDIResult::Ok)
      return XPSFail(job.log, XPSResult::PDIError, "The colour converter of object kind %u was refused (%u)",
                     static_cast<std::uint32_t>(kind), static_cast<std::uint32_t>(set));
  }
  if (device->DLSetObjectClass(static_cast<std::uint32_t>(kind), 0) != DLResult::Ok) {
    // Forgetting the device makes the next call send everything again, since what the device now
    // holds is uncertain.
    sentTo_.reset();
    return XPSFail(job.log, XPSResult::DLError, "The class of object kind %u was refused",
                   static_cast<std::uint32_t>(kind));
  }
  sentKind_ = kind;
  if (!sameDevice) {
    sentTo_ = device;
    sentDevice_ = device.get();
  }
  return XPSResult::Ok;
}

// Answers the colour manager's resource requests while setUpColor realises a kind. Outside that
// time job_ is null and the batch goes back untouched with 0, the value for success.
int XPSDeviceColors::RMRequestResources(std::span<RMResourceRequest> batch) {
  if (job_ == nullptr) return 0;
  const XPSResult answered = job_->device.XPSQueryColorResources(*job_, batch);
  if (answered == XPSResult::Ok) return 0;
  // The first failure is kept, so that setUpColor can return the device's own code instead of a
  // general one.
  if (deviceResult_ == XPSResult::Ok) deviceResult_ = answered;
  return 12;
}

int XPSDeviceColors::RMReleaseResources(std::span<RMResourceRequest> batch) {
  if (job_ == nullptr) return 0;
  const XPSResult released = job_->device.XPSReleaseColorResources(batch);
  if (released == XPSResult::Ok) return 0;
  // Shares the result with RMRequestResources, so whichever of the two failed first is the one
  // reported.
  if (deviceResult_ == XPSResult::Ok) deviceResult_ = released;
  return 12;
}

// Builds the converters of the object kinds, and the halftone screens when a component has fewer
// than eight bits. XPSBeginPage calls it when the format, the intent or the device profile
// changes, or when the device asks for it.
XPSResult XPSDeviceColors::setUpColor(XPSJob& job, RasterFormatCode format) {
  // Forgotten first and set again at the very end: if anything between fails, the next page finds
  // a different format and repeats the set-up instead of using half of one.
  format_ = format::kNone;
  realised_ = {};
  screens_ = {};
  context_.realised.clear();
  constexpr std::uint32_t kScreens = static_cast<std::uint32_t>(RMUsage::Screens);
  const bool screened = format.bitsPerComponent() < 8;
  // Which usages the device supplies: what it supplies is active, what it flags is asked of it in
  // one batch; the rest comes from the built-in resources.
  XPSScreenKinds kinds;
  for (std::uint32_t usage = 1; usage <= 4; ++usage) kinds.asked.add(usage);
  if (screened) kinds.asked.add(kScreens);
  if (const XPSResult asked = job.device.XPSQueryScreens(job, kinds); asked != XPSResult::Ok)
    return XPSFail(job.log, asked, "XPSColMgrInit did not initialize properly.");
  RMUsageLists lists;
  const auto copy = [](const XPSScreenKinds::List& from, RMUsageLists::List& to) {
    // The device's list may be longer than the colour manager's; what does not fit is left out.
    to.count = std::min<std::uint32_t>(from.count, to.usages.size());
    std::copy_n(from.kinds.begin(), to.count, to.usages.begin());
  };
  copy(kinds.asked, lists.listed);
  copy(kinds.supplied, lists.active);
  copy(kinds.flagged, lists.registered);
  if (const int setup = RMInfoSetup(device_, nullptr, 7, lists, format); setup != 0)
    return XPSFail(job.log, XPSResult::ColorInitError, "XPSColMgrInit did not initialize properly. (%d)", setup);
  const PDIDeviceBlock& block = job.pdi->deviceBlock();
  std::uint32_t x = RMResolutionCode(block.resolutionX);
  std::uint32_t y = RMResolutionCode(block.resolutionY);
  // If either axis has no resolution code, both take the fallback, so that a known and an assumed
  // value are not mixed.
  if (x == 0 || y == 0) x = y = 7;
  device_.resolutionX = x;
  device_.resolutionY = y;
  // Every usage starts from the page's intent, which the device's requests carry.
  device_.intents.fill(static_cast<std::uint32_t>(intent_));
  device_.intentOut = static_cast<std::uint32_t>(intent_);
  // XPSBeginPage compares this with the next page's intent to decide whether the set-up still
  // holds.
  setUpIntent_ = intent_;
  // The ticket's device profile takes the place of the device's and the built-in output spaces.
  if (deviceOverride_) {
    const int registered = RMRegisterColorSpace(context_, device_, 4, deviceOverride_->side.profile->bytes());
    if (registered != 0)
      return XPSFail(job.log, XPSResult::ColorInitError, "XPSColMgrInit did not initialize properly. (%d)", registered);
  }
  // Each kind of object is realised on its own: text and graphics print neutrals in black ink
  // alone, images in all inks, and each has its screens.
  job_ = &job;
  deviceResult_ = XPSResult::Ok;
  for (std::size_t k = 0; k < kinds_.size(); ++k) {
    // The clone is for kind k + 1, the same numbering that XPSObjectConverter undoes.
    kinds_[k] = RMInfoClone(device_, static_cast<std::uint32_t>(k + 1));
    const int result = RMInfoRealize(context_, kinds_[k], realised_[k]);
    // A converter without an output space counts as a failure, because XPSBeginPage builds the
    // device space on that slot and routeOf reads it for device ends.
    if (result != 0 || !realised_[k] || !realised_[k]->slot(RMSpaceTable::kOutputUsage)) {
      job_ = nullptr;
      // Converters realised before the failing one are dropped too, so no kind is left with a
      // converter from an incomplete set-up.
      realised_ = {};
      const XPSResult code = deviceResult_ != XPSResult::Ok ? deviceResult_ : XPSResult::ColorInitError;
      return XPSFail(job.log, code, "XPSColMgrInit did not initialize properly. (%d)", result);
    }
  }
  job_ = nullptr;
  if (context_.refusedAnswers > 0) {
    XPSLog(job.log, XPSResult::Ok, "The device's answer to %u colour resource requests was replaced by the default.",
           context_.refusedAnswers);
    // Cleared after the message, so the next set-up reports its own number.
    context_.refusedAnswers = 0;
  }
  if (screened) {
    // The graphics kind supplies the screens that XPSPageScreens gives out for the whole page.
    const std::shared_ptr<RMSpaceRef>& screens = realised_[kGraphics]->slot(kScreens);
    if (!screens || !screens->screens[0])
      return XPSFail(job.log, XPSResult::ColorInitError, "No halftone screens for the page");
    screens_ = screens->screens;
    // Colorants beyond the format's repeat the last one's screen.
    for (std::size_t c = format.components(); c < screens_.size(); ++c) screens_[c] = screens_[format.components() - 1];
  }
  format_ = format;
  return XPSResult::Ok;
}

// Reads and opens a profile named by the ticket. Unlike a ContextColor's name, the URI may be
// relative, and it is resolved against the root. The bytes come back with the profile because
// ticketProfile builds its node from them.
XPSResult XPSDeviceColors::openTicketProfile(XPSJob& job, std::string_view uri, std::pmr::vector<std::uint8_t>& bytes,
                                             std::shared_ptr<CSProfile>& profile) {
  // A ticket belongs to no part: its URIs are resolved from the package root.
  std::pmr::string part(&memory_);
  if (!XPSPartNameResolve("/", uri, part))
    return XPSFail(job.log, XPSResult::InvalidValue, "The colour profile \"%s\" cannot be named", uri);
  RETURN_IF_FAILED(XPSGetICCProfileData(job, part, bytes));
  profile = profiles_.CSProfileCacheOpen(ByteSpan(bytes.data(), bytes.size()));
  if (!profile) return XPSFail(job.log, XPSResult::InvalidProfile, "The colour profile \"%s\" cannot be used", uri);
  return XPSResult::Ok;
}

// Makes a profile node for one usage. Ok with a null node means that the profile opened but
// CSProfileRef did not accept it, so callers have to check both the result and the node.
XPSResult XPSDeviceColors::ticketProfile(XPSJob& job, std::string_view uri, std::uint32_t usage,
                                         RasterFormatCode format, std::shared_ptr<RMSpaceRef>& node) {
  node.reset();
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    std::pmr::vector<std::uint8_t> bytes(&memory_);
    std::shared_ptr<CSProfile> profile;
    RETURN_IF_FAILED(openTicketProfile(job, uri, bytes, profile));
    const RasterFormatCode own = RMFormatFromICCSpace(profile->header().colorSpace, 8);
    // Without a format from the caller, as for a blend space, the profile's own channels decide
    // it.
    node = CSProfileRef(context_, usage, {bytes.data(), bytes.size()}, format.valid() ? format : own);
    return XPSResult::Ok;
  });
}

// Chooses the page's blend space: the ticket's profile, scRGB, or sRGB when neither applies. It
// reads the graphics converter, so setUpColor must have succeeded before.
XPSResult XPSDeviceColors::pageBlendSpace(XPSJob& job) {
  const XPSPageSettings& page = job.settings.page;
  const bool profile = page.blendColorSpace == OptionId::ICCProfile && !ticketUri(page.blendProfileURI).empty();
  if (page.blendColorSpace == OptionId::ICCProfile && !profile)
    XPSLog(job.log, XPSResult::Ok, "PageBlendColorSpace ICCProfile names no profile; sRGB blends");
  // In this function 2 stands for a profile, 7 for scRGB and 8 for the sRGB default.
  const std::uint32_t mode = profile ? 2 : page.blendColorSpace == OptionId::scRGB ? 7 : 8;
  const std::string_view uri = profile ? ticketUri(page.blendProfileURI) : std::string_view();
  const RMSpaceTable& graphics = *realised_[kGraphics];
  // The default follows the settings, which may have been realised anew.
  if (blendSpace_ && mode == blendMode_ && uri == blendUri_ &&
      (mode != 8 || blendSpace_->space == graphics.slot(RMSpaceTable::kBlendUsage)))
    return XPSResult::Ok;
  std::shared_ptr<DLColorSpace> space;
  if (mode == 2) {
    std::shared_ptr<RMSpaceRef> node;
    RETURN_IF_FAILED(ticketProfile(job, uri, 3, format::kNone, node));
    const RasterFormatCode format =
        node ? RMFormatFromICCSpace(node->side.profile->header().colorSpace, 8) : RasterFormatCode(format::kNone);
    // Groups composite in one, three or four components.
    if (!node || (format.components() != 1 && format.components() != 3 && format.components() != 4) ||
        nextContextId_ > kLastDynamicId)
      return XPSFail(job.log, XPSResult::InvalidProfile, "Invalid blend space (%s) in XPSSetPageBlendColorSpace", uri);
    node->spaceId = nextContextId_++;
    space = memory_.makeShared<DLColorSpace>(DLColorSpace{node->spaceId, format, DLSpaceType::Blend, node});
  } else if (mode == 7) {
    auto node = memory_.makeShared<RMSpaceRef>();
    if (node) {
      node->usage = 3;
      // The node needs the formula as well as the id: sideOf looks at a node's side before it
      // looks at the space's id, and takes a node without profile and formula as unsupported.
      node->spaceId = node->side.formulaId = kSCRGBId;
    }
    space = node ? memory_.makeShared<DLColorSpace>(DLColorSpace{kSCRGBId, format::kRgb8, DLSpaceType::Blend, node})
                 : nullptr;
  } else {
    space = memory_.makeShared<DLColorSpace>(
        DLColorSpace{kSRGBId, format::kRgb8, DLSpaceType::Blend, graphics.slot(RMSpaceTable::kBlendUsage)});
  }
  if (!space) return XPSFail(job.log, XPSResult::OutOfMemory, "The page's blend space could not be made");
  // Replaced together with its mode and URI once the new space exists, so a failure above leaves
  // the previous space and its description matching.
  blendSpace_ = std::move(space);
  blendMode_ = mode;
  blendUri_.assign(uri);
  return XPSResult::Ok;
}

// Loads the profile that the ticket gives for untagged samples. A missing name or a wrong channel
// count is logged and the page goes on without one, but a profile that cannot be read fails the
// page.
XPSResult XPSDeviceColors::pageSourceProfile(XPSJob& job) {
  const XPSPageSettings& page = job.settings.page;
  const bool named = page.sourceColorProfile == OptionId::RGB || page.sourceColorProfile == OptionId::CMYK;
  const std::string_view uri = named ? ticketUri(page.sourceProfileURI) : std::string_view();
  if (named && uri.empty()) XPSLog(job.log, XPSResult::Ok, "PageSourceColorProfile names no profile; none is used");
  if (uri.empty()) {
    sourceProfile_.reset();
    sourceUri_.clear();
    return XPSResult::Ok;
  }
  if (sourceProfile_ && uri == sourceUri_) return XPSResult::Ok;
  // Dropped before the new one is read, so that a failure cannot leave an earlier page's profile
  // in use.
  sourceProfile_.reset();
  sourceUri_.clear();
  return catchOutOfMemory(XPSResult::OutOfMemory, [&] {
    std::pmr::vector<std::uint8_t> bytes(&memory_);
    std::shared_ptr<CSProfile> profile;
    RETURN_IF_FAILED(openTicketProfile(job, uri, bytes, profile));
    const int channels = CSChannelCount(profile->header().colorSpace);
    // The ticket's kind must match the profile's channels: 3 for RGB, 4 for CMYK.
    if (channels != (page.sourceColorProfile == OptionId::RGB ? 3 : 4)) {
      XPSLog(job.log, XPSResult::Ok, "The source profile \"%s\" of %d channels is not of its kind; none is used", uri,
             channels);
      return XPSResult::Ok;
    }
    sourceProfile_ = std::move(profile);
    sourceUri_.assign(uri);
    return XPSResult::Ok;
  });
}

// Returns the page's source profile when it has the wanted number of channels, otherwise null, on
// which defaultSource turns to its own spaces.
std::shared_ptr<CSProfile> XPSDeviceColors::XPSSourceProfile(std::uint32_t channels) const {
  if (!sourceProfile_ || static_cast<int>(channels) != CSChannelCount(sourceProfile_->header().colorSpace))
    return nullptr;
  return sourceProfile_;
}

RMIntent XPSPageRenderingIntent(const XPSPageSettings& page) {
  switch (page.renderingIntent) {
    case OptionId::AbsoluteColorimetric: return RMIntent::Absolute;
    case OptionId::BusinessGraphics: return RMIntent::Saturation;
    case OptionId::RelativeColorimetric: return RMIntent::Relative;
    // Covers Perceptual as well as a ticket that names no intent or one not listed here.
    default: return RMIntent::Perceptual;
  }
}

// Prepares the colour state of a page. The steps depend on each other: the intent and device
// profile feed setUpColor, its converters feed the blend space, and the device space comes from
// the realised output slot. The conversions of the page rely on a successful return.
XPSResult XPSDeviceColors::XPSBeginPage(XPSJob& job, RasterFormatCode format, bool transparent) {
  // The page counts as opaque until everything is ready, so after a failure XPSGetBlendSpace
  // reports no blend space instead of an old one.
  transparent_ = false;
  current_ = sentKind_ = XPSObjectKind::None;
  // Without a remembered device, the page's first XPSSetObjectKind sends its converter and class
  // even if the device has not changed.
  sentTo_.reset();
  const XPSPageSettings& page = job.settings.page;
  intent_ = XPSPageRenderingIntent(page);
  // The ticket's device profile is taken from each page: one that overrides the default replaces
  // the device's output space; one matched to the default only lets colours in it through.
  const std::string_view uri = ticketUri(page.deviceProfileURI);
  const bool override = page.deviceColorSpaceUsage == OptionId::OverrideDeviceDefault && !uri.empty();
  const bool match = page.deviceColorSpaceUsage == OptionId::MatchToDefault && !uri.empty();
  // The device chooses its resources for the page's intent, so a new intent asks it again.
  bool renew = format != format_ || intent_ != setUpIntent_ || (override ? uri != deviceUri_ : !deviceUri_.empty());
  if (!renew && job.settings.job.pageCount > 1) {
    // Nothing changed, but the device may want the colour set-up renewed for this page.
    std::uint32_t asked = 0;
    if (const XPSResult answered = job.device.XPSQueryPageInfo(job, asked); answered != XPSResult::Ok)
      return XPSFail(job.log, answered, "Error in XPSSetPageRenderInfo\n");
    renew = asked != 0;
  }
  if (renew) {
    // Cleared before the new profile is read; otherwise setUpColor could register the profile of
    // an earlier page.
    deviceOverride_.reset();
    deviceUri_.clear();
    if (override) {
      RETURN_IF_FAILED(ticketProfile(job, uri, 4, format, deviceOverride_));
      if (!deviceOverride_) XPSLog(job.log, XPSResult::Recovered, "Profile invalid for device; replaced with default.");
      // Recorded even when the profile was replaced by the default, so the next page with the same
      // URI does not read it again just to reject it.
      deviceUri_.assign(uri);
    }
    RETURN_IF_FAILED(setUpColor(job, format));
  }
  matchUri_.clear();
  if (match) {
    std::shared_ptr<RMSpaceRef> node;
    std::pmr::string part(&memory_);
    // A failure here does not fail the page: matchUri_ stays empty and colours in that profile are
    // converted like those of any other ContextColor.
    if (ticketProfile(job, uri, 4, format, node) == XPSResult::Ok && node && XPSPartNameResolve("/", uri, part)) {
      // ContextColors name their profiles from the root, so the resolved part gets a leading slash
      // before contextSource compares the two.
      matchUri_.assign("/");
      matchUri_.append(part);
    }
  }
  RETURN_IF_FAILED(pageBlendSpace(job));
  RETURN_IF_FAILED(pageSourceProfile(job));
  const RMSpaceTable& graphics = *realised_[kGraphics];
  // The device space keeps the page's components and polarity but is made with 8 bits, even when
  // the page format has fewer.
  const RasterFormatCode device = RasterFormatCode::make(format.components(), 8, 8, format.additive(), false);
  const auto make = [&](std::uint32_t id, RasterFormatCode spaceFormat, DLSpaceType type,
                        std::shared_ptr<RMSpaceRef> node) {
    return memory_.makeShared<DLColorSpace>(DLColorSpace{id, spaceFormat, type, std::move(node)});
  };
  // Kept while format and output node stay the same. The pixel routes compare spaces by address,
  // so an unchanged space lets them recognise an earlier route.
  if (!deviceSpace_ || deviceSpace_->format != device ||
      deviceSpace_->space != graphics.slot(RMSpaceTable::kOutputUsage))
    deviceSpace_ = make(kDeviceSpaceId, device, DLSpaceType::Device, graphics.slot(RMSpaceTable::kOutputUsage));
  if (!sourceSpace_) sourceSpace_ = make(kSRGBId, format::kRgb8, DLSpaceType::Source, nullptr);
  if (!deviceSpace_ || !blendSpace_ || !sourceSpace_)
    return XPSFail(job.log, XPSResult::OutOfMemory, "The page's colour spaces could not be made");
  transparent_ = transparent;
  return XPSResult::Ok;
}

// White is full light in an additive space and no ink in a subtractive one. All 16 bytes are
// filled, whatever the number of components.
std::array<std::uint8_t, 16> XPSDeviceColors::XPSWhiteOf(const DLColorSpace& space) {
  std::array<std::uint8_t, 16> white{};
  white.fill(space.format.additive() ? 0xFF : 0x00);
  return white;
}

// Gives the white with which the blend space starts. For a one-component space with a profile,
// sRGB white is converted into it, since full scale need not be what that profile gives for white.
// It reads blendSpace_ unchecked, so XPSBeginPage must have succeeded.
std::array<std::uint8_t, 16> XPSDeviceColors::XPSBlendWhite() {
  std::array<std::uint8_t, 16> white = XPSWhiteOf(*blendSpace_);
  if (blendSpace_->format.components() != 1 || !blendSpace_->space || !blendSpace_->space->side.profile ||
      !sourceSpace_)
    return white;
  constexpr std::array<std::uint8_t, 3> kLight{0xFF, 0xFF, 0xFF};
  std::array<std::uint8_t, 16> taken{};
  const std::shared_ptr<DLColorConverter> table = XPSObjectConverter(XPSObjectKind::Graphics);
  // If the conversion fails, the plain white from XPSWhiteOf stands.
  if (convertPixels(*sourceSpace_, *blendSpace_, table.get(), 0, kLight.data(), taken.data(), 1) == DLResult::Ok)
    white[0] = taken[0];
  return white;
}

// Gives the halftone screens for a format. Eight bits or more need none and get an empty span with
// Ok; fewer bits must be the very format of the last set-up. The span views this object's own
// array, which the next set-up overwrites.
XPSResult XPSDeviceColors::XPSPageScreens(XPSJob& job, RasterFormatCode format,
                                          std::span<const std::shared_ptr<DLScreen>>& screens) {
  screens = {};
  if (format.bitsPerComponent() >= 8) return XPSResult::Ok;
  if (format != format_ || !screens_[0])
    return XPSFail(job.log, XPSResult::InvalidParameter, "No halftone screens for %u bits a component",
                   format.bitsPerComponent());
  screens = screens_;
  return XPSResult::Ok;
}

// Without a converter the graphics kind stands in. The result is still null when no set-up has
// succeeded, and routeOf checks for that.
const RMSpaceTable* XPSDeviceColors::tableFor(const DLColorConverter* converter) const {
  return converter != nullptr ? converter : realised_[kGraphics].get();
}

// Describes one end of a conversion. An override wins over the space's own node, and a node wins
// over the id; false means that neither a profile nor a formula is known.
bool XPSDeviceColors::sideOf(const DLColorSpace& space, const RMSpaceRef* override, CSConversionSide& side) {
  const RMSpaceRef* node = override != nullptr ? override : space.space.get();
  if (node != nullptr) {
    side = node->side;
    return side.profile != nullptr || side.formulaId != 0;
  }
  side = {};
  // Without a node just these four ids name a formula. Any other id, such as one given out for a
  // profile, cannot be converted without its node.
  if (space.spaceId == kSRGBId || space.spaceId == kSCRGBId || space.spaceId == kLabId ||
      space.spaceId == kLinearGrayId) {
    side.formulaId = space.spaceId;
    return true;
  }
  return false;
}

// Samples of 8 or fewer bits travel a byte each, of 16 bits a word; the same space, or two ends
// that resolve to one formula without a profile, take the values as they are at the other depth.
XPSDeviceColors::Route XPSDeviceColors::routeOf(const DLColorSpace& from, const DLColorSpace& to,
                                                const DLColorConverter* converter, CSConversionSide& inSide,
                                                CSConversionSide& outSide) const {
  const auto readable = [](const DLColorSpace& space) {
    return space.format.bitsPerComponent() <= 8 || space.format.bitsPerComponent() == 16;
  };
  if (!readable(from) || !readable(to)) return Route::Unsupported;
  // Same id and same node: there is nothing to convert but perhaps the depth. Both are compared
  // because a space can keep its id while a new set-up gives it another node.
  if (from.spaceId == to.spaceId && from.space == to.space) return Route::Depth;
  // A device space is the settings' output space; a blend space going there, their blend space.
  const RMSpaceTable* table = tableFor(converter);
  const RMSpaceRef* in = nullptr;
  const RMSpaceRef* out = nullptr;
  // A blend space of the page's own (the ticket's) keeps it.
  const auto blendNode = [&](const DLColorSpace& space) {
    return space.space != nullptr ? space.space.get()
           : table != nullptr     ? table->slot(RMSpaceTable::kBlendUsage).get()
                                  : nullptr;
  };
  if (table != nullptr && from.type == DLSpaceType::Device) in = table->slot(RMSpaceTable::kOutputUsage).get();
  if (to.type == DLSpaceType::Blend) out = blendNode(to);
  if (to.type == DLSpaceType::Device) {
    if (table != nullptr) out = table->slot(RMSpaceTable::kOutputUsage).get();
    // A blend source is looked up in the table only on its way to the device. Towards other
    // targets it keeps its own node or id, through sideOf.
    if (from.type == DLSpaceType::Blend) in = blendNode(from);
  }
  if (!sideOf(from, in, inSide) || !sideOf(to, out, outSide)) return Route::Unsupported;
  // Set after sideOf, which overwrites the whole side, intent included.
  inSide.intent = outSide.intent = intent_;
  if (!inSide.profile && !outSide.profile && inSide.formulaId == outSide.formulaId) return Route::Depth;
  return Route::Layer;
}

bool XPSDeviceColors::copiesPixels(const DLColorSpace& from, const DLColorSpace& to,
                                   const DLColorConverter* converter) const {
  // What convertPixels does when it keeps the values, at 8 bits on both sides.
  const std::uint32_t components = from.format.components();
  CSConversionSide inSide;
  CSConversionSide outSide;
  // The cheap depth and component checks come first, so routeOf runs just for pairs whose bytes
  // could be copied as they are.
  return from.format.bitsPerComponent() == 8 && to.format.bitsPerComponent() == 8 &&
         components == to.format.components() && (components == 1 || components == 3 || components == 4) &&
         routeOf(from, to, converter, inSide, outSide) == Route::Depth;
}

namespace {

// Runs through the colour layer, cut to lengths that a run's count holds.
DLResult convertLayer(CSTransformCache& tables, CSRunConversion& conversion, const DLColorSpace& from,
                      const DLColorSpace& to, const std::uint8_t* source, std::uint8_t* destination,
                      std::size_t count) {
  // A run's format word: the bits of a sample, less one.
  const std::uint32_t fromBits = from.format.bitsPerComponent() - 1;
  const std::uint32_t toBits = to.format.bitsPerComponent() - 1;
  // Runs are counted in 32 bits.
  constexpr std::size_t kMaxRun = std::size_t{1} << 30;
  // A failure part of the way leaves the earlier runs already written to the destination.
  while (count > 0) {
    const std::size_t run = std::min(count, kMaxRun);
    const auto pixels = static_cast<std::uint32_t>(run);
    if (conversion.CSRunConversionConvert(tables, {pixels, fromBits, const_cast<std::uint8_t*>(source)},
                                          {pixels, toBits, destination}) != 0)
      return DLResult::ColorUnsupported;
    // Source and destination advance by their own pixel sizes: 10 pixels from three 8-bit
    // components to four move them by 30 and 40 bytes.
    source += run * from.bytesPerColor();
    destination += run * to.bytesPerColor();
    count -= run;
  }
  return DLResult::Ok;
}

// The way that routeOf found, kept with the two ends for the colour layer.
class LayerRoute final : public DLXPixelRoute {
 public:
  // Borrows the tables and both spaces, which therefore have to outlive the route. The conversion
  // is built from the members inSide_ and outSide_, since the parameters have been moved from by
  // then; that needs both members declared before conversion_.
  LayerRoute(CSTransformCache& tables, const DLColorSpace& from, const DLColorSpace& to, CSConversionSide inSide,
             CSConversionSide outSide)
      : tables_(tables),
        from_(from),
        to_(to),
        inSide_(std::move(inSide)),
        outSide_(std::move(outSide)),
        conversion_(inSide_, outSide_) {}
  DLResult convert(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    if (count == 0) return DLResult::Ok;
    return convertLayer(tables_, conversion_, from_, to_, source, destination, count);
  }
  // The same ends convert alike, whichever converter found them.
  bool sameAs(const DLXPixelRoute& other) const override {
    // The cast gives null for a route of another class, which then counts as different.
    const auto* same = dynamic_cast<const LayerRoute*>(&other);
    const auto equal = [](const CSConversionSide& a, const CSConversionSide& b) {
      return a.profile == b.profile && a.formulaId == b.formulaId && a.intent == b.intent;
    };
    return same != nullptr && &same->tables_ == &tables_ && &same->from_ == &from_ && &same->to_ == &to_ &&
           equal(same->inSide_, inSide_) && equal(same->outSide_, outSide_);
  }

 private:
  CSTransformCache& tables_;
  const DLColorSpace& from_;
  const DLColorSpace& to_;
  CSConversionSide inSide_, outSide_;  // the profiles that the conversion's transforms belong to
  CSRunConversion conversion_;
};

// A way that routeOf found to keep the values, at another depth at most: convertPixels would find
// it again for every run, as the generic route does. It tells itself apart as that route does.
class DepthRoute final : public DLXPixelRoute {
 public:
  // Holds references to the owner and the two spaces and a plain pointer to the converter, and
  // keeps none of them alive.
  DepthRoute(const DLXOwner& owner, const DLColorSpace& from, const DLColorSpace& to, const DLColorConverter* converter,
             std::uint32_t objectClass)
      : owner_(owner), from_(from), to_(to), converter_(converter), objectClass_(objectClass) {}
  DLResult convert(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) override {
    if (count == 0) return DLResult::Ok;
    return DLColorConvertDepth(from_, to_, source, destination, count);
  }
  bool sameAs(const DLXPixelRoute& other) const override {
    // Converter and object class must match as well, unlike in LayerRoute, which compares the
    // resolved ends instead.
    const auto* same = dynamic_cast<const DepthRoute*>(&other);
    return same != nullptr && &same->owner_ == &owner_ && &same->from_ == &from_ && &same->to_ == &to_ &&
           same->converter_ == converter_ && same->objectClass_ == objectClass_;
  }

 private:
  const DLXOwner& owner_;
  const DLColorSpace& from_;
  const DLColorSpace& to_;
  const DLColorConverter* converter_;
  std::uint32_t objectClass_;
};

}  // namespace

// Converts one run of pixels, finding the way anew on each call; pixelRoute does that search once
// for callers with many runs. The object class is not used, as the converter already stands for
// the kind.
DLResult XPSDeviceColors::convertPixels(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                                        std::uint32_t, const std::uint8_t* source, std::uint8_t* destination,
                                        std::size_t count) {
  if (count == 0) return DLResult::Ok;
  CSConversionSide inSide;
  CSConversionSide outSide;
  switch (routeOf(from, to, converter, inSide, outSide)) {
    case Route::Unsupported: return DLResult::ColorUnsupported;
    case Route::Depth: return DLColorConvertDepth(from, to, source, destination, count);
    case Route::Layer: break;
  }
  CSRunConversion conversion(inSide, outSide);
  return convertLayer(tables_, conversion, from, to, source, destination, count);
}

// Finds the way between two spaces once and returns it as an object that converts any number of
// runs. An unsupported pair is left to the base class.
pmUnique<DLXPixelRoute> XPSDeviceColors::pixelRoute(pmContext& memory, const DLColorSpace& from, const DLColorSpace& to,
                                                    DLColorConverter* converter, std::uint32_t objectClass) {
  CSConversionSide inSide;
  CSConversionSide outSide;
  switch (routeOf(from, to, converter, inSide, outSide)) {
    case Route::Unsupported: return DLXOwner::pixelRoute(memory, from, to, converter, objectClass);
    case Route::Depth: return memory.makeUnique<DepthRoute>(*this, from, to, converter, objectClass);
    case Route::Layer: break;
  }
  return memory.makeUnique<LayerRoute>(tables_, from, to, std::move(inSide), std::move(outSide));
}

// Builds the ramp's pixels in the source space from start and step, then converts them as one run.
// The steps are therefore even in the source space and not necessarily in the target.
DLResult XPSDeviceColors::convertRamp(const DLColorSpace& from, const DLColorSpace& to, DLColorConverter* converter,
                                      std::span<const std::int64_t> start, std::span<const std::int64_t> step,
                                      std::size_t count, std::uint8_t* destination) {
  pmBuffer<std::uint8_t> samples;
  // The extra byte keeps the request above zero when the count is 0.
  if (!samples.allocate(memory_, count * from.bytesPerColor() + 1)) return DLResult::OutOfMemory;
  // A space for which the ramp cannot be built is reported like a pair that cannot be converted;
  // other failures keep their code.
  if (const DLResult made = DLColorRampPixels(from, start, step, count, samples.data()); made != DLResult::Ok)
    return made == DLResult::BadArgument ? DLResult::ColorUnsupported : made;
  return convertPixels(from, to, converter, 0, samples.data(), destination, count);
}

}  // namespace xpsrender
