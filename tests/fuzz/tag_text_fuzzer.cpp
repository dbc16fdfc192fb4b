// libFuzzer target: the whole "Tag Text" path without GL: splitting, UTF-8 decoding,
// composition, uppercasing and the layout of every word in every tag font.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "effect/tag_words.h"
#include "fx/text/text_atlas.h"
#include "fx/text/text_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fx::TextAtlas* atlas = new fx::TextAtlas();  // fonts parsed once; no texture, no worker
  if (size == 0) return 0;
  const bool uppercase = (data[0] & 1) != 0;
  const float tagSize = 4.0f + static_cast<float>(data[0] >> 1);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::u32string> words;
  glyphbox::buildTagWords(text, uppercase, words);
  std::vector<fx::GlyphQuad> quads;
  for (const std::u32string& w : words)
    for (int font = 0; font < atlas->faceCount(); ++font) {
      const fx::TextExtent e = fx::layoutText(*atlas, font, w, fx::TextLayoutOptions{tagSize, 0.01f}, quads);
      if (!(e.width >= 0.0f) || !(e.height >= 0.0f)) __builtin_trap();
    }
  return 0;
}
