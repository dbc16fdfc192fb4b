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
  float x0, x1;                  // horizontal extent after alignment, layout pixels
  float top, baseline, bottom;   // y in layout pixels
  int32_t first, end;            // text index of the first glyph and one past the last; 0, 0 when empty
};

// Lays `text` out in `font` at `size` pixels per em. tracking: em added after every
// glyph; lineSpacing: factor on the distance between baselines; maxWidth: pixels, 0 or
// less for no wrapping; align: 0 left, 1 centre, 2 right (others act as left).
// `out` is cleared first and keeps its capacity. width / height: the text's extent in
// pixels. complete (optional): every glyph was available. lines (optional): cleared,
// then one entry per line. An invalid font or a size not above 0 gives nothing, width
// and height 0 and complete true.
void layoutText(TextAtlas& atlas, int font, const std::u32string& text, float size, float tracking,
                float lineSpacing, float maxWidth, int align, std::vector<GlyphQuad>& out, float& width,
                float& height, bool* complete, std::vector<TextLine>* lines);

// The same, returning a new list.
std::vector<GlyphQuad> layoutText(TextAtlas& atlas, int font, const std::u32string& text, float size,
                                  float tracking, float lineSpacing, float maxWidth, int align, float& width,
                                  float& height, bool* complete = nullptr, std::vector<TextLine>* lines = nullptr);

}  // namespace fx
