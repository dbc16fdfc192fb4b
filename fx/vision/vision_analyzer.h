// Subject detector, GL half: reduces the input to the analysis grid on the GPU
// (program "vision_ana", 16 texels per cell in integer arithmetic, so the grid is the
// same bytes on every driver; the hue only in "Color" mode), gathers the input's own
// pixels around each anchor (program "vision_patch", input_patches.h) and reads both
// back into one buffer behind one fence, through a ring of four pixel-pack buffers
// whose fences are polled with a zero timeout, so a live frame never waits (offline
// frames wait for their own readback, fx/render_mode.h); each readback that lands runs
// the CPU stages of VisionCore. GL thread only. analyze binds back the framebuffer and
// viewport it is given once it has bound its own; it leaves its program in use.
#pragma once

#include <GL/glew.h>

#include "fx/gl.h"
#include "fx/vision/detector_worker.h"
#include "fx/vision/vision_core.h"

namespace fx {

// One buffer of the readback ring.
struct ReadbackSlot {
  GLuint buffer = 0;       // GL_PIXEL_PACK_BUFFER
  GLsync fence = nullptr;  // set while a queued read has not been consumed
  int32_t width = 0;       // grid size the buffer was allocated for; 0 = not allocated
  int32_t height = 0;
  float step = 0;          // step of the frame whose picture it holds, seconds (clamped)
  double pictureTime = 0;  // clock of that frame, seconds
  PatchSet patches;        // the anchor patches read with it: their requests and sizes (no luma)
};

class VisionAnalyzer : public VisionCore {
 public:
  static constexpr int kSlots = 4;

  virtual ~VisionAnalyzer() = default;

  GlProgram program;          // "vision_ana" without the hue; id 0 when not built
  GlProgram hueProgram;       // "vision_ana" of the "Color" mode, which needs each sample's hue
  GlProgram patchProgram;     // "vision_patch": the input's luma around each anchor
  GLuint vertexArray = 0;     // empty vertex array for the attribute-less draw
  RenderTarget target;        // gridW x gridH, GL_RGBA8UI
  RenderTarget patchTarget;   // the patch image, four pixels a texel, GL_RGBA8UI
  ReadbackSlot slots[kSlots];
  int32_t ring = 0;           // slot receiving the next readback
  // The CPU stages run on the worker; this object's VisionCore fields hold the newest
  // result it took (anchors, mask, coverage, the picture flags and counts, the seeds of
  // the next patches) and the newest readback (cells, patches).
  DetectorWorker worker;
  DetectJob job;         // refilled each frame, its storage swapped with the worker's
  bool restartPending = false;  // the grid restarted since the last job
  bool anchorsReplaced = false; // anchors were set from outside since the last job
  // Steps of the frames whose pictures the tracker never sees (read at once with a
  // newer one, or dropped unread) since the last picture it followed: the motion it
  // finds spans them too. Readbacks that land late and unevenly thus still give each
  // update the time between its two pictures, not between the frames they landed in.
  float skippedSpan = 0;

  // False when the program does not build (nothing else is created then) or a GL
  // error was pending afterwards ("vision init").
  bool init();
  // Deletes every GL object, joins the worker and forgets the grid; anchors and CPU
  // state survive. Safe to call twice or after a failed init.
  void release();
  // Anchors set from outside (tests, a copied list): the stages go on from these.
  void replaceAnchors(const std::vector<Anchor>& list, int32_t nextId);
  // Once per frame. Takes the worker's newest finished result and posts the frame's
  // job (live: the result finished before the frame began, at a steady rate the frame
  // before's; offline: this frame's, waited for).
  // inputTexture 0 (or no program): only the frame size and clock are stored.
  // inputWidth, inputHeight: used part of the input texture, texels (from its lower-left
  // corner); width, height: frame pixels, the anchors' space; time: frame clock and dt:
  // frame step, seconds; after: what to bind once its own passes are done (by default
  // framebuffer 0 and the viewport as they leave it).
  void analyze(GLuint inputTexture, int inputWidth, int inputHeight, int width, int height, double time, float dt,
               const DetectConfig& config, const FramebufferBinding& after = FramebufferBinding());

 protected:
  // State of a queued read: glClientWaitSync with no flags and a zero timeout, so it
  // never blocks. Virtual only so tests can hold a read back the way a slow GPU would
  // (a software rasteriser lands every read at once).
  virtual GLenum pollFence(GLsync fence);
  // Offline only: waits (flushing first) until the fence signals or two seconds pass.
  virtual GLenum waitForFence(GLsync fence);

 private:
  void takeResult();
  void dropPendingReads();
  // Plans this frame's patches into the slot and draws them into patchTarget; false
  // when there are none (or the target cannot be made).
  bool drawPatches(ReadbackSlot& slot, GLuint inputTexture, int inputWidth, int inputHeight);
  // Polls the ring oldest first and copies the newest landed readback to cells and
  // patches; returns the step of its frame (its clock in landedTime), or a negative
  // value when none landed.
  float consumeReadyReads();
  double landedTime = 0;
  std::vector<int32_t> origins;  // the patches' corners as the pass takes them, reused
};

// Body of the analysis fragment stage, after "#version 410 core"; defining HUE_MODE
// first gives the "Color" mode's stage.
extern const char* const kVisionAnalysisFSBody;
// The patch pass's fragment stage, whole.
extern const char* const kVisionPatchFS;

}  // namespace fx
