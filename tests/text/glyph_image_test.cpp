// Distance transform against a brute-force exact Euclidean reference, and real glyph
// images against stb_truetype's own coverage at atlas resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fx/hash.h"
#include "fx/text/glyph_image.h"

namespace {

// ---- slow references ----------------------------------------------------------------

// Squared distance transform by definition: min over all samples of distance^2 + f.
std::vector<double> bruteForceEdt(const std::vector<double>& f, int w, int h) {
  // f holds squared costs, 0 at a source and huge where there is none. A sample two columns from a
  // cost of 0.09 gets at most 4.09. Each output reads the whole of f, so the result needs its own
  // array, and the time grows with the square of the pixel count: keep the canvases small.
  std::vector<double> out(f.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double best = 1e300;
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
          const double dx = x - u, dy = y - v;
          best = std::min(best, dx * dx + dy * dy + f[static_cast<size_t>(v) * w + u]);
        }
      out[static_cast<size_t>(y) * w + x] = best;
    }
  return out;
}

// Builds one squared field measuring the way to ink and one measuring the way to background,
// transforms both, and subtracts their roots to get a distance that is positive inside. Each
// output byte averages a 2 x 2 block, so w and h should be even.
std::vector<uint8_t> referenceBytes(const std::vector<uint8_t>& cov, int w, int h) {
  std::vector<double> outer(cov.size()), inner(cov.size());
  for (size_t i = 0; i < cov.size(); ++i) {
    const double a = cov[i] / 255.0;
    // Partial coverage places the outline within the pixel, at coverage 0.5. A value of 0.8 lies
    // 0.3 inside, giving inner 0.09 and outer 0; a value of 0.2 lies 0.3 outside, giving outer
    // 0.09 and inner 0.
    if (a >= 1) {
      outer[i] = 0, inner[i] = 1e20;
    } else if (a <= 0) {
      outer[i] = 1e20, inner[i] = 0;
    } else if (a < 0.5) {
      outer[i] = (0.5 - a) * (0.5 - a), inner[i] = 0;
    } else {
      outer[i] = 0, inner[i] = (a - 0.5) * (a - 0.5);
    }
  }
  outer = bruteForceEdt(outer, w, h);
  inner = bruteForceEdt(inner, w, h);
  std::vector<uint8_t> out(static_cast<size_t>(w / 2) * (h / 2));
  for (int Y = 0; Y < h / 2; ++Y)
    for (int X = 0; X < w / 2; ++X) {
      double d = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const size_t i = static_cast<size_t>(2 * Y + dy) * w + 2 * X + dx;
          d += std::sqrt(inner[i]) - std::sqrt(outer[i]);
        }
      d /= 4;
      // The 0.5 turns raster pixels into atlas pixels, each worth 12.8 levels around 128. Four
      // raster pixels inside is 2 atlas pixels, so 153.6, stored as 154. The byte saturates about
      // 10 atlas pixels from the outline on either side.
      const double v = std::clamp(d * 0.5 * 12.8 + 128, 0.0, 255.0);
      out[static_cast<size_t>(Y) * (w / 2) + X] = static_cast<uint8_t>(std::floor(v + 0.5));
    }
  return out;
}

// ---- synthetic coverage images ------------------------------------------------------

// Coverage of a shape by 16 x 16 supersampling (anti-aliased) or by the pixel centre.
template <typename Inside>
std::vector<uint8_t> rasterise(int w, int h, bool antiAliased, Inside inside) {
  std::vector<uint8_t> cov(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int hits = 0, n = antiAliased ? 16 : 1;
      // Samples sit at the centres of their cells: with n = 16 the offsets run from 1/32 to 31/32,
      // and with n = 1 the only one is 0.5, the pixel centre.
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) hits += inside(x + (i + 0.5) / n, y + (j + 0.5) / n) ? 1 : 0;
      cov[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(255.0 * hits / (n * n)));
    }
  return cov;
}

struct Shape {
  const char* name;
  int w, h;
  bool antiAliased;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  bool (*inside)(double, double);
};

// Hard shapes give only 0 and 255, soft ones also reach the partial coverage branches, and the
// empty one has no ink to measure to. Widths and heights are even, as the halving to atlas size
// needs.
const Shape kShapes[] = {
    {"hard disc", 30, 26, false, [](double x, double y) { return std::hypot(x - 14.2, y - 12.7) < 7.3; }},
    {"soft disc", 30, 26, true, [](double x, double y) { return std::hypot(x - 14.2, y - 12.7) < 7.3; }},
    {"hard box", 28, 24, false, [](double x, double y) { return x > 8 && x < 19 && y > 6 && y < 17; }},
    {"soft ring", 32, 32, true,
     [](double x, double y) {
       const double r = std::hypot(x - 16.4, y - 15.1);
       return r > 4.6 && r < 9.8;
     }},
    {"soft slanted bar", 34, 28, true,
     [](double x, double y) { return std::fabs(0.6 * x - 0.8 * y + 2.0) < 3.1 && x > 6 && x < 28; }},
    {"empty", 24, 24, false, [](double, double) { return false; }},
};

TEST(DistanceTransform, OneDimensionalPassMatchesBruteForce) {
  int v[64];
  float z[65], line[64];
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // n is 60 at most, within the fixed scratch arrays above, and can be as small as 1.
    const int n = 1 + static_cast<int>(fx::lowbias32(seed) % 60);
    std::vector<float> f(static_cast<size_t>(n) * 3, -7.0f);  // stride 3: the gaps must stay untouched
    std::vector<double> ref(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const uint32_t hsh = fx::lowbias32(seed * 977u + static_cast<uint32_t>(i));
      // About one sample in four is infinite, the others lie from 0 up to 40.
      const float val = (hsh & 3u) == 0 ? fx::kSdfInf : fx::unit24(hsh) * 40.0f;
      f[static_cast<size_t>(i) * 3] = val;
      ref[static_cast<size_t>(i)] = val;
    }
    fx::distanceTransform1D(f.data(), n, 3, v, z, line);
    for (int q = 0; q < n; ++q) {
      double best = 1e300;
      for (int r = 0; r < n; ++r) best = std::min(best, double(q - r) * (q - r) + ref[static_cast<size_t>(r)]);
      const float got = f[static_cast<size_t>(q) * 3];
      // A finite sample anywhere in the line keeps best at 3521 or less (59 squared plus 40). This
      // branch is therefore for lines of infinities only, where just the magnitude is checked.
      if (best >= 1e19)
        EXPECT_GE(got, 1e19f);
      else
        EXPECT_NEAR(got, best, 1e-3 * std::max(1.0, best)) << "seed " << seed << " q " << q;
      if (q + 1 < n) {
        EXPECT_EQ(f[static_cast<size_t>(q) * 3 + 1], -7.0f);
      }
    }
  }
}

TEST(DistanceTransform, CoverageBytesMatchBruteForceOnSyntheticShapes) {
  // One scratch serves shapes of different sizes, so anything left over from an earlier canvas
  // that leaked into a later one would show up as a difference.
  fx::DistanceScratch scratch;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    const std::vector<uint8_t> cov = rasterise(s.w, s.h, s.antiAliased, s.inside);
    // The buffer starts at 77, so that output bytes left unwritten stand out against the
    // reference.
    std::vector<uint8_t> got(static_cast<size_t>(s.w / 2) * (s.h / 2), 77);
    fx::coverageToDistanceBytes(cov.data(), s.w, s.h, s.w, got.data(), scratch);
    const std::vector<uint8_t> want = referenceBytes(cov, s.w, s.h);
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    // One level of slack covers rounding, since distanceTransform1D works in float and the
    // reference in double.
    EXPECT_LE(worst, 1);
  }
}

TEST(DistanceTransform, RowStrideOfTheCoverageIsHonoured) {
  const Shape& s = kShapes[1];
  const std::vector<uint8_t> cov = rasterise(s.w, s.h, s.antiAliased, s.inside);
  const int stride = s.w + 5;
  // 255 means full ink, so reading the padding as part of the picture would add a shape at the
  // right edge and change the bytes.
  std::vector<uint8_t> padded(static_cast<size_t>(stride) * s.h, 255);  // junk in the padding
  for (int y = 0; y < s.h; ++y) std::copy_n(&cov[static_cast<size_t>(y) * s.w], s.w, &padded[static_cast<size_t>(y) * stride]);
  fx::DistanceScratch scratch;
  std::vector<uint8_t> a(static_cast<size_t>(s.w / 2) * (s.h / 2)), b(a.size());
  fx::coverageToDistanceBytes(cov.data(), s.w, s.h, s.w, a.data(), scratch);
  fx::coverageToDistanceBytes(padded.data(), s.w, s.h, stride, b.data(), scratch);
  EXPECT_EQ(a, b);
}

TEST(DistanceTransform, BytesFollowTheSignedDistanceAcrossAnEdge) {
  // Vertical anti-aliased edge at raster x = 30.3 (ink on the left), 64 x 8 canvas.
  const double edge = 30.3;
  const int w = 64, h = 8;
  std::vector<uint8_t> cov(static_cast<size_t>(w) * h);
  // Column 29 is fully inked, column 30 is covered by 0.3 and stored as 77, and column 31 is
  // empty.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      cov[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(255 * std::clamp(edge - x, 0.0, 1.0)));
  std::vector<uint8_t> out(static_cast<size_t>(w / 2) * (h / 2));
  fx::DistanceScratch scratch;
  fx::coverageToDistanceBytes(cov.data(), w, h, w, out.data(), scratch);
  for (int X = 0; X < w / 2; ++X) {
    // Output column X spans raster columns 2X and 2X + 1, so its centre lies at X + 0.5 atlas
    // pixels. For X = 14 that is 15.15 - 14.5 = 0.65 inside, a byte of about 136.
    const double dAtlasPx = edge / 2 - (X + 0.5);  // positive inside
    const double want = std::clamp(128 + 12.8 * dAtlasPx, 0.0, 255.0);
    // Pixel-centre distances are off by up to half a raster pixel: 3.2 byte units.
    EXPECT_NEAR(out[static_cast<size_t>(2) * (w / 2) + X], want, 4.0) << "X " << X;
  }
  EXPECT_EQ(out[static_cast<size_t>(w / 2) - 1], 0);  // 16 atlas px outside
}

// ---- real glyph images --------------------------------------------------------------

class GlyphImage : public ::testing::Test {
 protected:
  // The faces are loaded once for the suite, while gtest builds a new fixture object, and with it
  // a new scratch, for every test.
  static void SetUpTestSuite() {
    fonts = new fx::FontSet();
    fonts->loadEmbedded();
  }
  static void TearDownTestSuite() {
    delete fonts;
    fonts = nullptr;
  }
  static fx::FontSet* fonts;

  fx::GlyphBitmap build(int font, uint32_t cp) {
    const fx::GlyphEntry e = fonts->resolve(font, cp);
    fx::GlyphBitmap b;
    // The request carries the face asked for and, separately, the face and glyph that resolve
    // found, which differ after a fallback.
    fx::buildGlyphImage(*fonts, {font, cp, e.font, e.glyph}, b, scratch);
    return b;
  }
  fx::GlyphScratch scratch;
};
fx::FontSet* GlyphImage::fonts = nullptr;

TEST_F(GlyphImage, BorderReadsZeroAndMarginsHoldTheInk) {
  for (int font = 0; font < 5; ++font)
    for (uint32_t cp : {0x48u, 0x67u, 0x40u, 0x6Au, 0x1EA0u}) {
      SCOPED_TRACE(testing::Message() << "font " << font << " cp " << cp);
      const fx::GlyphBitmap b = build(font, cp);
      ASSERT_GT(b.width, 0);
      // Fatal, because the border loops index pixels by width and height.
      ASSERT_EQ(b.pixels.size(), size_t(b.width) * b.height);
      // The margin of at least 22 raster pixels is 11 atlas pixels, so the centre of an outermost
      // pixel is at least 10.5 from the ink box. That gives 128 - 134.4, below zero, and the byte
      // clamps to 0.
      for (int x = 0; x < b.width; ++x) {
        EXPECT_EQ(b.pixels[size_t(x)], 0);
        EXPECT_EQ(b.pixels[size_t(b.height - 1) * b.width + x], 0);
      }
      for (int y = 0; y < b.height; ++y) {
        EXPECT_EQ(b.pixels[size_t(y) * b.width], 0);
        EXPECT_EQ(b.pixels[size_t(y) * b.width + b.width - 1], 0);
      }
      // 22 or 23 raster pixels of margin around the 128 px/em bitmap box.
      const fx::FontFace* f = fonts->face(font);
      const float s = stbtt_ScaleForMappingEmToPixels(&f->face, 128);
      int x0, y0, x1, y1;
      stbtt_GetGlyphBitmapBox(&f->face, fonts->resolve(font, cp).glyph, s, s, &x0, &y0, &x1, &y1);
      // Offsets count atlas pixels of two raster pixels each, so the image can start only on an
      // even raster column. A box starting at x0 = 4 has offsetX -9 and a margin of 22; x0 = 5 has
      // the same offset and a margin of 23.
      EXPECT_TRUE(x0 - 2 * b.offsetX == 22 || x0 - 2 * b.offsetX == 23);
      EXPECT_TRUE(y0 - 2 * b.offsetY == 22 || y0 - 2 * b.offsetY == 23);
      const int right = 2 * (b.offsetX + b.width) - x1, bottom = 2 * (b.offsetY + b.height) - y1;
      EXPECT_TRUE(right == 22 || right == 23) << right;
      EXPECT_TRUE(bottom == 22 || bottom == 23) << bottom;
    }
}

TEST_F(GlyphImage, OutlineAt128MatchesCoverageAtAtlasResolution) {
  // Coverage rebuilt from the bytes (one atlas pixel of ramp centred on 128) against
  // stb_truetype's rasterisation at 64 px per em in the same frame.
  for (int font : {0, 2, 4})
    for (uint32_t cp : {0x48u, 0x4Fu, 0x61u, 0x38u}) {
      SCOPED_TRACE(testing::Message() << "font " << font << " cp " << char(cp));
      const fx::GlyphBitmap b = build(font, cp);
      const fx::FontFace* f = fonts->face(font);
      const int g = fonts->resolve(font, cp).glyph;
      // Half of the 128 px per em raster, so one pixel here is one atlas pixel and the bitmap's
      // offsets apply without scaling.
      const float s = stbtt_ScaleForMappingEmToPixels(&f->face, 64);
      int x0, y0, x1, y1;
      stbtt_GetGlyphBitmapBox(&f->face, g, s, s, &x0, &y0, &x1, &y1);
      std::vector<uint8_t> ref(b.pixels.size(), 0);
      // These two checks keep the glyph's box within the image's columns before stb writes into
      // ref.
      ASSERT_GE(x0 - b.offsetX, 0);
      ASSERT_LE(x1 - b.offsetX, b.width);
      // Writes straight into the larger frame: the pointer is the box's top-left corner there, and
      // the row stride is the full image width.
      stbtt_MakeGlyphBitmap(&f->face, &ref[size_t(y0 - b.offsetY) * b.width + (x0 - b.offsetX)], x1 - x0, y1 - y0,
                            b.width, s, s, g);
      double areaSdf = 0, areaRef = 0, diff = 0;
      for (size_t i = 0; i < ref.size(); ++i) {
        // Undoes the byte mapping: 128 is the outline and gives 0.5, 121.6 and below give 0, 134.4
        // and above give 1.
        const double c = std::clamp((b.pixels[i] - 128.0) / 12.8 + 0.5, 0.0, 1.0);
        const double r = ref[i] / 255.0;
        areaSdf += c;
        areaRef += r;
        diff += std::fabs(c - r);
        // Deep inside reads high, far outside reads low.
        if (r == 1.0) {
          EXPECT_GT(b.pixels[i], 128);
        }
        if (r == 0.0 && c > 0.9) ADD_FAILURE() << "ink where the glyph has none at " << i;
      }
      // Total ink may differ by 3 percent. Errors of opposite sign cancel in that sum, so the
      // absolute differences are limited as well, to 12 percent of the reference area.
      EXPECT_NEAR(areaSdf / areaRef, 1.0, 0.03);
      EXPECT_LT(diff / areaRef, 0.12);
    }
}

TEST_F(GlyphImage, EmptyResults) {
  // White space has no outline box; an unknown face has no data.
  fx::GlyphBitmap b = build(0, 'A');
  ASSERT_GT(b.width, 0);
  // Looked up directly in the face, so that a real glyph index without an outline reaches
  // buildGlyphImage.
  const int space = stbtt_FindGlyphIndex(&fonts->face(0)->face, ' ');
  fx::buildGlyphImage(*fonts, {0, ' ', 0, space}, b, scratch);
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.height, 0);
  EXPECT_TRUE(b.pixels.empty());
  // Face 9 is outside the set, so there is no outline to read; the result must still carry the
  // request's font and code point.
  fx::buildGlyphImage(*fonts, {9, 'A', 9, 36}, b, scratch);
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.font, 9);
  EXPECT_EQ(b.codePoint, uint32_t('A'));
}

}  // namespace
