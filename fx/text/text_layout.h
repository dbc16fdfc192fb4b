// Text layout: code points, a face and a size to positioned glyph quads, with advances,
// pair kerning, tracking, line feeds, optional wrapping at a maximum width and
// left / centre / right alignment. Glyphs the atlas has not built yet are requested
// urgently and left out of this call's quads while keeping their place. No GL; GL
// thread only (it uses the atlas's cache).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fx/text/text_atlas.h"

namespace fx {

// Layout space: pixels at the requested size, x right from 0, y down from 0 at the top
// of the first line. Line k has its baseline at size * ascent + k * lineHeight.

// One visible glyph (output).
struct GlyphQuad {
  float rect[4];      // x0, y0, x1, y1 in layout pixels
  float uv[4];        // the glyph's atlas rectangle (GlyphEntry::uvRect)
  int32_t line;       // line number from 0
  int32_t charIndex;  // index of the character in the text (CR and LF count)
  float baseline;     // y of the line's baseline in layout pixels
};

// One line (optional output).
struct TextLine {
  float x0 = 0, x1 = 0;                     // horizontal extent after alignment, layout pixels
  float top = 0, baseline = 0, bottom = 0;  // y in layout pixels
  int32_t first = 0, end = 0;               // text index of the first glyph and one past the last; 0, 0 when empty
};

// Where each line sits inside the text's width. Values outside the list act as Left.
enum class TextAlign : int32_t { Left = 0, Center = 1, Right = 2 };

struct TextLayoutOptions {
  float size = 0.0f;         // pixels per em; not above 0 lays out nothing
  float tracking = 0.0f;     // em added after every glyph
  float lineSpacing = 1.0f;  // factor on the distance between baselines
  float maxWidth = 0.0f;     // pixels; 0 or less: no wrapping
  TextAlign align = TextAlign::Left;
};

// What a layout covers.
struct TextExtent {
  float width = 0.0f;     // pixels
  float height = 0.0f;    // pixels
  bool complete = true;   // every glyph was available
};

// Lays `text` out in `font`. `out` is cleared first and keeps its capacity; lines
// (optional) is cleared, then gets one entry per line. An invalid font or a size not
// above 0 gives nothing, an extent of 0 x 0 and complete.
TextExtent layoutText(TextAtlas& atlas, int font, const std::u32string& text, const TextLayoutOptions& options,
                      std::vector<GlyphQuad>& out, std::vector<TextLine>* lines = nullptr);

// The same, returning a new list.
std::vector<GlyphQuad> layoutText(TextAtlas& atlas, int font, const std::u32string& text,
                                  const TextLayoutOptions& options, TextExtent* extent = nullptr);

}  // namespace fx
