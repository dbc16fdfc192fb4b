// The two passes under the marks and text: the background (input, darkened input or
// black) and every block in one instanced draw, showing the input under one of eight
// looks. Both write premultiplied colour into the host framebuffer, which the framework
// bound and the analysis pass bound back.
#include <algorithm>

#include "effect/glyphbox.h"
#include "effect/shaders.h"

namespace glyphbox {

// Builds one instance per visible block: rect, (look, seed, look offset), (alpha, edge, cell).
size_t Glyphbox::buildBlockInstances(const FrameInput& in, const FrameLook& look,
                                     const std::vector<fx::Anchor>& anchors, const std::vector<Element>& elements) {
  scratch_.blockInstances.clear();
  for (const Element& e : elements) {
    if (e.kind != ElementKind::Block) continue;
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    if (!a) continue;
    const float env = envelope(e, look.flicker, in.time);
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
    scratch_.blockInstances.insert(scratch_.blockInstances.end(), inst, inst + 12);
  }
  return scratch_.blockInstances.size() / 12;
}

namespace {

// The colour attachment the host framebuffer's first draw buffer writes, as the
// attachment queries name it (the default framebuffer names its buffers differently).
GLenum firstDrawAttachment(GLuint framebuffer) {
  GLint buffer = GL_NONE;
  glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
  if (framebuffer != 0) return static_cast<GLenum>(buffer);
  if (buffer == GL_BACK) return GL_BACK_LEFT;
  if (buffer == GL_FRONT) return GL_FRONT_LEFT;
  return static_cast<GLenum>(buffer);
}

}  // namespace

// "Over Input" is the input itself, texel for texel, when the output area is exactly
// the input's used size: a framebuffer copy then gives the pixels the shader would
// (the shader samples texel centres), without a fragment shader over the whole
// frame. Only where that holds: an RGBA8 input whose allocated size matches the
// frame's maximum texture coordinates, a single-sampled RGBA8 target with linear
// encoding, and no scissor (the frame starts with it off). Anything else takes the
// shader. The queries cost a few GL reads a frame and never wait for the GPU.
bool Glyphbox::copyInputToOutput(const FrameInput& in) {
  if (copyFbo_ == 0 || in.inputTexture == 0 || in.inputWidth != in.width || in.inputHeight != in.height) return false;

  GLint sampleBuffers = 1;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  if (sampleBuffers != 0) return false;
  const GLenum attachment = firstDrawAttachment(in.host.fbo);
  if (attachment == GL_NONE) return false;
  GLint bits[4] = {0, 0, 0, 0}, type = GL_NONE, encoding = GL_NONE;
  const GLenum bitNames[4] = {GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE,
                              GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE};
  for (int c = 0; c < 4; ++c) glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, bitNames[c], &bits[c]);
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COMPONENT_TYPE, &type);
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING,
                                        &encoding);
  if (bits[0] != 8 || bits[1] != 8 || bits[2] != 8 || bits[3] != 8 || type != GL_UNSIGNED_NORMALIZED ||
      encoding != GL_LINEAR)
    return false;

  GLint format = 0, texW = 0, texH = 0;
  glBindTexture(GL_TEXTURE_2D, in.inputTexture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &texW);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &texH);
  glBindTexture(GL_TEXTURE_2D, 0);
  // The shader samples (i + 0.5) / width x maxU of the allocated texture: texel centres
  // of the used part only when maxU is the used share of this very texture.
  if (format != GL_RGBA8 || texW <= 0 || texH <= 0 ||
      static_cast<float>(in.inputWidth) / static_cast<float>(texW) != in.inputMaxU ||
      static_cast<float>(in.inputHeight) / static_cast<float>(texH) != in.inputMaxV)
    return false;

  glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, in.inputTexture, 0);
  const int x = in.host.viewport[0], y = in.host.viewport[1], w = in.width, h = in.height;
  glBlitFramebuffer(0, 0, w, h, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // Not kept attached: the host may delete or resize its texture between frames.
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  // Back to the read framebuffer it found: the host's, which the framework bound for
  // both and the analysis pass bound back.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, in.host.fbo);
  return true;
}

void Glyphbox::backgroundPass(const FrameInput& in, const FrameLook& look) {
  if (look.background == Background::OverInput && copyInputToOutput(in)) return;
  shadedBackground(in, look.background);
}

void Glyphbox::shadedBackground(const FrameInput& in, Background background) {
  glUseProgram(backProgram_.id);
  if (in.inputTexture != 0) fx::bindTextureUniform(backProgram_, "uIn", 0, in.inputTexture);
  backProgram_.setVec2("uMaxUV", in.inputMaxU, in.inputMaxV);
  backProgram_.setInt("uBack", static_cast<int>(background));
  drawFullscreen(backProgram_);
  fx::unbindTextureUnit(0);
}

void Glyphbox::blockPass(const FrameInput& in, const FrameLook& look, const std::vector<fx::Anchor>& anchors,
                         const std::vector<Element>& elements) {
  const size_t count = buildBlockInstances(in, look, anchors, elements);
  // Blocks show the input: without one there is nothing to draw.
  if (count == 0 || in.inputTexture == 0 || blocksProgram_.id == 0) return;
  blockBuffer_.upload(scratch_.blockInstances.data(), scratch_.blockInstances.size());
  glUseProgram(blocksProgram_.id);
  blocksProgram_.setVec2("uRes", static_cast<float>(in.width), static_cast<float>(in.height));
  fx::bindTextureUniform(blocksProgram_, "uIn", 0, in.inputTexture);
  blocksProgram_.setVec2("uMaxUV", in.inputMaxU, in.inputMaxV);
  blocksProgram_.setVec3("uAccent", look.accent);
  glBindVertexArray(blockBuffer_.vao);
  fx::setPremultipliedBlend(true);
  glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(count));
  fx::setPremultipliedBlend(false);
  glBindVertexArray(0);
  fx::unbindTextureUnit(0);
}

}  // namespace glyphbox
