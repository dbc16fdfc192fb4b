// The tracker's corner response: the smaller eigenvalue of each cell's 3 x 3 structure
// tensor, from central differences of the L bytes. New points go where it is high.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "fx/vision/tracker_rules.h"  // and vision_core.h
#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

// Luma difference d (-255..255) as d / 255, indexed by d + 255: the division's values
// without a division per cell.
struct GradientTable {
  std::array<float, 511> value{};
};
constexpr GradientTable makeGradientTable() {
  GradientTable t;
  for (int d = -255; d <= 255; ++d) t.value[d + 255] = static_cast<float>(d) / 255.0f;
  return t;
}
constexpr GradientTable kGradient = makeGradientTable();

}  // namespace

float VisionCore::cornerResponse(const TrackerStep& s) {
  const int w = s.w, h = s.h;
  const size_t n = s.n;
  const bool restricted = s.restricted;
  float rmax = 0.0f;
  response.assign(n, 0.0f);
  gradX.resize(n);
  gradY.resize(n);
  // Restricted to the mask, only mask cells take a response: the sums need the rows
  // above and below them, the gradients one column more on either side. The rest of
  // the grid is left as it was (never read).
  int x0 = 1, x1 = w - 2, y0 = 1, y1 = h - 2;  // cells that take a response
  if (restricted) {
    x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 1; y + 1 < h; ++y) {
      const uint8_t* row = mask.data() + static_cast<size_t>(y) * w;
      // The first and the last cell on the mask, between the side columns.
      int first = w, last = -1;
      int x = 1;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        // Sixteen cells at a time from the left to the first group holding one, then
        // from the right to the last.
        const __m128i none = _mm_setzero_si128();
        auto onMask = [&](int at) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
          return ~_mm_movemask_epi8(_mm_cmpeq_epi8(v, none)) & 0xFFFF;
        };
        for (; x + 16 < w; x += 16)
          if (onMask(x) != 0) break;
        int end = w - 1;  // cells in [x, end) are left to look at
        for (; end - 16 >= x; end -= 16)
          if (onMask(end - 16) != 0) break;
        for (int k = x; k < end && first == w; ++k)
          if (row[k] != 0) first = k;
        for (int k = end - 1; k >= x && last < 0; --k)
          if (row[k] != 0) last = k;
      } else
#endif
      {
        for (; x + 1 < w; ++x)
          if (row[x] != 0) {
            first = std::min(first, x);
            last = x;
          }
      }
      if (last < 0) continue;
      x0 = std::min(x0, first), x1 = std::max(x1, last);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  const int gx0 = std::max(x0 - 1, 0), gx1 = std::min(x1 + 1, w - 1);
  const int gy0 = std::max(y0 - 1, 0), gy1 = std::min(y1 + 1, h - 1);
  const uint8_t* c = cells.data();
  auto luma = [&](int x, int y) { return static_cast<int>(c[(static_cast<size_t>(y) * w + x) * 4]); };
  for (int y = gy0; y <= gy1; ++y) {
    const int ym = std::max(y - 1, 0), yp = std::min(y + 1, h - 1);
    auto gradientsAt = [&](int x) {
      const int xm = std::max(x - 1, 0), xp = std::min(x + 1, w - 1);
      const size_t i = static_cast<size_t>(y) * w + x;
      gradX[i] = kGradient.value[luma(xp, y) - luma(xm, y) + 255];
      gradY[i] = kGradient.value[luma(x, yp) - luma(x, ym) + 255];
    };
    int x = gx0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      // Four cells at a time away from the side columns: the division gives the
      // table's values (both are the correctly rounded d / 255).
      if (x == 0) gradientsAt(x++);
      const __m128i low = _mm_set1_epi32(0xFF);
      const __m128 levels = _mm_set1_ps(255.0f);
      auto lumaFour = [&](int cx, int cy) {
        return _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + (static_cast<size_t>(cy) * w + cx) * 4)), low);
      };
      for (; x + 3 <= std::min(gx1, w - 2); x += 4) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const __m128i dx = _mm_sub_epi32(lumaFour(x + 1, y), lumaFour(x - 1, y));
        const __m128i dy = _mm_sub_epi32(lumaFour(x, yp), lumaFour(x, ym));
        _mm_storeu_ps(gradX.data() + i, _mm_div_ps(_mm_cvtepi32_ps(dx), levels));
        _mm_storeu_ps(gradY.data() + i, _mm_div_ps(_mm_cvtepi32_ps(dy), levels));
      }
    }
#endif
    for (; x <= gx1; ++x) gradientsAt(x);
  }
  // The 3 x 3 sums as a row pass then a column pass over the gradient products.
  rowSumXX.resize(n);
  rowSumYY.resize(n);
  rowSumXY.resize(n);
  for (int y = gy0; y <= gy1; ++y) {
    const size_t row = static_cast<size_t>(y) * w;
    int x = x0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      for (; x + 3 <= x1; x += 4) {
        const float* gxr = gradX.data() + row + x;
        const float* gyr = gradY.data() + row + x;
        const __m128 ax = _mm_loadu_ps(gxr - 1), bx = _mm_loadu_ps(gxr), cx = _mm_loadu_ps(gxr + 1);
        const __m128 ay = _mm_loadu_ps(gyr - 1), by = _mm_loadu_ps(gyr), cy = _mm_loadu_ps(gyr + 1);
        auto sum3 = [](__m128 a0, __m128 a1, __m128 b0, __m128 b1, __m128 c0, __m128 c1) {
          return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, a1), _mm_mul_ps(b0, b1)), _mm_mul_ps(c0, c1));
        };
        _mm_storeu_ps(rowSumXX.data() + row + x, sum3(ax, ax, bx, bx, cx, cx));
        _mm_storeu_ps(rowSumYY.data() + row + x, sum3(ay, ay, by, by, cy, cy));
        _mm_storeu_ps(rowSumXY.data() + row + x, sum3(ax, ay, bx, by, cx, cy));
      }
    }
#endif
    for (; x <= x1; ++x) {
      const size_t i = row + x;
      const float ax = gradX[i - 1], bx = gradX[i], cx = gradX[i + 1];
      const float ay = gradY[i - 1], by = gradY[i], cy = gradY[i + 1];
      rowSumXX[i] = ax * ax + bx * bx + cx * cx;
      rowSumYY[i] = ay * ay + by * by + cy * cy;
      rowSumXY[i] = ax * ay + bx * by + cx * cy;
    }
  }
  const float bias = restricted ? 0.002f : 0.0f;
#ifdef GLYPHBOX_VISION_SSE
  __m128 rmaxLanes = _mm_setzero_ps();
#endif
  for (int y = y0; y <= y1; ++y) {
    int x = x0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      // Four cells at a time; a cell off the mask keeps its 0 and does not count for
      // the maximum (which is at least 0 anyway).
      {
        const __m128 halfs = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), biasLanes = _mm_set1_ps(bias);
        const __m128i noBytes = _mm_setzero_si128();
        for (; x + 3 <= x1; x += 4) {
          const size_t i = static_cast<size_t>(y) * w + x;
          __m128 take = _mm_castsi128_ps(_mm_set1_epi32(-1));
          if (restricted) {
            int32_t four;
            std::memcpy(&four, mask.data() + i, 4);
            const __m128i bytes = _mm_cvtsi32_si128(four);
            const __m128i words = _mm_unpacklo_epi8(bytes, noBytes);
            const __m128i off = _mm_cmpeq_epi32(_mm_unpacklo_epi16(words, noBytes), noBytes);
            take = _mm_andnot_ps(_mm_castsi128_ps(off), take);
          }
          auto column = [&](const std::vector<float>& sums) {
            const float* v = sums.data() + i;
            return _mm_add_ps(_mm_add_ps(_mm_loadu_ps(v - w), _mm_loadu_ps(v)), _mm_loadu_ps(v + w));
          };
          const __m128 sxx = column(rowSumXX), syy = column(rowSumYY), sxy = column(rowSumXY);
          const __m128 half = _mm_mul_ps(_mm_sub_ps(sxx, syy), halfs);
          const __m128 arg = _mm_add_ps(_mm_mul_ps(half, half), _mm_mul_ps(sxy, sxy));
          const __m128 mean = _mm_mul_ps(_mm_add_ps(sxx, syy), halfs);
          const __m128 positive = _mm_cmpgt_ps(arg, zero);
          // Where arg is not positive, the root is not taken: its lanes are dropped.
          const __m128 lessRoot = _mm_sub_ps(mean, _mm_sqrt_ps(_mm_and_ps(arg, positive)));
          __m128 r = _mm_or_ps(_mm_and_ps(positive, lessRoot), _mm_andnot_ps(positive, mean));
          r = _mm_and_ps(_mm_add_ps(r, biasLanes), take);
          _mm_storeu_ps(response.data() + i, r);
          rmaxLanes = _mm_max_ps(rmaxLanes, r);
        }
      }
    }
#endif
    for (; x <= x1; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      if (restricted && mask[i] == 0) continue;
      const float sxx = rowSumXX[i - w] + rowSumXX[i] + rowSumXX[i + w];
      const float syy = rowSumYY[i - w] + rowSumYY[i] + rowSumYY[i + w];
      const float sxy = rowSumXY[i - w] + rowSumXY[i] + rowSumXY[i + w];
      const float half = (sxx - syy) * 0.5f;
      const float arg = half * half + sxy * sxy;
      float r = (sxx + syy) * 0.5f;
      if (arg > 0.0f) r -= std::sqrt(arg);
      r += bias;
      response[i] = r;
      rmax = std::max(rmax, r);
    }
  }
#ifdef GLYPHBOX_VISION_SSE
  if (simd) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, rmaxLanes);
    for (float lane : lanes) rmax = std::max(rmax, lane);
  }
#endif
  return rmax;
}

}  // namespace fx
