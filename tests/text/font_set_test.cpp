// The built-in font table: metrics of the five faces, name lookup, white space,
// fallback across faces, missing glyphs, kerning and broken rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fx/text/font_set.h"
#include "support/gl_test.h"

namespace {

// Loads the built-in faces on first use and shares them between the tests. The set is deliberately
// kept until the program ends; a test that needs other rows builds its own FontSet.
fx::FontSet& embedded() {
  static fx::FontSet* set = [] {
    auto* s = new fx::FontSet();
    s->loadEmbedded();
    return s;
  }();
  return *set;
}

float spaceAdvance(int font) { return embedded().resolve(font, 0x20).advance; }

TEST(FontTable, FiveRowsInIndexOrderWithCompleteTrueTypeFiles) {
  int n = 0;
  const fx::EmbeddedFont* rows = fx::embeddedFonts(n);
  ASSERT_EQ(n, 5);
  // The order matters as well as the names: the tests below address faces by index, such as 1 for
  // Barlow.
  const char* names[5] = {"Chakra Petch Medium", "Barlow Condensed Bold", "Saira Condensed Black",
                          "Chakra Petch Bold", "Be Vietnam Pro Bold"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(rows[i].name, names[i]);
    // Fatal, because the comparison below reads the first four bytes of data.
    ASSERT_GT(rows[i].size, 1000u);
    // TrueType outlines (sfnt version 1.0), not CFF.
    EXPECT_EQ(0, std::memcmp(rows[i].data, "\x00\x01\x00\x00", 4)) << names[i];
  }
}

TEST(FontTable, MetricsOfTheFiveFaces) {
  struct Row {
    const char* name;
    float ascent, descent, gap, cap, space;
  };
  // Lengths are in em. With 1000 units per em, an ascent of 0.992 is 992 font units; descent is
  // kept as a positive distance below the baseline.
  const Row rows[5] = {
      {"Chakra Petch Medium", 0.992f, 0.308f, 0.0f, 0.7f, 0.253f},
      {"Barlow Condensed Bold", 1.0f, 0.2f, 0.0f, 0.7f, 0.2f},
      {"Saira Condensed Black", 1.135f, 0.439f, 0.0f, 0.688f, 0.181f},
      {"Chakra Petch Bold", 0.992f, 0.308f, 0.0f, 0.7f, 0.272f},
      {"Be Vietnam Pro Bold", 1.0f, 0.265f, 0.0f, 0.74f, 0.23f},
  };
  ASSERT_EQ(embedded().count(), 5);
  for (int i = 0; i < 5; ++i) {
    const fx::FontFace* f = embedded().face(i);
    ASSERT_NE(f, nullptr);
    SCOPED_TRACE(rows[i].name);
    EXPECT_TRUE(f->loaded);
    EXPECT_EQ(f->name, rows[i].name);
    EXPECT_FLOAT_EQ(f->invUnitsPerEm, 0.001f);
    EXPECT_NEAR(f->ascent, rows[i].ascent, 1e-6);
    EXPECT_NEAR(f->descent, rows[i].descent, 1e-6);
    EXPECT_NEAR(f->lineGap, rows[i].gap, 1e-6);
    EXPECT_NEAR(f->capHeight, rows[i].cap, 1e-6);
    EXPECT_NEAR(spaceAdvance(i), rows[i].space, 1e-6);
  }
}

TEST(FontTable, FindFontIsExactAndCaseSensitive) {
  EXPECT_EQ(embedded().find("Chakra Petch Medium"), 0);
  EXPECT_EQ(embedded().find("Be Vietnam Pro Bold"), 4);
  // Near misses must not match: other case, a mere prefix, a trailing space. Empty and null names
  // give -1 too.
  EXPECT_EQ(embedded().find("chakra petch medium"), -1);
  EXPECT_EQ(embedded().find("Chakra Petch"), -1);
  EXPECT_EQ(embedded().find("Chakra Petch Medium "), -1);
  EXPECT_EQ(embedded().find(""), -1);
  EXPECT_EQ(embedded().find(nullptr), -1);
}

TEST(FontTable, WhiteSpaceAdvances) {
  const int barlow = 1;
  const float space = spaceAdvance(barlow);
  // All of these take the width of the face's plain space, even U+200B, which is zero wide by
  // definition, and the wide ideographic space U+3000.
  for (uint32_t cp : {0x20u, 0xA0u, 0x2000u, 0x2007u, 0x200Bu, 0x3000u}) {
    const fx::GlyphEntry e = embedded().resolve(barlow, cp);
    EXPECT_TRUE(e.ready && e.empty) << std::hex << cp;
    EXPECT_EQ(e.font, barlow);
    EXPECT_FLOAT_EQ(e.advance, space) << std::hex << cp;
  }
  const fx::GlyphEntry tab = embedded().resolve(barlow, 0x09);
  EXPECT_TRUE(tab.ready && tab.empty);
  // Four spaces of 0.2 em each.
  EXPECT_NEAR(tab.advance, 0.8f, 1e-6);
}

TEST(FontTable, LettersResolveInTheirOwnFaceAndNeedRasterising) {
  for (int font = 0; font < 5; ++font) {
    const fx::GlyphEntry e = embedded().resolve(font, 'A');
    EXPECT_EQ(e.font, font);
    EXPECT_NE(e.glyph, 0);
    EXPECT_GT(e.advance, 0.3f);
    // resolve finds only the glyph and its advance; a letter is not ready until its image has been
    // built, while white space has no image to wait for.
    EXPECT_FALSE(e.ready);
    EXPECT_FALSE(e.empty);
  }
}

TEST(FontTable, MissingGlyphFallsBackToTheFirstFaceThatHasIt) {
  // The complete Barlow file lacks U+25A0 (black square); Chakra Petch has it.
  const fx::FontFace* barlow = embedded().face(1);
  // The precondition of this test: if Barlow had the glyph, the lookup would end in face 1 and no
  // fallback would be exercised.
  ASSERT_EQ(stbtt_FindGlyphIndex(&barlow->face, 0x25A0), 0);
  const fx::GlyphEntry e = embedded().resolve(1, 0x25A0);
  // The entry names the face that supplied the glyph, not the one asked for, since a glyph index
  // has meaning only within its own face.
  EXPECT_EQ(e.font, 0);
  EXPECT_EQ(e.glyph, stbtt_FindGlyphIndex(&embedded().face(0)->face, 0x25A0));
  EXPECT_NE(e.glyph, 0);
  EXPECT_FALSE(e.empty);
  EXPECT_NEAR(e.advance, embedded().resolve(0, 0x25A0).advance, 1e-7);
}

TEST(FontTable, CodePointInNoFaceIsEmptyWithFixedAdvance) {
  for (int font = 0; font < 5; ++font) {
    // U+4E00 is a Chinese character that none of the five faces holds. The entry keeps the asked
    // face and is ready at once, so text with such a character does not wait for an image and
    // leaves a gap of 0.4 em.
    const fx::GlyphEntry e = embedded().resolve(font, 0x4E00);
    EXPECT_EQ(e.font, font);
    EXPECT_EQ(e.glyph, 0);
    EXPECT_TRUE(e.ready && e.empty);
    EXPECT_FLOAT_EQ(e.advance, 0.4f);
  }
  // Far above Unicode's last code point, U+10FFFF, and -1 when taken as a signed int.
  const fx::GlyphEntry huge = embedded().resolve(0, 0xFFFFFFFFu);
  EXPECT_TRUE(huge.ready && huge.empty);
  EXPECT_EQ(huge.glyph, 0);
}

TEST(FontTable, OutOfRangeFontIsEmptyAndDoesNotKern) {
  // Just below the valid range 0 to 4, just above it, and far above it. The entry falls back to
  // font 0 with no advance, unlike the 0.4 em of a missing character.
  for (int font : {-1, 5, 1000}) {
    const fx::GlyphEntry e = embedded().resolve(font, 'A');
    EXPECT_TRUE(e.ready && e.empty);
    EXPECT_EQ(e.font, 0);
    EXPECT_EQ(e.glyph, 0);
    EXPECT_EQ(e.advance, 0.0f);
  }
  fx::GlyphEntry bad = embedded().resolve(0, 'A');
  // Both arguments carry the same bad face, so a check for different faces would not stop this
  // pair; kerning has to test the range itself.
  bad.font = 7;
  EXPECT_EQ(embedded().kerning(bad, bad), 0.0f);
}

TEST(FontTable, KerningComesFromGposWithinOneFace) {
  // Find a pair with a GPOS adjustment among capitals of Be Vietnam Pro ("AV", "To"...).
  const int font = 4;
  const char* pairs[] = {"AV", "AT", "To", "Ta", "VA", "LT", "AY"};
  float strongest = 0.0f;
  for (const char* p : pairs) {
    const float k = embedded().kerning(embedded().resolve(font, p[0]), embedded().resolve(font, p[1]));
    // Compares by size but keeps the sign, so a large positive adjustment would fail the check
    // below. Trying several pairs keeps the test from depending on a single one.
    if (std::fabs(k) > std::fabs(strongest)) strongest = k;
  }
  EXPECT_LT(strongest, -0.01f) << "no negative kerning found among common pairs";
  // Across faces, or with glyph 0, kerning is 0.
  const fx::GlyphEntry a = embedded().resolve(font, 'A');
  const fx::GlyphEntry v = embedded().resolve(font, 'V');
  fx::GlyphEntry vOther = embedded().resolve(0, 'V');
  EXPECT_EQ(embedded().kerning(a, vOther), 0.0f);
  fx::GlyphEntry none = v;
  // Same face but glyph 0, so the face check alone cannot explain a result of 0.
  none.glyph = 0;
  EXPECT_EQ(embedded().kerning(a, none), 0.0f);
  EXPECT_EQ(embedded().kerning(embedded().resolve(font, 0x4E00), v), 0.0f);
}

TEST(FontTable, BrokenRowKeepsItsSlotAndLogsOnce) {
  // Must exist before load, which is where the messages are logged.
  testsupport::LogCatcher log;
  static const unsigned char junk[64] = {1, 2, 3};
  int n = 0;
  const fx::EmbeddedFont* real = fx::embeddedFonts(n);
  // The good row stands between two broken ones, so its index shows whether a failed row keeps its
  // slot: it must stay 1.
  const fx::EmbeddedFont rows[3] = {{"Broken", junk, sizeof junk}, real[1], {"Null", nullptr, 0}};
  fx::FontSet set;
  set.load(rows, 3);
  // One line for each broken row and none for the good one; fatal, as both lines are indexed next.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "Zorvi font 'Broken' failed to load");
  EXPECT_EQ(log.lines()[1], "Zorvi font 'Null' failed to load");
  const fx::FontFace* f = set.face(0);
  EXPECT_FALSE(f->loaded);
  EXPECT_EQ(f->ascent, 0.0f);
  EXPECT_EQ(f->descent, 0.0f);
  // An unloaded face has no ascent or descent but still a usable cap height, so code that divides
  // by it does not meet zero.
  EXPECT_FLOAT_EQ(f->capHeight, 0.7f);
  EXPECT_EQ(set.find("Broken"), 0);
  // White space in a broken face advances 0; letters come from the loaded face.
  const fx::GlyphEntry sp = set.resolve(0, ' ');
  EXPECT_TRUE(sp.ready && sp.empty);
  EXPECT_EQ(sp.advance, 0.0f);
  const fx::GlyphEntry a = set.resolve(0, 'A');
  // The letter was asked of the broken face 0 and comes from slot 1.
  EXPECT_EQ(a.font, 1);
  EXPECT_NE(a.glyph, 0);
  const fx::GlyphEntry cjk = set.resolve(0, 0x4E00);
  EXPECT_TRUE(cjk.empty);
  EXPECT_EQ(cjk.advance, 0.0f);  // 0.4 em only when the asked face is loaded
  EXPECT_EQ(cjk.font, 0);
}

}  // namespace
