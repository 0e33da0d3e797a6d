// Matrices: the Matrix of a MatrixTransform, and the text of Transform and RenderTransform.
#pragma once

#include <string_view>

#include "xps/content/resources.h"

namespace xpsrender {

// Six numbers m11, m12, m21, m22, dx, dy; the one character after each of the first five is its
// separator, whatever it is, and white space before a number is skipped. The numbers are those of
// the C library's reader, "Infinity" and "NaN" among them; drawing refuses a transform that is not
// finite (XPSTransformScope::concatElement). InvalidAttribute otherwise.
XPSResult XPSParseMatrix(XPSParser& parser, std::string_view text, XPSMtrix& matrix);

// A StaticResource reference to a transform, or a matrix.
XPSResult XPSST_TransformParse(XPSParser& parser, std::string_view text, ResourcePointer& transform);

void installMatrixTransformHandlers(ElementHandlers& handlers);

}  // namespace xpsrender
