// What each top-level Feature and Property of a ticket does to the level being built.
#include <algorithm>
#include <initializer_list>

#include "xps/container/part_name.h"
#include "xps/ticket/ticket_tree.h"

namespace xpsrender {
namespace {

constexpr std::uint32_t kDefaultMediaOffset = 4233;  // micrometres
// In micrometres as well: one centimetre, the least width or height taken from a media size or a
// fit-to-page target.
constexpr std::uint32_t kMinimumMediaLength = 10000;
constexpr float kLeastScale = 1.0F;  // percent: a custom scale below it is refused
// One millimetre in micrometres, the lower limit for PSWidth and PSHeight.
constexpr std::uint32_t kMinimumPsLength = 1000;

bool oneOf(OptionId id, std::initializer_list<OptionId> set) {
  return std::find(set.begin(), set.end(), id) != set.end();
}

// The Feature's one Option, after the checks that every Option handler makes.
XPSResult singleOption(TicketParse& parse, const XPSPTNode& feature, const XPSPTNode*& option) {
  // The pointer is handed over before the check, so a caller may use it only after an Ok. Callers
  // then dereference it without a test of their own, so Ok has to mean that there is an Option.
  option = feature.first;
  return XPSPTCheckSingle(parse, option, NodeKind::Option, "Option");
}

// An Option outside the handler's set, reported and judged by the ticket's dispositions.
XPSResult refuseOption(TicketParse& parse, const XPSPTNode& option) {
  return parse.disposition(XPSPTCheckName(parse, &option));
}

// A Feature whose one Option goes into one field when it is one of `accepted`.
template <typename Field>
XPSResult storeOption(TicketParse& parse, const XPSPTNode& feature, std::initializer_list<OptionId> accepted,
                      Field& field) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  const OptionId id = option->as<OptionId>();
  // A refused option leaves the field as it was, so a value set earlier stays in force. The caller
  // gets whatever the disposition makes of the refusal.
  if (!oneOf(id, accepted)) return refuseOption(parse, *option);
  field = static_cast<Field>(id);
  return XPSResult::Ok;
}

// The duplex options, with the printer's default and none meaning one-sided.
XPSResult duplexOption(TicketParse& parse, const XPSPTNode& feature, OptionId& duplex) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  const OptionId id = option->as<OptionId>();
  // Both are folded into OneSided here, so processDuplex needs to compare only with OneSided and
  // Unset, and neither None nor PrinterDefault reaches the settings.
  if (id == OptionId::None || id == OptionId::PrinterDefault) {
    duplex = OptionId::OneSided;
  } else if (oneOf(id, {OptionId::OneSided, OptionId::TwoSidedLongEdge, OptionId::TwoSidedShortEdge})) {
    duplex = id;
  } else {
    return refuseOption(parse, *option);
  }
  return XPSResult::Ok;
}

XPSResult processDuplex(TicketParse& parse, const XPSPTNode& feature, const LevelRecords& records, bool job) {
  OptionId duplex = OptionId::Unset;
  RETURN_IF_FAILED(duplexOption(parse, feature, duplex));
  if (job) {
    records.job->duplex = duplex;
    // The job record carries document settings of its own. A two-sided job clears their duplex, so
    // that no value from there stands beside the job's choice; a one-sided job leaves them alone.
    if (duplex != OptionId::OneSided) records.job->document.duplex = OptionId::Unset;
    return XPSResult::Ok;
  }
  // A two-sided job lets a document only force one-sided printing.
  const OptionId jobDuplex = parse.context.settings.job.duplex;
  // The job's choice is read from the context's settings, not from the record being built. With a
  // job of TwoSidedLongEdge, a document's TwoSidedShortEdge is dropped without an error, while
  // OneSided is stored; with a one-sided or unset job, all three are stored.
  if (jobDuplex == OptionId::Unset || jobDuplex == OptionId::OneSided || duplex == OptionId::OneSided) {
    records.document->duplex = duplex;
  }
  return XPSResult::Ok;
}

XPSResult processCollate(TicketParse& parse, const XPSPTNode& feature, const LevelRecords& records, bool job) {
  OptionId collate = OptionId::Unset;
  RETURN_IF_FAILED(storeOption(parse, feature, {OptionId::Collated, OptionId::Uncollated}, collate));
  if (job) {
    records.job->collate = collate;
  } else {
    records.document->collate =
        records.document->monoCopies > 0 && collate == OptionId::Uncollated ? OptionId::Collated : collate;
  }
  return XPSResult::Ok;
}

XPSResult processPageOrder(TicketParse& parse, const XPSPTNode& feature, XPSJobSettings& job) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  const OptionId id = option->as<OptionId>();
  if (id != OptionId::Standard && id != OptionId::Reverse) return refuseOption(parse, *option);
  // Reverse is a known option and so isn't refused: the ticket goes on, with Standard stored and a
  // line in the log.
  job.pageOrder = OptionId::Standard;
  if (id == OptionId::Reverse) {
    XPSLog(parse.log(), XPSResult::InvalidValue, "The JobPageOrder:Reverse option is not supported; using Standard");
  }
  return XPSResult::Ok;
}

XPSResult processBorderless(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  OptionId option = OptionId::Unset;
  RETURN_IF_FAILED(storeOption(parse, feature, {OptionId::Borderless, OptionId::None}, option));
  page.borderless = option == OptionId::Borderless ? 1 : 0;
  return XPSResult::Ok;
}

XPSResult processPrintAllTextAsBlack(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  // An empty Feature is tested for before singleOption, so that it is merely logged. This handler
  // is lenient throughout: an option other than On or Off leaves the page's value alone and still
  // gives Ok, where most Features go through refuseOption.
  if (feature.first == nullptr) {
    XPSLog(parse.log(), XPSResult::Ok, "Ignoring empty PagePrintAllTextAsBlack Feature");
    return XPSResult::Ok;
  }
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  const OptionId id = option->as<OptionId>();
  if (id == OptionId::Off || id == OptionId::On) {
    page.printAllTextAsBlack = id;
  } else {
    XPSLog(parse.log(), XPSResult::Ok, "Ignoring invalid PagePrintAllTextAsBlack option \"%s\"", option->local);
  }
  return XPSResult::Ok;
}

XPSResult processDarkenText(TicketParse& parse, const XPSPTNode& feature, XPSDocumentSettings& document) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  const OptionId id = option->as<OptionId>();
  // There is no refusal here: PrinterOn and Normal give 1, Maximum gives 2, and any other option,
  // known or not, switches the darkening level to 0.
  document.darkenText = id == OptionId::PrinterOn || id == OptionId::Normal ? 1 : id == OptionId::Maximum ? 2 : 0;
  // The callback is optional. It is called at once, while the ticket is still being read, so it
  // may be called again if a later ticket carries this Feature.
  if (parse.context.setDarkenText) parse.context.setDarkenText(document.darkenText);
  return XPSResult::Ok;
}

// An inline Value's number under a ScoredProperty that may also refer to a parameter.
XPSResult inlineNumber(TicketParse& parse, const XPSPTNode& property, ParameterId parameter,
                       std::optional<std::int32_t>& number) {
  RETURN_IF_FAILED(XPSPTGetParameterRef(parse, property.first, parameter));
  // Only an inline Value fills `number`. After a reference to a parameter it stays empty although
  // the result is Ok, which is why callers test it before they write a field. The child is
  // dereferenced on the strength of the check above, so that check has to come first.
  if (property.first->kind == NodeKind::Value) number = ticketInteger(property.first->text);
  return XPSResult::Ok;
}

XPSResult processCopiesSetting(TicketParse& parse, const XPSPTNode& feature, XPSDocumentSettings& document) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  // Other options are accepted without a word and leave the copy counts as they are.
  if (option->as<OptionId>() != OptionId::CopiesSetting) return XPSResult::Ok;
  XPSResult result = XPSResult::Ok;
  for (const XPSPTNode* child = option->first; child != nullptr; child = child->next) {
    std::optional<std::int32_t> number;
    switch (child->as<PropertyId>()) {
      case PropertyId::MonoCopies:
        result = inlineNumber(parse, *child, ParameterId::MonoCopies, number);
        if (number) document.monoCopies = static_cast<std::uint32_t>(*number);
        break;
      case PropertyId::ColorCopies:
        result = inlineNumber(parse, *child, ParameterId::ColorCopies, number);
        if (number) document.colorCopies = static_cast<std::uint32_t>(*number);
        break;
      default: result = XPSPTCheckName(parse, child); break;
    }
  }
  if (document.monoCopies > 0 && document.collate == OptionId::Collated) document.collate = OptionId::Uncollated;
  return result;
}

// Each ScoredProperty child of an Option, handed to `read`; others stop the walk with `message`.
template <typename Read>
XPSResult eachScoredProperty(TicketParse& parse, const XPSPTNode& option, const char* message, Read read) {
  XPSResult result = XPSResult::Ok;
  // An Option without children gives Ok. `read` stores its values as it goes, so when a child of
  // another kind stops the walk, what the earlier children set stays in place.
  for (const XPSPTNode* child = option.first; child != nullptr; child = child->next) {
    if (child->kind != NodeKind::ScoredProperty) {
      return parse.disposition(XPSFail(parse.log(), XPSResult::StructureError, "%s", message));
    }
    result = read(*child);
  }
  return result;
}

// An integer Value below a ScoredProperty.
XPSResult integerValue(TicketParse& parse, const XPSPTNode& property, std::int32_t& number) {
  // The type check comes first, since the line after it dereferences the child; on failure
  // `number` keeps the caller's value.
  RETURN_IF_FAILED(XPSPTGetValue(parse, property.first, ValueType::Integer));
  number = ticketInteger(property.first->text);
  return XPSResult::Ok;
}

// A QName Value below a ScoredProperty, as a value keyword.
XPSResult keywordValue(TicketParse& parse, const XPSPTNode& property, ValueKeyword& keyword) {
  RETURN_IF_FAILED(XPSPTGetValue(parse, property.first, ValueType::QName));
  const std::string_view text = XPSTrimWhitespace(property.first->text);
  // The prefix is only cut off, not interpreted: "psk:Glossy" is looked up as "Glossy", and the
  // namespace comes from valueNs. A text without a colon is used whole.
  const auto colon = text.find(':');
  const std::string_view local = colon == std::string_view::npos ? text : text.substr(colon + 1);
  // A word that the table lacks is no failure at this point. Each caller has to compare the
  // keyword with those it accepts and report the rest through unknownValue.
  keyword = static_cast<ValueKeyword>(lookupKeyword(valueKeywords(), property.first->valueNs, local));
  return XPSResult::Ok;
}

XPSResult unknownValue(TicketParse& parse, const XPSPTNode& property) {
  return XPSFail(
      parse.log(), XPSResult::UnknownName, "Unknown Value for %s: \"%s\"", property.local,
      XPSTrimWhitespace(property.first != nullptr ? std::string_view(property.first->text) : std::string_view()));
}

XPSResult processOutputColor(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  // The option is stored before its children are read, so it stays even when one of their values
  // is refused.
  page.outputColor = option->as<OptionId>();
  const XPSResult result = eachScoredProperty(
      parse, *option, "PageOutputColor Options allow only ScoredProperty values", [&](const XPSPTNode& property) {
        const PropertyId id = property.as<PropertyId>();
        if (id != PropertyId::DeviceBitsPerPixel && id != PropertyId::DriverBitsPerPixel) {
          const XPSResult refused = XPSPTCheckName(parse, &property);
          return XPSFail(parse.log(), refused, "Invalid element within PageOutputColor");
        }
        std::int32_t bits = 0;
        RETURN_IF_FAILED(integerValue(parse, property, bits));
        // Zero and negative depths stop here, which also keeps the cast to an unsigned field below
        // from turning -1 into 4294967295.
        if (bits <= 0) {
          return XPSFail(parse.log(), XPSResult::InvalidValue, "Invalid PageOutputColor %s value: \"%d\"",
                         property.local, bits);
        }
        (id == PropertyId::DeviceBitsPerPixel ? page.deviceBitsPerPixel : page.driverBitsPerPixel) =
            static_cast<std::uint32_t>(bits);
        return XPSResult::Ok;
      });
  // The callback returns plain failure codes; the disposition decides here what each one means for
  // the rest of the ticket.
  return result != XPSResult::Ok ? parse.disposition(result) : result;
}

// The printer maker's fallback when a ticket gives no resolution of its own.
XPSResult pageResolutionFallback(TicketParse& parse, XPSPageSettings& page) {
  // One axis that is already set is enough to leave both as they are. The quality word counts only
  // when neither axis has a number.
  if (page.resolutionX != 0 || page.resolutionY != 0) return XPSResult::Ok;
  const XPSSettings& settings = parse.context.settings;
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  switch (page.qualitativeResolution) {
    case ValueKeyword::Draft: x = y = 300; break;
    case ValueKeyword::Normal: x = y = 600; break;
    case ValueKeyword::High: x = y = 1200; break;
    // These two words name no figure of their own, so the device's resolution is taken, which may
    // differ between the axes. A quality that was never set ends in the default branch with 0 by
    // 0.
    case ValueKeyword::Default:
    case ValueKeyword::Other:
      x = settings.deviceResolutionX;
      y = settings.deviceResolutionY;
      break;
    default:
      page.resolutionX = page.resolutionY = 0;
      return XPSFail(parse.log(), XPSResult::InvalidValue, "No valid PageResolution values found");
  }
  page.resolutionX = x;
  page.resolutionY = y;
  return XPSResult::Ok;
}

XPSResult processResolution(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  const XPSResult result = eachScoredProperty(
      parse, *option, "PageResolution Feature Option allows only ScoredProperty values",
      [&](const XPSPTNode& property) {
        const PropertyId id = property.as<PropertyId>();
        if (id == PropertyId::ResolutionX || id == PropertyId::ResolutionY) {
          std::int32_t dots = 0;
          RETURN_IF_FAILED(integerValue(parse, property, dots));
          if (dots < 1) return XPSFail(parse.log(), XPSResult::InvalidValue, "Invalid PageResolution value: %d", dots);
          // The fields hold 16 bits, so 65535 is the largest value that fits; 65536 would be
          // stored as 0, which the fallback reads as not given.
          if (dots > 65535)
            return XPSFail(parse.log(), XPSResult::InvalidValue, "Invalid PageResolution value: %d", dots);
          (id == PropertyId::ResolutionX ? page.resolutionX : page.resolutionY) = static_cast<std::uint16_t>(dots);
          return XPSResult::Ok;
        }
        if (id == PropertyId::QualitativeResolution) {
          ValueKeyword keyword = ValueKeyword::Unknown;
          RETURN_IF_FAILED(keywordValue(parse, property, keyword));
          if (keyword != ValueKeyword::Default && keyword != ValueKeyword::Draft && keyword != ValueKeyword::High &&
              keyword != ValueKeyword::Normal && keyword != ValueKeyword::Other) {
            return unknownValue(parse, property);
          }
          page.qualitativeResolution = keyword;
          return XPSResult::Ok;
        }
        // A property outside the three ends up here with the code from the name check, and the
        // disposition below judges it.
        return XPSFail(parse.log(), XPSPTCheckName(parse, &property), "Invalid element within PageResolution");
      });
  if (result != XPSResult::Ok) return parse.disposition(result);
  // The numbers must have been read before this, since the fallback acts only on what is still 0.
  // Its result is dropped: a page left without a resolution is logged, but doesn't make the
  // Feature fail.
  static_cast<void>(pageResolutionFallback(parse, page));
  return XPSResult::Ok;
}

// Ties a property to the settings field that it fills and the keywords allowed for it. An
// initializer_list doesn't own its elements, so a rule must not be kept beyond the lists it was
// built from.
struct MediaTypeRule {
  PropertyId property;
  ValueKeyword XPSMediaTypeSettings::* field;
  std::initializer_list<ValueKeyword> accepted;
};

XPSResult processMediaType(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  using O = OptionId;
  using V = ValueKeyword;
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  if (!oneOf(option->as<OptionId>(), {O::Archival,
                                      O::AutoSelect,
                                      O::BackPrintFilm,
                                      O::Bond,
                                      O::CardStock,
                                      O::Continuous,
                                      O::EnvelopePlain,
                                      O::EnvelopeWindow,
                                      O::Fabric,
                                      O::HighResolution,
                                      O::Label,
                                      O::MultiLayerForm,
                                      O::MultiPartForm,
                                      O::None,
                                      O::Photographic,
                                      O::PhotographicFilm,
                                      O::PhotographicGlossy,
                                      O::PhotographicHighGloss,
                                      O::PhotographicMatte,
                                      O::PhotographicSatin,
                                      O::PhotographicSemiGloss,
                                      O::Plain,
                                      O::Screen,
                                      O::ScreenPaged,
                                      O::Stationery,
                                      O::TabStockFull,
                                      O::TabStockPreCut,
                                      O::Transparency,
                                      O::TShirtTransfer})) {
    return refuseOption(parse, *option);
  }
  XPSMediaTypeSettings& type = page.mediaType;
  // Set before the properties are read, so a bad coating or weight doesn't undo the type itself.
  type.type = option->as<OptionId>();
  // Named because two rules share it. It has to live as long as `rules`, which refers to its
  // elements.
  const std::initializer_list<V> coatings = {V::Glossy, V::HighGloss, V::Matte, V::None, V::Satin, V::SemiGloss};
  const MediaTypeRule rules[] = {
      {PropertyId::BackCoating, &XPSMediaTypeSettings::backCoating, coatings},
      {PropertyId::FrontCoating, &XPSMediaTypeSettings::frontCoating, coatings},
      {PropertyId::Material,
       &XPSMediaTypeSettings::material,
       {V::Aluminum, V::Display, V::DryFilm, V::Paper, V::Polyester, V::Transparency, V::WetFilm}},
      {PropertyId::PrePrinted, &XPSMediaTypeSettings::prePrinted, {V::Letterhead, V::None, V::PrePrinted}},
      {PropertyId::PrePunched, &XPSMediaTypeSettings::prePunched, {V::None, V::PrePunched}},
      {PropertyId::Recycled, &XPSMediaTypeSettings::recycled, {V::None, V::Standard}},
  };
  XPSResult result = XPSResult::Ok;
  for (const XPSPTNode* property = option->first; property != nullptr; property = property->next) {
    // Weight is a number and not a keyword, so it can't be a row of the table and is handled
    // before the search. It is checked as an integer and stored as a float.
    if (property->as<PropertyId>() == PropertyId::Weight) {
      result = XPSPTGetValue(parse, property->first, ValueType::Integer);
      if (result == XPSResult::Ok) type.weight = static_cast<float>(ticketDecimal(property->first->text));
      continue;
    }
    const auto rule = std::find_if(std::begin(rules), std::end(rules), [&](const MediaTypeRule& each) {
      return each.property == property->as<PropertyId>();
    });
    ValueKeyword keyword = ValueKeyword::Unknown;
    result = keywordValue(parse, *property, keyword);
    if (result != XPSResult::Ok) continue;
    // The Value has been read before the property's name is judged, so for an unknown property
    // with an unreadable Value it is the Value's failure that counts. New keyword properties need
    // only a row in `rules`.
    if (rule == std::end(rules)) {
      result = XPSPTCheckName(parse, property);
    } else if (std::find(rule->accepted.begin(), rule->accepted.end(), keyword) == rule->accepted.end()) {
      result = unknownValue(parse, *property);
    } else {
      type.*rule->field = keyword;
    }
  }
  return result != XPSResult::Ok ? parse.disposition(result) : result;
}

// A width or height given by a Value, by a ParameterInit, by both or by neither.
void settleMediaLength(TicketParse& parse, std::optional<std::int32_t> given, std::uint32_t& length, bool custom,
                       bool width) {
  // On entry `length` holds what a ParameterInit gave, or kNotGiven. An inline Value wins over it:
  // 215900 is stored as it is, while 9999 or -5 becomes 0, even when the ParameterInit was
  // acceptable.
  const char* name = width ? "MediaSizeWidth" : "MediaSizeHeight";
  if (given) {
    if (length != XPSMediaSettings::kNotGiven) {
      XPSLog(parse.log(), XPSResult::Undefined,
             width ? "MediaSizeWidth is defined by both Value and ParameterInit; Value will be used"
                   : "MediaSizeHeight is defined by both Value and ParameterInit; Value will be used");
    }
    // A negative length is shorter still; it must not wrap into kilometres.
    if (*given < static_cast<std::int32_t>(kMinimumMediaLength)) {
      XPSLog(parse.log(), XPSResult::InvalidValue, "Ignoring %s less than one centimeter (%d microns)", name, *given);
      length = 0;
    } else {
      length = static_cast<std::uint32_t>(*given);
    }
  } else if (length == XPSMediaSettings::kNotGiven) {
    // With neither source, a standard size gets 0, since its name alone may be enough. A custom
    // size has nothing else to go by, so this is logged and kNotGiven stays in the field.
    if (custom) {
      XPSLog(parse.log(), XPSResult::Undefined,
             width ? "Custom MediaSizeWidth not defined by Value nor by ParameterInit"
                   : "Custom MediaSizeHeight is not defined by Value or ParameterInit");
    } else {
      length = 0;
    }
  }
}

XPSResult readMediaSize(TicketParse& parse, const XPSPTNode& option, XPSMediaSettings& media) {
  // Kept apart from media until the walk is over, because settling needs to know whether a Value
  // came at all, and must also run for a property that is absent.
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  XPSResult result = XPSResult::Ok;
  for (const XPSPTNode* property = option.first; property != nullptr; property = property->next) {
    std::optional<std::int32_t> number;
    XPSResult each = XPSResult::Ok;
    switch (property->as<PropertyId>()) {
      case PropertyId::MediaSizeWidth:
        each = inlineNumber(parse, *property, ParameterId::PageMediaSizeMediaSizeWidth, width);
        break;
      case PropertyId::MediaSizeHeight:
        each = inlineNumber(parse, *property, ParameterId::PageMediaSizeMediaSizeHeight, height);
        break;
      case PropertyId::XOffset:
        each = inlineNumber(parse, *property, ParameterId::PageMediaSizeXOffset, number);
        if (number) media.offsetX = static_cast<std::uint32_t>(*number);
        break;
      case PropertyId::YOffset:
        each = inlineNumber(parse, *property, ParameterId::PageMediaSizeYOffset, number);
        if (number) media.offsetY = static_cast<std::uint32_t>(*number);
        break;
      default: each = XPSPTCheckName(parse, property); break;
    }
    // The walk goes on after a failure, so the remaining properties are still read. A later
    // success doesn't clear the code; with several failures the last one is returned.
    if (each != XPSResult::Ok) result = each;
  }
  const bool custom = media.size == OptionId::CustomMediaSize || media.size == OptionId::PSCustomMediaSize;
  settleMediaLength(parse, width, media.width, custom, true);
  settleMediaLength(parse, height, media.height, custom, false);
  // A custom size is nothing without both lengths. When either was refused as too short, and so
  // set to 0, the size goes back to Unset; a standard size keeps its name.
  if (custom && (media.width == 0 || media.height == 0)) media.size = OptionId::Unset;
  return result;
}

XPSResult readPsCustomMediaSize(TicketParse& parse, const XPSPTNode& option, XPSMediaSettings& media) {
  // Ties a PostScript custom-size property to its parameter and to the media field that it fills,
  // so that the loop needs one branch for all four.
  struct Field {
    PropertyId property;
    ParameterId parameter;
    std::uint32_t XPSMediaSettings::* field;
  };
  static constexpr Field kFields[] = {
      {PropertyId::PSWidth, ParameterId::PageMediaSizePSWidth, &XPSMediaSettings::width},
      {PropertyId::PSHeight, ParameterId::PageMediaSizePSHeight, &XPSMediaSettings::height},
      {PropertyId::PSWidthOffset, ParameterId::PageMediaSizePSWidthOffset, &XPSMediaSettings::imageableX},
      {PropertyId::PSHeightOffset, ParameterId::PageMediaSizePSHeightOffset, &XPSMediaSettings::imageableY},
  };
  // The texts as written, kept for the messages below and indexed like kFields: width, height,
  // width offset, height offset. Reordering that table means changing the indexes in the checks
  // too.
  std::string_view texts[4];
  XPSResult status = XPSResult::Ok;
  for (const XPSPTNode* property = option.first; property != nullptr; property = property->next) {
    std::optional<std::int32_t> number;
    XPSResult each = XPSResult::Ok;
    if (property->as<PropertyId>() == PropertyId::PSOrientation) {
      each = inlineNumber(parse, *property, ParameterId::PageMediaSizePSOrientation, number);
      // Only 1 and 3 set the flag, and any other inline number clears it. A reference to a
      // parameter leaves it alone here.
      if (number) media.swapped = *number == 1 || *number == 3 ? 1 : 0;
    } else if (const auto field =
                   std::find_if(std::begin(kFields), std::end(kFields),
                                [&](const Field& f) { return f.property == property->as<PropertyId>(); });
               field != std::end(kFields)) {
      each = inlineNumber(parse, *property, field->parameter, number);
      if (number) {
        // A negative length counts as none, so that the checks below see it as too short.
        const bool length = field->field == &XPSMediaSettings::width || field->field == &XPSMediaSettings::height;
        // An offset isn't clamped. A negative one wraps to a number above 2147483647, which is
        // more than any length stored here, so the comparison of offset and length below catches
        // it.
        media.*field->field = static_cast<std::uint32_t>(length ? std::max(*number, 0) : *number);
        texts[field - std::begin(kFields)] = XPSTrimWhitespace(property->first->text);
      }
    } else {
      each = XPSPTCheckName(parse, property);
    }
    if (each != XPSResult::Ok) status = each;
  }
  const XPSResult failed = status;
  // All four checks run, so that each fault gets its own log line. Only an Ok status is replaced,
  // so a failure from the loop above stays the result.
  const auto check = [&](bool bad, const char* message, std::string_view text) {
    if (!bad) return;
    XPSLog(parse.log(), status, message, text);
    if (status == XPSResult::Ok) status = XPSResult::InvalidValue;
  };
  check(media.width < kMinimumPsLength, "PSCustom PSWidth %s is less than 1 millimeter", texts[0]);
  check(media.imageableX > media.width, "PSCustom PSWidthOffset %s larger than PSWidth", texts[2]);
  check(media.height < kMinimumPsLength, "PSCustom PSHeight %s is less than 1 millimeter", texts[1]);
  check(media.imageableY > media.height, "PSCustom PSHeightOffset %s larger than PSHeight", texts[3]);
  if (failed == XPSResult::Ok) {
    // The offset counts on both sides: a PSWidth of 210000 with a PSWidthOffset of 5000 leaves
    // 200000 to print on. This is skipped when a property failed to read.
    media.imageableWidth = media.width - 2 * media.imageableX;
    media.imageableHeight = media.height - 2 * media.imageableY;
  }
  return status;
}

XPSResult processMediaSize(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  const XPSPTNode* option = nullptr;
  RETURN_IF_FAILED(singleOption(parse, feature, option));
  XPSMediaSettings& media = page.media;
  const auto id = option->id;
  // Standard sizes are recognised by their place in OptionId, from ISOA0 to
  // NorthAmericaMonarchEnvelope. A new size has to be declared between these two, or it is treated
  // as custom.
  if (id >= static_cast<std::uint32_t>(OptionId::ISOA0) &&
      id <= static_cast<std::uint32_t>(OptionId::NorthAmericaMonarchEnvelope)) {
    media.size = option->as<OptionId>();
  } else if (option->as<OptionId>() == OptionId::PSCustomMediaSize) {
    media.size = OptionId::PSCustomMediaSize;
  } else {
    // CustomMediaSize itself and names that aren't known both come here. The result of the name
    // check is dropped, since the size can still be taken from the lengths given below the Option.
    static_cast<void>(XPSPTCheckName(parse, option));
    media.size = OptionId::CustomMediaSize;
  }
  // The size must be set before this call: readMediaSize looks at it to tell custom sizes apart,
  // and may reset it to Unset.
  const XPSResult result = media.size == OptionId::PSCustomMediaSize ? readPsCustomMediaSize(parse, *option, media)
                                                                     : readMediaSize(parse, *option, media);
  // The printer maker's fit-to-page target, set by this ticket's PageScaling, replaces the size.
  if (media.targetWidth != 0 && media.targetWidth != media.width) {
    // The old width is kept for later use: 215900 with a target of 210000 gives originalWidth
    // 215900 and width 210000. The offset is filled in only when it is 0, so one that the ticket
    // gave survives. Width and height are treated separately, and one may change without the
    // other.
    media.originalWidth = std::exchange(media.width, media.targetWidth);
    if (media.offsetX == 0) media.offsetX = kDefaultMediaOffset;
  }
  if (media.targetHeight != 0 && media.targetHeight != media.height) {
    media.originalHeight = std::exchange(media.height, media.targetHeight);
    if (media.offsetY == 0) media.offsetY = kDefaultMediaOffset;
  }
  return result != XPSResult::Ok ? parse.disposition(result) : result;
}

XPSResult readCustomScaling(TicketParse& parse, const XPSPTNode& option, XPSPageSettings& page) {
  XPSResult status = XPSResult::Ok;
  for (const XPSPTNode* property = option.first; property != nullptr; property = property->next) {
    std::optional<std::int32_t> number;
    XPSResult each = XPSResult::Ok;
    const char* scaleMessage = nullptr;
    float scale = 0;
    switch (property->as<PropertyId>()) {
      case PropertyId::OffsetWidth:
        each = inlineNumber(parse, *property, ParameterId::PageScalingOffsetWidth, number);
        if (number) page.offsetX = *number;
        break;
      case PropertyId::OffsetHeight:
        each = inlineNumber(parse, *property, ParameterId::PageScalingOffsetHeight, number);
        if (number) page.offsetY = *number;
        break;
      case PropertyId::ScaleWidth:
        each = inlineNumber(parse, *property, ParameterId::PageScalingScaleWidth, number);
        // When the scale comes by reference there is no number to judge, so the value that the
        // page holds already is tested instead.
        scale = number ? static_cast<float>(*number) : page.scaleX;
        // A scale below the limit isn't stored. The earlier one stays, and the test after the
        // switch reports the refusal.
        if (scale >= kLeastScale) page.scaleX = scale;
        scaleMessage = "%s ScaleWidth value %s is less than 1.0";
        break;
      case PropertyId::ScaleHeight:
        each = inlineNumber(parse, *property, ParameterId::PageScalingScaleHeight, number);
        scale = number ? static_cast<float>(*number) : page.scaleY;
        if (scale >= kLeastScale) page.scaleY = scale;
        scaleMessage = "%s ScaleHeight value %s is less than 1.0";
        break;
      case PropertyId::Scale:
        each = inlineNumber(parse, *property, ParameterId::PageScalingScale, number);
        // Scale stands for both axes. By reference, the smaller of the two is tested, so that one
        // axis below the limit is enough for a report; an inline number of 50 sets both to 50.
        scale = number ? static_cast<float>(*number) : std::min(page.scaleX, page.scaleY);
        if (number && scale >= kLeastScale) page.scaleX = page.scaleY = scale;
        scaleMessage = "%s Scale value %s is less than 1.0";
        break;
      default: each = XPSPTCheckName(parse, property); break;
    }
    // Unlike the media size readers, this one stops at the first property that can't be read. A
    // scale that is merely too small is noted in `status` and lets the walk go on.
    if (each != XPSResult::Ok) return each;
    if (scaleMessage != nullptr && scale < kLeastScale) {
      const std::string_view text = property->first != nullptr && property->first->kind == NodeKind::Value
                                        ? XPSTrimWhitespace(property->first->text)
                                        : std::string_view();
      XPSLog(parse.log(), status, scaleMessage, option.local, text);
      status = XPSResult::InvalidValue;
    }
  }
  // Both axes need a scale. With ScaleWidth 50 alone and scaleY still 0, this fails; a ScaleHeight
  // left from an earlier level would satisfy it.
  if (status == XPSResult::Ok && (page.scaleX == 0 || page.scaleY == 0)) {
    return XPSFail(parse.log(), XPSResult::InvalidValue, "%s Scale/ScaleWidth/ScaleHeight value(s) missing",
                   option.local);
  }
  return status;
}

XPSResult readFitScaling(TicketParse& parse, const XPSPTNode& option, XPSPageSettings& page) {
  XPSMediaSettings& media = page.media;
  // Cleared first, so that the test for missing targets at the end can't be satisfied by those of
  // an earlier ticket or level.
  media.targetWidth = media.targetHeight = media.targetX = media.targetY = 0;
  struct Target {
    PropertyId property;
    ParameterId parameter;
    std::uint32_t XPSMediaSettings::* target;
    std::uint32_t XPSMediaSettings::* media;
  };
  static constexpr Target kTargets[] = {
      {PropertyId::TargetMediaSizeWidth, ParameterId::PageScalingTargetMediaSizeWidth, &XPSMediaSettings::targetWidth,
       &XPSMediaSettings::width},
      {PropertyId::TargetMediaSizeHeight, ParameterId::PageScalingTargetMediaSizeHeight,
       &XPSMediaSettings::targetHeight, &XPSMediaSettings::height},
      {PropertyId::TargetMediaSizeXOffset, ParameterId::PageScalingTargetMediaSizeXOffset, &XPSMediaSettings::targetX,
       &XPSMediaSettings::imageableX},
      {PropertyId::TargetMediaSizeYOffset, ParameterId::PageScalingTargetMediaSizeYOffset, &XPSMediaSettings::targetY,
       &XPSMediaSettings::imageableY},
  };
  XPSResult status = XPSResult::Ok;
  for (const XPSPTNode* property = option.first; property != nullptr; property = property->next) {
    std::optional<std::int32_t> number;
    XPSResult each = XPSResult::Ok;
    const PropertyId id = property->as<PropertyId>();
    if (const auto target =
            std::find_if(std::begin(kTargets), std::end(kTargets), [&](const Target& t) { return t.property == id; });
        target != std::end(kTargets)) {
      each = inlineNumber(parse, *property, target->parameter, number);
      // A target size replaces the media's, so it must be a length the media could have.
      const bool length = target->media == &XPSMediaSettings::width || target->media == &XPSMediaSettings::height;
      if (number && length && *number < static_cast<std::int32_t>(kMinimumMediaLength)) {
        each = XPSFail(parse.log(), XPSResult::InvalidValue, "Ignoring %s less than one centimeter (%d microns)",
                       property->local, *number);
      } else if (number) {
        // The number goes into the target and into the media field beside it, so the media already
        // has the new size even if PageMediaSize is handled before this Feature or is absent.
        media.*target->target = media.*target->media = static_cast<std::uint32_t>(*number);
      }
    } else if (id == PropertyId::TargetMediaSizeName) {
      each = inlineNumber(parse, *property, ParameterId::PageScalingTargetMediaSizeName, number);
      media.size = OptionId::CustomMediaSize;
    } else if (id == PropertyId::TargetMediaSizeId) {
      each = inlineNumber(parse, *property, ParameterId::PageScalingTargetMediaSizeId, number);
    } else {
      each = XPSPTCheckName(parse, property);
    }
    // A refused length is remembered here while the other targets are still read; its own target
    // stays 0.
    if (each != XPSResult::Ok) status = each;
  }
  if (status == XPSResult::Ok && (media.targetWidth == 0 || media.targetHeight == 0)) {
    status = XPSFail(parse.log(), XPSResult::InvalidValue, "%s Scale/TargetWidth/TargetHeight value(s) missing",
                     option.local);
  }
  return status;
}

XPSResult readAlignment(TicketParse& parse, const XPSPTNode* feature, XPSPageSettings& page) {
  using O = OptionId;
  // The node is only presumed to be a Feature until this check has passed, since the caller hands
  // over whatever stands beside the Option.
  RETURN_IF_FAILED(XPSPTCheckSingle(parse, feature, NodeKind::Feature, "Feature"));
  if (feature->as<FeatureId>() != FeatureId::ScaleOffsetAlignment) {
    return XPSFail(parse.log(), XPSResult::StructureError,
                   "Feature %s found where only ScaleOffsetAlignment is allowed", feature->local);
  }
  // Only the first Option is looked at, and the page's alignment changes only when it is one of
  // the nine positions.
  const XPSPTNode* option = feature->first;
  if (option == nullptr) {
    return XPSFail(parse.log(), XPSResult::StructureError, "Missing Option below ScaleOffsetAlignment Feature");
  }
  if (!oneOf(option->as<OptionId>(), {O::BottomCenter, O::BottomLeft, O::BottomRight, O::Center, O::LeftCenter,
                                      O::RightCenter, O::TopCenter, O::TopLeft, O::TopRight})) {
    return XPSPTCheckName(parse, option);
  }
  page.alignment = option->as<OptionId>();
  return XPSResult::Ok;
}

XPSResult processScaling(TicketParse& parse, const XPSPTNode& feature, XPSPageSettings& page) {
  const XPSPTNode* first = feature.first;
  if (first == nullptr) {
    XPSLog(parse.log(), XPSResult::Ok, "Ignoring empty PageScaling Feature");
    return XPSResult::Ok;
  }
  if (first->kind != NodeKind::Option && first->kind != NodeKind::Feature) {
    return XPSFail(parse.log(), XPSResult::StructureError, "PageScaling Feature contains invalid element");
  }
  // The alignment Feature may stand before or after the Option. If the first child is the Feature,
  // the Option is expected next to it; otherwise the Option is first and a second child, if there
  // is one, is taken for the alignment.
  const XPSPTNode* option = first->kind == NodeKind::Feature ? first->next : first;
  const XPSPTNode* alignment = first->kind == NodeKind::Feature ? first : first->next;
  RETURN_IF_FAILED(XPSPTCheckSingle(parse, option, NodeKind::Option, "Option"));
  const OptionId id = option->as<OptionId>();
  // The new scaling is written before its numbers are known, so the old value is kept to go back
  // to.
  const OptionId inherited = page.scaling;
  page.scaling = id;
  using O = OptionId;
  // Scaling that misses its scales or its target would print at scale 0, and a scale below one
  // percent (a negative one turns the page off the sheet) is refused: the inherited one stays.
  if (id == O::Custom || id == O::CustomSquare) {
    const XPSResult result = readCustomScaling(parse, *option, page);
    // The page's scales decide this, not the result code. With ScaleWidth 50 and no ScaleHeight on
    // a page whose scaleY is 0, the scaling returns to the inherited one although scaleX now holds
    // 50.
    if (page.scaleX < kLeastScale || page.scaleY < kLeastScale) page.scaling = inherited;
    return result;
  }
  if (!oneOf(id, {O::FitApplicationBleedSizeToPageImageableSize, O::FitApplicationContentSizeToPageImageableSize,
                  O::FitApplicationMediaSizeToPageImageableSize, O::FitApplicationMediaSizeToPageMediaSize,
                  O::FitToPage})) {
    // An option outside both groups has no numbers to read: it stays in page.scaling as it is, and
    // an alignment beside it isn't read.
    return XPSResult::Ok;
  }
  const XPSResult status = readFitScaling(parse, *option, page);
  // Only FitToPage depends on a target of its own and is taken back without one. The
  // FitApplication options stay selected, though the missing target still makes the status a
  // failure.
  if (id == O::FitToPage && (page.media.targetWidth == 0 || page.media.targetHeight == 0)) page.scaling = inherited;
  if (alignment == nullptr) return status;
  // The alignment is read even when the targets failed, so a good one is stored in any case. If
  // both fail, the alignment's code is returned.
  const XPSResult aligned = readAlignment(parse, alignment, page);
  return aligned != XPSResult::Ok ? aligned : status;
}

XPSResult handleFeature(TicketParse& parse, const XPSPTNode& feature, const LevelRecords& records) {
  using F = FeatureId;
  using O = OptionId;
  // The page record is used at every level, so it must not be null. records.job and
  // records.document may be; the cases below use them without a test, relying on processFeature to
  // have refused the Feature at the wrong level.
  XPSPageSettings& page = *records.page;
  switch (feature.as<FeatureId>()) {
    case F::JobCollateAllDocuments: return processCollate(parse, feature, records, true);
    case F::DocumentCollate: return processCollate(parse, feature, records, false);
    case F::JobDuplexAllDocumentsContiguously: return processDuplex(parse, feature, records, true);
    case F::DocumentDuplex: return processDuplex(parse, feature, records, false);
    // The Option is checked like any other, but the chosen bin isn't stored.
    case F::JobInputBin: {
      const XPSPTNode* option = nullptr;
      return singleOption(parse, feature, option);
    }
    case F::JobPageOrder: return processPageOrder(parse, feature, *records.job);
    case F::JobAssumeStreamOrder:
      return storeOption(parse, feature, {O::WellOrdered, O::NotWellOrdered}, records.job->assumeStreamOrder);
    case F::PageBorderless: return processBorderless(parse, feature, page);
    case F::PageColorManagement:
      return storeOption(parse, feature, {O::Device, O::Driver, O::None, O::System}, page.colorManagement);
    case F::PageDeviceColorSpaceUsage:
      return storeOption(parse, feature, {O::MatchToDefault, O::OverrideDeviceDefault}, page.deviceColorSpaceUsage);
    case F::PageBlendColorSpace:
      return storeOption(parse, feature, {O::ICCProfile, O::scRGB, O::sRGB}, page.blendColorSpace);
    case F::PageICMRenderingIntent:
      return storeOption(parse, feature,
                         {O::AbsoluteColorimetric, O::BusinessGraphics, O::Photographs, O::RelativeColorimetric},
                         page.renderingIntent);
    case F::PagePhotoPrintingIntent:
      return storeOption(parse, feature, {O::None, O::PhotoBest, O::PhotoDraft, O::PhotoStandard},
                         page.renderingIntent);
    case F::PageSourceColorProfile:
      return storeOption(parse, feature, {O::CMYK, O::None, O::RGB}, page.sourceColorProfile);
    case F::PageOrientation:
      return storeOption(parse, feature, {O::Landscape, O::Portrait, O::ReverseLandscape, O::ReversePortrait},
                         page.orientation);
    case F::PagePrintAllTextAsBlack: return processPrintAllTextAsBlack(parse, feature, page);
    case F::DocumentDarkenText: return processDarkenText(parse, feature, *records.document);
    case F::DocumentCopiesSetting: return processCopiesSetting(parse, feature, *records.document);
    case F::PageMediaSize: return processMediaSize(parse, feature, page);
    case F::PageMediaType: return processMediaType(parse, feature, page);
    case F::PageResolution: return processResolution(parse, feature, page);
    case F::PageOutputColor: return processOutputColor(parse, feature, page);
    case F::PageScaling: return processScaling(parse, feature, page);
    // A Feature without a case counts as handled, which leaves it to processFeature to log the
    // unknown ones.
    default: return XPSResult::Ok;
  }
}

bool isJobFeature(FeatureId id) {
  // Depends on the order of FeatureId. A Feature whose handler uses records.job has to be declared
  // between these two, or it would reach a null record in a document or page ticket.
  return id >= FeatureId::JobCollateAllDocuments && id <= FeatureId::JobAssumeStreamOrder;
}
bool isDocumentFeature(FeatureId id) {
  // These are named one by one, so a new document Feature must be added here as well as in
  // handleFeature; otherwise a page ticket that carries it would lead to a null document record.
  return id == FeatureId::DocumentCollate || id == FeatureId::DocumentDuplex || id == FeatureId::DocumentNUp ||
         id == FeatureId::DocumentCopiesSetting || id == FeatureId::DocumentDarkenText;
}

XPSResult refuseLevel(TicketParse& parse, const XPSPTNode& feature) {
  return XPSFail(parse.log(), XPSResult::WrongTicketContext, "Ignoring invalid Feature \"%s\" in a %s PrintTicket",
                 feature.local, parse.levelName());
}

}  // namespace

XPSResult processFeature(TicketParse& parse, XPSPTNode& feature) {
  const LevelRecords records = parse.records();
  const FeatureId id = feature.as<FeatureId>();
  XPSResult result = XPSResult::Ok;
  // The level is tested before all else, so that a handler can't meet a null record. An N-up
  // Feature at the wrong level is therefore reported as misplaced and not as unsupported.
  if ((isJobFeature(id) && records.job == nullptr) || (isDocumentFeature(id) && records.document == nullptr)) {
    result = refuseLevel(parse, feature);
  } else if (id == FeatureId::JobNUpAllDocumentsContiguously || id == FeatureId::DocumentNUp) {
    result =
        XPSFail(parse.log(), XPSResult::StructureError, "Ignoring %s: N-up printing is not supported", feature.local);
  } else if (id == FeatureId::PresentationDirection || id == FeatureId::ScaleOffsetAlignment) {
    // ScaleOffsetAlignment is read by readAlignment below PageScaling, and neither of these two
    // has a handler at the top level. Meeting one here ends the ticket at once, without asking the
    // disposition.
    XPSLog(parse.log(), XPSResult::InternalError, "Missing case for a known Feature: %s", feature.local);
    return XPSResult::Abort;
  } else {
    result = handleFeature(parse, feature, records);
    // A handler may also find that the level is wrong. It gets the same message as the test above,
    // and its code is kept for the disposition.
    if (result == XPSResult::WrongTicketContext) {
      static_cast<void>(refuseLevel(parse, feature));
    } else if (result != XPSResult::Ok) {
      XPSLog(parse.log(), result, "Error passed up to process_Feature");
    }
  }
  if (result != XPSResult::Ok) {
    // Relies on the order of XPSResult: Abort and the codes after it end the ticket and go to the
    // caller. A lesser one is dropped, so the Feature is skipped and Ok is returned.
    const XPSResult action = parse.disposition(result);
    if (action >= XPSResult::Abort) return action;
  }
  // The printer maker's hook sees every Feature that did not end the ticket.
  if (id == FeatureId::Unknown && feature.ns != nullptr) {
    XPSLog(parse.log(), XPSResult::Ok, "Ignoring unknown Feature: \"%s\"", feature.local);
  }
  return XPSResult::Ok;
}

XPSResult processProperty(TicketParse& parse, XPSPTNode& property) {
  const PropertyId id = property.as<PropertyId>();
  if (id == PropertyId::Unknown) {
    XPSLog(parse.log(), XPSResult::Ok, "Ignoring unknown Property: %s", property.local);
    return XPSResult::Ok;
  }
  // Only this one known Property has a handler. Another known one aborts the ticket, while an
  // unknown one was merely logged and passed over above.
  if (id != PropertyId::JobOptimalDestinationProfile) {
    XPSLog(parse.log(), XPSResult::InternalError, "Missing case for a known Property: %s", property.local);
    return XPSResult::Abort;
  }
  const LevelRecords records = parse.records();
  // The profile belongs to the job, so in a document or page ticket it is skipped with a log line
  // and doesn't count as an error.
  if (records.job == nullptr) {
    XPSLog(parse.log(), XPSResult::Ok, "Ignoring invalid Property \"%s\" in a %s PrintTicket", property.local,
           parse.levelName());
    return XPSResult::Ok;
  }
  XPSResult result = XPSResult::Ok;
  for (const XPSPTNode* child = property.first; child != nullptr; child = child->next) {
    const PropertyId part = child->as<PropertyId>();
    // Both tests are needed: the child has to be a nested Property as well as carry one of the two
    // names. Any other child is reported and passed over, so the ones after it are still read.
    if (child->kind != NodeKind::Property || (part != PropertyId::Profile && part != PropertyId::Path)) {
      result =
          XPSFail(parse.log(), XPSResult::StructureError,
                  "JobOptimalDestinationProfile contains invalid %s sub-element: %s", child->element, child->local);
      continue;
    }
    const XPSPTNode* value = child->first;
    // Here the walk ends, unlike for a stray child. A null value has to be sorted out before
    // XPSPTGetValue and before its text is copied; the message then names an empty element.
    if (value == nullptr || value->kind != NodeKind::Value) {
      result = XPSFail(parse.log(), XPSResult::StructureError,
                       "JobOptimalDestinationProfile contains invalid %s sub-element below %s Property",
                       value != nullptr ? value->element : "", child->local);
      break;
    }
    result = XPSPTGetValue(parse, value, ValueType::String);
    if (result != XPSResult::Ok) break;
    // The settings get a shared copy of their own, so they don't depend on the node once the
    // ticket's tree is gone. A failed allocation comes back as null and is reported as
    // OutOfMemory.
    auto text = parse.parser.memory().makeShared<std::pmr::string>(value->text);
    if (!text) {
      result =
          XPSFail(parse.log(), XPSResult::OutOfMemory,
                  "Error processing JobOptimalDestinationProfile %s sub-element: %s", child->element, child->local);
      continue;
    }
    (part == PropertyId::Profile ? records.job->destinationProfile : records.job->destinationPath) = std::move(text);
  }
  if (result != XPSResult::Ok) XPSLog(parse.log(), result, "Error in a %s PrintTicket Property", property.local);
  // The code goes back as it is, without the disposition that processFeature applies, so the
  // caller has to judge it.
  return result;
}

}  // namespace xpsrender
