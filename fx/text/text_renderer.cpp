// TextRenderer: the "text" program and its instanced draw. GL thread only.
//
// Sections: scales and margins, the shared vertex stage, the full program,
// the lean program, the renderer.
#include "fx/text/text_renderer.h"

#include "fx/text/glyph_image.h"

namespace fx {

namespace {

// ---- scales and margins -------------------------------------------------------------

// What one unit of an atlas distance byte is in em, for the shaders' dist(): the
// glyph builder writes 12.8 units per atlas pixel at 64 atlas pixels per em, so
// 1 / 819.2. Derived from the builder's constants rather than written out, so the two
// cannot drift apart; the product is exact (64 is a power of two), so the value is
// the same float as the literal.
constexpr float kEmPerDistanceUnit = 1.0f / (kSdfUnitsPerPx * kSdfPxPerEm);
static_assert(kEmPerDistanceUnit == 1.0f / 819.2f, "the atlas's distance scale changed");

// Atlas texels of empty margin around a glyph's ink inside its cell: the builder's
// raster margin at the atlas's scale (at least that on every side). The vertex stages
// have it and the texels per em as constants of their own.
constexpr float kCellPadTexels = kSdfPad * (kSdfPxPerEm / kRasterPxPerEm);
static_assert(kCellPadTexels == 11.0f && kSdfPxPerEm == 64.0f, "the glyph builder's margin or scale changed");
// The most negative distance a byte holds (0 is -128 units), in texels: the vertex
// stages' kSaturatedTexels.
static_assert(128.0f / kSdfUnitsPerPx == 10.0f, "the atlas's distance range changed");

// How far every layer's quad reaches beyond where its coverage ends, in texels of the
// coarsest mipmap level the glyph samples (1 to 8 atlas texels): the filtered distance
// can rise above the true one by part of a texel there, most where the distance bytes
// saturate 10 texels out. Half a texel keeps every visible pixel in the comparisons
// with whole-cell quads; 0.3 was the least that did.
#define TEXT_QUAD_SLACK "0.5"

// ---- the shared vertex stage --------------------------------------------------------

// Instance: aRect (screen px), aUV (atlas cell), aXf (dx, dy, sx, sy),
// aXf2 (rotation, alpha, tint, baseline y). Corners come from gl_VertexID.
//
// What both vertex stages share, pasted into each: the instance attributes, and the
// corner of the quad this vertex is, as p, with its atlas coordinate in vTC. The lean
// stage must place corners exactly as the full one does, or every glyph edge rounds
// differently.
//
// The quad covers only what a layer can colour: the glyph's ink box (its cell less the
// atlas margin) grown by each layer's reach, half a screen pixel of anti-aliasing and
// TEXT_QUAD_SLACK, kept to the cell and one texel around it (outside it every layer
// reads "outside"); for the shadow and the extrusion moved to where their copies land.
// Offsets are in screen pixels; undoing the glyph's rotation and scale puts them in
// layout pixels, as the fragment stages do. uReach.w above 0 draws the whole cell grown by uReach.w pixels on
// every side instead, a reference for comparisons. uOffsets: the shadow's offset, then
// the extrusion's.
#define TEXT_VS_INPUTS \
  "layout(location = 0) in vec4 aRect;\n" \
  "layout(location = 1) in vec4 aUV;\n" \
  "layout(location = 2) in vec4 aXf;\n" \
  "layout(location = 3) in vec4 aXf2;\n" \
  "uniform vec2 uRes;\n" \
  "uniform float uEmPx;\n" \
  "uniform vec4 uOffsets;\n" \
  "uniform vec4 uReach;\n" \
  "uniform sampler2D uAtlas;\n" \
  "const float kTexelsPerEm = 64.0;\n" \
  "const float kPadTexels = 11.0;\n" \
  "const float kSaturatedTexels = 10.0;\n" \
  "// Layout-space box a layer covers: the ink box grown by reach (em) and the half pixel.\n" \
  "// The stored distance stops falling 10 texels out, so a layer reaching further colours\n" \
  "// the whole margin of the cell, however far its reach ends short of the cell's edge.\n" \
  "void layerBox(float reach, float px, float mipTexel, vec2 texel, out vec2 lo, out vec2 hi) {\n" \
  "  float r = (reach + 0.5 / px) * kTexelsPerEm + " TEXT_QUAD_SLACK " * mipTexel;\n" \
  "  r = r > kSaturatedTexels ? kPadTexels + 1.0 : max(r, 0.0);\n" \
  "  vec2 inset = (kPadTexels - r) * texel;\n" \
  "  lo = aRect.xy + inset;\n" \
  "  hi = aRect.zw - inset;\n" \
  "}\n" \
  "// A screen-pixel offset in layout pixels: the glyph's rotation and scale undone.\n" \
  "vec2 toLayout(vec2 off) {\n" \
  "  float rc = cos(-aXf2.x), rs = sin(-aXf2.x);\n" \
  "  vec2 r = vec2(rc * off.x - rs * off.y, rs * off.x + rc * off.y);\n" \
  "  vec2 s = vec2(abs(aXf.z) > 0.001 ? aXf.z : 0.001, abs(aXf.w) > 0.001 ? aXf.w : 0.001);\n" \
  "  return r / s;\n" \
  "}\n" FX_GLSL_QUAD_HELPERS
#define TEXT_VS_PLACEMENT \
  "  vec2 c = quadCorner(gl_VertexID);\n" \
  "  vec2 sz = max(aRect.zw - aRect.xy, vec2(0.001));\n" \
  "  vec2 uvPx = (aUV.zw - aUV.xy) / sz;\n" \
  "  vec2 lo, hi;\n" \
  "  if (uReach.w > 0.0) {\n" \
  "    vec2 e = vec2(uReach.w) / max(abs(aXf.zw), vec2(0.05));\n" \
  "    lo = aRect.xy - e;\n" \
  "    hi = aRect.zw + e;\n" \
  "  } else {\n" \
  "    float px = uEmPx * max(sqrt(abs(aXf.z * aXf.w)), 0.001);\n" \
  "    vec2 texel = 1.0 / max(uvPx * vec2(textureSize(uAtlas, 0)), vec2(1e-6));\n" \
  "    vec2 onScreen = texel * max(abs(aXf.zw), vec2(0.001));\n" \
  "    float mipTexel = clamp(1.0 / min(onScreen.x, onScreen.y), 1.0, 8.0);\n" \
  "    layerBox(uReach.x, px, mipTexel, texel, lo, hi);\n" \
  "    vec2 l, h;\n" \
  "    if (uReach.y > -0.5) {\n" \
  "      vec2 o = toLayout(uOffsets.xy);\n" \
  "      layerBox(uReach.y, px, mipTexel, texel, l, h);\n" \
  "      lo = min(lo, l + o);\n" \
  "      hi = max(hi, h + o);\n" \
  "    }\n" \
  "    if (uReach.z > -0.5) {\n" \
  "      vec2 o = toLayout(uOffsets.zw);\n" \
  "      layerBox(uReach.z, px, mipTexel, texel, l, h);\n" \
  "      lo = min(lo, min(l, l + o));\n" \
  "      hi = max(hi, max(h, h + o));\n" \
  "    }\n" \
  "  }\n" \
  "  vec2 lp = mix(lo, hi, c);\n" \
  "  vTC = aUV.xy + (lp - aRect.xy) * uvPx;\n" \
  "  vec2 ctr = 0.5 * (aRect.xy + aRect.zw);\n" \
  "  vec2 q = (lp - ctr) * aXf.zw;\n" \
  "  float cs = cos(aXf2.x), sn = sin(aXf2.x);\n" \
  "  q = vec2(cs * q.x - sn * q.y, sn * q.x + cs * q.y);\n" \
  "  vec2 p = ctr + q + aXf.xy;\n"

// ---- the full program ---------------------------------------------------------------

const char* const kTextVS = R"(#version 410 core
)" TEXT_VS_INPUTS R"(out vec2 vTC;
out vec2 vPix;
out float vAlpha;
out float vTint;
out float vScale;
out float vBase;
flat out vec4 fCell;
flat out vec4 fXf;
flat out vec2 fUvPx;
void main() {
)" TEXT_VS_PLACEMENT R"(  vPix = p;
  vAlpha = aXf2.y;
  vTint = aXf2.z;
  vScale = max(sqrt(abs(aXf.z * aXf.w)), 0.001);
  vBase = aXf2.w + aXf.y;
  fCell = aUV;
  fXf = vec4(aXf2.x, aXf.z, aXf.w, 0.0);
  fUvPx = uvPx;
  gl_Position = pixelToClip(p, uRes);
}
)";

const char* const kTextFS = R"(#version 410 core
in vec2 vTC;
in vec2 vPix;
in float vAlpha;
in float vTint;
in float vScale;
in float vBase;
flat in vec4 fCell;
flat in vec4 fXf;
flat in vec2 fUvPx;
out vec4 oColor;
uniform sampler2D uAtlas;
uniform float uEmPx;
uniform float uDistK;
uniform vec4 uFill;
uniform vec4 uFill2;
uniform vec4 uTintCol;
uniform vec4 uOutline;
uniform vec4 uGlow;
uniform float uOutlineW;
uniform float uGlowW;
uniform float uSoft;
uniform float uWeight;
uniform vec2 uGrad;
uniform int uGradMode;
uniform float uOpacity;
uniform vec4 uShadowCol;
uniform vec4 uOffsets;
uniform float uShadowSoft;
uniform int uExtSteps;
uniform vec4 uExtCol;
uniform int uMaskMode;
uniform vec4 uMaskA;
uniform vec4 uMaskB;
uniform int uMaskInv;

// Distance in em, positive inside; -1 outside the glyph's own cell so atlas
// neighbours never bleed into an expanded quad.
float dist(vec2 tc) {
  if (tc.x < fCell.x || tc.x > fCell.z || tc.y < fCell.y || tc.y > fCell.w) return -1.0;
  return (texture(uAtlas, tc).r * 255.0 - 128.0) * uDistK;
}

// Screen-pixel offset to atlas offset: undo the glyph's rotation and scale.
vec2 toAtlas(vec2 off) {
  float cs = cos(-fXf.x), sn = sin(-fXf.x);
  vec2 r = vec2(cs * off.x - sn * off.y, sn * off.x + cs * off.y);
  vec2 s = vec2(abs(fXf.y) > 0.001 ? fXf.y : 0.001, abs(fXf.z) > 0.001 ? fXf.z : 0.001);
  return r / s * fUvPx;
}

float maskAt(vec2 p) {
  vec4 A = uMaskA, B = uMaskB;
  float m = 1.0;
  if (uMaskMode == 1) {
    m = 1.0 - smoothstep(A.z - A.w, A.z + A.w, distance(p, A.xy));
  } else if (uMaskMode == 2) {
    float s = dot(p - A.xy, B.xy);
    m = 1.0 - smoothstep(A.z - A.w, A.z + A.w, s);
  } else if (uMaskMode == 3) {
    if (B.z >= 1.0) {
      m = 1.0;
    } else {
      float s = dot(p - A.xy, B.xy);
      float l = fract(s / max(A.z, 1.0));
      float w = max(A.w / max(A.z, 1.0), 0.002);
      m = 1.0 - smoothstep(B.z - w, B.z + w, l);
    }
  } else if (uMaskMode == 4) {
    if (A.z >= 1.0) {
      m = 1.0;
    } else {
      vec2 d = p - A.xy;
      float a = fract(atan(d.x, -d.y) / 6.2831853 + 1.0);
      m = 1.0 - smoothstep(A.z - 0.004, A.z + 0.004, a);
    }
  }
  if (uMaskInv != 0) m = 1.0 - m;
  return m;
}

vec4 over(vec4 top, vec4 under) { return top + under * (1.0 - top.a); }

void main() {
  float m = maskAt(vPix) * vAlpha * uOpacity;
  if (m <= 0.0) discard;
  float px = uEmPx * vScale;
  float d = dist(vTC);
  float sw = 1.0 + uSoft * px * 0.08;
  float edge = uWeight + uOutlineW;
  float fillC = clamp((d + uWeight) * px / sw + 0.5, 0.0, 1.0);

  float g0 = uGrad.x, g1 = uGrad.y;
  if (uGradMode == 1) {
    g0 += vBase;
    g1 += vBase;
  }
  float t = clamp((vPix.y - g0) / max(g1 - g0, 1.0), 0.0, 1.0);
  vec4 c = mix(uFill, uFill2, t);
  c = mix(c, uTintCol, clamp(vTint, 0.0, 1.0));
  vec4 fill = vec4(c.rgb * c.a, c.a) * fillC;

  vec4 col = vec4(0.0);
  if (fill.a < 0.999) {
    if (uShadowCol.a > 0.0) {
      float ds = dist(vTC - toAtlas(uOffsets.xy));
      float ssw = 1.0 + uShadowSoft * px * 0.12;
      float cov = clamp((ds + edge) * px / ssw + 0.5, 0.0, 1.0);
      col = vec4(uShadowCol.rgb * uShadowCol.a, uShadowCol.a) * cov;
    }
    if (uExtSteps > 0 && uExtCol.a > 0.0) {
      float best = -1.0, bestF = 0.0;
      for (int k = 1; k <= uExtSteps; ++k) {
        float f = float(k) / float(uExtSteps);
        float s = dist(vTC - toAtlas(uOffsets.zw * f));
        if (s > best) {
          best = s;
          bestF = f;
        }
      }
      float cov = clamp((best + edge) * px + 0.5, 0.0, 1.0);
      vec4 L = vec4(uExtCol.rgb * (1.0 - 0.35 * bestF) * uExtCol.a, uExtCol.a) * cov;
      col = over(L, col);
    }
    if (uGlowW > 0.0 && uGlow.a > 0.0) {
      float g = clamp(1.0 + (d + uWeight) / uGlowW, 0.0, 1.0);
      g *= g;
      col = over(vec4(uGlow.rgb * uGlow.a, uGlow.a) * g, col);
    }
    if (uOutlineW > 0.0 && uOutline.a > 0.0) {
      float cov = clamp((d + edge) * px / sw + 0.5, 0.0, 1.0);
      col = over(vec4(uOutline.rgb * uOutline.a, uOutline.a) * cov, col);
    }
  }
  col = over(fill, col);
  if (col.a <= 0.0005) discard;
  oColor = col * m;
}
)";

// ---- the lean program ---------------------------------------------------------------

// The common case in a program of its own: one fill colour, an optional drop shadow,
// no mask, outline, glow or extrusion. It computes what the full program computes for
// such a style, operation for operation, so the pixels are the same bit for bit; the
// shadow's atlas offset and the per-glyph scales move to the vertex stage. The quad
// is the full program's quad, placed by the same text: the attribute planes of any
// other quad round differently, which moves every glyph edge. Fragments outside the glyph's cell and
// outside the shadow's copy of it are dropped before any atlas read: there every
// layer reads the "outside" distance of -1 em and draws nothing (from 1 px per em up).
const char* const kLeanVS = R"(#version 410 core
)" TEXT_VS_INPUTS R"(uniform float uSoft;
uniform float uShadowSoft;
out vec2 vTC;
flat out vec4 fCell;
flat out vec2 fShadowTC;
flat out float fAlpha;
flat out float fPx;
flat out float fSw;
flat out float fSsw;
void main() {
)" TEXT_VS_PLACEMENT R"(  // The shadow offset in atlas units.
  fShadowTC = toLayout(uOffsets.xy) * uvPx;
  fCell = aUV;
  fAlpha = aXf2.y;
  float px = uEmPx * max(sqrt(abs(aXf.z * aXf.w)), 0.001);
  fPx = px;
  fSw = 1.0 + uSoft * px * 0.08;
  fSsw = 1.0 + uShadowSoft * px * 0.12;
  gl_Position = pixelToClip(p, uRes);
}
)";

const char* const kLeanFS = R"(#version 410 core
in vec2 vTC;
flat in vec4 fCell;
flat in vec2 fShadowTC;
flat in float fAlpha;
flat in float fPx;
flat in float fSw;
flat in float fSsw;
out vec4 oColor;
uniform sampler2D uAtlas;
uniform float uDistK;
uniform vec4 uFillPM;
uniform vec4 uShadowPM;
uniform float uWeight;
uniform float uEdge;
uniform float uOpacity;

bool outside(vec2 tc) { return tc.x < fCell.x || tc.x > fCell.z || tc.y < fCell.y || tc.y > fCell.w; }

float dist(vec2 tc) {
  if (outside(tc)) return -1.0;
  return (texture(uAtlas, tc).r * 255.0 - 128.0) * uDistK;
}

void main() {
  float m = fAlpha * uOpacity;
  if (m <= 0.0) discard;
  if (fPx >= 1.0 && outside(vTC) && (uShadowPM.a <= 0.0 || outside(vTC - fShadowTC))) discard;
  float d = dist(vTC);
  float fillC = clamp((d + uWeight) * fPx / fSw + 0.5, 0.0, 1.0);
  vec4 fill = uFillPM * fillC;
  vec4 col = vec4(0.0);
  if (fill.a < 0.999 && uShadowPM.a > 0.0) {
    float ds = dist(vTC - fShadowTC);
    float cov = clamp((ds + uEdge) * fPx / fSsw + 0.5, 0.0, 1.0);
    col = uShadowPM * cov;
  }
  col = fill + col * (1.0 - fill.a);
  if (col.a <= 0.0005) discard;
  oColor = col * m;
}
)";

}  // namespace

// ---- the renderer -------------------------------------------------------------------

bool TextRenderer::init() {
  const bool ok = program_.build(kTextVS, kTextFS, "text");
  // Without the lean program every style takes the full one.
  if (ok) leanProgram_.build(kLeanVS, kLeanFS, "text-lean");
  if (ok) instances_.create({4, 4, 4, 4}, true);
  return ok;
}

void TextRenderer::release() {
  instances_.release();
  leanProgram_.release();
  program_.release();
}

void TextRenderer::draw(TextAtlas& atlas, const std::vector<GlyphQuad>& quads, const TextStyle& style,
                        const TextPlacement& at) {
  const std::vector<GlyphXform>* xforms = at.xforms;
  const float offsetX = at.offsetX, offsetY = at.offsetY, emPx = at.emPx;
  const TextMask* mask = at.mask;
  if (quads.empty() || program_.id == 0 || instances_.vao == 0 || atlas.texture() == 0) return;
  data_.resize(quads.size() * 16);
  size_t n = 0;
  bool tinted = false;
  for (size_t i = 0; i < quads.size(); ++i) {
    const GlyphQuad& q = quads[i];
    GlyphXform x;  // the identity where the placement has no transforms
    if (xforms && i < xforms->size()) {
      x = (*xforms)[i];
      if (!(x.alpha > 0.001f)) continue;
    }
    float* o = data_.data() + n * 16;
    o[0] = q.rect[0] + offsetX;
    o[1] = q.rect[1] + offsetY;
    o[2] = q.rect[2] + offsetX;
    o[3] = q.rect[3] + offsetY;
    o[4] = q.uv[0];
    o[5] = q.uv[1];
    o[6] = q.uv[2];
    o[7] = q.uv[3];
    o[8] = x.dx;
    o[9] = x.dy;
    o[10] = x.sx;
    o[11] = x.sy;
    o[12] = x.rotation;
    o[13] = x.alpha;
    o[14] = x.tint;
    if (!(x.tint <= 0.0f)) tinted = true;
    o[15] = q.baseline + offsetY;
    ++n;
  }
  if (n == 0) return;
  instances_.upload(data_.data(), n * 16);

  const TextUniforms u = textUniforms(style, emPx, at.opacity);
  const bool masked = mask && mask->mode != 0;
  const bool outlined = u.outlineW > 0.0f && style.outline[3] > 0.0f;
  const bool glowing = u.glowW > 0.0f && style.glow[3] > 0.0f;
  const bool extruded = u.extSteps > 0 && style.extrusion[3] > 0.0f;
  bool oneFill = !tinted;
  for (int c = 0; c < 4; ++c) oneFill = oneFill && style.fill[c] == style.fill2[c];
  lastLean_ = leanProgram_.id != 0 && oneFill && !masked && !outlined && !glowing && !extruded;
  if (lastLean_)
    useLean(atlas, emPx, style, u, at.viewW, at.viewH);
  else
    useFull(atlas, emPx, style, u, at.viewW, at.viewH, mask);

  glBindVertexArray(instances_.vao);
  setPremultipliedBlend(true);
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(n));
  setPremultipliedBlend(false);
  glBindVertexArray(0);
  unbindTextureUnit(0);
}

void TextRenderer::useLean(TextAtlas& atlas, float emPx, const TextStyle& style, const TextUniforms& u, int viewW,
                           int viewH) {
  GlProgram& p = leanProgram_;
  glUseProgram(p.id);
  bindTextureUniform(p, "uAtlas", 0, atlas.texture());
  p.setFloat("uEmPx", emPx);
  p.setFloat("uDistK", kEmPerDistanceUnit);
  // Premultiplied here as the full program premultiplies per fragment: the same products.
  const float fill[4] = {style.fill[0] * style.fill[3], style.fill[1] * style.fill[3], style.fill[2] * style.fill[3],
                         style.fill[3]};
  p.setVec4("uFillPM", fill);
  const float* sc = u.shadowCol;
  const float shadow[4] = {sc[0] * sc[3], sc[1] * sc[3], sc[2] * sc[3], sc[3]};
  p.setVec4("uShadowPM", shadow);
  p.setFloat("uShadowSoft", u.shadowSoft);
  p.setFloat("uSoft", u.soft);
  p.setFloat("uWeight", u.weight);
  p.setFloat("uEdge", u.weight + u.outlineW);
  p.setFloat("uOpacity", u.opacity);
  setPlacement(p, style, u, viewW, viewH);
}

void TextRenderer::useFull(TextAtlas& atlas, float emPx, const TextStyle& style, const TextUniforms& u, int viewW,
                           int viewH, const TextMask* mask) {
  glUseProgram(program_.id);
  bindTextureUniform(program_, "uAtlas", 0, atlas.texture());
  program_.setFloat("uEmPx", emPx);
  program_.setFloat("uDistK", kEmPerDistanceUnit);
  program_.setVec4("uFill", style.fill);
  program_.setVec4("uFill2", style.fill2);
  program_.setVec4("uTintCol", style.tintColor);
  program_.setVec4("uOutline", style.outline);
  program_.setVec4("uGlow", style.glow);
  program_.setFloat("uOutlineW", u.outlineW);
  program_.setFloat("uGlowW", u.glowW);
  program_.setFloat("uSoft", u.soft);
  program_.setFloat("uWeight", u.weight);
  program_.setVec2("uGrad", style.gradient[0], style.gradient[1]);
  program_.setInt("uGradMode", static_cast<int>(style.gradientMode));
  program_.setFloat("uOpacity", u.opacity);
  program_.setVec4("uShadowCol", u.shadowCol);
  program_.setFloat("uShadowSoft", u.shadowSoft);
  program_.setInt("uExtSteps", u.extSteps);
  program_.setVec4("uExtCol", style.extrusion);
  setPlacement(program_, style, u, viewW, viewH);
  const bool masked = mask && mask->mode != 0;
  program_.setInt("uMaskMode", masked ? mask->mode : 0);
  if (masked) {
    program_.setVec4("uMaskA", mask->a);
    program_.setVec4("uMaskB", mask->b);
  }
  program_.setInt("uMaskInv", masked && mask->invert ? 1 : 0);
}

void TextRenderer::setPlacement(const GlProgram& p, const TextStyle& style,
                                const TextUniforms& u, int viewW, int viewH) const {
  p.setVec2("uRes", static_cast<float>(viewW), static_cast<float>(viewH));
  const float offsets[4] = {style.shadowOffset[0], style.shadowOffset[1], style.extrusionOffset[0],
                            style.extrusionOffset[1]};
  p.setVec4("uOffsets", offsets);
  const float reach[4] = {u.fillReach, u.shadowReach, u.extReach, wholeCell_ ? u.expand : 0.0f};
  p.setVec4("uReach", reach);
}

}  // namespace fx
