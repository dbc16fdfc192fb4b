// A live frame never waits for the GPU: every GL call that can block the host's thread
// is watched while the effect (linked in-process) renders frames with every element
// kind on. Fence waits must poll with a zero timeout, readbacks must go into a
// pixel-pack buffer, and nothing may call glFinish or copy a buffer back
// synchronously. Offline (the render tool), a frame waits for its own readback and
// for nothing else.
#include <dlfcn.h>

#include "fx/render_mode.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

namespace {

bool watching = false;
int fenceWaits = 0, blockingWaits = 0, finishes = 0, clientReads = 0, bufferReads = 0, packReads = 0;
int waitsForTheNewestFence = 0;  // blocking waits for the fence queued last, flushing first
GLsync newestFence = nullptr;

PFNGLCLIENTWAITSYNCPROC realClientWaitSync = nullptr;
PFNGLGETBUFFERSUBDATAPROC realGetBufferSubData = nullptr;
PFNGLFENCESYNCPROC realFenceSync = nullptr;

GLenum GLAPIENTRY watchClientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
  if (watching) {
    ++fenceWaits;
    if (timeout != 0) ++blockingWaits;
    if (timeout != 0 && sync == newestFence && (flags & GL_SYNC_FLUSH_COMMANDS_BIT)) ++waitsForTheNewestFence;
  }
  return realClientWaitSync(sync, flags, timeout);
}

GLsync GLAPIENTRY watchFenceSync(GLenum condition, GLbitfield flags) {
  GLsync s = realFenceSync(condition, flags);
  if (watching) newestFence = s;
  return s;
}

void GLAPIENTRY watchGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data) {
  if (watching) ++bufferReads;
  realGetBufferSubData(target, offset, size, data);
}

template <typename F>
F nextSymbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The GL 1.1 entry points are plain symbols: these take the calls of the effect, which
// is linked into this program, and forward them.
extern "C" {
void glFinish() {
  static auto real = nextSymbol<void (*)()>("glFinish");
  if (watching) ++finishes;
  real();
}
void glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data) {
  static auto real = nextSymbol<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels");
  if (watching) {
    GLint pack = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    ++(pack != 0 ? packReads : clientReads);
  }
  real(x, y, w, h, format, type, data);
}
}

namespace {

class NoStallTest : public testsupport::InProcessPluginTest {
 protected:
  void TearDown() override {
    watching = false;
    if (realClientWaitSync) __glewClientWaitSync = realClientWaitSync;
    if (realGetBufferSubData) __glewGetBufferSubData = realGetBufferSubData;
    if (realFenceSync) __glewFenceSync = realFenceSync;
    input.release();
    InProcessPluginTest::TearDown();
  }
  // kFrames frames with every element kind on, every GL call that can block watched.
  void watchFrames() {
    constexpr int W = 320, H = 180;
    FFInstanceID inst = instantiate(W, H);
    ASSERT_NE(inst, nullptr);
    for (const char* name : {"Blocks", "Circles", "Dots", "Lines", "Codes", "Tags"})
      ASSERT_TRUE(host->setFloat(inst, static_cast<uint32_t>(host->findParameter(name)), 2.0f)) << name;
    realClientWaitSync = __glewClientWaitSync;
    realGetBufferSubData = __glewGetBufferSubData;
    realFenceSync = __glewFenceSync;
    __glewClientWaitSync = watchClientWaitSync;
    __glewGetBufferSubData = watchGetBufferSubData;
    __glewFenceSync = watchFenceSync;
    for (int i = 0; i < kFrames; ++i) {
      testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, i, kFrames);
      input.upload(f.pixels.data(), W, H);
      host->setBeat(inst, 120.0f, static_cast<float>(i % 8) / 8.0f);
      watching = true;
      ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      watching = false;
      advanceClock(1.0 / 30.0);
    }
  }
  static constexpr int kFrames = 40;
  hostkit::InputTexture input;
};

TEST_F(NoStallTest, LiveFramesNeverWaitForTheGpu) {
  fx::setOfflineRendering(false);
  watchFrames();
  // The frames did read the analysis grid back, through fences and a pack buffer.
  EXPECT_GT(fenceWaits, 0);
  EXPECT_GT(packReads, 0);
  EXPECT_EQ(blockingWaits, 0) << "a fence wait with a timeout";
  EXPECT_EQ(finishes, 0) << "glFinish in a frame";
  EXPECT_EQ(clientReads, 0) << "glReadPixels into client memory";
  EXPECT_EQ(bufferReads, 0) << "glGetBufferSubData in a frame";
}

// Offline, each frame waits (flushing first) for the readback it has just queued, so
// the detector sees every frame's own picture on any driver, however fast its GPU;
// still no glFinish and no synchronous copy.
TEST_F(NoStallTest, OfflineFramesWaitForTheirOwnReadbackAndNothingElse) {
  fx::setOfflineRendering(true);
  watchFrames();
  EXPECT_EQ(waitsForTheNewestFence, kFrames) << "offline frames that did not wait for their own readback";
  EXPECT_EQ(blockingWaits, kFrames) << "waits with a timeout for anything else";
  EXPECT_EQ(finishes, 0) << "glFinish in a frame";
  EXPECT_EQ(clientReads, 0) << "glReadPixels into client memory";
  EXPECT_EQ(bufferReads, 0) << "glGetBufferSubData in a frame";
}

}  // namespace
