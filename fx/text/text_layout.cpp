// Text layout. GL thread only; no GL calls.
#include "fx/text/text_layout.h"

#include <algorithm>

namespace fx {

namespace {

using LaidGlyph = LayoutScratch::LaidGlyph;
using LaidLine = LayoutScratch::LaidLine;

// U+00A0 counts as trailing space here but offers no wrap point; layoutText remembers only U+0020
// for that.
bool isSpace(uint32_t cp) { return cp == 0x20 || cp == 0xA0; }

// Records glyphs [begin, end) as a finished line. Trailing spaces and the tracking after
// the last glyph do not count.
void finishLine(LayoutScratch& s, size_t begin, size_t end, float size) {
  // Stays 0 for an empty line or one made of spaces only.
  float w = 0.0f;
  for (size_t i = end; i > begin; --i) {
    const LaidGlyph& g = s.glyphs[i - 1];
    if (!isSpace(g.codePoint)) {
      w = g.penX + size * g.entry.advance;
      break;
    }
  }
  s.lines.push_back({begin, end, w});
}

}  // namespace

TextExtent layoutText(TextAtlas& atlas, int font, const std::u32string& text, const TextLayoutOptions& options,
                      std::vector<GlyphQuad>& out, std::vector<TextLine>* lines) {
  out.clear();
  if (lines) lines->clear();
  TextExtent extent;
  const float size = options.size, maxWidth = options.maxWidth;
  const FontFace* face = atlas.face(font);
  if (!face || !(size > 0.0f)) return extent;
  float& width = extent.width;
  float& height = extent.height;
  const float asc = face->ascent, desc = face->descent, gap = face->lineGap;
  const float lineHeight = (asc + desc + gap) * size * options.lineSpacing;
  const float b0 = size * asc;
  const float trackPx = size * options.tracking;

  LayoutScratch& s = atlas.layoutScratch;
  s.glyphs.clear();
  s.lines.clear();
  size_t lineBegin = 0;  // the current line is glyphs[lineBegin, end)
  float pen = 0.0f;
  long lastSpace = -1;   // position of the last U+0020 within the current line
  bool havePrev = false;
  GlyphEntry prev{};
  bool allReady = true;

  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>(text[i]);
    if (c == 0x0D) continue;  // ignored outright: kerning runs across it
    if (c == 0x0A) {
      finishLine(s, lineBegin, s.glyphs.size(), size);
      lineBegin = s.glyphs.size();
      lastSpace = -1;
      havePrev = false;
      pen = 0.0f;
      continue;
    }
    GlyphEntry e;
    const bool r = atlas.glyph(font, c, e, true);
    allReady = allReady && r;
    if (havePrev) pen += atlas.kerning(prev, e) * size;
    s.glyphs.push_back({e, pen, static_cast<int32_t>(i), r, c});
    prev = e;
    havePrev = true;
    const size_t count = s.glyphs.size() - lineBegin;
    if (c == 0x20) lastSpace = static_cast<long>(count - 1);
    pen += e.advance * size + trackPx;
    if (maxWidth > 0.0f && pen - trackPx > maxWidth && count > 1) {
      size_t tailBegin;
      if (lastSpace > 0) {
        const size_t spaceAt = lineBegin + static_cast<size_t>(lastSpace);
        finishLine(s, lineBegin, spaceAt, size);
        s.glyphs.erase(s.glyphs.begin() + static_cast<ptrdiff_t>(spaceAt));  // the space belongs to no line
        tailBegin = spaceAt;
      } else {
        tailBegin = s.glyphs.size() - 1;
        finishLine(s, lineBegin, tailBegin, size);
      }
      lineBegin = tailBegin;
      pen = 0.0f;
      if (tailBegin < s.glyphs.size()) {
        const float shift = s.glyphs[tailBegin].penX;
        for (size_t k = tailBegin; k < s.glyphs.size(); ++k) s.glyphs[k].penX -= shift;
        const LaidGlyph& last = s.glyphs.back();
        pen = last.penX + last.entry.advance * size + trackPx;
      }
      lastSpace = -1;  // the previous glyph stays: kerning continues across the break
    }
  }
  finishLine(s, lineBegin, s.glyphs.size(), size);

  for (const LaidLine& l : s.lines) width = std::max(width, l.width);
  const size_t n = s.lines.size();
  height = static_cast<float>(n - 1) * lineHeight + (asc + desc) * size;

  for (size_t k = 0; k < n; ++k) {
    const LaidLine& l = s.lines[k];
    const float x = options.align == TextAlign::Center ? (width - l.width) * 0.5f
                    : options.align == TextAlign::Right ? width - l.width
                                                        : 0.0f;
    const float baseline = static_cast<float>(k) * lineHeight + b0;
    if (lines) {
      TextLine t;
      t.x0 = x;
      t.x1 = x + l.width;
      t.top = baseline - b0;
      t.baseline = baseline;
      t.bottom = baseline + desc * size;
      if (l.end > l.begin) {
        t.first = s.glyphs[l.begin].index;
        t.end = s.glyphs[l.end - 1].index + 1;
      }
      lines->push_back(t);
    }
    for (size_t g = l.begin; g < l.end; ++g) {
      const LaidGlyph& lg = s.glyphs[g];
      if (!lg.ready || lg.entry.empty) continue;
      const float* p = lg.entry.planeRect;
      const float gx = lg.penX + x;
      out.push_back({{gx + size * p[0], baseline + size * p[1], gx + size * p[2], baseline + size * p[3]},
                     {lg.entry.uvRect[0], lg.entry.uvRect[1], lg.entry.uvRect[2], lg.entry.uvRect[3]},
                     static_cast<int32_t>(k),
                     lg.index,
                     baseline});
    }
  }
  extent.complete = allReady;
  return extent;
}

std::vector<GlyphQuad> layoutText(TextAtlas& atlas, int font, const std::u32string& text,
                                  const TextLayoutOptions& options, TextExtent* extent) {
  std::vector<GlyphQuad> out;
  const TextExtent e = layoutText(atlas, font, text, options, out);
  if (extent) *extent = e;
  return out;
}

}  // namespace fx
