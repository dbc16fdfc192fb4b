// The same clip on two OpenGL implementations: Mesa's llvmpipe and zink (OpenGL on
// Vulkan, over lavapipe here). The render tool runs as a child process on each, with
// GLYPHBOX_GL_DRIVER choosing the driver, and writes its frames and a trace of every
// anchor and element. What the detector sees and what the field does must not depend
// on the driver: the traces are equal line for line. The pictures may differ only
// where two rasterisers may round differently: at most 1 % of a frame's pixels by
// more than 16 levels (measured: none differ at all).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "render/render_support.h"

using namespace rendertest;

namespace {

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// Pixels where some channel differs by more than `level`.
int pixelsApart(const Picture& a, const Picture& b, int level) {
  int n = 0;
  for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
    n += worst > level;
  }
  return n;
}

class SecondDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (toolPath().empty()) GTEST_SKIP() << "built without the render tool (GLYPHBOX_TOOLS=OFF)";
  }
  TempDir dir;
};

TEST_F(SecondDriver, ScriptedClipsGiveTheSameAnchorsElementsAndPictureOnLlvmpipeAndZink) {
  struct Clip {
    const char* name;
    std::vector<std::string> args;
  };
  const Clip clips[] = {
      {"scene", {"--bpm", "124", "--burst", "0.8", "--burst", "1.6"}},
      {"colour", {"--bpm", "96", "--set", "Detect=Color", "--set", "Color Hue=0.65", "--set", "Style=Network"}},
  };
  constexpr int kFrames = 60, W = 320, H = 180;
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    for (const char* driver : {"llvmpipe", "zink"}) {
      std::vector<std::string> args = {"--size", "320x180", "--frames", std::to_string(kFrames), "--quiet", "--trace",
                                       dir.path(std::string(clip.name) + "-" + driver + ".trace")};
      args.insert(args.end(), clip.args.begin(), clip.args.end());
      args.push_back(dir.path(std::string(clip.name) + "-" + driver) + "/");
      const ToolRun run = runTool(args, {std::string("GLYPHBOX_GL_DRIVER=") + driver});
      ASSERT_EQ(run.exitCode, 0) << driver << ": " << run.err;
    }
    const std::vector<std::string> a = lines(dir.path(std::string(clip.name) + "-llvmpipe.trace"));
    const std::vector<std::string> b = lines(dir.path(std::string(clip.name) + "-zink.trace"));
    ASSERT_GT(a.size(), static_cast<size_t>(kFrames) * 10) << "a trace with hardly any anchors or elements";
    size_t frameLine = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i].rfind("frame ", 0) == 0) frameLine = i;
      ASSERT_EQ(a[i], b[i]) << "the drivers part at line " << i + 1 << ", in \"" << a[frameLine] << "\"";
    }
    ASSERT_EQ(a.size(), b.size());
    for (int f = 0; f < kFrames; ++f) {
      char name[32];
      std::snprintf(name, sizeof(name), "/frame-%05d.png", f);
      Picture pa, pb;
      ASSERT_TRUE(readPng(dir.path(std::string(clip.name) + "-llvmpipe") + name, &pa));
      ASSERT_TRUE(readPng(dir.path(std::string(clip.name) + "-zink") + name, &pb));
      ASSERT_EQ(pa.rgba.size(), pb.rgba.size());
      EXPECT_LE(pixelsApart(pa, pb, 16), W * H / 100) << "frame " << f;
    }
  }
}

}  // namespace
