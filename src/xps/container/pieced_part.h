// Interleaved pieces: ZIP items named "<part>/[n].piece" and, for the final one,
// "<part>/[n].last.piece", joined into one part whose stream reads them in order and reads ahead
// in the package while a piece has not arrived.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "base/buffer.h"
#include "xps/container/part.h"

namespace xpsrender {

class PartDirectory;

class PiecedPart final : public XPSPart {
 public:
  static constexpr std::uint32_t kComplete = UINT32_MAX;

  PiecedPart(pmContext& memory, std::shared_ptr<PartDirectory*> directory, std::string_view name);

  std::string_view XPSPartName() const override { return name_; }
  std::uint32_t XPSPartSize() override;
  XPSResult XPSPartOpenStream(pmUnique<XPSInputStream>& stream) override;
  void XPSPartCompact() override;
  bool isPieced() const override { return true; }
  // Pieces that each lie in one run are gathered into one, which the part keeps in their place,
  // once they have all arrived and nothing else reads them.
  std::span<std::uint8_t> XPSPartHeldBytes() override;
  std::span<std::uint8_t> XPSPartAdopt(pmBuffer<std::uint8_t>& bytes) override;

  // A piece received twice replaces the first.
  XPSResult XPSPieceAdd(std::uint32_t index, bool last, PartPointer piece);
  // Reads ahead until piece `index` has arrived; NotFound when it cannot come any more.
  XPSResult XPSPieceFetch(std::uint32_t index, PartPointer& piece);
  // Ends the part's stream after the pieces present. Answers the index that the next piece must
  // have, or kComplete.
  std::uint32_t XPSPieceDetach();

  // The piece count is known once the last piece has arrived: then indices from it on are past the end.
  bool isPastEnd(std::uint32_t index) const { return last_ && index >= count_; }

  // The part's own streams count themselves: pieces that one may still read stay as they are.
  void streamOpened() { ++openStreams_; }
  void streamClosed() { --openStreams_; }

 private:
  pmContext& memory_;
  std::shared_ptr<PartDirectory*> directory_;
  std::pmr::string name_;
  // Indices come from the package and may be sparse.
  std::pmr::map<std::uint32_t, PartPointer> pieces_;
  std::uint32_t count_ = 0;  // highest index received + 1
  bool last_ = false;
  std::weak_ptr<PiecedPart> self_;
  // The pieces' data gathered or adopted, once a reader asked for it whole: from then on the part's
  // data. A piece that comes after that changes nothing.
  pmBuffer<std::uint8_t> gathered_;
  std::size_t openStreams_ = 0;

  friend XPSResult XPSPieceNameParse(PartDirectory& directory, PartPointer& item);
};

// Absorbs a piece into its pieced part, or replaces it by a new pieced part to be filed. Other
// items are left as they are.
XPSResult XPSPieceNameParse(PartDirectory& directory, PartPointer& item);

// The collectors of control parts that find the part filed already: the index of the next piece
// they must take (kComplete when none), and WrongType for a part that is not pieced.
XPSResult XPSPieceDetach(XPSPart& part, std::uint32_t& state);

}  // namespace xpsrender
