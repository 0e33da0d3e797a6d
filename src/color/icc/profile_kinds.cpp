/*
 * Decides which tags a profile must have for a request and loads the ones that one intent needs.
 * Selection takes a kind by class and colour space, matches its tag list against the tag table and
 * falls back from a TRC kind to a table kind when the list does not fit. Loading then works from
 * the descriptor that selection filled: it marks the tags to use, reads each into a buffer and
 * hands it to the parser for its type. A descriptor serves several intents in turn, and curves
 * already parsed can be passed from one to the next.
 */
#include "color/icc/profile_kinds.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/checked.h"
#include "color/icc/curves.h"
#include "color/icc/profile_source.h"

namespace xpsrender {
namespace {

// The loaded role makes the tag's presence a condition of the kind; the perceptual role puts it
// among the table tags, so it is read only when the intent picks it.
constexpr std::uint32_t kTableRequired = kLoaded | kPerceptual;

#define COMMON_TAGS \
  {sig("desc"), kRequired}, {sig("wtpt"), kLoaded}, {sig("cprt"), kRequired}, { sig("chad"), kOptional }

// The forbidden A2B0 sends a gray profile that also carries tables to the table kind, so its
// tables win over its curve.
constexpr KindTag kGrayTRC[] = {COMMON_TAGS, {sig("kTRC"), kLoaded}, {sig("A2B0"), kForbidden}};
constexpr KindTag kRGBTRC[] = {COMMON_TAGS,
                               {sig("rXYZ"), kLoaded},
                               {sig("gXYZ"), kLoaded},
                               {sig("bXYZ"), kLoaded},
                               {sig("rTRC"), kLoaded},
                               {sig("gTRC"), kLoaded},
                               {sig("bTRC"), kLoaded},
                               {sig("A2B0"), kForbidden}};
constexpr KindTag kInputLUT[] = {COMMON_TAGS,
                                 {sig("A2B0"), kTableRequired},
                                 {sig("A2B1"), kColorimetric},
                                 {sig("A2B2"), kSaturation},
                                 {sig("B2A0"), kPerceptual},
                                 {sig("B2A1"), kColorimetric},
                                 {sig("B2A2"), kSaturation},
                                 {sig("clrt"), kLoadedIfPresent}};
constexpr KindTag kDisplayLUT[] = {COMMON_TAGS,
                                   {sig("A2B0"), kTableRequired},
                                   {sig("A2B1"), kColorimetric},
                                   {sig("A2B2"), kSaturation},
                                   {sig("B2A0"), kTableRequired},
                                   {sig("B2A1"), kColorimetric},
                                   {sig("B2A2"), kSaturation},
                                   {sig("clrt"), kLoadedIfPresent}};
// For the way into the PCS an output profile must still carry its B2A tags, but they have no table
// role here, so they are checked for presence and not loaded.
constexpr KindTag kOutputLUTIn[] = {COMMON_TAGS,
                                    {sig("A2B0"), kTableRequired},
                                    {sig("A2B1"), kColorimetric | kRequired},
                                    {sig("A2B2"), kSaturation | kRequired},
                                    {sig("B2A0"), kRequired},
                                    {sig("B2A1"), kRequired},
                                    {sig("B2A2"), kRequired},
                                    {sig("gamt"), kRequired},
                                    {sig("clrt"), kLoadedIfPresent}};
// The same tags as above, with table roles on the B2A side as well, so that the intent can choose
// among them.
constexpr KindTag kOutputLUTOut[] = {COMMON_TAGS,
                                     {sig("A2B0"), kTableRequired},
                                     {sig("A2B1"), kColorimetric | kRequired},
                                     {sig("A2B2"), kSaturation | kRequired},
                                     {sig("B2A0"), kTableRequired},
                                     {sig("B2A1"), kColorimetric | kRequired},
                                     {sig("B2A2"), kSaturation | kRequired},
                                     {sig("gamt"), kRequired},
                                     {sig("clrt"), kLoadedIfPresent}};
constexpr KindTag kColorSpaceLUT[] = {COMMON_TAGS,
                                      {sig("A2B0"), kTableRequired},
                                      {sig("A2B1"), kColorimetric},
                                      {sig("A2B2"), kSaturation},
                                      {sig("B2A0"), kTableRequired}};
#undef COMMON_TAGS

// A space of 0 stands for any colour space. Such kinds are found only by the second search, after
// the one for the profile's exact space has failed.
constexpr ProfileKind kInput1TRC{"Input1TRCTagInfo", sig("scnr"), sig("GRAY"), kGrayTRC};
constexpr ProfileKind kInput3TRC{"Input3TRCTagInfo", sig("scnr"), sig("RGB "), kRGBTRC};
constexpr ProfileKind kInputNLUT{"InputNLUTTagInfo", sig("scnr"), 0, kInputLUT};
constexpr ProfileKind kDisplay1TRC{"Display1TRCTagInfo", sig("mntr"), sig("GRAY"), kGrayTRC};
constexpr ProfileKind kDisplay3TRC{"Display3TRCTagInfo", sig("mntr"), sig("RGB "), kRGBTRC};
constexpr ProfileKind kDisplayNLUT{"DisplayNLUTTagInfo", sig("mntr"), 0, kDisplayLUT};
constexpr ProfileKind kOutput1TRC{"Output1TRCTagInfo", sig("prtr"), sig("GRAY"), kGrayTRC};
constexpr ProfileKind kOutputNLUTForInput{"OutputNLUTTagInfo", sig("prtr"), 0, kOutputLUTIn};
constexpr ProfileKind kOutputNLUTForOutput{"OutputNLUTTagInfo", sig("prtr"), 0, kOutputLUTOut};
constexpr ProfileKind kColorSpace{"ColorSpaceTagInfo", sig("spac"), 0, kColorSpaceLUT};

// Scanner and display kinds are listed for this direction only; ICCSelectKind comes back to this
// list when the other one has nothing for the class.
constexpr const ProfileKind* kDeviceToPCSKinds[] = {&kInput1TRC,   &kInput3TRC,          &kInputNLUT,
                                                    &kDisplay1TRC, &kDisplay3TRC,        &kDisplayNLUT,
                                                    &kOutput1TRC,  &kOutputNLUTForInput, &kColorSpace};
constexpr const ProfileKind* kPCSToDeviceKinds[] = {&kOutput1TRC, &kOutputNLUTForOutput, &kColorSpace};

// The space must match exactly, 0 included: a CMYK printer profile finds nothing under its own
// space and is found when the caller asks again with 0.
const ProfileKind* findKind(std::span<const ProfileKind* const> kinds, Signature profileClass, Signature space) {
  for (const ProfileKind* kind : kinds)
    if (kind->profileClass == profileClass && kind->space == space) return kind;
  return nullptr;
}

// The gamut tag is not counted, so a profile is not taken for a table profile because of it.
bool isTableTag(Signature s) {
  return s == sig("A2B0") || s == sig("A2B1") || s == sig("A2B2") || s == sig("B2A0") || s == sig("B2A1") ||
         s == sig("B2A2");
}
bool isDeviceToPCSTable(Signature s) { return s == sig("A2B0") || s == sig("A2B1") || s == sig("A2B2"); }

// Any table tag makes a table profile; otherwise the first TRC met decides.
ICCBuilder builderFromTags(std::span<const ICCTagEntry> tags) {
  ICCBuilder builder = ICCBuilder::None;
  for (const ICCTagEntry& tag : tags) {
    if (isTableTag(tag.signature)) builder = ICCBuilder::LUT;
    // Once a builder is set the TRC tags no longer matter, but the loop goes on, since a table tag
    // further down still overrides a gray or matrix choice.
    if (builder != ICCBuilder::None) continue;
    if (tag.signature == sig("kTRC")) builder = ICCBuilder::Gray;
    if (tag.signature == sig("rTRC") || tag.signature == sig("gTRC") || tag.signature == sig("bTRC"))
      builder = ICCBuilder::MatrixTRC;
  }
  return builder;
}

// Rewrites the active tags in full, so it can run again for a fallback kind. Entries past the tag
// count may be left from an earlier kind, which is why readers stop at the count.
void assignKind(KindDescriptor& descriptor, const ProfileKind& kind, std::span<const ICCTagEntry> tags) {
  descriptor.kind = &kind;
  descriptor.tagCount = kind.tags.size();
  for (std::size_t i = 0; i < kind.tags.size(); ++i) {
    KindDescriptor::Tag& tag = descriptor.tags[i];
    tag = {kind.tags[i].signature, kind.tags[i].role, false, false, {}};
    // The search does not stop at a match, so of two entries with one signature the later one is
    // used.
    for (const ICCTagEntry& entry : tags)
      if (entry.signature == tag.signature) {
        tag.present = true;
        tag.entry = entry;
      }
  }
}

// An RGB display profile with an A2B0 tag fails here on the forbidden role, and then has to fit
// the display table kind, which wants both A2B0 and B2A0.
bool fits(const KindDescriptor& descriptor) {
  for (const KindDescriptor::Tag& tag : std::span(descriptor.tags).first(descriptor.tagCount)) {
    if ((tag.role & (kRequired | kLoaded)) != 0 && !tag.present) return false;
    if ((tag.role & kForbidden) != 0 && tag.present) return false;
  }
  return true;
}

// The table kind that a gray or RGB TRC kind falls back on when the profile does not fit it.
const ProfileKind* fallback(const ProfileKind* kind, ICCRequest request) {
  // Table kinds have no fallback, which ends the loop in ICCSelectKind after two rounds at most.
  if (kind == &kDisplay1TRC || kind == &kDisplay3TRC) return &kDisplayNLUT;
  if (kind == &kInput1TRC || kind == &kInput3TRC) return &kInputNLUT;
  if (kind == &kOutput1TRC) return request == ICCRequest::PCSToDevice ? &kOutputNLUTForOutput : &kOutputNLUTForInput;
  return nullptr;
}

// A view of one tag's bytes that refuses every read past its end.
class TagBytes {
 public:
  explicit TagBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  // The accessors below index without a check of their own, so each range must be proved here
  // before it is read. The offset and the count are tested together, without the caller adding
  // them up first.
  bool has(std::size_t offset, std::size_t count) const { return fitsWithin(offset, count, bytes_.size()); }
  const std::uint8_t* at(std::size_t offset) const { return bytes_.data() + offset; }
  std::uint8_t u8(std::size_t at) const { return bytes_[at]; }
  std::uint16_t u16(std::size_t at) const { return loadBigEndian<std::uint16_t>(bytes_.data() + at); }
  std::uint32_t u32(std::size_t at) const { return loadBigEndian<std::uint32_t>(bytes_.data() + at); }
  // Signed 16.16 fixed point: 0x00018000 gives 1.5 and 0xFFFF0000 gives -1. The division is done
  // in double and rounded once to float.
  float s15(std::size_t at) const { return static_cast<float>(static_cast<std::int32_t>(u32(at)) / 65536.0); }
  TagBytes from(std::size_t offset) const { return TagBytes(bytes_.subspan(offset)); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The type signature, after a check of the reserved bytes.
ICCResult tagType(const TagBytes& tag, Signature& type) {
  // Proves the first eight bytes for the parsers as well; loadXYZ subtracts 8 from the size on the
  // strength of it.
  if (!tag.has(0, 8)) return ICCResult::BadData;
  if (tag.u32(4) != 0) return ICCResult::ReservedBytes;
  type = tag.u32(0);
  return ICCResult::Ok;
}

// A "curv" or "para" record: the curve as stored, whether it is the identity, its exact length
// and, when asked, its inverted 65536-entry table.
ICCResult loadCurve(pmContext& memory, const TagBytes& tag, bool inverted, CSCurve& curve, bool& identity,
                    std::size_t& length) {
  Signature type = 0;
  RETURN_IF_FAILED(tagType(tag, type));
  pmBuffer<std::uint16_t> entries;
  curve = CSCurve();
  if (type == sig("curv")) {
    if (!tag.has(8, 4)) return ICCResult::BadData;
    const std::uint32_t count = tag.u32(8);
    // The count comes from the data and can be as large as 32 bits allow, so the byte length is
    // checked for overflow and against the tag before anything is allocated.
    const auto bytes = checkedMultiply(count, 2);
    if (!bytes || !tag.has(12, *bytes)) return ICCResult::BadData;
    length = 12 + *bytes;
    // An empty curve succeeds with the default curve. This return comes before the identity flag
    // is set, so callers must initialise the flag.
    if (!entries.allocate(memory, count)) return count == 0 ? ICCResult::Ok : ICCResult::Missing;
    for (std::uint32_t i = 0; i < count; ++i) entries[i] = tag.u16(12 + 2 * std::size_t{i});
  } else if (type == sig("para")) {
    if (!tag.has(8, 4)) return ICCResult::BadData;
    curve.functionType = tag.u16(8);
    const int count = CSParametricParameterCount(curve.functionType);
    // A parameter count of 0 marks a function type that is not supported.
    if (count == 0) return ICCResult::BadTagType;
    if (!tag.has(12, 4 * std::size_t(count))) return ICCResult::BadData;
    length = 12 + 4 * std::size_t(count);
    for (int i = 0; i < count; ++i) curve.parameters[i] = tag.s15(12 + 4 * std::size_t(i));
    if (curve.functionType == 0) {
      // A pure gamma is tested and tabulated as a one-entry "curv" in 8.8, but evaluated as stored.
      if (!entries.allocate(memory, 1)) return ICCResult::Missing;
      // A gamma of 2.2 becomes 563, the whole part of 563.2. A negative gamma becomes 0 and one of
      // 300 stops at 65535.
      entries[0] = saturate<std::uint16_t>(static_cast<int>(curve.parameters[0] * 256.0F));
    }
  } else {
    return ICCResult::BadTagType;
  }

  const bool sampled = type == sig("curv") || curve.functionType == 0;
  pmBuffer<std::uint16_t> table;
  // Only an inverted curve needs the table. Otherwise the builders below get the empty buffer's
  // pointer and just report whether the curve is the identity.
  if (inverted && !table.allocate(memory, kCurveTableSize)) return ICCResult::Missing;
  identity = sampled ? CSBuildCurveTable(memory, entries.span(), table.data(), inverted)
                     : CSBuildParaTable(memory, curve.functionType, curve.parameters, table.data(), inverted);
  // An inverted curve is a sampled table whatever its source was, so later code need not invert a
  // parametric function.
  if (inverted) {
    curve.kind = CSCurve::Kind::Sampled;
    curve.precision = 16;
    curve.samples = std::move(table);
  } else if (type == sig("curv")) {
    curve.kind = entries.empty() ? CSCurve::Kind::Identity : CSCurve::Kind::Sampled;
    curve.precision = 16;
    curve.samples = std::move(entries);
  } else {
    curve.kind = CSCurve::Kind::Parametric;
  }
  // Dropping the samples of an identity curve leaves the default curve, and the flag tells the
  // caller that the channel needs no work.
  if (identity) curve = CSCurve();
  return ICCResult::Ok;
}

ICCResult loadXYZ(const TagBytes& tag, std::span<float, 3> xyz, bool colorant) {
  Signature type = 0;
  RETURN_IF_FAILED(tagType(tag, type));
  // The division lets through tags of 20 to 31 bytes: one XYZ triple, with room for padding but
  // not for a second triple.
  if ((tag.size() - 8) / 12 != 1) return ICCResult::BadXYZ;
  for (std::size_t i = 0; i < 3; ++i) {
    float v = tag.s15(8 + 4 * i);
    // Colorants are held to 0 to 1, where a value above is an error and one below is raised to 0.
    // White and black points pass as stored.
    if (colorant && v > 1.0F) return ICCResult::BadXYZ;
    if (colorant && v < 0.0F) v = 0.0F;
    xyz[i] = v;
  }
  return ICCResult::Ok;
}

// The per-channel tables of an "mft1" or "mft2" tag, `count` entries each.
ICCResult loadTables(pmContext& memory, const TagBytes& tag, std::size_t at, int channels, std::uint32_t count,
                     int precision, std::span<CSCurve, kMaxChannels> curves, bool& identity) {
  identity = true;
  const std::size_t width = precision == 8 ? 1 : 2;
  for (int c = 0; c < channels; ++c) {
    CSCurve& curve = curves[static_cast<std::size_t>(c)];
    curve = CSCurve();
    curve.kind = CSCurve::Kind::Sampled;
    curve.precision = static_cast<std::uint16_t>(precision);
    // Callers check the byte range of all channels beforehand, so the reads below need no check. A
    // count of 0 is bad data here, unlike in a "curv" record.
    if (!curve.samples.allocate(memory, count)) return count == 0 ? ICCResult::BadData : ICCResult::Missing;
    const std::size_t start = at + std::size_t(c) * count * width;
    for (std::uint32_t i = 0; i < count; ++i)
      curve.samples[i] = precision == 8 ? tag.u8(start + i) : tag.u16(start + 2 * std::size_t{i});
    if (precision == 8) {
      // An 8-bit table counts as the identity when each entry is within 2 of its index. The flag
      // covers all channels together, so one curved channel clears it for the tag.
      for (std::uint32_t i = 0; i < count && identity; ++i)
        identity = std::abs(static_cast<int>(curve.samples[i]) - static_cast<int>(i)) <= 2;
    } else {
      identity = identity && CSBuildCurveTable(memory, curve.samples.span(), nullptr, false);
    }
  }
  return ICCResult::Ok;
}

ICCResult loadGrid(pmContext& memory, const TagBytes& tag, std::size_t at, int inputs, int outputs, int precision,
                   CSCLUT& table, std::size_t entries) {
  table.precision = precision;
  // Both products are checked, because the entry count is a power of the grid size and a small tag
  // can claim a huge grid. Once the range is proved, the allocation is no larger than the tag's
  // own data.
  const auto count = checkedMultiply(entries, outputs);
  const auto bytes = count ? checkedMultiply(*count, precision / 8) : std::nullopt;
  if (!bytes || !tag.has(at, *bytes)) return ICCResult::BadData;
  (void)inputs;
  if (precision == 8) {
    if (!table.samples8.allocate(memory, *count)) return ICCResult::Missing;
    std::copy_n(tag.at(at), *count, table.samples8.data());
  } else {
    if (!table.samples16.allocate(memory, *count)) return ICCResult::Missing;
    // Big-endian pairs, a vector at a time: the grid of an output profile has some 10^5 entries.
    const std::uint8_t* in = tag.at(at);
    std::uint16_t* out = table.samples16.data();
    for (std::size_t i = 0; i < *count; ++i) out[i] = static_cast<std::uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
  }
  return ICCResult::Ok;
}

ICCResult loadLegacyTable(pmContext& memory, const TagBytes& tag, Signature type, LoadedTags& loaded) {
  // Covers the fixed fields up to byte 52: the channel counts, the nine matrix numbers and the two
  // table lengths of an "mft2" tag.
  if (!tag.has(8, 44)) return ICCResult::BadData;
  const int inputs = tag.u8(8), outputs = tag.u8(9), points = tag.u8(10);
  if (inputs < 1 || inputs > kMaxChannels || outputs < 1 || outputs > kMaxChannels || points < 1 || points > 128)
    return ICCResult::BadLutSize;
  loaded.lutType = type;
  loaded.lutInputs = inputs;
  loaded.lutOutputs = outputs;
  for (std::size_t i = 0; i < 9; ++i) loaded.matrix[i] = tag.s15(12 + 4 * i);
  loaded.hasTable = true;
  std::size_t entries = 1;
  for (int d = 0; d < inputs; ++d) {
    loaded.table.grid[static_cast<std::size_t>(d)] = static_cast<std::uint16_t>(points);
    entries *= static_cast<std::size_t>(points);  // at most 128^8
  }

  const bool wide = type == sig("mft2");
  const int precision = wide ? 16 : 8;
  // An "mft1" tag has tables of 256 entries and data from byte 48; an "mft2" tag states its two
  // lengths there and starts at byte 52.
  std::uint32_t inCount = 256, outCount = 256;
  std::size_t at = 48;
  if (wide) {
    if (!tag.has(48, 4)) return ICCResult::BadData;
    inCount = tag.u16(48);
    outCount = tag.u16(50);
    at = 52;
  }
  const std::size_t width = wide ? 2 : 1;
  // Input tables, grid and output tables follow one another. An "mft2" tag with 3 inputs, 4
  // outputs, 17 points and 256-entry tables has its grid at 52 + 1536 = 1588, its output tables at
  // 1588 + 39304 = 40892 and its end at 42940.
  const std::size_t inBytes = std::size_t(inputs) * inCount * width;
  if (!tag.has(at, inBytes)) return ICCResult::BadData;
  RETURN_IF_FAILED(
      loadTables(memory, tag, at, inputs, inCount, precision, loaded.inputTables, loaded.inputTablesIdentity));
  at += inBytes;
  RETURN_IF_FAILED(loadGrid(memory, tag, at, inputs, outputs, precision, loaded.table, entries));
  // This product cannot overflow, since loadGrid has just proved that the grid lies inside the
  // tag.
  at += entries * std::size_t(outputs) * width;
  if (!tag.has(at, std::size_t(outputs) * outCount * width)) return ICCResult::BadData;
  return loadTables(memory, tag, at, outputs, outCount, precision, loaded.outputTables, loaded.outputTablesIdentity);
}

// Consecutive curve records, each padded to four bytes; identity channels stay kind 0.
ICCResult loadCurveSet(pmContext& memory, const TagBytes& tag, std::uint32_t offset, int channels,
                       std::span<CSCurve, kMaxChannels> curves, bool& present) {
  present = false;
  // An offset of 0 means that the tag has no such curves, which is no error; the stage is simply
  // absent.
  if (offset == 0) return ICCResult::Ok;
  if (offset % 4 != 0) return ICCResult::BadCurveOffset;
  std::size_t at = offset;
  for (int c = 0; c < channels; ++c) {
    if (!tag.has(at, 12)) return ICCResult::BadCurve;
    bool identity = false;
    std::size_t length = 0;
    RETURN_IF_FAILED(loadCurve(memory, tag.from(at), false, curves[static_cast<std::size_t>(c)], identity, length));
    // A set in which every channel is the identity is reported as absent, so its stage can be left
    // out.
    present = present || !identity;
    // The next record starts at a multiple of four: a "curv" of 3 entries is 12 + 6 = 18 bytes
    // long, and the next curve begins 20 bytes on.
    at += (length + 3) & ~std::size_t{3};
  }
  return ICCResult::Ok;
}

ICCResult loadTableV4(pmContext& memory, const TagBytes& tag, Signature type, LoadedTags& loaded) {
  if (!tag.has(8, 24)) return ICCResult::BadData;
  const int inputs = tag.u8(8), outputs = tag.u8(9);
  if (tag.u16(10) != 0) return ICCResult::ReservedField;
  if (inputs < 1 || inputs > kMaxChannels || outputs < 1 || outputs > kMaxChannels) return ICCResult::BadLutSize;
  const bool toPCS = type == sig("mAB ");
  loaded.lutType = type;
  const std::uint32_t bOffset = tag.u32(12), matrixOffset = tag.u32(16), mOffset = tag.u32(20),
                      tableOffset = tag.u32(24), aOffset = tag.u32(28);
  // "mAB " runs A, table, M, matrix, B; "mBA " the reverse, so the curves sit on opposite sides.
  const int aChannels = toPCS ? inputs : outputs;
  const int mbChannels = toPCS ? outputs : inputs;
  RETURN_IF_FAILED(loadCurveSet(memory, tag, aOffset, aChannels, loaded.a, loaded.hasA));
  RETURN_IF_FAILED(loadCurveSet(memory, tag, mOffset, mbChannels, loaded.m, loaded.hasM));
  RETURN_IF_FAILED(loadCurveSet(memory, tag, bOffset, mbChannels, loaded.b, loaded.hasB));
  if (matrixOffset != 0) {
    // Twelve numbers of four bytes: the nine of the matrix, then the three offsets added after it.
    if (!tag.has(matrixOffset, 48)) return ICCResult::BadData;
    loaded.hasMatrix = true;
    for (std::size_t i = 0; i < 9; ++i) loaded.matrix[i] = tag.s15(matrixOffset + 4 * i);
    for (std::size_t i = 0; i < 3; ++i) loaded.offsets[i] = tag.s15(matrixOffset + 36 + 4 * i);
  }
  if (tableOffset == 0) {
    // Without a grid nothing can change the number of channels, so the two counts must agree.
    if (inputs != outputs) return ICCResult::BadCurve;
    return ICCResult::Ok;
  }
  // The grid record has 16 bytes of point counts, of which the first ones serve the inputs, then
  // the sample width and three bytes of padding; the samples start at byte 20.
  if (!tag.has(tableOffset, 20)) return ICCResult::BadData;
  std::size_t entries = 1;
  for (int d = 0; d < inputs; ++d) {
    const std::uint8_t points = tag.u8(tableOffset + std::size_t(d));
    if (points == 0) return ICCResult::BadLutSize;
    loaded.table.grid[static_cast<std::size_t>(d)] = points;
    // The product fits 64 bits only because kMaxChannels is 8; a ninth dimension could overflow it
    // before loadGrid checks anything.
    entries *= points;  // at most 255^8
  }
  const int bytes = tag.u8(tableOffset + 16);
  if (bytes != 1 && bytes != 2) return ICCResult::BadData;
  loaded.lutInputs = inputs;
  loaded.lutOutputs = outputs;
  loaded.hasTable = true;
  return loadGrid(memory, tag, tableOffset + 20, inputs, outputs, 8 * bytes, loaded.table, entries);
}

ICCResult loadTable(pmContext& memory, const TagBytes& tag, LoadedTags& loaded) {
  Signature type = 0;
  RETURN_IF_FAILED(tagType(tag, type));
  // Set before the type is known, so it tells that a table tag was tried and not that it loaded.
  loaded.lutLoaded = true;
  if (type == sig("mft1") || type == sig("mft2")) return loadLegacyTable(memory, tag, type, loaded);
  if (type == sig("mAB ") || type == sig("mBA ")) return loadTableV4(memory, tag, type, loaded);
  return ICCResult::BadTagType;
}

ICCResult loadColorants(pmContext& memory, const TagBytes& tag, const ICCHeader& header, LoadedTags& loaded) {
  Signature type = 0;
  RETURN_IF_FAILED(tagType(tag, type));
  if (tag.size() < 13) return ICCResult::BadData;
  const std::uint32_t count = tag.u32(8);
  // A profile cannot name more colorants than its colour space has channels.
  if (count > static_cast<std::uint32_t>(CSChannelCount(header.colorSpace))) return ICCResult::BadData;
  std::size_t whole = 0;
  while (whole < count && tag.has(12 + 38 * whole, 38)) ++whole;
  // Only records that lie wholly inside the tag are kept: a count of 4 in a tag of 136 bytes gives
  // 3, as the fourth would end at byte 164.
  if (!loaded.colorTable.allocate(memory, whole)) return whole == 0 ? ICCResult::Ok : ICCResult::Missing;
  for (std::size_t i = 0; i < whole; ++i) {
    CSColorTableEntry& entry = loaded.colorTable[i];
    entry = {};
    for (std::size_t k = 0; k < entry.name.size(); ++k) entry.name[k] = static_cast<char>(tag.u8(12 + 38 * i + k));
    for (std::size_t k = 0; k < 3; ++k) entry.pcs[k] = tag.u16(12 + 38 * i + 32 + 2 * k);
  }
  return ICCResult::Ok;
}

// The slot of a curve in the loaded TRC array, gray after the three colours, or -1 for a tag that
// is not a TRC.
int trcIndex(Signature s) {
  if (s == sig("rTRC")) return 0;
  if (s == sig("gTRC")) return 1;
  if (s == sig("bTRC")) return 2;
  if (s == sig("kTRC")) return 3;
  return -1;
}

}  // namespace

// A tag that is found belongs to the kind but need not be in the profile; its present flag tells
// that.
const KindDescriptor::Tag* KindDescriptor::find(Signature signature) const {
  for (const Tag& tag : std::span(tags).first(tagCount))
    if (tag.signature == signature) return &tag;
  return nullptr;
}

ICCResult ICCSelectKind(const ICCHeader& header, std::span<const ICCTagEntry> tags, ICCRequest request,
                        KindDescriptor& descriptor) {
  const bool toPCS = request == ICCRequest::DeviceToPCS;
  const std::span<const ProfileKind* const> kinds = toPCS ? std::span<const ProfileKind* const>(kDeviceToPCSKinds)
                                                          : std::span<const ProfileKind* const>(kPCSToDeviceKinds);
  // The exact colour space goes first, so that a gray or RGB profile is tried as a TRC kind before
  // the table kind that takes any space.
  const ProfileKind* kind = findKind(kinds, header.profileClass, header.colorSpace);
  if (kind == nullptr) kind = findKind(kinds, header.profileClass, 0);
  // An RGB display profile asked for the way back has no kind in its own list. It is found here as
  // a TRC kind, or reaches the display table kind through the fallback.
  if (kind == nullptr && !toPCS) kind = findKind(kDeviceToPCSKinds, header.profileClass, header.colorSpace);
  if (kind == nullptr) return ICCResult::NoKind;
  descriptor.request = request;
  descriptor.builder = builderFromTags(tags);
  if (descriptor.builder == ICCBuilder::None) return ICCResult::NoKind;
  for (;;) {
    assignKind(descriptor, *kind, tags);
    if (fits(descriptor)) return ICCResult::Ok;
    kind = fallback(kind, request);
    if (kind == nullptr) return ICCResult::NoKind;
  }
}

// The target is cleared first, so the two must be different objects. On failure it stays an empty
// curve.
bool CSCopyCurve(pmContext& memory, const CSCurve& from, CSCurve& to) {
  to = CSCurve();
  if (!from.samples.empty() && !to.samples.allocate(memory, from.samples.size())) return false;
  std::copy_n(from.samples.data(), from.samples.size(), to.samples.data());
  to.kind = from.kind;
  to.precision = from.precision;
  to.functionType = from.functionType;
  to.parameters = from.parameters;
  return true;
}

// The key is the place of the data and not the signature, so red, green and blue tags that share
// one curve are parsed once. The direction is not part of the key: a store must serve a single
// profile and direction, because the way back keeps inverted curves.
const LoadedCurves::Entry* LoadedCurves::find(const ICCTagEntry& tag) const {
  for (const Entry& entry : std::span(entries_).first(count_))
    if (entry.offset == tag.offset && entry.size == tag.size) return &entry;
  return nullptr;
}

// Keeping a curve only saves work. A full store, a repeated tag or a failed copy is passed over in
// silence, and the count grows only once the entry is complete.
void LoadedCurves::keep(pmContext& memory, const ICCTagEntry& tag, const CSCurve& curve, bool identity) {
  if (count_ == entries_.size() || find(tag) != nullptr) return;
  Entry& entry = entries_[count_];
  if (!CSCopyCurve(memory, curve, entry.curve)) return;
  entry.offset = tag.offset, entry.size = tag.size, entry.identity = identity;
  ++count_;
}

ICCResult ICCLoadIntent(pmContext& memory, CSProfileSource& source, const ICCHeader& header, KindDescriptor& descriptor,
                        int intent, LoadedTags& loaded, LoadedCurves* earlier) {
  // Absolute has no table of its own and uses the relative colorimetric one.
  const int lookup = intent == 3 ? 1 : intent;
  const bool toPCS = descriptor.request == ICCRequest::DeviceToPCS;
  KindDescriptor::Tag* chosen = nullptr;
  KindDescriptor::Tag* perceptual = nullptr;
  for (KindDescriptor::Tag& tag : descriptor.activeTags()) {
    // The flags are left from the previous intent when the descriptor is used again, so they are
    // cleared first.
    tag.selected = false;
    if (!tag.present) continue;
    if ((tag.role & kTableRoles) == 0) {
      tag.selected = (tag.role & (kLoaded | kLoadedIfPresent)) != 0;
      continue;
    }
    // A kind may list the tables of both directions, so those of the other one are passed over.
    if (isDeviceToPCSTable(tag.signature) != toPCS) continue;
    if ((tag.role & kPerceptual) != 0) perceptual = &tag;
    if ((lookup == 1 && (tag.role & kColorimetric) != 0) || (lookup == 2 && (tag.role & kSaturation) != 0) ||
        (lookup == 0 && (tag.role & kPerceptual) != 0))
      chosen = &tag;
  }
  // A profile with only A2B0 and A2B1 serves saturation with A2B0. TRC kinds have no table roles,
  // so both pointers stay null and no table is selected.
  if (chosen == nullptr) chosen = perceptual;
  if (chosen != nullptr) chosen->selected = true;

  const std::optional<std::uint64_t> length = source.length();
  for (KindDescriptor::Tag& tag : descriptor.activeTags()) {
    if (!tag.selected) continue;
    // Tested before the allocation, so that a tag with a false size fails here and does not ask
    // for that much memory. A source that cannot tell its length leaves the failure to the read.
    if (length && !fitsWithin(tag.entry.offset, tag.entry.size, *length)) return ICCResult::Source;
    const int trc = trcIndex(tag.signature);
    // A curve that was kept saves both the read and the inversion, the costly part on the way
    // back.
    if (const LoadedCurves::Entry* kept = trc >= 0 && earlier != nullptr ? earlier->find(tag.entry) : nullptr) {
      const auto at = static_cast<std::size_t>(trc);
      if (!CSCopyCurve(memory, kept->curve, loaded.trc[at])) return ICCResult::Missing;
      loaded.trcLoaded[at] = true;
      loaded.trcIdentity[at] = kept->identity;
      continue;
    }
    pmBuffer<std::uint8_t> bytes;
    if (!bytes.allocate(memory, tag.entry.size))
      return tag.entry.size == 0 ? ICCResult::Source : ICCResult::NoTagBuffer;
    RETURN_IF_FAILED(source.read(tag.entry.offset, bytes.span()));
    const TagBytes data(bytes.span());
    const Signature s = tag.signature;
    if (trc >= 0) {
      const auto at = static_cast<std::size_t>(trc);
      std::size_t curveLength = 0;
      bool identity = false;
      // The way back runs the curves from output to input, so they are loaded inverted.
      RETURN_IF_FAILED(loadCurve(memory, data, !toPCS, loaded.trc[at], identity, curveLength));
      loaded.trcLoaded[at] = true;
      loaded.trcIdentity[at] = identity;
      if (earlier != nullptr) earlier->keep(memory, tag.entry, loaded.trc[at], identity);
    } else if (s == sig("wtpt")) {
      RETURN_IF_FAILED(loadXYZ(data, loaded.mediaWhite, false));
    } else if (s == sig("bkpt")) {
      RETURN_IF_FAILED(loadXYZ(data, loaded.blackPoint, false));
    } else if (s == sig("rXYZ") || s == sig("gXYZ") || s == sig("bXYZ")) {
      const std::size_t channel = s == sig("rXYZ") ? 0 : s == sig("gXYZ") ? 1 : 2;
      // The colorants lie one after another, three numbers each: gXYZ fills entries 3 to 5.
      RETURN_IF_FAILED(loadXYZ(data, std::span(loaded.colorants).subspan(3 * channel).first<3>(), true));
    } else if (isTableTag(s)) {
      RETURN_IF_FAILED(loadTable(memory, data, loaded));
    } else if (s == sig("clrt")) {
      // An unreadable colorant table is dropped; the profile serves without it.
      if (loadColorants(memory, data, header, loaded) != ICCResult::Ok) loaded.colorTable.reset();
    } else if (s != sig("desc") && s != sig("cprt")) {
      // A tag given a loaded role in a kind's list needs a branch above, or each profile that
      // carries it ends here.
      return ICCResult::NoLoader;
    }
  }
  return ICCResult::Ok;
}

}  // namespace xpsrender
