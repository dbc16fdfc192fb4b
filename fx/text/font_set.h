// The five built-in faces: the compiled-in font table, loading a face with its em
// metrics, resolving a code point to a face and glyph (with fallback across faces and
// fixed white-space advances) and pair kerning. No GL, no file access. Faces are built
// once on the constructing thread and are read-only afterwards, so the GL thread and
// the glyph worker read them concurrently without locks.
#pragma once

#include <stb_truetype.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fx {

// One row of the built-in font table.
struct EmbeddedFont {
  const char* name;           // face name, e.g. "Chakra Petch Medium"
  const unsigned char* data;  // a complete TrueType file in read-only data
  size_t size;                // byte count of data
};

// The table (5 rows, index order = font index everywhere); count receives 5.
const EmbeddedFont* embeddedFonts(int& count);

// Glossary: em = the face's design size (1000 font units for these faces); all metrics
// here are font units times invUnitsPerEm, so 0.7 em at 40 px per em is 28 px.
struct FontFace {
  stbtt_fontinfo face{};       // parser over the table row's bytes (not copied)
  std::string name;            // the row's name
  float invUnitsPerEm = 0.0f;  // 1 / unitsPerEm
  float ascent = 0.0f;         // em above the baseline, positive
  float descent = 0.0f;        // em below the baseline, stored positive
  float lineGap = 0.0f;        // em
  float capHeight = 0.7f;      // top of 'H' in em; 0.7 when unreadable
  bool loaded = false;         // the face parsed
};

// Loads one face from a table row. Failure logs "Zorvi font '<name>' failed to load"
// and returns a face with loaded false, zero metrics and capHeight 0.7.
std::unique_ptr<FontFace> loadFontFace(const EmbeddedFont& row);

// What a (font, code point) pair resolves to. Rectangles are filled by the atlas.
struct GlyphEntry {
  float uvRect[4];     // left, top, right, bottom in atlas texture coordinates (pixel / width or height), top < bottom
  float planeRect[4];  // x0, y0, x1, y1 in em from the pen point on the baseline, y down
  float advance;       // em
  int32_t font;        // face that supplies the glyph (after fallback)
  int32_t glyph;       // glyph index in that face, 0 = none
  bool ready;          // rectangles (or emptiness) are final
  bool empty;          // nothing to draw
};

// The faces of one atlas, in table order; a face that failed keeps its slot.
class FontSet {
 public:
  // Loads every row of the built-in table.
  void loadEmbedded();
  // Loads the given rows instead (tests use broken rows).
  void load(const EmbeddedFont* rows, int count);

  int count() const { return static_cast<int>(faces_.size()); }
  const FontFace* face(int index) const;
  // Index of the first face whose name equals name exactly (case-sensitive); -1 if none.
  int find(const char* name) const;
  // font, glyph, advance, ready and empty of the entry; rectangles zero.
  GlyphEntry resolve(int font, uint32_t codePoint) const;
  // Pair adjustment in em to add between two resolved glyphs; 0 across faces.
  float kerning(const GlyphEntry& left, const GlyphEntry& right) const;

 private:
  std::vector<std::unique_ptr<FontFace>> faces_;
};

}  // namespace fx
