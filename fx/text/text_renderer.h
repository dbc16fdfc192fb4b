// TextRenderer: draws laid-out glyph quads from the distance-field atlas in one
// instanced draw per call, with gradient fill, tint, outline, glow, shadow, extrusion,
// softness, weight, a screen mask and per-glyph transforms, all composited per glyph in
// the fragment shader. GL thread only. draw uses texture unit 0, the instance buffer's
// vertex array and premultiplied blending, and leaves unit 0 unbound, no vertex array
// bound and blending off; the program stays in use and the framebuffer is the caller's.
#pragma once

#include <vector>

#include "fx/gl.h"
#include "fx/text/text_atlas.h"
#include "fx/text/text_layout.h"
#include "fx/text/text_style.h"

namespace fx {

class TextRenderer {
 public:
  // Builds the "text" program, the lean "text-lean" one for plain styles (without it
  // every style takes "text"), then the instance buffer. False (and inert) when "text"
  // does not build.
  bool init();
  // Mirror of init; safe twice or after a failed init.
  void release();

  // Draws quads (layout pixels) moved by (offsetX, offsetY) into a viewW x viewH
  // target. xforms: none, or one per quad (missing ones are the identity). emPx: the
  // text size in screen pixels per em. opacity multiplies everything (clamped 0..1).
  // Returns at once, without a GL call, when there is nothing to draw.
  void draw(TextAtlas& atlas, const std::vector<GlyphQuad>& quads, const std::vector<GlyphXform>* xforms,
            float offsetX, float offsetY, float emPx, const TextStyle& style, int viewW, int viewH,
            const TextMask* mask, float opacity);

  // Whether the latest draw took the lean program (one fill colour, no mask, outline,
  // glow or extrusion); the full one draws every other style.
  bool lastDrawLean() const { return lastLean_; }

 private:
  void useLean(TextAtlas& atlas, float emPx, const TextStyle& style, const TextUniforms& u, int viewW, int viewH);
  void useFull(TextAtlas& atlas, float emPx, const TextStyle& style, const TextUniforms& u, int viewW, int viewH,
               const TextMask* mask);

  GlProgram program_;      // "text": every style
  GlProgram leanProgram_;  // "text-lean": fill and drop shadow only
  bool lastLean_ = false;
  StreamBuffer instances_;
  std::vector<float> data_;  // 16 floats per instance, reused between calls
};

}  // namespace fx
