// The element callbacks of page content, for the table that the document flow fills.
#pragma once

#include "xps/markup/parser.h"

namespace xpsrender {

void installContentHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
