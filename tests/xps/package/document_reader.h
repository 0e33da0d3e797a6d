// Reads a document as the document flow does (root relationships, sequence, documents, pages with
// their relationships and tickets) and writes down every part it reads and every element callback.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "base/result.h"

namespace xpsrender::testing {

struct ReadOutcome {
  XPSResult code = XPSResult::Ok;
  std::string trace;
  std::string log;
  std::size_t unreadBytes = 0;
};

ReadOutcome readDocument(std::string_view zip, std::size_t window, pmHeap& heap = pmHeap::process());

}  // namespace xpsrender::testing
