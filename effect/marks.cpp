// Marks: lines between two points of the subject, circles with their centre dots and a
// dot with a motion trail on every tracked point, all in one 2D batch.
#include <algorithm>
#include <cmath>

#include "effect/glyphbox.h"
#include "fx/hash.h"

namespace glyphbox {

void Glyphbox::drawMarks(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                         const std::vector<Element>& elements) {
  const float* accent = look.accent;
  const float flicker = look.flicker;
  const float frameScale = look.scale;
  const float lw = std::max(1.1f * frameScale, 0.8f);
  draw2d_.begin(in.width, in.height);

  for (const Element& e : elements) {
    if (e.kind != ElementKind::Line) continue;
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    const fx::Anchor* p = findAnchor(anchors, e.peerId);
    if (!a || !p) continue;
    const float env = envelope(e, flicker, in.time);
    if (env <= 0.01f) continue;
    const float g = smoothUnit(e.age / 0.18f);  // the line grows towards its peer
    const float lc[4] = {look.lineColor[0], look.lineColor[1], look.lineColor[2], 0.65f * env};
    draw2d_.line(a->x, a->y, a->x + (p->x - a->x) * g, a->y + (p->y - a->y) * g, lw, lc);
    const float dc[4] = {accent[0], accent[1], accent[2], 0.95f * env};
    draw2d_.dot(a->x, a->y, 2.2f * frameScale, dc, 1.0f);
    if (g >= 1.0f) draw2d_.dot(p->x, p->y, 2.2f * frameScale, dc, 1.0f);
  }

  for (const Element& e : elements) {
    if (e.kind != ElementKind::Circle) continue;
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    if (!a) continue;
    const float env = envelope(e, flicker, in.time);
    if (env <= 0.01f) continue;
    const float t = e.age / 0.2f;  // the ring pops open from 85 % of its size
    const float r = t < 0.0f ? e.size * 0.85f : t <= 1.0f ? e.size * (0.85f + 0.15f * smoothUnit(t)) : e.size;
    const float rc[4] = {accent[0], accent[1], accent[2], 0.75f * env};
    draw2d_.ring(a->x, a->y, r, lw, rc);
    const float dc[4] = {accent[0], accent[1], accent[2], 0.95f * env};
    draw2d_.dot(a->x, a->y, 2.4f * frameScale, dc, 1.0f);
  }

  const float weight = styleWeights[static_cast<int>(look.style)][kDotsColumn];
  const float cv = std::min(look.density * weight * look.dots * 1.3f, 1.0f);
  if (cv > 0.0f) {
    const float dA = 1.8f * frameScale * look.dotSize;
    for (const fx::Anchor& a : anchors) {
      // The same anchors keep their dots from frame to frame; one lost for more than a
      // moment shows none.
      if (!fx::anchorShown(a) || fx::unit24(fx::lowbias32(static_cast<uint32_t>(a.id) * 0x9E3779B1u)) > cv) continue;
      float alpha = std::min(3.0f * a.age, 1.0f);
      if (a.lost > 0.0f) alpha *= 0.4f;
      if (flicker > 0.0f) {
        const uint32_t slot = static_cast<uint32_t>(truncToInt64(12.0 * in.time));
        if (fx::unit24(fx::lowbias32(static_cast<uint32_t>(a.id) * 977u + slot)) < 0.25f * flicker) alpha *= 0.2f;
      }
      const float speed = std::sqrt(a.vx * a.vx + a.vy * a.vy);
      if (speed > 30.0f * frameScale) {
        // The trail never spans more than 0.09 s of motion.
        const float k = std::min(40.0f * frameScale / speed, 0.09f);
        const float tc[4] = {accent[0], accent[1], accent[2], 0.55f * alpha};
        draw2d_.line(a.x, a.y, a.x - a.vx * k, a.y - a.vy * k, 1.2f * dA, tc);
      }
      const float dc[4] = {accent[0], accent[1], accent[2], 0.95f * alpha};
      draw2d_.dot(a.x, a.y, (0.6f * a.seed + 0.7f) * dA, dc, 1.0f);
    }
  }
  draw2d_.flush(fx::Draw2D::Blend::Over, look.opacity);
}

}  // namespace glyphbox
