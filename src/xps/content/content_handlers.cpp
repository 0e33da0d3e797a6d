#include "xps/content/content_handlers.h"

#include "xps/content/canvas.h"
#include "xps/content/dictionary.h"
#include "xps/content/geometry.h"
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

namespace {

// Elements that the page content cannot draw yet. A page that holds one fails, rather than print
// without what it shows.
constexpr ElementId kUndrawnElements[] = {
    elementId(NamespaceId::Xps, "Glyphs"),
};

XPSResult undrawnStart(XPSParser& parser, ElementRecord& record, const char** /*attributes*/) {
  const std::string_view name = record.entry != nullptr ? record.entry->name : std::string_view("This element");
  return XPSFail(parser.log(), XPSResult::UnsupportedAttribute, "%s is not drawn yet", name);
}

}  // namespace

void installContentHandlers(ElementHandlers& handlers) {
  for (const ElementId id : kUndrawnElements) handlers.set(id, {undrawnStart, XPSNoChild, nullptr});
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
}

}  // namespace xpsrender
