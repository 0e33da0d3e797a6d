// PrintTickets read into every level of the settings.
#include <cstddef>
#include <cstdint>

#include "base/disposition.h"
#include "base/message_log.h"
#include "xps/ticket/settings.h"
#include "xps/ticket/ticket_reader.h"

using namespace xpsrender;

// Feeds the same bytes to all three levels in turn, through one settings object and one memory
// context, so the document and page passes start from whatever the earlier passes left there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pmContext memory(64 << 20);
  MessageLog log;
  DispositionTable dispositions;
  ElementHandlers handlers;
  installPrintTicketHandlers(handlers);
  XPSSettings settings;
  settings.setDefaults(false);
  TicketContext context{settings, dispositions, {}};
  for (const TicketLevel level : {TicketLevel::Job, TicketLevel::Document, TicketLevel::Page}) {
    XPSPrintTicketStartLevel(settings, level);
    static_cast<void>(XPSParsePrintTicketBuffer({memory, log, handlers}, context, {data, size}));
    // Checked after failed parses too, since the parse result is ignored above.
    if (settings.tree != nullptr) __builtin_trap();  // the tree never outlives its ticket
  }
  return 0;
}
