// TextAtlas, GL half: the texture and the per-frame upload with the shelf packer.
// GL thread only. Touches the active unit's 2D binding and the unpack alignment, and
// leaves both at their defaults (texture 0, alignment 4). Uploads read client memory:
// they rely on the framework's setDrawState (no unpack buffer, row length and skips 0).
#include <GL/glew.h>

#include <algorithm>
#include <vector>

#include "fx/gl.h"
#include "fx/log.h"
#include "fx/render_mode.h"
#include "fx/text/text_atlas.h"

namespace fx {

namespace {
constexpr int kClearStripeRows = 64;
}

bool TextAtlas::create(int size) {
  release();
  size_ = std::max(size, 1);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size_, size_, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  // Level 0 starts undefined; zero it in stripes so the clear buffer stays small.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size_) * kClearStripeRows, 0);
  for (int y = 0; y < size_; y += kClearStripeRows) {
    const int rows = std::min(kClearStripeRows, size_ - y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, size_, rows, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 3);
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  cursorX_ = cursorY_ = 1;
  rowHeight_ = 0;
  cache_.clear();
  clearPending();
  if (!workerStarted_) startWorker();
  return checkGlError("text atlas");
}

void TextAtlas::release() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  texture_ = 0;
  cache_.clear();
  clearPending();
}

bool TextAtlas::update() {
  if (texture_ == 0) return false;
  if (offlineRendering()) waitForWorkerIdle();  // frames then depend only on what was asked
  uploading_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_.empty()) return false;
    std::swap(uploading_, finished_);
  }
  glBindTexture(GL_TEXTURE_2D, texture_);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  bool uploaded = false;
  for (const GlyphBitmap& b : uploading_) {
    auto it = cache_.find(key(b.font, b.codePoint));
    // Emptied by a reset or release since it was asked for; or a second build of a
    // glyph that was asked again while its first image was in flight.
    if (it == cache_.end() || it->second.ready) continue;
    GlyphEntry& e = it->second;
    if (b.width <= 0 || b.height <= 0) {
      e.ready = e.empty = true;
      continue;
    }
    if (cursorX_ + b.width >= size_) {
      cursorX_ = 1;
      cursorY_ += rowHeight_ + 1;
      rowHeight_ = 0;
    }
    if (cursorY_ + b.height >= size_) {
      logMessage("Zorvi text atlas full, resetting");
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glBindTexture(GL_TEXTURE_2D, 0);
      uploading_.clear();
      create(size_);
      return true;
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, cursorX_, cursorY_, b.width, b.height, GL_RED, GL_UNSIGNED_BYTE,
                    b.pixels.data());
    const float inv = 1.0f / static_cast<float>(size_);
    e.uvRect[0] = cursorX_ * inv;
    e.uvRect[1] = cursorY_ * inv;
    e.uvRect[2] = (cursorX_ + b.width) * inv;
    e.uvRect[3] = (cursorY_ + b.height) * inv;
    const float em = 1.0f / kSdfPxPerEm;
    e.planeRect[0] = b.offsetX * em;
    e.planeRect[1] = b.offsetY * em;
    e.planeRect[2] = (b.offsetX + b.width) * em;
    e.planeRect[3] = (b.offsetY + b.height) * em;
    e.ready = true;
    cursorX_ += b.width + 1;
    rowHeight_ = std::max(rowHeight_, static_cast<int>(b.height));
    uploaded = true;
  }
  if (uploaded) glGenerateMipmap(GL_TEXTURE_2D);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glBindTexture(GL_TEXTURE_2D, 0);
  uploading_.clear();
  return uploaded;
}

}  // namespace fx
