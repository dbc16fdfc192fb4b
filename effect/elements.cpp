// The element field's rules: ageing, beat culling and removal, the spawn target of each
// kind per style, and every spawn's draws from its own xorshift stream. CPU only.
#include "effect/elements.h"

#include <algorithm>
#include <cmath>

#include "effect/options.h"
#include "fx/hash.h"

namespace glyphbox {

using fx::Anchor;
using fx::lowbias32;
using fx::unit24;

const int baseCounts[kElementKinds] = {42, 26, 40, 8, 26};

const float styleWeights[kStyles][6] = {
    {0.8f, 0.5f, 0.6f, 0.6f, 0.7f, 0.8f},   // Mix
    {1.0f, 0.0f, 0.4f, 0.25f, 0.8f, 0.6f},  // Blocks
    {0.0f, 1.0f, 0.6f, 0.0f, 1.0f, 1.0f},   // Circles
    {0.5f, 0.0f, 0.3f, 1.0f, 0.4f, 0.5f},   // Tags
    {0.0f, 0.15f, 1.0f, 0.0f, 0.6f, 1.0f},  // Network
};

float smoothUnit(float t) {
  if (t < 0.0f) return 0.0f;
  if (t > 1.0f) return 1.0f;
  return t * t * (3.0f - 2.0f * t);
}

int64_t truncToInt64(double x) {
  if (!(x == x)) return 0;
  if (x >= 9.2e18) return INT64_MAX;
  if (x <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(x);
}

float envelope(const Element& e, float flicker, double time) {
  float v = smoothUnit(e.age / 0.06f) * (1.0f - smoothUnit((e.age - e.life + 0.1f) / 0.1f));
  if (flicker > 0.0f) {
    if (e.age < 0.2f) {
      uint32_t h = lowbias32(e.seed + static_cast<uint32_t>(truncToInt64(static_cast<double>(e.age * 40.0f))));
      if (unit24(h) < 0.6f * flicker) return 0.0f;
    }
    uint32_t h = lowbias32(31u * e.seed + static_cast<uint32_t>(truncToInt64(15.0 * time)));
    if (unit24(h) < 0.08f * flicker) v *= 0.15f;
  }
  return v;
}

const Anchor* findAnchor(const std::vector<Anchor>& anchors, int32_t id) {
  auto it = std::lower_bound(anchors.begin(), anchors.end(), id,
                             [](const Anchor& a, int32_t wanted) { return a.id < wanted; });
  return (it != anchors.end() && it->id == id) ? &*it : nullptr;
}

void updateElements(std::vector<Element>& elements, float step, bool triggered, double beatCount,
                    const std::vector<Anchor>& anchors) {
  if (triggered) {
    // The same beat picks the same share of a population, also for bursts after it.
    const uint32_t beatKey = static_cast<uint32_t>(truncToInt64(7919.0 * beatCount));
    for (Element& e : elements)
      if (unit24(lowbias32(beatKey ^ e.seed)) < 0.45f) e.age = e.life + 1.0f;
  }
  for (Element& e : elements) e.age += step;
  // An anchor that lost its match for more than a moment may have slid off its subject
  // or onto another: what it carries ends rather than float where nothing is.
  auto carries = [&](int32_t id) {
    const Anchor* a = findAnchor(anchors, id);
    return a && fx::anchorShown(*a);
  };
  elements.erase(std::remove_if(elements.begin(), elements.end(),
                                [&](const Element& e) {
                                  return e.age > e.life || !carries(e.anchorId) ||
                                         (e.kind == ElementKind::Line && !carries(e.peerId));
                                }),
                 elements.end());
}

namespace {

// The xorshift64 stream of one spawn attempt.
struct SpawnStream {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  float u() { return unit24(next()); }
  uint32_t below(uint32_t m) { return next() % m; }
};

// "Mixed" look: Burn 42 %, Plain 18 %, Shift 14 %, Dim Box 14 %, Pixel 6 %, RGB Split 6 %.
Look mixedLook(float u) {
  if (u < 0.42f) return Look::Burn;
  if (u < 0.6f) return Look::Plain;
  if (u < 0.74f) return Look::Shift;
  if (u < 0.88f) return Look::DimBox;
  if (u < 0.94f) return Look::Pixel;
  return Look::RgbSplit;
}

// An anchor that lost its match in the latest picture may be sliding off its subject:
// it keeps the elements it has (for a moment, see updateElements), but takes no new
// ones. A draw that lands on one passes on to the next matched anchor in id order,
// wrapping around, so the stream of draws stays the same whatever is lost. Null when
// no anchor is matched.
const Anchor* matchedFrom(const std::vector<Anchor>& anchors, uint32_t index) {
  const size_t n = anchors.size();
  for (size_t k = 0; k < n; ++k) {
    const Anchor& a = anchors[(index + k) % n];
    if (!(a.lost > 0.0f)) return &a;
  }
  return nullptr;
}

void spawnOne(std::vector<Element>& elements, int32_t& spawnCounter, ElementKind kind, const SpawnSettings& s,
              const std::vector<Anchor>& anchors) {
  const uint32_t x = static_cast<uint32_t>(spawnCounter);
  // Counted in 32 bits that wrap: a plugin left running for weeks passes INT32_MAX.
  spawnCounter = static_cast<int32_t>(x + 1u);
  const float H = s.height;
  const uint32_t n = static_cast<uint32_t>(anchors.size());

  Element e;
  e.kind = kind;
  e.seed = lowbias32(x * 0x9E3779B1u + s.frameCount);
  SpawnStream r{static_cast<uint64_t>(e.seed | 1u)};
  const Anchor& anchor = *matchedFrom(anchors, r.below(n));  // spawnElements made sure one exists
  e.anchorId = anchor.id;
  e.life = 0.35f + 1.85f * r.u();

  switch (kind) {
    case ElementKind::Block: {
      e.size = (0.022f + 0.078f * r.u()) * H * s.blockSize;
      if (r.u() < 0.35f) e.size *= 0.45f;
      const float u1 = r.u(), u2 = r.u();
      e.offsetX = (u1 - 0.5f) * e.size;
      e.offsetY = (u2 - 0.5f) * e.size;
      // An index outside the list (the parameter clamps its value, a caller might not)
      // gets the Plain look.
      Look look;
      if (!s.blockLookValid || s.blockLook == static_cast<int>(BlockLook::Mixed))
        look = mixedLook(r.u());
      else if (s.blockLook >= static_cast<int>(BlockLook::Burn) && s.blockLook <= static_cast<int>(BlockLook::Plain))
        look = lookOf(static_cast<BlockLook>(s.blockLook));
      else
        look = Look::Plain;
      e.variant = static_cast<int32_t>(look);
      const float a1 = r.u(), a2 = r.u();
      e.auxX = (2.0f * a1 - 1.0f) * H * 0.12f;
      e.auxY = (2.0f * a2 - 1.0f) * H * 0.06f;
      break;
    }
    case ElementKind::Circle:
      e.size = (0.015f + 0.06f * r.u()) * H * s.circleSize;
      if (r.u() < 0.2f) e.size *= 1.8f;
      e.variant = static_cast<int32_t>(r.below(3));
      break;
    case ElementKind::Line: {
      const Anchor* best = nullptr;
      float bestDistance = 1e30f;
      for (int k = 0; k < 8; ++k) {
        const Anchor& c = anchors[r.below(n)];
        if (c.id == e.anchorId || c.lost > 0.0f) continue;  // a lost peer is no better than none
        const float d = std::hypot(c.x - anchor.x, c.y - anchor.y);
        if (d > 0.02f * H && d < 0.35f * H && d < bestDistance) {
          best = &c;
          bestDistance = d;
        }
      }
      if (!best) return;  // the attempt still used its counter value
      e.peerId = best->id;
      break;
    }
    case ElementKind::Tag: {
      if (s.tagTextCount > 0) e.variant = static_cast<int32_t>(r.below(static_cast<uint32_t>(s.tagTextCount)));
      e.life = 0.6f + 1.9f * r.u();
      const float u1 = r.u(), u2 = r.u();
      e.offsetX = (0.1f * u1 - 0.04f) * H;
      e.offsetY = (0.06f * u2 - 0.03f) * H;
      break;
    }
    case ElementKind::Code: {
      e.variant = static_cast<int32_t>(r.below(3));
      const float u1 = r.u(), u2 = r.u();
      e.offsetX = (0.004f + 0.016f * u1) * H;
      e.offsetY = (-0.02f + 0.03f * u2) * H;
      break;
    }
  }
  elements.push_back(e);
}

}  // namespace

int maxElements(int kind, float maxDensity, float maxAmount) {
  if (kind < 0 || kind >= kElementKinds) return 0;
  float weight = 0.0f;
  for (const float* row : styleWeights) weight = std::max(weight, row[kind]);
  // The target's own expression: float products are monotonic, so this is its largest value.
  const float t = static_cast<float>(baseCounts[kind]) * maxDensity * weight * maxAmount;
  return static_cast<int>(std::round(std::min(std::max(t, 0.0f), 1e8f)));
}

void spawnElements(std::vector<Element>& elements, int32_t& spawnCounter, bool triggered, const SpawnSettings& s,
                   const std::vector<Anchor>& anchors) {
  if (!matchedFrom(anchors, 0)) return;  // no anchors, or none matched
  const int style = std::min(std::max(s.style, 0), kStyles - 1);
  const float fill = static_cast<float>(anchors.size()) / 40.0f + 0.3f;
  for (int k = 0; k < kElementKinds; ++k) {
    float amount = s.amounts[k];
    if (k == static_cast<int>(ElementKind::Tag) && s.tagTextCount <= 0) amount = 0.0f;
    float t = static_cast<float>(baseCounts[k]) * s.density * styleWeights[style][k] * amount;
    if (fill < 1.0f) t *= fill;
    const int target = static_cast<int>(std::round(std::min(std::max(t, -1e8f), 1e8f)));
    int count = 0;
    for (const Element& e : elements) count += e.kind == static_cast<ElementKind>(k) ? 1 : 0;
    const int perFrame = triggered ? target : (target > 11 ? target / 6 : 1);
    if (target <= count) continue;
    int j = 0;
    do {
      spawnOne(elements, spawnCounter, static_cast<ElementKind>(k), s, anchors);
      ++j;
    } while (j < perFrame && count + j < target);
  }
}

}  // namespace glyphbox
