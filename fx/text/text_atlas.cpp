// TextAtlas: construction, lookups, the request queue and the worker thread. No GL
// here; the texture side is in text_atlas_gl.cpp.
#include "fx/text/text_atlas.h"
#include "fx/thread_name.h"

#include <utility>

#include "fx/hash.h"

namespace fx {

// Slots start with key 0, which no pair can produce because kerning sets the top bit of each key.
TextAtlas::TextAtlas() : kernCache_(kKernSlots) { fonts_.loadEmbedded(); }

float TextAtlas::kerning(const GlyphEntry& left, const GlyphEntry& right) {
  // Pairs that kern by rule (different faces, a missing glyph) need no table.
  if (left.font != right.font || left.glyph == 0 || right.glyph == 0) return 0.0f;
  const uint32_t font = static_cast<uint32_t>(left.font), l = static_cast<uint32_t>(left.glyph),
                 r = static_cast<uint32_t>(right.glyph);
  // TrueType glyph indices fit 16 bits; anything else is asked of the face directly.
  if (font > 0x7FFFu || l > 0xFFFFu || r > 0xFFFFu) return fonts_.kerning(left, right);
  // Bit 63 marks a used slot, the font takes bits 32 to 46 and the two glyphs 16 bits each, so
  // different pairs never share a key.
  const uint64_t key = (uint64_t{1} << 63) | (uint64_t{font} << 32) | (uint64_t{l} << 16) | r;
  // Pairs that hash to one slot overwrite each other; the full key compared below keeps a
  // collision from returning the wrong value.
  KernSlot& slot = kernCache_[lowbias32((l << 16 | r) ^ (font * 0x9E3779B1u)) & (kKernSlots - 1)];
  if (slot.key != key) {
    slot.key = key;
    slot.value = fonts_.kerning(left, right);
  }
  return slot.value;
}

TextAtlas::~TextAtlas() {
  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between testing
    // its condition and going to sleep. The join then waits for at most the glyph being built.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  workSignal_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void TextAtlas::startWorker() {
  workerStarted_ = true;
  worker_ = std::thread([this] { workerLoop(); });
}

void TextAtlas::clearPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A glyph already being built still lands in the finished list afterwards; update drops it when
  // its cache entry is gone.
  queue_.clear();
  finished_.clear();
}

void TextAtlas::workerLoop() {
  nameThisThread("glyphbox-glyphs");
  GlyphScratch scratch;
  for (;;) {
    GlyphRequest req;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      workSignal_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      req = queue_.front();
      queue_.pop_front();
      // Set under the same lock as the pop, so waitForWorkerIdle cannot see an empty queue while a
      // request is still being built.
      busy_ = true;
    }
    GlyphBitmap bmp;
    buildGlyphImage(fonts_, req, bmp, scratch);
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = false;
    if (stop_) return;
    finished_.push_back(std::move(bmp));
    if (queue_.empty()) idleSignal_.notify_all();
  }
}

void TextAtlas::waitForWorkerIdle() {
  if (!workerStarted_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  idleSignal_.wait(lock, [this] { return stop_ || (queue_.empty() && !busy_); });
}

bool TextAtlas::glyph(int font, uint32_t codePoint, GlyphEntry& out, bool urgent) {
  const uint64_t k = key(font, codePoint);
  auto it = cache_.find(k);
  if (it != cache_.end()) {
    out = it->second;
    if (!out.ready && urgent) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Starts at 1 since the front request is already next. Finds nothing when the worker has
      // taken the glyph.
      for (size_t i = 1; i < queue_.size(); ++i) {
        const GlyphRequest& r = queue_[i];
        if (r.font == font && r.codePoint == codePoint) {
          // Copied first, because erase invalidates the reference.
          const GlyphRequest moved = r;
          queue_.erase(queue_.begin() + static_cast<ptrdiff_t>(i));
          queue_.push_front(moved);
          break;
        }
      }
    }
    return out.ready;
  }
  out = fonts_.resolve(font, codePoint);
  // Stored even when not ready, so later lookups find the entry and do not queue the glyph twice.
  cache_.emplace(k, out);
  if (!out.ready) {
    // Without a texture nothing is queued: the next create discards the entry anyway.
    if (texture_ != 0) {
      const GlyphRequest req{font, codePoint, out.font, out.glyph};
      std::lock_guard<std::mutex> lock(mutex_);
      if (urgent)
        queue_.push_front(req);
      else
        queue_.push_back(req);
    }
    workSignal_.notify_one();
  }
  return out.ready;
}

void TextAtlas::prefetch(int font, const std::u32string& text) {
  GlyphEntry e;
  for (char32_t c : text) {
    // layoutText asks for no glyph for these two either.
    if (c == U'\n' || c == U'\r') continue;
    glyph(font, static_cast<uint32_t>(c), e, false);
  }
}

}  // namespace fx
