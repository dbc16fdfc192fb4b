// Tables for the tag words: simple uppercase mappings (sorted by the lowercase code
// point) and canonical compositions of a base and a combining mark (sorted by base,
// then mark). Generated source: effect/unicode_tables.cpp.
#pragma once

#include <cstdint>

namespace glyphbox {

struct UppercasePair {
  uint32_t lower, upper;
};

struct Composition {
  uint32_t base, mark, composed;
};

constexpr int kUppercasePairCount = 656;
constexpr int kCompositionCount = 527;
extern const UppercasePair kUppercasePairs[kUppercasePairCount];
extern const Composition kCompositions[kCompositionCount];

}  // namespace glyphbox
