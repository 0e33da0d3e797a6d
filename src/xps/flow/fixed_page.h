// The FixedPage element of a page part: its start checks the page's size and boxes and sets the
// page up; each drawable child is drawn onto the page; its end delivers the page, or drops it when
// the page failed.
#pragma once

#include "xps/markup/parser.h"

namespace xpsrender {

// The parser's user context of a page part is the job.
void installFixedPageHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
