// Font table, face loading, code point resolution and kerning. The only translation
// unit that compiles the stb_truetype implementation.
#define STB_TRUETYPE_IMPLEMENTATION
#include "fx/text/font_set.h"

#include <cstring>

#include "fx/log.h"

namespace fx {

// Generated from fonts/*.ttf at build time (fonts/fonts.cmake).
extern const unsigned char kEmbeddedFontData0[];
extern const unsigned char kEmbeddedFontData1[];
extern const unsigned char kEmbeddedFontData2[];
extern const unsigned char kEmbeddedFontData3[];
extern const unsigned char kEmbeddedFontData4[];
extern const size_t kEmbeddedFontSize0;
extern const size_t kEmbeddedFontSize1;
extern const size_t kEmbeddedFontSize2;
extern const size_t kEmbeddedFontSize3;
extern const size_t kEmbeddedFontSize4;

namespace {

// Tab, space, no-break space, U+2000 to U+200B and U+3000. Line breaks are not included, so
// resolve treats them like ordinary characters.
bool isWhiteSpace(uint32_t cp) {
  return cp == 0x09 || cp == 0x20 || cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x3000;
}

}  // namespace

const EmbeddedFont* embeddedFonts(int& count) {
  // Sizes are read when the table is first used, after the generated constants exist.
  static const EmbeddedFont table[5] = {
      {"Chakra Petch Medium", kEmbeddedFontData0, kEmbeddedFontSize0},
      {"Barlow Condensed Bold", kEmbeddedFontData1, kEmbeddedFontSize1},
      {"Saira Condensed Black", kEmbeddedFontData2, kEmbeddedFontSize2},
      {"Chakra Petch Bold", kEmbeddedFontData3, kEmbeddedFontSize3},
      {"Be Vietnam Pro Bold", kEmbeddedFontData4, kEmbeddedFontSize4},
  };
  count = 5;
  return table;
}

// Never returns null: a failed row still yields a face, which lets load keep slot numbers equal to
// table indices.
std::unique_ptr<FontFace> loadFontFace(const EmbeddedFont& row) {
  auto f = std::make_unique<FontFace>();
  f->name = row.name ? row.name : "";
  bool ok = false;
  // stb_truetype trusts the table directory; refuse data too short to hold one.
  if (row.data && row.size >= 12) {
    const int offset = stbtt_GetFontOffsetForIndex(row.data, 0);
    ok = offset >= 0 && stbtt_InitFont(&f->face, row.data, offset) != 0;
  }
  if (!ok) {
    // Drops whatever a failed stbtt_InitFont may have left in the parser state.
    f->face = stbtt_fontinfo{};
    logMessage("Zorvi font '%s' failed to load", f->name.c_str());
    return f;
  }
  f->loaded = true;
  // Mapping the em to one pixel gives 1 / unitsPerEm, e.g. 0.001 for 1000 units, so each product
  // below is in em.
  f->invUnitsPerEm = stbtt_ScaleForMappingEmToPixels(&f->face, 1.0f);
  int a = 0, d = 0, g = 0;
  stbtt_GetFontVMetrics(&f->face, &a, &d, &g);
  f->ascent = a * f->invUnitsPerEm;
  // The font stores descent as a negative number below the baseline: -200 units of 1000 become
  // 0.2.
  f->descent = -d * f->invUnitsPerEm;
  f->lineGap = g * f->invUnitsPerEm;
  const int h = stbtt_FindGlyphIndex(&f->face, 'H');
  int x0, y0, x1, y1;
  if (h != 0 && stbtt_GetGlyphBox(&f->face, h, &x0, &y0, &x1, &y1)) f->capHeight = y1 * f->invUnitsPerEm;
  return f;
}

void FontSet::loadEmbedded() {
  int n = 0;
  const EmbeddedFont* rows = embeddedFonts(n);
  load(rows, n);
}

// Clearing destroys the old faces, so pointers obtained from face() before a reload dangle.
void FontSet::load(const EmbeddedFont* rows, int count) {
  faces_.clear();
  for (int i = 0; i < count; ++i) faces_.push_back(loadFontFace(rows[i]));
}

const FontFace* FontSet::face(int index) const {
  return index >= 0 && index < count() ? faces_[static_cast<size_t>(index)].get() : nullptr;
}

// Matches on the name alone, so a face that failed to load can be returned too.
int FontSet::find(const char* name) const {
  if (!name) return -1;
  for (int i = 0; i < count(); ++i)
    if (faces_[static_cast<size_t>(i)]->name == name) return i;
  return -1;
}

// Tries white space first, then the requested face, then the loaded faces in table order. An entry
// that has nothing to draw comes back ready and empty; one with an outline stays not ready,
// because its rectangles are still to be filled.
GlyphEntry FontSet::resolve(int font, uint32_t cp) const {
  GlyphEntry e{};
  const FontFace* f = face(font);
  if (!f) {
    e.ready = e.empty = true;
    return e;
  }
  // Code points beyond int range map to nothing; stb takes an int.
  const int icp = cp <= 0x10FFFF ? static_cast<int>(cp) : -1;
  // White space never falls back to another face, so its width follows the requested font even
  // when that font has no glyph for the code point.
  if (isWhiteSpace(cp)) {
    e.font = font;
    e.ready = e.empty = true;
    if (f->loaded) {
      e.glyph = icp >= 0 ? stbtt_FindGlyphIndex(&f->face, icp) : 0;
      int adv = 0, lsb = 0;
      // The advance is that of U+0020 for each white-space code point, zero-width U+200B included.
      // With a space of 250 units in 1000 the result is 0.25 em, and a tab gets 1.0 em.
      stbtt_GetGlyphHMetrics(&f->face, stbtt_FindGlyphIndex(&f->face, 0x20), &adv, &lsb);
      float a = adv * f->invUnitsPerEm;
      if (cp == 0x09) a *= 4.0f;
      e.advance = a > 0.0f ? a : 0.25f;
    }
    return e;
  }
  int faceIndex = -1, g = 0;
  if (f->loaded && icp >= 0) g = stbtt_FindGlyphIndex(&f->face, icp);
  if (g != 0) {
    faceIndex = font;
  } else if (icp >= 0) {
    // Lower table indices win. The requested face may be tried again here, which cannot match
    // because it already returned 0.
    for (int i = 0; i < count(); ++i) {
      const FontFace* c = faces_[static_cast<size_t>(i)].get();
      if (!c->loaded) continue;
      const int cg = stbtt_FindGlyphIndex(&c->face, icp);
      if (cg != 0) {
        faceIndex = i;
        g = cg;
        break;
      }
    }
  }
  if (faceIndex < 0) {
    e.font = font;
    // No face has the glyph: the entry keeps the requested font and glyph 0, and leaves a gap of
    // 0.4 em if that font loaded.
    e.advance = f->loaded ? 0.4f : 0.0f;
    e.ready = e.empty = true;
    return e;
  }
  const FontFace* src = faces_[static_cast<size_t>(faceIndex)].get();
  int adv = 0, lsb = 0;
  stbtt_GetGlyphHMetrics(&src->face, g, &adv, &lsb);
  e.font = faceIndex;
  e.glyph = g;
  e.advance = adv * src->invUnitsPerEm;
  if (stbtt_IsGlyphEmpty(&src->face, g)) e.ready = e.empty = true;
  return e;
}

// Compares the faces after fallback, since glyph indices from different faces are unrelated. Glyph
// 0 means none and gets no adjustment.
float FontSet::kerning(const GlyphEntry& left, const GlyphEntry& right) const {
  if (left.font != right.font || left.glyph == 0 || right.glyph == 0) return 0.0f;
  const FontFace* f = face(left.font);
  if (!f || !f->loaded) return 0.0f;
  return stbtt_GetGlyphKernAdvance(&f->face, left.glyph, right.glyph) * f->invUnitsPerEm;
}

}  // namespace fx
