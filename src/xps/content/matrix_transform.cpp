/*
 * Turns the text of six numbers into an XPSMtrix, both for MatrixTransform elements and for
 * transforms written as attribute text. For an element, the start handler parses the Matrix and
 * parks it in the attribute record, and the end handler makes it the element's resource. Attribute
 * text enters through XPSST_TransformParse, which tries a resource reference first and a matrix
 * second. Both routes fill the object through setMatrix, so its double and float forms agree.
 */
#include "xps/content/matrix_transform.h"

#include <array>
#include <string_view>

#include "base/number.h"
#include "xps/content/dictionary.h"

namespace xpsrender {

namespace {

constexpr ElementId kMatrixTransform = elementId(NamespaceId::Xps, "MatrixTransform");
constexpr std::size_t kMatrixAttribute = 0;
constexpr std::size_t kKeyAttribute = 1;

// A number as the C library's %lf reads it, the infinities and NaN among them: an element whose
// transform is not finite draws nothing, and says so, when it is drawn.
bool readMatrixNumber(std::string_view& text, double& value) {
  const std::optional<double> number = readNumberOrInfinity(text);
  if (number) value = *number;
  return number.has_value();
}

XPSResult matrixTransformStart(XPSParser& parser, ElementRecord& record, const char** attributes) {
  RETURN_IF_FAILED(parser.XPSParseAttributes(record, attributes, 0b11));
  RETURN_IF_FAILED(XPSRMKeyCheck(parser, record, kKeyAttribute));
  // A missing Matrix passes here; matrixTransformEnd then finds no object and reports it.
  if (!record.has(kMatrixAttribute)) return XPSResult::Ok;
  auto transform = XPSNewResource<XPSMtrix>(parser.memory());
  if (!transform)
    return XPSFail(parser.log(), XPSResult::OutOfMemory,
                   "Failed to allocate memory for Matrix of MatrixTransform element");
  RETURN_IF_FAILED(XPSParseMatrix(parser, record[kMatrixAttribute].text, *transform));
  record.values[kMatrixAttribute].object = std::move(transform);
  return XPSResult::Ok;
}

XPSResult matrixTransformEnd(XPSParser& parser, ElementRecord& record, XPSResult code) {
  if (code == XPSResult::Ok) {
    auto transform = record.has(kMatrixAttribute)
                         ? XPSResourceAs<XPSMtrix>(XPSAttributeResource(record[kMatrixAttribute]))
                         : nullptr;
    if (!transform) {
      code = XPSFail(parser.log(), XPSResult::InvalidAttribute, "MatrixTransform element is missing its Matrix");
    } else {
      // The key goes on before the move empties transform, and a key that fails leaves
      // record.resource unset.
      code = XPSMoveKey(record, kKeyAttribute, *transform);
      if (code == XPSResult::Ok) record.resource = std::move(transform);
    }
  }
  // Reached on failure too, so errors travel in code rather than by early return and the
  // attributes are still freed.
  return firstFailure(code, parser.XPSParserFreeAttributes(record));
}

}  // namespace

namespace {

// The six numbers of a matrix's text; false where it holds no matrix.
bool readMatrix(std::string_view text, std::array<double, 6>& values) {
  std::string_view rest = text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Text must remain after each of the first five numbers: "1,0,0,1,5" runs out once the fifth
    // is read and fails. What follows the sixth is not looked at, so "1,0,0,1,5,7 8" gives dx 5
    // and dy 7.
    if (!readMatrixNumber(rest, values[i]) || (i + 1 < values.size() && rest.empty())) return false;
    if (i + 1 < values.size()) skipNumberSeparator(rest);
  }
  return true;
}

void setMatrix(const std::array<double, 6>& values, XPSMtrix& matrix) {
  matrix.values = values;
  matrix.matrix = {static_cast<float>(values[0]),
                   static_cast<float>(values[1]),
                   static_cast<float>(values[2]),
                   static_cast<float>(values[3]),
                   static_cast<float>(values[4]),
                   static_cast<float>(values[5]),
                   0};
}

}  // namespace

XPSResult XPSParseMatrix(XPSParser& parser, std::string_view text, XPSMtrix& matrix) {
  // Parsed into a local array, so illegal text leaves matrix as it was.
  std::array<double, 6> values{};
  if (!readMatrix(text, values))
    return XPSFail(parser.log(), XPSResult::InvalidAttribute, "Illegal Matrix \"%s\"", text);
  setMatrix(values, matrix);
  return XPSResult::Ok;
}

XPSResult XPSST_TransformParse(XPSParser& parser, std::string_view text, ResourcePointer& transform) {
  transform.reset();
  // WrongType means that the text is no reference and may be a matrix; any other code, success
  // included, is final.
  if (const XPSResult code = XPSResolveReference<XPSMtrix>(parser, text, "transform", transform);
      code != XPSResult::WrongType)
    return code;
  // Most are a Path's RenderTransform, dropped with the Path once it is drawn.
  std::shared_ptr<XPSMtrix> matrix = XPSFreshResource(parser, &XPSContentContext::spareTransform);
  if (!matrix)
    return XPSFail(parser.log(), XPSResult::OutOfMemory, "Failed to allocate memory for Matrix of XPSMtrix type");
  XPSContentContext* context = XPSContentContextOf(parser);
  // Text equal to the last one parsed reuses its six doubles; setMatrix derives the floats again,
  // as after a parse.
  if (context != nullptr && context->lastMatrix.holds(text)) {
    setMatrix(context->lastMatrix.values(), *matrix);
  } else {
    RETURN_IF_FAILED(XPSParseMatrix(parser, text, *matrix));
    // Kept after the parse has succeeded, so illegal text does not displace the last good matrix.
    if (context != nullptr) context->lastMatrix.keep(text, matrix->values);
  }
  transform = std::move(matrix);
  return XPSResult::Ok;
}

void installMatrixTransformHandlers(ElementHandlers& handlers) {
  handlers.set(kMatrixTransform, {matrixTransformStart, XPSNoChild, matrixTransformEnd});
}

}  // namespace xpsrender
