// The shared test context made current for each test, the log catcher, and pixel
// readback with a tight pack alignment.
#include "support/gl_test.h"

#include "fx/log.h"
#include "fx/render_mode.h"
#include "hostkit/gl_context.h"
#include "hostkit/host.h"

namespace testsupport {
namespace {
void FFGL_CALL catchLine(const char* text) { hostkit::loggedLines().emplace_back(text ? text : ""); }
}  // namespace

void GlTest::SetUp() {
  std::string why;
  hostkit::GlContext* ctx = hostkit::sharedContext(&why);
  ASSERT_NE(ctx, nullptr) << "no OpenGL context: " << why;
  ASSERT_TRUE(ctx->makeCurrent());
  // Errors left by earlier work are drained, so a later glGetError reports this test's own.
  while (glGetError() != GL_NO_ERROR) {
  }
}

void OfflineGlTest::SetUp() {
  GlTest::SetUp();
  fx::setOfflineRendering(true);
}

void OfflineGlTest::TearDown() { fx::setOfflineRendering(false); }

LogCatcher::LogCatcher() {
  hostkit::clearLog();
  fx::setLogCallback(catchLine);
}
LogCatcher::~LogCatcher() {
  // The callback goes first, so that no line lands in the list after it is cleared.
  fx::setLogCallback(nullptr);
  hostkit::clearLog();
}
const std::vector<std::string>& LogCatcher::lines() const { return hostkit::loggedLines(); }
void LogCatcher::clear() { hostkit::clearLog(); }
bool LogCatcher::contains(const std::string& fragment) const {
  for (const auto& l : lines())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

std::vector<uint8_t> readPixelsRGBA(int x, int y, int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return px;
}

}  // namespace testsupport
