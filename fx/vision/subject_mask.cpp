// Median background of the luma pictures (with the checks that keep it clean: flat
// pictures are not learnt, a cut restarts it) and the per-cell subject mask, run on
// every frame that brought a readback. Linear passes over the grid; the vectors keep
// their storage while the grid size stays the same. No GL.
//
// Sections: constants and helpers, the grid, the median background, the subject mask,
// ghosts and held cells.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "fx/vision/tracker_rules.h"
#include "fx/vision/vision_core.h"
#include "fx/vision/vision_simd.h"

namespace fx {

// ---- constants and helpers ----------------------------------------------------------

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
// Pictures in a row (0.2 s apart while the history fills) a cell must hold steady,
// away from the background, before what the first pictures caught there counts as gone.
constexpr int kSteadyPushes = 2;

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

#ifdef GLYPHBOX_VISION_SSE
// Byte shift / 8 of each of the sixteen cells (4 bytes each) at `at`, in order.
inline __m128i channelOf16(const uint8_t* at, int shift) {
  const __m128i low = _mm_set1_epi32(0xFF);
  __m128i q[4];
  for (int k = 0; k < 4; ++k)
    q[k] = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * k)), shift), low);
  return _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
}
// 0xFF in the bytes of v that are at least lowEnd (0..255), 0 elsewhere.
inline __m128i atLeast(__m128i v, int lowEnd) {
  const __m128i e = _mm_set1_epi8(static_cast<char>(lowEnd));
  return _mm_cmpeq_epi8(_mm_max_epu8(v, e), v);
}
inline __m128i absoluteDifference(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// Adds the number of nonzero bytes of v to the two 64-bit lanes of `count`.
inline __m128i addNonzero(__m128i count, __m128i v) {
  return _mm_add_epi64(count, _mm_sad_epu8(_mm_min_epu8(v, _mm_set1_epi8(1)), _mm_setzero_si128()));
}
inline size_t lanesTotal(__m128i count) {
  alignas(16) int64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
  return static_cast<size_t>(lanes[0] + lanes[1]);
}
#endif

// Grows the 0 / 255 mask (w x h) by one cell, a 3 x 3 maximum done as a row pass into
// `scratch` then a column pass back; returns the share of cells that are set.
float growByOne(std::vector<uint8_t>& mask, std::vector<uint8_t>& scratch, int w, int h,
                [[maybe_unused]] bool simd) {
  const size_t n = static_cast<size_t>(w) * h;
  scratch.resize(n);
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = mask.data() + static_cast<size_t>(y) * w;
    uint8_t* dst = scratch.data() + static_cast<size_t>(y) * w;
    int x = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      if (w >= 18) {
        dst[0] = std::max(src[0], src[1]);
        for (x = 1; x + 17 <= w; x += 16) {
          const __m128i* at = reinterpret_cast<const __m128i*>(src + x);
          const __m128i m = _mm_max_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x - 1)),
                                         _mm_max_epu8(_mm_loadu_si128(at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 1))));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), m);
        }
      }
    }
#endif
    for (; x < w; ++x) {
      uint8_t m = src[x];
      if (x > 0) m = std::max(m, src[x - 1]);
      if (x + 1 < w) m = std::max(m, src[x + 1]);
      dst[x] = m;
    }
  }
  size_t flagged = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* mid = scratch.data() + static_cast<size_t>(y) * w;
    const uint8_t* up = y > 0 ? mid - w : mid;
    const uint8_t* down = y + 1 < h ? mid + w : mid;
    uint8_t* dst = mask.data() + static_cast<size_t>(y) * w;
    int x = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      __m128i count = _mm_setzero_si128();
      for (; x + 16 <= w; x += 16) {
        auto load = [x](const uint8_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)); };
        const __m128i m = _mm_max_epu8(load(mid), _mm_max_epu8(load(up), load(down)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), m);
        count = addNonzero(count, m);
      }
      flagged += lanesTotal(count);
    }
#endif
    for (; x < w; ++x) {
      uint8_t m = std::max(mid[x], std::max(up[x], down[x]));
      dst[x] = m;
      flagged += m != 0;
    }
  }
  return static_cast<float>(static_cast<double>(flagged) / static_cast<double>(n));
}

}  // namespace

// ---- the grid -----------------------------------------------------------------------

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
  if (simd) {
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

// ---- the median background ----------------------------------------------------------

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
  {
    size_t i = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      for (; i + 16 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lastPicture.data() + i), channelOf16(cells.data() + i * 4, 0));
    }
#endif
    for (; i < n; ++i) lastPicture[i] = cells[i * 4];
  }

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
    if (background.size() == n) {
      size_t i = 0;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 16 <= n; i += 16) {
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(background.data() + i));
          const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lastPicture.data() + i));
          const __m128i further = atLeast(absoluteDifference(l, b), kBackgroundLevel + 1);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(showsBackground.data() + i), _mm_andnot_si128(further, one));
        }
      }
#endif
      for (; i < n; ++i) showsBackground[i] = std::abs(int(cells[i * 4]) - int(background[i])) <= kBackgroundLevel;
    }
    float interval = 0.9f - 0.82f * clamp01(config.backgroundAdapt);
    if (historyCount < kHistory) interval = std::min(interval, 0.2f);
    // A clock that went backwards takes a picture at once.
    if (frameTime >= lastPush && frameTime - lastPush < interval) return;
  }

  lastPush = frameTime;
  uint8_t* slot = history.data() + static_cast<size_t>(historySlot) * n;
  std::copy_n(lastPicture.data(), n, slot);  // this picture's L bytes
  if (restart) {
    pushedPicture.assign(lastPicture.begin(), lastPicture.end());
    stablePushes.assign(n, 0);
  } else {
    // Anchors lie about one spacing apart: squares of that half-width close the gaps.
    holdAroundAnchors();
    if (firstPictureLeft.size() != n) firstPictureLeft.assign(n, 0);
    // While the history fills, its first pictures are most of the background. Where
    // they showed a subject that has gone since, the cell shows something other than
    // that background now, and has shown it steadily for a few pictures, and no moving
    // anchor holds it: that is the room coming back (or a subject that arrived and
    // stopped at once). The pictures that caught the subject there are forgotten, so the
    // place clears at once instead of when the median has outvoted them, and it is never
    // held after. The hold's squares, not only the cells right under moving points: the
    // plain parts of a subject that arrives while the history fills stay as steady as
    // the room, and taken for it they would become background for good.
    const bool filling = historyCount < kHistory && pushedPicture.size() == n && stablePushes.size() == n;
    for (size_t i = 0; filling && i < n; ++i) {
      const int now = lastPicture[i];
      const bool steady = std::abs(now - int(pushedPicture[i])) <= kBackgroundLevel;
      stablePushes[i] = steady ? static_cast<uint8_t>(std::min(stablePushes[i] + 1, 255)) : uint8_t{0};
      pushedPicture[i] = static_cast<uint8_t>(now);
      if (firstPictureLeft[i] || held[i] || stablePushes[i] < kSteadyPushes ||
          std::abs(now - int(background[i])) <= kBackgroundLevel)
        continue;
      firstPictureLeft[i] = 1;
      for (int p = 0; p < historyCount; ++p) {
        uint8_t& old = history[static_cast<size_t>(p) * n + i];
        if (std::abs(int(old) - now) > kBackgroundLevel) old = static_cast<uint8_t>(now);
      }
    }
    // What the anchors follow is subject, not background: a subject that stops, or an
    // object turned in one place, would otherwise become background within seconds and
    // leave a ghost where it was once it moves on. Not where the first picture showed
    // something that moved away since, though: the background there is that subject as
    // the first picture of a shot caught it, and holding it would keep the ghost.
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

// ---- the subject mask ---------------------------------------------------------------

void VisionCore::buildMask(const DetectConfig& settings) {
  const size_t n = gridW > 0 && gridH > 0 ? static_cast<size_t>(gridW) * gridH : 0;
  mask.assign(n, 0);
  coverage = 0;
  if (n == 0 || !cellsMatchGrid()) return;

  const float d = clamp01(settings.threshold);
  const bool haveBackground = background.size() == n;
  const uint8_t* c = cells.data();
  const int w = gridW, h = gridH;
  auto grow = [&] { coverage = growByOne(mask, growScratch, w, h, simd); };

  int rule = static_cast<int>(settings.mode);
  float brightLevel = d;
  if (rule == static_cast<int>(DetectMode::Auto)) {
    // Auto's statistics, each only when the choice gets that far.
    size_t partialAlpha = 0;
    size_t i = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      {
        // Per 32-bit lane: 1 when the cell's A byte is under 128 (its top bit clear).
        const __m128i one = _mm_set1_epi32(1);
        __m128i lanes = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i * 4));
          lanes = _mm_add_epi32(lanes, _mm_andnot_si128(_mm_srli_epi32(v, 15), one));
        }
        alignas(16) int32_t counts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), lanes);
        for (int32_t k : counts) partialAlpha += static_cast<size_t>(k);
      }
    }
#endif
    for (; i < n; ++i)
      if (c[i * 4 + 1] < 128) ++partialAlpha;
    auto countMoving = [&] {
      size_t moving = 0, k = 0;
#ifdef GLYPHBOX_VISION_SSE
      if (simd) {
        __m128i count = _mm_setzero_si128();
        for (; k + 16 <= n; k += 16) {
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(background.data() + k));
          count = addNonzero(count, atLeast(absoluteDifference(channelOf16(c + k * 4, 0), b), 7));
        }
        moving = lanesTotal(count);
      }
#endif
      for (; k < n; ++k)
        if (std::abs(int(c[k * 4]) - int(background[k])) >= 7) ++moving;
      return moving;
    };
    const double alphaShare = static_cast<double>(partialAlpha) / static_cast<double>(n);
    if (alphaShare > 0.02 && alphaShare < 0.98) {
      rule = static_cast<int>(DetectMode::AlphaKeyed);
    } else if (haveBackground && countMoving() > n / 300) {
      rule = static_cast<int>(DetectMode::Motion);
    } else {
      rule = static_cast<int>(DetectMode::Bright);
      double sum = 0, sumSq = 0;
      for (size_t k = 0; k < n; ++k) {
        const double v = kBytes.unitD[c[k * 4]];
        sum += v;
        sumSq += v * v;
      }
      const double mean = sum / static_cast<double>(n);
      const double variance = sumSq / static_cast<double>(n) - mean * mean;
      const double sigma = variance > 0 ? std::sqrt(variance) : 0.0;
      brightLevel = static_cast<float>(mean + std::max((1.6 * d + 0.4) * sigma, 0.08));
    }
  }

  if (rule == static_cast<int>(DetectMode::Edges)) {
    auto lumaAt = [&](int x, int y) { return kBytes.unit[c[(static_cast<size_t>(y) * w + x) * 4]]; };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        float gx = lumaAt(std::min(x + 1, w - 1), y) - lumaAt(std::max(x - 1, 0), y);
        float gy = lumaAt(x, std::min(y + 1, h - 1)) - lumaAt(x, std::max(y - 1, 0));
        if (std::sqrt(gx * gx + gy * gy) > 0.4f * d + 0.04f) mask[static_cast<size_t>(y) * w + x] = 255;
      }
    }
  } else {
    // The other rules compare a byte's value (b / 255, or 3 |L - background| / 255)
    // with a level, and those values grow with the byte: each rule is a range of
    // bytes per channel, found once by asking the rule's own test of every byte.
    // 256 as a lower end: no byte passes.
    auto firstPassing = [](auto passes) {
      int b = 0;
      while (b < 256 && !passes(b)) ++b;
      return b;
    };
    int lumaLow = 0, lumaHigh = 255, alphaLow = 0, colorLow = 0, motionLow = 0;
    const uint8_t* bg = nullptr;  // the background, for Motion only
    switch (static_cast<DetectMode>(rule)) {
      case DetectMode::Motion: {
        // A flat picture against a learnt background differs everywhere, but nothing in
        // it moves: Motion flags nothing then (the background did not learn it either).
        if (!haveBackground || cellsAreFlat()) return grow();
        const float level = 0.42f * d + 0.04f;
        motionLow = firstPassing([&](int b) { return std::min(kBytes.motion[b], 1.0f) > level; });
        bg = background.data();
        break;
      }
      case DetectMode::Bright:
        lumaLow = firstPassing([&](int b) { return kBytes.unit[b] > brightLevel; });
        break;
      case DetectMode::Dark:
        alphaLow = firstPassing([](int b) { return kBytes.unit[b] > 0.5f; });
        lumaHigh = firstPassing([&](int b) { return !(kBytes.unit[b] < 1.0f - d); }) - 1;
        break;
      case DetectMode::AlphaKeyed:
        alphaLow = firstPassing([&](int b) { return kBytes.unit[b] > 0.9f * d + 0.05f; });
        break;
      case DetectMode::Color:
        colorLow = firstPassing([&](int b) { return kBytes.unit[b] > 0.6f * d + 0.05f; });
        break;
      default: return grow();
    }
    if (lumaLow > lumaHigh || alphaLow > 255 || colorLow > 255 || motionLow > 255) return grow();
    size_t i = 0;
#ifdef GLYPHBOX_VISION_SSE
    if (simd) {
      {
        // Sixteen cells at a time: their L, A and C bytes packed into one register each.
        const __m128i lumaHighs = _mm_set1_epi8(static_cast<char>(lumaHigh));
        for (; i + 16 <= n; i += 16) {
          const uint8_t* at = c + i * 4;
          const __m128i l = channelOf16(at, 0), a = channelOf16(at, 8), col = channelOf16(at, 24);
          __m128i flag = _mm_and_si128(atLeast(l, lumaLow), _mm_cmpeq_epi8(_mm_min_epu8(l, lumaHighs), l));
          flag = _mm_and_si128(flag, _mm_and_si128(atLeast(a, alphaLow), atLeast(col, colorLow)));
          if (bg) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bg + i));
            flag = _mm_and_si128(flag, atLeast(absoluteDifference(l, b), motionLow));
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(mask.data() + i), flag);
        }
      }
    }
#endif
    for (; i < n; ++i) {
      const int l = c[i * 4];
      bool flag = l >= lumaLow && l <= lumaHigh && c[i * 4 + 1] >= alphaLow && c[i * 4 + 3] >= colorLow;
      if (bg) flag = flag && std::abs(l - int(bg[i])) >= motionLow;
      if (flag) mask[i] = 255;
    }
  }
  grow();
}

// ---- ghosts and held cells ----------------------------------------------------------
// The tracker's anchors tell the background model where a subject moves: the cells
// around them keep the background they had, and where the first picture of the
// history caught a subject that moved away since, there is no background to keep.

void VisionCore::holdAroundAnchors() {
  const size_t n = gridW > 0 && gridH > 0 ? static_cast<size_t>(gridW) * gridH : 0;
  held.assign(n, 0);
  if (n == 0 || tracks.size() != anchors.size() || frameW <= 0 || frameH <= 0) return;
  const float sx = static_cast<float>(frameW) / static_cast<float>(gridW);
  const float sy = static_cast<float>(frameH) / static_cast<float>(gridH);
  float g = static_cast<float>(std::max(gridW, gridH)) * config.anchorSpacing;
  if (!(g >= 1.0f)) g = 1.0f;
  const int reach = static_cast<int>(std::lround(g));
  for (size_t i = 0; i < anchors.size(); ++i) {
    const AnchorTrack& t = tracks[i];
    if (t.offSubject > 0.0f || anchors[i].lost > 0.0f) continue;
    // Moving now (or a moment ago), or came from elsewhere and rests on the subject.
    // While the history fills, only moving now: its first pictures are most of the
    // background, and a point that moved a moment ago may have been left behind by a
    // subject those pictures caught.
    const float travel = length((t.fx - t.bx) / sx, (t.fy - t.by) / sy);
    const bool movingNow = length(t.mvx / sx, t.mvy / sy) > kMovingCellsPerSecond;
    if (historyCount < kHistory ? !movingNow : (t.holding <= 0.0f && travel < kTravelSpacings * g)) continue;
    const int cx = std::clamp(static_cast<int>(std::floor(t.fx / sx)), 0, gridW - 1);
    const int cy = std::clamp(static_cast<int>(std::floor(t.fy / sy)), 0, gridH - 1);
    for (int y = std::max(cy - reach, 0); y <= std::min(cy + reach, gridH - 1); ++y) {
      uint8_t* row = held.data() + static_cast<size_t>(y) * gridW;
      std::fill(row + std::max(cx - reach, 0), row + std::min(cx + reach, gridW - 1) + 1, uint8_t{1});
    }
  }
}

void VisionCore::markGhostBirthplaces(const TrackerStep& s) {
  const int w = s.w, h = s.h;
  const size_t n = s.n;
  const float sx = s.sx, sy = s.sy, g = s.g, span = s.span;
  // Points born on the first picture of the history that were moving at once, and went
  // away, show where that picture caught a moving subject: the background there is that
  // subject, no background to keep. (A point of the still room that a subject passing
  // later carries along is no such point.)
  if (firstPictureLeft.size() == n && sx > 0.0f && sy > 0.0f) {
    const int reach = static_cast<int>(std::lround(g));
    for (size_t i = 0; i < tracks.size(); ++i) {
      AnchorTrack& t = tracks[i];
      if (t.firstPicture == FirstPicture::Unmatched) {
        const PointMotion& m = motions[i];
        const bool moving = m.state == MotionState::Found && span > 1e-4f && length(m.du, m.dv) > kMovingCellsPerSecond * span;
        if (moving) t.firstPicture = FirstPicture::MovedAtOnce;
        else if (m.state == MotionState::Found || historyCount > 1) t.firstPicture = FirstPicture::No;
      }
      if (t.firstPicture != FirstPicture::MovedAtOnce || length((t.fx - t.bx) / sx, (t.fy - t.by) / sy) < kTravelSpacings * g) continue;
      t.firstPicture = FirstPicture::Marked;
      const int bx = std::clamp(static_cast<int>(std::floor(t.bx / sx)), 0, w - 1);
      const int by = std::clamp(static_cast<int>(std::floor(t.by / sy)), 0, h - 1);
      for (int y = std::max(by - reach, 0); y <= std::min(by + reach, h - 1); ++y) {
        uint8_t* row = firstPictureLeft.data() + static_cast<size_t>(y) * w;
        std::fill(row + std::max(bx - reach, 0), row + std::min(bx + reach, w - 1) + 1, uint8_t{1});
      }
    }
  }
}

}  // namespace fx
