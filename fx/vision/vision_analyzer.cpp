// GL half of the detector: the analysis draw, the readback ring and its fences.
// See vision_analyzer.h for the contract.
#include "fx/vision/vision_analyzer.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace fx {

// After "#version 410 core"; with HUE_MODE defined it is the "Color" mode's stage.
const char* const kVisionAnalysisFSBody = R"(
uniform sampler2D uIn;
uniform vec2 uMaxUV;
uniform vec2 uGrid;
uniform float uHue;
uniform float uHueRange;
in vec2 vUV;
out vec4 oColor;

vec3 rgb2hsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  float e = 1.0e-10;
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

void main() {
  vec2 cell = floor(vUV * uGrid);
  float L = 0.0;
  float A = 0.0;
  float C = 0.0;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      vec2 uv = (cell + (vec2(float(i), float(j)) + 0.5) / 4.0) / uGrid * uMaxUV;
      vec4 c = texture(uIn, uv);
      // The input is premultiplied: recover the straight colour for hue and luma.
      vec3 rgb = c.a > 1.0e-4 ? c.rgb / c.a : vec3(0.0);
      L += dot(rgb, vec3(0.2126, 0.7152, 0.0722)) * c.a;
      A += c.a;
      float m;
#ifdef HUE_MODE
      vec3 hsv = rgb2hsv(clamp(rgb, 0.0, 1.0));
      float dh = abs(fract(hsv.x - uHue + 0.5) - 0.5);
      m = (1.0 - smoothstep(0.6 * uHueRange, 1.2 * uHueRange, dh)) * smoothstep(0.18, 0.4, hsv.y) *
          smoothstep(0.12, 0.3, hsv.z);
#else
      // Saturation x value without the hue: rgb2hsv's value is the largest channel and
      // its d the largest minus the smallest, so this is the same number, bit for bit.
      vec3 k = clamp(rgb, 0.0, 1.0);
      float hi = max(k.r, max(k.g, k.b));
      float d = hi - min(k.r, min(k.g, k.b));
      m = d / (hi + 1.0e-10) * hi;
#endif
      C += m * c.a;
    }
  }
  oColor = vec4(L, A, 0.0, C) / 16.0;
}
)";

bool VisionAnalyzer::init() {
  const std::string plain = std::string("#version 410 core\n") + kVisionAnalysisFSBody;
  const std::string hue = std::string("#version 410 core\n#define HUE_MODE 1\n") + kVisionAnalysisFSBody;
  if (!program.build(kFullscreenVS, plain.c_str(), "vision_ana") ||
      !hueProgram.build(kFullscreenVS, hue.c_str(), "vision_ana")) {
    program.release();
    hueProgram.release();
    return false;
  }
  ensureVao(vertexArray);
  GLuint names[kSlots] = {};
  glGenBuffers(kSlots, names);
  for (int i = 0; i < kSlots; ++i) {
    slots[i].buffer = names[i];
    slots[i].fence = nullptr;
    slots[i].width = slots[i].height = 0;
  }
  ring = 0;
  return checkGlError("vision init");
}

void VisionAnalyzer::dropPendingReads() {
  for (ReadbackSlot& s : slots) {
    if (s.fence) glDeleteSync(s.fence);
    s.fence = nullptr;
  }
}

// The reverse of creation: the grid target (made on the first frame), the readback
// buffers, the vertex array, the programs.
void VisionAnalyzer::release() {
  dropPendingReads();
  target.release();
  for (ReadbackSlot& s : slots) {
    if (s.buffer != 0) glDeleteBuffers(1, &s.buffer);
    s.buffer = 0;
    s.width = s.height = 0;
  }
  releaseVao(vertexArray);
  hueProgram.release();
  program.release();
  skippedSpan = 0.0f;
  gridW = 0;
  gridH = 0;
}

GLenum VisionAnalyzer::pollFence(GLsync fence) { return glClientWaitSync(fence, 0, 0); }

float VisionAnalyzer::consumeReadyReads() {
  float fresh = -1.0f;
  const GLsizeiptr rowBytes = static_cast<GLsizeiptr>(gridW) * 4;
  const GLsizeiptr bytes = rowBytes * gridH;
  for (int i = 0; i < kSlots; ++i) {
    ReadbackSlot& s = slots[(ring + i) % kSlots];  // oldest first, the one just queued last
    if (!s.fence) continue;
    GLenum state = pollFence(s.fence);
    if (state != GL_ALREADY_SIGNALED && state != GL_CONDITION_SATISFIED) {
      // GL_TIMEOUT_EXPIRED: not there yet. GL_WAIT_FAILED should never happen with a
      // valid fence; keep it and let the slot's next read replace it.
      continue;
    }
    glDeleteSync(s.fence);
    s.fence = nullptr;
    if (s.width != gridW || s.height != gridH) continue;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, s.buffer);
    const auto* src = static_cast<const uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT));
    if (src) {
      // GL reads rows bottom-up; cells keep the picture's top row first:
      //   buffer row 0 (bottom) ........ -> cells row gridH-1
      //   buffer row gridH-1 (top) ..... -> cells row 0
      cells.resize(static_cast<size_t>(bytes));
      for (int r = 0; r < gridH; ++r)
        std::memcpy(cells.data() + static_cast<size_t>(gridH - 1 - r) * rowBytes, src + r * rowBytes,
                    static_cast<size_t>(rowBytes));
      // An older picture landing with this one is overwritten unseen.
      if (fresh >= 0.0f) skippedSpan = std::min(skippedSpan + fresh, 1.0f);
      fresh = s.step;
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  return fresh;
}

void VisionAnalyzer::analyze(GLuint inputTexture, float maxU, float maxV, int width, int height, double frameTime,
                             float dt, const DetectConfig& settings) {
  frameW = width;
  frameH = height;
  time = frameTime;
  config = settings;
  if (inputTexture == 0 || program.id == 0) return;

  int newW = 0, newH = 0;
  analysisGridSize(width, height, newW, newH);
  if (newW != gridW || newH != gridH) {
    // Reads of the old size are worthless: drop them unread.
    dropPendingReads();
    for (ReadbackSlot& s : slots) s.width = s.height = 0;
    skippedSpan = 0.0f;
    restartGrid(newW, newH);
  }

  if (!target.ensure(gridW, gridH, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE)) return;
  if (target.fbo == 0 || target.color.id == 0) return;

  // ---- analysis draw ---------------------------------------------------------------
  glBindVertexArray(vertexArray);
  target.bind();
  // Only "Color" needs the hue of every sample; the other modes take the cheaper program.
  const bool colorMode = settings.mode == static_cast<int32_t>(DetectMode::Color);
  GlProgram& pass = colorMode ? hueProgram : program;
  glUseProgram(pass.id);
  pass.setVec2("uRes", float(gridW), float(gridH));
  pass.setVec2("uGrid", float(gridW), float(gridH));
  pass.setVec2("uMaxUV", maxU, maxV);
  pass.setFloat("uHue", settings.hue);
  const float hueRange = settings.hueRange > 0.01f ? settings.hueRange : 0.01f;  // NaN too
  pass.setFloat("uHueRange", hueRange);
  bindTextureUniform(pass, "uIn", 0, inputTexture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  unbindTextureUnit(0);

  // ---- queue the readback ------------------------------------------------------------
  ReadbackSlot& slot = slots[ring];
  if (slot.fence) {
    glDeleteSync(slot.fence);  // four frames old and still not read: drop it
    slot.fence = nullptr;
    if (slot.width == gridW && slot.height == gridH) skippedSpan = std::min(skippedSpan + slot.step, 1.0f);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  if (slot.width != gridW || slot.height != gridH) {
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(gridW) * gridH * 4, nullptr, GL_STREAM_READ);
    slot.width = gridW;
    slot.height = gridH;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, gridW, gridH, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  slot.step = clampStep(dt);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  ring = (ring + 1) % kSlots;

  const float freshStep = consumeReadyReads();
  glBindVertexArray(0);

  if (freshStep >= 0.0f) {
    // From the picture followed last to this one: this one's frame and those skipped.
    const float motionSpan = freshStep + skippedSpan;
    skippedSpan = 0.0f;
    hasData = true;
    updateBackground(time);
    buildMask(settings);
    updateAnchors(dt, motionSpan);
  } else if (hasData) {
    ageAnchors(dt);
  }
}

}  // namespace fx
