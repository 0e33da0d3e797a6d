/*
 * Feeds a control part to an XML parser, whole or piece by piece, with state_ as the index of the
 * next piece wanted, or kComplete once none is. Pieces share parser_, which lives from call to
 * call until finish() closes it. collect() takes parts as they arrive, adopt() starts from one
 * already filed, and finishAtEnd() pulls in what is still missing.
 */
#include "xps/package/control_part_collector.h"

#include "xps/container/part_directory.h"
#include "xps/container/part_name.h"
#include "xps/container/pieced_part.h"

namespace xpsrender {

XPSResult ControlPartCollector::createParser(std::string_view partName, void* userContext) {
  RETURN_IF_FAILED(XPSParser::XPSParserCreate(context_, partName, root_, parser_));
  parser_->setUserContext(userContext);
  return XPSResult::Ok;
}

XPSResult ControlPartCollector::finish() {
  if (!parser_) return XPSResult::Ok;
  XPSResult code = parser_->XPSParseBuffer({}, true);
  if (code == XPSResult::EndOfData) code = XPSResult::Ok;
  if (code != XPSResult::Ok) XPSLog(context_.log, code, LogFormat(messages_.finishFailed));
  parser_.reset();
  return code;
}

// Uses a parser of its own, so parser_ stays null and a later finish() has nothing to close.
XPSResult ControlPartCollector::parseWhole(PartPointer part, void* userContext) {
  state_ = kComplete;
  pmUnique<XPSParser> parser;
  RETURN_IF_FAILED(XPSParser::XPSParserCreate(context_, part->XPSPartName(), root_, parser));
  parser->setUserContext(userContext);
  XPSResult code = parser->XPSParseStream(std::move(part));
  // The closing call is made even after a failed parse, but its result counts only when the stream
  // itself parsed.
  const XPSResult final = parser->XPSParseBuffer({}, true);
  if (code == XPSResult::Ok && final != XPSResult::EndOfData) code = final;
  if (code != XPSResult::Ok) XPSLog(context_.log, code, LogFormat(messages_.finishFailed));
  return code;
}

XPSResult ControlPartCollector::collect(PartPointer& part, void* userContext, bool& outOfOrder) {
  outOfOrder = false;
  const std::string_view name = part->XPSPartName();
  PieceSuffix suffix{};
  const PieceNameStatus status = XPSStripPieceSuffix(name, suffix);
  if (status == PieceNameStatus::NotPiece) {
    if (state_ != 0) {
      const XPSResult code =
          XPSFail(context_.log, XPSResult::BadContainer, LogFormat(messages_.wholeAfterPieces), state_, name);
      part.reset();
      return code;
    }
    return parseWhole(std::exchange(part, nullptr), userContext);
  }
  // With pieces 0 and 1 taken, state_ is 2: piece 3 ends the collecting here, and so does a
  // repeated piece 1. The part stays with the caller.
  if (status == PieceNameStatus::IndexOverflow || suffix.index != state_) {
    XPSLog(context_.log, XPSResult::Ok, LogFormat(messages_.outOfOrder), suffix.index, state_);
    state_ = kComplete;
    outOfOrder = true;
    return XPSResult::Ok;
  }
  if (!parser_) {
    if (const XPSResult code = createParser(name.substr(0, suffix.baseLength), userContext); code != XPSResult::Ok) {
      part.reset();
      return code;
    }
  }
  XPSResult code = parser_->XPSParseStream(std::exchange(part, nullptr));
  // The index moves on even when the parse failed; the caller gets the error.
  state_ = suffix.last ? kComplete : state_ + 1;
  return code;
}

XPSResult ControlPartCollector::adopt(PartPointer part, void* userContext) {
  std::uint32_t next = kComplete;
  (void)XPSPieceDetach(*part, next);
  RETURN_IF_FAILED(createParser(part->XPSPartName(), userContext));
  state_ = next;
  return parser_->XPSParseStream(std::move(part));
}

XPSResult ControlPartCollector::finishAtEnd(PartDirectory& directory, const char* message) {
  if (!parser_) return XPSResult::Ok;
  XPSResult code = XPSResult::Ok;
  // A fetched part passes through the package's listener, whose collect() call advances state_; a
  // failed fetch leaves the loop through abandon().
  while (!isComplete()) {
    PartPointer pulled;
    if (const XPSResult fetched = directory.XPSPartDirFetchNext(pulled); fetched != XPSResult::Ok) {
      code =
          XPSFail(context_.log, fetched == XPSResult::NotFound ? XPSResult::BadContainer : fetched, LogFormat(message));
      abandon();
    }
  }
  (void)finish();
  return code;
}

}  // namespace xpsrender
