/*
 * Builds the built-in resource set once and searches resource lists. The ResourceSet constructor
 * loads screens and profiles, fills the default rows, generates the keyed entries and last
 * publishes views of them all in set. CSBuiltinResources hands out that shared set, while the two
 * find functions work on whatever rows the caller passes and return pointers into them. In both
 * searches the first match wins, so the order of the rows counts.
 */
#include "color/builtin_resources.h"

#include <vector>

namespace xpsrender {
namespace {

// Colour models of the key, by device colour class.
enum Model : std::uint32_t { Gray = 1, Black = 2, RGB = 3, CMY = 4, CMYK = 6 };

// Index 0 stays at level 0. With 2 bits, 1 to 15 give level 1, 16 to 31 level 2 and the rest 3.
// With 4 bits each level spans three distances: 1 to 3 give 1, 4 to 6 give 2, 40 to 42 give 14,
// and from 43 on it is 15.
constexpr std::array<std::uint8_t, 256> levelTable(int bits) {
  std::array<std::uint8_t, 256> table{};
  for (int d = 1; d < 256; ++d) {
    if (bits == 2) table[static_cast<std::size_t>(d)] = d < 16 ? 1 : d < 32 ? 2 : 3;
    if (bits == 4) table[static_cast<std::size_t>(d)] = static_cast<std::uint8_t>(d <= 42 ? (d + 2) / 3 : 15);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> kLevels2 = levelTable(2);
constexpr std::array<std::uint8_t, 256> kLevels4 = levelTable(4);

// The object refers to itself: entries point into screens, and set views defaults and entries. A
// copy or move would leave those references on the old object, so it lives only as the static in
// CSBuiltinResources.
struct ResourceSet {
  std::array<CSScreenSet, 3> screens;  // text, graphics, image
  std::array<CSDefaultProfile, 9> defaults;
  std::vector<CSResourceEntry> entries;
  CSBuiltinResourceSet set{};

  ResourceSet() {
    screens = {CSBuiltinScreens(CSScreenFamily::Text), CSBuiltinScreens(CSScreenFamily::Graphics),
               CSBuiltinScreens(CSScreenFamily::Image)};
    const ByteSpan grayInput = CSBuiltinProfileBytes(CSBuiltinProfile::GrayInput);
    const ByteSpan srgb = CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput);
    defaults = {{{1, 39, grayInput},
                 {1, 43, srgb},
                 {1, 44, CSBuiltinProfileBytes(CSBuiltinProfile::SwopInput)},
                 {1, 41, srgb},
                 {1, 42, {}},
                 {2, 41, srgb},
                 {2, 42, {}},
                 {3, 41, srgb},
                 {3, 42, {}}}};
    buildEntries();
    // This must follow buildEntries, because the span taken of entries would dangle once a later
    // push_back reallocated the vector.
    set = {"4.0.1", defaults, entries, &kLevels2, &kLevels4};
  }

  // The images flag matters for CMYK only; the other models have one profile for every object
  // kind.
  static ByteSpan outputProfile(Model model, bool images) {
    switch (model) {
      case Gray: return CSBuiltinProfileBytes(CSBuiltinProfile::GrayInput);
      case Black: return CSBuiltinProfileBytes(CSBuiltinProfile::GrayOutput);
      case RGB: return CSBuiltinProfileBytes(CSBuiltinProfile::SRGBOutput);
      case CMY: return CSBuiltinProfileBytes(CSBuiltinProfile::SCMYOutput);
      case CMYK:
        return CSBuiltinProfileBytes(images ? CSBuiltinProfile::SwopProcessBlack : CSBuiltinProfile::SwopPureBlack);
    }
    return {};
  }

  // Every entry accepts every class, table class and resolution, and has class code 4.
  static ColorAttributeKey baseKey() {
    // Full ranges make any request value in attributes 1 to 5 a subset. Class code 4 sets bit 119
    // alone, so a request must have that code or leave the range empty.
    ColorAttributeKey key{};
    for (std::size_t index : {1u, 2u, 3u, 4u, 5u}) (void)CSKeySetAttribute(index, kKeyAttributeTable[index].all, key);
    (void)CSKeySetAttribute(7, 4, key);
    return key;
  }

  void buildEntries() {
    // Object kinds: text, graphics (paths, canvas and their kin), images.
    constexpr std::array<std::array<std::uint32_t, 3>, 3> kGroups = {{{1, 0, 0}, {2, 4, 5}, {3, 6, 0}}};
    constexpr std::array<Model, 5> kModels = {Gray, Black, RGB, CMY, CMYK};
    // Three depths, five models and three groups give 45 entries here; the contone part below adds
    // 12.
    for (std::uint32_t bits : {1u, 2u, 4u})
      for (Model model : kModels)
        for (std::size_t group = 0; group < kGroups.size(); ++group) {
          CSResourceEntry entry{baseKey(), &screens[group], outputProfile(model, group == 2)};
          // The zeros only pad the groups to equal length. They must be skipped, as setting kind 0
          // would clear the kinds already set: {2, 4, 5} ends with bits 1, 3 and 4.
          for (std::uint32_t kind : kGroups[group])
            if (kind != 0) CSKeySetObjectKind(kind, entry.key);
          CSKeySetBitsPerComponent(bits, entry.key);
          (void)CSKeySetAttribute(8, model, entry.key);
          entries.push_back(entry);
        }
    // Contone output has no screens: one entry a model, CMYK split between text and graphics and
    // images, first for 8 bits and then for the wider components together.
    const std::array<std::vector<std::uint32_t>, 2> depths = {{{8}, {16, 24, 32, 48, 64}}};
    for (const auto& bitsList : depths) {
      for (Model model : {Gray, Black, RGB, CMY}) {
        CSResourceEntry entry{baseKey(), nullptr, outputProfile(model, false)};
        // Kind 7 stands for all kinds and fills the whole range, so one entry serves text,
        // graphics and images.
        CSKeySetObjectKind(7, entry.key);
        for (std::uint32_t bits : bitsList) CSKeySetBitsPerComponent(bits, entry.key);
        (void)CSKeySetAttribute(8, model, entry.key);
        entries.push_back(entry);
      }
      for (bool images : {false, true}) {
        CSResourceEntry entry{baseKey(), nullptr, outputProfile(CMYK, images)};
        for (std::uint32_t kind : images ? std::vector<std::uint32_t>{3, 6} : std::vector<std::uint32_t>{1, 2, 4, 5})
          CSKeySetObjectKind(kind, entry.key);
        for (std::uint32_t bits : bitsList) CSKeySetBitsPerComponent(bits, entry.key);
        (void)CSKeySetAttribute(8, CMYK, entry.key);
        entries.push_back(entry);
      }
    }
  }
};

}  // namespace

// Built once from constant data; nothing changes it afterwards.
const CSBuiltinResourceSet& CSBuiltinResources() {
  static const ResourceSet resources;
  return resources.set;
}

int CSFindResourceEntry(const ColorAttributeKey* request, std::span<const CSResourceEntry> entries,
                        const CSResourceEntry** found) {
  if (request == nullptr || entries.empty() || found == nullptr) return 6;
  int result = 3;
  for (const CSResourceEntry& entry : entries) {
    // Mode 2 leaves the colour-space ids out, so they never affect the choice. An attribute left
    // empty in the request restricts nothing: an all-zero request gets the first entry, which in
    // the built-in set is text at 1 bit in Gray.
    result = CSKeyCompare(request, &entry.key, 2);
    if (result == 1) {
      *found = &entry;
      return 1;
    }
  }
  return result;
}

int CSFindDefaultProfile(std::uint32_t usage, std::uint32_t spaceId, std::span<const CSDefaultProfile> rows,
                         const CSDefaultProfile** found) {
  if (usage < 1 || usage > 4 || spaceId == 0 || rows.empty() || found == nullptr) return 6;
  // A row with an empty profile is still a match and gives 1, so the caller must look at the
  // profile to see whether formulas apply. An unmatched pair gives the same 6 as a bad argument,
  // and found is then left untouched.
  for (const CSDefaultProfile& row : rows)
    if (row.usage == usage && row.spaceId == spaceId) {
      *found = &row;
      return 1;
    }
  return 6;
}

}  // namespace xpsrender
