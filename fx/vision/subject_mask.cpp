// Median background of the luma pictures (with the checks that keep it clean: flat
// pictures are not learnt, a cut restarts it) and the per-cell subject mask, run on
// every frame that brought a readback. Linear passes over the grid; the vectors keep
// their storage while the grid size stays the same. No GL.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "fx/vision/vision_core.h"
#include "fx/vision/vision_simd.h"

namespace fx {

namespace {

constexpr int kHistory = 9;

// A cut is looked for with the new picture shifted by up to this many cells each way,
// so a pan or a large subject moving fast is not taken for one.
constexpr int kCutShift = 4;
// Cells compare after each picture's mean is taken out and its mean absolute
// deviation scaled to 1, so fades and exposure changes do not count. A cell differs
// when the two values are further apart than kCellDiffers; a cut is a picture where
// more than kCutShare of the cells differ even at the best shift. A subject entering
// or moving changes only its own cells.
constexpr float kCellDiffers = 0.6f;
constexpr float kCutShare = 0.5f;

// A cell shows the background when its L byte is within this many levels of it: above
// the grid's sensor noise, below the Motion rule's lowest level (13.2 at threshold 0).
constexpr int kBackgroundLevel = 6;

// Share of the cells on every second row and column (inside the part every shift
// keeps in the grid) that differ between `before` (n bytes) and the L bytes of `now`
// (4 bytes a cell) moved by (sx, sy) cells. 0 when either side is flat. The row
// pointer is taken at the row's start and the shift added to the column: with a
// negative shift on the first row, row + shift would point before the grid.
float differingShare(const uint8_t* before, const uint8_t* now, int w, int h, int sx, int sy) {
  int64_t sa = 0, sb = 0, count = 0;
  for (int y = kCutShift; y < h - kCutShift; y += 2) {
    const uint8_t* a = before + static_cast<size_t>(y) * w;
    const uint8_t* b = now + static_cast<size_t>(y + sy) * w * 4;
    for (int x = kCutShift; x < w - kCutShift; x += 2) {
      sa += a[x];
      sb += b[static_cast<size_t>(x + sx) * 4];
      ++count;
    }
  }
  if (count == 0) return 0.0f;
  const float ma = static_cast<float>(sa) / count, mb = static_cast<float>(sb) / count;
  float da = 0, db = 0;
  for (int y = kCutShift; y < h - kCutShift; y += 2) {
    const uint8_t* a = before + static_cast<size_t>(y) * w;
    const uint8_t* b = now + static_cast<size_t>(y + sy) * w * 4;
    for (int x = kCutShift; x < w - kCutShift; x += 2) {
      da += std::abs(a[x] - ma);
      db += std::abs(b[static_cast<size_t>(x + sx) * 4] - mb);
    }
  }
  da /= count;
  db /= count;
  if (!(da > 0.25f) || !(db > 0.25f)) return 0.0f;
  const float ia = 1.0f / da, ib = 1.0f / db;
  int64_t differ = 0;
  for (int y = kCutShift; y < h - kCutShift; y += 2) {
    const uint8_t* a = before + static_cast<size_t>(y) * w;
    const uint8_t* b = now + static_cast<size_t>(y + sy) * w * 4;
    for (int x = kCutShift; x < w - kCutShift; x += 2)
      differ += std::abs((b[static_cast<size_t>(x + sx) * 4] - mb) * ib - (a[x] - ma) * ia) > kCellDiffers;
  }
  return static_cast<float>(differ) / count;
}

// True when `now` shows no picture related to `before` at any shift within reach.
bool isCut(const uint8_t* before, const uint8_t* now, int w, int h) {
  if (w <= 2 * kCutShift + 1 || h <= 2 * kCutShift + 1) return false;  // too small to tell
  if (differingShare(before, now, w, h, 0, 0) <= kCutShare) return false;
  for (int sy = -kCutShift; sy <= kCutShift; ++sy)
    for (int sx = -kCutShift; sx <= kCutShift; ++sx)
      if ((sx != 0 || sy != 0) && differingShare(before, now, w, h, sx, sy) <= kCutShare) return false;
  return true;
}

// Byte b as b / 255 (float and double) and a luma difference d as 3 d / 255: the same
// values the divisions give, without a division per cell.
struct ByteTables {
  std::array<float, 256> unit{};
  std::array<double, 256> unitD{};
  std::array<float, 256> motion{};
};
constexpr ByteTables makeByteTables() {
  ByteTables t;
  for (int b = 0; b < 256; ++b) {
    t.unit[b] = static_cast<float>(b) / 255.0f;
    t.unitD[b] = static_cast<double>(b) / 255.0;
    t.motion[b] = static_cast<float>(b) * 3.0f / 255.0f;
  }
  return t;
}
constexpr ByteTables kBytes = makeByteTables();

}  // namespace

void analysisGridSize(int width, int height, int& gridW, int& gridH) {
  auto shortSide = [](int shortPx, int longPx) {
    double cellsD = std::round(static_cast<double>(shortPx) * 160.0 / std::max(longPx, 1));
    return static_cast<int>(std::clamp(cellsD, 16.0, 160.0));
  };
  if (height > width) {
    gridH = 160;
    gridW = shortSide(width, height);
  } else {
    gridW = 160;
    gridH = shortSide(height, width);
  }
}

bool VisionCore::cellsMatchGrid() const {
  return gridW > 0 && gridH > 0 && cells.size() >= static_cast<size_t>(gridW) * gridH * 4;
}

bool VisionCore::cellsAreFlat() const {
  if (!cellsMatchGrid()) return true;
  const size_t n = static_cast<size_t>(gridW) * gridH;
  int64_t sum = 0, sumSq = 0;
  size_t i = 0;
#ifdef GLYPHBOX_VISION_SSE
  // Four cells a register, in 32-bit lanes that take up to 8192 cells before they
  // are emptied into the totals (8192 x 255^2 < 2^31).
  const __m128i low = _mm_set1_epi32(0xFF);
  while (i + 4 <= n) {
    const size_t end = std::min(n & ~size_t{3}, i + 4 * 8192);
    __m128i lanes = _mm_setzero_si128(), squares = _mm_setzero_si128();
    for (; i < end; i += 4) {
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells.data() + i * 4)), low);
      lanes = _mm_add_epi32(lanes, v);
      squares = _mm_add_epi32(squares, _mm_madd_epi16(v, v));
    }
    alignas(16) int32_t sums[2][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[0]), lanes);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums[1]), squares);
    for (int k = 0; k < 4; ++k) {
      sum += sums[0][k];
      sumSq += sums[1][k];
    }
  }
#endif
  for (; i < n; ++i) {
    const int64_t v = cells[i * 4];
    sum += v;
    sumSq += v * v;
  }
  // Standard deviation under one level: n * sumSq - sum^2 < n^2, in exact integers.
  const int64_t count = static_cast<int64_t>(n);
  return count * sumSq - sum * sum < count * count;
}

void VisionCore::restartGrid(int newGridW, int newGridH) {
  gridW = newGridW;
  gridH = newGridH;
  hasData = false;
  historyCount = 0;
  cells.clear();
}

void VisionCore::updateBackground(double frameTime) {
  pictureCut = false;
  historyRestarted = false;
  if (!cellsMatchGrid()) {
    showsBackground.clear();
    return;
  }
  const size_t n = static_cast<size_t>(gridW) * gridH;
  showsBackground.assign(n, 0);

  // A black, empty or one-colour picture (a host starting, a fade, a flash) says
  // nothing about the background: learning it would make the whole next picture
  // "motion". It is not compared either, so a black frame inside a shot is no cut.
  pictureFlat = cellsAreFlat();
  if (pictureFlat) return;
  if (lastPicture.size() == n && isCut(lastPicture.data(), cells.data(), gridW, gridH)) {
    // The old shot's pictures would keep it as "subject" for seconds: start afresh.
    pictureCut = true;
    ++cutCount;
    historyCount = 0;
  }
  lastPicture.resize(n);
  for (size_t i = 0; i < n; ++i) lastPicture[i] = cells[i * 4];

  const bool restart = history.size() != kHistory * n || historyCount == 0;
  if (restart) {
    history.assign(kHistory * n, 0);
    background.assign(n, 0);
    firstPictureLeft.assign(n, 0);
    historyRestarted = true;
    historyCount = 0;
    historySlot = 0;
    lastPush = -1e9;
  } else {
    // Against the pictures before this one: once it is taken, the median of a short
    // history may be this very picture.
    if (background.size() == n)
      for (size_t i = 0; i < n; ++i)
        showsBackground[i] = std::abs(int(cells[i * 4]) - int(background[i])) <= kBackgroundLevel;
    float interval = 0.9f - 0.82f * clamp01(config.backgroundAdapt);
    if (historyCount < kHistory) interval = std::min(interval, 0.2f);
    // A clock that went backwards takes a picture at once.
    if (frameTime >= lastPush && frameTime - lastPush < interval) return;
  }

  lastPush = frameTime;
  uint8_t* slot = history.data() + static_cast<size_t>(historySlot) * n;
  for (size_t i = 0; i < n; ++i) slot[i] = cells[i * 4];
  if (!restart) {
    // What the anchors follow is subject, not background: a subject that stops, or an
    // object turned in one place, would otherwise become background within seconds and
    // leave a ghost where it was once it moves on. Not where the first picture showed
    // something that moved away since, though: the background there is that subject as
    // the first picture of a shot caught it, and holding it would keep the ghost.
    holdAroundAnchors();
    if (firstPictureLeft.size() != n) firstPictureLeft.assign(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (held[i] && !firstPictureLeft[i]) slot[i] = background[i];
  }
  historySlot = (historySlot + 1) % kHistory;
  historyCount = std::min(historyCount + 1, kHistory);

  const int count = historyCount;
  const uint8_t* pics = history.data();
  for (size_t i = 0; i < n; ++i) {
    uint8_t v[kHistory];
    for (int p = 0; p < count; ++p) {
      uint8_t b = pics[static_cast<size_t>(p) * n + i];
      int j = p;
      while (j > 0 && v[j - 1] > b) {
        v[j] = v[j - 1];
        --j;
      }
      v[j] = b;
    }
    // Even counts take the upper middle value.
    background[i] = v[count / 2];
  }
}

void VisionCore::buildMask(const DetectConfig& settings) {
  const size_t n = gridW > 0 && gridH > 0 ? static_cast<size_t>(gridW) * gridH : 0;
  mask.assign(n, 0);
  coverage = 0;
  if (n == 0 || !cellsMatchGrid()) return;

  const float d = clamp01(settings.threshold);
  const bool haveBackground = background.size() == n;
  const uint8_t* c = cells.data();

  double sum = 0, sumSq = 0;
  size_t partialAlpha = 0, moving = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = kBytes.unitD[c[i * 4]];
    sum += v;
    sumSq += v * v;
    if (c[i * 4 + 1] < 128) ++partialAlpha;
    if (haveBackground && std::abs(int(c[i * 4]) - int(background[i])) >= 7) ++moving;
  }
  const double mean = sum / static_cast<double>(n);
  const double variance = sumSq / static_cast<double>(n) - mean * mean;
  const double sigma = variance > 0 ? std::sqrt(variance) : 0.0;
  const float adaptiveLevel =
      static_cast<float>(mean + std::max((1.6 * d + 0.4) * sigma, 0.08));
  // A flat picture against a learnt background differs everywhere, but nothing in it
  // moves: Motion flags nothing then (the background did not learn it either).
  const bool flat = cellsAreFlat();

  int rule = settings.mode;
  float brightLevel = d;
  if (rule == static_cast<int>(DetectMode::Auto)) {
    const double alphaShare = static_cast<double>(partialAlpha) / static_cast<double>(n);
    if (alphaShare > 0.02 && alphaShare < 0.98) {
      rule = static_cast<int>(DetectMode::AlphaKeyed);
    } else if (moving > n / 300) {
      rule = static_cast<int>(DetectMode::Motion);
    } else {
      rule = static_cast<int>(DetectMode::Bright);
      brightLevel = adaptiveLevel;
    }
  }

  const int w = gridW, h = gridH;
  auto lumaAt = [&](int x, int y) { return kBytes.unit[c[(static_cast<size_t>(y) * w + x) * 4]]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float v = kBytes.unit[c[i * 4]];
      const float a = kBytes.unit[c[i * 4 + 1]];
      const float col = kBytes.unit[c[i * 4 + 3]];
      bool flag = false;
      switch (static_cast<DetectMode>(rule)) {
        case DetectMode::Motion:
          if (haveBackground && !flat) {
            const float diff = kBytes.motion[std::abs(int(c[i * 4]) - int(background[i]))];
            flag = std::min(diff, 1.0f) > 0.42f * d + 0.04f;
          }
          break;
        case DetectMode::Bright: flag = v > brightLevel; break;
        case DetectMode::Dark: flag = a > 0.5f && v < 1.0f - d; break;
        case DetectMode::AlphaKeyed: flag = a > 0.9f * d + 0.05f; break;
        case DetectMode::Color: flag = col > 0.6f * d + 0.05f; break;
        case DetectMode::Edges: {
          float gx = lumaAt(std::min(x + 1, w - 1), y) - lumaAt(std::max(x - 1, 0), y);
          float gy = lumaAt(x, std::min(y + 1, h - 1)) - lumaAt(x, std::max(y - 1, 0));
          flag = std::sqrt(gx * gx + gy * gy) > 0.4f * d + 0.04f;
          break;
        }
        default: break;
      }
      if (flag) mask[i] = 255;
    }
  }

  // Grow by one cell: a 3 x 3 maximum, done as a row pass then a column pass.
  growScratch.resize(n);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = mask.data() + static_cast<size_t>(y) * w;
    uint8_t* dst = growScratch.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      uint8_t m = src[x];
      if (x > 0) m = std::max(m, src[x - 1]);
      if (x + 1 < w) m = std::max(m, src[x + 1]);
      dst[x] = m;
    }
  }
  size_t flagged = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* mid = growScratch.data() + static_cast<size_t>(y) * w;
    const uint8_t* up = y > 0 ? mid - w : mid;
    const uint8_t* down = y + 1 < h ? mid + w : mid;
    uint8_t* dst = mask.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      uint8_t m = std::max(mid[x], std::max(up[x], down[x]));
      dst[x] = m;
      flagged += m != 0;
    }
  }
  coverage = static_cast<float>(static_cast<double>(flagged) / static_cast<double>(n));
}

}  // namespace fx
