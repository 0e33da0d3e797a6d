// The one call through which a whole spooled package is interpreted: it builds the job, starts the
// graphics layer, the page-delivery chain and the fonts, prints every document, and tears it all
// down in order. All callbacks into the device run on the calling thread.
#pragma once

#include "base/disposition.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "xps/container/part_directory.h"
#include "xps/device.h"

namespace xpsrender {

// Ok when the job ran through; the failure that stopped it otherwise.
XPSResult XPSInterpretJob(pmContext& memory, XPSDevice& device, MessageLog& log, const DispositionTable& dispositions,
                          PartDirectory& directory);

}  // namespace xpsrender
