// Every host control does what it says: one row per host parameter, each driving the
// plugin through plugMain on a fixed picture and checking the quantity the parameter
// governs (a count, a size, a colour, a face, an age step), not merely that the picture
// moved. Most rows compare two runs that differ only in that parameter: the element
// field depends on it or not, so the runs share (or must not share) their elements.
//
// Sections: the fixed picture, reading the effect, the rows, the table.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "effect/glyphbox.h"
#include "fx/hash.h"
#include "support/effect_probe.h"
#include "support/scene.h"

using namespace glyphbox;

namespace {

using testsupport::EffectRun;
using testsupport::pixelAt;

constexpr int W = 320, H = 180;

// ---- the fixed picture --------------------------------------------------------------

struct Box {
  int x0, y0, x1, y1;
  bool contains(float x, float y, float margin = 0.0f) const {
    return x >= x0 - margin && x < x1 + margin && y >= y0 - margin && y < y1 + margin;
  }
};

// Three checkered patches on a lightly textured mid-grey ground: a bright one (luma
// about 0.94), a saturated red one (hue 0, luma 0.3-0.4) and a dark one (about 0.1).
// Flat patches have no checker (for edges); keyed leaves only the red patch opaque.
struct Patches {
  std::vector<uint8_t> pixels;
  Box bright, red, dark;
};

Patches patches(int w, int h, bool flat = false, bool keyed = false) {
  Patches p;
  p.bright = {w / 10, h * 3 / 10, w * 3 / 10, h * 7 / 10};
  p.red = {w * 4 / 10, h * 3 / 10, w * 6 / 10, h * 7 / 10};
  p.dark = {w * 7 / 10, h * 3 / 10, w * 9 / 10, h * 7 / 10};
  const int cell = std::max(h / 30, 2);
  p.pixels = testsupport::makePicture(w, h, [&](int x, int y, uint8_t* o) {
    const bool check = !flat && ((x / cell + y / cell) % 2 == 0);
    int r, g, b;
    if (p.bright.contains(x, y)) {
      r = g = b = check ? 225 : 255;
    } else if (p.red.contains(x, y)) {
      r = check ? 200 : 255;
      g = b = check ? 40 : 60;
    } else if (p.dark.contains(x, y)) {
      r = g = b = check ? 40 : 10;
    } else {
      const int noise = static_cast<int>(fx::lowbias32(static_cast<uint32_t>(x * 7919 + y * 104729)) % 13) - 6;
      r = g = b = 115 + noise;
    }
    const bool opaque = !keyed || p.red.contains(x, y);
    o[0] = static_cast<uint8_t>(opaque ? r : 0);
    o[1] = static_cast<uint8_t>(opaque ? g : 0);
    o[2] = static_cast<uint8_t>(opaque ? b : 0);
    o[3] = opaque ? 255 : 0;
  });
  return p;
}

// ---- reading the effect -------------------------------------------------------------

int countKind(const Glyphbox& fx, ElementKind kind) {
  int n = 0;
  for (const Element& e : fx.elements()) n += e.kind == kind ? 1 : 0;
  return n;
}

// The population a kind converges to: base count x density x style weight x amount,
// scaled down while fewer than 28 anchors exist.
int expectedTarget(ElementKind kind, float density, int style, float amount, size_t anchors) {
  static const int base[5] = {42, 26, 40, 8, 26};
  static const float weight[5][5] = {{0.8f, 0.5f, 0.6f, 0.6f, 0.7f},
                                     {1.0f, 0.0f, 0.4f, 0.25f, 0.8f},
                                     {0.0f, 1.0f, 0.6f, 0.0f, 1.0f},
                                     {0.5f, 0.0f, 0.3f, 1.0f, 0.4f},
                                     {0.0f, 0.15f, 1.0f, 0.0f, 0.6f}};
  const int k = static_cast<int>(kind);
  float t = static_cast<float>(base[k]) * density * weight[style][k] * amount;
  const float fill = static_cast<float>(anchors) / 40.0f + 0.3f;
  if (fill < 1.0f) t *= fill;
  return static_cast<int>(std::lround(t));
}

// Over `frames` frames, the kind's count at the end of each frame never exceeds the
// target and equals it on most frames (a frame with several deaths may end one short).
void expectConverges(EffectRun& run, ElementKind kind, float density, int style, float amount, int frames = 12) {
  int equal = 0;
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(run.frame());
    const int target = expectedTarget(kind, density, style, amount, run.fx().analyzer().anchors.size());
    const int count = countKind(run.fx(), kind);
    EXPECT_LE(count, target) << "kind " << static_cast<int>(kind) << " frame " << run.frameIndex;
    equal += count == target ? 1 : 0;
  }
  EXPECT_GE(equal, frames * 2 / 3) << "kind " << static_cast<int>(kind) << " did not settle at its target "
                                   << expectedTarget(kind, density, style, amount, run.fx().analyzer().anchors.size());
}

// A run on the patch picture with flicker off, so every element shows in every frame.
std::unique_ptr<EffectRun> quietRun(hostkit::Host& host, int w = W, int h = H) {
  auto run = std::make_unique<EffectRun>(host, w, h);
  run->input(patches(w, h).pixels);
  run->set("Flicker", 0.0f);
  return run;
}

// Only the marks and text named, everything else off; the background black.
void only(EffectRun& run, std::initializer_list<const char*> kinds) {
  for (const char* k : {"Blocks", "Circles", "Lines", "Tags", "Codes", "Dots"}) run.set(k, 0.0f);
  for (const char* k : kinds) run.set(k, 1.0f);
  run.set("Background", 1.0f);  // "Over Black"
}

bool lit(const uint8_t* p, int level = 40) { return p[0] > level || p[1] > level || p[2] > level; }

// The atlas rectangles of a text's glyphs in one face (all must already be ready).
std::set<std::vector<float>> glyphRects(Glyphbox& fx, int font, const std::u32string& text) {
  std::set<std::vector<float>> rects;
  for (char32_t c : text) {
    fx::GlyphEntry e{};
    if (fx.atlas().glyph(font, static_cast<uint32_t>(c), e, false) && !e.empty)
      rects.insert({e.uvRect[0], e.uvRect[1], e.uvRect[2], e.uvRect[3]});
  }
  return rects;
}

std::vector<float> rectOf(const fx::GlyphQuad& q) { return {q.uv[0], q.uv[1], q.uv[2], q.uv[3]}; }

// ---- the rows -----------------------------------------------------------------------

using Host = hostkit::Host;

// Kinds whose style weight is 0 never appear; the others settle at their targets.
void checkStyle(Host& host) {
  for (int style = 0; style < 5; ++style) {
    SCOPED_TRACE("Style " + std::to_string(style));
    auto run = quietRun(host);
    run->set("Style", static_cast<float>(style));
    run->frames(30);
    for (ElementKind k : {ElementKind::Block, ElementKind::Circle, ElementKind::Tag, ElementKind::Code})
      expectConverges(*run, k, 0.7f, style, 1.0f, 6);
  }
}

void checkDensity(Host& host) {
  for (float density : {0.0f, 0.35f, 1.0f}) {
    SCOPED_TRACE("Density " + std::to_string(density));
    auto run = quietRun(host);
    run->set("Density", density);
    run->frames(30);
    expectConverges(*run, ElementKind::Block, density, 0, 1.0f);
    expectConverges(*run, ElementKind::Code, density, 0, 1.0f);
    if (density == 0.0f) {
      EXPECT_TRUE(run->fx().elements().empty());
      // No dots either: the output is the input.
      EXPECT_EQ(run->pixels(), patches(W, H).pixels);
    }
  }
}

// Ages advance by the frame step times "Speed".
void checkSpeed(Host& host) {
  for (float speed : {0.2f, 1.0f, 4.0f}) {
    SCOPED_TRACE("Speed " + std::to_string(speed));
    auto run = quietRun(host);
    run->set("Speed", speed);
    run->frames(20);
    std::map<uint32_t, float> before;
    for (const Element& e : run->fx().elements()) before[e.seed] = e.age;
    ASSERT_TRUE(run->frame());
    int seen = 0;
    for (const Element& e : run->fx().elements()) {
      auto it = before.find(e.seed);
      if (it == before.end()) continue;
      EXPECT_NEAR(e.age - it->second, speed / 30.0f, 1e-5f) << "seed " << e.seed;
      ++seen;
    }
    EXPECT_GT(seen, 20);
  }
}

// The elements a beat (or a burst) picks: the hash of the beat key and each element's seed.
bool pickedBy(double beatCount, const Element& e) {
  const uint32_t key = static_cast<uint32_t>(static_cast<int64_t>(7919.0 * beatCount));
  return fx::unit24(fx::lowbias32(key ^ e.seed)) < 0.45f;
}

// A beat culls the picked share only with "Beat Sync" on.
void checkBeatSync(Host& host) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "Beat Sync on" : "Beat Sync off");
    auto run = quietRun(host);
    run->set("Beat Sync", sync ? 1.0f : 0.0f);
    run->beat(0.1f);
    run->frames(30);
    const std::vector<Element> before = run->fx().elements();
    run->beat(0.3f);  // the next frame crosses into the bar's second quarter: beat 1
    ASSERT_TRUE(run->frame());
    std::set<uint32_t> after;
    for (const Element& e : run->fx().elements()) after.insert(e.seed);
    int picked = 0, pickedSurvived = 0, spared = 0, sparedSurvived = 0;
    const std::vector<fx::Anchor>& anchors = run->fx().analyzer().anchors;
    for (const Element& e : before) {
      if (e.age + 1.0f / 30.0f > e.life) continue;  // would die of age anyway
      if (!findAnchor(anchors, e.anchorId) || (e.peerId >= 0 && !findAnchor(anchors, e.peerId))) continue;
      const bool survived = after.count(e.seed) > 0;
      if (pickedBy(1.0, e)) {
        ++picked;
        pickedSurvived += survived ? 1 : 0;
      } else {
        ++spared;
        sparedSurvived += survived ? 1 : 0;
      }
    }
    ASSERT_GT(picked, 10);
    EXPECT_EQ(sparedSurvived, spared);
    EXPECT_EQ(pickedSurvived, sync ? 0 : picked);
  }
}

// Without flicker every block past its fade-in and before its fade-out shows at full
// alpha in every frame; with full flicker young blocks blink out and some dim to 15 %.
void checkFlicker(Host& host) {
  int full[2] = {0, 0}, steady[2] = {0, 0}, dimmed[2] = {0, 0};
  for (int f = 0; f < 2; ++f) {
    auto run = quietRun(host);
    run->set("Flicker", f == 0 ? 0.0f : 1.0f);
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(run->frame());
      const Glyphbox& fx = run->fx();
      for (const Element& e : fx.elements())
        if (e.kind == ElementKind::Block && e.age >= 0.06f && e.age - e.life + 0.1f <= 0.0f)
          ++steady[f];
      for (size_t k = 0; k + 12 <= fx.scratch().blockInstances.size(); k += 12) {
        full[f] += fx.scratch().blockInstances[k + 8] == 1.0f ? 1 : 0;
        dimmed[f] += fx.scratch().blockInstances[k + 8] <= 0.15f ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(full[0], steady[0]) << "without flicker, a steady block was hidden or dimmed";
  EXPECT_LT(full[1], steady[1] * 9 / 10) << "full flicker hid or dimmed (almost) no steady block";
  EXPECT_GT(dimmed[1], dimmed[0] + 20) << "full flicker dimmed no block to 15 %";
}

// Outside the elements: the input, black, black, or the input at 45 %.
void checkBackground(Host& host) {
  const std::vector<uint8_t> in = patches(W, H).pixels;
  for (int mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE("Background " + std::to_string(mode));
    auto run = quietRun(host);
    only(*run, {});
    run->set("Background", static_cast<float>(mode));
    run->frames(3);
    const std::vector<uint8_t> px = run->pixels();
    for (size_t i = 0; i < px.size(); i += 4) {
      for (int c = 0; c < 3; ++c) {
        const int want = mode == 0 ? in[i + c] : mode == 3 ? static_cast<int>(std::lround(in[i + c] * 0.45)) : 0;
        ASSERT_NEAR(px[i + c], want, 1) << "pixel " << i / 4 << " channel " << c;
      }
      ASSERT_EQ(px[i + 3], 255) << "pixel " << i / 4;
    }
  }
}

// A burst kills the picked share and refills every kind to its target in that frame.
void checkBurst(Host& host) {
  auto run = quietRun(host);
  run->set("Beat Sync", 0.0f);
  run->set("Blocks", 0.0f);
  run->frames(30);
  run->set("Blocks", 1.0f);  // the target rises; without the burst it would fill 4 a frame
  const std::vector<Element> before = run->fx().elements();
  run->burst();
  ASSERT_TRUE(run->frame());
  const Glyphbox& fx = run->fx();
  std::set<uint32_t> after;
  for (const Element& e : fx.elements()) after.insert(e.seed);
  int picked = 0;
  for (const Element& e : before)
    if (pickedBy(0.0, e)) {
      ++picked;
      EXPECT_EQ(after.count(e.seed), 0u) << "a picked element survived the burst";
    }
  EXPECT_GT(picked, 5);
  const size_t anchors = fx.analyzer().anchors.size();
  for (ElementKind k : {ElementKind::Block, ElementKind::Circle, ElementKind::Tag, ElementKind::Code})
    EXPECT_EQ(countKind(fx, k), expectedTarget(k, 0.7f, 0, 1.0f, anchors)) << "kind " << static_cast<int>(k);
}

// Each detection mode puts the anchors on its own part of the picture.
void checkDetect(Host& host) {
  struct Case {
    const char* name;
    float option;
    float threshold;
    bool flat, keyed;
    Box Patches::*where;  // every anchor inside (null: see below)
  };
  const Case cases[] = {
      {"Auto (brightest)", 0, 0.45f, false, false, &Patches::bright},
      {"Bright", 2, 0.8f, false, false, &Patches::bright},
      {"Dark", 3, 0.8f, false, false, &Patches::dark},
      {"Alpha (Keyed)", 4, 0.45f, false, true, &Patches::red},
      {"Color", 5, 0.45f, false, false, &Patches::red},
  };
  const float margin = 2.0f * W / 160.0f + 2.0f;  // the mask grows by one cell
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = quietRun(host);
    const Patches p = patches(W, H, c.flat, c.keyed);
    run->input(p.pixels);
    run->set("Detect", c.option);
    run->set("Threshold", c.threshold);
    run->set("Color Hue", 0.0f);
    run->frames(20);
    const auto& anchors = run->fx().analyzer().anchors;
    ASSERT_GT(anchors.size(), 20u);
    for (const fx::Anchor& a : anchors)
      EXPECT_TRUE((p.*c.where).contains(a.x, a.y, margin)) << "anchor " << a.id << " at " << a.x << "," << a.y;
  }
  {
    SCOPED_TRACE("Everywhere");
    auto run = quietRun(host);
    const Patches p = patches(W, H);
    run->set("Detect", 7.0f);
    run->frames(20);
    int in[3] = {0, 0, 0};
    for (const fx::Anchor& a : run->fx().analyzer().anchors) {
      in[0] += p.bright.contains(a.x, a.y) ? 1 : 0;
      in[1] += p.red.contains(a.x, a.y) ? 1 : 0;
      in[2] += p.dark.contains(a.x, a.y) ? 1 : 0;
    }
    // The checkers of the bright and the dark patch are equally strong corners.
    EXPECT_GT(in[0], 10);
    EXPECT_GT(in[2], 10);
  }
  {
    SCOPED_TRACE("Edges");
    auto run = quietRun(host);
    const Patches p = patches(W, H, true);
    run->input(p.pixels);
    run->set("Detect", 6.0f);
    run->frames(12);
    const fx::VisionAnalyzer& an = run->fx().analyzer();
    ASSERT_EQ(an.mask.size(), static_cast<size_t>(an.gridW) * an.gridH);
    // The borders of the flat patches are flagged, their middles are not. (The red
    // patch is about as bright as the ground: no luma edge.)
    auto maskAt = [&](float x, float y) {
      return an.mask[static_cast<size_t>(y * an.gridH / H) * an.gridW + static_cast<size_t>(x * an.gridW / W)];
    };
    for (const Box& b : {p.bright, p.dark}) {
      EXPECT_EQ(maskAt(b.x0, (b.y0 + b.y1) / 2.0f), 255) << "left border of the patch at x " << b.x0;
      EXPECT_EQ(maskAt((b.x0 + b.x1) / 2.0f, (b.y0 + b.y1) / 2.0f), 0) << "middle of the patch at x " << b.x0;
    }
  }
  {
    // A checkered square that enters from the left and crosses above the patches: the
    // anchors follow it, and none sits on the static patches, bright as they are.
    SCOPED_TRACE("Motion");
    auto run = quietRun(host);
    run->set("Detect", 1.0f);
    const Patches p = patches(W, H);
    int near = 0, all = 0;
    for (int i = 0; i < 70; ++i) {
      const Box mover{-40 + 4 * (i - 10), 6, 4 * (i - 10), 46};
      std::vector<uint8_t> picture = p.pixels;
      for (int y = std::max(mover.y0, 0); y < mover.y1; ++y)
        for (int x = std::max(mover.x0, 0); x < std::min(mover.x1, W); ++x) {
          uint8_t* px = &picture[(static_cast<size_t>(y) * W + x) * 4];
          px[0] = px[1] = px[2] = ((x - mover.x0) / 8 + (y - mover.y0) / 8) % 2 ? 240 : 20;
        }
      run->input(picture);
      ASSERT_TRUE(run->frame());
      if (i < 40) continue;
      for (const fx::Anchor& a : run->fx().analyzer().anchors) {
        ++all;
        near += mover.contains(a.x, a.y, 12.0f) ? 1 : 0;
        for (const Box& still : {p.bright, p.red, p.dark})
          EXPECT_FALSE(still.contains(a.x, a.y)) << "an anchor on a static patch at " << a.x << "," << a.y;
      }
    }
    ASSERT_GT(all, 50);
    EXPECT_GT(near, all * 9 / 10);
  }
}

// "Bright" flags the cells brighter than the threshold: on a left-to-right ramp the
// covered share is about 1 - threshold.
void checkThreshold(Host& host) {
  const std::vector<uint8_t> ramp = testsupport::makePicture(W, H, [](int x, int, uint8_t* o) {
    o[0] = o[1] = o[2] = static_cast<uint8_t>(x * 255 / (W - 1));
    o[3] = 255;
  });
  for (float threshold : {0.25f, 0.5f, 0.75f}) {
    SCOPED_TRACE("Threshold " + std::to_string(threshold));
    auto run = quietRun(host);
    run->input(ramp);
    run->set("Detect", 2.0f);
    run->set("Threshold", threshold);
    run->frames(6);
    // One column of cells more from the mask's growth.
    EXPECT_NEAR(run->fx().analyzer().coverage, 1.0f - threshold + 1.0f / 160.0f, 0.015f);
  }
}

// "Color" finds the hue asked for: a red patch at hue 0, a blue one at hue 2/3.
void checkColorHue(Host& host) {
  const Box left{40, 50, 130, 130}, right{190, 50, 280, 130};
  const std::vector<uint8_t> twoHues = testsupport::makePicture(W, H, [&](int x, int y, uint8_t* o) {
    const bool check = (x / 6 + y / 6) % 2 == 0;
    const uint8_t hi = check ? 255 : 190, lo = check ? 50 : 30;
    if (left.contains(x, y)) {
      o[0] = hi, o[1] = lo, o[2] = lo;
    } else if (right.contains(x, y)) {
      o[0] = lo, o[1] = lo, o[2] = hi;
    } else {
      o[0] = o[1] = o[2] = 90;
    }
    o[3] = 255;
  });
  for (float hue : {0.0f, 2.0f / 3.0f}) {
    SCOPED_TRACE("Color Hue " + std::to_string(hue));
    auto run = quietRun(host);
    run->input(twoHues);
    run->set("Detect", 5.0f);
    run->set("Color Hue", hue);
    run->frames(12);
    const Box& want = hue == 0.0f ? left : right;
    const auto& anchors = run->fx().analyzer().anchors;
    ASSERT_GT(anchors.size(), 10u);
    for (const fx::Anchor& a : anchors) EXPECT_TRUE(want.contains(a.x, a.y, 6.0f)) << "anchor at " << a.x << "," << a.y;
  }
}

// "Smoothing" 0 moves the anchors with a picture that jumps sideways at once; 1 takes
// them there over several updates.
void checkSmoothing(Host& host) {
  const int shift = 6;
  float firstMove[2] = {0, 0};
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s == 0 ? "Smoothing 0" : "Smoothing 1");
    auto run = quietRun(host);
    run->set("Smoothing", s == 0 ? 0.0f : 1.0f);
    run->set("Detect", 2.0f);
    run->set("Threshold", 0.8f);
    run->frames(30);
    EXPECT_EQ(run->fx().analyzer().config.smoothing, s == 0 ? 0.0f : 1.0f);
    std::map<int32_t, float> x0;
    for (const fx::Anchor& a : run->fx().analyzer().anchors) x0[a.id] = a.x;
    // The same picture moved right by `shift` pixels.
    const std::vector<uint8_t> still = patches(W, H).pixels;
    std::vector<uint8_t> moved(still.size());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        std::copy_n(pixelAt(still, W, std::max(x - shift, 0), y), 4, &moved[(static_cast<size_t>(y) * W + x) * 4]);
    run->input(moved);
    // The median way the anchors went in the first frame in which they went anywhere.
    for (int i = 0; i < 6 && firstMove[s] == 0.0f; ++i) {
      ASSERT_TRUE(run->frame());
      std::vector<float> d;
      for (const fx::Anchor& a : run->fx().analyzer().anchors)
        if (x0.count(a.id)) d.push_back(a.x - x0[a.id]);
      ASSERT_GT(d.size(), 10u);
      std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
      if (std::abs(d[d.size() / 2]) > 0.25f) firstMove[s] = d[d.size() / 2];
    }
  }
  EXPECT_NEAR(firstMove[0], shift, 0.2f * shift) << "without smoothing the anchors should follow at once";
  EXPECT_GT(firstMove[1], 0.1f * shift) << "with full smoothing the anchors should still start to follow";
  EXPECT_LT(firstMove[1], 0.5f * shift) << "full smoothing should hold the anchors back";
}

// Per-kind amounts: 0 spawns none, 2 settles at twice the population.
void checkAmount(Host& host, const char* name, ElementKind kind) {
  for (float amount : {0.0f, 2.0f}) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(amount));
    auto run = quietRun(host);
    run->set(name, amount);
    run->frames(30);
    if (kind == ElementKind::Line) {
      // Line attempts may find no peer, so lines settle at or below their target.
      const int target = expectedTarget(kind, 0.7f, 0, amount, run->fx().analyzer().anchors.size());
      EXPECT_LE(countKind(run->fx(), kind), target);
      EXPECT_GE(countKind(run->fx(), kind), amount == 0.0f ? 0 : target / 2);
      if (amount == 0.0f) {
        EXPECT_EQ(countKind(run->fx(), kind), 0);
      }
    } else {
      expectConverges(*run, kind, 0.7f, 0, amount);
    }
  }
}

// Block edges (and circle radii) lie in their size range times the size control.
void checkSize(Host& host, const char* name, ElementKind kind, float lo, float hi) {
  for (float size : {0.2f, 3.0f}) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(size));
    auto run = quietRun(host);
    run->set(name, size);
    run->frames(20);
    int n = 0;
    for (const Element& e : run->fx().elements()) {
      if (e.kind != kind) continue;
      ++n;
      EXPECT_GE(e.size, lo * H * size * 0.999f);
      EXPECT_LE(e.size, hi * H * size * 1.001f);
    }
    EXPECT_GT(n, 5);
    if (kind == ElementKind::Block) {
      // The drawn rectangles have the element's edge.
      const std::vector<float>& inst = run->fx().scratch().blockInstances;
      for (size_t k = 0; k + 12 <= inst.size(); k += 12) {
        EXPECT_GE(inst[k + 2] - inst[k], lo * H * size * 0.999f);
        EXPECT_LE(inst[k + 2] - inst[k], hi * H * size * 1.001f);
      }
    }
  }
}

void checkBlockLook(Host& host) {
  for (int option = 0; option < 9; ++option) {
    SCOPED_TRACE("Block Look " + std::to_string(option));
    auto run = quietRun(host);
    run->set("Block Look", static_cast<float>(option));
    run->frames(20);
    std::set<int> looks;
    for (const Element& e : run->fx().elements())
      if (e.kind == ElementKind::Block) looks.insert(e.variant);
    if (option == 0) {
      // "Mixed" never draws Invert (2) or Mono (4).
      EXPECT_GE(looks.size(), 3u);
      EXPECT_EQ(looks.count(2) + looks.count(4), 0u);
    } else {
      EXPECT_EQ(looks, std::set<int>{option == 8 ? 7 : option - 1});
    }
    // The instances carry the look to the shader.
    const std::vector<float>& inst = run->fx().scratch().blockInstances;
    ASSERT_FALSE(inst.empty());
    for (size_t k = 0; k + 12 <= inst.size(); k += 12) EXPECT_EQ(looks.count(static_cast<int>(inst[k + 4])), 1u);
  }
}

// The hairline: the same blocks with and without it differ only along their edges.
void checkBlockEdge(Host& host) {
  std::vector<uint8_t> px[2];
  std::vector<float> inst[2];
  for (int on = 0; on < 2; ++on) {
    auto run = quietRun(host);
    only(*run, {"Blocks"});
    run->set("Background", 0.0f);
    run->set("Block Look", 8.0f);
    run->set("Block Edge", static_cast<float>(on));
    run->frames(20);
    px[on] = run->pixels();
    inst[on] = run->fx().scratch().blockInstances;
  }
  ASSERT_EQ(inst[0].size(), inst[1].size());
  ASSERT_FALSE(inst[0].empty());
  for (size_t k = 0; k + 12 <= inst[0].size(); k += 12) {
    EXPECT_EQ(inst[0][k + 9], 0.0f);
    EXPECT_EQ(inst[1][k + 9], 1.0f);
  }
  int differing = 0, offEdge = 0, darker = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* a = pixelAt(px[0], W, x, y);
      const uint8_t* b = pixelAt(px[1], W, x, y);
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 3) continue;
      ++differing;
      darker += b[0] + b[1] + b[2] < a[0] + a[1] + a[2] ? 1 : 0;
      bool nearEdge = false;
      for (size_t k = 0; k + 12 <= inst[1].size() && !nearEdge; k += 12) {
        const float* r = &inst[1][k];
        const float cx = x + 0.5f, cy = y + 0.5f;
        const bool inside = cx >= r[0] && cx <= r[2] && cy >= r[1] && cy <= r[3];
        const float d = std::min(std::min(cx - r[0], r[2] - cx), std::min(cy - r[1], r[3] - cy));
        nearEdge = inside && d < 2.0f;
      }
      offEdge += nearEdge ? 0 : 1;
    }
  EXPECT_GT(differing, 100) << "no hairline";
  EXPECT_EQ(offEdge, 0) << "the edge changed pixels away from the block borders";
  EXPECT_EQ(darker, 0) << "the hairline mixes towards white";
}

// Dots sit on the anchors the hash gives at the dot share, with radius
// (0.6 seed + 0.7) x 1.8 x frameScale x "Dot Size".
void checkDots(Host& host) {
  for (float dots : {0.3f, 1.0f}) {
    SCOPED_TRACE("Dots " + std::to_string(dots));
    auto run = quietRun(host);
    only(*run, {});
    run->set("Dots", dots);
    run->frames(20);
    const std::vector<uint8_t> px = run->pixels();
    const float share = std::min(0.7f * 0.8f * dots * 1.3f, 1.0f);
    int with = 0, without = 0;
    for (const fx::Anchor& a : run->fx().analyzer().anchors) {
      const bool wanted = fx::unit24(fx::lowbias32(static_cast<uint32_t>(a.id) * 0x9E3779B1u)) <= share;
      const bool shown = lit(pixelAt(px, W, static_cast<int>(a.x), static_cast<int>(a.y)));
      // Young and lost anchors show dimmer dots; those need only stay dark when unwanted.
      if (a.age >= 0.34f && a.lost == 0.0f) {
        EXPECT_EQ(shown, wanted) << "anchor " << a.id;
      } else if (!wanted) {
        EXPECT_FALSE(shown) << "anchor " << a.id;
      }
      (wanted ? with : without) += 1;
    }
    EXPECT_GT(with, 5);
    EXPECT_GT(without, 5);
  }
}

void checkDotSize(Host& host) {
  const int w = 1280, h = 720;  // frameScale 2/3; anchors about 25 pixels apart
  for (float size : {1.5f, 4.0f}) {
    SCOPED_TRACE("Dot Size " + std::to_string(size));
    auto run = quietRun(host, w, h);
    only(*run, {"Dots"});
    run->set("Dots", 2.0f);  // every anchor
    run->setColor("Accent Color", 1.0f, 1.0f, 1.0f);
    run->set("Dot Size", size);
    run->frames(20);
    const std::vector<uint8_t> px = run->pixels();
    const auto& anchors = run->fx().analyzer().anchors;
    int measured = 0;
    for (const fx::Anchor& a : anchors) {
      const float r = (0.6f * a.seed + 0.7f) * 1.8f * (2.0f / 3.0f) * size;
      bool isolated = a.x > 10 && a.y > 10 && a.x < w - 10 && a.y < h - 10 && a.age >= 0.34f && a.lost == 0.0f &&
                      std::hypot(a.vx, a.vy) <= 20.0f;  // no motion trail
      for (const fx::Anchor& b : anchors)
        if (b.id != a.id && std::hypot(b.x - a.x, b.y - a.y) < 2.0f * r + 8.0f) isolated = false;
      if (!isolated) continue;
      // The pixels at or above half coverage are those whose centres lie within the
      // dot's radius.
      int count = 0, inside = 0;
      for (int y = static_cast<int>(a.y) - 8; y <= static_cast<int>(a.y) + 8; ++y)
        for (int x = static_cast<int>(a.x) - 8; x <= static_cast<int>(a.x) + 8; ++x) {
          const float d = std::hypot(x + 0.5f - a.x, y + 0.5f - a.y);
          if (d > r + 3.0f || std::abs(d - r) < 0.02f) continue;  // clear of the rounding at half coverage
          count += pixelAt(px, w, x, y)[0] >= 121 ? 1 : 0;
          inside += d <= r ? 1 : 0;
        }
      EXPECT_NEAR(count, inside, 1) << "anchor " << a.id << " dot radius " << r;
      ++measured;
    }
    EXPECT_GT(measured, 5);
  }
}

// Line pixels between the end dots take "Line Color", channel by channel.
void checkLineColor(Host& host, int channel) {
  auto run = quietRun(host);
  run->set("Style", 4.0f);  // "Network": mostly lines
  only(*run, {"Lines"});
  float rgb[3] = {0, 0, 0};
  rgb[channel] = 1.0f;
  run->setColor("Line Color", rgb[0], rgb[1], rgb[2]);
  run->setColor("Accent Color", 0.0f, 0.0f, 0.0f);  // end dots that add no colour
  run->frames(25);
  const std::vector<uint8_t> px = run->pixels();
  const Glyphbox& fx = run->fx();
  int checked = 0;
  for (const Element& e : fx.elements()) {
    if (e.kind != ElementKind::Line || e.age < 0.2f || e.age > e.life - 0.15f) continue;
    const fx::Anchor* a = findAnchor(fx.analyzer().anchors, e.anchorId);
    const fx::Anchor* b = findAnchor(fx.analyzer().anchors, e.peerId);
    if (!a || !b || std::hypot(b->x - a->x, b->y - a->y) < 20.0f) continue;
    const uint8_t* p = pixelAt(px, W, static_cast<int>((a->x + b->x) / 2), static_cast<int>((a->y + b->y) / 2));
    if (!lit(p, 30)) continue;  // the midpoint may fall between pixel centres
    ++checked;
    for (int c = 0; c < 3; ++c) {
      if (c != channel) {
        EXPECT_LE(p[c], p[channel] / 4) << "channel " << c << " at a line's midpoint";
      }
    }
  }
  EXPECT_GT(checked, 3);
}

// Dots take "Accent Color", channel by channel.
void checkAccentColor(Host& host, int channel) {
  auto run = quietRun(host);
  only(*run, {"Dots"});
  float rgb[3] = {0, 0, 0};
  rgb[channel] = 1.0f;
  run->setColor("Accent Color", rgb[0], rgb[1], rgb[2]);
  run->frames(20);
  const std::vector<uint8_t> px = run->pixels();
  int litPixels = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    if (!lit(&px[i], 20)) continue;
    ++litPixels;
    for (int c = 0; c < 3; ++c)
      if (c != channel) {
        ASSERT_EQ(px[i + c], 0) << "channel " << c << " of pixel " << i / 4;
      }
  }
  EXPECT_GT(litPixels, 50);
}

// Tag glyphs take "Text Color" (their shadow is black), channel by channel.
void checkTextColor(Host& host, int channel) {
  auto run = quietRun(host);
  only(*run, {"Tags"});
  run->set("Tags", 2.0f);
  float rgb[3] = {0, 0, 0};
  rgb[channel] = 1.0f;
  run->setColor("Text Color", rgb[0], rgb[1], rgb[2]);
  run->setColor("Accent Color", 1.0f, 1.0f, 1.0f);
  run->frames(25);
  const std::vector<uint8_t> px = run->pixels();
  int litPixels = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    if (!lit(&px[i], 20)) continue;
    ++litPixels;
    for (int c = 0; c < 3; ++c)
      if (c != channel) {
        ASSERT_EQ(px[i + c], 0) << "channel " << c << " of pixel " << i / 4;
      }
  }
  EXPECT_GT(litPixels, 200);
}

// Code labels: none without "Codes" (not even on blocks and circles); their glyphs
// scale with "Code Size" and with the output height.
void checkCodes(Host& host) {
  checkAmount(host, "Codes", ElementKind::Code);
  auto run = quietRun(host);
  run->set("Codes", 0.0f);
  run->frames(20);
  EXPECT_GT(countKind(run->fx(), ElementKind::Block) + countKind(run->fx(), ElementKind::Circle), 10);
  EXPECT_TRUE(run->fx().scratch().codeQuads.empty()) << "labels on blocks or circles with \"Codes\" at 0";
}

// Glyph quad heights of the same elements under two settings: their ratio.
std::vector<float> quadHeights(const std::vector<fx::GlyphQuad>& quads) {
  std::vector<float> h;
  for (const fx::GlyphQuad& q : quads) h.push_back(q.rect[3] - q.rect[1]);
  return h;
}

void expectScaled(const std::vector<float>& a, const std::vector<float>& b, float ratio, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  ASSERT_FALSE(a.empty()) << what;
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i] * ratio, 0.01f * a[i] * ratio) << what << " quad " << i;
}

// The size a glyph quad was laid out at: its height over its atlas image's height in em
// (image pixels / 64 per em, uv x the atlas texture's rows).
float layoutPx(const fx::GlyphQuad& q, int atlasRows) {
  return (q.rect[3] - q.rect[1]) / ((q.uv[3] - q.uv[1]) * static_cast<float>(atlasRows) / 64.0f);
}

// Every code glyph is laid out at "Code Size" x 12.5 x max(frameScale, 0.75) pixels.
void checkCodeSize(Host& host) {
  struct Case {
    int height;
    float size, px;
  };
  for (const Case& c : {Case{180, 1.0f, 9.375f}, Case{180, 3.0f, 28.125f}, Case{1080, 1.0f, 12.5f},
                        Case{1620, 0.5f, 9.375f}}) {
    SCOPED_TRACE("Code Size " + std::to_string(c.size) + " at " + std::to_string(c.height) + " lines");
    auto run = quietRun(host, 320, c.height);
    run->set("Code Size", c.size);
    run->frames(20);
    const std::vector<fx::GlyphQuad>& quads = run->fx().scratch().codeQuads;
    ASSERT_GT(quads.size(), 10u);
    for (const fx::GlyphQuad& q : quads) ASSERT_NEAR(layoutPx(q, run->fx().atlas().height()), c.px, 0.01f * c.px);
  }
}

void checkTagSize(Host& host) {
  std::vector<float> heights[2];
  for (int i = 0; i < 2; ++i) {
    auto run = quietRun(host);
    run->set("Tag Size", i == 0 ? 1.0f : 2.0f);
    run->frames(25);
    heights[i] = quadHeights(run->fx().scratch().tagQuads);
  }
  expectScaled(heights[0], heights[1], 2.0f, "Tag Size 2");
}

// Tags spell the words of "Tag Text" in the chosen face.
void checkTagText(Host& host) {
  auto run = quietRun(host);
  run->set("Tags", 2.0f);
  run->setText("Tag Text", "QX, ZW");
  run->frames(30);
  Glyphbox& fx = run->fx();
  const int32_t face = fx.faces().tags[0];
  const std::set<std::vector<float>> q = glyphRects(fx, face, U"QX"), z = glyphRects(fx, face, U"ZW");
  int inQ = 0, inZ = 0;
  for (const fx::GlyphQuad& g : fx.scratch().tagQuads) {
    const bool a = q.count(rectOf(g)) > 0, b = z.count(rectOf(g)) > 0;
    EXPECT_TRUE(a || b) << "a tag glyph that is in neither word";
    inQ += a ? 1 : 0;
    inZ += b ? 1 : 0;
  }
  EXPECT_GT(inQ, 0);
  EXPECT_GT(inZ, 0);
}

void checkTagFont(Host& host) {
  for (int option = 0; option < 4; ++option) {
    SCOPED_TRACE("Tag Font " + std::to_string(option));
    auto run = quietRun(host);
    run->set("Tags", 2.0f);
    run->setText("Tag Text", "KOVAL");
    run->set("Tag Font", static_cast<float>(option));
    run->frames(25);
    Glyphbox& fx = run->fx();
    ASSERT_FALSE(fx.scratch().tagQuads.empty());
    // Each option names its own face, and the glyphs come from that face only.
    const char* names[4] = {"Barlow Condensed Bold", "Saira Condensed Black", "Chakra Petch Bold",
                            "Be Vietnam Pro Bold"};
    EXPECT_EQ(fx.faces().tags[option], fx.atlas().findFont(names[option]));
    const std::set<std::vector<float>> chosen = glyphRects(fx, fx.faces().tags[option], U"KOVAL");
    for (const fx::GlyphQuad& g : fx.scratch().tagQuads)
      EXPECT_EQ(chosen.count(rectOf(g)), 1u) << "a glyph of another face";
  }
}

// The tags change case in the very frame "Uppercase" flips.
void checkUppercase(Host& host) {
  auto run = quietRun(host);
  run->set("Tags", 2.0f);
  run->setText("Tag Text", "koval");
  run->set("Uppercase", 0.0f);
  run->frames(20);  // the lower-case glyphs are in the atlas now
  run->set("Uppercase", 1.0f);
  run->frames(10);
  Glyphbox& fx = run->fx();
  const std::set<std::vector<float>> upper = glyphRects(fx, fx.faces().tags[0], U"KOVAL"),
                                     lower = glyphRects(fx, fx.faces().tags[0], U"koval");
  for (const fx::GlyphQuad& g : fx.scratch().tagQuads)
    EXPECT_EQ(upper.count(rectOf(g)), 1u) << "lower case with Uppercase on";
  // Off in one frame, on again in the next: each frame draws the case it was given.
  for (bool on : {false, true}) {
    run->set("Uppercase", on ? 1.0f : 0.0f);
    ASSERT_TRUE(run->frame());
    ASSERT_FALSE(fx.scratch().tagQuads.empty());
    for (const fx::GlyphQuad& g : fx.scratch().tagQuads)
      EXPECT_EQ((on ? upper : lower).count(rectOf(g)), 1u)
          << "frame " << run->frameIndex << ": Uppercase went " << (on ? "on" : "off") << " but the tags did not follow";
  }
}

// Everything the effect draws is scaled by "Opacity": each kind over black at half
// opacity gives half the light (a little more where two of its layers overlap);
// blocks carry it in their instance alpha.
void checkOpacity(Host& host) {
  for (const char* kind : {"Dots", "Lines", "Circles", "Codes", "Tags"}) {
    SCOPED_TRACE(kind);
    double light[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      auto run = quietRun(host);
      only(*run, {kind});
      run->set("Opacity", i == 0 ? 1.0f : 0.5f);
      run->frames(20);
      for (uint8_t v : run->pixels()) light[i] += v;
      light[i] -= 255.0 * W * H;  // the opaque black background's alpha
    }
    ASSERT_GT(light[0], 2000.0);
    EXPECT_GT(light[1] / light[0], 0.49);
    EXPECT_LT(light[1] / light[0], 0.58);
  }
  std::vector<float> inst[2];
  for (int i = 0; i < 2; ++i) {
    auto run = quietRun(host);
    only(*run, {"Blocks"});
    run->set("Opacity", i == 0 ? 1.0f : 0.5f);
    run->frames(20);
    inst[i] = run->fx().scratch().blockInstances;
  }
  ASSERT_EQ(inst[0].size(), inst[1].size());
  ASSERT_FALSE(inst[0].empty());
  for (size_t k = 0; k + 12 <= inst[0].size(); k += 12) EXPECT_FLOAT_EQ(inst[1][k + 8], 0.5f * inst[0][k + 8]);
}

// ---- the table ----------------------------------------------------------------------

struct Row {
  std::string parameter;
  std::function<void(Host&)> check;
};

std::vector<Row> rows() {
  std::vector<Row> r = {
      {"Style", checkStyle},
      {"Density", checkDensity},
      {"Speed", checkSpeed},
      {"Beat Sync", checkBeatSync},
      {"Flicker", checkFlicker},
      {"Background", checkBackground},
      {"Burst", checkBurst},
      {"Detect", checkDetect},
      {"Threshold", checkThreshold},
      {"Color Hue", checkColorHue},
      {"Smoothing", checkSmoothing},
      {"Blocks", [](Host& h) { checkAmount(h, "Blocks", ElementKind::Block); }},
      {"Block Size", [](Host& h) { checkSize(h, "Block Size", ElementKind::Block, 0.022f * 0.45f, 0.1f); }},
      {"Block Look", checkBlockLook},
      {"Block Edge", checkBlockEdge},
      {"Circles", [](Host& h) { checkAmount(h, "Circles", ElementKind::Circle); }},
      {"Circle Size", [](Host& h) { checkSize(h, "Circle Size", ElementKind::Circle, 0.015f, 0.075f * 1.8f); }},
      {"Dots", checkDots},
      {"Dot Size", checkDotSize},
      {"Lines", [](Host& h) { checkAmount(h, "Lines", ElementKind::Line); }},
      {"Codes", checkCodes},
      {"Code Size", checkCodeSize},
      {"Tags", [](Host& h) { checkAmount(h, "Tags", ElementKind::Tag); }},
      {"Tag Text", checkTagText},
      {"Tag Size", checkTagSize},
      {"Tag Font", checkTagFont},
      {"Uppercase", checkUppercase},
      {"Opacity", checkOpacity},
  };
  const char* suffix[3] = {"", "_green", "_blue"};
  for (int c = 0; c < 3; ++c) {
    r.push_back({std::string("Accent Color") + suffix[c], [c](Host& h) { checkAccentColor(h, c); }});
    r.push_back({std::string("Line Color") + suffix[c], [c](Host& h) { checkLineColor(h, c); }});
    r.push_back({std::string("Text Color") + suffix[c], [c](Host& h) { checkTextColor(h, c); }});
  }
  return r;
}

class ControlsTest : public testsupport::EffectTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ControlsTest, DoesWhatItSays) {
  for (const Row& row : rows())
    if (row.parameter == GetParam()) {
      row.check(*host);
      return;
    }
  FAIL() << "no row for \"" << GetParam() << "\"";
}

std::vector<std::string> rowNames() {
  std::vector<std::string> names;
  for (const Row& r : rows()) names.push_back(r.parameter);
  return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n;
  for (char c : info.param) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(EveryHostParameter, ControlsTest, ::testing::ValuesIn(rowNames()), testName);

// The table has a row for every parameter the plugin reports, and no other.
class ControlTable : public testsupport::EffectTest {};

TEST_F(ControlTable, CoversEveryHostParameter) {
  std::set<std::string> reported, covered;
  for (const hostkit::ParamInfo& p : host->parameters()) reported.insert(p.name);
  for (const Row& r : rows()) covered.insert(r.parameter);
  EXPECT_EQ(reported, covered);
  EXPECT_EQ(reported.size(), 37u);
}

}  // namespace
