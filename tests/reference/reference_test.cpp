// Reference frames: reviewed pictures of the effect that every build must reproduce
// bit for bit. Each case runs the built-in scene (or its keyed figure) at 320x180
// through plugMain the way the render tool does: frame i shown at i / 30 s on the
// offline clock, glyphs waited for, a steady 124 BPM bar phase, the GPU finished after
// every frame. The last frame is compared with tests/reference/frames/<case>.png.
//
// `make references` runs this program with GLYPHBOX_UPDATE_REFERENCES=1: it stores the
// new frames instead of comparing and writes an old | new | difference sheet of every
// case. Under CTest (GLYPHBOX_TEST=1) that mode is refused, so `make test` never
// rewrites a reference.
//
// llvmpipe compiles shaders for the CPU it runs on: its AVX2/FMA code and its SSE4.1
// code render 12 of these cases a few pixels apart, by up to 4 steps (most likely the
// fused multiply-adds). This program pins llvmpipe to SSE4.1 code with 128-bit vectors
// before the GL context exists, so every x86-64 machine with SSE4.1 renders the same
// bits, whether CTest, `make references` or a person runs it. zink over lavapipe
// (GLYPHBOX_GL_DRIVER=zink) compiles its shaders with the same pinned code and renders
// every case to the same bits too, so the comparison stays exact on it.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reference/reference_images.h"
#include "support/plugin_fixture.h"
#include "tools/common/frame_clock.h"
#include "tools/common/frames.h"
#include "tools/common/params.h"
#include "tools/common/plugin.h"

namespace fs = std::filesystem;

namespace {

// ---- the pinned GL driver -----------------------------------------------------------

// Mesa reads these when the first context is made, long after static initialisation.
const char* const kPinnedDriver[][2] = {
    {"GALLIUM_OVERRIDE_CPU_CAPS", "sse4.1"},  // no AVX, AVX2, FMA, F16C or AVX-512 in shader code
    {"LP_NATIVE_VECTOR_WIDTH", "128"},
};
struct PinDriver {
  PinDriver() {
    for (const auto& v : kPinnedDriver) setenv(v[0], v[1], 1);
  }
};
const PinDriver gPinDriver;

// ---- the cases ----------------------------------------------------------------------

constexpr int kWidth = 320, kHeight = 180;
constexpr double kFps = 30.0;
// Frame 75 (2.5 s): the figure stands in the middle of the room, and elements of
// every age are alive.
constexpr int kFrames = 76;
constexpr double kBpm = 124.0;

enum class Input { Scene, Keyed };

// Host parameter name and value, as the render tool's --set takes them.
using Settings = std::vector<std::pair<std::string, std::string>>;

struct Case {
  const char* name;   // test name and file name
  const char* shows;  // what a person should see in it
  Input input;
  Settings settings;
};

// What gtest prints for a case: its name, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

Settings with(Settings base, const Settings& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// Blocks alone, many and large, over black: the look is all there is to see.
const Settings kManyBlocks{{"Style", "Blocks"}, {"Blocks", "2"}, {"Block Size", "2"}, {"Circles", "0"},
                           {"Dots", "0"},       {"Lines", "0"},  {"Codes", "0"},      {"Tags", "0"}};
const Settings kBlocksOverBlack = with(kManyBlocks, {{"Background", "Over Black"}});
// Detection cases draw over black: where the elements sit is the point.
const Settings kOverBlack{{"Background", "Over Black"}};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Style, with everything else at its default ("Over Input", "Auto", "Mixed").
      {"style_mix", "Style Mix; also Background Over Input, Detect Auto, Block Look Mixed", Input::Scene, {}},
      {"style_blocks", "Style Blocks", Input::Scene, {{"Style", "Blocks"}}},
      {"style_circles", "Style Circles", Input::Scene, {{"Style", "Circles"}}},
      {"style_tags", "Style Tags", Input::Scene, {{"Style", "Tags"}}},
      {"style_network", "Style Network", Input::Scene, {{"Style", "Network"}}},
      // Background ("Over Input" is style_mix). Over black with every other default is
      // also what Detect Auto picks on an opaque clip, beside the detect_* cases.
      {"background_over_black",
       "Background Over Black; also Detect Auto on an opaque clip",
       Input::Scene,
       {{"Background", "Over Black"}}},
      {"background_blocks_only", "Background Blocks Only; Dim Box blocks drawn as Plain", Input::Scene,
       with(kManyBlocks, {{"Background", "Blocks Only"}, {"Block Look", "Dim Box"}})},
      {"background_darken", "Background Darken", Input::Scene, {{"Background", "Darken"}}},
      // Block Look.
      {"look_mixed", "Block Look Mixed", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Mixed"}})},
      {"look_burn", "Block Look Burn", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Burn"}})},
      {"look_shift", "Block Look Shift", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Shift"}})},
      {"look_invert", "Block Look Invert", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Invert"}})},
      {"look_pixel", "Block Look Pixel", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Pixel"}})},
      {"look_mono", "Block Look Mono", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Mono"}})},
      {"look_rgb_split", "Block Look RGB Split", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "RGB Split"}})},
      {"look_dim_box", "Block Look Dim Box", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Dim Box"}})},
      {"look_plain", "Block Look Plain", Input::Scene, with(kBlocksOverBlack, {{"Block Look", "Plain"}})},
      // Detect ("Auto" is background_over_black; "Alpha (Keyed)" needs a keyed input:
      // keyed_alpha).
      {"detect_motion", "Detect Motion", Input::Scene, with(kOverBlack, {{"Detect", "Motion"}})},
      {"detect_bright", "Detect Bright", Input::Scene, with(kOverBlack, {{"Detect", "Bright"}})},
      {"detect_dark", "Detect Dark: the dark room, not the figure", Input::Scene,
       with(kOverBlack, {{"Detect", "Dark"}})},
      // The default hue (orange) finds mostly the brown floor; blue finds the figure's legs.
      {"detect_color", "Detect Color, Color Hue 0.65: the figure's blue legs", Input::Scene,
       with(kOverBlack, {{"Detect", "Color"}, {"Color Hue", "0.65"}})},
      {"detect_edges", "Detect Edges", Input::Scene, with(kOverBlack, {{"Detect", "Edges"}})},
      {"detect_everywhere", "Detect Everywhere", Input::Scene, with(kOverBlack, {{"Detect", "Everywhere"}})},
      // A keyed input: the figure over transparency, drawn over the input. Blocks stay
      // bright over it; only "Plain" keeps the input's alpha.
      {"keyed_auto", "keyed input, Detect Auto", Input::Keyed, {}},
      {"keyed_alpha", "keyed input, Detect Alpha (Keyed)", Input::Keyed, {{"Detect", "Alpha (Keyed)"}}},
      {"keyed_look_plain", "keyed input, Block Look Plain (keeps the input's alpha)", Input::Keyed,
       with(kManyBlocks, {{"Block Look", "Plain"}})},
      {"keyed_look_burn", "keyed input, Block Look Burn (opaque, bright)", Input::Keyed,
       with(kManyBlocks, {{"Block Look", "Burn"}})},
      {"keyed_look_dim_box", "keyed input, Block Look Dim Box (55 % alpha)", Input::Keyed,
       with(kManyBlocks, {{"Block Look", "Dim Box"}})},
  };
  return all;
}

// ---- files and modes ----------------------------------------------------------------

std::string storedFolder() { return std::string(GLYPHBOX_SOURCE_DIR) + "/tests/reference/frames"; }
std::string storedPath(const Case& c) { return storedFolder() + "/" + c.name + ".png"; }
std::string failureFolder(const Case& c) { return std::string(GLYPHBOX_BINARY_DIR) + "/reference-failures/" + c.name; }
std::string sheetPath() { return std::string(GLYPHBOX_BINARY_DIR) + "/reference-sheet.png"; }

bool updating() {
  const char* v = std::getenv("GLYPHBOX_UPDATE_REFERENCES");
  return v && *v && std::strcmp(v, "0") != 0;
}
bool underCtest() { return std::getenv("GLYPHBOX_TEST") != nullptr; }

// The render tool run that shows the same clip, for a person who wants to watch it.
std::string toolCommand(const Case& c) {
  if (c.input == Input::Keyed) return "(the render tool has no keyed scene; this case is the test's own)";
  std::string cmd;
  for (const auto& v : kPinnedDriver) cmd += std::string(v[0]) + "=" + v[1] + " ";
  cmd += std::string(GLYPHBOX_BINARY_DIR) + "/tools/glyphbox-render --size 320x180 --frames " +
         std::to_string(kFrames) + " --bpm 124";
  for (const auto& s : c.settings) cmd += " --set \"" + s.first + "=" + s.second + "\"";
  return cmd + " --overwrite " + failureFolder(c) + "/clip.mp4";
}

// What `make references` found, for the sheet written when the program ends.
struct Regenerated {
  std::string name, caption;
  bool changed;
  reference::Frame before, after;
};
std::vector<Regenerated>& regenerated() {
  static std::vector<Regenerated> list;
  return list;
}

class SheetWriter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!updating() || regenerated().empty()) return;
    std::vector<reference::SheetRow> rows;
    std::vector<std::string> changed;
    for (int pass = 0; pass < 2; ++pass)  // changed cases first
      for (const Regenerated& r : regenerated())
        if (r.changed == (pass == 0)) {
          rows.push_back({r.caption, r.before, r.after});
          if (r.changed) changed.push_back(r.name);
        }
    const bool written = reference::writeFrame(sheetPath(), reference::composeSheet(rows));
    std::printf("\nreference frames: %zu %s, %zu changed%s\n", regenerated().size(),
                regenerated().size() == 1 ? "case" : "cases", changed.size(), changed.empty() ? "" : ":");
    for (const std::string& n : changed) std::printf("  %s/%s.png\n", storedFolder().c_str(), n.c_str());
    std::printf("old | new | difference sheet: %s%s\n", sheetPath().c_str(), written ? "" : " (could not be written)");
    if (!changed.empty()) std::printf("Look at every changed row; the commit says which change moved which picture.\n");
  }
};
::testing::Environment* const gSheetWriter = ::testing::AddGlobalTestEnvironment(new SheetWriter);

// ---- rendering ----------------------------------------------------------------------

class ReferenceFrames : public testsupport::InProcessPluginTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    InProcessPluginTest::SetUp();
    if (HasFatalFailure()) return;
    // llvmpipe names its vector width: 128 here shows that the pin reached the driver
    // before the context was made (an unpinned AVX machine says 256).
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string name = renderer ? renderer : "";
    ASSERT_TRUE(name.find("llvmpipe") != std::string::npos && name.find("128 bits") != std::string::npos)
        << "reference frames are rendered by llvmpipe pinned to 128-bit SSE4.1 code; this context is \"" << name
        << "\" (was the GL context made before the pin was set?)";
  }
  void TearDown() override {
    input.release();
    InProcessPluginTest::TearDown();
  }

  // The last frame of the case's clip, premultiplied, row 0 at the top.
  reference::Frame render(const Case& c) {
    reference::Frame result;
    std::string error;
    std::vector<toolkit::ParamValue> values;
    const std::vector<hostkit::ParamInfo> table = host->parameters();
    EXPECT_TRUE(toolkit::resolveSettings(table, c.settings, &values, &error)) << c.name << ": " << error;
    FFInstanceID inst = instantiate(kWidth, kHeight);
    if (!inst) return result;
    EXPECT_TRUE(toolkit::applySettings(*host, inst, values, table, &error)) << c.name << ": " << error;
    std::unique_ptr<toolkit::FrameSource> scene = toolkit::openScene(kWidth, kHeight, kFps, c.input == Input::Keyed);
    toolkit::Image in;
    for (int i = 0; i < kFrames; ++i) {
      const double t = i / kFps;
      if (!scene->frameAt(i, t, in, &error)) {
        ADD_FAILURE() << "scene frame " << i << ": " << error;
        return result;
      }
      input.upload(in.rgba.data(), kWidth, kHeight);
      setClock(t);
      host->setTime(inst, t);
      host->setBeat(inst, static_cast<float>(kBpm), toolkit::barPhase(t, kBpm));
      output.clear(0, 0, 0, 0);
      if (host->process(inst, &input, output) != FF_SUCCESS) {
        ADD_FAILURE() << "the plugin failed on frame " << i;
        return result;
      }
      // The analysis readback then finds its fences signalled at the same frame every run.
      glFinish();
    }
    result.width = kWidth;
    result.height = kHeight;
    result.rgba = output.read();
    return result;
  }

  hostkit::InputTexture input;
};

std::string caption(const Case& c, const std::string& state) {
  return std::string(c.name) + ": " + c.shows + " - " + state;
}

TEST_P(ReferenceFrames, MatchesTheStoredFrame) {
  const Case& c = GetParam();
  ASSERT_FALSE(updating() && underCtest()) << "GLYPHBOX_UPDATE_REFERENCES is set inside a CTest run; reference "
                                              "frames are rewritten only by `make references`, never by the test suite";
  std::error_code ec;
  fs::remove_all(failureFolder(c), ec);
  const reference::Frame actual = render(c);
  ASSERT_FALSE(actual.empty());

  reference::Frame stored;
  const bool haveStored = reference::readFrame(storedPath(c), &stored);
  const reference::Difference d = haveStored ? reference::compareFrames(stored, actual) : reference::Difference{};

  if (updating()) {
    // Colour above alpha would not survive the straight-alpha PNG.
    ASSERT_TRUE(reference::throughPng(actual).rgba == actual.rgba)
        << c.name << ": the frame is not valid premultiplied colour and cannot be stored exactly";
    const bool changed = !haveStored || !d.none();
    if (changed) {
      ASSERT_TRUE(reference::writeFrame(storedPath(c), actual)) << "cannot write " << storedPath(c);
    }
    regenerated().push_back({c.name,
                             caption(c, !haveStored ? "new"
                                        : changed   ? "CHANGED: " + d.describe()
                                                    : "unchanged"),
                             changed, stored, actual});
    return;
  }

  ASSERT_TRUE(haveStored) << "case " << c.name << " (" << c.shows << ") has no reference frame at " << storedPath(c)
                          << "; render it with `make references` and look at it before committing it";
  if (d.none()) return;

  fs::create_directories(failureFolder(c), ec);
  const std::string actualPath = failureFolder(c) + "/actual.png";
  const std::string diffPath = failureFolder(c) + "/difference.png";
  const std::string sheet = failureFolder(c) + "/old-new-difference.png";
  reference::writeFrame(actualPath, actual);
  reference::writeFrame(diffPath, reference::differencePicture(stored, actual));
  reference::writeFrame(sheet, reference::composeSheet({{caption(c, d.describe()), stored, actual}}));
  ADD_FAILURE() << "reference frame " << c.name << " (" << c.shows << ", frame " << kFrames - 1
                << ") changed: " << d.describe() << "\n  reference:      " << storedPath(c)
                << "\n  rendered now:   " << actualPath << "\n  difference:     " << diffPath
                << "\n  old|new|diff:   " << sheet << "\n  the whole clip: " << toolCommand(c)
                << "\nIf nobody meant to change this picture, a change broke it: find it. Only for an intended change, "
                   "looked at in the sheet, run `make references` (this case alone: make references CASE="
                << c.name << ") and say in the commit which change moved which picture.";
}

INSTANTIATE_TEST_SUITE_P(, ReferenceFrames, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A renamed or removed case would leave its picture behind, compared by nothing.
TEST(ReferenceFrameFiles, EveryStoredFrameBelongsToACase) {
  std::set<std::string> known;
  for (const Case& c : cases()) known.insert(std::string(c.name) + ".png");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(storedFolder(), ec)) {
    EXPECT_TRUE(known.count(e.path().filename().string()))
        << e.path() << " belongs to no case of reference_test.cpp; delete it (or bring its case back)";
  }
}

}  // namespace
