// The interpreter's job context: everything that the modules of one job share. It lives for the
// duration of the job entry, and every interpreter module receives it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/disposition.h"
#include "base/memory.h"
#include "base/message_log.h"
#include "xps/device.h"
#include "xps/markup/parser.h"
#include "xps/ticket/settings.h"

namespace xpsrender {

struct XPSJob {
  XPSJob(pmContext& jobMemory, MessageLog& jobLog, const DispositionTable& jobDispositions, XPSDevice& jobDevice)
      : memory(jobMemory), log(jobLog), dispositions(jobDispositions), device(jobDevice) {}
  XPSJob(const XPSJob&) = delete;
  XPSJob& operator=(const XPSJob&) = delete;

  pmContext& memory;
  MessageLog& log;
  const DispositionTable& dispositions;
  XPSDevice& device;
  XPSSettings settings;
  const ElementHandlers* handlers = nullptr;  // the element callbacks of every kind of part
  std::function<void(std::uint8_t level)> setDarkenText;
  std::uint32_t pageCount = 0;  // FixedPages started in the job
  std::uint32_t backSide = 0;   // the next sheet side printed is the back of a duplex sheet
};

// Reads a PrintTicket held in memory into the job's settings at their current level.
XPSResult XPSParsePrintTicketBuffer(XPSJob& job, ByteSpan ticket);

}  // namespace xpsrender
