// Style to uniform values. No GL.
#include "fx/text/text_style.h"

#include <algorithm>
#include <cmath>

namespace fx {

TextUniforms textUniforms(const TextStyle& s, float emPx, float opacity) {
  TextUniforms u{};
  u.outlineW = std::clamp(s.outlineWidth, 0.0f, 0.14375f);
  u.glowW = std::clamp(s.glowWidth, 0.0f, 0.14375f);
  u.soft = std::clamp(s.softness, 0.0f, 1.0f);
  u.weight = std::clamp(s.weight, -0.04f, 0.06f);
  u.opacity = std::clamp(opacity, 0.0f, 1.0f);

  const float shadowLen = std::hypot(s.shadowOffset[0], s.shadowOffset[1]);
  const bool shadowOn =
      s.shadow[3] > 0.001f && ((s.shadowOffset[0] != 0.0f || s.shadowOffset[1] != 0.0f) || s.shadowSoftness > 0.0f);
  u.shadowCol[0] = s.shadow[0];
  u.shadowCol[1] = s.shadow[1];
  u.shadowCol[2] = s.shadow[2];
  u.shadowCol[3] = shadowOn ? s.shadow[3] : 0.0f;
  u.shadowSoft = std::clamp(s.shadowSoftness, 0.0f, 1.0f);

  const float extLen = std::hypot(s.extrusionOffset[0], s.extrusionOffset[1]);
  if (s.extrusionSteps > 0 && s.extrusion[3] > 0.001f && extLen > 0.5f) {
    const float byLength = std::ceil(extLen / 1.5f);
    const float steps = std::min(static_cast<float>(s.extrusionSteps), byLength);
    u.extSteps = static_cast<int32_t>(std::clamp(steps, 2.0f, 24.0f));
  }
  const float extReach = u.extSteps > 0 ? extLen : 0.0f;
  if (shadowOn)
    u.expand = 1.0f + std::max(emPx * s.shadowSoftness * 0.15f + shadowLen, extReach);
  else
    u.expand = 1.0f + extReach;
  // Where each layer's coverage ends, read off the shaders' coverage ramps: the fill's
  // (d + weight) px / sw + 1/2 with sw = 1 + 0.08 softness px, the outline's the same
  // with its width added, the glow's 1 + (d + weight) / width, the shadow's with
  // 0.12 of its softness, the extrusion's without softness. The outline width moves the
  // shadow's and extrusion's edges even when the outline itself is invisible.
  const bool outlined = u.outlineW > 0.0f && s.outline[3] > 0.0f;
  const bool glowing = u.glowW > 0.0f && s.glow[3] > 0.0f;
  u.fillReach = u.weight + std::max(0.04f * u.soft + (outlined ? u.outlineW : 0.0f), glowing ? u.glowW : 0.0f);
  u.shadowReach = shadowOn ? u.weight + u.outlineW + 0.06f * u.shadowSoft : -1.0f;
  u.extReach = u.extSteps > 0 ? u.weight + u.outlineW : -1.0f;
  // A non-finite margin would blow every quad up to the whole screen.
  if (!std::isfinite(u.expand)) u.expand = 1.0f;
  return u;
}

}  // namespace fx
