// Turning the "Tag Text" parameter into tag words: split at commas, trim, decode UTF-8
// (every malformed sequence becomes U+FFFD), compose base + combining mark pairs and
// optionally uppercase. Pure CPU, no allocation beyond the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace glyphbox {

// Decodes UTF-8 into code points, appending to out, at most maxCodePoints of them.
// Overlong forms, surrogates, values above U+10FFFF and stray bytes each become U+FFFD;
// a stray byte consumes only itself.
void decodeUtf8(const char* bytes, size_t length, std::u32string& out, size_t maxCodePoints = SIZE_MAX);

// Replaces base + combining mark (U+0300..U+036F) by the precomposed character when
// Unicode has one; a mark with nothing to attach to stays as it is.
void composeMarks(std::u32string& text);

// a-z to A-Z, and the simple uppercase mappings from U+00C0 on.
char32_t toUpper(char32_t c);

// A tag is a short word next to the subject. Hosts may hand over up to 1 MiB of text;
// beyond these limits a word would only cost frame time and memory to lay out (every
// tag element lays its word out each frame), so longer words are cut and further
// words are ignored.
constexpr size_t kMaxTagWordCodePoints = 256;
constexpr size_t kMaxTagWords = 4096;

// The words of a "Tag Text": pieces between commas, trimmed of bytes <= 32, empty ones
// skipped, each cut at kMaxTagWordCodePoints, at most kMaxTagWords of them.
void buildTagWords(const std::string& text, bool uppercase, std::vector<std::u32string>& words);

}  // namespace glyphbox
