// fx::TextAtlas: signed-distance glyph images packed into one GL_R8 texture, filled by
// one worker thread. The GL thread looks glyphs up (glyph, prefetch), queues missing
// ones and uploads finished images once per frame (update); the worker only rasterises
// and never touches GL or the log. The two share the request queue, the finished list
// and the stop flag under one mutex; the faces are read-only and shared without locks.
// create / release / update / texture are the GL half (text_atlas_gl.cpp); the rest
// needs no context.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fx/text/font_set.h"
#include "fx/text/glyph_image.h"

// Same type as GLEW's; repeated so the CPU half of the text code needs no GL header.
typedef unsigned int GLuint;

namespace fx {

constexpr int kAtlasSize = 2048;  // texture edge the effect uses

// Working lists of layoutText, kept with the atlas (both belong to the GL thread) so
// that laying out many labels a frame allocates nothing once warm.
struct LayoutScratch {
  struct LaidGlyph {
    GlyphEntry entry;
    float penX;      // pixels from the start of its line
    int32_t index;   // position in the text
    bool ready;
    uint32_t codePoint;
  };
  struct LaidLine {
    size_t begin, end;  // range in the laid glyph list
    float width;
  };
  std::vector<LaidGlyph> glyphs;
  std::vector<LaidLine> lines;
};

class TextAtlas {
 public:
  static constexpr int kInitialRows = 256;

  // Loads the faces; no texture, no worker yet. No GL context needed.
  TextAtlas();
  // Stops and joins the worker promptly; never touches GL (release does that first).
  ~TextAtlas();
  TextAtlas(const TextAtlas&) = delete;
  TextAtlas& operator=(const TextAtlas&) = delete;

  // GL thread. (Re)creates the atlas for glyphs packed in a size x size square, empties
  // the cache and queues, starts the worker on first use. The texture (GL_R8, 4 mip
  // levels, zeroed) holds only the square's top rows at first, kInitialRows of them,
  // and doubles its height as glyphs fill it: an instance that shows a few labels
  // never pays for the whole square. A glyph keeps its texel position when the texture
  // grows, so drawing is the same at every height. False on a GL error (logged for
  // "text atlas"); the rest of the state is as after success.
  bool create(int size, int initialRows = kInitialRows);
  // GL thread. Deletes the texture, empties cache and queues; the worker stays, idle.
  void release();
  // GL thread, once per frame before any layout: uploads finished images. True when
  // the texture changed (glyphs uploaded or the atlas reset because it was full).
  bool update();

  // GL thread. Looks a glyph up, queueing it when it still has to be built (at the
  // front when urgent). Returns the entry's ready flag.
  bool glyph(int font, uint32_t codePoint, GlyphEntry& out, bool urgent);
  // GL thread. Asks for every glyph of the text at normal priority (LF and CR skipped).
  void prefetch(int font, const std::u32string& text);

  GLuint texture() const { return texture_; }
  int size() const { return size_; }
  // Rows the texture holds now (its height); texture coordinates are fractions of
  // size() across and of height() down.
  int height() const { return height_; }

  int findFont(const char* name) const { return fonts_.find(name); }
  GlyphEntry resolveGlyph(int font, uint32_t codePoint) const { return fonts_.resolve(font, codePoint); }
  // The faces' pair kerning (FontSet::kerning), remembered per pair: a face parses its
  // pair tables again for every question, and labels ask the same few pairs every
  // frame. GL thread only (layout's thread); the remembered values never go stale.
  float kerning(const GlyphEntry& left, const GlyphEntry& right);
  const FontFace* face(int index) const { return fonts_.face(index); }
  int faceCount() const { return fonts_.count(); }
  const FontSet& fonts() const { return fonts_; }

  LayoutScratch layoutScratch;  // GL thread only: layoutText's working lists

 private:
  friend struct TextAtlasProbe;  // tests: queue inspection and injected results

  static uint64_t key(int font, uint32_t codePoint) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(font)) << 32) | codePoint;
  }
  void startWorker();
  void workerLoop();
  void clearPending();  // empties queue and finished list under the mutex
  void waitForWorkerIdle();
  // GL thread: a texture of `rows` rows; rows [from, rows) zeroed. Returns the name.
  GLuint allocate(int rows, int from);
  // GL thread: doubles the texture's height until `rows` more rows below the packed
  // ones fit, keeping what it holds; false when the square is full.
  bool grow(int rows);

  FontSet fonts_;
  // Direct-mapped pair cache of kerning: key 0 is an empty slot. Allocated once.
  struct KernSlot {
    uint64_t key = 0;
    float value = 0.0f;
  };
  static constexpr size_t kKernSlots = 4096;
  std::vector<KernSlot> kernCache_;

  std::mutex mutex_;
  std::condition_variable workSignal_;
  std::condition_variable idleSignal_;  // the worker ran out of work (offline rendering waits for it)
  std::deque<GlyphRequest> queue_;     // guarded by mutex_
  std::vector<GlyphBitmap> finished_;  // guarded by mutex_
  std::thread worker_;
  bool stop_ = false;                  // guarded by mutex_
  bool busy_ = false;                  // guarded by mutex_: a request is being built
  bool workerStarted_ = false;         // GL thread

  // GL thread only.
  std::unordered_map<uint64_t, GlyphEntry> cache_;
  std::vector<GlyphBitmap> uploading_;  // swapped with finished_ so both keep capacity
  GLuint texture_ = 0;
  int size_ = 0;
  int height_ = 0;
  int cursorX_ = 1, cursorY_ = 1;
  int rowHeight_ = 0;
};

}  // namespace fx
