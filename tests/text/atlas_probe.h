// Test access to TextAtlas internals: hold the worker back, look at the queue, play
// the worker's part by popping requests and posting results.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fx/clock.h"
#include "fx/text/text_atlas.h"

namespace fx {
// Reaches into the atlas so tests can hold the worker back, look at the queue and post
// results of their own.
struct TextAtlasProbe {
  // create() will then not start the worker; the test plays its part.
  static void keepWorkerStopped(TextAtlas& a) { a.workerStarted_ = true; }
  static std::vector<std::pair<int, uint32_t>> queue(TextAtlas& a) {
    std::lock_guard<std::mutex> lock(a.mutex_);
    std::vector<std::pair<int, uint32_t>> out;
    for (const GlyphRequest& r : a.queue_) out.emplace_back(r.font, r.codePoint);
    return out;
  }
  static bool popRequest(TextAtlas& a, GlyphRequest& out) {
    std::lock_guard<std::mutex> lock(a.mutex_);
    if (a.queue_.empty()) return false;
    out = a.queue_.front();
    a.queue_.pop_front();
    return true;
  }
  static void post(TextAtlas& a, GlyphBitmap b) {
    std::lock_guard<std::mutex> lock(a.mutex_);
    a.finished_.push_back(std::move(b));
  }
  static std::pair<int, int> cursor(const TextAtlas& a) { return {a.cursorX_, a.cursorY_}; }
};
}  // namespace fx

namespace textsupport {

// Runs update until every glyph of the text is ready in the font (at most 10 s).
inline bool pumpUntilReady(fx::TextAtlas& atlas, int font, const std::u32string& text) {
  const double end = fx::monotonicSeconds() + 10.0;
  for (;;) {
    atlas.update();
    bool all = true;
    fx::GlyphEntry e;
    for (char32_t c : text) all = atlas.glyph(font, static_cast<uint32_t>(c), e, false) && all;
    if (all) return true;
    if (fx::monotonicSeconds() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace textsupport
