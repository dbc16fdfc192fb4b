// Window matching (see window_match.h).
//
// Sections: limits, reads and the solver, one window, following a point.
#include "fx/vision/window_match.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

// ---- limits -------------------------------------------------------------------------

constexpr int kMaxRadius = 4;
constexpr int kMaxWindow = (2 * kMaxRadius + 1) * (2 * kMaxRadius + 1);
// Window half-sizes: 9 x 9 cells at level 0 (72 px at 1280 x 720), 5 x 5 at level 1.
// A cell is a box average of 8 x 8 pixels, so a texture finer than two cells folds
// into patterns that do not move with it; the larger window averages that error out.
constexpr int kRadius0 = 4;
constexpr int kRadius1 = 2;
constexpr int kIterations = 6;
// Steps with cubic reads once the bilinear ones converged (see matchWindow).
constexpr int kCubicIterations = 3;
// The window's own deformation (turn, scale, shear) is measured with six numbers from
// 81 cells: it is damped by this share of its own weight, the noise more than the
// turn. Deformations beyond kMaxDeformation per step are no deformation but a bad fit.
constexpr float kDeformationDamping = 0.5f;
constexpr float kMaxDeformation = 0.3f;
// Rounds of down-weighting the cells that disagree (see matchWindow).
constexpr int kRobustRounds = 1;
constexpr float kConvergedSq = 0.01f * 0.01f;  // cells squared
// Where cubic steps follow, the bilinear ones need only come near.
constexpr float kNearSq = 0.05f * 0.05f;
constexpr int kNearIterations = 4;
// Added to the window's gradient power per unit of weight (levels^2 per cell^2):
// negligible on texture, it makes a flat window, or an edge along itself, keep the
// shift it was given instead of wandering off.
constexpr float kRegularise = 1.0f;
// A window flatter than this (standard deviation, levels) cannot be matched, only
// kept where the prediction put it.
constexpr float kFlatWindow = 2.0f;
// Correlation a textured window needs with the picture where it landed.
constexpr float kMinCorrelation = 0.6f;
// Level-0 cells the match may move away from the prediction: beyond this it found
// some other picture.
constexpr float kMaxCorrection = 4.0f;

// ---- reads and the solver -----------------------------------------------------------

// Catmull-Rom weights of the four cells around a read at fraction f past the second.
inline void cubicWeights(float f, float* q) {
  const float f2 = f * f, f3 = f2 * f;
  q[0] = 0.5f * (2.0f * f2 - f3 - f);
  q[1] = 0.5f * (3.0f * f3 - 5.0f * f2 + 2.0f);
  q[2] = 0.5f * (4.0f * f2 - 3.0f * f3 + f);
  q[3] = 0.5f * (f3 - f2);
}

// out[i] = ((wa a[i] + wb b[i]) + wc c[i]) + wd d[i] for i < n: the bilinear and both
// cubic passes of a window read. Four cells at a time where the machine has the
// registers for it, with the same operations in the same order per cell, so the
// results are the scalar loop's to the bit. There n is rounded up to whole registers
// instead of ending in a scalar tail: up to kLaneSlack floats past n are read from
// each input and written to `out`, so the caller leaves that much room behind each
// and writes the rows of a window in order (a row's extra lanes land on the next
// row's first cells, which that row then writes).
// The four weights of a read; where the machine has four-lane registers, also each in
// every lane: set once per read, not per row.
struct BlendWeights {
  float a, b, c, d;
#ifdef GLYPHBOX_VISION_SSE
  __m128 lanesA, lanesB, lanesC, lanesD;
#endif
  BlendWeights(float wa, float wb, float wc, float wd) : a(wa), b(wb), c(wc), d(wd) {
#ifdef GLYPHBOX_VISION_SSE
    lanesA = _mm_set1_ps(wa);
    lanesB = _mm_set1_ps(wb);
    lanesC = _mm_set1_ps(wc);
    lanesD = _mm_set1_ps(wd);
#endif
  }
};
inline void blendFour([[maybe_unused]] bool simd, float* out, int n, const float* a, const float* b, const float* c, const float* d,
                      const BlendWeights& q) {
#ifdef GLYPHBOX_VISION_SSE
  if (simd) {
    for (int i = 0; i < n; i += 4) {
      __m128 v = _mm_add_ps(_mm_mul_ps(q.lanesA, _mm_loadu_ps(a + i)), _mm_mul_ps(q.lanesB, _mm_loadu_ps(b + i)));
      v = _mm_add_ps(v, _mm_mul_ps(q.lanesC, _mm_loadu_ps(c + i)));
      v = _mm_add_ps(v, _mm_mul_ps(q.lanesD, _mm_loadu_ps(d + i)));
      _mm_storeu_ps(out + i, v);
    }
    return;
  }
#endif
  for (int i = 0; i < n; ++i) out[i] = q.a * a[i] + q.b * b[i] + q.c * c[i] + q.d * d[i];
}

// Solves the symmetric positive definite system a z = b (6 x 6, a and b overwritten);
// false when it is not positive definite.
bool solveSix(float (&a)[6][6], float (&b)[6], float (&z)[6]) {
  for (int c = 0; c < 6; ++c) {
    if (!(a[c][c] > 0.0f)) return false;
    const float inv = 1.0f / a[c][c];
    for (int r = c + 1; r < 6; ++r) {
      const float f = a[r][c] * inv;
      // Column c below the diagonal is not read again: from c + 1 on.
      for (int q = c + 1; q < 6; ++q) a[r][q] -= f * a[c][q];
      b[r] -= f * b[c];
    }
  }
  for (int c = 5; c >= 0; --c) {
    float acc = b[c];
    for (int q = c + 1; q < 6; ++q) acc -= a[c][q] * z[q];
    z[c] = acc / a[c][c];
  }
  return true;
}

}  // namespace

// ---- one window ---------------------------------------------------------------------

// Inverse-compositional Lucas-Kanade, weighted by `before`'s cell weights, with an
// offset term so a change of brightness does not pull the shift.
WindowResult matchWindow(const LumaLevel& before, const LumaLevel& after, const WindowQuery& q) {
  const int cx = q.cx, cy = q.cy, r = q.radius;
  const bool measure = q.depth != MatchDepth::Seed, precise = q.depth == MatchDepth::Precise;
  const float ou = q.pointU, ov = q.pointV;
  const bool simd = q.simd;
  float dx = q.dx, dy = q.dy;
  WindowResult out;
  const int p = before.pad, s = before.stride;
  if (cx - r < -p + 1 || cy - r < -p + 1 || cx + r > before.w + p - 2 || cy + r > before.h + p - 2) return out;

  const int side = 2 * r + 1, count = side * side;
  float t[kMaxWindow + kLaneSlack], wt[kMaxWindow + kLaneSlack], use[kMaxWindow + kLaneSlack];
  // Per cell, for the four-lane loops (1, gx, gy, 0): the window's sums in one
  // register's lanes; for the plain loops the gradients apart.
  [[maybe_unused]] alignas(16) float stepTerms[kMaxWindow + kLaneSlack][4];
  float gx[kMaxWindow], gy[kMaxWindow];
#ifdef GLYPHBOX_VISION_SSE
  // Filled four cells at a time, rows in order, like a window read (see blendFour): the
  // window's rows end at least a row before the padded picture does, so the reads past
  // a row stay inside the level.
  if (simd) {
    const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    for (int j = 0, k = 0; j < side; ++j, k += side) {
      const size_t row = static_cast<size_t>(cy - r + j + p) * s + (cx - r + p);
      for (int i = 0; i < side; i += 4) {
        const __m128 w = _mm_loadu_ps(before.weight.data() + row + i);
        _mm_storeu_ps(t + k + i, _mm_loadu_ps(before.luma.data() + row + i));
        _mm_storeu_ps(wt + k + i, w);
        _mm_storeu_ps(use + k + i, w);
        __m128 c0 = one, c1 = _mm_loadu_ps(before.gradX.data() + row + i);
        __m128 c2 = _mm_loadu_ps(before.gradY.data() + row + i), c3 = zero;
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_store_ps(stepTerms[k + i], c0);
        _mm_store_ps(stepTerms[k + i + 1], c1);
        _mm_store_ps(stepTerms[k + i + 2], c2);
        _mm_store_ps(stepTerms[k + i + 3], c3);
      }
    }
  } else
#endif
  {
    for (int j = 0, k = 0; j < side; ++j) {
      const size_t row = static_cast<size_t>(cy - r + j + p) * s + (cx - r + p);
      for (int i = 0; i < side; ++i, ++k) {
        t[k] = before.luma[row + i];
        wt[k] = use[k] = before.weight[row + i];
        gx[k] = before.gradX[row + i];
        gy[k] = before.gradY[row + i];
      }
    }
  }

  const int as = after.stride, ap = after.pad;
  float patch[kMaxWindow + kLaneSlack];
  // Bilinear reads bias a fractional shift toward whole cells by an amount that
  // depends on the fraction, which shows as jitter on a moving subject; cubic
  // (Catmull-Rom) reads hardly do, and cost three times as much: the match runs
  // bilinear until it converges, then cubic.
  bool cubic = false;
  float rows[(2 * kMaxRadius + 4) * (2 * kMaxRadius + 1) + kLaneSlack];
  float sampledX = 0, sampledY = 0;  // the shift `patch` was read at
  auto sample = [&](float ox, float oy) {
    sampledX = ox;
    sampledY = oy;
    const float bx = std::floor(ox), by = std::floor(oy);
    const int ix = cx - r + static_cast<int>(bx), iy = cy - r + static_cast<int>(by);
    if (ix < -ap || iy < -ap || ix + side >= after.w + ap || iy + side >= after.h + ap) return false;
    const float ax = ox - bx, ay = oy - by;
    if (cubic) {
      if (ix - 1 < -ap || iy - 1 < -ap || ix + side + 1 >= after.w + ap || iy + side + 1 >= after.h + ap) return false;
      float qx[4], qy[4];
      cubicWeights(ax, qx);
      cubicWeights(ay, qy);
      const BlendWeights across(qx[0], qx[1], qx[2], qx[3]);
      const float* a = after.luma.data() + static_cast<size_t>(iy - 1 + ap) * as + (ix - 1 + ap);
      for (int j = 0; j < side + 3; ++j, a += as) blendFour(simd, rows + j * side, side, a, a + 1, a + 2, a + 3, across);
      // The rows lie one after another, as the window's cells do: one pass over all.
      blendFour(simd, patch, count, rows, rows + side, rows + 2 * side, rows + 3 * side,
                BlendWeights(qy[0], qy[1], qy[2], qy[3]));
      return true;
    }
    const BlendWeights corners((1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay);
    const float* a = after.luma.data() + static_cast<size_t>(iy + ap) * as + (ix + ap);
    for (int j = 0; j < side; ++j, a += as) blendFour(simd, patch + j * side, side, a, a + 1, a + as, a + as + 1, corners);
    return true;
  };

  // Gauss-Newton on the shift with the cell weights in `use`; false when the window
  // ran off the picture or the shift ran away.
  bool first = true;
  bool settled = false;  // the last step was below kConvergedSq: `patch` is as good as read at the end
  float sw = 0, sgx = 0, sgy = 0, sxx = 0, syy = 0, sxy = 0;  // sums with the weights in `use`
  bool weightsChanged = true;
  auto solve = [&](int iterations) {
    settled = false;
    if (weightsChanged) {
      sw = sgx = sgy = sxx = syy = sxy = 0;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        // Lanes of (w, w gx, w gy), of those times (1, gx, gy) and of w gx times gy: the
        // six sums, cell after cell in the same order.
        {
          __m128 plain = _mm_setzero_ps(), squares = _mm_setzero_ps(), cross = _mm_setzero_ps();
          auto add = [&](__m128 w, const float* terms) {
            const __m128 g = _mm_load_ps(terms);
            const __m128 v = _mm_mul_ps(w, g);
            plain = _mm_add_ps(plain, v);
            squares = _mm_add_ps(squares, _mm_mul_ps(v, g));
            cross = _mm_add_ps(cross, _mm_mul_ps(v, _mm_shuffle_ps(g, g, _MM_SHUFFLE(0, 0, 2, 1))));
          };
          int k = 0;
          for (; k + 4 <= count; k += 4) {
            const __m128 w = _mm_loadu_ps(use + k);
            add(_mm_shuffle_ps(w, w, 0x00), stepTerms[k]);
            add(_mm_shuffle_ps(w, w, 0x55), stepTerms[k + 1]);
            add(_mm_shuffle_ps(w, w, 0xAA), stepTerms[k + 2]);
            add(_mm_shuffle_ps(w, w, 0xFF), stepTerms[k + 3]);
          }
          for (; k < count; ++k) add(_mm_set1_ps(use[k]), stepTerms[k]);
          alignas(16) float lanes[3][4];
          _mm_store_ps(lanes[0], plain);
          _mm_store_ps(lanes[1], squares);
          _mm_store_ps(lanes[2], cross);
          sw = lanes[0][0];
          sgx = lanes[0][1];
          sgy = lanes[0][2];
          sxx = lanes[1][1];
          syy = lanes[1][2];
          sxy = lanes[2][1];
        }
      } else
#endif
      {
        for (int k = 0; k < count; ++k) {
          const float w = use[k];
          sw += w;
          sgx += w * gx[k];
          sgy += w * gy[k];
          sxx += w * gx[k] * gx[k];
          syy += w * gy[k] * gy[k];
          sxy += w * gx[k] * gy[k];
        }
      }
      weightsChanged = false;
    }
    const float inv = 1.0f / sw;
    // Gradient products with the window's mean gradient taken out: the offset term.
    const float cxx = sxx - sgx * sgx * inv, cyy = syy - sgy * sgy * inv, cxy = sxy - sgx * sgy * inv;
    if (first) {
      const float half = 0.5f * (cxx - cyy);
      out.strength = std::max(0.5f * (cxx + cyy) - std::sqrt(half * half + cxy * cxy), 0.0f) * inv;
      first = false;
    }
    const float hxx = cxx + kRegularise * sw, hyy = cyy + kRegularise * sw;
    const float det = hxx * hyy - cxy * cxy;
    if (!(det > 0.0f)) return false;
    const float invDet = 1.0f / det;
    for (int it = 0; it < iterations; ++it) {
      if (!(std::abs(dx) < 1e4f && std::abs(dy) < 1e4f)) return false;  // NaN or runaway
      if (!sample(dx, dy)) return false;
      float se = 0, sgxe = 0, sgye = 0;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        // The same sums, each in its own lane, cell after cell in the same order.
        {
          __m128 acc = _mm_setzero_ps();
          int k = 0;
          for (; k + 4 <= count; k += 4) {
            const __m128 e = _mm_mul_ps(_mm_loadu_ps(use + k), _mm_sub_ps(_mm_loadu_ps(patch + k), _mm_loadu_ps(t + k)));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(e, e, 0x00), _mm_load_ps(stepTerms[k])));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(e, e, 0x55), _mm_load_ps(stepTerms[k + 1])));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(e, e, 0xAA), _mm_load_ps(stepTerms[k + 2])));
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_shuffle_ps(e, e, 0xFF), _mm_load_ps(stepTerms[k + 3])));
          }
          for (; k < count; ++k)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(use[k] * (patch[k] - t[k])), _mm_load_ps(stepTerms[k])));
          alignas(16) float lanes[4];
          _mm_store_ps(lanes, acc);
          se = lanes[0];
          sgxe = lanes[1];
          sgye = lanes[2];
        }
      } else
#endif
      {
        for (int k = 0; k < count; ++k) {
          const float e = use[k] * (patch[k] - t[k]);
          se += e;
          sgxe += gx[k] * e;
          sgye += gy[k] * e;
        }
      }
      const float mean = se * inv;
      const float bx = sgxe - mean * sgx, by = sgye - mean * sgy;
      const float ddx = (hyy * bx - cxy * by) * invDet;
      const float ddy = (hxx * by - cxy * bx) * invDet;
      dx -= ddx;
      dy -= ddy;
      if (ddx * ddx + ddy * ddy < (cubic || !precise ? kConvergedSq : kNearSq)) {
        settled = true;
        break;
      }
    }
    return std::abs(dx) < 1e4f && std::abs(dy) < 1e4f;
  };
  if (!solve(precise ? kNearIterations : kIterations)) return out;
  // A window across a subject's edge holds two motions; the plain solution lies between
  // them and slides off the subject. Cells that disagree with the solution count less
  // (Cauchy weights on the residual, scaled by the window's mean residual), so the
  // window settles on the motion most of it shows.
  // The coarse level only seeds the fine one: it goes without.
  for (int round = 0; measure && round < kRobustRounds; ++round) {
    if (!sample(dx, dy)) return out;
    float tw = 0, te = 0;
    int k = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      // (w, w e) of four cells at a time, added pair after pair into lanes 0 and 1.
      {
        __m128 acc = _mm_setzero_ps();
        for (; k + 4 <= count; k += 4) {
          const __m128 w = _mm_loadu_ps(wt + k);
          const __m128 we = _mm_mul_ps(w, _mm_sub_ps(_mm_loadu_ps(patch + k), _mm_loadu_ps(t + k)));
          const __m128 lo = _mm_unpacklo_ps(w, we), hi = _mm_unpackhi_ps(w, we);
          acc = _mm_add_ps(acc, lo);
          acc = _mm_add_ps(acc, _mm_movehl_ps(lo, lo));
          acc = _mm_add_ps(acc, hi);
          acc = _mm_add_ps(acc, _mm_movehl_ps(hi, hi));
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, acc);
        tw = lanes[0];
        te = lanes[1];
      }
    }
#endif
    for (; k < count; ++k) {
      tw += wt[k];
      te += wt[k] * (patch[k] - t[k]);
    }
    const float mean = te / tw;
    float spread = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      {
        // The terms four at a time (the lanes past count land in the room behind the
        // arrays), added one after another as before.
        alignas(16) float terms[kMaxWindow + kLaneSlack];
        const __m128 m = _mm_set1_ps(mean), sign = _mm_set1_ps(-0.0f);
        for (k = 0; k < count; k += 4) {
          const __m128 e = _mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(patch + k), _mm_loadu_ps(t + k)), m);
          _mm_store_ps(terms + k, _mm_mul_ps(_mm_loadu_ps(wt + k), _mm_andnot_ps(sign, e)));
        }
        for (k = 0; k < count; ++k) spread += terms[k];
      }
    } else
#endif
    {
      for (k = 0; k < count; ++k) spread += wt[k] * std::abs(patch[k] - t[k] - mean);
    }
    if (spread < tw) break;  // agrees within a level on average: one motion, nothing to settle
    const float scale = 2.0f * spread / tw;
    k = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      {
        const __m128 m = _mm_set1_ps(mean), sc = _mm_set1_ps(scale), one = _mm_set1_ps(1.0f);
        for (; k + 4 <= count; k += 4) {
          const __m128 q = _mm_div_ps(_mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(patch + k), _mm_loadu_ps(t + k)), m), sc);
          _mm_storeu_ps(use + k, _mm_div_ps(_mm_loadu_ps(wt + k), _mm_add_ps(one, _mm_mul_ps(q, q))));
        }
      }
    }
#endif
    for (; k < count; ++k) {
      const float q = (patch[k] - t[k] - mean) / scale;
      use[k] = wt[k] / (1.0f + q * q);
    }
    weightsChanged = true;
    // From the converged shift a few steps do; the precise ones go cubic at once.
    if (!precise && !solve(kIterations / 2)) return out;
  }
  cubic = precise;
  if (cubic && !solve(weightsChanged ? kIterations / 2 : kCubicIterations)) return out;
  if (!(std::abs(dx) < 1e4f && std::abs(dy) < 1e4f)) return out;
  if (!settled && !sample(dx, dy)) return out;
  out.inside = true;
  out.dx = dx;
  out.dy = dy;
  out.pointDx = dx;
  out.pointDy = dy;
  if (!measure) return out;

  // A turning or scaling subject moves the window's cells by different amounts, and
  // the shift fits the motion of its strongest texture, not of the followed point.
  // One Gauss-Newton step of an affine warp about the window's centre, from the shift
  // found, gives the window's deformation and so the shift at the point itself: the
  // residual e = patch - template is about -g . (t + A x) for a residual motion t + A x.
  if (precise) {
    // Weighted sums of the gradient products (xx, xy, yy), the gradients and the
    // gradients times the residual, each times the cell's place (x, y from the centre):
    // per row over x first, then over the rows with y.
    float aw = 0, ae = 0;
    float gx0 = 0, gxX = 0, gxY = 0, gy0 = 0, gyX = 0, gyY = 0;  // w g m
    float ex0 = 0, exX = 0, exY = 0, ey0 = 0, eyX = 0, eyY = 0;  // w g e m
    float p[3][6] = {};  // per product: m = 1, x, y, xx, xy, yy
    for (int j = 0, k = 0; j < side; ++j) {
      const float y = static_cast<float>(j - r);
      float rw = 0, re = 0, rgx = 0, rgxX = 0, rgy = 0, rgyX = 0, rex = 0, rexX = 0, rey = 0, reyX = 0;
      // Per product (xx, xy, yy): its sum, times x, times x^2.
      float rxx = 0, rxxX = 0, rxxXX = 0, rxy = 0, rxyX = 0, rxyXX = 0, ryy = 0, ryyX = 0, ryyXX = 0;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        // The nineteen row sums in lanes: with v = (w, w gx, w gy, w gx) and the products
        // v (1, gx, gy, gy) = (w, xx, yy, xy), each sum adds the scalar loop's terms in
        // its own lane, cell after cell.
        {
          __m128 sv = _mm_setzero_ps(), se = _mm_setzero_ps(), svx = _mm_setzero_ps(), sex = _mm_setzero_ps();
          __m128 sp = _mm_setzero_ps(), spx = _mm_setzero_ps(), spxx = _mm_setzero_ps();
          for (int i = 0; i < side; ++i, ++k) {
            const __m128 x = _mm_set1_ps(static_cast<float>(i - r));
            const __m128 g = _mm_load_ps(stepTerms[k]);
            const __m128 v = _mm_mul_ps(_mm_set1_ps(use[k]), _mm_shuffle_ps(g, g, _MM_SHUFFLE(1, 2, 1, 0)));
            const __m128 ve = _mm_mul_ps(v, _mm_set1_ps(patch[k] - t[k]));
            const __m128 pr = _mm_mul_ps(v, _mm_shuffle_ps(g, g, _MM_SHUFFLE(2, 2, 1, 0)));
            const __m128 prx = _mm_mul_ps(pr, x);
            sv = _mm_add_ps(sv, v);
            se = _mm_add_ps(se, ve);
            svx = _mm_add_ps(svx, _mm_mul_ps(v, x));
            sex = _mm_add_ps(sex, _mm_mul_ps(ve, x));
            sp = _mm_add_ps(sp, pr);
            spx = _mm_add_ps(spx, prx);
            spxx = _mm_add_ps(spxx, _mm_mul_ps(prx, x));
          }
          alignas(16) float lanes[7][4];
          _mm_store_ps(lanes[0], sv);
          _mm_store_ps(lanes[1], se);
          _mm_store_ps(lanes[2], svx);
          _mm_store_ps(lanes[3], sex);
          _mm_store_ps(lanes[4], sp);
          _mm_store_ps(lanes[5], spx);
          _mm_store_ps(lanes[6], spxx);
          rw = lanes[0][0], rgx = lanes[0][1], rgy = lanes[0][2];
          re = lanes[1][0], rex = lanes[1][1], rey = lanes[1][2];
          rgxX = lanes[2][1], rgyX = lanes[2][2];
          rexX = lanes[3][1], reyX = lanes[3][2];
          rxx = lanes[4][1], ryy = lanes[4][2], rxy = lanes[4][3];
          rxxX = lanes[5][1], ryyX = lanes[5][2], rxyX = lanes[5][3];
          rxxXX = lanes[6][1], ryyXX = lanes[6][2], rxyXX = lanes[6][3];
        }
      } else
#endif
      {
        for (int i = 0; i < side; ++i, ++k) {
          const float x = static_cast<float>(i - r);
          const float w = use[k], e = patch[k] - t[k];
          const float wgx = w * gx[k], wgy = w * gy[k];
          const float pxx = wgx * gx[k], pxy = wgx * gy[k], pyy = wgy * gy[k];
          rw += w;
          re += w * e;
          rgx += wgx;
          rgxX += wgx * x;
          rgy += wgy;
          rgyX += wgy * x;
          rex += wgx * e;
          rexX += wgx * e * x;
          rey += wgy * e;
          reyX += wgy * e * x;
          rxx += pxx;
          rxxX += pxx * x;
          rxxXX += pxx * x * x;
          rxy += pxy;
          rxyX += pxy * x;
          rxyXX += pxy * x * x;
          ryy += pyy;
          ryyX += pyy * x;
          ryyXX += pyy * x * x;
        }
      }
      const float rp[3][3] = {{rxx, rxxX, rxxXX}, {rxy, rxyX, rxyXX}, {ryy, ryyX, ryyXX}};
      aw += rw;
      ae += re;
      gx0 += rgx, gxX += rgxX, gxY += rgx * y;
      gy0 += rgy, gyX += rgyX, gyY += rgy * y;
      ex0 += rex, exX += rexX, exY += rex * y;
      ey0 += rey, eyX += reyX, eyY += rey * y;
      for (int q = 0; q < 3; ++q) {
        p[q][0] += rp[q][0];
        p[q][1] += rp[q][1];
        p[q][2] += rp[q][0] * y;
        p[q][3] += rp[q][2];
        p[q][4] += rp[q][1] * y;
        p[q][5] += rp[q][0] * y * y;
      }
    }
    // Unknowns: the residual shift (x, y), then the deformation: the x and y shift per
    // cell of x, then per cell of y. Their cells' gradients: gx, gy, gx x, gy x, gx y, gy y.
    enum { XX = 0, XY = 1, YY = 2 };
    enum { M1 = 0, MX = 1, MY = 2, MXX = 3, MXY = 4, MYY = 5 };
    float a[6][6] = {
        {p[XX][M1], p[XY][M1], p[XX][MX], p[XY][MX], p[XX][MY], p[XY][MY]},
        {0, p[YY][M1], p[XY][MX], p[YY][MX], p[XY][MY], p[YY][MY]},
        {0, 0, p[XX][MXX], p[XY][MXX], p[XX][MXY], p[XY][MXY]},
        {0, 0, 0, p[YY][MXX], p[XY][MXY], p[YY][MXY]},
        {0, 0, 0, 0, p[XX][MYY], p[XY][MYY]},
        {0, 0, 0, 0, 0, p[YY][MYY]},
    };
    const float mean[6] = {gx0, gy0, gxX, gyX, gxY, gyY};
    float b[6] = {ex0, ey0, exX, eyX, exY, eyY}, z[6] = {};
    // The window's mean taken out, as above: the offset term.
    const float inv = 1.0f / aw;
    for (int q = 0; q < 6; ++q) {
      b[q] -= mean[q] * ae * inv;
      for (int c = q; c < 6; ++c) {
        a[q][c] -= mean[q] * mean[c] * inv;
        a[c][q] = a[q][c];
      }
    }
    a[0][0] += kRegularise * aw;
    a[1][1] += kRegularise * aw;
    for (int q = 2; q < 6; ++q) a[q][q] += kDeformationDamping * a[q][q] + 1e-3f * aw;
    bool fits = solveSix(a, b, z) && std::abs(z[0]) < 1.0f && std::abs(z[1]) < 1.0f;
    for (int q = 2; q < 6; ++q) fits = fits && std::abs(z[q]) < kMaxDeformation;
    if (fits) {
      out.pointDx = sampledX - (z[0] + z[2] * ou + z[4] * ov);
      out.pointDy = sampledY - (z[1] + z[3] * ou + z[5] * ov);
    }
  }

  float mw = 0, st = 0, stt = 0, sp = 0, spp = 0, stp = 0;
  int k = 0;
#ifdef GLYPHBOX_VISION_SSE
  if (simd) {
    // The products of four cells at a time, turned so that each register holds one
    // cell's (w, w t, w p, w t t) or (w p p, w t p): each sum adds the scalar loop's
    // terms in its own lane, cell after cell.
    {
      __m128 sums = _mm_setzero_ps(), cross = _mm_setzero_ps();
      for (; k + 4 <= count; k += 4) {
        __m128 w = _mm_loadu_ps(wt + k);
        const __m128 tk = _mm_loadu_ps(t + k), pk = _mm_loadu_ps(patch + k);
        __m128 wtk = _mm_mul_ps(w, tk), wpk = _mm_mul_ps(w, pk), wtt = _mm_mul_ps(wtk, tk);
        const __m128 wpp = _mm_mul_ps(wpk, pk), wtp = _mm_mul_ps(wtk, pk);
        _MM_TRANSPOSE4_PS(w, wtk, wpk, wtt);
        sums = _mm_add_ps(sums, w);
        sums = _mm_add_ps(sums, wtk);
        sums = _mm_add_ps(sums, wpk);
        sums = _mm_add_ps(sums, wtt);
        const __m128 lo = _mm_unpacklo_ps(wpp, wtp), hi = _mm_unpackhi_ps(wpp, wtp);
        cross = _mm_add_ps(cross, lo);
        cross = _mm_add_ps(cross, _mm_movehl_ps(lo, lo));
        cross = _mm_add_ps(cross, hi);
        cross = _mm_add_ps(cross, _mm_movehl_ps(hi, hi));
      }
      alignas(16) float lanes[2][4];
      _mm_store_ps(lanes[0], sums);
      _mm_store_ps(lanes[1], cross);
      mw = lanes[0][0], st = lanes[0][1], sp = lanes[0][2], stt = lanes[0][3];
      spp = lanes[1][0], stp = lanes[1][1];
    }
  }
#endif
  for (; k < count; ++k) {
    const float w = wt[k];
    mw += w;
    st += w * t[k];
    stt += w * t[k] * t[k];
    sp += w * patch[k];
    spp += w * patch[k] * patch[k];
    stp += w * t[k] * patch[k];
  }
  const float inv = 1.0f / mw;
  const float vt = std::max(stt - st * st * inv, 0.0f);
  const float vp = std::max(spp - sp * sp * inv, 0.0f);
  out.templateSpread = std::sqrt(vt * inv);
  out.patchSpread = std::sqrt(vp * inv);
  out.correlation = vt > 0.0f && vp > 0.0f ? (stp - st * sp * inv) / std::sqrt(vt * vp) : 0.0f;
  return out;
}

// ---- following a point --------------------------------------------------------------

bool followPoint(const LumaLevel (&before)[2], const LumaLevel (&after)[2], float predictU, float predictV,
                 FollowDepth depth, bool simd, PointMotion& m) {
  float su = predictU, sv = predictV;
  if (depth == FollowDepth::Pyramid) {
    // Level-1 cell x spans level-0 cells [2x, 2x + 2): halve positions and shifts.
    WindowQuery coarse;
    coarse.cx = static_cast<int>(std::floor(m.u * 0.5f));
    coarse.cy = static_cast<int>(std::floor(m.v * 0.5f));
    coarse.radius = kRadius1;
    coarse.dx = predictU * 0.5f;
    coarse.dy = predictV * 0.5f;
    coarse.simd = simd;
    const WindowResult c = matchWindow(before[1], after[1], coarse);
    if (c.inside) {
      su = c.dx * 2.0f;
      sv = c.dy * 2.0f;
    }
  }
  WindowQuery fine;
  fine.cx = static_cast<int>(std::floor(m.u));
  fine.cy = static_cast<int>(std::floor(m.v));
  fine.radius = kRadius0;
  fine.dx = su;
  fine.dy = sv;
  fine.depth = depth == FollowDepth::Pyramid ? MatchDepth::Precise : MatchDepth::Measured;
  fine.simd = simd;
  // Level-0 cell x holds the mean over [x, x + 1), read at x + 0.5.
  fine.pointU = m.u - 0.5f - static_cast<float>(fine.cx);
  fine.pointV = m.v - 0.5f - static_cast<float>(fine.cy);
  const WindowResult r = matchWindow(before[0], after[0], fine);
  m.strength = r.strength;
  if (!r.inside) return false;
  const float offU = r.dx - predictU, offV = r.dy - predictV;
  if (offU * offU + offV * offV > kMaxCorrection * kMaxCorrection) return false;
  const bool held = r.templateSpread < kFlatWindow && r.patchSpread < 2.0f * kFlatWindow;
  if (!held && !(r.correlation >= kMinCorrelation)) return false;
  m.du = r.pointDx;
  m.dv = r.pointDy;
  return true;
}

}  // namespace fx
