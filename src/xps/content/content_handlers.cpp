#include "xps/content/content_handlers.h"

#include "xps/content/canvas.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/path.h"
#include "xps/content/resources.h"
#include "xps/content/solid_color_brush.h"

namespace xpsrender {

void installContentHandlers(ElementHandlers& handlers) {
  installPropertyElementHandlers(handlers);
  installDictionaryHandlers(handlers);
  installGeometryHandlers(handlers);
  installMatrixTransformHandlers(handlers);
  installSolidColorBrushHandlers(handlers);
  installPathHandlers(handlers);
  installCanvasHandlers(handlers);
}

}  // namespace xpsrender
