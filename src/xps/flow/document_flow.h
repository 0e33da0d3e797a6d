// The document flow: from the FixedDocumentSequence down to every FixedPage. At each level the
// part is fetched (reading ahead as far as needed), its content type checked, its relationships
// started, its PrintTicket level opened and adjusted by the device, and the level repeated for its
// copies. Duplex sheets are completed with pad pages, uncollated copies of duplex documents are
// printed as whole side pairs, page ranges and discard control are honoured, and parts leave the
// directory as soon as no repetition can need them again.
#pragma once

#include <string_view>

#include "xps/job.h"

namespace xpsrender {

// Installs the End callbacks of DocumentReference and PageContent, which descend to the levels
// below. The parser's user context of every document part is the job.
void installDocumentFlowHandlers(ElementHandlers& handlers);

// Follows the package root's FixedRepresentation to the sequence and prints it, then ends the
// package's control parts. The result is that of the last step that failed.
XPSResult XPSInterpretPackage(XPSJob& job);

XPSResult process_FixedDocumentSequence(XPSJob& job, std::string_view name);

// Opens a ticket level: the job level with the device's defaults, the others from the level above.
// A failure of the defaults is not the level's: it goes on with what the settings hold.
void XPSPrintTicketSetLevel(XPSJob& job, TicketLevel level);
// Reads the PrintTicket part of this name into the current level; EndOfData when it was read.
XPSResult XPSProcessPrintTicket(XPSJob& job, std::string_view name);

}  // namespace xpsrender
