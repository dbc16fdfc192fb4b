// The two passes under the marks and text: the background (input, darkened input or
// black) and every block in one instanced draw, showing the input under one of eight
// looks. Both write premultiplied colour into the host framebuffer bound by render.
#include <algorithm>

#include "effect/glyphbox.h"
#include "effect/shaders.h"

// Builds one instance per visible block: rect, (look, seed, look offset), (alpha, edge, cell).
size_t Glyphbox::buildBlockInstances(const FrameLook& look) {
  instanceData.clear();
  for (const Element& e : elements) {
    if (e.kind != static_cast<int32_t>(ElementKind::Block)) continue;
    const fx::Anchor* a = findAnchor(analyzer.anchors, e.anchorId);
    if (!a) continue;
    const float env = envelope(e, look.flicker, time);
    if (env <= 0.01f) continue;
    const float cx = a->x + e.offsetX, cy = a->y + e.offsetY, half = 0.5f * e.size;
    // "Dim Box" would be a grey box on black with nothing behind it: show the input instead.
    const bool dimOverNothing =
        e.variant == static_cast<int32_t>(Look::DimBox) && look.background == Background::BlocksOnly;
    const int32_t shown = dimOverNothing ? static_cast<int32_t>(Look::Plain) : e.variant;
    const float inst[12] = {cx - half,
                            cy - half,
                            cx + half,
                            cy + half,
                            static_cast<float>(shown),
                            static_cast<float>(e.seed & 1023u),
                            e.auxX,
                            e.auxY,
                            env * look.opacity,
                            look.blockEdge ? 1.0f : 0.0f,
                            std::max(e.size / 7.0f, 2.0f),
                            0.0f};
    instanceData.insert(instanceData.end(), inst, inst + 12);
  }
  return instanceData.size() / 12;
}

void Glyphbox::backgroundPass(const FrameLook& look) {
  glUseProgram(backProgram.id);
  if (inputTexture != 0) fx::bindTextureUniform(backProgram, "uIn", 0, inputTexture);
  GLint loc = backProgram.uniform("uMaxUV");
  if (loc >= 0) glUniform2f(loc, inputMaxU, inputMaxV);
  loc = backProgram.uniform("uBack");
  if (loc >= 0) glUniform1i(loc, static_cast<GLint>(look.background));
  drawFullscreen(backProgram);
  fx::unbindTextureUnit(0);
}

void Glyphbox::blockPass(const FrameLook& look) {
  const size_t count = buildBlockInstances(look);
  // Blocks show the input: without one there is nothing to draw.
  if (count == 0 || inputTexture == 0 || blocksProgram.id == 0) return;
  blockInstances.upload(instanceData.data(), instanceData.size());
  glUseProgram(blocksProgram.id);
  GLint loc = blocksProgram.uniform("uRes");
  if (loc >= 0) glUniform2f(loc, static_cast<float>(width), static_cast<float>(height));
  fx::bindTextureUniform(blocksProgram, "uIn", 0, inputTexture);
  loc = blocksProgram.uniform("uMaxUV");
  if (loc >= 0) glUniform2f(loc, inputMaxU, inputMaxV);
  loc = blocksProgram.uniform("uAccent");
  if (loc >= 0) glUniform3f(loc, look.accent[0], look.accent[1], look.accent[2]);
  glBindVertexArray(blockInstances.vao);
  fx::setPremultipliedBlend(true);
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(count));
  fx::setPremultipliedBlend(false);
  glBindVertexArray(0);
  fx::unbindTextureUnit(0);
}
