// Opacity masks: a brush whose alpha, point by point, scales the opacity of what an element
// draws. The brush is painted once into an 8-bit alpha raster over the element's box; a raster
// of only 0 and 255 (not for glyphs) becomes a clip on the device, any other a soft mask. A brush
// that tells where its content reaches (a tile brush that does not repeat, a radial gradient that
// pads with a clear colour) is painted into a raster of that part of the box alone, when that is
// at most half of it: the mask is 0 beyond.
//
// The soft masks in force are kept by the caller in a PDISoftMaskList, which an element saves
// before it installs its mask and puts back when it ends. A mask made while another is in force
// on the same device, in the same group, already includes it; inside a group begun since, the
// outer mask applies as the group is composed, and none is in force for what the group draws.
#pragma once

#include <cstdint>
#include <memory>

#include "graphics/brush/brush_fill.h"

namespace xpsrender {

struct PDISoftMaskList {
  std::shared_ptr<const DLSoftMaskArray> masks;  // null: none
  std::uint8_t outside = 255;                    // the mask's value beyond its box
  std::weak_ptr<DLRenderDevice> device;          // where it was installed
  std::uint32_t groupDepth = 0;                  // the state's open groups then
};

enum class PDIMaskKind : std::uint32_t { Canvas = 0, Glyphs = 1, Path = 2 };

// Builds the mask of a brush over the current path met with the clip (a Path's own box when they
// do not meet; for a Canvas, the clip box), grown by half the line width and cut to the clip box.
// `painter` fills the current path with the brush. Answers Ok with the mask in force in `current`
// (or nothing installed when the box is empty), MaskIsClip when it went onto the device as a clip
// that the caller pops at the end, NoTransparency when the page cannot take soft masks, NoMemory,
// Refused when the device refused the clip, or the painter's failure.
PDIResult PDIBrushSetOpacityMask(PDIState& state, PDISoftMaskList& current, PDIBrushPainter& painter, PDIMaskKind kind);

// Cuts the one mask in force on the page to what the group that just ended there drew, when the
// page can tell: a Canvas's mask applies only as its group is composed, and a Canvas without a
// Clip has its mask painted over the whole page, which the page keeps until it is finished.
void PDISoftMaskCutToGroup(PDIState& state, const PDISoftMaskList& current);

// Whether masks may be painted by their short cuts, which give the same pixels as painting them
// whole: tests clear it to compare the two.
extern bool PDIMaskShortCuts;

// Puts a kept list back in force.
PDIResult PDISoftMaskListRestore(PDIState& state, PDISoftMaskList& current, const PDISoftMaskList& saved);

}  // namespace xpsrender
