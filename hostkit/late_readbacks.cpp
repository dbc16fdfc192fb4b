// hostkit: the fence gate behind LateReadbacks (see late_readbacks.h).
#include "hostkit/late_readbacks.h"

#include <GL/glew.h>

#include <algorithm>
#include <map>

namespace hostkit {
namespace {

struct Gate {
  PFNGLFENCESYNCPROC realFence = nullptr;
  PFNGLCLIENTWAITSYNCPROC realWait = nullptr;
  PFNGLDELETESYNCPROC realDelete = nullptr;
  PFNGLGETSYNCIVPROC realGetSync = nullptr;
  bool installed = false;
  LateReadbacks mode;
  int64_t frame = 0;
  int64_t lastRelease = 0;         // release frame of the latest fence: the order holds
  uint32_t stream = 0;             // xorshift state of the irregular pattern
  std::map<GLsync, int64_t> release;  // live fence -> first frame it may signal
  uint64_t held = 0;
};

Gate& gate() {
  static Gate g;
  return g;
}

int holdOfNextFence(Gate& g) {
  if (g.mode.irregularSeed == 0) return g.mode.holdFrames;
  uint32_t x = g.stream;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  g.stream = x;
  const int most = std::max(g.mode.maxHoldFrames, 1);
  return 1 + static_cast<int>(x % static_cast<uint32_t>(most));
}

bool holds(GLsync sync) {
  Gate& g = gate();
  auto it = g.release.find(sync);
  if (it == g.release.end() || g.frame >= it->second) return false;
  ++g.held;
  return true;
}

GLsync GLAPIENTRY gatedFence(GLenum condition, GLbitfield flags) {
  Gate& g = gate();
  GLsync sync = g.realFence(condition, flags);
  if (sync) {
    const int64_t at = std::max(g.frame + holdOfNextFence(g), g.lastRelease);
    g.lastRelease = at;
    g.release[sync] = at;
  }
  return sync;
}

GLenum GLAPIENTRY gatedWait(GLsync sync, GLbitfield flags, GLuint64 timeout) {
  // A wait with a timeout would stand until the GPU caught up: here the GPU is the
  // host's frames, so it expires at once.
  if (holds(sync)) return GL_TIMEOUT_EXPIRED;
  return gate().realWait(sync, flags, timeout);
}

void GLAPIENTRY gatedGetSync(GLsync sync, GLenum pname, GLsizei count, GLsizei* length, GLint* values) {
  if (pname == GL_SYNC_STATUS && count >= 1 && values && holds(sync)) {
    values[0] = GL_UNSIGNALED;
    if (length) *length = 1;
    return;
  }
  gate().realGetSync(sync, pname, count, length, values);
}

void GLAPIENTRY gatedDelete(GLsync sync) {
  Gate& g = gate();
  g.release.erase(sync);  // the driver may hand the same handle out again
  g.realDelete(sync);
}

void install(Gate& g) {
  if (__glewFenceSync != gatedFence) g.realFence = __glewFenceSync;
  if (__glewClientWaitSync != gatedWait) g.realWait = __glewClientWaitSync;
  if (__glewDeleteSync != gatedDelete) g.realDelete = __glewDeleteSync;
  if (__glewGetSynciv != gatedGetSync) g.realGetSync = __glewGetSynciv;
  if (!g.realFence || !g.realWait || !g.realDelete || !g.realGetSync) return;
  __glewFenceSync = gatedFence;
  __glewClientWaitSync = gatedWait;
  __glewDeleteSync = gatedDelete;
  __glewGetSynciv = gatedGetSync;
  g.installed = true;
}

void uninstall(Gate& g) {
  if (!g.installed) return;
  if (__glewFenceSync == gatedFence) __glewFenceSync = g.realFence;
  if (__glewClientWaitSync == gatedWait) __glewClientWaitSync = g.realWait;
  if (__glewDeleteSync == gatedDelete) __glewDeleteSync = g.realDelete;
  if (__glewGetSynciv == gatedGetSync) __glewGetSynciv = g.realGetSync;
  g.installed = false;
}

}  // namespace

namespace fencegate {

void beginFrame(const LateReadbacks& mode) {
  Gate& g = gate();
  if (!mode.on()) {
    uninstall(g);
    return;
  }
  if (g.mode.irregularSeed != mode.irregularSeed) g.stream = mode.irregularSeed;
  g.mode = mode;
  ++g.frame;
  install(g);
}

void reset() {
  Gate& g = gate();
  uninstall(g);
  g.release.clear();
  g.mode = LateReadbacks{};
  g.frame = g.lastRelease = 0;
  g.stream = 0;
  g.held = 0;
}

uint64_t heldAnswers() { return gate().held; }

}  // namespace fencegate
}  // namespace hostkit
