// The three builders: gray TRC, RGB matrix/TRC and table profiles.
#include <algorithm>

#include "color/icc/profile_id.h"
#include "color/icc/profile_kinds.h"
#include "color/icc/profile_source.h"

namespace xpsrender {
namespace {

// XYZ in a table is encoded as value / (1 + 32767/32768).
constexpr float kXYZEncoding = 1.9999695F;
// Lab in an "mft2" table puts L* 100 and a* 127 at 0xFF00, where "mAB " and "mBA " put them at 0xFFFF.
constexpr float kLegacyLab = 65535.0F / 65280.0F;

// Builds one transform from a profile's loaded tags, for one direction and one rendering intent.
// make sets the channel counts and hands over to gray, matrixTRC or table; these append stages in
// the order in which they are to run and finish with the adaptation matrix. Curves and tables are
// moved out of the loaded tags, not copied, so a LoadedTags serves one build only, even when that
// build fails.
class Builder {
 public:
  Builder(pmContext& memory, const ICCHeader& header, const KindDescriptor& descriptor, int intent, LoadedTags& loaded)
      : memory_(memory), header_(header), descriptor_(descriptor), intent_(intent), loaded_(loaded) {}

  ICCResult make(std::shared_ptr<CSTransform>& result) {
    transform_ = memory_.makeShared<CSTransform>();
    if (!transform_) return ICCResult::Missing;
    CSTransform& t = *transform_;
    t.header = header_;
    // Sampled pixel tables are cached under the source profile's id, so two profiles with an id of
    // zeros would be taken for each other.
    if (CSIsZeroId(t.header.id)) return ICCResult::NoProfileId;
    constexpr RMIntent kIntents[] = {RMIntent::Perceptual, RMIntent::Relative, RMIntent::Saturation,
                                     RMIntent::Absolute};
    if (intent_ < 0 || intent_ > 3) return ICCResult::BadTagType;
    t.intent = kIntents[intent_];
    const int device = CSChannelCount(header_.colorSpace), pcs = CSChannelCount(header_.pcs);
    // The curve arrays of a stage hold kMaxChannels entries, and the loops over inputs and outputs
    // rely on this bound.
    if (device > kMaxChannels || pcs > kMaxChannels) return ICCResult::BadLutSize;
    if (descriptor_.request == ICCRequest::DeviceToPCS) {
      t.direction = CSDirection::DeviceToPCS;
      t.inputs = device;
      t.outputs = pcs;
    } else if (descriptor_.request == ICCRequest::PCSToDevice) {
      t.direction = CSDirection::PCSToDevice;
      t.inputs = pcs;
      t.outputs = device;
    } else {
      return ICCResult::UnknownRequest;
    }
    t.mediaWhite = loaded_.mediaWhite;

    ICCResult built = ICCResult::NoBuilder;
    switch (descriptor_.builder) {
      case ICCBuilder::Gray: built = gray(); break;
      case ICCBuilder::MatrixTRC: built = matrixTRC(); break;
      // A gray profile with tables is built from them, as a colour one is; only one without them
      // goes to its TRC.
      case ICCBuilder::LUT: built = header_.colorSpace == sig("GRAY") && !loaded_.lutLoaded ? gray() : table(); break;
      case ICCBuilder::None: break;
    }
    // The caller's pointer is set only here, so a failed build leaves it as it was.
    if (built == ICCResult::Ok) result = std::move(transform_);
    return built;
  }

 private:
  bool toPCS() const { return transform_->direction == CSDirection::DeviceToPCS; }
  bool listed(Signature signature) const { return descriptor_.find(signature) != nullptr; }

  // Counts the stage at once and returns it for filling, or null when all eight are taken. The
  // longest chain built here, an mAB or mBA with all its parts, has six.
  CSStage* append(CSStageCode code) {
    CSTransform& t = *transform_;
    if (t.stageCount == static_cast<int>(t.stages.size())) return nullptr;
    CSStage& stage = t.stages[static_cast<std::size_t>(t.stageCount++)];
    stage.code = code;
    return &stage;
  }

  // Callers pass three values for a white or an offset and nine for a matrix; the stage has room
  // for no more than nine.
  ICCResult values(CSStageCode code, std::span<const float> values) {
    CSStage* stage = append(code);
    if (stage == nullptr) return ICCResult::TooManyStages;
    std::copy(values.begin(), values.end(), stage->values.begin());
    return ICCResult::Ok;
  }

  // The curves are moved, so the caller must not use those entries of its array again.
  ICCResult curves(CSStageCode code, std::span<CSCurve, kMaxChannels> from, int channels) {
    CSStage* stage = append(code);
    if (stage == nullptr) return ICCResult::TooManyStages;
    for (int c = 0; c < channels; ++c)
      stage->curves[static_cast<std::size_t>(c)] = std::move(from[static_cast<std::size_t>(c)]);
    return ICCResult::Ok;
  }

  ICCResult scale(float factor) {
    const float m[9] = {factor, 0, 0, 0, factor, 0, 0, 0, factor};
    return values(CSStageCode::Matrix, m);
  }

  // The adaptation towards absolute colorimetry, applied on the PCS side: the media white over D50
  // into the PCS, and its reciprocal out of it. `base` rescales a table's encoded XYZ.
  ICCResult adaptation(float base) {
    CSTransform& t = *transform_;
    t.adaptation.fill(0.0F);
    for (std::size_t i = 0; i < 3; ++i) {
      float factor = base;
      // Only ICC intent 3, absolute, departs from base. With a media white Y of 0.8 and a D50 Y of
      // 1, the factor is 0.8 times base into the PCS and 1.25 times base out of it.
      if (intent_ == 3) factor = toPCS() ? base * (t.mediaWhite[i] / kD50[i]) : base * (kD50[i] / t.mediaWhite[i]);
      // Indices 0, 4 and 8 are the diagonal; the rest stays zero.
      t.adaptation[4 * i] = factor;
    }
    // A matrix with no entry beyond 0.01 would bring every colour close to zero, so it is a
    // failure. A media white of zeros ends here on the way into the PCS.
    return CSIsNonZeroVector(t.adaptation) ? ICCResult::Ok : ICCResult::NoTable;
  }

  // Entry 3 of the TRC arrays is the gray curve. Into the PCS the curve runs first and the white
  // stage then goes from one channel to three; out of the PCS the white stage comes first and the
  // curve last. An identity curve gets no stage.
  ICCResult gray() {
    if (!listed(sig("kTRC")) || !loaded_.trcLoaded[3]) return ICCResult::BadData;
    const bool identity = loaded_.trcIdentity[3];
    std::array<CSCurve, kMaxChannels> curve;
    curve[0] = std::move(loaded_.trc[3]);
    if (toPCS()) {
      if (!identity) RETURN_IF_FAILED(curves(CSStageCode::InputCurves, curve, 1));
      const float lab[3] = {1.0F, 1.0F, 1.0F};
      RETURN_IF_FAILED(values(CSStageCode::WhiteScale, transform_->pcsIsXYZ() ? std::span<const float>(kD50) : lab));
    } else {
      RETURN_IF_FAILED(values(CSStageCode::WhiteScale, kD50));
      if (!identity) RETURN_IF_FAILED(curves(CSStageCode::OutputCurves, curve, 1));
    }
    return adaptation(1.0F);
  }

  ICCResult matrixTRC() {
    if (header_.pcs != sig("XYZ ")) return ICCResult::NotXYZ;
    if (!listed(sig("rTRC")) || !listed(sig("gTRC")) || !listed(sig("bTRC"))) return ICCResult::BadData;
    if (!CSIsNonZeroVector(loaded_.colorants)) return ICCResult::Missing;
    // One curve that is not identity brings in a stage for all three, since a curve stage holds
    // one curve per channel.
    const bool anyCurve = !loaded_.trcIdentity[0] || !loaded_.trcIdentity[1] || !loaded_.trcIdentity[2];
    std::array<CSCurve, kMaxChannels> trc;
    for (std::size_t c = 0; c < 3; ++c) trc[c] = std::move(loaded_.trc[c]);
    std::array<float, 9> matrix = loaded_.colorants;
    // Tested before the inversion and transposition, both of which leave an identity matrix as it
    // is.
    const bool identity = CSIsIdentityMatrix(matrix.data());
    if (toPCS()) {
      if (anyCurve) RETURN_IF_FAILED(curves(CSStageCode::InputCurves, trc, 3));
      // The colorants are loaded one row per device channel, X, Y and Z together. The matrix stage
      // needs one row per output, so after transposing, row 0 holds the X of all three channels
      // and yields the X of the colour.
      CSMatrixTranspose3x3(matrix);
      if (!identity) RETURN_IF_FAILED(values(CSStageCode::Matrix, matrix));
    } else {
      // The inverse leads from XYZ back to linear device values, which is why the matrix comes
      // before the curves in this direction.
      CSMatrixInvert3x3(matrix);
      CSMatrixTranspose3x3(matrix);
      if (!identity) RETURN_IF_FAILED(values(CSStageCode::Matrix, matrix));
      if (anyCurve) RETURN_IF_FAILED(curves(CSStageCode::OutputCurves, trc, 3));
    }
    return adaptation(1.0F);
  }

  // The offsets of a table's matrix. Any that is not zero counts: one of 0.008 moves a dark colour
  // by as much as nineteen levels of 8-bit sRGB.
  ICCResult offsets() {
    const auto& o = loaded_.offsets;
    if (std::all_of(o.begin(), o.end(), [](float v) { return v == 0.0F; })) return ICCResult::Ok;
    return values(CSStageCode::Offset, o);
  }

  ICCResult lookupTable() {
    CSStage* stage = append(CSStageCode::LookupTable);
    if (stage == nullptr) return ICCResult::TooManyStages;
    stage->table = std::move(loaded_.table);
    return ICCResult::Ok;
  }

  ICCResult table() {
    CSTransform& t = *transform_;
    if (!loaded_.lutLoaded) return ICCResult::BadData;
    const Signature type = loaded_.lutType;
    if (loaded_.hasTable) {
      // The stages are run with the channel counts of the header, so a table read with other
      // counts cannot serve.
      if (t.inputs != loaded_.lutInputs || t.outputs != loaded_.lutOutputs) return ICCResult::BadData;
      if (listed(sig("clrt"))) t.colorTable = std::move(loaded_.colorTable);
    } else if (type != sig("mAB ") && type != sig("mBA ")) {
      // Only the version 4 tags may go without a grid: curves alone, or curves around a matrix.
      return ICCResult::BadData;
    }
    // An XYZ of 1 is held in a table as about 0.5, so the closing adaptation multiplies by about 2
    // on the way into the PCS and by about 0.5 on the way out.
    const bool xyz = t.pcsIsXYZ();
    const bool legacyLab = type == sig("mft2") && header_.pcs == sig("Lab ");

    if (type == sig("mft1") || type == sig("mft2")) {
      // The table expects the older Lab scale, so this goes ahead of all its other stages: an L*
      // of 100, which is 1.0 in the PCS, has to enter as 65280 / 65535, about 0.9961.
      if (legacyLab && !toPCS()) RETURN_IF_FAILED(scale(1.0F / kLegacyLab));
      if (!CSIsIdentityMatrix(loaded_.matrix.data())) RETURN_IF_FAILED(values(CSStageCode::Matrix, loaded_.matrix));
      if (!loaded_.inputTablesIdentity)
        RETURN_IF_FAILED(curves(CSStageCode::InputCurves, loaded_.inputTables, t.inputs));
      RETURN_IF_FAILED(lookupTable());
      if (!loaded_.outputTablesIdentity)
        RETURN_IF_FAILED(curves(CSStageCode::OutputCurves, loaded_.outputTables, t.outputs));
      // The reverse step, after the last curves: 0.9961 from the table times 1.0039 is 1.0 again.
      if (legacyLab && toPCS()) RETURN_IF_FAILED(scale(kLegacyLab));
    } else if (type == sig("mAB ")) {
      if (!toPCS()) return ICCResult::NoBuilder;
      if (loaded_.hasTable) {
        if (loaded_.hasA) RETURN_IF_FAILED(curves(CSStageCode::InputCurves, loaded_.a, t.inputs));
        RETURN_IF_FAILED(lookupTable());
      }
      if (loaded_.hasMatrix) {
        // The full order is A, grid, M, matrix, offset, B. Past the grid the values are PCS
        // channels, so M and B are output curves and run over the outputs.
        if (loaded_.hasM) RETURN_IF_FAILED(curves(CSStageCode::OutputCurves, loaded_.m, t.outputs));
        if (!CSIsIdentityMatrix(loaded_.matrix.data())) RETURN_IF_FAILED(values(CSStageCode::Matrix, loaded_.matrix));
        RETURN_IF_FAILED(offsets());
      }
      if (loaded_.hasB) RETURN_IF_FAILED(curves(CSStageCode::OutputCurves, loaded_.b, t.outputs));
    } else if (type == sig("mBA ")) {
      if (toPCS()) return ICCResult::NoBuilder;
      // The mirror of mAB: B, matrix, offset, M, grid, A. What precedes the grid works on the PCS
      // channels, hence input curves for B and M.
      if (loaded_.hasB) RETURN_IF_FAILED(curves(CSStageCode::InputCurves, loaded_.b, t.inputs));
      if (loaded_.hasMatrix) {
        if (!CSIsIdentityMatrix(loaded_.matrix.data())) RETURN_IF_FAILED(values(CSStageCode::Matrix, loaded_.matrix));
        RETURN_IF_FAILED(offsets());
        if (loaded_.hasM) RETURN_IF_FAILED(curves(CSStageCode::InputCurves, loaded_.m, t.inputs));
      }
      if (loaded_.hasTable) {
        RETURN_IF_FAILED(lookupTable());
        if (loaded_.hasA) RETURN_IF_FAILED(curves(CSStageCode::OutputCurves, loaded_.a, t.outputs));
      }
    } else {
      return ICCResult::BadTagType;
    }
    // Table XYZ is rescaled in both directions, whatever the matrix.
    return adaptation(xyz ? (toPCS() ? kXYZEncoding : 1.0F / kXYZEncoding) : 1.0F);
  }

  pmContext& memory_;
  const ICCHeader& header_;
  const KindDescriptor& descriptor_;
  int intent_;
  LoadedTags& loaded_;
  std::shared_ptr<CSTransform> transform_;
};

}  // namespace

ICCResult ICCBuildTransform(pmContext& memory, const ICCHeader& header, const KindDescriptor& descriptor, int intent,
                            LoadedTags& loaded, std::shared_ptr<CSTransform>& transform) {
  return Builder(memory, header, descriptor, intent, loaded).make(transform);
}

}  // namespace xpsrender
