// glyphbox-render end to end: the tool runs as a child process on the real EGL
// context, exactly as a user runs it; its videos are decoded back with libavformat,
// its PNGs with stb_image.
//
// Sections: fixture and helpers, outputs and inputs, parameters, failures and files,
// the contact sheet, bursts and beats, a plugin from a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "host/plugin_entry.h"
#include "hostkit/host.h"
#include "render/render_support.h"

using namespace rendertest;
namespace fs = std::filesystem;

namespace {

// ---- fixture and helpers ------------------------------------------------------------

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (toolPath().empty()) GTEST_SKIP() << "built without the render tool (GLYPHBOX_TOOLS=OFF)";
  }
  TempDir dir;
};

// A test picture with detail everywhere and a half-transparent corner.
Picture testPattern(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* o = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
      o[0] = static_cast<uint8_t>(60 + (x * 190) / w);
      o[1] = static_cast<uint8_t>(60 + (y * 190) / h);
      o[2] = ((x / 8 + y / 8) & 1) ? 230 : 90;
      o[3] = (x < w / 4 && y < h / 4) ? 128 : 255;
    }
  return p;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Index of the first frame where two PNG folders differ, -1 when all are equal, -2 when
// a frame is missing.
int firstDifferentFrame(const TempDir& dir, const std::string& a, const std::string& b, int frames) {
  for (int i = 0; i < frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/frame-%05d.png", i);
    Picture pa, pb;
    if (!readPng(dir.path(a + name), &pa) || !readPng(dir.path(b + name), &pb)) return -2;
    if (pa.rgba != pb.rgba) return i;
  }
  return -1;
}

bool hasPartialFiles(const std::vector<std::string>& files) {
  for (const std::string& f : files)
    if (f.find(".partial") != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- outputs and inputs -------------------------------------------------------------

TEST_F(RenderTool, SceneRendersToVideoAndPngsRepeatably) {
  ASSERT_TRUE(videoSupported());
  const std::vector<std::string> common{"--frames", "10", "--size", "320x180", "--set", "Background=Over Black",
                                        "--quiet"};
  for (const char* name : {"a.mp4", "b.mp4", "frames/"}) {
    std::vector<std::string> args = common;
    args.push_back(dir.path(name));
    ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
    EXPECT_TRUE(run.errLines().empty()) << "--quiet printed: " << run.err;
  }

  Video a = decodeVideo(dir.path("a.mp4")), b = decodeVideo(dir.path("b.mp4"));
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(a.frames.size(), 10u);
  EXPECT_EQ(a.width, 320);
  EXPECT_EQ(a.height, 180);
  EXPECT_NEAR(a.fps, 30.0, 1e-6);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  for (size_t i = 0; i < a.frames.size(); ++i) EXPECT_TRUE(a.frames[i].rgba == b.frames[i].rgba) << "frame " << i;

  for (int i = 0; i < 10; ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), "frames/frame-%05d.png", i);
    Picture p;
    ASSERT_TRUE(readPng(dir.path(name), &p)) << name;
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 180);
  }
  EXPECT_FALSE(fs::exists(dir.path("frames/frame-00010.png")));
  EXPECT_FALSE(hasPartialFiles(dir.files()));
}

TEST_F(RenderTool, OverBlackDiffersFromTheInput) {
  Picture pattern = testPattern(160, 96);
  ASSERT_TRUE(writePng(dir.path("in.png"), pattern));
  ToolRun run = runTool({"--frames", "4", "--quiet", "--set", "Background=Over Black", dir.path("in.png"),
                         dir.path("out-%02d.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : {"out-00.png", "out-03.png"}) {
    Picture out;
    ASSERT_TRUE(readPng(dir.path(name), &out));
    ASSERT_EQ(out.width, pattern.width);
    ASSERT_EQ(out.height, pattern.height);
    // The pattern never goes below 60 in any channel; a black background is far from it.
    EXPECT_GT(meanDifference(out, pattern), 40.0) << name;
  }
}

// With every element switched off, "Over Input" hands the input back: the pictures
// reach the plugin upright, premultiplied, and at the right time of the clip.
const std::vector<std::string> kNothingDrawn{"--set", "Blocks=0", "--set", "Circles=0", "--set", "Dots=0",
                                             "--set", "Lines=0",  "--set", "Codes=0",   "--set", "Tags=0"};

int worstDifference(const Picture& a, const Picture& b, bool withAlpha) {
  if (a.rgba.size() != b.rgba.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    if (withAlpha || i % 4 != 3) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  return worst;
}

TEST_F(RenderTool, StillPassesThroughWhenNothingIsDrawn) {
  Picture pattern = testPattern(160, 96);
  ASSERT_TRUE(writePng(dir.path("in.png"), pattern));
  std::vector<std::string> args = kNothingDrawn;
  for (const char* a : {"--frames", "2", "--quiet"}) args.push_back(a);
  args.push_back(dir.path("in.png"));
  args.push_back(dir.path("out-%d.png"));
  ToolRun run = runTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture out;
  ASSERT_TRUE(readPng(dir.path("out-1.png"), &out));
  // Straight alpha in the file; the half-transparent corner went through premultiplying.
  EXPECT_LE(worstDifference(out, pattern, true), 2);
}

TEST_F(RenderTool, RealClipAsInputFollowsItsTimeline) {
  ASSERT_TRUE(videoSupported());
  ToolRun made = runTool({"--frames", "12", "--size", "320x180", "--quiet", dir.path("clip.mp4")});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  struct Case {
    std::vector<std::string> options;
    const char* output;
    size_t frames;
    int width, height;
  };
  const Case cases[] = {
      {{}, "whole.mp4", 12, 320, 180},                              // the whole clip by default
      {{"--fps", "15"}, "half.mp4", 6, 320, 180},                   // half the rate: every other picture
      {{"--frames", "5", "--size", "160x90"}, "small/", 5, 160, 90},  // scaled, cut short, PNGs
      {{"--frames", "40"}, "capped.mp4", 12, 320, 180},             // the clip ends first
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("--quiet");
    args.push_back(dir.path("clip.mp4"));
    args.push_back(dir.path(c.output));
    ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << c.output << ": " << run.err;
    if (std::string(c.output).back() == '/') {
      for (size_t i = 0; i < c.frames; ++i) {
        char name[64];
        std::snprintf(name, sizeof(name), "%sframe-%05zu.png", c.output, i);
        Picture p;
        ASSERT_TRUE(readPng(dir.path(name), &p)) << name;
        EXPECT_EQ(sizeText(p.width, p.height), sizeText(c.width, c.height)) << name;
      }
      char past[64];
      std::snprintf(past, sizeof(past), "%sframe-%05zu.png", c.output, c.frames);
      EXPECT_FALSE(fs::exists(dir.path(past)));
    } else {
      Video v = decodeVideo(dir.path(c.output));
      ASSERT_TRUE(v.ok) << v.error;
      EXPECT_EQ(v.frames.size(), c.frames) << c.output;
      EXPECT_EQ(sizeText(v.width, v.height), sizeText(c.width, c.height)) << c.output;
    }
  }

  // Frame i of the output shows the clip's picture at i / fps: at 15 fps every other one.
  Video clip = decodeVideo(dir.path("clip.mp4"));
  ASSERT_EQ(clip.frames.size(), 12u);
  std::vector<std::string> args = kNothingDrawn;
  for (const char* a : {"--fps", "15", "--quiet"}) args.push_back(a);
  args.push_back(dir.path("clip.mp4"));
  args.push_back(dir.path("pass-%d.png"));
  ToolRun run = runTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (int i = 0; i < 6; ++i) {
    Picture out;
    ASSERT_TRUE(readPng(dir.path("pass-" + std::to_string(i) + ".png"), &out));
    EXPECT_LE(worstDifference(out, clip.frames[2 * i], false), 2) << "frame " << i;
    // The scene changes from frame to frame, so a wrong pick shows.
    EXPECT_GT(meanDifference(out, clip.frames[2 * i + 1]), 0.2) << "frame " << i;
  }
}

TEST_F(RenderTool, StillImageInput) {
  ASSERT_TRUE(writePng(dir.path("still.png"), testPattern(100, 60)));
  ToolRun run = runTool({"--frames", "3", "--quiet", dir.path("still.png"), dir.path("full-%03d.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = runTool({"--frames", "2", "--size", "50x30", "--quiet", dir.path("still.png"), dir.path("half-%d.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> expected{"full-000.png", "full-001.png", "full-002.png", "half-0.png",
                                          "half-1.png",   "still.png"};
  EXPECT_EQ(dir.files(), expected);
  Picture p;
  ASSERT_TRUE(readPng(dir.path("full-002.png"), &p));
  EXPECT_EQ(sizeText(p.width, p.height), "100x60");
  ASSERT_TRUE(readPng(dir.path("half-1.png"), &p));
  EXPECT_EQ(sizeText(p.width, p.height), "50x30");

  // An odd-sized still into a video is rounded down to an even size.
  if (videoSupported()) {
    ASSERT_TRUE(writePng(dir.path("odd.png"), testPattern(81, 45)));
    run = runTool({"--frames", "2", "--quiet", dir.path("odd.png"), dir.path("odd.mp4")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Video v = decodeVideo(dir.path("odd.mp4"));
    EXPECT_EQ(sizeText(v.width, v.height), "80x44");
  }
}

// ---- parameters ---------------------------------------------------------------------

// Every kind of parameter, read back from the plugin instance through plugMain.
TEST_F(RenderTool, SetReachesThePluginForEveryKind) {
  struct Case {
    const char* set;
    std::vector<std::string> readBack;
  };
  const Case cases[] = {
      {"Detect=Motion", {"param Detect = 1"}},                        // option by name
      {"Block Look=3", {"param Block Look = 3"}},                     // option by index
      {"tag font=tech", {"param Tag Font = 2"}},                      // names ignore case
      {"Speed=2.5", {"param Speed = 2.5"}},                           // range
      {"density=0.25", {"param Density = 0.25"}},                     //
      {"Beat Sync=off", {"param Beat Sync = 0"}},                     // boolean
      {"Uppercase=on", {"param Uppercase = 1"}},                      //
      {"Tag Text=HELLO, WORLD", {"param Tag Text = \"HELLO, WORLD\""}},  // text, comma kept
      {"Accent Color=#FF8000",                                          // colour: three parameters
       {"param Accent Color = 1", "param Accent Color_green = 0.501961", "param Accent Color_blue = 0"}},
      {"Line Color_blue=0.3", {"param Line Color_blue = 0.3"}},  // one component as a number
  };
  std::vector<std::string> args{"--frames", "1", "--size", "64x36"};
  for (const Case& c : cases) {
    args.push_back("--set");
    args.push_back(c.set);
  }
  args.push_back(dir.path("one-%d.png"));
  ToolRun run = runTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> lines = run.errLines();
  for (const Case& c : cases)
    for (const std::string& want : c.readBack)
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << c.set << ": no line '" << want
                                                                          << "' in\n"
                                                                          << run.err;
}

TEST_F(RenderTool, ListParamsMatchesThePluginTable) {
  hostkit::PluginLibrary lib;
  lib.useInProcess(host::inProcessPlugMain(), host::inProcessSetLogCallback());
  hostkit::Host host(lib);
  ASSERT_TRUE(host.initialise());
  const std::vector<hostkit::ParamInfo> table = host.parameters();
  host.deinitialise();
  ASSERT_EQ(table.size(), 37u);

  ToolRun run = runTool({"--list-params"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    // Columns are separated by two or more spaces.
    std::vector<std::string> cells;
    size_t at = 0;
    while (at < line.size()) {
      size_t gap = line.find("  ", at);
      cells.push_back(line.substr(at, gap == std::string::npos ? std::string::npos : gap - at));
      if (gap == std::string::npos) break;
      at = line.find_first_not_of(' ', gap);
    }
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), table.size() + 1) << run.out;
  const std::map<uint32_t, std::string> kinds{{FF_TYPE_BOOLEAN, "boolean"}, {FF_TYPE_EVENT, "event"},
                                              {FF_TYPE_RED, "red"},         {FF_TYPE_GREEN, "green"},
                                              {FF_TYPE_BLUE, "blue"},       {FF_TYPE_STANDARD, "range"},
                                              {FF_TYPE_OPTION, "option"},   {FF_TYPE_TEXT, "text"}};
  auto num = [](float v) {
    char b[32];
    std::snprintf(b, sizeof(b), "%g", v);
    return std::string(b);
  };
  for (size_t i = 0; i < table.size(); ++i) {
    const hostkit::ParamInfo& p = table[i];
    const std::vector<std::string>& r = rows[i + 1];
    ASSERT_EQ(r.size(), 6u) << "row " << i << " of\n" << run.out;
    EXPECT_EQ(r[0], std::to_string(i));
    EXPECT_EQ(r[1], p.name);
    EXPECT_EQ(r[2], kinds.at(p.type)) << p.name;
    EXPECT_EQ(r[5], p.group) << p.name;
    if (p.type == FF_TYPE_OPTION) {
      std::string options;
      for (size_t e = 0; e < p.elementNames.size(); ++e) options += (e ? ", " : "") + p.elementNames[e];
      EXPECT_EQ(r[4], options);
      EXPECT_EQ(r[3], p.elementNames.at(static_cast<size_t>(p.defaultValue))) << p.name;
    } else if (p.type == FF_TYPE_TEXT) {
      EXPECT_EQ(r[3], "\"" + p.defaultText + "\"");
    } else if (p.type == FF_TYPE_BOOLEAN || p.type == FF_TYPE_EVENT) {
      EXPECT_EQ(r[3], p.defaultValue > 0.5f ? "on" : "off") << p.name;
    } else {
      EXPECT_EQ(r[3], num(p.defaultValue)) << p.name;
      EXPECT_EQ(r[4], num(p.min) + " to " + num(p.max)) << p.name;
    }
  }
}

// ---- failures and files -------------------------------------------------------------

// Each stops with one line on stderr, exits non-zero and writes nothing.
TEST_F(RenderTool, BadInputsStopWithOneLineAndNoOutput) {
  fs::create_directories(dir.path("in"));
  std::ofstream(dir.path("in/notmedia.mp4")) << "this is a shopping list, not a video\n";
  std::ofstream(dir.path("in/notes.txt")) << "plain text\n";
  const std::string out = dir.path("out.mp4");
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {{dir.path("in/missing.mp4"), out}, "does not exist"},
      {{dir.path("in/notmedia.mp4"), out}, "neither an image nor a video"},
      {{dir.path("in/notes.txt"), out}, "neither an image nor a video"},
      {{"--set", "Detct=Motion", out}, "unknown parameter \"Detct\" (nearest: Detect"},
      {{"--set", "Detect=Moton", out}, "has no option \"Moton\" (nearest: Motion"},
      {{"--set", "Speed=9", out}, "from 0.2 to 4"},
      {{"--set", "Beat Sync=maybe", out}, "on or off"},
      {{"--set", "Accent Color=orange", out}, "#RRGGBB"},
      {{"--set", "Burst=1", out}, "--burst"},
      {{"--set", "Speed", out}, "NAME=VALUE"},
      {{dir.path("missing-folder/out.mp4")}, "does not exist"},
      {{dir.path("missing-folder/frame-%03d.png")}, "does not exist"},
      {{"--size", "321x180", out}, "even width and height"},
      {{dir.path("out.png")}, "frame number"},
      {{dir.path("out.xyz")}, "video format"},
      {{"--sheet", dir.path("sheet.jpg"), out}, ".png"},
      {{"--frams", "3", out}, "unknown option --frams (nearest: --frames"},
      {{"--size", "big", out}, "WIDTHxHEIGHT"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    ToolRun run = runTool(c.args);
    EXPECT_NE(run.exitCode, 0) << what;
    std::vector<std::string> lines = run.errLines();
    ASSERT_EQ(lines.size(), 1u) << what << "\n" << run.err;
    EXPECT_EQ(lines[0].rfind("glyphbox-render: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << what << "\n" << lines[0];
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"in/notes.txt", "in/notmedia.mp4"})) << what;
  }
}

TEST_F(RenderTool, ExistingOutputIsKeptUnlessOverwriteIsGiven) {
  ASSERT_TRUE(videoSupported());
  std::ofstream(dir.path("out.mp4")) << "keep me";
  ToolRun run = runTool({"--frames", "2", "--size", "64x36", dir.path("out.mp4")});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("--overwrite"), std::string::npos) << run.err;
  std::ifstream kept(dir.path("out.mp4"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

  run = runTool({"--frames", "2", "--size", "64x36", "--overwrite", "--quiet", dir.path("out.mp4")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Video v = decodeVideo(dir.path("out.mp4"));
  EXPECT_EQ(v.frames.size(), 2u);
  EXPECT_EQ(dir.files(), std::vector<std::string>{"out.mp4"});
}

TEST_F(RenderTool, InterruptedRunLeavesNoFileBehind) {
  ASSERT_TRUE(videoSupported());
  testsupport::Process tool =
      startTool({"--frames", "100000", "--size", "64x36", "--quiet", dir.path("long.mp4")}, dir.root());
  ASSERT_TRUE(tool.started());
  // Wait until the video is being written under its temporary name.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(dir.path(".long.mp4.partial")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(dir.path(".long.mp4.partial")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tool.sendSignal(SIGINT);
  EXPECT_EQ(tool.wait(120).exitCode, 1);
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"tool.stderr", "tool.stdout"}));
}

// ---- the contact sheet --------------------------------------------------------------

TEST_F(RenderTool, ContactSheetShowsFirstAndLastFrame) {
  ToolRun run = runTool({"--frames", "10", "--size", "320x180", "--quiet", "--sheet", dir.path("sheet.png"),
                         "--set", "Background=Over Black", dir.path("f-%d.png")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture sheet, first, last;
  ASSERT_TRUE(readPng(dir.path("sheet.png"), &sheet));
  ASSERT_TRUE(readPng(dir.path("f-0.png"), &first));
  ASSERT_TRUE(readPng(dir.path("f-9.png"), &last));
  // Ten cells of 320 x 180, four to a row, 4 pixels apart.
  EXPECT_EQ(sizeText(sheet.width, sheet.height), sizeText(4 + 4 * 324, 4 + 3 * 184));
  auto cellMatches = [&](int col, int row, const Picture& frame) {
    int ox = 4 + col * 324, oy = 4 + row * 184, worst = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t* f = &frame.rgba[(static_cast<size_t>(y) * 320 + x) * 4];
          int over = (f[c] * f[3] + 127) / 255;  // the frame over black
          int s = sheet.rgba[(static_cast<size_t>(oy + y) * sheet.width + ox + x) * 4 + c];
          worst = std::max(worst, std::abs(over - s));
        }
    return worst;
  };
  EXPECT_LE(cellMatches(0, 0, first), 1);
  EXPECT_LE(cellMatches(1, 2, last), 1);  // cell 9: second of the third row
}

// ---- bursts and beats ---------------------------------------------------------------

// "Burst" reaches the plugin on the first frame at or after the given time, not before.
TEST_F(RenderTool, BurstFiresAtItsTime) {
  const std::vector<std::string> common{"--frames", "24", "--size", "160x90", "--quiet"};
  std::vector<std::string> plain = common, burst = common;
  plain.push_back(dir.path("plain/"));
  for (const char* a : {"--burst", "0.5"}) burst.push_back(a);  // frame 15 at 30 fps
  burst.push_back(dir.path("burst/"));
  for (const auto& args : {plain, burst}) {
    ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  EXPECT_EQ(firstDifferentFrame(dir, "plain", "burst", 24), 15);
}

// At 120 BPM the bar phase reaches its second quarter at 0.5 s (frame 15 at 30 fps):
// the first beat, and with "Beat Sync" on the first frame that differs from a run
// without a tempo. With "Beat Sync" off the tempo changes nothing.
TEST_F(RenderTool, BpmSendsTheBeatTheEffectFollows) {
  struct Run {
    const char* folder;
    std::vector<std::string> extra;
  };
  const Run runs[] = {{"plain", {}},
                      {"bpm", {"--bpm", "120"}},
                      {"nosync", {"--bpm", "120", "--set", "Beat Sync=off"}},
                      {"nosync-plain", {"--set", "Beat Sync=off"}}};
  for (const Run& r : runs) {
    std::vector<std::string> args{"--frames", "24", "--size", "160x90", "--quiet"};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    args.push_back(dir.path(std::string(r.folder) + "/"));
    ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << r.folder << ": " << run.err;
  }
  EXPECT_EQ(firstDifferentFrame(dir, "plain", "bpm", 24), 15);
  EXPECT_EQ(firstDifferentFrame(dir, "nosync-plain", "nosync", 24), -1);
}

// ---- a plugin from a file -----------------------------------------------------------

// --plugin loads a build of the plugin from a file instead of the one in the tool.
// Its clock is then the wall clock, so the check uses what does not depend on time:
// the parameter table, and the input handed back when nothing is drawn.
TEST_F(RenderTool, PluginFromAFileIsDrivenLikeTheBuiltInOne) {
  ToolRun builtIn = runTool({"--list-params"});
  ToolRun loaded = runTool({"--plugin", GLYPHBOX_PLUGIN_PATH, "--list-params"});
  ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
  ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
  EXPECT_EQ(loaded.out, builtIn.out);

  Picture pattern = testPattern(160, 96);
  ASSERT_TRUE(writePng(dir.path("in.png"), pattern));
  std::vector<std::string> args = kNothingDrawn;
  for (const char* a : {"--frames", "3", "--quiet", "--plugin", GLYPHBOX_PLUGIN_PATH}) args.push_back(a);
  args.push_back(dir.path("in.png"));
  args.push_back(dir.path("out-%d.png"));
  ToolRun run = runTool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture out;
  ASSERT_TRUE(readPng(dir.path("out-2.png"), &out));
  EXPECT_LE(worstDifference(out, pattern, true), 2);

  run = runTool({"--plugin", dir.path("no-such-plugin.so"), "--frames", "1", dir.path("x-%d.png")});
  EXPECT_NE(run.exitCode, 0);
  ASSERT_EQ(run.errLines().size(), 1u) << run.err;
  EXPECT_NE(run.err.find("cannot load plugin"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path("x-0.png")));
}
