// A second, test-only account of what the effect does with its elements each frame:
// the clock and beat it sees, ageing, beat/burst culling and removal, spawning with
// every draw of the xorshift stream, the envelope, which elements carry code labels
// and with what text and place, and where the tags go, in which word, face, size and
// alpha. It is written from the behaviour's description and shares no function with
// the effect: only the text layout (fx::layoutText) and the font table's name lookup
// are borrowed, since they are not what the model is about. CPU only; the text part
// reads the atlas of the instance it is compared with, on the GL thread.
//
// Sections: hashes and stream, host values as the effect reads them, element field,
// code labels and tags.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fx/text/text_atlas.h"
#include "fx/text/text_layout.h"
#include "fx/vision/vision_core.h"

namespace model {

// ---- hashes and stream --------------------------------------------------------------

inline uint32_t lowbias32(uint32_t x) {
  x = x ^ (x >> 16);
  x = x * 0x7FEB352Du;
  x = x ^ (x >> 15);
  x = x * 0x846CA68Bu;
  return x ^ (x >> 16);
}

// (h & 0xFFFFFF) x 2^-24: exact in single precision.
inline float unit24(uint32_t h) { return std::ldexp(static_cast<float>(h & 0xFFFFFFu), -24); }

inline float smoothUnit(float t) { return t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t * t * (3.0f - 2.0f * t); }

// Toward zero; the values met here are far inside the 64-bit range.
inline int64_t trunc64(double x) { return static_cast<int64_t>(std::trunc(x)); }
inline uint32_t low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

// One spawn attempt's xorshift64 stream.
class Stream {
 public:
  explicit Stream(uint32_t seed) : s_(static_cast<uint64_t>(seed | 1u)) {}
  uint32_t step() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 16);
  }
  float u() { return unit24(step()); }
  uint32_t below(uint32_t m) { return step() % m; }

 private:
  uint64_t s_;
};

// ---- host values as the effect reads them -------------------------------------------

// Host values by parameter name, as last set ("Burst" excluded: it is an event).
using HostValues = std::map<std::string, float>;

// Option: clamp to +-1e8, round half away from zero.
inline int option(float v) { return static_cast<int>(std::round(std::min(std::max(v, -1e8f), 1e8f))); }
inline bool isOn(float v) { return v > 0.5f; }

// Ranged parameters are read clamped into their declared range.
inline float ranged(const HostValues& v, const std::string& name) {
  static const std::map<std::string, std::pair<float, float>> kRanges = {
      {"Density", {0.0f, 1.0f}},    {"Speed", {0.2f, 4.0f}},       {"Flicker", {0.0f, 1.0f}},
      {"Blocks", {0.0f, 2.0f}},     {"Block Size", {0.2f, 3.0f}},  {"Circles", {0.0f, 2.0f}},
      {"Circle Size", {0.2f, 3.0f}}, {"Lines", {0.0f, 2.0f}},      {"Codes", {0.0f, 2.0f}},
      {"Code Size", {0.5f, 3.0f}},  {"Tags", {0.0f, 2.0f}},        {"Tag Size", {0.3f, 4.0f}},
  };
  const auto range = kRanges.at(name);
  return std::min(std::max(v.at(name), range.first), range.second);
}

// The tag words of an ASCII "Tag Text": pieces between commas, trimmed of bytes up to
// 32, empty pieces dropped, a-z raised when uppercase.
inline std::vector<std::u32string> tagWords(const std::string& text, bool uppercase) {
  std::vector<std::u32string> words;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    size_t a = start, b = end;
    while (a < b && static_cast<unsigned char>(text[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32) --b;
    if (b > a) {
      std::u32string w;
      for (size_t i = a; i < b; ++i) {
        char32_t c = static_cast<unsigned char>(text[i]);
        if (uppercase && c >= U'a' && c <= U'z') c = c - U'a' + U'A';
        w.push_back(c);
      }
      words.push_back(w);
    }
    start = end + 1;
  }
  return words;
}

// ---- element field ------------------------------------------------------------------

enum Kind { Block = 0, Circle = 1, Line = 2, Tag = 3, Code = 4 };
constexpr const char* kKindNames[5] = {"Block", "Circle", "Line", "Tag", "Code"};

struct El {
  int32_t kind = 0, anchorId = 0, peerId = -1;
  float age = 0, life = 0, size = 0;
  uint32_t seed = 0;
  float offsetX = 0, offsetY = 0;
  int32_t variant = 0;
  float auxX = 0, auxY = 0;
};

constexpr int kBase[5] = {42, 26, 40, 8, 26};
constexpr float kWeight[5][5] = {
    {0.8f, 0.5f, 0.6f, 0.6f, 0.7f},   // Mix
    {1.0f, 0.0f, 0.4f, 0.25f, 0.8f},  // Blocks
    {0.0f, 1.0f, 0.6f, 0.0f, 1.0f},   // Circles
    {0.5f, 0.0f, 0.3f, 1.0f, 0.4f},   // Tags
    {0.0f, 0.15f, 1.0f, 0.0f, 0.6f},  // Network
};

// Anchors that lost their match in the latest picture take no new elements. A draw
// (an index into the whole list) that lands on one moves on, in list order and
// wrapping around, to the first anchor that is matched; null when none is.
inline const fx::Anchor* drawnAnchor(const std::vector<const fx::Anchor*>& pool, uint32_t index) {
  for (size_t step = 0; step < pool.size(); ++step) {
    const fx::Anchor* a = pool[(index + step) % pool.size()];
    if (a->lost <= 0.0f) return a;
  }
  return nullptr;
}

// A line's peer candidate: any other anchor that is matched.
inline bool usablePeer(const fx::Anchor& candidate, int32_t anchorId) {
  return candidate.id != anchorId && candidate.lost <= 0.0f;
}

// The list the draws index into: every anchor, in list (id) order.
inline std::vector<const fx::Anchor*> pickableAnchors(const std::vector<fx::Anchor>& anchors) {
  std::vector<const fx::Anchor*> pool;
  for (const fx::Anchor& a : anchors) pool.push_back(&a);
  return pool;
}

inline const fx::Anchor* anchorWithId(const std::vector<fx::Anchor>& anchors, int32_t id) {
  for (const fx::Anchor& a : anchors)
    if (a.id == id) return &a;
  return nullptr;
}

// Visibility this frame: fades in over 0.06 and out over the last 0.1 of life; with
// flicker, young elements blink in 1/40 steps of age and some dim in 1/15 s slots.
inline float envelope(const El& e, float flicker, double time) {
  const float in = smoothUnit(e.age / 0.06f);
  const float out = 1.0f - smoothUnit((e.age - e.life + 0.1f) / 0.1f);
  float v = in * out;
  if (flicker > 0.0f) {
    if (e.age < 0.2f && unit24(lowbias32(e.seed + low32(trunc64(e.age * 40.0f)))) < 0.6f * flicker) return 0.0f;
    if (unit24(lowbias32(31u * e.seed + low32(trunc64(15.0 * time)))) < 0.08f * flicker) v *= 0.15f;
  }
  return v;
}

// Everything a frame's field work reads, taken from the host values.
struct FieldSettings {
  float speed, density, amounts[5], blockSize, circleSize, flicker, codes;
  int style, blockLook;
  bool beatSync;
};

inline FieldSettings fieldSettings(const HostValues& v) {
  FieldSettings s;
  s.style = std::min(std::max(option(v.at("Style")), 0), 4);
  s.density = ranged(v, "Density");
  s.speed = ranged(v, "Speed");
  s.beatSync = isOn(v.at("Beat Sync"));
  s.flicker = ranged(v, "Flicker");
  const char* amounts[5] = {"Blocks", "Circles", "Lines", "Tags", "Codes"};
  for (int k = 0; k < 5; ++k) s.amounts[k] = ranged(v, amounts[k]);
  s.blockSize = ranged(v, "Block Size");
  s.circleSize = ranged(v, "Circle Size");
  s.blockLook = std::min(std::max(option(v.at("Block Look")), 0), 8);  // nine elements
  s.codes = ranged(v, "Codes");
  return s;
}

// What one frame hands the model besides the host values.
struct FrameInput {
  double now;           // the clock reading of this frame, seconds
  float barPhase;       // the host's bar phase as last sent (finite)
  bool burst;           // a rising edge of "Burst" since the previous frame
  int width, height;    // output size
  const std::vector<fx::Anchor>* anchors;
};

class Field {
 public:
  std::vector<El> elements;
  uint32_t spawnCounter = 1;
  std::vector<std::u32string> words;
  // Clock and beat of the frame last run.
  double time = 0.0;
  float step = 0.0f;
  double beatCount = 0.0;
  bool beat = false;
  uint64_t frameCount = 0;
  int width = 0, height = 0;
  float frameScale = 0.5f;
  // The last spawning's fill and per-kind targets (all -1 when it was skipped), for messages.
  float fill = 0.0f;
  int targets[5] = {-1, -1, -1, -1, -1};

  void frame(const FrameInput& in, const HostValues& values, const std::string& tagText) {
    // Clock: 1/60 first, then the reading's difference in single precision, in [0, 0.25].
    if (lastClock_ < 0.0) {
      step = 1.0f / 60.0f;
    } else {
      step = static_cast<float>(in.now - lastClock_);
      step = step < 0.0f ? 0.0f : step > 0.25f ? 0.25f : step;
    }
    lastClock_ = in.now;
    time += static_cast<double>(step);
    // Beat: the quarter of the bar changed (never on the first frame).
    float phase = in.barPhase - std::floor(in.barPhase);
    if (phase >= 1.0f) phase = 0.0f;
    const int quarter = static_cast<int>(std::floor(4.0f * phase)) & 3;
    beat = frameCount != 0 && quarter != quarter_;
    if (beat) beatCount += 1.0;
    quarter_ = quarter;

    width = in.width;
    height = in.height;
    frameScale = std::max(static_cast<float>(height) / 1080.0f, 0.5f);
    words = tagWords(tagText, isOn(values.at("Uppercase")));
    const FieldSettings s = fieldSettings(values);
    const bool triggered = (s.beatSync && beat) || in.burst;
    update(s, triggered, *in.anchors);
    spawn(s, triggered, *in.anchors);
    settings_ = s;
    ++frameCount;
  }

  const FieldSettings& settings() const { return settings_; }

 private:
  void update(const FieldSettings& s, bool triggered, const std::vector<fx::Anchor>& anchors) {
    if (triggered) {
      const uint32_t key = low32(trunc64(7919.0 * beatCount));
      for (El& e : elements)
        if (unit24(lowbias32(key ^ e.seed)) < 0.45f) e.age = e.life + 1.0f;
    }
    const float ageStep = step * s.speed;
    // An anchor gone, or unmatched past the detector's limit, carries nothing.
    auto carries = [&](int32_t id) {
      const fx::Anchor* a = anchorWithId(anchors, id);
      return a && a->lost <= fx::kShownLostSeconds;
    };
    std::vector<El> kept;
    for (El e : elements) {
      e.age += ageStep;
      const bool dead = e.age > e.life;
      const bool detached = !carries(e.anchorId) || (e.kind == Line && !carries(e.peerId));
      if (!dead && !detached) kept.push_back(e);
    }
    elements.swap(kept);
  }

  void spawn(const FieldSettings& s, bool triggered, const std::vector<fx::Anchor>& anchors) {
    std::fill(targets, targets + 5, -1);
    const std::vector<const fx::Anchor*> pool = pickableAnchors(anchors);
    if (pool.empty() || !drawnAnchor(pool, 0)) return;  // no anchor, or none matched
    fill = static_cast<float>(anchors.size()) / 40.0f + 0.3f;
    for (int k = 0; k < 5; ++k) {
      const float amount = (k == Tag && words.empty()) ? 0.0f : s.amounts[k];
      float t = static_cast<float>(kBase[k]) * s.density * kWeight[s.style][k] * amount;
      if (fill < 1.0f) t = t * fill;
      const int target = static_cast<int>(std::round(t));
      targets[k] = target;
      int count = 0;
      for (const El& e : elements) count += e.kind == k;
      if (target <= count) continue;
      const int perFrame = triggered ? target : target > 11 ? target / 6 : 1;
      for (int j = 0;;) {
        attempt(k, s, pool);
        ++j;
        if (j >= perFrame || count + j >= target) break;
      }
    }
  }

  void attempt(int kind, const FieldSettings& s, const std::vector<const fx::Anchor*>& pool) {
    const uint32_t x = spawnCounter++;
    const float H = static_cast<float>(height);
    const uint32_t n = static_cast<uint32_t>(pool.size());
    El e;
    e.kind = kind;
    e.seed = lowbias32(x * 0x9E3779B1u + static_cast<uint32_t>(frameCount));
    Stream r(e.seed);
    const fx::Anchor& anchor = *drawnAnchor(pool, r.below(n));
    e.anchorId = anchor.id;
    e.life = 0.35f + 1.85f * r.u();
    if (kind == Block) {
      e.size = (0.022f + 0.078f * r.u()) * H * s.blockSize;
      if (r.u() < 0.35f) e.size *= 0.45f;
      const float u1 = r.u();
      const float u2 = r.u();
      e.offsetX = (u1 - 0.5f) * e.size;
      e.offsetY = (u2 - 0.5f) * e.size;
      e.variant = blockLook(s.blockLook, r);
      const float a1 = r.u();
      const float a2 = r.u();
      e.auxX = (2.0f * a1 - 1.0f) * H * 0.12f;
      e.auxY = (2.0f * a2 - 1.0f) * H * 0.06f;
    } else if (kind == Circle) {
      e.size = (0.015f + 0.06f * r.u()) * H * s.circleSize;
      if (r.u() < 0.2f) e.size *= 1.8f;
      e.variant = static_cast<int32_t>(r.below(3));
    } else if (kind == Line) {
      const fx::Anchor* best = nullptr;
      float bestDistance = 1e30f;
      for (int i = 0; i < 8; ++i) {
        const fx::Anchor& c = *pool[r.below(n)];
        if (!usablePeer(c, e.anchorId)) continue;
        const float d = std::hypot(c.x - anchor.x, c.y - anchor.y);
        if (0.02f * H < d && d < 0.35f * H && d < bestDistance) {
          best = &c;
          bestDistance = d;
        }
      }
      if (!best) return;
      e.peerId = best->id;
    } else if (kind == Tag) {
      if (!words.empty()) e.variant = static_cast<int32_t>(r.below(static_cast<uint32_t>(words.size())));
      e.life = 0.6f + 1.9f * r.u();
      const float u1 = r.u();
      const float u2 = r.u();
      e.offsetX = (0.1f * u1 - 0.04f) * H;
      e.offsetY = (0.06f * u2 - 0.03f) * H;
    } else {
      e.variant = static_cast<int32_t>(r.below(3));
      const float u1 = r.u();
      const float u2 = r.u();
      e.offsetX = (0.004f + 0.016f * u1) * H;
      e.offsetY = (-0.02f + 0.03f * u2) * H;
    }
    elements.push_back(e);
  }

  // "Block Look" (already clamped to its nine elements): 1-7 pick looks 0-6, 8 is Plain
  // (7), "Mixed" draws.
  static int32_t blockLook(int option, Stream& r) {
    if (option == 0) {
      const float u = r.u();
      // Burn 42 %, Plain 18 %, Shift 14 %, Dim Box 14 %, Pixel 6 %, RGB Split 6 %.
      const struct {
        float below;
        int32_t look;
      } kMixed[] = {{0.42f, 0}, {0.6f, 7}, {0.74f, 1}, {0.88f, 6}, {0.94f, 3}};
      for (const auto& m : kMixed)
        if (u < m.below) return m.look;
      return 5;
    }
    if (option >= 1 && option <= 7) return option - 1;
    return 7;
  }

  double lastClock_ = -1.0;
  int quarter_ = 0;
  FieldSettings settings_{};
};

// ---- code labels and tags -----------------------------------------------------------

// One glyph of the model's text, with where it came from (for messages).
struct Glyph {
  fx::GlyphQuad quad;
  float alpha;
  std::string label;  // e.g. "Block #3 seed 0x1234ABCD: \"B7.00DD\""
};

inline std::string ascii(const std::u32string& s) {
  std::string a;
  for (char32_t c : s) a.push_back(c < 128 ? static_cast<char>(c) : '?');
  return a;
}

inline std::string describe(const El& e, size_t index, const std::u32string& text) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%s #%zu seed 0x%08X: \"", kKindNames[e.kind], index, e.seed);
  return buf + ascii(text) + "\"";
}

// The text of a code label for format `variant` and label hash h.
inline std::u32string labelText(const El& e, uint32_t h) {
  char buf[32];
  if (e.variant == 0)
    std::snprintf(buf, sizeof(buf), "%02X.%04X", e.seed & 0xFFu, (h & 0x3Fu) + ((e.seed >> 8) & 0xFFu));
  else if (e.variant == 1)
    std::snprintf(buf, sizeof(buf), "%04X.%04X", (e.seed >> 4) & 0x1Fu, h & 0xFFFFu);
  else
    std::snprintf(buf, sizeof(buf), "%u.%04u", e.seed % 90u + 10u, h % 10000u);
  std::u32string t;
  for (const char* c = buf; *c; ++c) t.push_back(static_cast<unsigned char>(*c));
  return t;
}

inline int codeFace(const fx::TextAtlas& atlas) {
  const int f = atlas.findFont("Chakra Petch Medium");
  return f < 0 ? 0 : f;
}

inline int tagFace(const fx::TextAtlas& atlas, float tagFontValue) {
  const char* names[4] = {"Barlow Condensed Bold", "Saira Condensed Black", "Chakra Petch Bold",
                          "Be Vietnam Pro Bold"};
  const int f = atlas.findFont(names[std::min(std::max(option(tagFontValue), 0), 3)]);
  return f < 0 ? codeFace(atlas) : f;
}

inline void place(const std::vector<fx::GlyphQuad>& laid, float x, float y, std::vector<fx::GlyphQuad>& out) {
  for (fx::GlyphQuad q : laid) {
    q.rect[0] += x;
    q.rect[1] += y;
    q.rect[2] += x;
    q.rect[3] += y;
    q.baseline += y;
    out.push_back(q);
  }
}

// The code labels of the field's elements, in element order.
inline std::vector<Glyph> codeLabels(const Field& f, const std::vector<fx::Anchor>& anchors, const HostValues& v,
                                     fx::TextAtlas& atlas) {
  std::vector<Glyph> glyphs;
  const float codePx = ranged(v, "Code Size") * 12.5f * std::max(f.frameScale, 0.75f);
  const bool codesOn = f.settings().codes > 0.01f;
  for (size_t i = 0; i < f.elements.size(); ++i) {
    const El& e = f.elements[i];
    const bool carries = (e.kind == Block && codesOn && (e.seed & 3u) == 0) ||
                         (e.kind == Circle && codesOn && (e.seed & 1u) == 0) || e.kind == Code;
    const fx::Anchor* a = anchorWithId(anchors, e.anchorId);
    if (!carries || !a) continue;
    const float env = envelope(e, f.settings().flicker, f.time);
    if (env <= 0.05f) continue;
    const uint32_t h = lowbias32(e.seed + 7u * low32(trunc64(e.age * 6.0f)));
    const std::u32string text = labelText(e, h);
    float x, y;
    if (e.kind == Block) {
      x = a->x + e.offsetX + 0.5f * e.size + 3.0f * f.frameScale;
      y = a->y + e.offsetY - 0.5f * e.size - 0.9f * codePx;
    } else if (e.kind == Circle) {
      x = a->x + 0.6f * e.size;
      y = a->y + 0.55f * e.size;
    } else {
      x = a->x + e.offsetX;
      y = a->y + e.offsetY;
    }
    const std::vector<fx::GlyphQuad> laid =
        fx::layoutText(atlas, codeFace(atlas), text, fx::TextLayoutOptions{codePx, 0.02f});  // size, tracking
    std::vector<fx::GlyphQuad> moved;
    place(laid, x, y, moved);
    for (const fx::GlyphQuad& q : moved) glyphs.push_back({q, env, describe(e, i, text)});
  }
  return glyphs;
}

// The tags of the field's elements, in element order.
inline std::vector<Glyph> tags(const Field& f, const std::vector<fx::Anchor>& anchors, const HostValues& v,
                               fx::TextAtlas& atlas) {
  std::vector<Glyph> glyphs;
  if (f.words.empty()) return glyphs;
  const float tagPx = ranged(v, "Tag Size") * 26.0f * std::max(f.frameScale, 0.6f);
  const int face = tagFace(atlas, v.at("Tag Font"));
  const float m = 4.0f * f.frameScale;
  for (size_t i = 0; i < f.elements.size(); ++i) {
    const El& e = f.elements[i];
    const fx::Anchor* a = anchorWithId(anchors, e.anchorId);
    if (e.kind != Tag || !a) continue;
    const float env = envelope(e, f.settings().flicker, f.time);
    if (env <= 0.02f) continue;
    const std::u32string& word = f.words[static_cast<size_t>(e.variant) % f.words.size()];
    const float size = (0.75f + 0.5f * unit24(lowbias32(e.seed))) * tagPx;
    fx::TextExtent extent;
    const std::vector<fx::GlyphQuad> laid =
        fx::layoutText(atlas, face, word, fx::TextLayoutOptions{size, 0.01f}, &extent);  // size, tracking
    const float w = extent.width, h = extent.height;
    float x = a->x + e.offsetX - 0.15f * w;
    float y = a->y + e.offsetY - 0.5f * h;
    x = x < m ? m : std::min(static_cast<float>(f.width) - w - m, x);
    y = y < m ? m : std::min(static_cast<float>(f.height) - h - m, y);
    const float reveal = 4.0f * e.age * static_cast<float>(word.size());
    std::vector<fx::GlyphQuad> moved;
    place(laid, x, y, moved);
    for (const fx::GlyphQuad& q : moved) {
      const float shown = std::min(std::max(reveal - static_cast<float>(q.charIndex), 0.0f), 1.0f);
      glyphs.push_back({q, env * shown, describe(e, i, word)});
    }
  }
  return glyphs;
}

}  // namespace model
