// GL half of the detector: the analysis draw, the readback ring and its fences.
// See vision_analyzer.h for the contract.
//
// Sections: shaders, lifecycle, the readback ring, the frame.
#include "fx/vision/vision_analyzer.h"

#include "fx/render_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace fx {

// ---- shaders ------------------------------------------------------------------------

// After "#version 410 core"; with HUE_MODE defined it is the "Color" mode's stage.
// Every cell is the same bytes on every driver: sixteen texels read as they are
// (texelFetch, no filtering) at integer positions, and integer sums and roundings
// from there on. Straight colour is premultiplied colour over alpha, so each sample's
// measure is taken on the premultiplied bytes, each channel at most its alpha.
const char* const kVisionAnalysisFSBody = R"(
uniform sampler2D uIn;
uniform ivec2 uInputSize;  // used part of the input, texels
uniform ivec2 uGrid;       // cells
#ifdef HUE_MODE
uniform int uHue;          // target hue, 1/24576 of a turn
uniform int uHueNear;      // hue distances up to this count fully, 1/24576 of a turn
uniform int uHueFar;       // and from this one on not at all
#endif
out uvec4 oCells;

#ifdef HUE_MODE
// Smoothstep of x between e0 < e1 (all in one integer unit) in 1/4096.
int smoothUnit(int x, int e0, int e1) {
  if (x <= e0) return 0;
  if (x >= e1) return 4096;
  int t = (x - e0) * 4096 / (e1 - e0);
  return (t * t / 4096) * (3 * 4096 - 2 * t) / 4096;
}
#endif

void main() {
  ivec2 cell = ivec2(gl_FragCoord.xy);
  uint L = 0u;
  uint A = 0u;
  uint C = 0u;
  for (int j = 0; j < 4; ++j) {
    // Sample j of the cell's four rows sits at (j + 0.5) / 4 of the cell: the texel
    // under that point, found in integers.
    int ty = ((2 * (4 * cell.y + j) + 1) * uInputSize.y) / (8 * uGrid.y);
    for (int i = 0; i < 4; ++i) {
      int tx = ((2 * (4 * cell.x + i) + 1) * uInputSize.x) / (8 * uGrid.x);
      ivec4 p = ivec4(round(texelFetch(uIn, ivec2(tx, ty), 0) * 255.0));
      int a = p.a;
      if (a == 0) continue;  // keyed out: no light and no colour, whatever it carries
      L += uint(2126 * p.r + 7152 * p.g + 722 * p.b);
      A += uint(a);
      ivec3 k = min(p.rgb, ivec3(a));  // straight colour above 1 counts as 1
      int hi = max(k.r, max(k.g, k.b));
      int lo = min(k.r, min(k.g, k.b));
#ifdef HUE_MODE
      int d = hi - lo;
      if (d > 0) {
        // Hue in sixths of a turn of 4096 each, the usual hexcone.
        int h;
        if (hi == k.r) h = k.g >= k.b ? 4096 * (k.g - k.b) / d : 24576 - 4096 * (k.b - k.g) / d;
        else if (hi == k.g) h = k.b >= k.r ? 8192 + 4096 * (k.b - k.r) / d : 8192 - 4096 * (k.r - k.b) / d;
        else h = k.r >= k.g ? 16384 + 4096 * (k.r - k.g) / d : 16384 - 4096 * (k.g - k.r) / d;
        int dh = abs(h - uHue);
        dh = min(dh, 24576 - dh);
        // Near the hue, saturation from 0.18 to 0.4, value from 0.12 to 0.3.
        int m = (4096 - smoothUnit(dh, uHueNear, uHueFar)) * smoothUnit(d * 4096 / hi, 737, 1638) / 4096 *
                smoothUnit(hi * 4096 / a, 492, 1229) / 4096;
        C += uint(m * a);
      }
#else
      // Saturation x value x alpha: (hi - lo) / hi x hi / a x a.
      C += uint(hi - lo);
#endif
    }
  }
#ifdef HUE_MODE
  C = (C + 32768u) / 65536u;
#else
  C = (C + 8u) / 16u;
#endif
  oCells = uvec4((L + 80000u) / 160000u, (A + 8u) / 16u, 0u, C);
}
)";

// One fragment is four pixels of one patch: a patch is 20 x 20 pixels, five texels
// wide, sixteen patches side by side. The luma is the grid's, of a single texel.
static_assert(kPatchSide == 20 && kPatchTilesPerRow == 16 && kMaxPatches == 256,
              "the patch pass's layout is written into its source");
const char* const kVisionPatchFS = R"(#version 410 core
uniform sampler2D uIn;
uniform ivec2 uInputSize;     // used part of the input, texels
uniform int uCount;           // patches asked for
uniform ivec2 uOrigin[256];   // each patch's top-left pixel, rows counted from the picture's top
out uvec4 oLuma;

uint lumaAt(ivec2 pixel) {
  pixel = clamp(pixel, ivec2(0), uInputSize - 1);
  ivec4 p = ivec4(round(texelFetch(uIn, ivec2(pixel.x, uInputSize.y - 1 - pixel.y), 0) * 255.0));
  if (p.a == 0) return 0u;  // keyed out: black, as in the grid
  return uint(2126 * p.r + 7152 * p.g + 722 * p.b + 5000) / 10000u;
}

void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy);
  int index = (texel.y / 20) * 16 + texel.x / 5;
  if (index >= uCount) {
    oLuma = uvec4(0u);
    return;
  }
  ivec2 first = uOrigin[index] + ivec2((texel.x % 5) * 4, texel.y % 20);
  oLuma = uvec4(lumaAt(first), lumaAt(first + ivec2(1, 0)), lumaAt(first + ivec2(2, 0)), lumaAt(first + ivec2(3, 0)));
}
)";

// ---- lifecycle ----------------------------------------------------------------------

namespace {

// The slot's buffer: the grid, then the whole patch image.
GLsizeiptr readbackBytes(int gridW, int gridH) {
  return static_cast<GLsizeiptr>(gridW) * gridH * 4 + static_cast<GLsizeiptr>(kPatchImageWidth) * kPatchImageRows;
}

}  // namespace

bool VisionAnalyzer::init() {
  const std::string plain = std::string("#version 410 core\n") + kVisionAnalysisFSBody;
  const std::string hue = std::string("#version 410 core\n#define HUE_MODE 1\n") + kVisionAnalysisFSBody;
  if (!program.build(kFullscreenVS, plain.c_str(), "vision_ana") ||
      !hueProgram.build(kFullscreenVS, hue.c_str(), "vision_ana") ||
      !patchProgram.build(kFullscreenVS, kVisionPatchFS, "vision_patch")) {
    program.release();
    hueProgram.release();
    patchProgram.release();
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
  patches.reserveFull();
  job.patches.reserveFull();
  origins.reserve(2 * static_cast<size_t>(kMaxPatches));
  for (ReadbackSlot& s : slots) s.patches.reserveFull();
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
  worker.stop();
  dropPendingReads();
  patchTarget.release();
  target.release();
  for (ReadbackSlot& s : slots) {
    if (s.buffer != 0) glDeleteBuffers(1, &s.buffer);
    s.buffer = 0;
    s.width = s.height = 0;
  }
  releaseVao(vertexArray);
  patchProgram.release();
  hueProgram.release();
  program.release();
  skippedSpan = 0.0f;
  gridW = 0;
  gridH = 0;
}

void VisionAnalyzer::replaceAnchors(const std::vector<Anchor>& list, int32_t nextId) {
  anchors = list;
  nextAnchorId = nextId;
  anchorsReplaced = true;
}

void VisionAnalyzer::takeResult() { worker.take(*this); }

// ---- the readback ring --------------------------------------------------------------

GLenum VisionAnalyzer::pollFence(GLsync fence) { return glClientWaitSync(fence, 0, 0); }

GLenum VisionAnalyzer::waitForFence(GLsync fence) {
  // Long enough for any GPU's share of a frame; a driver that never signals costs an
  // offline frame this much and its readback then lands late, as live.
  constexpr GLuint64 kOfflineWaitNs = 2000000000u;
  return glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kOfflineWaitNs);
}

bool VisionAnalyzer::drawPatches(ReadbackSlot& slot, GLuint inputTexture, int inputWidth, int inputHeight) {
  PatchSet& plan = slot.patches;
  plan.inputW = std::max(inputWidth, 1);
  plan.inputH = std::max(inputHeight, 1);
  plan.frameW = frameW;
  plan.frameH = frameH;
  planPatches(patchSeeds, seedTime, time, frameW, frameH, plan.inputW, plan.inputH, plan.requests);
  if (plan.requests.empty()) return false;
  if (!patchTarget.ensure(kPatchImageWidth / 4, kPatchImageRows, GL_RGBA8UI, GL_NEAREST, GL_CLAMP_TO_EDGE) ||
      patchTarget.fbo == 0) {
    plan.requests.clear();
    return false;
  }
  const int count = static_cast<int>(plan.requests.size());
  origins.resize(plan.requests.size() * 2);
  for (size_t k = 0; k < plan.requests.size(); ++k) {
    origins[2 * k] = plan.requests[k].x0;
    origins[2 * k + 1] = plan.requests[k].y0;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, patchTarget.fbo);
  glViewport(0, 0, kPatchImageWidth / 4, PatchSet::rowsFor(plan.requests.size()));
  glUseProgram(patchProgram.id);
  patchProgram.setIvec2("uInputSize", plan.inputW, plan.inputH);
  patchProgram.setInt("uCount", count);
  patchProgram.setIvec2Array("uOrigin", count, origins.data());
  bindTextureUniform(patchProgram, "uIn", 0, inputTexture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  unbindTextureUnit(0);
  return true;
}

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
    const GLsizeiptr patchBytes = static_cast<GLsizeiptr>(kPatchImageWidth) * PatchSet::rowsFor(s.patches.requests.size());
    const auto* src =
        static_cast<const uint8_t*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes + patchBytes, GL_MAP_READ_BIT));
    if (src) {
      // GL reads rows bottom-up; cells keep the picture's top row first:
      //   buffer row 0 (bottom) ........ -> cells row gridH-1
      //   buffer row gridH-1 (top) ..... -> cells row 0
      cells.resize(static_cast<size_t>(bytes));
      for (int r = 0; r < gridH; ++r)
        std::memcpy(cells.data() + static_cast<size_t>(gridH - 1 - r) * rowBytes, src + r * rowBytes,
                    static_cast<size_t>(rowBytes));
      // The patches of the same frame, as planned.
      patches.requests = s.patches.requests;
      patches.inputW = s.patches.inputW;
      patches.inputH = s.patches.inputH;
      patches.frameW = s.patches.frameW;
      patches.frameH = s.patches.frameH;
      patches.luma.assign(src + bytes, src + bytes + patchBytes);
      // An older picture landing with this one is overwritten unseen.
      if (fresh >= 0.0f) skippedSpan = std::min(skippedSpan + fresh, 1.0f);
      fresh = s.step;
      landedTime = s.pictureTime;
      glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  return fresh;
}

// ---- the frame ----------------------------------------------------------------------

void VisionAnalyzer::analyze(GLuint inputTexture, int inputWidth, int inputHeight, int width, int height,
                             double frameTime, float dt, const DetectConfig& settings,
                             const FramebufferBinding& after) {
  frameW = width;
  frameH = height;
  time = frameTime;
  config = settings;
  // Live, a frame shows the newest result finished before it began: at a steady frame
  // rate the stages of the frame before, whichever thread was quicker. Offline, the
  // stages of this very frame, waited for below.
  const bool offline = offlineRendering();
  if (!offline) takeResult();
  if (inputTexture == 0 || program.id == 0) {
    if (offline) takeResult();
    return;
  }

  int newW = 0, newH = 0;
  analysisGridSize(width, height, newW, newH);
  if (newW != gridW || newH != gridH) {
    // Reads of the old size are worthless: drop them unread.
    dropPendingReads();
    for (ReadbackSlot& s : slots) s.width = s.height = 0;
    skippedSpan = 0.0f;
    restartGrid(newW, newH);
    restartPending = true;
  }

  // From here on the passes bind framebuffers of their own: the caller's comes back
  // on every way out.
  struct BindBack {
    const FramebufferBinding& binding;
    ~BindBack() { bindFramebuffer(binding); }
  } bindBack{after};
  if (!target.ensure(gridW, gridH, GL_RGBA8UI, GL_NEAREST, GL_CLAMP_TO_EDGE)) return;
  if (target.fbo == 0 || target.color.id == 0) return;

  // ---- analysis draw ----------------------------------------------------------------
  glBindVertexArray(vertexArray);
  target.bind();
  // Only "Color" needs the hue of every sample; the other modes take the cheaper program.
  const bool colorMode = settings.mode == DetectMode::Color;
  GlProgram& pass = colorMode ? hueProgram : program;
  glUseProgram(pass.id);
  pass.setIvec2("uInputSize", std::max(inputWidth, 1), std::max(inputHeight, 1));
  pass.setIvec2("uGrid", gridW, gridH);
  if (colorMode) {
    // Hue and range in the stage's integer turn; NaN acts as 0, a range of a whole
    // turn or more covers every hue alike.
    constexpr float kTurn = 24576.0f;
    const float hue = std::isfinite(settings.hue) ? settings.hue - std::floor(settings.hue) : 0.0f;
    const float range = std::min(settings.hueRange > 0.01f ? settings.hueRange : 0.01f, 1.0f);  // NaN too
    pass.setInt("uHue", static_cast<int>(std::lround(hue * kTurn)) % 24576);
    pass.setInt("uHueNear", static_cast<int>(std::lround(0.6f * range * kTurn)));
    pass.setInt("uHueFar", static_cast<int>(std::lround(1.2f * range * kTurn)));
  }
  bindTextureUniform(pass, "uIn", 0, inputTexture);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  unbindTextureUnit(0);

  // ---- queue the readback -----------------------------------------------------------
  ReadbackSlot& slot = slots[ring];
  if (slot.fence) {
    glDeleteSync(slot.fence);  // four frames old and still not read: drop it
    slot.fence = nullptr;
    if (slot.width == gridW && slot.height == gridH) skippedSpan = std::min(skippedSpan + slot.step, 1.0f);
  }
  const bool withPatches = drawPatches(slot, inputTexture, inputWidth, inputHeight);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.buffer);
  if (slot.width != gridW || slot.height != gridH) {
    glBufferData(GL_PIXEL_PACK_BUFFER, readbackBytes(gridW, gridH), nullptr, GL_STREAM_READ);
    slot.width = gridW;
    slot.height = gridH;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, target.fbo);
  glReadPixels(0, 0, gridW, gridH, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, nullptr);
  if (withPatches) {
    // Into the same buffer behind the grid: one fence for both.
    glBindFramebuffer(GL_FRAMEBUFFER, patchTarget.fbo);
    glReadPixels(0, 0, kPatchImageWidth / 4, PatchSet::rowsFor(slot.patches.requests.size()), GL_RGBA_INTEGER,
                 GL_UNSIGNED_BYTE, reinterpret_cast<void*>(static_cast<uintptr_t>(gridW) * gridH * 4));
  }
  slot.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  slot.step = clampStep(dt);
  slot.pictureTime = time;
  // Offline, a frame waits for its own readback: what the detector sees is then the
  // same on every driver, however fast its GPU is. Live frames never wait.
  if (offline && slot.fence) waitForFence(slot.fence);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  ring = (ring + 1) % kSlots;

  const float freshStep = consumeReadyReads();
  glBindVertexArray(0);

  if (freshStep >= 0.0f) {
    // From the picture followed last to this one: this one's frame and those skipped.
    job.picture = true;
    job.motionSpan = freshStep + skippedSpan;
    job.pictureTime = landedTime;
    skippedSpan = 0.0f;
    hasData = true;
    job.cells.assign(cells.begin(), cells.end());
    job.patches = patches;  // vectors keep their storage: no allocation once sizes settle
  }
  if (job.picture || hasData) {
    job.gridW = gridW;
    job.gridH = gridH;
    job.frameW = width;
    job.frameH = height;
    job.restart = restartPending;
    restartPending = false;
    job.time = time;
    job.dt = dt;
    job.config = settings;
    if (anchorsReplaced) {
      job.replaceAnchors = true;
      job.anchors.assign(anchors.begin(), anchors.end());
      job.nextAnchorId = nextAnchorId;
      anchorsReplaced = false;
    }
    worker.post(job);
  }
  if (offline) {
    worker.finish();
    takeResult();
  }
}

}  // namespace fx
