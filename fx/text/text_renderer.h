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

// Where and how one text draw lands.
struct TextPlacement {
  const std::vector<GlyphXform>* xforms = nullptr;  // none, or one per quad (missing ones: identity)
  float offsetX = 0.0f, offsetY = 0.0f;  // added to the quads' layout pixels
  float emPx = 16.0f;                    // the text size in screen pixels per em
  int viewW = 1, viewH = 1;              // the target's size in pixels
  const TextMask* mask = nullptr;        // none: unmasked
  float opacity = 1.0f;                  // multiplies everything (clamped 0..1)
};

class TextRenderer {
 public:
  // Builds the "text" program, the lean "text-lean" one for plain styles (without it
  // every style takes "text"), then the instance buffer. False (and inert) when "text"
  // does not build.
  bool init();
  // Mirror of init; safe twice or after a failed init.
  void release();

  // Draws quads (layout pixels) in a style where `at` says. Returns at once, without a
  // GL call, when there is nothing to draw.
  void draw(TextAtlas& atlas, const std::vector<GlyphQuad>& quads, const TextStyle& style, const TextPlacement& at);

  // Room for draws of this many quads without growing.
  void reserve(size_t quads) { data_.reserve(quads * 16); }

  // Whether the latest draw that reached GL took the lean program (one fill colour, no mask, outline,
  // glow or extrusion); the full one draws every other style.
  bool lastDrawLean() const { return lastLean_; }

  // Draws every glyph as its whole atlas cell grown by the style's full margin on every
  // side, instead of only as far as its layers reach: the same pixels up to rounding, at
  // several times the fragment work. A reference for tests and comparisons.
  void setWholeCellQuads(bool on) { wholeCell_ = on; }

 private:
  void useLean(TextAtlas& atlas, float emPx, const TextStyle& style, const TextUniforms& u, int viewW, int viewH);
  void useFull(TextAtlas& atlas, float emPx, const TextStyle& style, const TextUniforms& u, int viewW, int viewH,
               const TextMask* mask);
  // The vertex stage's uniforms, the same for both programs.
  void setPlacement(const GlProgram& p, const TextStyle& style, const TextUniforms& u,
                    int viewW, int viewH) const;

  GlProgram program_;      // "text": every style
  GlProgram leanProgram_;  // "text-lean": fill and drop shadow only
  bool lastLean_ = false;
  bool wholeCell_ = false;
  StreamBuffer instances_;
  std::vector<float> data_;  // 16 floats per instance, reused between calls
};

}  // namespace fx
