// Anchor tracker: each readback, every anchor predicts where its picture point went
// (its last displacement per second) and refines that by matching the grid around it
// (Lucas-Kanade on a two-level pyramid, sub-cell precision); its shown position trails
// the point through the "Smoothing" filter. A cut, a failed match, a contest with an
// older anchor or a long stay off the mask retires it. New points (corner response,
// seeded scatter inside the mask, one per spacing bin) go only where no anchor is; the
// hash places new points and never moves existing ones. No GL, no allocation once the
// grid size and the anchor count have settled.
//
// Sections: helpers | pyramid | window matching | bookkeeping | updateAnchors
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fx/hash.h"
#include "fx/vision/vision_core.h"
#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

// ---- helpers ---------------------------------------------------------------------

// Length of (x, y) with exactly rounded operations only: std::hypot may differ in the
// last bit between C libraries, and the Windows build must decide as the Linux one.
float length(float x, float y) { return std::sqrt(x * x + y * y); }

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

// Time bucket of the scatter draw: trunc(time / 2), wrapped into 32 bits.
uint32_t scatterEpoch(double time) {
  double t = std::trunc(time * 0.5);
  if (!(std::abs(t) < 9.0e18)) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

// Seconds an anchor may go unmatched (lose contests, or stay away from the mask while
// anchors are restricted to it) before it is retired; 0.3 s when the picture has no
// structure at all.
constexpr float kLostLimit = 0.35f;
constexpr float kNoStructureLimit = 0.3f;
// Two anchor points closer than this (cells) follow the same picture: one too many.
constexpr float kContestCells = 0.5f;
// An anchor shown moving faster than this (cells per second, 16 px/s at 1280 x 720)
// follows a moving subject: the background is not learnt around it, nor for
// kHoldSeconds after. Nor around an anchor on the mask that came from elsewhere (see
// below): a subject that stopped stays subject instead of becoming background and
// leaving a ghost when it moves on. Points born on a ghost never travel.
constexpr float kMovingCellsPerSecond = 2.0f;
// Share of each update's step that the shown velocity takes on. The shown position is
// predicted with it, so a velocity that lags a subject bobbing up and down (a walk)
// puts the lag into every shown step; 0.7 follows such a change within two updates.
constexpr float kShownVelocityBlend = 0.7f;
constexpr float kHoldSeconds = 1.0f;
// A subject that stops becomes background after a few seconds and leaves the mask.
// Its anchors stay when they came from elsewhere (at least kTravelSpacings spacings
// from where they were born) and rested on the mask for kSettleSeconds before it let
// go: points that slid off a moving subject, or sat on a ghost, do neither.
constexpr float kTravelSpacings = 2.0f;
constexpr float kSettleSeconds = 1.0f;

// ---- pyramid -----------------------------------------------------------------------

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
// Floats a four-lane blend may read or write past the cells it was asked for (see
// blendFour).
constexpr int kLaneSlack = 3;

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
void finishLevel(LumaLevel& level) {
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
    const __m128 half = _mm_set1_ps(0.5f);
    for (; i + 5 <= row + s; i += 4) {
      _mm_storeu_ps(gx + i, _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(v + i + 1), _mm_loadu_ps(v + i - 1))));
      _mm_storeu_ps(gy + i, _mm_mul_ps(half, _mm_sub_ps(_mm_loadu_ps(v + i + s), _mm_loadu_ps(v + i - s))));
    }
#endif
    for (; i + 1 < row + s; ++i) {
      gx[i] = 0.5f * (v[i + 1] - v[i - 1]);
      gy[i] = 0.5f * (v[i + s] - v[i - s]);
    }
  }
}

// Level 0: the L bytes, lightly blurred ([1 2 1] each way). The grid is a box average
// of the input; the blur keeps the reads of a fractional shift from locking onto
// whole cells, which would show as jitter. Weights from the mask when given: 1 well
// inside it, kOffMaskWeight elsewhere.
void buildBaseLevel(LumaLevel& level, const uint8_t* cells, const uint8_t* mask, int w, int h) {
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
      for (; x + 16 + kOutlineCells <= w; x += 16) {
        __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x - kOutlineCells));
        for (int k = 1 - kOutlineCells; k <= kOutlineCells; ++k)
          least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x + k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), least);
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
    const __m128 two = _mm_set1_ps(2.0f), quarter = _mm_set1_ps(0.25f);
    for (; x + 4 <= w; x += 4) {
      const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(above + x), _mm_mul_ps(two, _mm_loadu_ps(saved + x))),
                                    _mm_loadu_ps(below + x));
      _mm_storeu_ps(here + x, _mm_mul_ps(sum, quarter));
    }
#endif
    for (; x < w; ++x) here[x] = (above[x] + 2.0f * saved[x] + below[x]) * 0.25f;
    std::swap(above, saved);
  }
  finishLevel(level);
}

// Level 1: 2 x 2 averages of level 0 (an odd last row or column averages with its
// replicated padding); a cell weighs as its heaviest quarter.
void buildCoarseLevel(LumaLevel& coarse, const LumaLevel& fine) {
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
  finishLevel(coarse);
}

// ---- window matching -------------------------------------------------------------------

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
// A window whose weakest gradient power is below this (levels^2 per cell^2, about
// two levels per cell) cannot tell a shift along that direction by itself: its
// prediction comes from its well-textured neighbours instead.
constexpr float kWeakWindow = 4.0f;
// A window flatter than this (standard deviation, levels) cannot be matched, only
// kept where the prediction put it.
constexpr float kFlatWindow = 2.0f;
// Correlation a textured window needs with the picture where it landed.
constexpr float kMinCorrelation = 0.6f;
// Level-0 cells the match may move away from the prediction: beyond this it found
// some other picture.
constexpr float kMaxCorrection = 4.0f;

struct WindowResult {
  bool inside = false;       // the window stayed within the padded picture
  float strength = 0;        // weakest gradient power of the window, levels^2 per cell^2
  float templateSpread = 0;  // weighted standard deviation of the window in `before`, levels
  float patchSpread = 0;     // the same where it landed in `after`
  float correlation = 0;     // weighted zero-mean normalised correlation of the two
  float pointDx = 0, pointDy = 0;  // the shift at the followed point, cells
};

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
#ifdef GLYPHBOX_VISION_SSE
// The four weights of a read, each in every lane: set once per read, not per row.
struct BlendWeights {
  __m128 a, b, c, d;
  BlendWeights(float wa, float wb, float wc, float wd)
      : a(_mm_set1_ps(wa)), b(_mm_set1_ps(wb)), c(_mm_set1_ps(wc)), d(_mm_set1_ps(wd)) {}
};
inline void blendFour(float* out, int n, const float* a, const float* b, const float* c, const float* d,
                      const BlendWeights& q) {
  for (int i = 0; i < n; i += 4) {
    __m128 v = _mm_add_ps(_mm_mul_ps(q.a, _mm_loadu_ps(a + i)), _mm_mul_ps(q.b, _mm_loadu_ps(b + i)));
    v = _mm_add_ps(v, _mm_mul_ps(q.c, _mm_loadu_ps(c + i)));
    v = _mm_add_ps(v, _mm_mul_ps(q.d, _mm_loadu_ps(d + i)));
    _mm_storeu_ps(out + i, v);
  }
}
#else
struct BlendWeights {
  float a, b, c, d;
  BlendWeights(float wa, float wb, float wc, float wd) : a(wa), b(wb), c(wc), d(wd) {}
};
inline void blendFour(float* out, int n, const float* a, const float* b, const float* c, const float* d,
                      const BlendWeights& q) {
  for (int i = 0; i < n; ++i) out[i] = q.a * a[i] + q.b * b[i] + q.c * c[i] + q.d * d[i];
}
#endif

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

// Finds the shift (dx, dy), in cells of this level and starting from the values
// given, that carries the window of `before` centred on cell (cx, cy) onto `after`:
// inverse-compositional Lucas-Kanade, weighted by `before`'s cell weights, with an
// offset term so a change of brightness does not pull the shift. With `measure` (the
// fine level) it also settles on the motion most of the window shows and measures the
// fit; with `precise` as well it ends with cubic reads and finds the shift at the
// followed point, (ou, ov) cells from the window's centre, in pointDx, pointDy.
WindowResult matchWindow(const LumaLevel& before, const LumaLevel& after, int cx, int cy, int r, float& dx,
                         float& dy, bool measure, bool precise, float ou, float ov) {
  WindowResult out;
  const int p = before.pad, s = before.stride;
  if (cx - r < -p + 1 || cy - r < -p + 1 || cx + r > before.w + p - 2 || cy + r > before.h + p - 2) return out;

  const int side = 2 * r + 1, count = side * side;
  float t[kMaxWindow + kLaneSlack], wt[kMaxWindow + kLaneSlack], use[kMaxWindow + kLaneSlack];
#ifdef GLYPHBOX_VISION_SSE
  // Per cell (1, gx, gy, 0): the window's sums in one register's lanes. Filled four
  // cells at a time, rows in order, like a window read (see blendFour): the window's
  // rows end at least a row before the padded picture does, so the reads past a row
  // stay inside the level.
  alignas(16) float stepTerms[kMaxWindow + kLaneSlack][4];
  {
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
  }
#else
  float gx[kMaxWindow], gy[kMaxWindow];
  for (int j = 0, k = 0; j < side; ++j) {
    const size_t row = static_cast<size_t>(cy - r + j + p) * s + (cx - r + p);
    for (int i = 0; i < side; ++i, ++k) {
      t[k] = before.luma[row + i];
      wt[k] = use[k] = before.weight[row + i];
      gx[k] = before.gradX[row + i];
      gy[k] = before.gradY[row + i];
    }
  }
#endif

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
      for (int j = 0; j < side + 3; ++j, a += as) blendFour(rows + j * side, side, a, a + 1, a + 2, a + 3, across);
      // The rows lie one after another, as the window's cells do: one pass over all.
      blendFour(patch, count, rows, rows + side, rows + 2 * side, rows + 3 * side,
                BlendWeights(qy[0], qy[1], qy[2], qy[3]));
      return true;
    }
    const BlendWeights corners((1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay);
    const float* a = after.luma.data() + static_cast<size_t>(iy + ap) * as + (ix + ap);
    for (int j = 0; j < side; ++j, a += as) blendFour(patch + j * side, side, a, a + 1, a + as, a + as + 1, corners);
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
#else
      for (int k = 0; k < count; ++k) {
        const float w = use[k];
        sw += w;
        sgx += w * gx[k];
        sgy += w * gy[k];
        sxx += w * gx[k] * gx[k];
        syy += w * gy[k] * gy[k];
        sxy += w * gx[k] * gy[k];
      }
#endif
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
#else
      for (int k = 0; k < count; ++k) {
        const float e = use[k] * (patch[k] - t[k]);
        se += e;
        sgxe += gx[k] * e;
        sgye += gy[k] * e;
      }
#endif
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
#endif
    for (; k < count; ++k) {
      tw += wt[k];
      te += wt[k] * (patch[k] - t[k]);
    }
    const float mean = te / tw;
    float spread = 0;
#ifdef GLYPHBOX_VISION_SSE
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
#else
    for (k = 0; k < count; ++k) spread += wt[k] * std::abs(patch[k] - t[k] - mean);
#endif
    if (spread < tw) break;  // agrees within a level on average: one motion, nothing to settle
    const float scale = 2.0f * spread / tw;
    k = 0;
#ifdef GLYPHBOX_VISION_SSE
    {
      const __m128 m = _mm_set1_ps(mean), sc = _mm_set1_ps(scale), one = _mm_set1_ps(1.0f);
      for (; k + 4 <= count; k += 4) {
        const __m128 q = _mm_div_ps(_mm_sub_ps(_mm_sub_ps(_mm_loadu_ps(patch + k), _mm_loadu_ps(t + k)), m), sc);
        _mm_storeu_ps(use + k, _mm_div_ps(_mm_loadu_ps(wt + k), _mm_add_ps(one, _mm_mul_ps(q, q))));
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
#else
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
#endif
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

// Follows one picture point from `before` to `after`: m.u, m.v in level-0 cells (cell
// x spans [x, x + 1)); the prediction in cells. The coarse level runs first, and the
// fine one ends precise, unless `fineOnly` (a weak window matched again from its
// neighbours' motion: it cannot tell its shift that finely anyway); on success m.du,
// m.dv hold the shift and the result is true.
bool followPoint(const LumaLevel* before, const LumaLevel* after, float predictU, float predictV, bool fineOnly,
                 PointMotion& m) {
  float su = predictU, sv = predictV;
  if (!fineOnly) {
    // Level-1 cell x spans level-0 cells [2x, 2x + 2): halve positions and shifts.
    float cu = predictU * 0.5f, cv = predictV * 0.5f;
    const int cx1 = static_cast<int>(std::floor(m.u * 0.5f)), cy1 = static_cast<int>(std::floor(m.v * 0.5f));
    if (matchWindow(before[1], after[1], cx1, cy1, kRadius1, cu, cv, false, false, 0.0f, 0.0f).inside) {
      su = cu * 2.0f;
      sv = cv * 2.0f;
    }
  }
  const int cx = static_cast<int>(std::floor(m.u)), cy = static_cast<int>(std::floor(m.v));
  // Level-0 cell x holds the mean over [x, x + 1), read at x + 0.5.
  const WindowResult r = matchWindow(before[0], after[0], cx, cy, kRadius0, su, sv, true, !fineOnly, m.u - 0.5f - static_cast<float>(cx),
                                     m.v - 0.5f - static_cast<float>(cy));
  m.strength = r.strength;
  if (!r.inside) return false;
  const float offU = su - predictU, offV = sv - predictV;
  if (offU * offU + offV * offV > kMaxCorrection * kMaxCorrection) return false;
  const bool held = r.templateSpread < kFlatWindow && r.patchSpread < 2.0f * kFlatWindow;
  if (!held && !(r.correlation >= kMinCorrelation)) return false;
  m.du = r.pointDx;
  m.dv = r.pointDy;
  return true;
}

}  // namespace

// ---- bookkeeping -------------------------------------------------------------------

void VisionCore::holdAroundAnchors() {
  const size_t n = gridW > 0 && gridH > 0 ? static_cast<size_t>(gridW) * gridH : 0;
  held.assign(n, 0);
  if (n == 0 || tracks.size() != anchors.size() || frameW <= 0 || frameH <= 0) return;
  const float sx = static_cast<float>(frameW) / static_cast<float>(gridW);
  const float sy = static_cast<float>(frameH) / static_cast<float>(gridH);
  float g = static_cast<float>(std::max(gridW, gridH)) * config.anchorSpacing;
  if (!(g >= 1.0f)) g = 1.0f;
  // Anchors lie about one spacing apart: squares of that half-width close the gaps.
  const int reach = static_cast<int>(std::lround(g));
  for (size_t i = 0; i < anchors.size(); ++i) {
    const AnchorTrack& t = tracks[i];
    if (t.offSubject > 0.0f || anchors[i].lost > 0.0f) continue;
    // Moving now (or a moment ago), or came from elsewhere and rests on the subject.
    const float travel = length((t.fx - t.bx) / sx, (t.fy - t.by) / sy);
    if (t.holding <= 0.0f && travel < kTravelSpacings * g) continue;
    const int cx = std::clamp(static_cast<int>(std::floor(t.fx / sx)), 0, gridW - 1);
    const int cy = std::clamp(static_cast<int>(std::floor(t.fy / sy)), 0, gridH - 1);
    for (int y = std::max(cy - reach, 0); y <= std::min(cy + reach, gridH - 1); ++y) {
      uint8_t* row = held.data() + static_cast<size_t>(y) * gridW;
      std::fill(row + std::max(cx - reach, 0), row + std::min(cx + reach, gridW - 1) + 1, uint8_t{1});
    }
  }
}

void VisionCore::ageAnchors(float dt) {
  const float step = clampStep(dt);
  for (Anchor& a : anchors) a.age += step;
  // The next update's motion spans these frames too.
  idleTime = std::min(idleTime + step, 1.0f);
}

namespace {

// Removes, from both lists, every anchor for which drop(index) holds; keeps the order.
template <typename Drop>
void retireAnchors(std::vector<Anchor>& anchors, std::vector<AnchorTrack>& tracks, Drop drop) {
  size_t kept = 0;
  for (size_t i = 0; i < anchors.size(); ++i) {
    if (drop(i)) continue;
    if (kept != i) {
      anchors[kept] = anchors[i];
      tracks[kept] = tracks[i];
    }
    ++kept;
  }
  anchors.resize(kept);
  tracks.resize(kept);
}

// Tracks for anchors that were set from outside (tests, a copied list): the point
// starts where the anchor is shown and moves as it did.
void syncTracks(const std::vector<Anchor>& anchors, std::vector<AnchorTrack>& tracks) {
  bool same = tracks.size() == anchors.size();
  for (size_t i = 0; same && i < anchors.size(); ++i) same = tracks[i].id == anchors[i].id;
  if (same) return;
  std::vector<AnchorTrack> fresh(anchors.size());
  size_t t = 0;
  for (size_t i = 0; i < anchors.size(); ++i) {
    const Anchor& a = anchors[i];
    while (t < tracks.size() && tracks[t].id < a.id) ++t;
    if (t < tracks.size() && tracks[t].id == a.id) {
      fresh[i] = tracks[t];
    } else {
      fresh[i].id = a.id;
      fresh[i].fx = fresh[i].bx = a.x;
      fresh[i].fy = fresh[i].by = a.y;
      fresh[i].fvx = a.vx;
      fresh[i].fvy = a.vy;
    }
  }
  tracks.swap(fresh);
}

}  // namespace

// ---- updateAnchors ---------------------------------------------------------------------

void VisionCore::updateAnchors(float dt, float motionSpan) {
  const float step = clampStep(dt);
  // The motion since the last update also spans the frames without a readback.
  const float span = motionSpan >= 0.0f ? motionSpan : step + idleTime;
  idleTime = 0.0f;
  const int w = gridW, h = gridH;
  const size_t n = w > 0 && h > 0 ? static_cast<size_t>(w) * h : 0;
  const bool usable = n > 0 && cellsMatchGrid();
  const bool restricted = config.anchorsOnSubject && coverage > 0.002f && mask.size() == n;

  syncTracks(anchors, tracks);
  if (pictureCut) {
    // A new shot: nothing the old anchors followed is in it. Elements on them end and
    // new ones spawn on the new picture's points below.
    anchors.clear();
    tracks.clear();
    previousValid = false;
    pictureCut = false;
  }

  // The picture to follow into; a flat one (black, one colour) holds nothing to
  // follow and is not kept as the picture to follow from.
  const bool flat = !usable || cellsAreFlat();
  if (usable) {
    buildBaseLevel(currentLevels[0], cells.data(), restricted ? mask.data() : nullptr, w, h);
    buildCoarseLevel(currentLevels[1], currentLevels[0]);
  }
  auto keepPicture = [&] {
    if (!usable || flat) return;
    std::swap(previousLevels[0], currentLevels[0]);
    std::swap(previousLevels[1], currentLevels[1]);
    showedBackground.assign(showsBackground.begin(), showsBackground.end());
    previousValid = true;
  };

  // ---- corner response: smaller eigenvalue of the 3 x 3 structure tensor ----------
  float rmax = 0.0f;
  if (usable) {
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
#else
        for (; x + 1 < w; ++x)
          if (row[x] != 0) {
            first = std::min(first, x);
            last = x;
          }
#endif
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
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, rmaxLanes);
    for (float lane : lanes) rmax = std::max(rmax, lane);
#endif
  }

  // ---- no structure: nothing to follow, let the anchors run out ----------------------
  if (!usable || h < 3 || !(rmax > 0.0f)) {
    for (Anchor& a : anchors) a.lost += span;
    retireAnchors(anchors, tracks, [&](size_t i) { return anchors[i].lost > kNoStructureLimit; });
    keepPicture();
    return;
  }

  // ---- follow: predict each point, refine it on the grid -----------------------------
  const float sx = static_cast<float>(frameW) / static_cast<float>(w);  // pixels per cell
  const float sy = static_cast<float>(frameH) / static_cast<float>(h);
  const bool canFollow = !flat && previousValid && sx > 0.0f && sy > 0.0f && previousLevels[0].w == w &&
                         previousLevels[0].h == h;
  float g = static_cast<float>(std::max(w, h)) * config.anchorSpacing;
  if (!(g >= 1.0f)) g = 1.0f;
  motions.resize(anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) {
    PointMotion& m = motions[i];
    const AnchorTrack& t = tracks[i];
    anchors[i].age += step;
    m = PointMotion{};
    if (!canFollow) {
      // A flat picture, or none to compare with: hold still, neither found nor lost.
      m.state = 2;
      continue;
    }
    m.u = t.fx / sx;
    m.v = t.fy / sy;
    m.state = followPoint(previousLevels, currentLevels, t.fvx * span / sx, t.fvy * span / sy, false, m) ? 1 : 0;
  }
  // True when the cells around the point showed the background in both pictures (see
  // below, where such points are held still).
  auto onRoom = [&](const PointMotion& m) {
    const int cx = static_cast<int>(std::floor(m.u)), cy = static_cast<int>(std::floor(m.v));
    bool room = true;
    for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, h - 1) && room; ++j)
      for (int k = std::max(cx - 1, 0); k <= std::min(cx + 1, w - 1) && room; ++k) {
        const size_t c = static_cast<size_t>(j) * w + k;
        room = showedBackground[c] && showsBackground[c];
      }
    return room;
  };
  const bool roomKnown = showedBackground.size() == n && showsBackground.size() == n;
  // A window that is flat, or an edge, cannot tell (all of) its shift: inside a plain
  // part of a subject the point would stay behind while the subject moves on. Such
  // points take the mean shift of the well-textured points around them as their
  // prediction (nearer ones count more) and match again from there.
  if (canFollow) {
    const float reach = 4.0f * g;  // cells
    // The well-textured found points, in order; the points matched again below stay
    // weak, so the list holds through the loop.
    guides.clear();
    guides.reserve(motions.size());
    for (const PointMotion& o : motions)
      if (o.state == 1 && o.strength >= kWeakWindow) guides.push_back(o);
    for (size_t i = 0; i < anchors.size(); ++i) {
      PointMotion& m = motions[i];
      if (m.strength >= kWeakWindow) continue;
      // A point on the still room is held below whatever this match finds, and a weak
      // point guides no other: its match would change nothing.
      if (roomKnown && onRoom(m)) continue;
      float sumW = 0, sumU = 0, sumV = 0;
      for (const PointMotion& o : guides) {
        const float du = o.u - m.u, dv = o.v - m.v;
        const float d2 = du * du + dv * dv;
        if (d2 > reach * reach) continue;
        const float wgt = 1.0f / (1.0f + d2 / (g * g));
        sumW += wgt;
        sumU += wgt * o.du;
        sumV += wgt * o.dv;
      }
      if (sumW <= 0.0f) continue;
      PointMotion again = m;
      if (followPoint(previousLevels, currentLevels, sumU / sumW, sumV / sumW, true, again)) {
        again.strength = m.strength;  // still weak: it must not guide others
        again.state = 1;
        m = again;
      }
    }
  }

  // A point whose surroundings showed the background in both pictures lies on the still
  // room: whatever moves at the edge of its window (a subject passing by, the motion a
  // plain window would borrow or keep from its last step), it stays where it is.
  if (canFollow && showedBackground.size() == n && showsBackground.size() == n) {
    for (PointMotion& m : motions) {
      if (m.state == 2 || !onRoom(m)) continue;
      m.du = m.dv = 0.0f;
      m.state = 1;
    }
  }

  // Points and shown positions. The shown position is predicted by its own velocity
  // and pulled toward the point by the smoothing share, so steady motion is followed
  // without lag while the share still calms the jitter of the match. Retention is the
  // part of the way not covered in 1/60 s, 1 - (1 - 0.85 x smoothing), kept in that
  // form: in single precision it rounds 0.85 x smoothing to the spacing of numbers
  // near 1, and writing 0.85 x smoothing alone would change the last bits of the share
  // and so every shown position.
  const float retention = 1.0f - (1.0f - 0.85f * clamp01(config.smoothing));
  const float share = 1.0f - std::pow(retention, std::max(60.0f * span, 0.05f));
  for (size_t i = 0; i < anchors.size(); ++i) {
    Anchor& a = anchors[i];
    AnchorTrack& t = tracks[i];
    const PointMotion& m = motions[i];
    if (m.state == 2) continue;
    const float ox = a.x, oy = a.y;
    if (m.state == 1) {
      const float nx = t.fx + m.du * sx, ny = t.fy + m.dv * sy;
      if (span > 1e-4f) {
        t.fvx = (nx - t.fx) / span;
        t.fvy = (ny - t.fy) / span;
      }
      t.fx = nx;
      t.fy = ny;
      const float px = a.x + a.vx * span, py = a.y + a.vy * span;
      a.x = px + (t.fx - px) * share;
      a.y = py + (t.fy - py) * share;
      if (span > 1e-4f) {
        a.vx += ((a.x - ox) / span - a.vx) * kShownVelocityBlend;
        a.vy += ((a.y - oy) / span - a.vy) * kShownVelocityBlend;
      }
      t.holding = length(a.vx / sx, a.vy / sy) > kMovingCellsPerSecond ? kHoldSeconds
                                                                           : std::max(t.holding - span, 0.0f);
    } else {
      t.holding = std::max(t.holding - span, 0.0f);
      // Not found: coast, in case it was only hidden for a moment.
      t.fx += t.fvx * span;
      t.fy += t.fvy * span;
      a.x += a.vx * span;
      a.y += a.vy * span;
    }
  }

  // Points born on the first picture of the history that were moving at once, and went
  // away, show where that picture caught a moving subject: the background there is that
  // subject, no background to keep. (A point of the still room that a subject passing
  // later carries along is no such point.)
  if (firstPictureLeft.size() == n && sx > 0.0f && sy > 0.0f) {
    const int reach = static_cast<int>(std::lround(g));
    for (size_t i = 0; i < tracks.size(); ++i) {
      AnchorTrack& t = tracks[i];
      if (t.firstPicture == 1) {
        const PointMotion& m = motions[i];
        const bool moving = m.state == 1 && span > 1e-4f && length(m.du, m.dv) > kMovingCellsPerSecond * span;
        if (moving) t.firstPicture = 2;
        else if (m.state == 1 || historyCount > 1) t.firstPicture = 0;
      }
      if (t.firstPicture != 2 || length((t.fx - t.bx) / sx, (t.fy - t.by) / sy) < kTravelSpacings * g) continue;
      t.firstPicture = 3;
      const int bx = std::clamp(static_cast<int>(std::floor(t.bx / sx)), 0, w - 1);
      const int by = std::clamp(static_cast<int>(std::floor(t.by / sy)), 0, h - 1);
      for (int y = std::max(by - reach, 0); y <= std::min(by + reach, h - 1); ++y) {
        uint8_t* row = firstPictureLeft.data() + static_cast<size_t>(y) * w;
        std::fill(row + std::max(bx - reach, 0), row + std::min(bx + reach, w - 1) + 1, uint8_t{1});
      }
    }
  }

  // ---- contests: one picture point, one anchor ----------------------------------------
  // Points run together when a subject shrinks or one part covers another. The older
  // anchor keeps the point; of two equally old ones, the lower id (created first, until the ids wrap).
  if (config.maxAnchors > 0) ageOrder.reserve(std::min<size_t>(static_cast<size_t>(config.maxAnchors), 4096));
  ageOrder.resize(anchors.size());
  for (size_t i = 0; i < anchors.size(); ++i) ageOrder[i] = static_cast<int32_t>(i);
  std::sort(ageOrder.begin(), ageOrder.end(), [&](int32_t a, int32_t b) {
    return anchors[a].age != anchors[b].age ? anchors[a].age > anchors[b].age : a < b;
  });
  // Every cell holds -1 between updates: the contests below put back what they claimed.
  if (claims.size() != n) claims.assign(n, -1);
  auto cellOf = [&](const AnchorTrack& t, int& cx, int& cy) {
    cx = std::clamp(static_cast<int>(std::floor(t.fx / sx)), 0, w - 1);
    cy = std::clamp(static_cast<int>(std::floor(t.fy / sy)), 0, h - 1);
  };
  if (canFollow) {
    for (int32_t idx : ageOrder) {
      if (motions[idx].state != 1) continue;
      const AnchorTrack& t = tracks[idx];
      int cx, cy;
      cellOf(t, cx, cy);
      bool beaten = false;
      for (int j = std::max(cy - 1, 0); j <= std::min(cy + 1, h - 1) && !beaten; ++j) {
        for (int k = std::max(cx - 1, 0); k <= std::min(cx + 1, w - 1); ++k) {
          const int32_t other = claims[static_cast<size_t>(j) * w + k];
          if (other < 0) continue;
          const float ddx = (tracks[other].fx - t.fx) / sx, ddy = (tracks[other].fy - t.fy) / sy;
          if (ddx * ddx + ddy * ddy < kContestCells * kContestCells) {
            beaten = true;
            break;
          }
        }
      }
      if (beaten) {
        motions[idx].state = 0;
        continue;
      }
      int32_t& claim = claims[static_cast<size_t>(cy) * w + cx];
      if (claim < 0) claim = idx;
    }
    for (int32_t idx : ageOrder) {
      if (motions[idx].state != 1) continue;
      int cx, cy;
      cellOf(tracks[idx], cx, cy);
      claims[static_cast<size_t>(cy) * w + cx] = -1;
    }
  }
  // ---- the subject: anchors restricted to the mask must stay near it ---------------------
  for (size_t i = 0; i < anchors.size(); ++i) {
    AnchorTrack& t = tracks[i];
    if (!restricted || sx <= 0.0f || sy <= 0.0f) {
      t.offSubject = 0.0f;
      continue;
    }
    // The mask is already grown by a cell: the point's own cell must be on it.
    int cx, cy;
    cellOf(t, cx, cy);
    const bool resting = length(anchors[i].vx / sx, anchors[i].vy / sy) <= kMovingCellsPerSecond;
    if (mask[static_cast<size_t>(cy) * w + cx] != 0) {
      t.offSubject = 0.0f;
      t.settled = resting ? t.settled + span : 0.0f;
      continue;
    }
    if (!resting) t.settled = 0.0f;
    const float travel = length((t.fx - t.bx) / sx, (t.fy - t.by) / sy);
    const bool stopped = t.settled >= kSettleSeconds && travel >= kTravelSpacings * g && motions[i].state == 1;
    t.offSubject = stopped ? 0.0f : t.offSubject + span;
  }
  // Found means found on the subject: a point that left the mask may be sliding off
  // the subject's edge, so it counts as lost (takes no new elements, runs out).
  for (size_t i = 0; i < anchors.size(); ++i) {
    if (tracks[i].offSubject > 0.0f) anchors[i].lost += span;
    else if (motions[i].state == 1) anchors[i].lost = 0.0f;
    else if (motions[i].state == 0) anchors[i].lost += span;
  }
  retireAnchors(anchors, tracks, [&](size_t i) { return anchors[i].lost > kLostLimit; });

  // ---- new points, only where no anchor is ------------------------------------------
  // Cells within three quarters of the spacing of a living anchor's point take no new
  // point: the places already followed keep their anchors and ids.
  blocked.assign(n, 0);
  if (sx > 0.0f && sy > 0.0f) {
    const int reach = static_cast<int>(0.75f * g);
    for (const AnchorTrack& t : tracks) {
      int cx, cy;
      cellOf(t, cx, cy);
      for (int j = std::max(cy - reach, 0); j <= std::min(cy + reach, h - 1); ++j) {
        uint8_t* row = blocked.data() + static_cast<size_t>(j) * w;
        std::fill(row + std::max(cx - reach, 0), row + std::min(cx + reach, w - 1) + 1, uint8_t{1});
      }
    }
  }

  // Walking all candidates by score and skipping taken bins accepts exactly the best
  // candidate of each bin, in score order; so keep each bin's best and sort only those.
  const int binsX = std::max(static_cast<int>(std::ceil(static_cast<float>(w) / g)), 1);
  const int binsY = std::max(static_cast<int>(std::ceil(static_cast<float>(h) / g)), 1);
  binOfColumn.resize(static_cast<size_t>(w));
  binOfRow.resize(static_cast<size_t>(h));
  auto binOf = [g](int cell, int bins) {
    return std::min(static_cast<int>(std::floor(static_cast<float>(cell) / g)), bins - 1);
  };
  for (int x = 0; x < w; ++x) binOfColumn[x] = binOf(x, binsX);
  for (int y = 0; y < h; ++y) binOfRow[y] = binOf(y, binsY);
  binBest.assign(static_cast<size_t>(binsX) * binsY, Candidate{0.0f, -1});
  auto better = [](const Candidate& a, const Candidate& b) {
    // Ties go to the lower cell so equal inputs give equal anchors.
    return a.score > b.score || (a.score == b.score && a.cell < b.cell);
  };
  auto offer = [&](int x, int y, Candidate cand) {
    Candidate& best = binBest[static_cast<size_t>(binOfRow[y]) * binsX + binOfColumn[x]];
    if (best.cell < 0 || better(cand, best)) best = cand;
  };

  const float scatter = clamp01(config.anchorScatter);
  const uint32_t epoch = scatterEpoch(time) * 7919u;
  auto consider = [&](int x, int y) {
    const size_t i = static_cast<size_t>(y) * w + x;
    if (blocked[i]) return;
    const uint32_t hcell = 31u * static_cast<uint32_t>(i);
    const float r = response[i];
    if (restricted && scatter > 0.0f && mask[i] != 0) {
      // Only inside the grown mask's outer ring, which is mostly background. The
      // frame's edge is no outline: a subject entering there is cut by it.
      if ((x > 0 && !mask[i - 1]) || (x + 1 < w && !mask[i + 1]) || (y > 0 && !mask[i - w]) ||
          (y + 1 < h && !mask[i + w]))
        return;
      const float u = unit24(lowbias32(hcell + epoch));
      const float rel = r / rmax;
      offer(x, y, {((u - rel) * scatter + rel) * rmax + 1e-6f, static_cast<int32_t>(i)});
    } else if (r > 0.04f * rmax) {
      offer(x, y, {unit24(lowbias32(hcell)) * rmax * 0.02f + r, static_cast<int32_t>(i)});
    }
  };
  for (int y = 0; y < h; ++y) {
    int x = 0;
#ifdef GLYPHBOX_VISION_SSE
    // Sixteen cells at a time, visiting only those that may offer a point: not
    // blocked and, restricted, on the mask (off it the response is 0).
    const uint8_t* blockedRow = blocked.data() + static_cast<size_t>(y) * w;
    const uint8_t* maskRow = restricted ? mask.data() + static_cast<size_t>(y) * w : nullptr;
    const __m128i none = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
      __m128i open = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blockedRow + x)), none);
      if (maskRow)
        open = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + x)), none), open);
      const int bits = _mm_movemask_epi8(open);
      for (int b = 0; (bits >> b) != 0; ++b)
        if ((bits >> b) & 1) consider(x + b, y);
    }
#endif
    for (; x < w; ++x) consider(x, y);
  }
  candidates.clear();
  candidates.reserve(binBest.size());
  for (const Candidate& c : binBest)
    if (c.cell >= 0) candidates.push_back(c);
  std::sort(candidates.begin(), candidates.end(), better);

  // The bin winners, refined toward the response's centre of mass.
  const size_t pointLimit = std::max<size_t>(2 * static_cast<size_t>(std::max(config.maxAnchors, 0)), 8);
  points.clear();
  points.reserve(std::min(pointLimit, binBest.size()));
  for (const Candidate& cand : candidates) {
    if (points.size() >= pointLimit) break;
    const int x = cand.cell % w, y = cand.cell / w;
    float wsum = 0, dx = 0, dy = 0;
    for (int j = -1; j <= 1; ++j) {
      if (y + j < 0 || y + j >= h) continue;
      for (int k = -1; k <= 1; ++k) {
        if (x + k < 0 || x + k >= w) continue;
        const float wt = std::max(response[static_cast<size_t>(y + j) * w + x + k], 0.0f);
        wsum += wt;
        dx += k * wt;
        dy += j * wt;
      }
    }
    if (wsum > 0.0f) {
      dx /= wsum;
      dy /= wsum;
    } else {
      dx = dy = 0.0f;
    }
    points.push_back({(x + 0.5f + dx) * sx, (y + 0.5f + dy) * sy, false});
  }

  // ---- the budget: new points on the subject before anchors that lost it ---------------
  // When the list is full, anchors that are lost, or away from the mask, give their
  // places to new points, the longest gone first (equal times: the lower id).
  const int32_t limit = std::max(config.maxAnchors, 0);
  const size_t room = anchors.size() < static_cast<size_t>(limit) ? static_cast<size_t>(limit) - anchors.size() : 0;
  if (points.size() > room) {
    evictOrder.clear();
    for (size_t i = 0; i < anchors.size(); ++i)
      if (anchors[i].lost > 0.0f || tracks[i].offSubject > 0.0f) evictOrder.push_back(static_cast<int32_t>(i));
    auto gone = [&](int32_t i) { return std::max(anchors[i].lost, tracks[i].offSubject); };
    std::sort(evictOrder.begin(), evictOrder.end(),
              [&](int32_t a, int32_t b) { return gone(a) != gone(b) ? gone(a) > gone(b) : a < b; });
    const size_t evict = std::min(evictOrder.size(), points.size() - room);
    if (evict > 0) {
      for (PointMotion& m : motions) m.state = 0;
      for (size_t k = 0; k < evict; ++k) motions[evictOrder[k]].state = 3;
      retireAnchors(anchors, tracks, [&](size_t i) { return motions[i].state == 3; });
    }
  }

  // ---- new anchors on the points ---------------------------------------------------------
  if (config.maxAnchors > 0) {
    const size_t cap = std::min<size_t>(static_cast<size_t>(config.maxAnchors), 4096);
    anchors.reserve(cap);
    tracks.reserve(cap);
  }
  for (AnchorPoint& pt : points) {
    if (static_cast<int32_t>(anchors.size()) >= config.maxAnchors) break;
    Anchor a;
    a.id = nextAnchorId;
    // Wrap long before signed overflow; by then every low id is long gone.
    nextAnchorId = nextAnchorId < INT32_MAX ? nextAnchorId + 1 : 1;
    a.x = pt.x;
    a.y = pt.y;
    a.seed = unit24(lowbias32(static_cast<uint32_t>(a.id) * 0x9E3779B1u));
    anchors.push_back(a);
    AnchorTrack t;
    t.id = a.id;
    t.fx = t.bx = pt.x;
    t.fy = t.by = pt.y;
    t.firstPicture = historyRestarted ? 1 : 0;
    tracks.push_back(t);
    pt.taken = true;
  }
  // Ids only grow, so appending kept the order; after the wrap both lists sort alike.
  auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
  if (!std::is_sorted(anchors.begin(), anchors.end(), byId)) {
    std::sort(anchors.begin(), anchors.end(), byId);
    std::sort(tracks.begin(), tracks.end(), byId);
  }
  keepPicture();
}

}  // namespace fx
