// The effect against its model (field_model.h), frame by frame: a staged instance runs
// the real element field, code labels and tags on anchors that a script makes appear,
// move and vanish, under host values, beats, bursts, clock steps and output sizes that
// a second script keeps changing. After every frame the elements must equal the
// model's field for field, and the code and tag glyphs quad for quad (glyph, place,
// alpha). All arithmetic is the same single-precision sequence on both sides, so
// every comparison is exact; the first difference stops the run and is reported with
// the rule that decides the differing value.
//
// Sections: the subject, the host, one run on both sides, the scenarios.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "field_model.h"
#include "support/effect_probe.h"

using namespace glyphbox;

namespace {

using testsupport::GlyphboxProbe;

// splitmix64: the scripts' own dice, independent of anything under test.
class Dice {
 public:
  explicit Dice(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  float uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(unit()); }
  bool chance(double p) { return unit() < p; }
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  template <typename T>
  const T& pick(const std::vector<T>& v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

 private:
  uint64_t s_;
};

// ---- the subject --------------------------------------------------------------------
// Anchors appearing, moving and vanishing.

class Subject {
 public:
  explicit Subject(uint64_t seed) : dice_(seed) {}

  const std::vector<fx::Anchor>& next(int w, int h, float dt) {
    if (dropout_ > 0 || dice_.chance(0.012)) {
      // The subject leaves the picture for a few frames; its points do not come back.
      dropout_ = dropout_ > 0 ? dropout_ - 1 : dice_.below(3);
      anchors_.clear();
      return anchors_;
    }
    if (dice_.chance(0.04)) {
      // Mostly a spread-out subject; now and then one that defeats the line peer search
      // (all points within 0.02 H, or a few far apart in the corners), or a single point.
      const double r = dice_.unit();
      shape_ = r < 0.6 ? Spread : r < 0.75 ? Tight : r < 0.88 ? Far : Single;
      wanted_ = dice_.below(dice_.chance(0.2) ? 240 : 90) + 1;
      centreX_ = dice_.uniform(0.0f, static_cast<float>(w));
      centreY_ = dice_.uniform(0.0f, static_cast<float>(h));
    }
    const int wanted = shape_ == Single ? 1 : shape_ == Far ? 6 : wanted_;
    std::vector<fx::Anchor> kept;
    for (fx::Anchor a : anchors_) {
      if (dice_.chance(0.04) || static_cast<int>(kept.size()) >= wanted) continue;
      a.age += dt;
      a.lost = dice_.chance(0.15) ? dice_.uniform(0.01f, 0.5f) : 0.0f;
      a.vx += dice_.uniform(-40.0f, 40.0f);
      a.vy += dice_.uniform(-40.0f, 40.0f);
      a.x += a.vx * dt;
      a.y += a.vy * dt;
      shapePosition(a, w, h, false);
      kept.push_back(a);
    }
    for (int added = 0; static_cast<int>(kept.size()) < wanted && added < 8; ++added) {
      fx::Anchor a;
      nextId_ += 1 + dice_.below(3);
      a.id = nextId_;
      a.vx = dice_.uniform(-200.0f, 200.0f);
      a.vy = dice_.uniform(-200.0f, 200.0f);
      a.seed = static_cast<float>(dice_.unit());
      shapePosition(a, w, h, true);
      kept.push_back(a);
    }
    anchors_.swap(kept);
    return anchors_;
  }

 private:
  enum Shape { Spread, Tight, Far, Single };

  void shapePosition(fx::Anchor& a, int w, int h, bool fresh) {
    const float W = static_cast<float>(w), H = static_cast<float>(h);
    if (shape_ == Tight) {
      a.x = centreX_ + dice_.uniform(-0.006f, 0.006f) * H;
      a.y = centreY_ + dice_.uniform(-0.006f, 0.006f) * H;
    } else if (shape_ == Far) {
      const int corner = a.id % 4;
      a.x = (corner & 1) ? W - 1.0f - dice_.uniform(0.0f, 2.0f) : dice_.uniform(0.0f, 2.0f);
      a.y = (corner & 2) ? H - 1.0f - dice_.uniform(0.0f, 2.0f) : dice_.uniform(0.0f, 2.0f);
    } else if (fresh) {
      // Some points on the border, where the tags must be pushed back into the frame.
      a.x = dice_.chance(0.1) ? (dice_.chance(0.5) ? 0.0f : W - 1.0f) : dice_.uniform(0.0f, W);
      a.y = dice_.chance(0.1) ? (dice_.chance(0.5) ? 0.0f : H - 1.0f) : dice_.uniform(0.0f, H);
    }
    a.x = std::min(std::max(a.x, 0.0f), W - 1.0f);
    a.y = std::min(std::max(a.y, 0.0f), H - 1.0f);
  }

  Dice dice_;
  std::vector<fx::Anchor> anchors_;
  int32_t nextId_ = 0;
  Shape shape_ = Spread;
  int wanted_ = 60;
  int dropout_ = 0;
  float centreX_ = 0, centreY_ = 0;
};

// ---- the host -----------------------------------------------------------------------
// Values, words, beats and bursts.

// Every host value the field, the code labels and the tags read: its default (taken a
// quarter of the time, as performers mostly leave controls alone), its range for
// uniform picks, and the edge values worth visiting: range ends, values outside the
// range (read clamped), the label threshold of "Codes", options out of range and
// halfway between two elements.
struct Knob {
  const char* name;
  float usual, lo, hi;
  bool whole;  // option or switch: uniform picks are whole numbers
  std::vector<float> edges;
};

const std::vector<Knob>& knobs() {
  static const std::vector<Knob> k = {
      {"Style", 0, 0, 4, true, {-1, 5, 9, 2.5f, 1.49f, -0.5f}},
      {"Density", 0.7f, 0, 1, false, {0, 1, 1.5f, -0.5f}},
      {"Speed", 1, 0.2f, 4, false, {0.2f, 4, 0, 9}},
      {"Beat Sync", 1, 0, 1, true, {0.5f, 0.51f}},
      {"Flicker", 0.35f, 0, 1, false, {0, 1, 0, 3}},
      {"Blocks", 1, 0, 2, false, {0, 2, 5}},
      {"Block Size", 1, 0.2f, 3, false, {0.2f, 3, 0.05f, 7}},
      {"Block Look", 0, 0, 8, true, {-1, 9, 12, 0.4f, 7.5f, -1e9f, 1e9f}},
      {"Circles", 1, 0, 2, false, {0, 2, 4}},
      {"Circle Size", 1, 0.2f, 3, false, {0.2f, 3, 0, 6}},
      {"Lines", 1, 0, 2, false, {0, 2, 3}},
      {"Codes", 1, 0, 2, false, {0, 2, 0.01f, 0.0101f}},
      {"Code Size", 1, 0.5f, 3, false, {0.5f, 3, 0.1f, 8}},
      {"Tags", 1, 0, 2, false, {0, 2, 6}},
      {"Tag Size", 1, 0.3f, 4, false, {0.3f, 4, 0.1f, 9}},
      {"Tag Font", 0, 0, 3, true, {-1, 4, 7, 1.5f, 2.49f}},
      {"Uppercase", 1, 0, 1, true, {}},
  };
  return k;
}

// ASCII texts: several words, lower case, no word at all, one word, many, one wider
// than any frame here.
const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = {
      "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX", "hello, World ,  dance", " , ,", "ONE", "a,b,c,d,e,f,g,h,i",
      "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW, x",
  };
  return t;
}

struct Scenario {
  const char* name;
  int width, height;
  int frames;
  uint64_t seed;
  struct Resize {
    int frame, width, height;
  };
  std::vector<Resize> resizes;
  double edgeShare;  // share of value changes that take an edge value
};

void PrintTo(const Scenario& s, std::ostream* o) { *o << s.name; }

std::string printValue(float v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v));
  return buf;
}

// ---- one run on both sides ----------------------------------------------------------

// Both sides of the comparison, driven by the same scripts.
class ModelRun {
 public:
  explicit ModelRun(const Scenario& s) : sc_(s), dice_(s.seed), subject_(s.seed * 31 + 7) {}

  static constexpr int kPhase = 30;  // frames between two complete new settings

  bool start() {
    probe_.stageElements = false;  // the real element field on the scripted anchors
    if (!probe_.start(sc_.width, sc_.height)) return false;
    width_ = sc_.width;
    height_ = sc_.height;
    setText(dice_.pick(texts()));
    return true;
  }
  void stop() { probe_.stop(); }

  // One frame on both sides; an empty string when they agree.
  std::string frame(int f) {
    for (const Scenario::Resize& r : sc_.resizes)
      if (r.frame == f) resize(r.width, r.height);
    if (f % kPhase == 0) {
      // A new setting of everything; the styles take turns so every kind gets its phases.
      for (const Knob& k : knobs()) set(k, pickValue(k));
      if (!dice_.chance(sc_.edgeShare)) set(knobs()[0], static_cast<float>((f / kPhase) % 5));
      if (dice_.chance(0.5)) setText(dice_.pick(texts()));
    } else if (dice_.chance(0.06)) {
      for (int n = 1 + dice_.below(3); n > 0; --n) {
        const Knob& k = dice_.pick(knobs());
        set(k, pickValue(k));
      }
    } else if (dice_.chance(0.01)) {
      setText(dice_.pick(texts()));
    }
    // Bursts: mostly a press and release between two frames; sometimes held down over
    // frames (one edge only).
    if (dice_.chance(0.05)) {
      burstValue(1.0f);
      if (!dice_.chance(0.3)) burstValue(0.0f);
    } else if (burstHeld_ > 0.5f && dice_.chance(0.3)) {
      burstValue(0.0f);
    }
    // Bar phase: a steady tempo with jumps, stops and values outside [0, 1).
    const double r = dice_.unit();
    if (r < 0.05)
      phase_ = dice_.uniform(-1.5f, 2.5f);
    else if (r > 0.15)
      phase_ = phase_ - std::floor(phase_) + 0.031f;
    probe_.SetBeatInfo(120.0f, phase_);
    // Clock: mostly 1/30 s, sometimes longer, clamped (1/3 s), standing still or going back.
    const double c = dice_.unit();
    clockIndex_ += c < 0.75 ? 1 : c < 0.87 ? 2 + dice_.below(3) : c < 0.92 ? 10 : c < 0.96 ? 0 : -2;
    const std::vector<fx::Anchor>& anchors = subject_.next(width_, height_, 1.0f / 30.0f);

    probe_.stagedAnchors = anchors;
    probe_.frameIndex = clockIndex_;
    if (!probe_.frame()) return "the frame failed";
    model::FrameInput in{clockIndex_ / 30.0, phase_, burstPending_, width_, height_, &anchors};
    seen.bursts += in.burst ? 1 : 0;
    seen.beats += field_.beat ? 1 : 0;
    seen.bare += anchors.empty() ? 1 : 0;
    burstPending_ = false;
    field_.frame(in, values_, text_);

    std::string diff = compareElements();
    if (diff.empty())
      diff = compareGlyphs("code label", probe_.scratch().codeQuads, probe_.scratch().codeXforms,
                           model::codeLabels(field_, anchors, values_, probe_.atlas()));
    if (diff.empty())
      diff = compareGlyphs("tag", probe_.scratch().tagQuads, probe_.scratch().tagXforms,
                           model::tags(field_, anchors, values_, probe_.atlas()));
    if (diff.empty()) return diff;
    std::ostringstream o;
    o << sc_.name << ", frame " << f << " (" << width_ << "x" << height_ << ", " << anchors.size() << " anchors, "
      << (field_.beat ? "beat, " : "") << (in.burst ? "burst, " : "") << "step " << field_.step << "):\n"
      << diff << "\n  host values:";
    for (const auto& v : values_) o << " " << v.first << "=" << v.second;
    o << " Tag Text=\"" << text_ << "\"";
    return o.str();
  }

  // What the run visited: element-frames per kind, glyphs, beats, bursts, frames without anchors.
  struct Coverage {
    int kinds[5] = {0, 0, 0, 0, 0};
    int codeGlyphs = 0, tagGlyphs = 0, beats = 0, bursts = 0, bare = 0;
  } seen;

 private:
  float pickValue(const Knob& k) {
    if (dice_.chance(0.25)) return k.usual;
    if (!k.edges.empty() && dice_.chance(sc_.edgeShare)) return dice_.pick(k.edges);
    const float v = dice_.uniform(k.lo, k.hi);
    return k.whole ? std::floor(v + 0.5f) : v;
  }
  void set(const Knob& k, float v) {
    probe_.set(k.name, v);
    values_[k.name] = v;
  }
  void setText(const std::string& t) {
    probe_.setText("Tag Text", t);
    text_ = t;
  }
  void burstValue(float v) {
    if (v > 0.5f && !(burstHeld_ > 0.5f)) burstPending_ = true;
    burstHeld_ = v;
    probe_.set("Burst", v);
  }
  void resize(int w, int h) {
    FFGLViewportStruct vp{0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    probe_.Resize(&vp);
    ASSERT_TRUE(probe_.out.ensure(w, h));
    width_ = w;
    height_ = h;
  }

  // What decides each element field, for the messages.
  static std::string elementDiff(const Element& p, const model::El& m) {
    struct F {
      const char* name;
      const char* rule;
      bool same;
      std::string prod, mod;
    };
    auto i = [](int64_t v) { return std::to_string(v); };
    auto u = [](uint32_t v) {
      char b[16];
      std::snprintf(b, sizeof(b), "0x%08X", v);
      return std::string(b);
    };
    const F fields[] = {
        {"kind", "spawning order and per-kind targets", static_cast<int32_t>(p.kind) == m.kind,
         i(static_cast<int32_t>(p.kind)), i(m.kind)},
        {"seed", "seed from the spawn counter and frame count", p.seed == m.seed, u(p.seed), u(m.seed)},
        {"anchorId", "anchor pick (first draw) among the pickable anchors", p.anchorId == m.anchorId, i(p.anchorId),
         i(m.anchorId)},
        {"peerId", "line peer search (8 draws, distance bounds 0.02-0.35 H)", p.peerId == m.peerId, i(p.peerId),
         i(m.peerId)},
        {"age", "ageing by step x Speed", p.age == m.age, printValue(p.age), printValue(m.age)},
        {"life", "life draw (0.35 + 1.85 u; tags 0.6 + 1.9 u)", p.life == m.life, printValue(p.life),
         printValue(m.life)},
        {"size", "block/circle size draw, small-block chance 0.35 x 0.45, big-circle chance 0.2 x 1.8",
         p.size == m.size, printValue(p.size), printValue(m.size)},
        {"offsetX", "offset draws (block: (u - 0.5) size; tag, code: fractions of H)", p.offsetX == m.offsetX,
         printValue(p.offsetX), printValue(m.offsetX)},
        {"offsetY", "offset draws (block: (u - 0.5) size; tag, code: fractions of H)", p.offsetY == m.offsetY,
         printValue(p.offsetY), printValue(m.offsetY)},
        {"variant", "block look (\"Block Look\", Mixed table), label format draw, tag word draw",
         p.variant == m.variant, i(p.variant), i(m.variant)},
        {"auxX", "look offset draw (2u - 1) 0.12 H", p.auxX == m.auxX, printValue(p.auxX), printValue(m.auxX)},
        {"auxY", "look offset draw (2u - 1) 0.06 H", p.auxY == m.auxY, printValue(p.auxY), printValue(m.auxY)},
    };
    std::string out;
    for (const F& f : fields)
      if (!f.same) out += std::string("  ") + f.name + ": effect " + f.prod + ", model " + f.mod + "  [" + f.rule + "]\n";
    return out;
  }

  std::string compareElements() {
    const std::vector<Element>& prod = probe_.elements();
    const std::vector<model::El>& mod = field_.elements;
    for (const model::El& e : mod) ++seen.kinds[e.kind];
    std::ostringstream o;
    if (static_cast<uint32_t>(probe_.spawnCounter()) != field_.spawnCounter)
      o << "  spawn counter: effect " << probe_.spawnCounter() << ", model " << field_.spawnCounter
        << "  [one count per spawn attempt, failed line attempts included]\n";
    if (prod.size() != mod.size()) {
      o << "  population: effect " << prod.size() << ", model " << mod.size() << " elements; per kind (B C L T K):";
      for (const auto* side : {"effect", "model"}) {
        int n[5] = {0, 0, 0, 0, 0};
        if (side[0] == 'e')
          for (const Element& e : prod) ++n[std::min(std::max(static_cast<int>(e.kind), 0), 4)];
        else
          for (const model::El& e : mod) ++n[e.kind];
        o << " " << side << " " << n[0] << " " << n[1] << " " << n[2] << " " << n[3] << " " << n[4] << ";";
      }
      o << "  [targets, per-frame rate, culling or removal]\n  model targets (B C L T K):";
      for (int t : field_.targets) o << " " << t;
      o << " with fill " << field_.fill << "\n";
    }
    for (size_t k = 0; k < std::min(prod.size(), mod.size()); ++k) {
      const std::string d = elementDiff(prod[k], mod[k]);
      if (d.empty()) continue;
      o << "  element " << k << " (" << model::kKindNames[mod[k].kind] << " seed " << mod[k].seed << " in the model):\n"
        << d;
      break;
    }
    if (o.str().empty() && prod.size() != mod.size()) o << "  the first " << std::min(prod.size(), mod.size())
                                                          << " elements agree\n";
    return o.str();
  }

  static bool sameGlyph(const fx::GlyphQuad& a, const fx::GlyphQuad& b) {
    return std::memcmp(a.uv, b.uv, sizeof(a.uv)) == 0 && std::memcmp(a.rect, b.rect, sizeof(a.rect)) == 0 &&
           a.charIndex == b.charIndex && a.baseline == b.baseline;
  }
  static std::string at(const fx::GlyphQuad& q) {
    return "at " + printValue(q.rect[0]) + "," + printValue(q.rect[1]);
  }

  // With the same number of glyphs: the first glyph that differs, and how.
  static std::string firstGlyphDifference(const char* what, const std::vector<fx::GlyphQuad>& quads,
                                          const std::vector<fx::GlyphXform>& xforms,
                                          const std::vector<model::Glyph>& expected) {
    for (size_t k = 0; k < quads.size(); ++k) {
      const fx::GlyphQuad& q = quads[k];
      const fx::GlyphQuad& e = expected[k].quad;
      const fx::GlyphXform& x = xforms[k];
      std::ostringstream d;
      if (std::memcmp(q.uv, e.uv, sizeof(q.uv)) != 0 || q.charIndex != e.charIndex)
        d << "    glyph: effect uv " << q.uv[0] << "," << q.uv[1] << " char " << q.charIndex << ", model uv " << e.uv[0]
          << "," << e.uv[1] << " char " << e.charIndex << "  [text, format, word choice or face]\n";
      if (std::memcmp(q.rect, e.rect, sizeof(q.rect)) != 0 || q.baseline != e.baseline)
        d << "    place: effect " << printValue(q.rect[0]) << "," << printValue(q.rect[1]) << " - "
          << printValue(q.rect[2]) << "," << printValue(q.rect[3]) << ", model " << printValue(e.rect[0]) << ","
          << printValue(e.rect[1]) << " - " << printValue(e.rect[2]) << "," << printValue(e.rect[3])
          << "  [position rule, size, clamp into the frame]\n";
      if (x.alpha != expected[k].alpha)
        d << "    alpha: effect " << printValue(x.alpha) << ", model " << printValue(expected[k].alpha)
          << "  [envelope, typing-on]\n";
      if (x.dx != 0.0f || x.dy != 0.0f || x.sx != 1.0f || x.sy != 1.0f || x.rotation != 0.0f || x.tint != 0.0f)
        d << "    transform is not a plain placement\n";
      if (!d.str().empty()) return "  " + std::string(what) + " glyph " + std::to_string(k) + " of " +
                                   expected[k].label + ":\n" + d.str();
    }
    return "";
  }

  // With different numbers of glyphs: the first of the model's texts that the effect
  // left out, or the first glyphs the effect drew that the model has no text for.
  static std::string firstMissingOrExtra(const char* what, const std::vector<fx::GlyphQuad>& quads,
                                         const std::vector<model::Glyph>& expected) {
    size_t p = 0;
    for (size_t g0 = 0; g0 < expected.size();) {
      size_t g1 = g0;
      while (g1 < expected.size() && expected[g1].label == expected[g0].label) ++g1;
      const size_t len = g1 - g0;
      auto matchesAt = [&](size_t q) {
        if (q + len > quads.size()) return false;
        for (size_t i = 0; i < len; ++i)
          if (!sameGlyph(quads[q + i], expected[g0 + i].quad)) return false;
        return true;
      };
      if (!matchesAt(p)) {
        for (size_t q = p + 1; q + len <= quads.size(); ++q)
          if (matchesAt(q))
            return "  the effect draws " + std::to_string(q - p) + " " + what + " glyphs " + at(quads[p]) +
                   " for which the model has no text, before the model's " + expected[g0].label + "\n";
        return "  the model's " + std::string(what) + " " + expected[g0].label + " " + at(expected[g0].quad) +
               " is not among the effect's glyphs\n";
      }
      p += len;
      g0 = g1;
    }
    if (p < quads.size())
      return "  the effect draws " + std::to_string(quads.size() - p) + " " + what + " glyphs " + at(quads[p]) +
             " after the model's last\n";
    return "";
  }

  std::string compareGlyphs(const char* what, const std::vector<fx::GlyphQuad>& quads,
                            const std::vector<fx::GlyphXform>& xforms, const std::vector<model::Glyph>& expected) {
    (what[0] == 'c' ? seen.codeGlyphs : seen.tagGlyphs) += static_cast<int>(expected.size());
    if (xforms.size() != quads.size())
      return "  " + std::string(what) + " transforms: " + std::to_string(xforms.size()) + " for " +
             std::to_string(quads.size()) + " glyphs\n";
    if (quads.size() == expected.size()) return firstGlyphDifference(what, quads, xforms, expected);
    return "  " + std::string(what) + " glyphs: effect " + std::to_string(quads.size()) + ", model " +
           std::to_string(expected.size()) + "  [which elements carry text, thresholds, words, missing glyphs]\n" +
           firstMissingOrExtra(what, quads, expected);
  }

  const Scenario& sc_;
  Dice dice_;
  Subject subject_;
  GlyphboxProbe probe_;
  model::Field field_;
  model::HostValues values_;
  std::string text_;
  int width_ = 0, height_ = 0;
  int clockIndex_ = 0;
  float phase_ = 0.0f;
  float burstHeld_ = 0.0f;
  bool burstPending_ = false;
};

// ---- the scenarios ------------------------------------------------------------------

class FieldModelTest : public testsupport::EffectTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(FieldModelTest, EffectFollowsTheModelFrameByFrame) {
  const Scenario& sc = GetParam();
  ModelRun run(sc);
  ASSERT_TRUE(run.start());
  for (int f = 0; f < sc.frames; ++f) {
    const std::string diff = run.frame(f);
    if (!diff.empty()) {
      run.stop();
      FAIL() << diff;
    }
  }
  run.stop();
  const ModelRun::Coverage& c = run.seen;
  // The run visited what it is meant to compare.
  for (int k = 0; k < 5; ++k) EXPECT_GT(c.kinds[k], sc.frames / 4) << model::kKindNames[k];
  EXPECT_GT(c.codeGlyphs, sc.frames * 5);
  EXPECT_GT(c.tagGlyphs, sc.frames);
  EXPECT_GT(c.beats, 3);
  EXPECT_GT(c.bursts, 1);
  EXPECT_GT(c.bare, 0);
}

// 320 x 180: frameScale 0.5, the text sizes at their floors (0.75 and 0.6). 240 x 1080
// and 128 x 2160: frameScale 1 and 2 on narrow frames. The last run changes size twice.
const Scenario kScenarios[] = {
    {"Small", 320, 180, 400, 0x5EED0001ull, {}, 0.3},
    {"Lines1080", 240, 1080, 200, 0x5EED0002ull, {}, 0.3},
    {"Lines2160", 128, 2160, 150, 0x5EED0003ull, {}, 0.3},
    {"Resized", 640, 360, 300, 0x5EED0004ull, {{100, 640, 720}, {200, 200, 150}}, 0.5},
};

INSTANTIATE_TEST_SUITE_P(Scripts, FieldModelTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
