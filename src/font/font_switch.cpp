/*
 * Routes font calls to the installed technologies through two fixed tables. Technologies fill
 * places_ from the front, count_ of them; handles index handles_, whose free entries form a list
 * threaded through nextFree from firstFree_. Opening a font takes the head of that list and
 * records the technology, to which selecting and closing go back. Glyphs are rendered by the
 * technology selected last, so a selection must come first.
 */
#include "font/font_switch.h"

#include "base/trace.h"

namespace xpsrender {

void FRSSwitch::FRSinit() {
  for (Place& place : places_) place = Place();
  count_ = 0;
  selected_ = kNone;
  for (std::size_t i = 0; i < kMaxHandles; ++i) {
    // Entry 0 links to 1, and so on; entry 2999 ends the list with Handle::kNone, the sign of no
    // free handle.
    handles_[i] = OpenFont{.nextFree = static_cast<std::uint16_t>(i + 1 < kMaxHandles ? i + 1 : Handle::kNone)};
  }
  firstFree_ = 0;
}

FRSResult FRSSwitch::FRSinstallrip(std::uint32_t identifier, pmUnique<FontTechnology> technology) {
  if (technology == nullptr) return FRSResult::Invalid;
  for (std::size_t i = 0; i < count_; ++i) {
    if (places_[i].identifier == identifier) return FRSResult::Ok;
  }
  if (count_ == kMaxTechnologies) return FRSResult::Exhausted;
  // Started before it takes a place, so a failed start leaves the table and count_ as they were.
  RETURN_IF_FAILED(technology->start());
  places_[count_++] = Place{identifier, std::move(technology)};
  return FRSResult::Ok;
}

void FRSSwitch::FRSterm() {
  while (count_ > 0) places_[--count_].technology->terminate();
  FRSinit();
}

FRSResult FRSSwitch::FRSpclfindfont(std::shared_ptr<FontData> font, Handle& handle) {
  handle = Handle();
  if (font == nullptr) return FRSResult::Invalid;
  if (firstFree_ == Handle::kNone) return FRSResult::Exhausted;
  FRSResult result = FRSResult::Ok;
  for (std::size_t i = 0; i < count_; ++i) {
    result = places_[i].technology->openFont(*font);
    // If all refuse, the last one's code is returned and the handle stays empty.
    if (result != FRSResult::Ok) continue;
    const std::uint16_t index = firstFree_;
    OpenFont& open = handles_[index];
    firstFree_ = open.nextFree;
    open = OpenFont{.technology = i, .font = std::move(font)};
    handle = Handle(index);
    break;
  }
  return result;
}

FRSResult FRSSwitch::FRSsetdlfont(const FontData& font, std::string_view name, std::uint32_t format) {
  FRSResult result = FRSResult::Ok;
  for (std::size_t i = 0; i < count_; ++i) {
    if (const auto answer = places_[i].technology->acceptDownloadedFont(font, name, format)) {
      result = *answer;
      if (result == FRSResult::Ok) break;
    }
  }
  return result;
}

FRSResult FRSSwitch::FRSsetDirBoldOblFont(Handle handle, const FontSelection& selection) {
  if (!handle || handles_[handle.index_].font == nullptr) {
    EmptyTraceHook();
    return FRSResult::Invalid;
  }
  const OpenFont& open = handles_[handle.index_];
  if (selected_ != kNone && selected_ != open.technology && selected_ < count_) {
    places_[selected_].technology->endSelection();
  }
  selected_ = open.technology;
  return places_[selected_].technology->selectFont(open.font, selection);
}

FRSResult FRSSwitch::FRSripchar(std::int32_t key, RenderedGlyph& rendered) {
  rendered = RenderedGlyph();
  // kNone is the largest size_t, so this test also catches that nothing is selected.
  if (selected_ >= count_) {
    EmptyTraceHook();
    return FRSResult::Invalid;
  }
  return places_[selected_].technology->renderGlyph(key, rendered);
}

FRSResult FRSSwitch::FRSremovefont(Handle handle) {
  if (!handle || handles_[handle.index_].font == nullptr) return FRSResult::Invalid;
  OpenFont& open = handles_[handle.index_];
  // The font stays alive until its technology has closed it.
  const std::shared_ptr<FontData> font = std::move(open.font);
  const FRSResult result =
      open.technology < count_ ? places_[open.technology].technology->closeFont(*font) : FRSResult::Invalid;
  // The entry is freed even when closing failed, and becomes the list's head, so the next font
  // opened takes this index.
  open = OpenFont{.nextFree = firstFree_};
  firstFree_ = handle.index_;
  return result;
}

}  // namespace xpsrender
