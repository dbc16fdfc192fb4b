// layoutText: extents, trailing spaces, CR / LF, kerning, wrapping, alignment, line
// records and the incomplete flag. Expected positions are rebuilt from the atlas's own
// advances and kerning, so the tests hold for any face.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fx/text/text_layout.h"
#include "support/gl_test.h"
#include "text/atlas_probe.h"

namespace {

using fx::GlyphEntry;
using fx::GlyphQuad;
using fx::TextLine;

constexpr int kFont = 4;  // Be Vietnam Pro Bold: has GPOS kerning on common pairs
constexpr float kSize = 40.0f;

// Fixture whose tests share one atlas. GoogleTest builds a new fixture object for each test, so
// the atlas is static: the first SetUp creates it and waits for its glyphs, and later tests find
// them ready. Tests that need glyphs still pending must use an atlas of their own.
class TextLayout : public testsupport::GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (!atlas) {
      atlas = std::make_unique<fx::TextAtlas>();
      ASSERT_TRUE(atlas->create(fx::kAtlasSize));
      std::u32string ascii;
      // 0x20 to 0x7E, the space included. Waiting for all of them here keeps the tests on this
      // text free of worker timing.
      for (char32_t c = 0x20; c < 0x7F; ++c) ascii += c;
      atlas->prefetch(kFont, ascii);
      ASSERT_TRUE(textsupport::pumpUntilReady(*atlas, kFont, ascii));
    }
  }
  static void TearDownTestSuite() {
    // The atlas is still null if SetUp never got as far as making it.
    if (atlas) atlas->release();
    atlas.reset();
  }

  // The glyph has to be ready already, as nothing here waits for the worker. A character outside
  // the preloaded range that needs an image would fail the expectation.
  GlyphEntry entry(char32_t c) {
    GlyphEntry e;
    EXPECT_TRUE(atlas->glyph(kFont, c, e, false));
    return e;
  }
  // Advances and kerning are stored as fractions of the font size, so both helpers multiply by
  // kSize to get pixels.
  float adv(char32_t c) { return entry(c).advance * kSize; }
  float kern(char32_t a, char32_t b) { return atlas->kerning(entry(a), entry(b)) * kSize; }

  struct Result {
    std::vector<GlyphQuad> quads;
    std::vector<TextLine> lines;
    float width = -1, height = -1;
    bool complete = false;
  };
  // Tracking is a fraction of the size (0.05 at size 40 adds 2 pixels), while maxWidth is in
  // pixels and 0 turns wrapping off. The alignment is a plain int so that a test can pass a value
  // the enum does not name.
  Result lay(const std::u32string& text, float tracking = 0, float maxWidth = 0, int align = 0,
             float lineSpacing = 1, int font = kFont, float size = kSize) {
    Result r;
    fx::TextLayoutOptions o;
    o.size = size;
    o.tracking = tracking;
    o.lineSpacing = lineSpacing;
    o.maxWidth = maxWidth;
    o.align = static_cast<fx::TextAlign>(align);
    const fx::TextExtent e = fx::layoutText(*atlas, font, text, o, r.quads, &r.lines);
    r.width = e.width;
    r.height = e.height;
    r.complete = e.complete;
    return r;
  }
  // The face's ascent, descent and lineGap are fractions of the size too. Descent is positive, so
  // ascent + descent is the height of one line without its gap.
  const fx::FontFace& face() { return *atlas->face(kFont); }

  static std::unique_ptr<fx::TextAtlas> atlas;
};
std::unique_ptr<fx::TextAtlas> TextLayout::atlas;

TEST_F(TextLayout, EmptyTextIsOneEmptyLine) {
  const Result r = lay(U"");
  EXPECT_TRUE(r.quads.empty());
  EXPECT_EQ(r.width, 0.0f);
  EXPECT_FLOAT_EQ(r.height, (face().ascent + face().descent) * kSize);
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.lines.size(), 1u);
  const TextLine& l = r.lines[0];
  EXPECT_EQ(l.x0, 0.0f);
  EXPECT_EQ(l.x1, 0.0f);
  EXPECT_EQ(l.top, 0.0f);
  EXPECT_FLOAT_EQ(l.baseline, face().ascent * kSize);
  EXPECT_FLOAT_EQ(l.bottom, (face().ascent + face().descent) * kSize);
  EXPECT_EQ(l.first, 0);
  EXPECT_EQ(l.end, 0);
}

TEST_F(TextLayout, InvalidFontOrSizeGivesNothing) {
  // Font 5 is one past the last of the five faces. NaN needs its own case because every ordered
  // comparison with it is false, so a test for size <= 0 alone would let it through.
  for (auto [font, size] : {std::pair{-1, kSize}, std::pair{5, kSize}, std::pair{kFont, 0.0f},
                            std::pair{kFont, -3.0f}, std::pair{kFont, NAN}}) {
    Result r;
    // One stale element in each output shows that a refused call still clears what an earlier
    // layout left there.
    r.lines.push_back({});
    r.quads.push_back({});
    fx::TextLayoutOptions o;
    o.size = size;
    const fx::TextExtent e = fx::layoutText(*atlas, font, U"AB", o, r.quads, &r.lines);
    r.width = e.width;
    r.height = e.height;
    r.complete = e.complete;
    EXPECT_TRUE(r.quads.empty());
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.width, 0.0f);
    EXPECT_EQ(r.height, 0.0f);
    // Complete, because no glyph is outstanding: a caller that repeats the layout until it is
    // complete must not wait on a bad font or size.
    EXPECT_TRUE(r.complete);
  }
}

TEST_F(TextLayout, QuadGeometryComesFromThePlaneAndAtlasRectangles) {
  const Result r = lay(U"HA", 0.05f);
  ASSERT_EQ(r.quads.size(), 2u);
  const float base = face().ascent * kSize;
  const GlyphEntry h = entry('H'), a = entry('A');
  // The second pen position is the first advance, plus tracking, plus the kerning of the pair.
  // Plane rectangles are relative to the pen and the baseline with y growing downwards, so they
  // are scaled by the size and added.
  const float penA = h.advance * kSize + 0.05f * kSize + kern('H', 'A');
  const GlyphQuad& q = r.quads[1];
  EXPECT_FLOAT_EQ(q.rect[0], penA + kSize * a.planeRect[0]);
  EXPECT_FLOAT_EQ(q.rect[1], base + kSize * a.planeRect[1]);
  EXPECT_FLOAT_EQ(q.rect[2], penA + kSize * a.planeRect[2]);
  EXPECT_FLOAT_EQ(q.rect[3], base + kSize * a.planeRect[3]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(q.uv[i], a.uvRect[i]);
  EXPECT_EQ(q.line, 0);
  EXPECT_EQ(q.charIndex, 1);
  EXPECT_FLOAT_EQ(q.baseline, base);
  // Width: pen of the last glyph plus its advance; no tracking after it.
  EXPECT_FLOAT_EQ(r.width, penA + a.advance * kSize);
}

TEST_F(TextLayout, TrailingSpacesDoNotCountLeadingOnesDo) {
  const float t = 0.03f;
  const float ab = lay(U"AB", t).width;
  EXPECT_FLOAT_EQ(lay(U"AB ", t).width, ab);
  // A no-break space at the end is left out of the width like an ordinary one.
  EXPECT_FLOAT_EQ(lay(U"AB \u00A0 ", t).width, ab);
  // A leading space counts in full: its advance, the tracking after it and its kerning with the A.
  EXPECT_FLOAT_EQ(lay(U" AB", t).width, ab + adv(' ') + t * kSize + kern(' ', 'A'));
  EXPECT_EQ(lay(U"   ", t).width, 0.0f);
  const Result r = lay(U"AB  ", t);
  EXPECT_EQ(r.quads.size(), 2u);
  EXPECT_EQ(r.lines[0].end, 4);  // the spaces still belong to the line
}

TEST_F(TextLayout, KerningAppliesAcrossCarriageReturnButNotLineFeed) {
  // Find a kerned pair first; the test means nothing without one.
  std::u32string pair;
  // 0.2 pixels at size 40 is 0.005 of the size, far more than EXPECT_FLOAT_EQ tolerates, so a
  // layout that lost the kerning cannot pass unnoticed.
  for (const char32_t* p : {U"AV", U"To", U"AT", U"VA", U"Ta"})
    if (std::fabs(kern(p[0], p[1])) > 0.2f) {
      pair = p;
      break;
    }
  ASSERT_FALSE(pair.empty());
  const Result plain = lay(pair);
  const Result cr = lay(std::u32string{pair[0], U'\r', pair[1]});
  ASSERT_EQ(cr.quads.size(), 2u);
  EXPECT_FLOAT_EQ(cr.quads[1].rect[0], plain.quads[1].rect[0]);
  // The CR draws nothing and does not move the pen, but it still takes an index in the text.
  EXPECT_EQ(cr.quads[1].charIndex, 2);
  EXPECT_FLOAT_EQ(cr.width, plain.width);
  const Result lf = lay(std::u32string{pair[0], U'\n', pair[1]});
  ASSERT_EQ(lf.quads.size(), 2u);
  EXPECT_FLOAT_EQ(lf.quads[1].rect[0], kSize * entry(pair[1]).planeRect[0]);  // pen 0, no kerning
  EXPECT_EQ(lf.quads[1].line, 1);
}

TEST_F(TextLayout, CrLfGivesTheSameLinesAsLf) {
  const Result a = lay(U"A\r\nB");
  const Result b = lay(U"A\nB");
  ASSERT_EQ(a.quads.size(), 2u);
  ASSERT_EQ(a.lines.size(), 2u);
  ASSERT_EQ(b.lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(a.quads[i].rect[k], b.quads[i].rect[k]);
    EXPECT_EQ(a.quads[i].line, b.quads[i].line);
    EXPECT_FLOAT_EQ(a.lines[i].x1, b.lines[i].x1);
    EXPECT_FLOAT_EQ(a.lines[i].baseline, b.lines[i].baseline);
  }
  // Indices count the characters of the source text. In A CR LF B the B is number 3, with a bare
  // LF it is number 2, though both land in the same place.
  EXPECT_EQ(a.quads[1].charIndex, 3);
  EXPECT_EQ(b.quads[1].charIndex, 2);
  EXPECT_EQ(a.lines[1].first, 3);
  EXPECT_EQ(a.lines[1].end, 4);
  EXPECT_FLOAT_EQ(a.height, b.height);
}

TEST_F(TextLayout, LineHeightAndLineSpacing) {
  const float asc = face().ascent, desc = face().descent, gap = face().lineGap;
  for (float spacing : {1.0f, 2.0f, 0.5f}) {
    const Result r = lay(U"A\nB\nC", 0, 0, 0, spacing);
    // The spacing factor scales the whole step between baselines, gap included. The last line adds
    // only its unscaled ascent + descent, so three lines make two steps plus one bare line height.
    const float lh = (asc + desc + gap) * kSize * spacing;
    EXPECT_FLOAT_EQ(r.height, 2 * lh + (asc + desc) * kSize);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_FLOAT_EQ(r.lines[2].baseline - r.lines[0].baseline, 2 * lh);
    EXPECT_FLOAT_EQ(r.lines[2].top, r.lines[2].baseline - asc * kSize);
    EXPECT_FLOAT_EQ(r.lines[2].bottom, r.lines[2].baseline + desc * kSize);
    EXPECT_FLOAT_EQ(r.quads[2].baseline, r.lines[2].baseline);
  }
  // A trailing LF adds an empty line.
  const Result t = lay(U"A\n");
  ASSERT_EQ(t.lines.size(), 2u);
  // A line without characters reports 0 and 0, not 2, the index after the LF. Its first therefore
  // cannot serve as a position in the text.
  EXPECT_EQ(t.lines[1].first, 0);
  EXPECT_EQ(t.lines[1].end, 0);
}

TEST_F(TextLayout, WrapsAtTheLastSpaceAndDropsIt) {
  const Result whole = lay(U"AA BB", 0.02f);
  const Result aa = lay(U"AA", 0.02f), bb = lay(U"BB", 0.02f);
  // Only the second B passes the limit.
  const float max = whole.width - 0.5f;
  const Result r = lay(U"AA BB", 0.02f, max);
  ASSERT_EQ(r.lines.size(), 2u);
  // The first B was already placed when the second passed the limit, so the break goes back to the
  // space at index 2 and takes that B along. The ranges 0 to 2 and 3 to 5 leave the space in
  // neither line, unlike trailing spaces that no wrap has dropped.
  EXPECT_EQ(r.lines[0].first, 0);
  EXPECT_EQ(r.lines[0].end, 2);
  EXPECT_EQ(r.lines[1].first, 3);
  EXPECT_EQ(r.lines[1].end, 5);
  EXPECT_FLOAT_EQ(r.lines[0].x1, aa.width);
  // The tail starts at pen 0; kerning continued across the break into the first B,
  // and was removed together with the pen offset.
  EXPECT_FLOAT_EQ(r.lines[1].x1, bb.width);
  ASSERT_EQ(r.quads.size(), 4u);
  EXPECT_EQ(r.quads[2].line, 1);
  EXPECT_FLOAT_EQ(r.quads[2].rect[0], kSize * entry('B').planeRect[0]);
  EXPECT_FLOAT_EQ(r.width, std::max(aa.width, bb.width));
  // Wide enough: one line.
  EXPECT_EQ(lay(U"AA BB", 0.02f, whole.width + 0.5f).lines.size(), 1u);
}

TEST_F(TextLayout, LongWordBreaksBeforeTheGlyphThatPassesTheLimit) {
  const std::u32string word = U"ABCDEFGHIJ";
  const float max = lay(U"ABC").width + 1.0f;
  const Result r = lay(word, 0, max);
  ASSERT_GE(r.lines.size(), 3u);
  int glyphs = 0;
  for (const TextLine& l : r.lines) {
    EXPECT_GT(l.end, l.first);  // never an empty line
    EXPECT_LE(l.x1 - l.x0, max);
    glyphs += l.end - l.first;
  }
  // Ten characters over all line ranges and ten quads: no letter is lost or repeated at a break.
  EXPECT_EQ(glyphs, 10);
  EXPECT_EQ(r.quads.size(), 10u);
  // A limit narrower than any glyph: one glyph per line, none lost.
  const Result one = lay(word, 0, 1.0f);
  ASSERT_EQ(one.lines.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(one.lines[size_t(i)].first, i);
    EXPECT_EQ(one.quads[size_t(i)].line, i);
  }
}

TEST_F(TextLayout, SpacePassingTheLimitEndsItsLine) {
  const float ab = lay(U"AB").width;
  // Half a space more than AB, so it is the space itself that passes the limit, before C is
  // reached.
  const float max = ab + 0.5f * adv(' ');
  const Result r = lay(U"AB C", 0, max);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].end, 2);
  EXPECT_EQ(r.lines[1].first, 3);
  ASSERT_EQ(r.quads.size(), 3u);
  // The line was already broken when C was placed, so its kerning with the space still shifts it
  // from pen 0. A word moved down by a later break starts at exactly 0 instead.
  EXPECT_FLOAT_EQ(r.quads[2].rect[0], kern(' ', 'C') + kSize * entry('C').planeRect[0]);
}

TEST_F(TextLayout, Alignment) {
  const Result left = lay(U"I\nWWW", 0, 0, 0);
  const float wI = lay(U"I").width, wW = lay(U"WWW").width;
  ASSERT_FLOAT_EQ(left.width, wW);
  struct Case {
    int align;
    float x;
  };
  for (Case c : {Case{1, (wW - wI) * 0.5f}, Case{2, wW - wI}, Case{0, 0.0f}, Case{7, 0.0f}}) {
    const Result r = lay(U"I\nWWW", 0, 0, c.align);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_FLOAT_EQ(r.lines[0].x0, c.x) << c.align;
    EXPECT_FLOAT_EQ(r.lines[0].x1, c.x + wI);
    EXPECT_FLOAT_EQ(r.lines[1].x0, 0.0f);  // the widest line
    EXPECT_FLOAT_EQ(r.quads[0].rect[0], left.quads[0].rect[0] + c.x);
    EXPECT_FLOAT_EQ(r.quads[1].rect[0], left.quads[1].rect[0]);
  }
}

TEST_F(TextLayout, UnknownCharactersKeepTheirAdvanceAndNeverBlockCompletion) {
  const Result r = lay(U"A\u4E00B");
  EXPECT_TRUE(r.complete);
  ASSERT_EQ(r.quads.size(), 2u);
  EXPECT_EQ(r.quads[1].charIndex, 2);
  // The missing character advances by 0.4 of the size, 16 pixels here, with no quad and no kerning
  // on either side.
  EXPECT_FLOAT_EQ(r.width, adv('A') + 0.4f * kSize + adv('B'));
}

TEST_F(TextLayout, OutputKeepsItsCapacity) {
  std::vector<GlyphQuad> out;
  const fx::TextLayoutOptions o{kSize, 0.02f};  // size, tracking
  fx::layoutText(*atlas, kFont, U"GLYPHBOX 0x3FA9", o, out);
  // The longer text sets the capacity. An unchanged pointer and capacity after the shorter one
  // show that a reused vector is not allocated again.
  const GlyphQuad* data = out.data();
  const size_t cap = out.capacity();
  fx::layoutText(*atlas, kFont, U"AB", o, out);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out.capacity(), cap);
  EXPECT_EQ(out.data(), data);
  // The returning overload gives the same quads.
  const std::vector<GlyphQuad> again = fx::layoutText(*atlas, kFont, U"AB", o);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].rect[0], out[1].rect[0]);
}

// With its own atlas whose worker is held back, nothing is ready yet.
TEST_F(TextLayout, PendingGlyphsKeepTheirPlaceAndMakeTheTextIncomplete) {
  fx::TextAtlas pending;
  // Held back before create(), so that no request leaves the queue before it is compared below.
  fx::TextAtlasProbe::keepWorkerStopped(pending);
  ASSERT_TRUE(pending.create(256));
  std::vector<GlyphQuad> quads;
  const fx::TextExtent e = fx::layoutText(pending, kFont, U"A B", fx::TextLayoutOptions{kSize}, quads);
  EXPECT_FALSE(e.complete);
  EXPECT_TRUE(quads.empty());
  EXPECT_FLOAT_EQ(e.width, lay(U"A B").width);  // advances are known before the images
  // Layout asks urgently: the last glyph asked is at the front.
  using Q = std::vector<std::pair<int, uint32_t>>;
  // The space between the letters needs no image and is not queued.
  EXPECT_EQ(fx::TextAtlasProbe::queue(pending), (Q{{kFont, 'B'}, {kFont, 'A'}}));
  pending.release();
}

}  // namespace
