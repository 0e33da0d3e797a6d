/*
 * Forwards a job query to the printer behind the handle and turns its allocation failure into a
 * result code.
 */
#include "platform/spooler.h"

#include <new>

namespace xpsrender::platform {

HRESULT GetJobW(PrinterHandle printer, std::uint32_t jobId, SpoolerJob& job) {
  if (printer == nullptr) return E_INVALIDARG;
  job = {};
  try {
    return printer->GetJob(jobId, job);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace xpsrender::platform
