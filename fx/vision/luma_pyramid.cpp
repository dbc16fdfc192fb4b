// The tracker's luma pyramid (see luma_pyramid.h).
#include "fx/vision/luma_pyramid.h"

#include <algorithm>
#include <cstddef>

#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

// Replicated cells around each level: the window half-size, plus two for the cubic
// read's neighbours, plus two spare for the shift, so a window whose centre is inside
// the picture never reads outside the buffer.
constexpr int kPad = 8;
// Weight of a cell off the mask when anchors are restricted to it: the background
// inside a window at the subject's edge must not hold the window still.
constexpr float kOffMaskWeight = 0.1f;
// Cells of the mask nearer its outline than this count as off it: the mask is grown
// by a cell, so its outer ring is room, and the ring inside mixes the subject with
// the room behind it; neither moves with the subject.
constexpr int kOutlineCells = 2;

void sizeLevel(LumaLevel& level, int w, int h) {
  level.w = w;
  level.h = h;
  level.pad = kPad;
  level.stride = w + 2 * kPad;
  const size_t total = static_cast<size_t>(level.stride) * (h + 2 * kPad);
  // resize, not assign: the same size keeps the storage and writes nothing twice.
  // The luma gets kLaneSlack floats more: a window read's last lanes run past the end.
  level.luma.resize(total + kLaneSlack);
  level.gradX.resize(total);
  level.gradY.resize(total);
  level.weight.resize(total);
}

// Copies the outermost picture cells of `v` into the padding.
void replicateEdges(float* v, int w, int h, int p, int s) {
  for (int y = p; y < p + h; ++y) {
    float* row = v + static_cast<size_t>(y) * s;
    for (int x = 0; x < p; ++x) row[x] = row[p];
    for (int x = p + w; x < s; ++x) row[x] = row[p + w - 1];
  }
  for (int y = 0; y < p; ++y) std::copy_n(v + static_cast<size_t>(p) * s, s, v + static_cast<size_t>(y) * s);
  for (int y = p + h; y < h + 2 * p; ++y)
    std::copy_n(v + static_cast<size_t>(p + h - 1) * s, s, v + static_cast<size_t>(y) * s);
}

// Fills the padding, then the gradients (central differences, levels per cell)
// everywhere but the outermost padded ring.
void finishLevel(LumaLevel& level, [[maybe_unused]] bool simd) {
  const int w = level.w, h = level.h, p = level.pad, s = level.stride;
  replicateEdges(level.luma.data(), w, h, p, s);
  replicateEdges(level.weight.data(), w, h, p, s);
  const int rows = h + 2 * p;
  const float* v = level.luma.data();
  float* gx = level.gradX.data();
  float* gy = level.gradY.data();
  const size_t total = static_cast<size_t>(rows) * s;
  std::fill_n(gx, s, 0.0f);
  std::fill_n(gy, s, 0.0f);
  std::fill_n(gx + total - s, s, 0.0f);
  std::fill_n(gy + total - s, s, 0.0f);
  for (int y = 1; y + 1 < rows; ++y) {
    const size_t row = static_cast<size_t>(y) * s;
    gx[row] = gy[row] = 0.0f;
    gx[row + s - 1] = gy[row + s - 1] = 0.0f;
    size_t i = row + 1;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      const __m128 half = _mm_set1_ps(0.5f);
      for (; i + 5 <= row + s; i += 4) {
        _mm_storeu_ps(gx + i, _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(v + i + 1), _mm_loadu_ps(v + i - 1))));
        _mm_storeu_ps(gy + i, _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(v + i + s), _mm_loadu_ps(v + i - s))));
      }
    }
#endif
    for (; i + 1 < row + s; ++i) {
      gx[i] = 0.5f * (v[i + 1] - v[i - 1]);
      gy[i] = 0.5f * (v[i + s] - v[i - s]);
    }
  }
}

}  // namespace

// Level 0: the L bytes, lightly blurred ([1 2 1] each way). The grid is a box average
// of the input; the blur keeps the reads of a fractional shift from locking onto
// whole cells, which would show as jitter. Weights from the mask when given: 1 well
// inside it, kOffMaskWeight elsewhere.
void buildBaseLevel(LumaLevel& level, const uint8_t* cells, const uint8_t* mask, int w, int h, bool simd) {
  sizeLevel(level, w, h);
  const int p = level.pad, s = level.stride;
  float* v = level.luma.data();
  // Horizontal pass into the picture area; the vertical pass follows, in place.
  for (int y = 0; y < h; ++y) {
    float* row = v + static_cast<size_t>(y + p) * s + p;
    const uint8_t* c = cells + static_cast<size_t>(y) * w * 4;
    auto blurAt = [&](int x) {
      const int l = c[static_cast<size_t>(std::max(x - 1, 0)) * 4];
      const int mid = c[static_cast<size_t>(x) * 4];
      const int r = c[static_cast<size_t>(std::min(x + 1, w - 1)) * 4];
      row[x] = static_cast<float>(l + 2 * mid + r) * 0.25f;
    };
    blurAt(0);
    int x = 1;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      {
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128 quarter = _mm_set1_ps(0.25f);
        auto lumaFour = [&](int at) {
          return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + static_cast<size_t>(at) * 4)), low);
        };
        for (; x + 4 < w; x += 4) {
          const __m128i mid = lumaFour(x);
          const __m128i sum = _mm_add_epi32(_mm_add_epi32(lumaFour(x - 1), _mm_add_epi32(mid, mid)), lumaFour(x + 1));
          _mm_storeu_ps(row + x, _mm_mul_ps(_mm_cvtepi32_ps(sum), quarter));
        }
      }
    }
#endif
    for (; x + 1 < w; ++x)
      row[x] = static_cast<float>(c[(x - 1) * 4] + 2 * c[x * 4] + c[(x + 1) * 4]) * 0.25f;
    if (w > 1) blurAt(w - 1);
  }
  if (!mask) {
    for (int y = 0; y < h; ++y) std::fill_n(level.weight.data() + static_cast<size_t>(y + p) * s + p, w, 1.0f);
  } else {
    // 1 where the mask holds the whole square of kOutlineCells around a cell (the
    // picture's edge is no outline, so the square is cut there): the smallest mask
    // byte of the square, over the row, then over the column. The row minima go in
    // the gradient buffer as bytes (finishLevel fills it afterwards).
    uint8_t* rowMin = reinterpret_cast<uint8_t*>(level.gradY.data());
    for (int y = 0; y < h; ++y) {
      const uint8_t* m = mask + static_cast<size_t>(y) * w;
      uint8_t* out = rowMin + static_cast<size_t>(y) * w;
      auto minAt = [&](int x) {
        uint8_t least = m[x];
        for (int k = 1; k <= kOutlineCells; ++k)
          least = std::min(least, std::min(m[std::max(x - k, 0)], m[std::min(x + k, w - 1)]));
        out[x] = least;
      };
      int x = 0;
      for (; x < std::min(kOutlineCells, w); ++x) minAt(x);
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        for (; x + 16 + kOutlineCells <= w; x += 16) {
          __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x - kOutlineCells));
          for (int k = 1 - kOutlineCells; k <= kOutlineCells; ++k)
            least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x + k)));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), least);
        }
      }
#endif
      for (; x < w; ++x) minAt(x);
    }
    for (int y = 0; y < h; ++y) {
      const uint8_t* rows[2 * kOutlineCells + 1];
      for (int k = -kOutlineCells; k <= kOutlineCells; ++k)
        rows[k + kOutlineCells] = rowMin + static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w;
      float* weights = level.weight.data() + static_cast<size_t>(y + p) * s + p;
      int x = 0;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        const __m128 one = _mm_set1_ps(1.0f), off = _mm_set1_ps(kOffMaskWeight);
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= w; x += 16) {
          __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + x));
          for (int k = 1; k <= 2 * kOutlineCells; ++k)
            least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x)));
          // 0xFF bytes where the square is not whole, widened to the four floats' lanes.
          const __m128i outside = _mm_cmpeq_epi8(least, zero);
          const __m128i lo = _mm_unpacklo_epi8(outside, outside), hi = _mm_unpackhi_epi8(outside, outside);
          const __m128i lanes[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                                    _mm_unpackhi_epi16(hi, hi)};
          for (int k = 0; k < 4; ++k) {
            const __m128 pick = _mm_castsi128_ps(lanes[k]);
            _mm_storeu_ps(weights + x + 4 * k, _mm_or_ps(_mm_and_ps(pick, off), _mm_andnot_ps(pick, one)));
          }
        }
      }
#endif
      for (; x < w; ++x) {
        uint8_t least = rows[0][x];
        for (int k = 1; k <= 2 * kOutlineCells; ++k) least = std::min(least, rows[k][x]);
        weights[x] = least != 0 ? 1.0f : kOffMaskWeight;
      }
    }
  }
  // Row by row, keeping the unblurred row above in two rows of the gradient buffer
  // (finishLevel fills it afterwards).
  float* above = level.gradX.data();
  float* saved = above + w;
  std::copy_n(v + static_cast<size_t>(p) * s + p, w, above);
  for (int y = 0; y < h; ++y) {
    float* here = v + static_cast<size_t>(y + p) * s + p;
    const float* below = y + 1 < h ? here + s : saved;
    std::copy_n(here, w, saved);
    int x = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      const __m128 two = _mm_set1_ps(2.0f), quarter = _mm_set1_ps(0.25f);
      for (; x + 4 <= w; x += 4) {
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(above + x), _mm_mul_ps(two, _mm_loadu_ps(saved + x))),
                                      _mm_loadu_ps(below + x));
        _mm_storeu_ps(here + x, _mm_mul_ps(sum, quarter));
      }
    }
#endif
    for (; x < w; ++x) here[x] = (above[x] + 2.0f * saved[x] + below[x]) * 0.25f;
    std::swap(above, saved);
  }
  finishLevel(level, simd);
}

// Level 1: 2 x 2 averages of level 0 (an odd last row or column averages with its
// replicated padding); a cell weighs as its heaviest quarter.
void buildCoarseLevel(LumaLevel& coarse, const LumaLevel& fine, bool simd) {
  const int w = (fine.w + 1) / 2, h = (fine.h + 1) / 2;
  sizeLevel(coarse, w, h);
  const int p = coarse.pad, s = coarse.stride, fs = fine.stride, fp = fine.pad;
  for (int y = 0; y < h; ++y) {
    const size_t out = static_cast<size_t>(y + p) * s + p;
    const size_t in = static_cast<size_t>(2 * y + fp) * fs + fp;
    const float* a = fine.luma.data() + in;
    const float* b = a + fs;
    const float* wa = fine.weight.data() + in;
    const float* wb = wa + fs;
    for (int x = 0; x < w; ++x) {
      coarse.luma[out + x] = 0.25f * (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]);
      coarse.weight[out + x] = std::max(std::max(wa[2 * x], wa[2 * x + 1]), std::max(wb[2 * x], wb[2 * x + 1]));
    }
  }
  finishLevel(coarse, simd);
}

}  // namespace fx
