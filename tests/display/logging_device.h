// A device that writes down every operation it receives, with the state it holds for each
// drawing, so that two ways of reaching a device can be compared line by line.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/device.h"

namespace xpsrender {

// Settings go through note() and drawings through draw(), which adds the current state to the
// line. The setters here do not store their value, except for the colour space: rop, fill mode and
// parameters are read from the base class, so a direct call to DLSetParams logs a line without
// changing what params() returns. Tests compare the text literally, so a changed word or space in
// a line breaks them.
class LoggingDevice : public DLRenderDevice {
 public:
  using Log = std::vector<std::string>;

  // The log must not be null, since it is dereferenced on every write. Devices given the same log
  // interleave their lines in call order.
  LoggingDevice(pmContext& memory, std::shared_ptr<Log> log, RasterFormatCode format = format::kK8)
      : DLRenderDevice(memory, DLDeviceType::Null, format), log_(std::move(log)) {}

  const Log& log() const { return *log_; }

  DLResult DLFinish() override { return note("Finish"); }
  DLResult DLSetColor(DLColorValue color) override { return note("SetColor" + bytes(color)); }
  // Writes base:dx:dy for the first count components only. With origin 0 0 and one component of
  // base 5, dx 1 and dy 2 the line is "SetColorRamp 0 0 5:1:2".
  DLResult DLSetColorRamp(const DLColorRamp& ramp) override {
    std::ostringstream line;
    line << "SetColorRamp " << ramp.x0 << ' ' << ramp.y0;
    for (std::uint32_t c = 0; c < ramp.count; ++c)
      line << ' ' << int(ramp.base[c]) << ':' << ramp.dx[c] << ':' << ramp.dy[c];
    return note(line.str());
  }
  DLResult DLSetPattern(std::shared_ptr<DLPatternCell> pattern) override {
    return note("SetPattern " + name(pattern.get()));
  }
  DLResult DLSetPatternOrigin(std::int32_t x, std::int32_t y) override {
    return note("SetPatternOrigin " + std::to_string(x) + ' ' + std::to_string(y));
  }
  DLResult DLSetColor2(DLColorValue color) override { return note("SetColor2" + bytes(color)); }
  // An empty span still leaves a line, the bare word "SetScreens".
  DLResult DLSetScreens(std::span<const std::shared_ptr<DLScreen>> screens) override {
    std::string line = "SetScreens";
    for (const auto& screen : screens) line += ' ' + name(screen.get());
    return note(line);
  }
  DLResult DLPushClip(std::shared_ptr<DLClip> clip) override { return note("PushClip " + name(clip.get())); }
  DLResult DLPopClip() override { return note("PopClip"); }
  DLResult DLSetRop(std::uint8_t rop) override { return note("SetRop " + std::to_string(rop)); }
  DLResult DLSetMode(std::uint32_t mode) override { return note("SetMode " + std::to_string(mode)); }
  DLResult DLMaskFill(const std::shared_ptr<DLMask>& mask, std::int32_t x, std::int32_t y) override {
    return draw("MaskFill " + name(mask.get()) + ' ' + std::to_string(x) + ' ' + std::to_string(y));
  }
  DLResult DLFillRect(DLRect r) override {
    return draw("FillRect " + std::to_string(r.x0) + ' ' + std::to_string(r.y0) + ' ' + std::to_string(r.x1) + ' ' +
                std::to_string(r.y1));
  }
  // Logs the spans the walk yields, as y:x0-x1, instead of the corners, so two trapezoids that
  // cover the same spans give the same line. The callback answers Ok to let the walk go on.
  DLResult DLFillTrapezoid(const DLTrapezoid& trapezoid) override {
    std::string line = "FillTrapezoid";
    (void)DLTrapezoidWalk(trapezoid, [&](DLSpan s) {
      line += ' ' + std::to_string(s.y) + ':' + std::to_string(s.x0) + '-' + std::to_string(s.x1);
      return DLResult::Ok;
    });
    return draw(line);
  }
  DLResult DLFillSpan(DLSpan s) override {
    return draw("FillSpan " + std::to_string(s.y) + ' ' + std::to_string(s.x0) + ' ' + std::to_string(s.x1));
  }
  DLResult DLDrawRaster(std::shared_ptr<IMGRaster> raster) override { return draw("DrawRaster " + name(raster.get())); }
  DLResult DLSetObjectClass(std::uint32_t objectClass, std::uint8_t flag) override {
    return note("SetObjectClass " + std::to_string(objectClass) + ' ' + std::to_string(flag));
  }
  // Leaves no line, like the band and memory queries below, so calling these does not disturb a
  // comparison of logs.
  DLResult DLReclaim(std::uint32_t, std::uint16_t) override { return DLResult::NothingDone; }
  DLResult DLFillBand() override { return draw("FillBand"); }
  DLResult DLGetBand(DLBandDesc&) override { return DLResult::Ok; }
  std::uint32_t DLBandChecksum() override { return 0; }
  DLResult DLQuery(DLQueryKey, DLQueryData) override { return DLResult::BadArgument; }
  std::uint64_t DLQueryMemory(DLMemoryKey) override { return 0; }
  // Keeps a share of the space because draw() prints its address; while it is held, no other space
  // can take that address.
  DLResult DLSetColorSpace(std::shared_ptr<DLColorSpace> space) override {
    sourceSpace_ = space;
    return note("SetColorSpace " + name(space.get()));
  }
  DLResult DLSetColorConverter(std::shared_ptr<DLColorConverter> converter) override {
    return note("SetColorConverter " + name(converter.get()));
  }
  DLResult DLSetAlpha(std::uint8_t alpha) override { return note("SetAlpha " + std::to_string(alpha)); }
  DLResult DLSetSoftMask(std::shared_ptr<const DLSoftMaskArray> masks, std::uint8_t flag) override {
    return note("SetSoftMask " + name(masks.get()) + ' ' + std::to_string(flag));
  }
  DLResult DLSetKnockout(std::uint32_t knockout) override { return note("SetKnockout " + std::to_string(knockout)); }
  DLResult DLSetBlendMode(std::uint8_t mode) override { return note("SetBlendMode " + std::to_string(mode)); }
  // Answers this device, so what is drawn in the group lands in the same log. A subclass can
  // override it to redirect the group elsewhere.
  std::shared_ptr<DLRenderDevice> DLBeginGroup(const DLGroupInfo& info) override {
    (void)note("BeginGroup " + name(info.space.get()) + ' ' + std::to_string(info.knockout) + ' ' +
               std::to_string(info.isolated) + " box " + std::to_string(info.box.x0) + ' ' +
               std::to_string(info.box.y0) + ' ' + std::to_string(info.box.x1) + ' ' + std::to_string(info.box.y1));
    return self();
  }
  std::shared_ptr<DLRenderDevice> DLEndGroup() override {
    (void)note("EndGroup");
    return self();
  }
  DLResult DLReserved() override { return DLResult::Ok; }
  DLResult DLSetParams(const Params& p) override {
    return note("SetParams " + std::to_string(p[0]) + ' ' + std::to_string(p[1]) + ' ' + std::to_string(p[2]));
  }

  // What a drawing answers, from the next one on.
  void answerDrawingWith(DLResult answer) { drawingAnswer_ = answer; }

 protected:
  // Always answers Ok, so a setting is never refused here.
  DLResult note(std::string line) {
    log_->push_back(prefix_ + std::move(line));
    return DLResult::Ok;
  }
  // Logs before answering, so a drawing leaves its line even when drawingAnswer_ is a failure. A
  // span can read "FillSpan 1 2 3 | rop 204 mode 0 params 0,0,0 space 0". The int cast makes a
  // byte print as a number, not as a character.
  DLResult draw(std::string line) {
    std::ostringstream state;
    state << " | rop " << int(rop()) << " mode " << fillMode() << " params " << params()[0] << ',' << params()[1] << ','
          << params()[2] << " space " << name(sourceSpace_.get());
    (void)note(line + state.str());
    return drawingAnswer_;
  }
  // Puts a space before every byte, so callers append the text directly: bytes 18 and 255 after
  // "SetColor" give "SetColor 18 255".
  static std::string bytes(DLColorValue color) {
    std::string text;
    for (const std::uint8_t b : color) text += ' ' + std::to_string(b);
    return text;
  }
  // Identifies an object by its address, so lines that name one compare only within a single run.
  // How null prints depends on the standard library, and the forwarding test expects "0".
  static std::string name(const void* object) {
    std::ostringstream text;
    text << object;
    return text.str();
  }

  std::shared_ptr<Log> log_;
  // Goes in front of every line and is empty unless a subclass sets it.
  std::string prefix_;
  DLResult drawingAnswer_ = DLResult::Ok;
};

}  // namespace xpsrender
