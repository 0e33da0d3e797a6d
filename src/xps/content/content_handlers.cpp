/*
 * Fills one callback table with the handlers of page content: property elements, dictionaries,
 * geometry, transforms, brushes, gradient stops, paths, canvases and glyphs. The caller owns the
 * table and passes it in; each installer receives that same table and adds its own family's
 * callbacks. Nothing is returned and no state is kept here.
 */
#include "xps/content/content_handlers.h"

#include "xps/content/canvas.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
#include "xps/content/glyphs.h"
#include "xps/content/gradient_brush.h"
#include "xps/content/image_brush.h"
#include "xps/content/linear_gradient_brush.h"
#include "xps/content/matrix_transform.h"
#include "xps/content/path.h"
#include "xps/content/radial_gradient_brush.h"
#include "xps/content/resources.h"
#include "xps/content/solid_color_brush.h"
#include "xps/content/visual_brush.h"

namespace xpsrender {

void installContentHandlers(ElementHandlers& handlers) {
  installPropertyElementHandlers(handlers);
  installDictionaryHandlers(handlers);
  installGeometryHandlers(handlers);
  installMatrixTransformHandlers(handlers);
  installSolidColorBrushHandlers(handlers);
  installImageBrushHandlers(handlers);
  installVisualBrushHandlers(handlers);
  installGradientStopHandlers(handlers);
  installLinearGradientBrushHandlers(handlers);
  installRadialGradientBrushHandlers(handlers);
  installPathHandlers(handlers);
  installCanvasHandlers(handlers);
  installGlyphsHandlers(handlers);
}

}  // namespace xpsrender
