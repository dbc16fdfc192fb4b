// Text on the subject: small changing hex code labels on blocks, circles and code
// elements, and the tag words typing themselves on next to the subject (their words,
// glyph prefetch, layout and draw). Each group is laid out into one quad list and drawn
// with one text draw. GL thread only.
#include <algorithm>
#include <cstdio>

#include "effect/glyphbox.h"
#include "effect/tag_words.h"
#include "fx/hash.h"

namespace glyphbox {

namespace {

void setRgba(float dst[4], const float rgb[3], float a) {
  dst[0] = rgb[0];
  dst[1] = rgb[1];
  dst[2] = rgb[2];
  dst[3] = a;
}

void setRgba(float dst[4], float r, float g, float b, float a) {
  dst[0] = r;
  dst[1] = g;
  dst[2] = b;
  dst[3] = a;
}

// The parts both styles share: tint, an inactive outline, glow and extrusion, no gradient.
fx::TextStyle baseStyle() {
  // The fill, fill2 and shadow settings are not assigned here; drawCodes and drawTags each assign
  // them after this call.
  fx::TextStyle s;
  setRgba(s.tintColor, 1.0f, 0.8f, 0.2f, 1.0f);
  setRgba(s.outline, 0.0f, 0.0f, 0.0f, 1.0f);
  s.outlineWidth = 0.0f;
  setRgba(s.glow, 1.0f, 1.0f, 1.0f, 1.0f);
  s.glowWidth = 0.0f;
  setRgba(s.extrusion, 0.0f, 0.0f, 0.0f, 1.0f);
  s.extrusionOffset[0] = s.extrusionOffset[1] = 0.0f;
  s.extrusionSteps = 0;
  s.softness = 0.0f;
  s.weight = 0.0f;
  s.gradient[0] = 0.0f;
  s.gradient[1] = 1.0f;
  s.gradientMode = fx::GradientMode::Absolute;
  return s;
}

// Moves one label's quads to (x, y) and appends them with their transforms; alpha
// gives each quad's transform alpha.
template <typename AlphaOf>
void appendMoved(const std::vector<fx::GlyphQuad>& laid, float x, float y, AlphaOf alpha,
                 std::vector<fx::GlyphQuad>& quads, std::vector<fx::GlyphXform>& xforms) {
  for (fx::GlyphQuad q : laid) {
    q.rect[0] += x;
    q.rect[1] += y;
    q.rect[2] += x;
    q.rect[3] += y;
    q.baseline += y;
    quads.push_back(q);
    fx::GlyphXform faded;  // where the layout put it, only faded
    faded.alpha = alpha(q);
    xforms.push_back(faded);
  }
}

// A text draw over the whole output, unmasked, at the frame's origin.
fx::TextPlacement textPlacement(const FrameInput& in, const std::vector<fx::GlyphXform>& xforms, float emPx,
                                float opacity) {
  fx::TextPlacement at;
  at.xforms = &xforms;
  at.emPx = emPx;
  at.viewW = in.width;
  at.viewH = in.height;
  at.opacity = opacity;
  return at;
}

}  // namespace

// ---- code labels --------------------------------------------------------------------

void formatCodeLabel(const Element& e, uint32_t h, std::u32string& out) {
  char buf[32];
  // The part before the dot comes from the seed alone and holds still while h changes the rest.
  // With variant 0, seed 0x1234 and h & 0x3F = 5 the parts are 0x34 and 0x05 + 0x12 = 0x17, giving
  // "34.0017". The sum is at most 63 + 255 = 318, so four digits are enough.
  if (e.variant == 0)
    std::snprintf(buf, sizeof(buf), "%02X.%04X", e.seed & 0xFFu, (h & 0x3Fu) + ((e.seed >> 8) & 0xFFu));
  else if (e.variant == 1)
    std::snprintf(buf, sizeof(buf), "%04X.%04X", (e.seed >> 4) & 0x1Fu, h & 0xFFFFu);
  else
    std::snprintf(buf, sizeof(buf), "%u.%04u", e.seed % 90u + 10u, h % 10000u);
  out.clear();
  for (const char* c = buf; *c; ++c) out.push_back(static_cast<unsigned char>(*c));
}

void Glyphbox::drawCodes(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                         const std::vector<Element>& elements) {
  const float frameScale = look.scale;
  const float codePx = look.codeSize * 12.5f * std::max(frameScale, 0.75f);
  scratch_.codeQuads.clear();
  scratch_.codeXforms.clear();
  const bool codesOn = look.codesOn;
  fx::TextLayoutOptions codeLayout;
  codeLayout.size = codePx;
  codeLayout.tracking = 0.02f;
  for (const Element& e : elements) {
    bool labelled = false;
    switch (e.kind) {
      case ElementKind::Block: labelled = codesOn && (e.seed & 3u) == 0; break;
      case ElementKind::Circle: labelled = codesOn && (e.seed & 1u) == 0; break;
      case ElementKind::Code: labelled = true; break;
      default: break;
    }
    if (!labelled) continue;
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    if (!a) continue;
    const float env = envelope(e, look.flicker, in.time);
    if (env <= 0.05f) continue;
    // The label changes every 1/6 of age.
    const uint32_t h = fx::lowbias32(e.seed + 7u * static_cast<uint32_t>(truncToInt64(static_cast<double>(e.age * 6.0f))));
    formatCodeLabel(e, h, scratch_.labelText);
    float x, y;
    if (e.kind == ElementKind::Block) {
      // Just outside the block's top-right corner.
      x = a->x + e.offsetX + 0.5f * e.size + 3.0f * frameScale;
      y = a->y + e.offsetY - 0.5f * e.size - 0.9f * codePx;
    } else if (e.kind == ElementKind::Circle) {
      x = a->x + 0.6f * e.size;
      y = a->y + 0.55f * e.size;
    } else {
      x = a->x + e.offsetX;
      y = a->y + e.offsetY;
    }
    fx::layoutText(atlas_, faces_.code, scratch_.labelText, codeLayout, scratch_.labelQuads);
    appendMoved(scratch_.labelQuads, x, y, [env](const fx::GlyphQuad&) { return env; }, scratch_.codeQuads,
                scratch_.codeXforms);
  }
  if (scratch_.codeQuads.empty()) return;
  fx::TextStyle style = baseStyle();
  float fill[3];
  for (int c = 0; c < 3; ++c) fill[c] = look.textColor[c] + (look.accent[c] - look.textColor[c]) * 0.25f;
  setRgba(style.fill, fill, 0.9f);
  setRgba(style.fill2, fill, 0.9f);
  setRgba(style.shadow, 0.0f, 0.0f, 0.0f, 0.6f);
  style.shadowOffset[0] = style.shadowOffset[1] = frameScale;
  style.shadowSoftness = 0.0f;
  textRenderer_.draw(atlas_, scratch_.codeQuads, style, textPlacement(in, scratch_.codeXforms, codePx, look.opacity));
}

// ---- tags ---------------------------------------------------------------------------

void Glyphbox::rebuildTags() {
  // A missing "Uppercase" parameter counts as on.
  const bool uppercase = paramUppercase < 0 || value(paramUppercase) > 0.5f;
  buildTagWords(textValue(paramTagText), uppercase, tagWords_);
}

void Glyphbox::prefetchTags() {
  if (atlas_.texture() == 0) return;
  for (const std::u32string& t : tagWords_)
    for (int32_t font : faces_.tags) atlas_.prefetch(font, t);
}

void Glyphbox::drawTags(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                        const std::vector<Element>& elements) {
  const float* textColor = look.textColor;
  const float frameScale = look.scale;
  const float tagPx = look.tagSize * 26.0f * std::max(frameScale, 0.6f);
  const int32_t font = faces_.tags[static_cast<int>(look.tagFont)];
  scratch_.tagQuads.clear();
  scratch_.tagXforms.clear();
  if (tagWords_.empty()) return;
  const int count = static_cast<int>(tagWords_.size());
  const float m = 4.0f * frameScale;
  for (const Element& e : elements) {
    if (e.kind != ElementKind::Tag) continue;
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    if (!a) continue;
    const float env = envelope(e, look.flicker, in.time);
    if (env <= 0.02f) continue;
    const std::u32string& text = tagWords_[static_cast<size_t>(((e.variant % count) + count) % count)];
    const float size = (0.75f + 0.5f * fx::unit24(fx::lowbias32(e.seed))) * tagPx;
    fx::TextLayoutOptions tagLayout;
    tagLayout.size = size;
    tagLayout.tracking = 0.01f;
    const fx::TextExtent extent = fx::layoutText(atlas_, font, text, tagLayout, scratch_.labelQuads);
    const float w = extent.width, h = extent.height;
    // Kept inside the frame; a word wider than the frame starts at width - w - m.
    float x = a->x + e.offsetX - 0.15f * w;
    float y = a->y + e.offsetY - 0.5f * h;
    x = x < m ? m : std::min(static_cast<float>(in.width) - w - m, x);
    y = y < m ? m : std::min(static_cast<float>(in.height) - h - m, y);
    // Typing on: one character after another, complete after 0.25 of age.
    const float reveal = 4.0f * e.age * static_cast<float>(text.size());
    appendMoved(
        scratch_.labelQuads, x, y,
        [env, reveal](const fx::GlyphQuad& q) {
          return env * std::min(std::max(reveal - static_cast<float>(q.charIndex), 0.0f), 1.0f);
        },
        scratch_.tagQuads, scratch_.tagXforms);
  }
  if (scratch_.tagQuads.empty()) return;
  fx::TextStyle style = baseStyle();
  setRgba(style.fill, textColor, 1.0f);
  setRgba(style.fill2, textColor, 1.0f);
  setRgba(style.shadow, 0.0f, 0.0f, 0.0f, 0.55f);
  style.shadowOffset[0] = style.shadowOffset[1] = 1.5f * frameScale;
  style.shadowSoftness = 0.5f;
  textRenderer_.draw(atlas_, scratch_.tagQuads, style, textPlacement(in, scratch_.tagXforms, tagPx, look.opacity));
}

}  // namespace glyphbox
