// The image layer: an image is drawn while it is decoded. Its device footprint is cut into tiles;
// the caller keeps a window of consecutive source rows and hands it over, and every tile whose
// source rows are all in the window is filled at once by an image span renderer (nearest-neighbour
// sampling through the inverse image matrix in 32.32 fixed point), made a raster and drawn. No
// copy of the whole image is held for a paint: the window holds `rowWindow` rows, each raster one
// tile. Only where the caller keeps the image's rows whole do magnified tiles share one copy of
// them (`heldSources`), so that many paints of the image hold it once rather than once each.
//
// Calling order for one image: fill an IMGImage (sizes, kind, box, matrices, format, band height,
// tile size), IMGQueryDevice, IMGPrepare; keep `rowWindow` rows; call IMGDrawRows each time the
// window is full or the image ends, dropping `advance` rows from its front before reading on,
// until advance is 0. The tiles and their buffers belong to the image and go with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <vector>

#include "base/buffer.h"
#include "base/memory.h"
#include "raster/format.h"
#include "raster/raster.h"
#include "render/image/span_renderer.h"

namespace xpsrender {

class PDIState;
struct IMGImage;

// An image's source pixels as resampled tiles of one run of its columns lay them out (each row
// padded with zeros to the tiles' stride, each plane a block of its own), and its alpha beside
// them: the tiles of every paint of the same rows in the same layout point into it and share it
// with their rasters, rather than each holding a copy. A row is written by the first tile that
// needs it.
struct IMGHeldSource {
  explicit IMGHeldSource(pmContext& memory) : written(&memory) {}

  RasterFormatCode format;
  std::uint32_t channels = 0;
  std::int32_t width = 0, height = 0;
  std::int32_t firstColumn = 0, lastColumn = -1;
  std::uint32_t planes = 0, stride = 0, alphaStride = 0;  // alphaStride 0: no alpha
  pmBuffer<std::uint8_t> pixels, alpha;
  std::pmr::vector<std::uint8_t> written;  // one a row: 1 once the row is in
};

// The held sources of one image's rows: tiles whose placement cuts a source pixel at an edge
// take one column fewer there, or that column alone, so a few runs of columns serve every paint.
// The rasters that share a source keep it, and it goes with the last of them (with the page that
// holds them): the caller's places only find it while it lives.
constexpr std::size_t kHeldSourcePlaces = 8;
using IMGHeldSources = std::array<std::weak_ptr<IMGHeldSource>, kHeldSourcePlaces>;

// One tile of an image's footprint.
struct IMGTile {
  static constexpr std::uint16_t kNeedsMask = 1;      // coverage mask: the tile reaches past the image or the clip
  static constexpr std::uint16_t kHasColor = 2;       // colour planes
  static constexpr std::uint16_t kMade = 8;           // a raster has been made from it
  static constexpr std::uint16_t kResampled = 32;     // planes hold source pixels
  static constexpr std::uint16_t kBilevelAlpha = 64;  // the alpha plane holds only 0 and 255
  // Known all 0 before it was filled, and given no buffers: its raster comes clear (IMGRaster::kClear).
  static constexpr std::uint16_t kClear = 128;

  // Source rows and columns the tile needs, inclusive; columns are not limited to the image.
  std::int32_t srcRowFirst = 0, srcRowLast = -1;
  std::int32_t srcColFirst = 0, srcColLast = -1;
  std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // device box, inclusive
  // The columns of the tile's cell of the grid, which its box may be cut from; the clip meets the
  // cell, so that a tile is drawn or left out as its cell would be.
  std::int32_t cellX0 = 0, cellX1 = -1;
  // The source position of the centre of device pixel (x0, y0), and its change per device pixel
  // to the right and per device row down.
  IMGFixed startX = 0, startY = 0;
  IMGFixed stepXPerPixel = 0, stepYPerPixel = 0;
  IMGFixed stepXPerRow = 0, stepYPerRow = 0;
  std::uint16_t flags = 0;
  // Resampled tiles: the raster's quarter turn, and whether plane row 0 holds the last source row.
  std::uint8_t orientation = 0;
  bool reversedRows = false;
  std::uint32_t planeRows = 0;
  std::uint32_t planeStride = 0;
  std::uint32_t planeCount = 0;
  static constexpr std::size_t kMaxPlanes = 8;
  std::array<pmBuffer<std::uint8_t>, kMaxPlanes> planes;
  std::uint32_t maskStride = 0;
  pmBuffer<std::uint8_t> mask;
  std::uint32_t alphaStride = 0;
  pmBuffer<std::uint8_t> alpha;
  // A resampled tile whose rows are all in order may point into the image's held source instead: its planes
  // (`heldPlaneBytes` apart) and its alpha are these rows of it, which `held` keeps.
  std::shared_ptr<const IMGHeldSource> held;
  const std::uint8_t* heldPlane = nullptr;
  std::size_t heldPlaneBytes = 0;
  const std::uint8_t* heldAlpha = nullptr;
  // A tile sampled when its raster is read: its colour planes and coverage have no buffers, and
  // this makes them (IMGCreateRaster fetches them all from it).
  std::shared_ptr<const DLPlaneFetch> sampledOnRead;

  bool filled() const {
    return planeCount != 0 || mask.data() != nullptr || (flags & kClear) != 0 || held != nullptr ||
           sampledOnRead != nullptr;
  }
  const std::uint8_t* planeData(std::uint32_t p) const {
    return held ? heldPlane + p * heldPlaneBytes : planes[p].data();
  }
  const std::uint8_t* alphaData() const { return held ? heldAlpha : alpha.data(); }
  void releaseBuffers();
};

// What becomes of each filled tile: the caller makes it a raster and draws it. False stops the
// image.
class IMGTileSink {
 public:
  virtual bool IMGTileDone(PDIState& state, IMGImage& image, IMGTile& tile) = 0;

 protected:
  ~IMGTileSink() = default;
};

struct IMGImage {
  static constexpr std::uint32_t kHasColor = 2;        // the image has colour planes; else a coverage mask
  static constexpr std::uint32_t kMaskEverywhere = 4;  // every tile gets a coverage mask
  static constexpr std::uint32_t kDeviceClips = 8;     // the device clips rasters itself
  static constexpr std::uint32_t kResampled = 16;      // tiles hold source pixels, scaled by the device
  static constexpr std::uint32_t kReversedRows = 32;   // resampled rows go to the planes bottom up
  static constexpr std::uint32_t kWholeCells = 64;     // translucent tiles keep their cells whole

  explicit IMGImage(pmContext& jobMemory) : memory(jobMemory), tiles(&jobMemory), alphaRowKinds(&jobMemory) {}

  pmContext& memory;
  std::uint32_t flags = kHasColor;
  std::int32_t width = 0, height = 0;  // source pixels
  std::uint32_t bitsPerComponent = 8;
  IMGImageKind kind = IMGImageKind::Contone;
  std::uint32_t maskPolarity = 1;
  std::uint32_t colorComponents = 0;  // channels of the rows after colour conversion
  std::uint32_t extraComponents = 0;  // further samples a pixel
  // The footprint box in device pixels; a zero size draws nothing.
  std::int32_t deviceX = 0, deviceY = 0, deviceWidth = 0, deviceHeight = 0;
  // Source pixel (x, y) to device: X = a x + c y + tx, Y = b x + d y + ty; and its inverse.
  std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
  std::array<double, 6> inverse{1, 0, 0, 1, 0, 0};
  RasterFormatCode format;  // the rows' layout after colour conversion, in the device's terms
  std::int16_t gridPhaseX = 0, gridPhaseY = 0;
  std::uint32_t tileWidth = 128, tileHeight = 128;  // starting size of the scanline tiles
  std::int32_t bandHeight = 128;
  std::uint32_t rowLimit = 0;  // non-zero: no tile may need more rows than this
  std::uint16_t softMaskWidth = 0, softMaskHeight = 0;
  // Where the caller's rows are the same bytes at every paint (an image kept whole, in one
  // conversion), the place of their held sources, which the layer makes for the layouts and runs
  // of columns that its tiles take; null: every tile holds its own copy.
  IMGHeldSources* heldSources = nullptr;
  // Where the caller's rows are held whole (as `heldSources` asks), what keeps them (and their
  // alpha rows, but for `alphaRowsOwner`) alive and unchanged, and the bytes it holds: turned
  // tiles drawn on the page may then be sampled when they are read, from the same rows, rather
  // than hold their planes from the paint on, where their planes would take at least those bytes.
  // IMGDrawRows lets go of it where none may, which it weighs once.
  std::shared_ptr<const void> rowsOwner;
  // What keeps the alpha rows alive and unchanged where `rowsOwner` does not (converted rows beside
  // the decode's alpha): translucent tiles sampled when read read them again.
  std::shared_ptr<const void> alphaRowsOwner;
  std::size_t ownedRowBytes = 0;
  // The owned rows are a decode that the caller makes whole in this paint, for its tiles alone (as
  // IMGSampledWhenReadFrom advised) or into a new entry of its store: upright and quarter-turned
  // tiles may then be sampled from them when read too, where the decode costs no more than the
  // planes that they would hold.
  bool rowsDecodedForTiles = false;
  bool rowsWeighed = false;

  // The clip's coverage of the footprint, made by IMGDrawRows for the first tile that the clip
  // cuts and shared by the others.
  struct ClipCoverage {
    enum class State : std::uint8_t { Untried, Made, None };
    struct Rows {
      const std::uint8_t* data = nullptr;
      std::uint32_t stride = 0;  // bytes a row: whole 32-bit words, the leftmost pixel in the top bit
      std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    };
    State state = State::Untried;
    pmBuffer<std::uint8_t> bits;
    Rows rows;
  };
  ClipCoverage clipCoverage;

  // Set by IMGPrepare: the rows the caller keeps at once, and the tiles in the order in which they
  // become complete.
  std::int32_t rowWindow = 1;
  std::pmr::vector<IMGTile> tiles;
  // Tiles before this one are done with: filled, made rasters, or past the rows delivered. In
  // source-row order, the rows' windows never give them work again.
  std::size_t firstPendingTile = 0;
  // What each source row's alpha holds, found when a tile first may read it: 0 not yet known, 1
  // only 0 and 255, 2 a value between.
  std::pmr::vector<std::uint8_t> alphaRowKinds;

  std::uint32_t channels() const { return colorComponents + extraComponents; }
};

// Orientation codes of a matrix's a, b, c, d (each zero within 5e-6): 0 upright, 1 and 3 the
// quarter turns, 2 the half turn, 4 mirrored left-right, 5 and 7 the mirrored quarter turns, 6
// mirrored top-bottom; -1 any other transform.
std::int32_t IMGClassifyMatrix(double a, double b, double c, double d);

// The step of an n-step walk from first to last (n > 0), with first moved to centre the walk
// where rounding would otherwise end it in the wrong source pixel.
IMGFixed IMGFixedStep(IMGFixed& first, IMGFixed last, std::uint32_t n);
// first + k × step for a 32.32 step, exact while it fits.
IMGFixed IMGFixedMultiplyAdd(IMGFixed first, IMGFixed step, std::int64_t k);

// Chooses how the image is drawn on the state's current device.
void IMGQueryDevice(PDIState& state, IMGImage& image);

// Normalises the format, builds the tiles and sets `rowWindow`. NoMemory when the tiles cannot be
// had or no grid is small enough; Ok with no tiles when nothing is drawn.
enum class [[nodiscard]] IMGResult : std::int32_t { Ok = 0, NoMemory = 1, Stopped = -1, NoGrid = -2 };
IMGResult IMGPrepare(PDIState& state, IMGImage& image);

// The bytes of each block of the planes that the job's tiles sampled when read make as they are
// read: the first such tile of a job makes one.
inline constexpr std::size_t kIMGSampledBlockBytes = std::size_t{256} << 10;

// Whether the tiles of a prepared image, which the caller would decode whole into `rowBytes`
// bytes for this paint alone (see `rowsDecodedForTiles`), would be sampled from them when read and
// would otherwise hold at least those bytes: then decoding it so holds no more.
bool IMGSampledWhenReadFrom(const PDIState& state, const IMGImage& image, std::size_t rowBytes);

// The source rows first .. first + rows.size() - 1 (the alpha rows beside them when the image has
// alpha) are buffered: fills, and hands to the sink, every tile whose rows they hold. `advance`
// is how many rows the window may move on; 0 when no tile needs further rows. NoMemory when a
// tile's buffers cannot be had, Stopped when the sink refused a tile.
IMGResult IMGDrawRows(PDIState& state, IMGImage& image, std::int32_t first, std::span<const std::uint8_t* const> rows,
                      std::span<const std::uint8_t* const> alphaRows, IMGTileSink& sink, std::int32_t& advance);

// No source row before this one is read by a tile still to be filled: the caller may put such
// rows in the window as they are, unconverted. The image's height when no tile is left.
std::int32_t IMGFirstRowWanted(const IMGImage& image);

// A raster from a filled tile, which hands its buffers over; null without memory.
std::shared_ptr<IMGRaster> IMGCreateRaster(PDIState& state, const IMGImage& image, IMGTile& tile);

// Once the device has taken a raster of a translucent tile sampled when read, which the page reads
// as it records it, lets go of its alpha plane: from then on the alpha comes with the colours when
// a renderer reads one of them, the same bytes from the same sampling. Any other raster, and one
// whose alpha the page made coverage or dropped, stays as it is.
void IMGRasterRecorded(IMGRaster& raster);

}  // namespace xpsrender
