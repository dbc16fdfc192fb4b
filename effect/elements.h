// The element field: glitch blocks, circles, lines, tags and code labels attached to
// anchors of the detector by id. Ageing, beat/burst culling, removal and spawning run
// on the CPU once per frame (GL thread, no GL calls); every random choice derives from
// an element's 32-bit birth seed, so a frame sequence reproduces the same population.
#pragma once

#include <cstdint>
#include <vector>

#include "effect/options.h"
#include "fx/vision/vision_core.h"

namespace glyphbox {

enum class ElementKind : int32_t { Block = 0, Circle = 1, Line = 2, Tag = 3, Code = 4 };
constexpr int kElementKinds = 5;

struct Element {
  ElementKind kind = ElementKind::Block;
  int32_t anchorId = 0;    // anchor the element sticks to
  int32_t peerId = -1;     // Line: the second anchor; others -1
  float age = 0.0f;        // grows by deltaTime x "Speed" per frame
  float life = 0.0f;       // age at which the element dies (same units)
  float size = 0.0f;       // Block: edge, Circle: radius, pixels; others 0
  uint32_t seed = 0;       // birth hash: every per-element random choice
  float offsetX = 0.0f;    // position relative to the anchor, pixels (Block, Tag, Code)
  float offsetY = 0.0f;
  int32_t variant = 0;     // Block: look 0-7; Circle/Code: label format 0-2; Tag: text index
  float auxX = 0.0f;       // Block: look offset, pixels
  float auxY = 0.0f;
};

// Per kind (Block, Circle, Line, Tag, Code): the population at density 1.
extern const int baseCounts[kElementKinds];
// Rows: "Style" option; columns: the five kinds, then the dots of the marks.
extern const float styleWeights[kStyles][6];
constexpr int kDotsColumn = 5;

// 0 below 0, 1 above 1, smoothstep between.
float smoothUnit(float t);
// Conversion toward zero to a signed 64-bit integer (saturating instead of undefined).
int64_t truncToInt64(double x);

// Visibility of an element this frame, 0 when hidden: fade in over 0.06 of age, out over
// the last 0.1 before life; with flicker, young elements blink and some dim briefly.
float envelope(const Element& e, float flicker, double time);

// The anchor with this id in a list sorted by id, or null.
const fx::Anchor* findAnchor(const std::vector<fx::Anchor>& anchors, int32_t id);

// Ages the population and removes the dead and the detached: an element whose anchor
// (or a line's second anchor) is gone or no longer shown (fx::anchorShown). When
// triggered, a share of about 45 % (chosen by the beat count) dies at once.
void updateElements(std::vector<Element>& elements, float step, bool triggered, double beatCount,
                    const std::vector<fx::Anchor>& anchors);

// What spawning reads from the parameters and the frame.
struct SpawnSettings {
  int style = 0;                     // "Style" option index (clamped to 0-4 inside)
  float density = 0.0f;              // "Density"
  float amounts[kElementKinds] = {};  // "Blocks", "Circles", "Lines", "Tags", "Codes"
  float blockSize = 1.0f;            // "Block Size"
  float circleSize = 1.0f;           // "Circle Size"
  int blockLook = 0;                 // "Block Look" option index
  bool blockLookValid = true;        // false when the parameter index is not valid ("Mixed")
  int tagTextCount = 0;              // number of tag words
  float height = 0.0f;               // output height, pixels
  uint32_t frameCount = 0;           // low 32 bits of the frame counter
};

// The most elements of a kind spawning keeps alive while "Density" and the kind's amount
// stay at most maxDensity and maxAmount: its target under the kind's largest style
// weight (spawning never passes the frame's target, and nothing else adds elements).
int maxElements(int kind, float maxDensity, float maxAmount);

// Spawns towards each kind's target: at once when triggered, otherwise a few per frame.
// Only anchors matched in the latest picture (lost 0) take new elements.
void spawnElements(std::vector<Element>& elements, int32_t& spawnCounter, bool triggered, const SpawnSettings& s,
                   const std::vector<fx::Anchor>& anchors);

}  // namespace glyphbox
