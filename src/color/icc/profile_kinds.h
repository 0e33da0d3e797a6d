// The profile kinds: which tags a profile must, may and must not carry for one direction, which tag
// serves which intent, and which builder makes the transform; and the loading of those tags.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "base/memory.h"
#include "color/icc/icc_reader.h"
#include "color/icc/transform.h"

namespace xpsrender {

// Roles of a tag in a kind.
enum TagRole : std::uint32_t {
  kRequired = 0x1,       // the kind needs it, but it is not loaded
  kOptional = 0x2,       // not loaded
  kLoaded = 0x4,         // needed, and loaded for every intent
  kForbidden = 0x8,      // the kind does not fit a profile that has it
  kPerceptual = 0x10,    // the table of its direction for intent 0, and for intents without one
  kColorimetric = 0x20,  // intents 1 and 3
  kSaturation = 0x40,    // intent 2
  kLoadedIfPresent = 0x400,
  kTableRoles = kPerceptual | kColorimetric | kSaturation,
};

enum class ICCBuilder : std::uint8_t { None, Gray, MatrixTRC, LUT };

struct KindTag {
  Signature signature;
  std::uint32_t role;
};

struct ProfileKind {
  const char* name;
  Signature profileClass;
  Signature space;  // 0 for any
  std::span<const KindTag> tags;
};

// A kind fitted to one profile for one request.
struct KindDescriptor {
  struct Tag {
    Signature signature = 0;
    std::uint32_t role = 0;
    bool present = false;
    bool selected = false;
    ICCTagEntry entry;
  };

  const ProfileKind* kind = nullptr;
  ICCRequest request = ICCRequest::DeviceToPCS;
  ICCBuilder builder = ICCBuilder::None;
  std::array<Tag, 16> tags{};
  std::size_t tagCount = 0;

  std::span<Tag> activeTags() { return std::span(tags).first(tagCount); }
  const Tag* find(Signature signature) const;
};

// The loaded data of one intent, from which a builder takes what it needs.
struct LoadedTags {
  std::array<float, 3> mediaWhite{};
  std::array<float, 3> blackPoint{};
  std::array<float, 9> colorants{};  // rX rY rZ gX gY gZ bX bY bZ

  // The TRCs, red, green, blue and gray: as in the tag device to PCS, as an inverted 65536-entry
  // table PCS to device.
  std::array<bool, 4> trcLoaded{};
  std::array<bool, 4> trcIdentity{};
  std::array<CSCurve, 4> trc;

  bool lutLoaded = false;
  Signature lutType = 0;
  int lutInputs = 0;
  int lutOutputs = 0;
  std::array<float, 9> matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<float, 3> offsets{};
  bool hasMatrix = false;
  bool hasTable = false;
  CSCLUT table;
  // "mft1"/"mft2": the input and output tables. "mAB "/"mBA ": the A, M and B curves.
  std::array<CSCurve, kMaxChannels> inputTables, outputTables;
  bool inputTablesIdentity = true, outputTablesIdentity = true;
  std::array<CSCurve, kMaxChannels> a, m, b;
  bool hasA = false, hasM = false, hasB = false;

  pmBuffer<CSColorTableEntry> colorTable;
};

// Chooses and fits the kind for a request. NoKind when none fits.
ICCResult ICCSelectKind(const ICCHeader& header, std::span<const ICCTagEntry> tags, ICCRequest request,
                        KindDescriptor& descriptor);

// The TRCs that the intents of one direction have loaded, by the place of their tag. Intents that
// differ only in their white, and channels whose tags share their data, name the same curve: they
// take a copy of its table rather than tabulating and inverting it again.
class LoadedCurves {
 public:
  struct Entry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool identity = false;
    CSCurve curve;
  };

  const Entry* find(const ICCTagEntry& tag) const;
  // Keeps a copy of the curve, unless memory is short or every place is taken.
  void keep(pmContext& memory, const ICCTagEntry& tag, const CSCurve& curve, bool identity);

 private:
  std::array<Entry, 4> entries_;
  std::size_t count_ = 0;
};

// A copy of a curve and its samples; false when memory is short.
bool CSCopyCurve(pmContext& memory, const CSCurve& from, CSCurve& to);

// Selects, reads and loads the tags of one ICC intent, its TRCs from `earlier` where they hold them.
ICCResult ICCLoadIntent(pmContext& memory, CSProfileSource& source, const ICCHeader& header, KindDescriptor& descriptor,
                        int intent, LoadedTags& loaded, LoadedCurves* earlier = nullptr);

// Makes the transform of one intent from what was loaded.
ICCResult ICCBuildTransform(pmContext& memory, const ICCHeader& header, const KindDescriptor& descriptor, int intent,
                            LoadedTags& loaded, std::shared_ptr<CSTransform>& transform);

}  // namespace xpsrender
