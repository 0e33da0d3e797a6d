// The jobs that the page benchmarks print, written once into a temporary folder: each kind of page
// that print jobs are made of, from seeded generators so that every run prints the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "host/command.h"

namespace benchmark {
class State;
}

namespace xpsrender::bench {

enum class JobKind {
  LightPages,  // 100 pages, each a heading bar and a few rules
  Paths,       // one page of 20,000 filled and stroked paths
  Slides,      // 4 slides of translucent panels over a solid background
  Text,        // one page of dense body text: 66 lines of 10-point DejaVu Sans, one run a line
  // What real documents hold that the jobs above do not:
  TranslucentImages,  // a page of text under 12 PNG photographs, opaque but for soft edges
  SmallPaths,         // one page of 50,000 small paths: table rules, chart marks, glyph-like outlines
  Gradients,          // one page of 60 shapes filled with linear and radial gradients, some translucent
  // A landscape slide that the page's ticket turns: an opaque photograph, a clipped translucent
  // one, and 48 translucent strips 3,000 pixels long and 11 high, clear but for a streak of light,
  // each of which the turn makes a column of tall narrow tiles.
  TurnedImages,
  // Two landscape slides of 48 squares, each filled with a tiled pattern of a small two-colour PNG
  // and stroked; on the second each square's opacity mask is a tiled PNG of one alpha value, one a
  // row, as a presentation program writes its preset patterns and their transparency.
  Patterns,
  // One page of 500 small Canvases without a Clip, each under an opacity mask of an image, a
  // visual, a linear or a radial gradient, as soft shadows, fades and masked pictures are written.
  MaskedCanvases,
  // A page of body text with an opaque photograph and three small translucent touches: the
  // photograph's soft shadow, a faint logo in a corner and a highlighted line, as reports and
  // letters carry them. Each touch makes the bands it crosses composited, most of them opaque.
  TranslucentAccents,
  // One page of 8,000 small glyph-like outlines of 20 to 60 points on the pixel grid, each placed by
  // a RenderTransform, filled and stroked in one colour with a pen of 3 pixels at 600 dpi, a tenth
  // of its size or more, with round joins and caps, two in three with a dash pattern without gaps
  // and with round dash caps, as drafting and plotting programs write their lettering and symbols.
  DraftedMarks,
  // A page inside a curved frame of 3,000 points, holding 300 pictures, 400 small marks and 40
  // canvases with curved clips of their own, every other one turned: each picture's clip meets the
  // frame, or a canvas's outline, as brochures and slides frame their pictures.
  Framed,  // the last kind
};

// The path of the job's package, written on first use.
const std::string& benchJob(JobKind kind);

// Pages in the job.
std::uint32_t benchJobPages(JobKind kind);

// Prints the job that the options name through the command's pipeline and sink, once for each of the
// benchmark's iterations; a job that does not print ends the benchmark with an error.
void printEachIteration(benchmark::State& state, const host::CommandOptions& options);

}  // namespace xpsrender::bench
