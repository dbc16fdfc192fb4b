// Glyph coverage to signed-distance bytes. Worker thread only.
#include "fx/text/glyph_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fx {

namespace {

// Halves rounding towards minus infinity, where plain division would round towards zero: -25 gives
// -13, not -12.
int floorDiv2(int x) { return x >= 0 ? x / 2 : -((-x + 1) / 2); }

}  // namespace

// Replaces each f[q] by the minimum over r of (q - r)^2 + f[r], in linear time, by keeping the
// lower envelope of the parabolas rooted at each sample. For example {0, kSdfInf, kSdfInf} becomes
// {0, 1, 4}. v and line need n elements, z needs n + 1.
void distanceTransform1D(float* f, int n, int stride, int* v, float* z, float* line) {
  if (n <= 0) return;
  // Works from a copy because the last loop overwrites f while still reading earlier samples.
  for (int q = 0; q < n; ++q) line[q] = f[static_cast<ptrdiff_t>(q) * stride];
  int k = 0;
  v[0] = 0;
  z[0] = -kSdfInf;
  z[1] = kSdfInf;
  for (int q = 1; q < n; ++q) {
    const float fq = line[q] + static_cast<float>(q) * static_cast<float>(q);
    float s;
    for (;;) {
      const int r = v[k];
      // s is where the parabolas of q and r cross. If that lies at or before the start of r's
      // interval, r is nowhere the lowest and is popped.
      s = (fq - (line[r] + static_cast<float>(r) * static_cast<float>(r))) / static_cast<float>(2 * q - 2 * r);
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      break;
    }
    // k == 0 with s <= z[0] cannot happen: z[0] is -1e20 and |s| stays below 1e20 / 2.
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kSdfInf;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < static_cast<float>(q)) ++k;
    const int r = v[k];
    const float d = static_cast<float>(q - r);
    f[static_cast<ptrdiff_t>(q) * stride] = d * d + line[r];
  }
}

// Expects out to hold (w / 2) * (h / 2) bytes in tightly packed rows; an odd last row or column is
// dropped. Bytes above 128 lie inside the glyph, those below outside.
void coverageToDistanceBytes(const uint8_t* coverage, int w, int h, int stride, uint8_t* out,
                             DistanceScratch& s) {
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  s.outer.resize(count);
  s.inner.resize(count);
  const size_t longest = static_cast<size_t>(std::max(w, h));
  s.v.resize(longest);
  s.z.resize(longest + 1);
  s.line.resize(longest);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = coverage + static_cast<ptrdiff_t>(y) * stride;
    float* o = s.outer.data() + static_cast<size_t>(y) * w;
    float* i = s.inner.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const uint8_t b = row[x];
      if (b == 255) {
        o[x] = 0.0f;
        i[x] = kSdfInf;
      } else if (b == 0) {
        o[x] = kSdfInf;
        i[x] = 0.0f;
      } else {
        const float a = b / 255.0f;
        // Partial coverage: the edge lies inside this pixel, 0.5 - a pixels from its centre.
        if (a < 0.5f) {
          o[x] = (0.5f - a) * (0.5f - a);
          i[x] = 0.0f;
        } else {
          o[x] = 0.0f;
          i[x] = (a - 0.5f) * (a - 0.5f);
        }
      }
    }
  }
  // Squared distance separates by axis, so columns followed by rows over the column results give
  // the full 2D distance. Roots are taken only afterwards.
  for (float* grid : {s.outer.data(), s.inner.data()}) {
    for (int x = 0; x < w; ++x) distanceTransform1D(grid + x, h, w, s.v.data(), s.z.data(), s.line.data());
    for (int y = 0; y < h; ++y)
      distanceTransform1D(grid + static_cast<size_t>(y) * w, w, 1, s.v.data(), s.z.data(), s.line.data());
  }
  const int ow = w / 2, oh = h / 2;
  for (int Y = 0; Y < oh; ++Y) {
    for (int X = 0; X < ow; ++X) {
      float sum = 0.0f;
      for (int dy = 0; dy < 2; ++dy) {
        const size_t base = static_cast<size_t>(2 * Y + dy) * w + 2 * X;
        for (int dx = 0; dx < 2; ++dx)
          sum += std::sqrt(s.inner[base + dx]) - std::sqrt(s.outer[base + dx]);
      }
      // Raster pixels -> atlas pixels (x 0.5) -> byte units; values are never negative
      // after the clamp, so adding 0.5 rounds half away from zero.
      const float v = std::clamp(sum * 0.25f * 0.5f * kSdfUnitsPerPx + 128.0f, 0.0f, 255.0f);
      out[static_cast<size_t>(Y) * ow + X] = static_cast<uint8_t>(std::floor(v + 0.5f));
    }
  }
}

// Copies the request's identity first, so every early return leaves a zero-sized bitmap that can
// still be matched to its request.
void buildGlyphImage(const FontSet& fonts, const GlyphRequest& req, GlyphBitmap& out, GlyphScratch& scratch) {
  out.font = req.font;
  out.codePoint = req.codePoint;
  out.resolved = req.resolved;
  out.glyph = req.glyph;
  out.width = out.height = out.offsetX = out.offsetY = 0;
  out.pixels.clear();
  const FontFace* f = fonts.face(req.resolved);
  if (!f || !f->loaded) return;
  const float s = stbtt_ScaleForMappingEmToPixels(&f->face, kRasterPxPerEm);
  int bx0, by0, bx1, by1;
  if (!stbtt_GetGlyphBox(&f->face, req.glyph, &bx0, &by0, &bx1, &by1)) return;
  int x0, y0, x1, y1;
  stbtt_GetGlyphBitmapBox(&f->face, req.glyph, s, s, &x0, &y0, &x1, &y1);
  const int w = x1 - x0, h = y1 - y0;
  if (w < 1 || w > 1999 || h < 1 || h > 1999) return;
  // Flooring to whole atlas pixels puts the canvas's left edge at raster position 2 * offX,
  // keeping the 2x2 averaging aligned with the pen origin. With a pad of 22, x0 = -3 gives offX =
  // -13 and a left margin of 23.
  const int offX = floorDiv2(x0 - kSdfPad), offY = floorDiv2(y0 - kSdfPad);
  // Even canvas with 22 or 23 raster pixels of margin on every side.
  const int W = x1 + (x1 & 1) + kSdfPad - 2 * offX;
  const int H = y1 + (y1 & 1) + kSdfPad - 2 * offY;
  // The canvas is reused between glyphs, so it is zeroed in full; the margin is not drawn below
  // and would keep old coverage.
  scratch.canvas.assign(static_cast<size_t>(W) * H, 0);
  uint8_t* origin = scratch.canvas.data() + static_cast<size_t>(y0 - 2 * offY) * W + (x0 - 2 * offX);
  // Passing W as the stride draws the w by h glyph box directly inside the larger canvas.
  stbtt_MakeGlyphBitmap(&f->face, origin, w, h, W, s, s, req.glyph);
  out.width = W / 2;
  out.height = H / 2;
  out.offsetX = offX;
  out.offsetY = offY;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  coverageToDistanceBytes(scratch.canvas.data(), W, H, W, out.pixels.data(), scratch.distance);
}

}  // namespace fx
