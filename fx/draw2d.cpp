// Draw2D implementation and its two shader stages. See draw2d.h for the contract.
#include "fx/draw2d.h"

#include <algorithm>
#include <cmath>

namespace fx {
namespace {

// Six vertices per instance build the quad from gl_VertexID; there is no vertex data
// besides the instances. The margin e (half width + softness + 1.5 px) keeps the ramp
// of every primitive inside its quad. A ring comes as aB.w segments of its band (aB.z
// the segment's index): quads from an inner radius to an outer polygon that encloses
// the circle where coverage ends, so only the band is shaded, not its whole square.
const char* const kDraw2dVS = R"(#version 410 core
layout(location = 0) in vec4 aA;  // type, width, soft, dash
layout(location = 1) in vec4 aP;  // x0, y0, x1, y1
layout(location = 2) in vec4 aC;  // straight colour
layout(location = 3) in vec4 aB;  // radius, dashPhase, e1, e2
uniform vec2 uRes;
out vec2 vPix;
flat out vec4 fA;
flat out vec4 fP;
flat out vec4 fC;
flat out vec4 fB;
)" FX_GLSL_QUAD_HELPERS R"(void main() {
  vec2 c = quadCorner(gl_VertexID);
  int type = int(aA.x + 0.5);
  float e = aA.y * 0.5 + max(aA.z, 0.6) * 0.5 + 0.0625;
  if (type == 4) e = aA.y * 0.5 + aA.z + 1.5;
  vec2 p;
  if (type == 0) {
    vec2 d = aP.zw - aP.xy;
    float l = length(d);
    vec2 t = l > 1e-5 ? d / l : vec2(1.0, 0.0);
    vec2 n = vec2(-t.y, t.x);
    p = aP.xy + t * mix(-e, l + e, c.x) + n * mix(-e, e, c.y);
  } else if (type == 1 && aB.w >= 1.0) {
    // Corners are shared exactly with the neighbouring segments (the same index gives
    // the same angle; the last segment ends at angle 0), so no pixel is drawn twice.
    float n = aB.w;
    float reach = aA.y * 0.5 + max(aA.z, 0.6) * 0.5 + 0.0625;
    float j = aB.z + c.x;
    if (j >= n) j = 0.0;
    float ang = 6.2831853 * j / n;
    float r = c.y > 0.5 ? (aB.x + reach) / cos(3.14159265 / n) : max(aB.x - reach, 0.0);
    p = aP.xy + r * vec2(cos(ang), sin(ang));
  } else if (type == 1 || type == 2 || type == 4 || type == 5) {
    float r = aB.x + e;
    if (type == 4) r += 2.0 * aB.x;
    p = aP.xy + (2.0 * c - 1.0) * r;
  } else {
    // Sorted corners: the coverage ignores corner order, so the quad must too.
    p = mix(min(aP.xy, aP.zw) - e, max(aP.xy, aP.zw) + e, c);
  }
  vPix = p;
  fA = aA;
  fP = aP;
  fC = aC;
  fB = aB;
  gl_Position = pixelToClip(p, uRes);
}
)";

// Solid shapes turn the signed distance from their edge into a ramp of soft pixels centred on that
// edge. A line of width 4 with soft 1 is fully covered at 1.5 px from its axis, half covered at 2
// px and empty at 2.5 px. The glow has no edge and falls off as a gaussian instead. The type
// numbers and the meaning of each component must match both the vertex stage and the array built
// in add.
const char* const kDraw2dFS = R"(#version 410 core
in vec2 vPix;
flat in vec4 fA;
flat in vec4 fP;
flat in vec4 fC;
flat in vec4 fB;
uniform float uOpacity;
out vec4 outColor;
const float kTau = 6.2831853;
void main() {
  int type = int(fA.x + 0.5);
  float w = fA.y;
  float soft = max(fA.z, 0.6);
  float cov;
  if (type == 0) {
    vec2 a = fP.xy;
    vec2 pa = vPix - a;
    vec2 ba = fP.zw - a;
    float l2 = dot(ba, ba);
    float h = l2 > 1e-8 ? clamp(dot(pa, ba) / l2, 0.0, 1.0) : 0.0;
    float d = length(pa - ba * h);
    cov = clamp((w * 0.5 - d) / soft + 0.5, 0.0, 1.0);
    if (fA.w > 0.0) {
      float s = h * sqrt(l2) + fB.y;
      float ph = fract(s / fA.w);
      float dw = 0.5 / max(fA.w, 1.0);
      cov *= smoothstep(0.0, dw, ph) * (1.0 - smoothstep(0.55 - dw, 0.55, ph));
    }
  } else if (type == 1 || type == 5) {
    float d = abs(length(vPix - fP.xy) - fB.x);
    cov = clamp((w * 0.5 - d) / soft + 0.5, 0.0, 1.0);
    if (type == 5) {
      vec2 q = vPix - fP.xy;
      // Turns clockwise from straight up (y points down), relative to the start angle.
      float ang = fract(atan(q.x, -q.y) / kTau - fB.z / kTau + 2.0);
      float sw = clamp(fB.w / kTau, 0.0, 1.0);
      float edge = 1.5 / max(kTau * fB.x, 1.0);
      cov *= 1.0 - smoothstep(sw - edge, sw, ang);
    }
  } else if (type == 2) {
    float d = length(vPix - fP.xy);
    cov = clamp((fB.x - d) / soft + 0.5, 0.0, 1.0);
  } else if (type == 4) {
    float d = length(vPix - fP.xy) / max(fB.x, 0.5);
    cov = exp(-d * d * 1.6);
  } else {
    vec2 centre = 0.5 * (fP.xy + fP.zw);
    vec2 hs = 0.5 * abs(fP.zw - fP.xy);
    vec2 q = abs(vPix - centre) - hs;
    float d = length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0);
    cov = clamp(0.5 - d / soft, 0.0, 1.0);
  }
  float a = fC.a * cov * uOpacity;
  // Written so that a NaN alpha is discarded too.
  if (!(a > 0.0)) discard;
  outColor = vec4(fC.rgb * a, a);
}
)";

}  // namespace

bool Draw2D::init() {
  bool ok = program_.build(kDraw2dVS, kDraw2dFS, "draw2d");
  // The four sizes mirror aA, aP, aC and aB in the vertex shader and add up to kFloatsPerPrim, so
  // this list, the shader inputs and the array in add have to change together.
  if (ok) instanceBuffer_.create({4, 4, 4, 4}, true);
  return ok;
}

void Draw2D::release() {
  instanceBuffer_.release();
  program_.release();
}

// Whatever was queued and not flushed is discarded. The size is only stored here; flush hands it
// to the shader as uRes.
void Draw2D::begin(int width, int height) {
  queued_ = 0;
  primitives_.clear();
  viewWidth_ = width > 0 ? width : 1;
  viewHeight_ = height > 0 ? height : 1;
}

// The outer polygon encloses the circle, so its corners lie at outer / cos(pi / n). Keeping them
// within 0.25 px of the circle means cos(pi / n) >= outer / (outer + 0.25), which is solved for n
// below. Radius 100, width 2 and soft 0.8 give outer = 101.4625 and n = 45.
int Draw2D::ringSegments(float radius, float width, float soft) {
  // Where coverage ends, plus a sixteenth of a pixel for the rasteriser's rounding.
  const float reach = width * 0.5f + std::max(soft, 0.6f) * 0.5f + 0.0625f;
  const float outer = radius + reach;
  // The tests are negated so that a NaN radius, width or soft also ends here, before the
  // conversion to int. Returning 0 makes add queue the ring as one square.
  if (!(radius > 0.0f) || !(outer < 1e6f) || !(width >= 0.0f)) return 0;
  // Enough segments that the outer polygon stays within a quarter pixel of the circle.
  const float n = std::ceil(3.14159265f / std::acos(outer / (outer + 0.25f)));
  // The formula alone can give as few as 4 for tiny rings, which is raised to 6. The upper cap
  // takes effect at an outer radius of roughly 830 px; the shader derives the corner radius from
  // the actual count, so the polygon still encloses the ring and only shades a little more empty
  // area.
  return static_cast<int>(std::min(std::max(n, 6.0f), static_cast<float>(kMaxRingSegments)));
}

// All checks come before the first append, so a dropped primitive leaves both the count and the
// float array unchanged.
void Draw2D::add(const Prim2D& p) {
  // Negated so that a NaN alpha is dropped as well.
  if (!(p.color[3] > 0.001f)) return;
  if (queued_ >= kMaxPrimitives) return;
  if (!std::isfinite(p.x0) || !std::isfinite(p.y0) || !std::isfinite(p.x1) || !std::isfinite(p.y1) ||
      !std::isfinite(p.radius))
    return;
  // Four groups of four floats, in the order aA, aP, aC, aB. The last two slots hold the angles of
  // an arc; a ring reuses them for its segment index and segment count.
  float prim[kFloatsPerPrim] = {static_cast<float>(static_cast<int>(p.type)), p.width,    p.soft,     p.dash,
                                p.x0,                       p.y0,       p.x1,       p.y1,
                                p.color[0],                 p.color[1], p.color[2], p.color[3],
                                p.radius,                   p.dashPhase, p.arcStart, p.arcSweep};
  const PrimType type = p.type;
  const int segments = type == PrimType::Ring ? ringSegments(p.radius, p.width, p.soft) : 0;
  // Past the instance budget a ring is one square again: the picture is the same.
  if (segments > 0 && instances() + static_cast<size_t>(segments) <= kMaxInstances) {
    // Each segment is a full copy of the ring that differs only in its index. With 45 segments the
    // indices run from 0 to 44, and the shader wraps the end of the last one back to angle 0.
    prim[15] = static_cast<float>(segments);
    for (int k = 0; k < segments; ++k) {
      prim[14] = static_cast<float>(k);
      primitives_.insert(primitives_.end(), prim, prim + kFloatsPerPrim);
    }
  } else {
    // A count of zero selects the square in the vertex shader. A leftover arcSweep of 1 or more
    // would be taken for a segment count and draw only one slice.
    if (type == PrimType::Ring) prim[14] = prim[15] = 0.0f;
    primitives_.insert(primitives_.end(), prim, prim + kFloatsPerPrim);
  }
  // A split ring counts once here, so kMaxPrimitives limits what callers queue, while instances()
  // tells how much is drawn.
  ++queued_;
}

namespace {

Prim2D prim(PrimType type, float x0, float y0, float x1, float y1, const float color[4]) {
  Prim2D p;
  p.type = type;
  p.x0 = x0;
  p.y0 = y0;
  p.x1 = x1;
  p.y1 = y1;
  for (int c = 0; c < 4; ++c) p.color[c] = color[c];
  return p;
}

}  // namespace

// The shader adds dashPhase to the distance from (x0, y0), so a growing phase moves the dashes
// towards that end. With dash 20 and phase 5 the first dash covers the first 6 px and the next one
// starts at 15 px.
void Draw2D::line(float x0, float y0, float x1, float y1, float width, const float color[4], float dash,
                  float dashPhase) {
  Prim2D p = prim(PrimType::Segment, x0, y0, x1, y1, color);
  p.width = width;
  p.dash = dash;
  p.dashPhase = dashPhase;
  add(p);
}

void Draw2D::ring(float x, float y, float radius, float width, const float color[4]) {
  Prim2D p = prim(PrimType::Ring, x, y, x, y, color);
  p.radius = radius;
  p.width = width;
  add(p);
}

void Draw2D::dot(float x, float y, float radius, const float color[4], float soft) {
  Prim2D p = prim(PrimType::Disc, x, y, x, y, color);
  p.radius = radius;
  p.soft = soft;
  add(p);
}

void Draw2D::flush(Blend blend, float opacity) {
  // With nothing queued or no program, no GL state is touched, but the batch is still emptied
  // below.
  if (queued_ > 0 && program_.id != 0) {
    instanceBuffer_.upload(primitives_.data(), primitives_.size());
    glUseProgram(program_.id);
    program_.setVec2("uRes", static_cast<float>(viewWidth_), static_cast<float>(viewHeight_));
    // NaN fails both comparisons and becomes 0.
    float o = opacity > 0.0f ? (opacity < 1.0f ? opacity : 1.0f) : 0.0f;
    program_.setFloat("uOpacity", o);
    glBindVertexArray(instanceBuffer_.vao);
    if (blend == Blend::Additive)
      setAdditiveBlend(true);
    else
      setPremultipliedBlend(true);
    // Six vertices make the two triangles of a quad. The instance count must be instances(), not
    // queued_: one line and one ring of 45 segments are 2 primitives but 46 instances. Instances
    // blend in queue order, so with Blend::Over later primitives cover earlier ones.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(instances()));
    setPremultipliedBlend(false);
    glBindVertexArray(0);
  }
  queued_ = 0;
  primitives_.clear();
}

}  // namespace fx
