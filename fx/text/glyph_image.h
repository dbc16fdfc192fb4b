// Signed-distance glyph images: coverage rasterising at 128 px per em, the exact
// squared Euclidean distance transform (separable lower envelope of parabolas) and the
// 2x2 reduction to distance bytes at 64 px per em. Pure CPU, no GL; run by the atlas
// worker thread, never by the GL thread. Scratch memory is owned by the caller and
// reused from glyph to glyph.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/text/font_set.h"

namespace fx {

constexpr float kRasterPxPerEm = 128.0f;  // coverage is rasterised at this scale
constexpr float kSdfPxPerEm = 64.0f;      // atlas pixels per em (half the raster scale)
constexpr float kSdfUnitsPerPx = 12.8f;   // byte units per atlas pixel of distance
constexpr int kSdfPad = 22;               // raster pixels of empty margin around the ink
constexpr float kSdfInf = 1e20f;          // "no feature" in the squared distance grids

// A glyph the worker is asked to build. Input to buildGlyphImage.
struct GlyphRequest {
  int32_t font;       // requested font (cache key)
  uint32_t codePoint; // requested code point (cache key)
  int32_t resolved;   // face that supplies the glyph
  int32_t glyph;      // glyph index in that face
};

// A finished glyph image (worker output). Byte 128 sits on the outline, larger inside,
// 12.8 per atlas pixel: 2 px inside reads 153.6 -> 154, 10 px outside reads 0.
struct GlyphBitmap {
  int32_t font = 0;           // requested font (cache key)
  uint32_t codePoint = 0;     // requested code point (cache key)
  int32_t resolved = 0;       // face that supplied the glyph
  int32_t glyph = 0;          // glyph index in that face
  int32_t width = 0;          // atlas pixels; 0 means nothing to draw
  int32_t height = 0;         // atlas pixels; 0 means nothing to draw
  int32_t offsetX = 0;        // atlas pixels from the pen point to the image's left edge
  int32_t offsetY = 0;        // atlas pixels from the baseline to the image's top edge (y down)
  std::vector<uint8_t> pixels;  // width x height bytes, rows top to bottom
};

// One-dimensional squared distance transform in place over n samples spaced `stride`
// floats apart: f(q) becomes min over r of (q - r)^2 + f(r). v, z and line are scratch
// of at least n, n + 1 and n elements.
void distanceTransform1D(float* f, int n, int stride, int* v, float* z, float* line);

// Reusable storage of the two distance grids and the 1D scratch.
struct DistanceScratch {
  std::vector<float> outer, inner, z, line;
  std::vector<int> v;
};

// Coverage canvas (w x h bytes, row stride `stride`, both w and h even) to distance
// bytes of (w / 2) x (h / 2), written to out with row stride w / 2. Pixels at or above
// half coverage count as inside; partial coverage shifts the edge by 0.5 - a pixels.
void coverageToDistanceBytes(const uint8_t* coverage, int w, int h, int stride, uint8_t* out,
                             DistanceScratch& scratch);

// Everything the worker needs to build one image, reused between glyphs.
struct GlyphScratch {
  std::vector<uint8_t> canvas;
  DistanceScratch distance;
};

// Builds the image of a request. An unloaded face, an unreadable box or a box outside
// 1..1999 raster pixels gives an empty result (width and height 0).
void buildGlyphImage(const FontSet& fonts, const GlyphRequest& request, GlyphBitmap& out,
                     GlyphScratch& scratch);

}  // namespace fx
