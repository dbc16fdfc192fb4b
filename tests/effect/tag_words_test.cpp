// From the "Tag Text" parameter to tag words.
#include <gtest/gtest.h>

#include "effect/tag_words.h"
#include "effect/unicode_tables.h"

using namespace glyphbox;

namespace {

std::vector<std::u32string> words(const std::string& text, bool upper = true) {
  std::vector<std::u32string> w;
  buildTagWords(text, upper, w);
  return w;
}

std::u32string decoded(const std::string& bytes) {
  std::u32string out;
  decodeUtf8(bytes.data(), bytes.size(), out);
  return out;
}

TEST(TagWords, DefaultTextGivesFourWords) {
  EXPECT_EQ(words("KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX"),
            (std::vector<std::u32string>{U"KOVAL", U"SUMMIT", U"NIGHT-RUN", U"LIVE-FX"}));
}

TEST(TagWords, SplittingAndTrimming) {
  EXPECT_TRUE(words(" , ,, \t,\n ").empty());
  EXPECT_TRUE(words("").empty());
  EXPECT_EQ(words("one"), (std::vector<std::u32string>{U"ONE"}));
  EXPECT_EQ(words("  two words ,x,"), (std::vector<std::u32string>{U"TWO WORDS", U"X"}));
  EXPECT_EQ(words("hello, world", false), (std::vector<std::u32string>{U"hello", U"world"}));
}

TEST(TagWords, CompositionAndUppercase) {
  EXPECT_EQ(words("e\xCC\x81", false), (std::vector<std::u32string>{U"\u00E9"}));
  EXPECT_EQ(words("e\xCC\x81"), (std::vector<std::u32string>{U"\u00C9"}));
  // A mark with nothing before it stays a separate code point.
  EXPECT_EQ(words("\xCC\x81" "a", false), (std::vector<std::u32string>{U"\u0301a"}));
  // The base may itself be precomposed: A-circumflex + acute.
  EXPECT_EQ(words("\xC3\xA2\xCC\x81", false), (std::vector<std::u32string>{U"\u1EA5"}));
  // No composition for this pair: both stay.
  EXPECT_EQ(words("q\xCC\x81", false), (std::vector<std::u32string>{U"q\u0301"}));
  EXPECT_EQ(toUpper(U'\u00FF'), U'\u0178');
  EXPECT_EQ(toUpper(U'\u03B1'), U'\u0391');
  EXPECT_EQ(toUpper(U'\u0447'), U'\u0427');
  EXPECT_EQ(toUpper(U'\u00DF'), U'\u00DF');  // no one-to-one uppercase
  EXPECT_EQ(toUpper(U'\u00B5'), U'\u00B5');  // below 192 only a-z change
  EXPECT_EQ(toUpper(U'7'), U'7');
}

TEST(TagWords, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  } cases[] = {
      {"\x80", U"\uFFFD"},                          // stray continuation byte
      {"a\xC3", U"a\uFFFD"},                        // truncated at the end
      {"\xC3(", U"\uFFFD("},                        // lead without continuation: only itself
      {"\xC0\xAF", U"\uFFFD"},                      // overlong '/'
      {"\xE0\x80\xAF", U"\uFFFD"},                  // overlong, three bytes
      {"\xED\xA0\x80", U"\uFFFD"},                  // surrogate U+D800
      {"\xF4\x90\x80\x80", U"\uFFFD"},              // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // no 5-byte forms
      {"\xF0\x9F\x98\x80", U"\U0001F600"},          // a valid 4-byte sequence
      {"\xE2\x82\xAC", U"\u20AC"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.bytes), c.expected);
}

TEST(TagWords, HugeTextsAreBounded) {
  // One word of 1 MiB: cut, so that a tag never lays out a million glyphs per frame.
  auto one = words(std::string(1048576, 'w'));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], std::u32string(kMaxTagWordCodePoints, U'W'));
  // Half a million words: the first ones are kept.
  std::string many;
  for (int i = 0; i < 300000; ++i) many += "ab,";
  auto lots = words(many);
  EXPECT_EQ(lots.size(), kMaxTagWords);
  EXPECT_EQ(lots.back(), U"AB");
}

TEST(TagWords, TablesAreSortedForBinarySearch) {
  for (int i = 1; i < kUppercasePairCount; ++i) ASSERT_LT(kUppercasePairs[i - 1].lower, kUppercasePairs[i].lower);
  for (int i = 1; i < kCompositionCount; ++i) {
    const Composition& a = kCompositions[i - 1];
    const Composition& b = kCompositions[i];
    ASSERT_TRUE(a.base < b.base || (a.base == b.base && a.mark < b.mark));
  }
}

}  // namespace
