// TextAtlas, GL half: the texture and the per-frame upload with the shelf packer.
// GL thread only. Touches the active unit's 2D binding and the unpack alignment, and
// leaves both at their defaults (texture 0, alignment 4); growing the texture binds
// the read framebuffer it found again. Uploads read client memory:
// they rely on the framework's setDrawState (no unpack buffer, row length and skips 0).
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fx/gl.h"
#include "fx/log.h"
#include "fx/render_mode.h"
#include "fx/text/text_atlas.h"

namespace fx {

namespace {
constexpr int kClearStripeRows = 64;
// Rows kept empty below the packed ones while the texture can still grow: the deepest
// mip level (3) and its bilinear neighbour reach 16 rows, and what lies past the
// texture's last row reads as that row, which must then be as empty as the square's
// rows below it are.
constexpr int kGrowthMargin = 16;
}  // namespace

GLuint TextAtlas::allocate(int rows, int from) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, size_, rows, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  // New rows start undefined; zero them in stripes so the clear buffer stays small.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size_) * std::min(kClearStripeRows, rows - from), 0);
  for (int y = from; y < rows; y += kClearStripeRows) {
    const int n = std::min(kClearStripeRows, rows - y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, size_, n, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 3);
  return texture;
}

bool TextAtlas::create(int size, int initialRows) {
  release();
  size_ = std::max(size, 1);
  height_ = std::min(size_, std::max(initialRows, 1));
  texture_ = allocate(height_, 0);
  glGenerateMipmap(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
  cursorX_ = cursorY_ = 1;
  rowHeight_ = 0;
  cache_.clear();
  clearPending();
  if (!workerStarted_) startWorker();
  return checkGlError("text atlas");
}

// The old rows are copied on the GPU through a read framebuffer of our own; the one
// bound before is bound again (a query, on the few frames that grow the texture).
bool TextAtlas::grow(int rows) {
  int grown = height_;
  while (grown < size_ && cursorY_ + rows + kGrowthMargin > grown) grown = std::min(grown * 2, size_);
  if (grown == height_) return false;
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  GLuint copyFbo = 0;
  glGenFramebuffers(1, &copyFbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, copyFbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  const GLuint texture = allocate(grown, height_);
  glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, size_, height_);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  glDeleteFramebuffers(1, &copyFbo);
  glDeleteTextures(1, &texture_);
  texture_ = texture;
  // Same texels, a taller texture: the rows' coordinates shrink.
  const float rowsBefore = static_cast<float>(height_);
  const float inv = 1.0f / static_cast<float>(grown);
  for (auto& kv : cache_) {
    if (!kv.second.ready || kv.second.empty) continue;
    kv.second.uvRect[1] = std::round(kv.second.uvRect[1] * rowsBefore) * inv;
    kv.second.uvRect[3] = std::round(kv.second.uvRect[3] * rowsBefore) * inv;
  }
  height_ = grown;
  return true;
}

void TextAtlas::release() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  texture_ = 0;
  height_ = 0;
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
    if (cursorY_ + b.height + kGrowthMargin > height_ && grow(b.height)) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // the grown texture is bound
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
    const float across = 1.0f / static_cast<float>(size_);
    const float down = 1.0f / static_cast<float>(height_);
    e.uvRect[0] = cursorX_ * across;
    e.uvRect[1] = cursorY_ * down;
    e.uvRect[2] = (cursorX_ + b.width) * across;
    e.uvRect[3] = (cursorY_ + b.height) * down;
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
