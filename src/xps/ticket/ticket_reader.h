// Reading a PrintTicket into the settings level being built. The element layer parses the ticket
// and this reader's callbacks build a tree of its framework elements, applying each ParameterInit
// as it closes; when the ticket closes, each top-level Feature and Property is handled in document
// order. So every parameter of a ticket is in place before any Feature is read.
#pragma once

#include <cstdint>
#include <functional>

#include "base/bytes.h"
#include "base/disposition.h"
#include "xps/markup/parser.h"
#include "xps/ticket/settings.h"

namespace xpsrender {

// What a ticket is read into, and with whom. The reader is the parser's user context.
struct TicketContext {
  XPSSettings& settings;
  const DispositionTable& dispositions;
  // Told of a document's darken-text level as soon as a ticket sets it; may be empty.
  std::function<void(std::uint8_t level)> setDarkenText;
};

// Installs the callbacks of the framework elements.
void installPrintTicketHandlers(ElementHandlers& handlers);

// Reads a ticket part, or one held in memory, into the current level. A ticket read without fault
// answers EndOfData, which the disposition table's ticket context turns into success.
XPSResult XPSReadPrintTicket(const ParserContext& parser, TicketContext& ticket, PartPointer part);
XPSResult XPSParsePrintTicketBuffer(const ParserContext& parser, TicketContext& ticket, ByteSpan bytes);

// The pages that a DocumentPageRanges text names: "1-3,7". A text that does not read is
// InvalidValue; `ranges` then keeps what was read, the range being read with 0 for its unset ends.
XPSResult XPSPTPageRangesParse(pmContext& memory, std::string_view text, PageRanges& ranges);

}  // namespace xpsrender
