// The detector's stages on their worker thread: live frames hand a job over and go on
// without waiting, however long the stages take; jobs the worker could not take up in
// time are merged into one, the newest picture; offline frames (the other vision tests)
// see their own frame's stages.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "fx/hash.h"
#include "fx/render_mode.h"
#include "fx/vision/vision_analyzer.h"
#include "support/gl_test.h"

using testsupport::GlTest;

namespace {

constexpr int W = 320, H = 180;

// Grey noise in square blocks of four pixels; equal seeds give equal pictures, another
// seed an unrelated one, as a new shot would.
GLuint uploadNoise(uint32_t seed) {
  std::vector<uint8_t> px(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 4];
      p[0] = p[1] = p[2] =
          static_cast<uint8_t>(fx::lowbias32(static_cast<uint32_t>((y / 2) * 1000 + x / 2) + seed * 0x9E3779B9u));
      p[3] = 255;
    }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

// A gate the worker's jobs stop at until the test opens it (or a watchdog does).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int reached = 0;
  void pass() {
    std::unique_lock<std::mutex> lock(m);
    ++reached;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  bool waitReached(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return reached >= n; });
  }
};

}  // namespace

TEST_F(GlTest, LiveFramesNeverWaitForTheDetectorsStages) {
  fx::setOfflineRendering(false);
  fx::VisionAnalyzer analyzer;
  ASSERT_TRUE(analyzer.init());
  const GLuint room = uploadNoise(1), other = uploadNoise(2);
  fx::DetectConfig cfg;
  analyzer.analyze(room, W, H, W, H, 0.0, 1 / 60.0f, cfg);  // llvmpipe lands it at once
  analyzer.worker.finish();
  ASSERT_TRUE(analyzer.hasData);

  // From now on every job stops at the gate; a watchdog opens it after three seconds,
  // so a frame that waited for the stages shows as a long frame instead of a hang.
  Gate gate;
  analyzer.worker.jobStarting = [&gate] { gate.pass(); };
  std::thread watchdog([&gate] {
    {
      std::unique_lock<std::mutex> lock(gate.m);
      gate.cv.wait_for(lock, std::chrono::seconds(3), [&gate] { return gate.open; });
    }
    gate.release();
  });
  const fx::DetectorWorker::Stats before = analyzer.worker.stats();
  double longest = 0;
  for (int i = 1; i <= 7; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    analyzer.analyze(i < 6 ? room : other, W, H, W, H, i / 60.0, 1 / 60.0f, cfg);
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    glFinish();  // a fast GPU: the next frame finds this readback landed
    if (i == 1) {
      EXPECT_TRUE(gate.waitReached(1)) << "the worker never took the job up";
    }
  }
  EXPECT_LT(longest, 1.0) << "a live frame waited for the stages (seconds)";
  EXPECT_EQ(gate.reached, 1) << "the worker ran a job while held";
  // What the budget tool reports: seven hand-overs, none of them a wait.
  EXPECT_EQ(analyzer.worker.stats().handOvers - before.handOvers, 7u) << "hand-overs counted";
  EXPECT_EQ(analyzer.worker.stats().waits, before.waits) << "a live frame counted as a wait";
  gate.release();
  watchdog.join();
  analyzer.worker.finish();
  analyzer.analyze(0, W, H, W, H, 0.2, 1 / 60.0f, cfg);  // takes the result without a new job
  // Frames 2 to 7 were merged into one job whose picture is the newest, another shot:
  // the stages ran twice after the gate closed (frame 1, then the rest) and saw a cut.
  EXPECT_EQ(gate.reached, 2) << "jobs not taken up in time were not merged into one";
  EXPECT_EQ(analyzer.cutCount, 1) << "the merged job did not carry the newest picture";
  analyzer.worker.jobStarting = nullptr;
  analyzer.release();
  EXPECT_FALSE(analyzer.worker.running()) << "release left the worker running";
  glDeleteTextures(1, &room);
  glDeleteTextures(1, &other);
}

// Profilers, debuggers and the budget tool find the worker by its name.
TEST_F(GlTest, TheDetectorsWorkerThreadIsNamed) {
  fx::VisionAnalyzer analyzer;
  ASSERT_TRUE(analyzer.init());
  const GLuint room = uploadNoise(1);
  fx::DetectConfig cfg;
  analyzer.analyze(room, W, H, W, H, 0.0, 1 / 60.0f, cfg);
  analyzer.worker.finish();
  ASSERT_TRUE(analyzer.worker.running());
  int named = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      named += name == "glyphbox-detect";
    }
    closedir(tasks);
  }
  EXPECT_EQ(named, 1) << "threads named glyphbox-detect";
  analyzer.release();
  glDeleteTextures(1, &room);
}
