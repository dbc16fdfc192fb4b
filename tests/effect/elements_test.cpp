// The element field on the CPU, with hand-made anchors.
//
// Sections: helpers, spawning and anchors, beats and removal, looks,
// birth and envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "effect/elements.h"
#include "fx/hash.h"

using namespace glyphbox;

namespace {

// ---- helpers ------------------------------------------------------------------------

// n anchors on a grid with the given spacing (pixels), ids 1..n.
std::vector<fx::Anchor> gridAnchors(int n, float spacing) {
  // Fills rows of eight, starting at (100, 100). With spacing 50, index 9 gets id 10 and lands at
  // (150, 150). The result is fully determined by the arguments, so calling again gives the same
  // ids and positions.
  std::vector<fx::Anchor> a;
  for (int i = 0; i < n; ++i) {
    fx::Anchor x;
    x.id = i + 1;
    x.x = 100.0f + spacing * static_cast<float>(i % 8);
    x.y = 100.0f + spacing * static_cast<float>(i / 8);
    a.push_back(x);
  }
  return a;
}

// Sets one kind's amount and leaves the other amounts at their SpawnSettings defaults. The style
// matters as much as the amount, because its weights also scale the target.
SpawnSettings only(ElementKind kind, float amount, int style = 0) {
  SpawnSettings s;
  s.style = style;
  s.density = 1.0f;
  s.amounts[static_cast<int>(kind)] = amount;
  s.tagTextCount = 4;
  s.height = 1080.0f;
  return s;
}

int countKind(const std::vector<Element>& els, ElementKind k) {
  int n = 0;
  for (const Element& e : els) n += e.kind == k;
  return n;
}

TEST(Elements, Helpers) {
  // Zero hashes to zero, so a seed of 0 is possible and is not special.
  EXPECT_EQ(fx::lowbias32(0), 0u);
  EXPECT_EQ(fx::lowbias32(1), 0x688990c0u);  // worked out by hand
  // Only the low 24 bits count: 0x800000 / 2^24 = 0.5, and the top byte 0x12 is ignored.
  EXPECT_EQ(fx::unit24(0x12800000u), 0.5f);
  // Input outside 0 to 1 is clamped, not extrapolated along the curve.
  EXPECT_EQ(smoothUnit(-1.0f), 0.0f);
  EXPECT_EQ(smoothUnit(2.0f), 1.0f);
  EXPECT_FLOAT_EQ(smoothUnit(0.5f), 0.5f);
  // The curve is 3t^2 - 2t^3: at 0.25 that is 0.1875 - 0.03125 = 0.15625.
  EXPECT_FLOAT_EQ(smoothUnit(0.25f), 0.15625f);
  // Truncation goes toward zero, where a floor would give -2.
  EXPECT_EQ(truncToInt64(-1.9), -1);
  // A plain cast of a double this large is undefined in C++, so the helper has to saturate.
  EXPECT_EQ(truncToInt64(1e300), INT64_MAX);
}

// ---- spawning and anchors -----------------------------------------------------------

TEST(Elements, PerFrameRateFollowsTheTarget) {
  // Style "Blocks" has weight 1 for blocks: target = 42 x amount.
  struct Case {
    // The expected rates match the target divided by 6, rounded down: 12 gives 2, 11 gives 1 and
    // 42 gives 7. The pair 12 and 11 sits on both sides of a rounding step.
    float amount;
    int target;
    int perFrame;
  } cases[] = {{12.0f / 42.0f, 12, 2}, {11.0f / 42.0f, 11, 1}, {1.0f, 42, 7}, {0.0f, 0, 0}};
  // A fill above 1 does not raise the target: 42 x 1.3 would round to 55, yet the full amount is
  // expected to stop at 42.
  const auto anchors = gridAnchors(40, 50.0f);  // fill = 1.3
  for (const Case& c : cases) {
    std::vector<Element> els;
    int32_t counter = 1;
    SpawnSettings s = only(ElementKind::Block, c.amount, 1);
    spawnElements(els, counter, false, s, anchors);
    EXPECT_EQ(static_cast<int>(els.size()), c.perFrame) << c.target;
    // Nothing is updated between these calls, so no element ages or leaves. The slowest case, one
    // per frame up to 11, is done long before 100 frames, and the remaining calls must not go past
    // the target.
    for (int f = 0; f < 100; ++f) spawnElements(els, counter, false, s, anchors);
    EXPECT_EQ(static_cast<int>(els.size()), c.target);
  }
}

TEST(Elements, TriggeredSpawningRefillsAtOnceAndFewAnchorsScaleTheTarget) {
  std::vector<Element> els;
  int32_t counter = 1;
  SpawnSettings s = only(ElementKind::Block, 1.0f, 1);
  // With the trigger set, one call fills the whole gap up to the target instead of the per-frame
  // share of 7.
  spawnElements(els, counter, true, s, gridAnchors(40, 50.0f));
  EXPECT_EQ(els.size(), 42u);
  // Four anchors: fill = 0.4, target = round(42 x 0.4) = 17.
  els.clear();
  spawnElements(els, counter, true, s, gridAnchors(4, 50.0f));
  EXPECT_EQ(els.size(), 17u);
}

TEST(Elements, NoAnchorsSpawnNothingAndRemoveEverything) {
  std::vector<Element> els;
  int32_t counter = 1;
  auto anchors = gridAnchors(40, 50.0f);
  spawnElements(els, counter, true, only(ElementKind::Circle, 1.0f, 2), anchors);
  ASSERT_FALSE(els.empty());
  const std::vector<fx::Anchor> none;
  // The step of 0.01 s is far shorter than any circle's life, so the elements go because their
  // anchor ids can no longer be found, not because of age.
  updateElements(els, 0.01f, false, 0.0, none);
  EXPECT_TRUE(els.empty());
  const int32_t before = counter;
  spawnElements(els, counter, true, only(ElementKind::Circle, 1.0f, 2), none);
  EXPECT_TRUE(els.empty());
  // An unchanged counter shows that no attempt was made at all; a failed attempt would still have
  // advanced it.
  EXPECT_EQ(counter, before);
}

// An anchor that lost its match keeps its elements but takes no new ones, neither as
// an element's anchor nor as a line's second point.
TEST(Elements, LostAnchorsTakeNoNewElements) {
  auto anchors = gridAnchors(40, 50.0f);
  // Even indexes are the odd ids, so ids 1, 3, 5 and so on are lost and 20 usable anchors remain.
  for (size_t i = 0; i < anchors.size(); i += 2) anchors[i].lost = 0.1f;
  SpawnSettings s = only(ElementKind::Block, 1.0f, 0);
  for (float& amount : s.amounts) amount = 2.0f;
  std::vector<Element> els;
  int32_t counter = 1;
  spawnElements(els, counter, true, s, anchors);
  // Guards the loop below, which would pass without checking anything if too little had spawned.
  ASSERT_GT(els.size(), 100u);
  int lines = 0;
  for (const Element& e : els) {
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->lost, 0.0f) << "element on lost anchor " << a->id;
    if (e.kind == ElementKind::Line) {
      ++lines;
      const fx::Anchor* p = findAnchor(anchors, e.peerId);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->lost, 0.0f) << "line to lost anchor " << p->id;
    }
  }
  EXPECT_GT(lines, 10);

  // Every anchor lost: nothing spawns and no attempt is counted.
  for (fx::Anchor& a : anchors) a.lost = 0.05f;
  std::vector<Element> none;
  const int32_t before = counter;
  spawnElements(none, counter, true, s, anchors);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(counter, before);
}

// An element ends as soon as its anchor, or a line's second anchor, has been unmatched
// for longer than the detector shows an anchor: it would float where nothing is.
TEST(Elements, ElementsEndWhenTheirAnchorIsNoLongerShown) {
  struct Case {
    const char* what;
    float anchorLost, peerLost;
    bool blockKept, lineKept;  // a block has no peer
  };
  const Case cases[] = {
      {"both matched", 0.0f, 0.0f, true, true},
      {"the anchor lost a moment ago", 0.03f, 0.0f, true, true},
      {"the anchor lost longer", 0.05f, 0.0f, false, false},
      {"the peer lost longer", 0.0f, 0.05f, true, false},
  };
  for (const Case& c : cases) {
    for (ElementKind kind : {ElementKind::Block, ElementKind::Line}) {
      auto anchors = gridAnchors(2, 50.0f);
      anchors[0].lost = c.anchorLost;
      anchors[1].lost = c.peerLost;
      Element e;
      e.kind = kind;
      e.anchorId = anchors[0].id;
      e.peerId = kind == ElementKind::Line ? anchors[1].id : -1;
      e.life = 5.0f;
      std::vector<Element> els{e};
      updateElements(els, 0.01f, false, 0.0, anchors);
      const bool kept = kind == ElementKind::Line ? c.lineKept : c.blockKept;
      EXPECT_EQ(els.size(), kept ? 1u : 0u)
          << c.what << (kind == ElementKind::Line ? ", a line" : ", a block");
    }
  }
}

TEST(Elements, OneAnchorMakesEveryLineAttemptFailButCount) {
  std::vector<Element> els;
  int32_t counter = 1;
  // Network: lines weight 1; one anchor gives fill 0.325, target round(40 x 0.325) = 13.
  spawnElements(els, counter, true, only(ElementKind::Line, 1.0f, 4), gridAnchors(1, 50.0f));
  EXPECT_TRUE(els.empty());
  // A line needs a second anchor, so all 13 attempts fail. Each still uses up a counter value and
  // is not retried, which keeps the call bounded even when no line can be placed.
  EXPECT_EQ(counter, 1 + 13);
}

TEST(Elements, LinesNeedAPeerAtAReasonableDistance) {
  std::vector<Element> els;
  int32_t counter = 1;
  // Anchors 2 px apart at 1080 lines: all closer than 0.02 x H = 21.6 px.
  spawnElements(els, counter, true, only(ElementKind::Line, 1.0f, 4), gridAnchors(40, 2.0f));
  EXPECT_TRUE(els.empty());
  // At 40 px spacing the nearest pair is 40 px apart and the farthest about 322 px, so every pair
  // lies inside the allowed 21.6 to 378 px.
  spawnElements(els, counter, true, only(ElementKind::Line, 1.0f, 4), gridAnchors(40, 40.0f));
  ASSERT_FALSE(els.empty());
  auto anchors = gridAnchors(40, 40.0f);
  for (const Element& e : els) {
    const fx::Anchor* a = findAnchor(anchors, e.anchorId);
    const fx::Anchor* p = findAnchor(anchors, e.peerId);
    ASSERT_TRUE(a && p);
    const float d = std::hypot(a->x - p->x, a->y - p->y);
    EXPECT_GT(d, 0.02f * 1080.0f);
    EXPECT_LT(d, 0.35f * 1080.0f);
  }
  // Removing the peer removes the line.
  std::vector<fx::Anchor> withoutPeer;
  for (const fx::Anchor& a : anchors)
    if (a.id != els[0].peerId) withoutPeer.push_back(a);
  // Copied before the update, because removal changes the vector and els[0] may be a different
  // element afterwards.
  const int32_t lostPeer = els[0].peerId;
  updateElements(els, 0.0f, false, 0.0, withoutPeer);
  for (const Element& e : els) EXPECT_NE(e.peerId, lostPeer);
}

// ---- beats and removal --------------------------------------------------------------

TEST(Elements, BurstKillsAboutFortyFivePercent) {
  std::vector<Element> els;
  auto anchors = gridAnchors(40, 50.0f);
  for (uint32_t i = 0; i < 4000; ++i) {
    Element e;
    e.anchorId = 1 + static_cast<int32_t>(i % 40);
    // A long life together with a zero time step leaves the beat as the only cause of removal.
    e.life = 100.0f;
    e.seed = fx::lowbias32(i * 77u + 5u);
    els.push_back(e);
  }
  std::vector<Element> copy = els;
  updateElements(els, 0.0f, true, 3.0, anchors);
  const double share = 1.0 - static_cast<double>(els.size()) / 4000.0;
  // With 4000 elements the standard deviation of the share is about 0.008, so 0.03 leaves room for
  // chance but not for a different kill rate.
  EXPECT_NEAR(share, 0.45, 0.03);
  // The same beat picks the same elements again.
  updateElements(copy, 0.0f, true, 3.0, anchors);
  EXPECT_EQ(copy.size(), els.size());
  // Not triggered: only ageing.
  std::vector<Element> calm = els;
  updateElements(calm, 0.5f, false, 3.0, anchors);
  EXPECT_EQ(calm.size(), els.size());
  EXPECT_FLOAT_EQ(calm[0].age, els[0].age + 0.5f);
}

// Which elements a beat kills is fixed by the beat count and each seed, so the share is
// not just about right but the very same elements, and the next beat picks others.
TEST(Elements, BurstKillsExactlyTheElementsItsBeatPicks) {
  auto anchors = gridAnchors(40, 50.0f);
  std::vector<Element> population;
  for (uint32_t i = 0; i < 2000; ++i) {
    Element e;
    e.anchorId = 1 + static_cast<int32_t>(i % 40);
    e.life = 100.0f;
    e.seed = fx::lowbias32(i * 131u + 9u);
    population.push_back(e);
  }
  // key: low 32 bits of 7919 x beatCount truncated toward zero, worked out by hand.
  struct Case {
    // 2.5 gives 19797.5 and so 19797, which shows the truncation. 1e6 gives 7919000000, beyond 32
    // bits, and wraps to 7919000000 - 4294967296 = 3624032704.
    double beatCount;
    uint32_t key;
  } cases[] = {{0.0, 0u}, {3.0, 23757u}, {2.5, 19797u}, {4.0, 31676u}, {1e6, 3624032704u}};
  std::vector<std::vector<uint32_t>> survivorsPerBeat;
  for (const Case& c : cases) {
    std::vector<Element> els = population;
    updateElements(els, 0.0f, true, c.beatCount, anchors);
    // The expected list repeats the kill rule independently: an element survives when the hash of
    // key xor seed, as a fraction, is at least 0.45. Comparing whole vectors also checks that
    // survivors keep their order.
    std::vector<uint32_t> expected, got;
    for (const Element& e : population)
      if (fx::unit24(fx::lowbias32(c.key ^ e.seed)) >= 0.45f) expected.push_back(e.seed);
    for (const Element& e : els) got.push_back(e.seed);
    EXPECT_EQ(got, expected) << "beat " << c.beatCount;
    survivorsPerBeat.push_back(got);
  }
  // Different beats kill different subsets (3 and 4 are consecutive beats).
  for (size_t i = 0; i < survivorsPerBeat.size(); ++i)
    for (size_t j = i + 1; j < survivorsPerBeat.size(); ++j)
      EXPECT_NE(survivorsPerBeat[i], survivorsPerBeat[j]) << cases[i].beatCount << " vs " << cases[j].beatCount;
}

TEST(Elements, ExpiredElementsAreRemovedInOrder) {
  auto anchors = gridAnchors(3, 50.0f);
  std::vector<Element> els(3);
  els[0].anchorId = 1, els[0].life = 1.0f, els[0].seed = 10;
  // Only this element outlives its life in the 0.2 s step. All three anchors are present, so a
  // missing anchor cannot be the reason.
  els[1].anchorId = 2, els[1].life = 0.1f, els[1].seed = 11;
  els[2].anchorId = 3, els[2].life = 1.0f, els[2].seed = 12;
  updateElements(els, 0.2f, false, 0.0, anchors);
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[0].seed, 10u);
  EXPECT_EQ(els[1].seed, 12u);
}

// ---- looks --------------------------------------------------------------------------

TEST(Elements, MixedLookDistribution) {
  std::vector<Element> els;
  int32_t counter = 1;
  SpawnSettings s = only(ElementKind::Block, 2.0f, 1);
  std::map<int, int> looks;
  int total = 0;
  for (uint32_t f = 0; f < 400; ++f) {
    // Clearing makes every triggered call spawn a full set again. The target is 42 x 2 = 84, so
    // 400 frames give about 33600 samples.
    els.clear();
    s.frameCount = f;
    spawnElements(els, counter, true, s, gridAnchors(40, 50.0f));
    for (const Element& e : els) {
      ++looks[e.variant];
      ++total;
    }
  }
  ASSERT_GT(total, 20000);
  // Indexing the map creates a zero entry for a look that never occurred, so asking for an absent
  // look is harmless.
  auto share = [&](int look) { return static_cast<double>(looks[look]) / total; };
  EXPECT_NEAR(share(0), 0.42, 0.02);  // Burn
  EXPECT_NEAR(share(7), 0.18, 0.02);  // Plain
  EXPECT_NEAR(share(1), 0.14, 0.02);  // Shift
  EXPECT_NEAR(share(6), 0.14, 0.02);  // Dim Box
  EXPECT_NEAR(share(3), 0.06, 0.01);  // Pixel
  EXPECT_NEAR(share(5), 0.06, 0.01);  // RGB Split
  EXPECT_EQ(looks[2], 0);             // never Invert
  EXPECT_EQ(looks[4], 0);             // never Mono
}

TEST(Elements, ChosenLooksMapToModes) {
  struct Case {
    // Options count from one and variants from zero, so option 3 gives variant 2. Options outside
    // the list, such as -3 and 40, fall back to variant 7, the plain look.
    int option;
    bool valid;
    int variant;
  } cases[] = {{1, true, 0}, {2, true, 1}, {3, true, 2}, {7, true, 6}, {8, true, 7}, {-3, true, 7}, {40, true, 7}};
  for (const Case& c : cases) {
    std::vector<Element> els;
    int32_t counter = 1;
    SpawnSettings s = only(ElementKind::Block, 1.0f, 1);
    s.blockLook = c.option;
    s.blockLookValid = c.valid;
    spawnElements(els, counter, true, s, gridAnchors(40, 50.0f));
    ASSERT_FALSE(els.empty());
    for (const Element& e : els) EXPECT_EQ(e.variant, c.variant) << c.option;
  }
}

// ---- birth and envelope -------------------------------------------------------------

TEST(Elements, BirthFieldsStayInTheirRanges) {
  std::vector<Element> els;
  int32_t counter = 1;
  SpawnSettings s;
  s.density = 1.0f;
  for (float& a : s.amounts) a = 2.0f;
  s.tagTextCount = 3;
  // A height other than 1080 shows that sizes and offsets scale with the frame. The 1e-3 margins
  // below only absorb float rounding.
  s.height = 720.0f;
  spawnElements(els, counter, true, s, gridAnchors(40, 50.0f));
  for (const Element& e : els) {
    switch (e.kind) {
      case ElementKind::Block:
        // At 720 lines a block measures from about 7.1 to 72 px.
        EXPECT_GE(e.size, 0.022f * 720 * 0.45f - 1e-3f);
        EXPECT_LE(e.size, 0.1f * 720 + 1e-3f);
        EXPECT_LE(std::fabs(e.offsetX), 0.5f * e.size + 1e-3f);
        EXPECT_LE(std::fabs(e.auxX), 720 * 0.12f + 1e-3f);
        EXPECT_LE(std::fabs(e.auxY), 720 * 0.06f + 1e-3f);
        break;
      case ElementKind::Circle:
        EXPECT_GE(e.size, 0.015f * 720 - 1e-3f);
        EXPECT_LE(e.size, 0.075f * 720 * 1.8f + 1e-3f);
        EXPECT_LT(e.variant, 3);
        break;
      case ElementKind::Tag:
        // Tags have their own life range, which is why they are left out of the common check after
        // the switch.
        EXPECT_GE(e.life, 0.6f);
        EXPECT_LE(e.life, 2.5f);
        EXPECT_LT(e.variant, 3);
        break;
      case ElementKind::Code:
        EXPECT_LT(e.variant, 3);
        EXPECT_GE(e.offsetX, 0.004f * 720 - 1e-3f);
        break;
      case ElementKind::Line:
        // -1 marks an element without a peer, which a line must never be.
        EXPECT_NE(e.peerId, -1);
        break;
    }
    if (e.kind != ElementKind::Tag) {
      EXPECT_GE(e.life, 0.35f);
      EXPECT_LE(e.life, 2.2f);
    }
  }
  // Every kind was spawned: 2 x the base counts, "Mix" weights.
  for (int k = 0; k < kElementKinds; ++k) EXPECT_GT(countKind(els, static_cast<ElementKind>(k)), 0) << k;
}

TEST(Elements, SeedsAreReproducibleFromFrameAndCounter) {
  auto run = [](uint32_t frame, int32_t counterStart) {
    std::vector<Element> els;
    int32_t counter = counterStart;
    SpawnSettings s = only(ElementKind::Circle, 1.0f, 2);
    s.frameCount = frame;
    spawnElements(els, counter, true, s, gridAnchors(40, 50.0f));
    return els;
  };
  auto a = run(7, 100), b = run(7, 100), c = run(8, 100), d = run(7, 101);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].seed, b[i].seed);
    EXPECT_EQ(a[i].size, b[i].size);
    EXPECT_EQ(a[i].anchorId, b[i].anchorId);
  }
  // The seed is the hash of counter x 0x9E3779B1 + frame, in wrapping 32-bit arithmetic.
  EXPECT_EQ(a[0].seed, fx::lowbias32(100u * 0x9E3779B1u + 7u));
  EXPECT_NE(a[0].seed, c[0].seed);
  // The second element of run a used counter 101, the value run d starts with. The seed therefore
  // depends on the counter, not on the position in the list.
  EXPECT_EQ(a[1].seed, d[0].seed);

  // The counter wraps past INT32_MAX and the seeds go on from the wrapped value.
  auto e = run(7, INT32_MAX);
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[0].seed, fx::lowbias32(0x7FFFFFFFu * 0x9E3779B1u + 7u));
  EXPECT_EQ(e[1].seed, fx::lowbias32(0x80000000u * 0x9E3779B1u + 7u));
}

TEST(Elements, EnvelopeFadesAndFlickers) {
  Element e;
  e.life = 1.0f;
  e.seed = 1234;
  e.age = 0.0f;
  // The middle argument is the flicker strength; at 0 only the fades at birth and at the end of
  // life shape the result.
  EXPECT_EQ(envelope(e, 0.0f, 0.0), 0.0f);
  e.age = 0.03f;
  EXPECT_FLOAT_EQ(envelope(e, 0.0f, 0.0), 0.5f);
  e.age = 0.5f;
  EXPECT_FLOAT_EQ(envelope(e, 0.0f, 0.0), 1.0f);
  e.age = 0.95f;
  EXPECT_FLOAT_EQ(envelope(e, 0.0f, 0.0), 0.5f);
  e.age = 1.0f;
  EXPECT_EQ(envelope(e, 0.0f, 0.0), 0.0f);

  // Full flicker: over many seeds, young elements are hidden about 60 % of the time and
  // grown ones dimmed to 0.15 about 8 % of the time.
  int hidden = 0, dimmed = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    Element y;
    y.life = 2.0f;
    y.seed = fx::lowbias32(static_cast<uint32_t>(i));
    // At 0.1 s the fade-in is already past its halfway point of 0.03 s, so a result of exactly
    // zero can only come from flicker.
    y.age = 0.1f;
    if (envelope(y, 1.0f, 3.0) == 0.0f) ++hidden;
    // Mid-life is clear of both fades, so the envelope would be 1 without flicker and 0.15 is
    // purely the dimming.
    y.age = 1.0f;
    if (std::fabs(envelope(y, 1.0f, 3.0) - 0.15f) < 1e-6f) ++dimmed;
  }
  EXPECT_NEAR(hidden / static_cast<double>(n), 0.6, 0.02);
  EXPECT_NEAR(dimmed / static_cast<double>(n), 0.08, 0.01);
}

}  // namespace
