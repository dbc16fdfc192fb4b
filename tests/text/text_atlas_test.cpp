// TextAtlas: texture creation, the worker round trip, the shelf packer and its reset,
// the request queue (duplicates, urgency, discarded results) and prompt shutdown.
//
// Sections: helpers, without a context, the texture and the shelf packer,
// the queue and the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "fx/clock.h"
#include "fx/gl.h"
#include "fx/text/text_atlas.h"
#include "text/atlas_probe.h"
#include "support/gl_test.h"


namespace {

using fx::GlyphBitmap;
using fx::GlyphEntry;
using fx::TextAtlas;
using fx::TextAtlasProbe;
using textsupport::pumpUntilReady;

// ---- helpers ------------------------------------------------------------------------

GlyphBitmap solid(int font, uint32_t cp, int w, int h, uint8_t value = 200) {
  GlyphBitmap b;
  b.font = b.resolved = font;
  b.codePoint = cp;
  b.glyph = 1;
  b.width = w;
  b.height = h;
  b.offsetX = -3;
  b.offsetY = -40;
  b.pixels.assign(size_t(w) * h, value);
  return b;
}

std::vector<uint8_t> readLevel(GLuint tex, int level, int& w, int& h) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
  std::vector<uint8_t> px(size_t(w) * h, 0xEE);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RED, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  return px;
}

using TextAtlasGl = testsupport::GlTest;

// ---- without a context --------------------------------------------------------------

TEST(TextAtlasCpu, ConstructsWithoutContextAndQueuesNothingWithoutTexture) {
  TextAtlas atlas;
  EXPECT_EQ(atlas.texture(), 0u);
  EXPECT_EQ(atlas.faceCount(), 5);
  EXPECT_EQ(atlas.findFont("Saira Condensed Black"), 2);
  GlyphEntry e;
  EXPECT_FALSE(atlas.glyph(0, 'A', e, true));
  EXPECT_TRUE(TextAtlasProbe::queue(atlas).empty());
  EXPECT_TRUE(atlas.glyph(0, ' ', e, true));
  EXPECT_FALSE(atlas.update());
}

// Kerning is remembered per pair: whatever was asked before (and whichever pairs shared
// a slot of the cache meanwhile), the atlas answers what the faces answer. Every pair of
// 160 characters in two faces is more pairs than the cache has slots.
TEST(TextAtlasCpu, RememberedKerningIsTheFacesKerning) {
  TextAtlas atlas;
  std::vector<GlyphEntry> entries;
  for (int font : {0, 2})
    for (uint32_t cp = 0x20; cp < 0x70; ++cp) entries.push_back(atlas.resolveGlyph(font, cp));
  int kerned = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < entries.size(); ++i)
      for (size_t j = 0; j < entries.size(); ++j) {
        // The second pass walks the pairs in another order.
        const GlyphEntry& a = entries[pass == 0 ? i : entries.size() - 1 - j];
        const GlyphEntry& b = entries[pass == 0 ? j : i];
        const float want = atlas.fonts().kerning(a, b);
        ASSERT_EQ(atlas.kerning(a, b), want) << "font " << a.font << ", glyphs " << a.glyph << " " << b.glyph;
        kerned += want != 0.0f ? 1 : 0;
      }
  EXPECT_GT(kerned, 100);
}

// ---- the texture and the shelf packer -----------------------------------------------

TEST_F(TextAtlasGl, CreateGivesAZeroedR8TextureWithFourLevels) {
  TextAtlas atlas;
  ASSERT_TRUE(atlas.create(fx::kAtlasSize));
  ASSERT_NE(atlas.texture(), 0u);
  glBindTexture(GL_TEXTURE_2D, atlas.texture());
  GLint fmt = 0, maxLevel = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  EXPECT_EQ(fmt, GL_R8);
  EXPECT_EQ(maxLevel, 3);
  // The square's top rows only, until glyphs fill them.
  int w = 0, h = 0;
  std::vector<uint8_t> px = readLevel(atlas.texture(), 0, w, h);
  EXPECT_EQ(w, 2048);
  EXPECT_EQ(h, TextAtlas::kInitialRows);
  EXPECT_EQ(atlas.height(), TextAtlas::kInitialRows);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), 2048 * TextAtlas::kInitialRows);
  px = readLevel(atlas.texture(), 3, w, h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, TextAtlas::kInitialRows / 8);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), 256 * TextAtlas::kInitialRows / 8);
  atlas.release();
  EXPECT_EQ(atlas.texture(), 0u);
  atlas.release();  // twice is harmless
  EXPECT_TRUE(fx::checkGlError("test"));
}

TEST_F(TextAtlasGl, WorkerBuildsGlyphsThatLandLeftToRightFromOneOne) {
  TextAtlas atlas;
  ASSERT_TRUE(atlas.create(512));
  GlyphEntry h, i;
  EXPECT_FALSE(atlas.glyph(0, 'H', h, true));
  ASSERT_TRUE(pumpUntilReady(atlas, 0, U"H"));
  EXPECT_FALSE(atlas.glyph(0, 'I', i, true));
  ASSERT_TRUE(pumpUntilReady(atlas, 0, U"I"));
  atlas.glyph(0, 'H', h, false);
  atlas.glyph(0, 'I', i, false);
  EXPECT_FALSE(h.empty);
  const float size = 512.0f, rows = static_cast<float>(atlas.height());
  EXPECT_FLOAT_EQ(h.uvRect[0] * size, 1.0f);
  EXPECT_FLOAT_EQ(h.uvRect[1] * rows, 1.0f);
  const float hw = (h.uvRect[2] - h.uvRect[0]) * size;
  EXPECT_FLOAT_EQ(i.uvRect[0] * size, 1.0f + hw + 1.0f);
  EXPECT_FLOAT_EQ(i.uvRect[1] * rows, 1.0f);

  // Texels and plane rectangle are those of the worker's image.
  fx::GlyphScratch scratch;
  GlyphBitmap want;
  fx::buildGlyphImage(atlas.fonts(), {0, 'H', h.font, h.glyph}, want, scratch);
  EXPECT_FLOAT_EQ(hw, float(want.width));
  EXPECT_FLOAT_EQ(h.planeRect[0], want.offsetX / 64.0f);
  EXPECT_FLOAT_EQ(h.planeRect[1], want.offsetY / 64.0f);
  EXPECT_FLOAT_EQ(h.planeRect[3], (want.offsetY + want.height) / 64.0f);
  int w = 0, ht = 0;
  const std::vector<uint8_t> px = readLevel(atlas.texture(), 0, w, ht);
  int mismatches = 0;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      mismatches += px[size_t(1 + y) * w + 1 + x] != want.pixels[size_t(y) * want.width + x];
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(px[0], 0);  // row 0 and column 0 stay free
  atlas.release();
}

TEST_F(TextAtlasGl, ShelfBreaksWhenCursorPlusWidthReachesTheSize) {
  TextAtlas atlas;
  TextAtlasProbe::keepWorkerStopped(atlas);
  ASSERT_TRUE(atlas.create(64));
  GlyphEntry e;
  for (uint32_t cp : {U'A', U'B', U'C', U'D'}) atlas.glyph(0, cp, e, false);
  TextAtlasProbe::post(atlas, solid(0, 'A', 30, 10));  // x 1, cursor 32
  TextAtlasProbe::post(atlas, solid(0, 'B', 31, 12));  // 32 + 31 = 63: still fits
  TextAtlasProbe::post(atlas, solid(0, 'C', 1, 5));    // 64 + 1 >= 64: new shelf
  EXPECT_TRUE(atlas.update());
  atlas.glyph(0, 'B', e, false);
  EXPECT_FLOAT_EQ(e.uvRect[0] * 64, 32.0f);
  EXPECT_FLOAT_EQ(e.uvRect[1] * 64, 1.0f);
  EXPECT_FLOAT_EQ(e.planeRect[0], -3.0f / 64.0f);
  EXPECT_FLOAT_EQ(e.planeRect[1], -40.0f / 64.0f);
  EXPECT_FLOAT_EQ(e.planeRect[2], 28.0f / 64.0f);
  atlas.glyph(0, 'C', e, false);
  EXPECT_TRUE(e.ready);
  EXPECT_FLOAT_EQ(e.uvRect[0] * 64, 1.0f);
  EXPECT_FLOAT_EQ(e.uvRect[1] * 64, 1.0f + 12.0f + 1.0f);
  EXPECT_EQ(TextAtlasProbe::cursor(atlas), std::make_pair(3, 14));
  // An exact fit in height is refused too (cursorY + height >= size resets).
  TextAtlasProbe::post(atlas, solid(0, 'D', 4, 50));  // 14 + 50 = 64
  testsupport::LogCatcher log;
  EXPECT_TRUE(atlas.update());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Zorvi text atlas full, resetting");
  atlas.release();
}

// The last column stays free: a glyph whose right edge would reach the atlas's width
// exactly goes to the next shelf, one a pixel narrower stays.
TEST_F(TextAtlasGl, GlyphReachingTheLastColumnStartsANewShelf) {
  struct Case {
    int width;
    float x, y;  // where it lands, atlas pixels
  };
  for (const Case& c : {Case{31, 32, 1}, Case{32, 1, 12}}) {
    TextAtlas atlas;
    TextAtlasProbe::keepWorkerStopped(atlas);
    ASSERT_TRUE(atlas.create(64));
    GlyphEntry e;
    for (uint32_t cp : {U'A', U'B'}) atlas.glyph(0, cp, e, false);
    TextAtlasProbe::post(atlas, solid(0, 'A', 30, 10));       // x 1, cursor 32
    TextAtlasProbe::post(atlas, solid(0, 'B', c.width, 12));  // 32 + width against 64
    EXPECT_TRUE(atlas.update());
    atlas.glyph(0, 'B', e, false);
    EXPECT_FLOAT_EQ(e.uvRect[0] * 64, c.x) << "width " << c.width;
    EXPECT_FLOAT_EQ(e.uvRect[1] * 64, c.y) << "width " << c.width;
    atlas.release();
  }
}

// A glyph that would come within the growth margin of the texture's last row doubles
// the texture: the glyphs packed before keep their texels and their rows, everything
// else is zero, and the read framebuffer the copy borrowed is bound again.
TEST_F(TextAtlasGl, GrowingKeepsEveryGlyphWhereItWasAndTheRestEmpty) {
  TextAtlas atlas;
  TextAtlasProbe::keepWorkerStopped(atlas);
  ASSERT_TRUE(atlas.create(512));
  ASSERT_EQ(atlas.height(), 256);
  GlyphEntry e;
  for (uint32_t cp : {U'A', U'B', U'C'}) atlas.glyph(0, cp, e, false);
  // One shelf each: A at row 1, B at row 102 (ends 16 rows clear of the last), C at
  // 203, which needs the texture taller.
  TextAtlasProbe::post(atlas, solid(0, 'A', 300, 100, 200));
  TextAtlasProbe::post(atlas, solid(0, 'B', 300, 100, 150));
  EXPECT_TRUE(atlas.update());
  EXPECT_EQ(atlas.height(), 256) << "grew before it had to";
  const GLuint before = atlas.texture();
  fx::RenderTarget hostTarget;
  ASSERT_TRUE(hostTarget.ensure(8, 8, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, hostTarget.fbo);
  TextAtlasProbe::post(atlas, solid(0, 'C', 300, 100, 100));
  EXPECT_TRUE(atlas.update());
  GLint read = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  EXPECT_EQ(static_cast<GLuint>(read), hostTarget.fbo) << "the read framebuffer was not bound again";
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  hostTarget.release();
  EXPECT_EQ(atlas.height(), 512);
  EXPECT_NE(atlas.texture(), before);

  const struct {
    uint32_t cp;
    int row;
    uint8_t value;
  } glyphs[] = {{'A', 1, 200}, {'B', 102, 150}, {'C', 203, 100}};
  int w = 0, h = 0;
  const std::vector<uint8_t> px = readLevel(atlas.texture(), 0, w, h);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 512);
  size_t inked = 0;
  for (const auto& g : glyphs) {
    ASSERT_TRUE(atlas.glyph(0, g.cp, e, false));
    EXPECT_FLOAT_EQ(e.uvRect[1] * 512, float(g.row)) << char(g.cp);
    EXPECT_FLOAT_EQ(e.uvRect[3] * 512, float(g.row + 100)) << char(g.cp);
    EXPECT_FLOAT_EQ(e.uvRect[0] * 512, 1.0f) << char(g.cp);
    int wrong = 0;
    for (int y = g.row; y < g.row + 100; ++y)
      for (int x = 1; x <= 300; ++x) wrong += px[size_t(y) * w + x] != g.value;
    EXPECT_EQ(wrong, 0) << char(g.cp) << "'s texels";
    inked += 300 * 100;
  }
  EXPECT_EQ(size_t(std::count(px.begin(), px.end(), 0)), px.size() - inked) << "texels outside the glyphs";
  EXPECT_TRUE(fx::checkGlError("atlas growth"));
  atlas.release();
}

// The texture grows as soon as a glyph would come within 16 rows of its last one: a
// glyph ending 16 rows clear stays, one a row taller grows it.
TEST_F(TextAtlasGl, AGlyphWithinSixteenRowsOfTheLastGrowsTheTexture) {
  struct Case {
    int height;  // at row 1
    int rows;    // the texture's height after it
  };
  for (const Case& c : {Case{239, 256}, Case{240, 512}}) {
    TextAtlas atlas;
    TextAtlasProbe::keepWorkerStopped(atlas);
    ASSERT_TRUE(atlas.create(512));
    GlyphEntry e;
    atlas.glyph(0, 'A', e, false);
    TextAtlasProbe::post(atlas, solid(0, 'A', 20, c.height));
    EXPECT_TRUE(atlas.update());
    EXPECT_EQ(atlas.height(), c.rows) << "a glyph " << c.height << " rows tall";
    atlas.release();
  }
}

TEST_F(TextAtlasGl, FullAtlasResetsOnceAndDropsTheRestOfTheBatch) {
  TextAtlas atlas;
  TextAtlasProbe::keepWorkerStopped(atlas);
  ASSERT_TRUE(atlas.create(64));
  GlyphEntry e;
  for (uint32_t cp : {U'A', U'B', U'C'}) atlas.glyph(1, cp, e, false);
  TextAtlasProbe::post(atlas, solid(1, 'A', 40, 40));
  TextAtlasProbe::post(atlas, solid(1, 'B', 40, 40));  // new shelf at y 42: 42 + 40 >= 64
  TextAtlasProbe::post(atlas, solid(1, 'C', 4, 4));    // dropped with the batch
  testsupport::LogCatcher log;
  EXPECT_TRUE(atlas.update());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Zorvi text atlas full, resetting");
  EXPECT_NE(atlas.texture(), 0u);
  EXPECT_EQ(TextAtlasProbe::cursor(atlas), std::make_pair(1, 1));
  int w = 0, h = 0;
  const std::vector<uint8_t> px = readLevel(atlas.texture(), 0, w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), 64 * 64);  // A's texels are gone
  // Every glyph is asked anew, and queued again (the layout asks urgently).
  EXPECT_FALSE(atlas.glyph(1, 'A', e, true));
  EXPECT_FALSE(atlas.glyph(1, 'C', e, true));
  EXPECT_EQ(TextAtlasProbe::queue(atlas).size(), 2u);
  EXPECT_FALSE(atlas.update());
  EXPECT_EQ(log.lines().size(), 1u);
  atlas.release();
}

// ---- the queue and the worker -------------------------------------------------------

TEST_F(TextAtlasGl, QueueOrderDuplicatesAndUrgency) {
  TextAtlas atlas;
  TextAtlasProbe::keepWorkerStopped(atlas);
  ASSERT_TRUE(atlas.create(256));
  GlyphEntry e;
  atlas.prefetch(0, U"AB\r\nA C");
  using Q = std::vector<std::pair<int, uint32_t>>;
  EXPECT_EQ(TextAtlasProbe::queue(atlas), (Q{{0, 'A'}, {0, 'B'}, {0, 'C'}}));
  atlas.glyph(0, 'B', e, false);  // already queued: nothing new
  EXPECT_EQ(TextAtlasProbe::queue(atlas).size(), 3u);
  atlas.glyph(0, 'C', e, true);  // urgent moves it to the front
  EXPECT_EQ(TextAtlasProbe::queue(atlas), (Q{{0, 'C'}, {0, 'A'}, {0, 'B'}}));
  atlas.glyph(0, 'C', e, true);  // already at the front: unchanged
  EXPECT_EQ(TextAtlasProbe::queue(atlas), (Q{{0, 'C'}, {0, 'A'}, {0, 'B'}}));
  atlas.glyph(2, 'Z', e, true);  // a new urgent request goes first
  atlas.glyph(2, 'Y', e, false);
  EXPECT_EQ(TextAtlasProbe::queue(atlas), (Q{{2, 'Z'}, {0, 'C'}, {0, 'A'}, {0, 'B'}, {2, 'Y'}}));
  // The key is the font asked for: the same letter in another face is another request.
  atlas.glyph(1, 'A', e, false);
  EXPECT_EQ(TextAtlasProbe::queue(atlas).size(), 6u);
  // White space, CR and LF never queue.
  atlas.prefetch(3, U"  \r\n\t\u00A0");
  EXPECT_EQ(TextAtlasProbe::queue(atlas).size(), 6u);
  // The fallback face travels with the request (U+25A0 from Barlow comes from face 0).
  atlas.glyph(1, 0x25A0, e, false);
  GlyphBitmap out;
  fx::GlyphRequest r{};
  while (TextAtlasProbe::popRequest(atlas, r)) {
  }
  EXPECT_EQ(r.font, 1);
  EXPECT_EQ(r.resolved, 0);
  EXPECT_EQ(r.glyph, e.glyph);
  atlas.release();
  EXPECT_TRUE(TextAtlasProbe::queue(atlas).empty());
}

TEST_F(TextAtlasGl, ResultsForDiscardedEntriesAreIgnored) {
  TextAtlas atlas;
  TextAtlasProbe::keepWorkerStopped(atlas);
  ASSERT_TRUE(atlas.create(128));
  GlyphEntry e;
  atlas.glyph(0, 'A', e, true);
  fx::GlyphRequest inFlight{};
  ASSERT_TRUE(TextAtlasProbe::popRequest(atlas, inFlight));  // the worker took it...
  ASSERT_TRUE(atlas.create(128));                            // ...then the atlas was rebuilt
  TextAtlasProbe::post(atlas, solid(0, 'A', 10, 10));
  EXPECT_FALSE(atlas.update());
  EXPECT_EQ(TextAtlasProbe::cursor(atlas), std::make_pair(1, 1));
  EXPECT_FALSE(atlas.glyph(0, 'A', e, false));  // a fresh, pending entry

  // Asked again meanwhile: the late result is used, and the second build is skipped.
  TextAtlasProbe::post(atlas, solid(0, 'A', 10, 10));
  EXPECT_TRUE(atlas.update());
  EXPECT_TRUE(atlas.glyph(0, 'A', e, false));
  TextAtlasProbe::post(atlas, solid(0, 'A', 10, 10));
  EXPECT_FALSE(atlas.update());
  EXPECT_EQ(TextAtlasProbe::cursor(atlas), std::make_pair(12, 1));

  // After release nothing is cached, so a result arriving then is skipped as well.
  atlas.glyph(0, 'B', e, false);
  atlas.release();
  ASSERT_TRUE(atlas.create(128));
  TextAtlasProbe::post(atlas, solid(0, 'B', 10, 10));
  EXPECT_FALSE(atlas.update());
  atlas.release();
}

TEST_F(TextAtlasGl, EmptyImageMakesTheEntryReadyAndEmpty) {
  TextAtlas atlas;
  TextAtlasProbe::keepWorkerStopped(atlas);
  ASSERT_TRUE(atlas.create(64));
  GlyphEntry e;
  atlas.glyph(0, 'A', e, false);
  TextAtlasProbe::post(atlas, solid(0, 'A', 0, 0));
  EXPECT_FALSE(atlas.update());  // nothing uploaded
  EXPECT_TRUE(atlas.glyph(0, 'A', e, false));
  EXPECT_TRUE(e.empty);
  atlas.release();
}

TEST_F(TextAtlasGl, WholeAsciiOfEveryFaceArrivesThroughTheWorker) {
  TextAtlas atlas;
  ASSERT_TRUE(atlas.create(fx::kAtlasSize));
  std::u32string ascii;
  for (char32_t c = 0x21; c < 0x7F; ++c) ascii += c;
  for (int font = 0; font < 5; ++font) atlas.prefetch(font, ascii);
  for (int font = 0; font < 5; ++font) ASSERT_TRUE(pumpUntilReady(atlas, font, ascii)) << font;
  GlyphEntry a, b;
  atlas.glyph(4, 'W', a, false);
  atlas.glyph(4, '.', b, false);
  EXPECT_GT(a.uvRect[2] - a.uvRect[0], b.uvRect[2] - b.uvRect[0]);
  EXPECT_TRUE(fx::checkGlError("ascii"));
  atlas.release();
}

TEST_F(TextAtlasGl, DestructionReturnsPromptlyWhetherIdleOrBusy) {
  for (bool busy : {false, true}) {
    auto atlas = std::make_unique<TextAtlas>();
    ASSERT_TRUE(atlas->create(256));
    if (busy) {
      std::u32string text;
      for (char32_t c = 0x100; c < 0x180; ++c) text += c;
      for (int f = 0; f < 5; ++f) atlas->prefetch(f, text);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the worker wait
    }
    // Released after the destructor: it must cope with a full queue on its own.
    GLuint tex = atlas->texture();
    const double t0 = fx::monotonicSeconds();
    atlas.reset();
    // At most the glyph in flight is finished; the queue is dropped. The bound only
    // tells a missed wake-up (which hangs for ever) from a slow machine, so it is far
    // above the milliseconds this takes.
    EXPECT_LT(fx::monotonicSeconds() - t0, 10.0) << (busy ? "busy" : "idle");
    glDeleteTextures(1, &tex);
  }
}

}  // namespace
