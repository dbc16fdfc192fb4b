// UTF-8 decoding, mark composition, uppercasing and the split into tag words (see
// tag_words.h).
#include "effect/tag_words.h"

#include <algorithm>

#include "effect/unicode_tables.h"

namespace glyphbox {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

void decodeUtf8(const char* bytes, size_t length, std::u32string& out, size_t maxCodePoints) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  // Each code point uses up at least one byte, so length bounds the output too. Taking the smaller
  // value also keeps the SIZE_MAX default from overflowing the sum.
  const size_t limit = out.size() + std::min(maxCodePoints, length);
  while (i < length && out.size() < limit) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    uint32_t value;
    uint32_t minimum;
    if (b >= 0xC0 && b <= 0xDF) {
      extra = 1, value = b & 0x1Fu, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, value = b & 0x0Fu, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF7) {
      extra = 3, value = b & 0x07u, minimum = 0x10000;
    } else {
      out.push_back(kReplacement);  // a continuation byte or an impossible lead
      ++i;
      continue;
    }
    // The last continuation byte must lie inside the input: with i = 4, extra = 2 and length = 6
    // it would be s[6], so the sequence counts as cut off.
    bool complete = i + static_cast<size_t>(extra) < length;
    for (int k = 1; complete && k <= extra; ++k) complete = (s[i + static_cast<size_t>(k)] & 0xC0u) == 0x80u;
    if (!complete) {
      out.push_back(kReplacement);
      // Only the lead byte is skipped, so a valid character right after a broken sequence is still
      // decoded.
      ++i;
      continue;
    }
    for (int k = 1; k <= extra; ++k) value = (value << 6) | (s[i + static_cast<size_t>(k)] & 0x3Fu);
    // A well-formed but forbidden sequence is consumed whole and gives one U+FFFD: C0 80 decodes
    // to 0, which is below the two-byte minimum of 0x80.
    const bool bad = value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF;
    out.push_back(bad ? kReplacement : static_cast<char32_t>(value));
    i += static_cast<size_t>(extra) + 1;
  }
}

void composeMarks(std::u32string& text) {
  // Compacts in place: w never passes r, so no unread character is overwritten.
  size_t w = 0;
  for (size_t r = 0; r < text.size(); ++r) {
    const char32_t c = text[r];
    if (w > 0 && c >= 0x300 && c <= 0x36F) {
      const uint32_t base = text[w - 1];
      const Composition* end = kCompositions + kCompositionCount;
      const Composition* it = std::lower_bound(kCompositions, end, Composition{base, c, 0},
                                               [](const Composition& a, const Composition& b) {
                                                 return a.base != b.base ? a.base < b.base : a.mark < b.mark;
                                               });
      if (it != end && it->base == base && it->mark == c) {
        // The composed character becomes the base for the next mark, so a letter followed by two
        // marks can collapse into one character if the table holds both steps.
        text[w - 1] = it->composed;
        continue;
      }
    }
    text[w++] = c;
  }
  text.resize(w);
}

char32_t toUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - ('a' - 'A');
  // Skips the search for everything below U+00C0, which therefore stays unchanged, U+00B5
  // included.
  if (c < 192) return c;
  const UppercasePair* end = kUppercasePairs + kUppercasePairCount;
  const UppercasePair* it = std::lower_bound(kUppercasePairs, end, static_cast<uint32_t>(c),
                                             [](const UppercasePair& p, uint32_t v) { return p.lower < v; });
  return (it != end && it->lower == c) ? static_cast<char32_t>(it->upper) : c;
}

void buildTagWords(const std::string& text, bool uppercase, std::vector<std::u32string>& words) {
  words.clear();
  size_t start = 0;
  // start may equal the size after a trailing comma; that last piece is empty and is skipped, and
  // the next start ends the loop.
  while (start <= text.size() && words.size() < kMaxTagWords) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    size_t b = start, e = comma;
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    if (e > b) {
      std::u32string word;
      // Enough for the kept part even when marks compose into their bases; a huge word
      // is never decoded whole.
      decodeUtf8(text.data() + b, e - b, word, 4 * kMaxTagWordCodePoints);
      composeMarks(word);
      if (word.size() > kMaxTagWordCodePoints) word.resize(kMaxTagWordCodePoints);
      if (uppercase)
        for (char32_t& c : word) c = toUpper(c);
      words.push_back(std::move(word));
    }
    start = comma + 1;
  }
}

}  // namespace glyphbox
