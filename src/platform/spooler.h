// The print spooler's view of a job. A printer handle, as the pipeline puts it into the property
// bag, names a Printer that the pipeline keeps alive for the whole job.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hresult.h"

namespace xpsrender::platform {

enum JobStatus : std::uint32_t {
  JOB_STATUS_PAUSED = 0x1,
  JOB_STATUS_ERROR = 0x2,
  JOB_STATUS_DELETING = 0x4,
  JOB_STATUS_SPOOLING = 0x8,
  JOB_STATUS_PRINTING = 0x10,
  JOB_STATUS_DELETED = 0x100,
};

struct SpoolerJob {
  std::u16string document;
  std::u16string user;
  std::uint32_t status = 0;
};

class Printer {
 public:
  // What the spooler knows of a job now; a failure when it knows no such job.
  virtual HRESULT GetJob(std::uint32_t jobId, SpoolerJob& job) = 0;

 protected:
  ~Printer() = default;
};

using PrinterHandle = Printer*;

// The platform's job query at its fullest level. A null handle fails.
HRESULT GetJobW(PrinterHandle printer, std::uint32_t jobId, SpoolerJob& job);

}  // namespace xpsrender::platform
