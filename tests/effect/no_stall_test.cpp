// A frame never waits for the GPU: every GL call that can block the host's thread is
// watched while the effect (linked in-process) renders frames with every element kind
// on. Fence waits must poll with a zero timeout, readbacks must go into a pixel-pack
// buffer, and nothing may call glFinish or copy a buffer back synchronously.
#include <dlfcn.h>

#include "support/plugin_fixture.h"
#include "support/scene.h"

namespace {

bool watching = false;
int fenceWaits = 0, blockingWaits = 0, finishes = 0, clientReads = 0, bufferReads = 0, packReads = 0;

PFNGLCLIENTWAITSYNCPROC realClientWaitSync = nullptr;
PFNGLGETBUFFERSUBDATAPROC realGetBufferSubData = nullptr;

GLenum GLAPIENTRY watchClientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
  if (watching) {
    ++fenceWaits;
    if (timeout != 0) ++blockingWaits;
  }
  return realClientWaitSync(sync, flags, timeout);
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
    input.release();
    InProcessPluginTest::TearDown();
  }
  hostkit::InputTexture input;
};

TEST_F(NoStallTest, FramesNeverWaitForTheGpu) {
  constexpr int W = 320, H = 180;
  FFInstanceID inst = instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  for (const char* name : {"Blocks", "Circles", "Dots", "Lines", "Codes", "Tags"})
    ASSERT_TRUE(host->setFloat(inst, static_cast<uint32_t>(host->findParameter(name)), 2.0f)) << name;

  realClientWaitSync = __glewClientWaitSync;
  realGetBufferSubData = __glewGetBufferSubData;
  __glewClientWaitSync = watchClientWaitSync;
  __glewGetBufferSubData = watchGetBufferSubData;
  for (int i = 0; i < 40; ++i) {
    testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, i, 40);
    input.upload(f.pixels.data(), W, H);
    host->setBeat(inst, 120.0f, static_cast<float>(i % 8) / 8.0f);
    watching = true;
    ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);
    watching = false;
    advanceClock(1.0 / 30.0);
  }
  // The frames did read the analysis grid back, through fences and a pack buffer.
  EXPECT_GT(fenceWaits, 0);
  EXPECT_GT(packReads, 0);
  EXPECT_EQ(blockingWaits, 0) << "a fence wait with a timeout";
  EXPECT_EQ(finishes, 0) << "glFinish in a frame";
  EXPECT_EQ(clientReads, 0) << "glReadPixels into client memory";
  EXPECT_EQ(bufferReads, 0) << "glGetBufferSubData in a frame";
}

}  // namespace
