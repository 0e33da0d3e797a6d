// One direction of one profile for one rendering intent: device values to the profile connection
// space (PCS) or back, as a header copy, an adaptation matrix and up to eight stages run in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/buffer.h"
#include "color/icc/icc_types.h"

namespace xpsrender {

struct CSCurve {
  enum class Kind : std::uint16_t { Identity = 0, Sampled = 1, Parametric = 2 };

  Kind kind = Kind::Identity;
  std::uint16_t precision = 16;    // sampled: 8 or 16 bits a value
  std::uint16_t functionType = 0;  // parametric: ICC function type 0..4
  std::array<float, 7> parameters{};
  // Sampled values. One 16-bit value is a gamma in unsigned 8.8.
  pmBuffer<std::uint16_t> samples;
};

// Where a byte sample of one input lies in a table: the first entry of its cell along that input,
// and its fraction of the cell in 2048ths above bit 8 (2048 on the last node, reached from the cell
// before it) with the input below.
struct CSAxisStep {
  std::uint32_t offset = 0;
  std::uint32_t key = 0;
};

// A sampled table over 1..8 inputs: the outputs of one grid point together, the last input varying
// fastest. The colour lookup table of a profile and the pixel tables of conversions are both this.
struct CSTableView {
  int inputs = 0;
  int outputs = 0;
  int precision = 8;  // bits of a sample, 8 or 16
  std::array<std::uint16_t, kMaxChannels> grid{};
  const std::uint8_t* samples8 = nullptr;
  const std::uint16_t* samples16 = nullptr;
  // Null, or 256 steps an input, input by input, found once for a table that many runs go through.
  const CSAxisStep* axisSteps = nullptr;
};

struct CSCLUT {
  int precision = 8;
  std::array<std::uint16_t, kMaxChannels> grid{};
  pmBuffer<std::uint8_t> samples8;
  pmBuffer<std::uint16_t> samples16;

  CSTableView view(int inputs, int outputs) const {
    return {inputs, outputs, precision, grid, samples8.data(), samples16.data()};
  }
};

// A colorant of a table profile: its name as stored, and its PCS value.
struct CSColorTableEntry {
  std::array<char, 32> name{};
  std::array<std::uint16_t, 3> pcs{};
};

enum class CSStageCode : std::uint32_t {
  Matrix = 1,        // row-major 3x3: out r = m[3r] in0 + m[3r+1] in1 + m[3r+2] in2
  WhiteScale = 2,    // joins one gray channel and the three-channel PCS
  Offset = 3,        // added to channels 0..2
  LookupTable = 4,   // the colour lookup table
  InputCurves = 5,   // one curve per input channel
  OutputCurves = 6,  // one curve per output channel
};

struct CSStage {
  CSStageCode code = CSStageCode::Matrix;
  std::array<float, 9> values{};  // matrix, white or offset
  std::array<CSCurve, kMaxChannels> curves;
  CSCLUT table;
};

enum class CSDirection : std::uint32_t { DeviceToPCS = 0, PCSToDevice = 1 };

struct CSTransform {
  ICCHeader header;
  CSDirection direction = CSDirection::DeviceToPCS;
  RMIntent intent = RMIntent::None;
  int inputs = 0;
  int outputs = 0;
  std::array<float, 3> pcsWhite = kD50;
  std::array<float, 3> mediaWhite{};
  std::array<float, 9> adaptation{};  // applied on the PCS side, through XYZ for a Lab PCS
  int stageCount = 0;
  std::array<CSStage, 8> stages;
  pmBuffer<CSColorTableEntry> colorTable;

  std::span<const CSStage> activeStages() const {
    return std::span(stages).first(static_cast<std::size_t>(stageCount));
  }
  bool pcsIsXYZ() const { return header.pcs == sig("XYZ "); }
};

// Four ICC intents device to PCS, then the same four PCS to device. One transform may serve several
// slots; a direction that a profile does not offer leaves its slots empty.
struct CSTransformTable {
  std::array<std::shared_ptr<const CSTransform>, 2 * kIntents> slots;

  const CSTransform* find(CSDirection direction, int iccIntent) const {
    return slots[static_cast<std::size_t>(direction) * kIntents + static_cast<std::size_t>(iccIntent)].get();
  }
};

bool CSIsIdentityMatrix(const float* matrix);
void CSMatrixTranspose3x3(std::span<float, 9> matrix);
// In place by cofactors; a determinant within 1e-5 of zero is taken as 1e-5.
void CSMatrixInvert3x3(std::span<float, 9> matrix);
// Whether some value lies more than 0.01 from zero.
bool CSIsNonZeroVector(std::span<const float> values);

}  // namespace xpsrender
