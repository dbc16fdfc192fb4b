// The look of drawn text: style, per-glyph transforms, screen masks, and the rules that
// turn a style into the text shader's uniform values (clamps, shadow switch, extrusion
// steps, quad margin). No GL: the renderer (text_renderer.cpp) only sends what
// textUniforms computes, so the rules are testable without a context.
#pragma once

#include <cstdint>

namespace fx {

// Per-glyph transform, same index as its quad. The defaults are the identity.
struct GlyphXform {
  float dx = 0, dy = 0;  // translation, screen pixels
  float sx = 1, sy = 1;  // scale about the quad's centre
  float rotation = 0;    // radians, clockwise on screen (y down)
  float alpha = 1;       // 0..1; 0.001 or less removes the glyph
  float tint = 0;        // 0..1 amount of TextStyle::tintColor
};

// Colours are straight (not premultiplied) RGBA in 0..1. 41 four-byte words, in order.
// Where a fill's vertical gradient is measured from.
enum class GradientMode : int32_t {
  Absolute = 0,  // the target's own y
  PerGlyph = 1,  // each glyph's baseline
};

struct TextStyle {
  float fill[4] = {1, 1, 1, 1};       // gradient start colour (t = 0)
  float fill2[4] = {1, 1, 1, 1};      // gradient end colour (t = 1)
  float tintColor[4] = {1, 1, 1, 1};  // blended in by a glyph's tint
  float outline[4] = {0, 0, 0, 0};
  float outlineWidth = 0;             // em, clamped to 0..0.14375
  float glow[4] = {0, 0, 0, 0};
  float glowWidth = 0;                // em, clamped to 0..0.14375
  float shadow[4] = {0, 0, 0, 0};
  float shadowOffset[2] = {0, 0};     // screen pixels, x right, y down
  float shadowSoftness = 0;           // 0..1
  float extrusion[4] = {0, 0, 0, 0};
  float extrusionOffset[2] = {0, 0};  // screen pixels: direction and length
  int32_t extrusionSteps = 0;         // samples asked for; see textUniforms
  float softness = 0;                 // 0..1 edge blur
  float weight = 0;                   // em added to the distance, clamped to -0.04..0.06
  float gradient[2] = {0, 0};         // y where the gradient starts and ends, screen pixels
  GradientMode gradientMode = GradientMode::Absolute;
};
static_assert(sizeof(TextStyle) == 41 * 4, "TextStyle is 41 four-byte words");

// Screen-space mask. a and b per mode (p = fragment position in pixels):
//  1 disc: a = (centre x, centre y, radius, feather)
//  2 half-plane: a = (point x, point y, offset, feather), b.xy = normal; kept where dot(p - a.xy, b.xy) < offset
//  3 stripes: a = (origin x, origin y, period px, feather px), b.xy = direction, b.z = filled fraction
//  4 clock wipe: a = (centre x, centre y, filled turn 0..1, unused); starts straight up, clockwise
struct TextMask {
  int32_t mode = 0;  // 0 none
  float a[4] = {0, 0, 0, 0};
  float b[4] = {0, 0, 0, 0};
  bool invert = false;
};

// Uniform values of one draw, in shader units.
struct TextUniforms {
  float outlineW, glowW, soft, weight;  // clamped style values (em, em, 0..1, em)
  float opacity;                        // 0..1
  float shadowCol[4];                   // alpha 0 when the shadow is off
  float shadowSoft;                     // 0..1
  int32_t extSteps;                     // 0 = no extrusion, else 2..24
  float expand;                         // screen pixels added around the whole cell (wide quads)
  // How far past a glyph's ink each layer can show, in em, before the half pixel of
  // anti-aliasing at the glyph's own size: around the glyph (fill, outline, glow),
  // around the shadow's copy and around each extrusion copy; -1 for a layer that is off.
  float fillReach, shadowReach, extReach;
};

// Shadow: on when its alpha > 0.001 and it is offset or soft. Extrusion: with length L
// of the offset, steps = clamp(min(asked, ceil(L / 1.5)), 2, 24) when asked > 0, alpha >
// 0.001 and L > 0.5, else 0; e.g. offset (3, 4) with 10 asked gives 4. expand = 1 plus
// the larger of the shadow's reach (emPx * softness * 0.15 + |offset|, when on) and L
// (when extruding): shadow (3, 4), softness 0.5 at 40 px per em gives 9.
// Reaches: fill weight + 0.04 softness (+ outline width when the outline shows), or
// weight + glow width when larger; shadow weight + outline width + 0.06 shadow
// softness; extrusion weight + outline width.
TextUniforms textUniforms(const TextStyle& style, float emPx, float opacity);

}  // namespace fx
