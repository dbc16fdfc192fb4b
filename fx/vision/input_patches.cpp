// Planning, reading and matching the anchors' input patches (see input_patches.h).
#include "fx/vision/input_patches.h"

#include <algorithm>
#include <cmath>

namespace fx {

namespace {

static_assert(kPatchSide % 4 == 0, "the patch pass packs four pixels into each texel of its target");

// The template: the pixels within this many of the point (11 x 11), or within the
// smaller radius when the point sits nearer its tile's edge than that allows.
constexpr int kTemplateRadius = 5;
constexpr int kSmallTemplateRadius = 4;
constexpr int kMaxTemplate = (2 * kTemplateRadius + 1) * (2 * kTemplateRadius + 1);
constexpr int kIterations = 10;
constexpr float kConvergedSq = 0.01f * 0.01f;  // pixels squared
// Gradient power (levels^2 per pixel^2) the template needs in its weakest direction:
// below it, sensor noise alone decides the shift along that direction.
constexpr float kMinStrength = 1.0f;

}  // namespace

int PatchSet::find(int32_t id) const {
  auto it = std::lower_bound(requests.begin(), requests.end(), id,
                             [](const PatchRequest& r, int32_t wanted) { return r.id < wanted; });
  return it != requests.end() && it->id == id ? static_cast<int>(it - requests.begin()) : -1;
}

void planPatches(const std::vector<PatchSeed>& seeds, double seedTime, double time, int frameW, int frameH,
                 int inputW, int inputH, std::vector<PatchRequest>& out) {
  out.clear();
  if (frameW <= 0 || frameH <= 0 || inputW <= 0 || inputH <= 0) return;
  // A clock that went back predicts nothing; a long pause no more than a quarter second.
  const double gap = time - seedTime;
  const float ahead = gap > 0.0 ? static_cast<float>(std::min(gap, 0.25)) : 0.0f;
  const float kx = static_cast<float>(inputW) / static_cast<float>(frameW);
  const float ky = static_cast<float>(inputH) / static_cast<float>(frameH);
  const float maxX = static_cast<float>(std::max(inputW - kPatchSide, 0));
  const float maxY = static_cast<float>(std::max(inputH - kPatchSide, 0));
  const float half = 0.5f * static_cast<float>(kPatchSide);
  for (const PatchSeed& s : seeds) {
    if (out.size() >= static_cast<size_t>(kMaxPatches)) break;
    const float x = (s.x + s.vx * ahead) * kx, y = (s.y + s.vy * ahead) * ky;
    // The point in the middle of its tile; a tile at the picture's edge stays inside
    // it (NaN too, which the clamp turns into the lower end).
    const float left = std::floor(x - half + 0.5f), top = std::floor(y - half + 0.5f);
    PatchRequest r;
    r.id = s.id;
    r.x0 = static_cast<int32_t>(left > 0.0f ? std::min(left, maxX) : 0.0f);
    r.y0 = static_cast<int32_t>(top > 0.0f ? std::min(top, maxY) : 0.0f);
    out.push_back(r);
  }
}

// Inverse-compositional Lucas-Kanade on the shift alone, with an offset term so that a
// change of light does not pull it: at this scale a point's neighbourhood moves as one.
PatchMatch matchPatches(const uint8_t* before, int bx0, int by0, const uint8_t* after, int ax0, int ay0, float px,
                        float py, float gx, float gy, float maxStray, float minCorrelation) {
  PatchMatch out;
  constexpr int side = kPatchSide, stride = kPatchImageWidth;
  // Pixel i of a tile has its centre at x0 + i + 0.5 input pixels.
  const float u = px - static_cast<float>(bx0) - 0.5f, v = py - static_cast<float>(by0) - 0.5f;
  if (!(std::abs(u) < 1e4f && std::abs(v) < 1e4f)) return out;
  const int cx = static_cast<int>(std::floor(u + 0.5f)), cy = static_cast<int>(std::floor(v + 0.5f));
  // The template's gradients read one pixel beyond it.
  auto fits = [&](int r) { return cx - r - 1 >= 0 && cy - r - 1 >= 0 && cx + r + 1 < side && cy + r + 1 < side; };
  const int r = fits(kTemplateRadius) ? kTemplateRadius : kSmallTemplateRadius;
  if (!fits(r)) return out;

  const int width = 2 * r + 1, count = width * width;
  float t[kMaxTemplate], tgx[kMaxTemplate], tgy[kMaxTemplate];
  float sgx = 0, sgy = 0, sxx = 0, sxy = 0, syy = 0;
  for (int j = -r, k = 0; j <= r; ++j) {
    const uint8_t* row = before + static_cast<size_t>(cy + j) * stride + cx;
    for (int i = -r; i <= r; ++i, ++k) {
      t[k] = row[i];
      tgx[k] = 0.5f * (static_cast<float>(row[i + 1]) - static_cast<float>(row[i - 1]));
      tgy[k] = 0.5f * (static_cast<float>(row[i + stride]) - static_cast<float>(row[i - stride]));
      sgx += tgx[k];
      sgy += tgy[k];
      sxx += tgx[k] * tgx[k];
      sxy += tgx[k] * tgy[k];
      syy += tgy[k] * tgy[k];
    }
  }
  const float n = static_cast<float>(count), inv = 1.0f / n;
  // The offset term takes the window's mean gradient out of the normal equations.
  const float hxx = sxx - sgx * sgx * inv, hxy = sxy - sgx * sgy * inv, hyy = syy - sgy * sgy * inv;
  const float half = 0.5f * (hxx + hyy), diff = 0.5f * (hxx - hyy);
  out.strength = (half - std::sqrt(diff * diff + hxy * hxy)) * inv;
  if (!(out.strength >= kMinStrength)) return out;
  const float det = hxx * hyy - hxy * hxy;
  if (!(det > 0.0f)) return out;
  const float invDet = 1.0f / det;

  // The template's centre pixel lands at (ex + dx, ey + dy) of the after tile.
  const float ex = static_cast<float>(bx0 - ax0 + cx), ey = static_cast<float>(by0 - ay0 + cy);
  const float guessX = gx - px, guessY = gy - py;
  float dx = guessX, dy = guessY;
  float patch[kMaxTemplate];
  auto sample = [&]() {
    const float ox = ex + dx, oy = ey + dy;
    const float fx0 = std::floor(ox), fy0 = std::floor(oy);
    if (!(fx0 - r >= 0.0f && fy0 - r >= 0.0f && fx0 + r + 1 < side && fy0 + r + 1 < side)) return false;
    const float ax = ox - fx0, ay = oy - fy0;
    const float w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
    const int ix = static_cast<int>(fx0), iy = static_cast<int>(fy0);
    for (int j = -r, k = 0; j <= r; ++j) {
      const uint8_t* row = after + static_cast<size_t>(iy + j) * stride + ix;
      for (int i = -r; i <= r; ++i, ++k)
        patch[k] = w00 * row[i] + w10 * row[i + 1] + w01 * row[i + stride] + w11 * row[i + stride + 1];
    }
    return true;
  };
  bool settled = false;
  for (int it = 0; it < kIterations; ++it) {
    if (!sample()) return out;
    float se = 0, sgxe = 0, sgye = 0;
    for (int k = 0; k < count; ++k) {
      const float e = patch[k] - t[k];
      se += e;
      sgxe += tgx[k] * e;
      sgye += tgy[k] * e;
    }
    const float mean = se * inv;
    const float bx = sgxe - mean * sgx, by = sgye - mean * sgy;
    const float ddx = (hyy * bx - hxy * by) * invDet, ddy = (hxx * by - hxy * bx) * invDet;
    dx -= ddx;
    dy -= ddy;
    if (ddx * ddx + ddy * ddy < kConvergedSq) {
      settled = true;
      break;
    }
  }
  if (!settled) return out;
  const float sx = dx - guessX, sy = dy - guessY;
  if (!(sx * sx + sy * sy <= maxStray * maxStray)) return out;
  if (!sample()) return out;

  float st = 0, stt = 0, sp = 0, spp = 0, stp = 0;
  for (int k = 0; k < count; ++k) {
    st += t[k];
    stt += t[k] * t[k];
    sp += patch[k];
    spp += patch[k] * patch[k];
    stp += t[k] * patch[k];
  }
  const float vt = stt - st * st * inv, vp = spp - sp * sp * inv;
  out.correlation = vt > 0.0f && vp > 0.0f ? (stp - st * sp * inv) / std::sqrt(vt * vp) : 0.0f;
  if (!(out.correlation >= minCorrelation)) return out;
  out.found = true;
  out.x = px + dx;
  out.y = py + dy;
  return out;
}

}  // namespace fx
