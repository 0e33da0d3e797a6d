// Collects a control part (content types, a relationships part, discard control) as it arrives,
// whole or in interleaved pieces, and feeds it to one parser in piece order.
#pragma once

#include <cstdint>
#include <string_view>

#include "xps/container/part.h"
#include "xps/markup/parser.h"

namespace xpsrender {

class PartDirectory;

struct CollectorMessages {
  const char* wholeAfterPieces;  // the expected index, the part's name
  const char* outOfOrder;        // the piece's index, the expected one
  const char* finishFailed;
  const char* destroyFailed;
};

class ControlPartCollector {
 public:
  static constexpr std::uint32_t kComplete = UINT32_MAX;

  ControlPartCollector(const ParserContext& context, ElementId root, const CollectorMessages& messages)
      : context_(context), root_(root), messages_(messages) {}

  // Offers a part whose base name is the control part's. A whole part is parsed at once; a piece
  // is parsed when it is the next one expected, and pieces out of order end the collecting. The
  // part is emptied when it was taken.
  XPSResult collect(PartPointer& part, void* userContext, bool& outOfOrder);

  // Takes over a part found filed already: parses the pieces present and waits for the others.
  XPSResult adopt(PartPointer part, void* userContext);

  // At the end of the job: reads ahead for the pieces still expected, then ends the XML. A package
  // that ends first is a fault, logged with `message`; the XML's own faults are only logged.
  XPSResult finishAtEnd(PartDirectory& directory, const char* message);

  // Ends the XML of a collector whose pieces are all in (or given up).
  XPSResult finish();
  void abandon() { state_ = kComplete; }
  // Ready for a control part of another name.
  void reset() {
    parser_.reset();
    state_ = 0;
  }

  std::uint32_t state() const { return state_; }
  bool isComplete() const { return state_ == kComplete; }
  bool hasParser() const { return parser_ != nullptr; }

 private:
  XPSResult createParser(std::string_view partName, void* userContext);
  XPSResult parseWhole(PartPointer part, void* userContext);

  ParserContext context_;
  ElementId root_;
  const CollectorMessages& messages_;
  std::uint32_t state_ = 0;
  pmUnique<XPSParser> parser_;
};

}  // namespace xpsrender
