// How well anchors stick, ours against the pipeline a vision engineer would build
// with OpenCV (MOG2 foreground, Shi-Tomasi corners inside it, pyramidal Lucas-Kanade,
// one thread), on footage whose true motion is known (footage.h). One run per clip
// and tracker (ours, OpenCV at full size, OpenCV at 320 px width); each run goes
// through the clip once and reports, as counters:
//   onSubject  share of anchors on a subject (within 8 px), from the second second on,
//              on frames where a subject shows
//   followed   share of the true motion the anchors follow, on steps over 1 px
//   jitterMed  median |anchor step - true step|, input pixels (also jitterP90)
//   jitter1920Med  the same in pixels of a 1920-wide output (also jitter1920P90)
//   matchMed   the same for the matched picture points behind the shown anchors (the
//              peer shows its matches as they are)
//   jitterInMed  the median for anchors that sat well inside a figure (kInset from
//              any outline), where the truth is not split between figure and room
//   switches   share of shown anchor-frames whose anchor sat well inside one figure
//              in the frame before and now sits well inside another
//   switchesLater  the same against the figure it last sat well inside, however
//              long ago: also the switches that pass through an outline first
//   jumps      share of shown anchor-frames whose step misses the truth by over 8 px
//   unmatched  share of shown anchor-frames whose anchor has lost its match
//   cutKept    share of the ids alive before the cut still alive 2 frames after it
//              (cutRetired: the rest)
//   stillKept  share of the ids alive when the subject stops still alive as it leaves
//   lifeMed    median id lifetime, frames;  anchors  mean count
//   frameTime  CPU per frame of the detector alone (ours: the CPU stages behind the
//              GPU grid; the peer: MOG2, LK and corner search on the grey frame)
// At the end, one Markdown table per clip. Ours sees the analysis grid and the anchor
// patches the GPU passes read back (fx/vision/cpu_reference.h). Not a test: numbers to
// compare. The filmed clips' truth is checked against their pictures before they are
// run (checkTruth).
// `--dump-frames DIR` writes a few frames of each clip as PNG instead (dumpFrames).
//
// Sections: trackers, truth, the run, tables, main.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench/tracking/footage.h"
#include "bench/tracking/h264_roundtrip.h"
#include "fx/hash.h"
#include "fx/vision/cpu_reference.h"
#include "fx/vision/vision_core.h"
#include "tools/common/frames.h"

namespace trackbench {
namespace {

// ---- trackers -----------------------------------------------------------------------

struct Point {
  int id;
  float x, y;              // input pixels
  bool unmatched = false;  // shown without a match in this picture
};

class Tracker {
 public:
  virtual ~Tracker() = default;
  // Untimed: turns the frame into the tracker's input.
  virtual void prepare(const std::vector<uint8_t>& luma) = 0;
  // Timed: one frame of detection.
  virtual void run(int index) = 0;
  // The shown points.
  virtual void points(std::vector<Point>& out) const = 0;
  // The matched picture points behind the shown ones, before any smoothing of the
  // shown position; the peer shows its matches as they are.
  virtual void matchedPoints(std::vector<Point>& out) const { points(out); }
};

// Whether the effect draws on an anchor: not once it has been lost for more than a
// moment.
bool shown(const fx::Anchor& a) { return fx::anchorShown(a); }

// The effect's detector with the effect's settings (Detect "Auto", Threshold 0.45,
// Smoothing 0.55, 240 anchors on the subject).
class Ours : public Tracker {
 public:
  Ours(int width, int height) : w(width), h(height) {
    fx::analysisGridSize(w, h, core.gridW, core.gridH);
    core.frameW = w;
    core.frameH = h;
    core.cells.assign(static_cast<size_t>(core.gridW) * core.gridH * 4, 0);
  }
  void prepare(const std::vector<uint8_t>& luma) override {
    fx::gridFromLuma(luma.data(), w, h, core.gridW, core.gridH, core.cells.data());
    // The patch pass: the input's pixels around where each anchor is predicted now, as
    // the analyser plans them (offline: from the picture just before).
    fx::PatchSet& p = core.patches;
    p.frameW = w;
    p.frameH = h;
    fx::planPatches(core.patchSeeds, core.seedTime, prepared++ / kFps, w, h, w, h, p.requests);
    fx::gatherPatches(luma.data(), w, h, p);
  }
  void run(int index) override {
    core.time = core.pictureTime = index / kFps;
    core.config = config;
    core.updateBackground(core.time);
    core.buildMask(config);
    core.updateAnchors(static_cast<float>(1.0 / kFps));
  }
  void points(std::vector<Point>& out) const override {
    out.clear();
    for (const fx::Anchor& a : core.anchors)
      if (shown(a)) out.push_back({a.id, a.x, a.y, a.lost > 0});
  }
  void matchedPoints(std::vector<Point>& out) const override {
    out.clear();
    for (size_t i = 0; i < core.tracks.size() && i < core.anchors.size(); ++i)
      if (shown(core.anchors[i])) out.push_back({core.tracks[i].id, core.tracks[i].fx, core.tracks[i].fy});
  }

 private:
  int w, h;
  fx::VisionCore core;
  fx::DetectConfig config;
  int prepared = 0;
};

// MOG2 foreground (opened 3 x 3), pyramidal LK (21 x 21, 3 levels) for the points
// that live, Shi-Tomasi corners inside the foreground to refill up to 240, no two
// closer than our anchor spacing (0.02 of the width). Points away from the foreground
// for 0.5 s are dropped, as ours are, so both keep to the subject by the same rule.
// With a processing width below the frame's, each frame is first scaled down
// (INTER_AREA, timed) and the points scaled back up.
class Peer : public Tracker {
 public:
  Peer(int width, int height, int processWidth)
      : w(width), h(height), pw(std::min(processWidth, width)),
        ph(static_cast<int>(std::lround(static_cast<double>(height) * pw / width))), spacing(0.02 * pw),
        mog(cv::createBackgroundSubtractorMOG2(500, 16.0, false)) {}
  void prepare(const std::vector<uint8_t>& luma) override {
    cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(luma.data())).copyTo(frame);
  }
  void run(int) override {
    if (pw == w) std::swap(frame, grey);
    else cv::resize(frame, grey, cv::Size(pw, ph), 0, 0, cv::INTER_AREA);
    mog->apply(grey, foreground);
    cv::morphologyEx(foreground, foreground, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
    if (!previous.empty() && !pts.empty()) {
      cv::calcOpticalFlowPyrLK(previous, grey, pts, next, status, error, cv::Size(21, 21), 3);
      size_t kept = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        const cv::Point2f p = next[i];
        if (!status[i] || p.x < 0 || p.y < 0 || p.x >= pw || p.y >= ph) continue;
        const int off = nearForeground(p) ? 0 : offFrames[i] + 1;
        if (off > static_cast<int>(0.5 * kFps)) continue;
        pts[kept] = p;
        ids[kept] = ids[i];
        offFrames[kept] = off;
        ++kept;
      }
      pts.resize(kept);
      ids.resize(kept);
      offFrames.resize(kept);
    }
    if (pts.size() < kMax) {
      foreground.copyTo(searchMask);
      for (const cv::Point2f& p : pts) cv::circle(searchMask, p, static_cast<int>(spacing), cv::Scalar(0), -1);
      cv::goodFeaturesToTrack(grey, corners, static_cast<int>(kMax - pts.size()), 0.01, spacing, searchMask, 3);
      for (const cv::Point2f& c : corners) {
        pts.push_back(c);
        ids.push_back(nextId++);
        offFrames.push_back(0);
      }
    }
    std::swap(previous, grey);
  }
  void points(std::vector<Point>& out) const override {
    out.clear();
    // OpenCV puts pixel centres on integers, the footage at half-integers (pixel i
    // covers [i, i + 1)).
    const float sx = static_cast<float>(w) / pw, sy = static_cast<float>(h) / ph;
    for (size_t i = 0; i < pts.size(); ++i)
      out.push_back({ids[i], (pts[i].x + 0.5f) * sx, (pts[i].y + 0.5f) * sy});
  }

 private:
  static constexpr size_t kMax = 240;
  int w, h, pw, ph;  // frame size and processing size, pixels
  double spacing;    // processing pixels
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog;
  cv::Mat frame, grey, previous, foreground, searchMask;
  std::vector<cv::Point2f> pts, next, corners;
  std::vector<uint8_t> status;
  std::vector<float> error;
  std::vector<int> ids, offFrames;
  int nextId = 1;

  // Foreground within 8 px (sampled every 4 px).
  bool nearForeground(cv::Point2f p) const {
    for (int j = -8; j <= 8; j += 4)
      for (int i = -8; i <= 8; i += 4) {
        const int x = static_cast<int>(p.x) + i, y = static_cast<int>(p.y) + j;
        if (x >= 0 && y >= 0 && x < pw && y < ph && foreground.at<uint8_t>(y, x)) return true;
      }
    return false;
  }
};

enum class Kind { Ours, OpenCv, OpenCv320, Count };
const char* const kKindNames[] = {"ours", "opencv", "opencv320"};

std::unique_ptr<Tracker> makeTracker(Kind kind, int w, int h) {
  switch (kind) {
    case Kind::Ours: return std::make_unique<Ours>(w, h);
    case Kind::OpenCv: return std::make_unique<Peer>(w, h, w);
    default: return std::make_unique<Peer>(w, h, 320);
  }
}

// ---- truth --------------------------------------------------------------------------

constexpr float kInset = 3.0f;  // "well inside": this far from every outline, pixels

// The figure (or with `parts`, the part) whose inside holds (x, y) and the eight
// points `inset` pixels around it, or 0: the point is not near an outline, its own or
// an occluder's.
int wellInside(const Footage& footage, int index, float x, float y, bool parts = false, float inset = kInset) {
  auto at = [&](float px, float py) { return parts ? footage.partAt(index, px, py) : footage.figureAt(index, px, py); };
  const int id = at(x, y);
  if (id == 0) return 0;
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * 0.78539816f;
    if (at(x + inset * std::cos(a), y + inset * std::sin(a)) != id) return 0;
  }
  return id;
}

// The q-quantile of v (0.5: the median), 0 when empty.
double quantile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Bilinear luma at a pixel position (pixel i covers [i, i + 1)).
float sample(const std::vector<uint8_t>& luma, int w, int h, float x, float y) {
  const float u = std::clamp(x - 0.5f, 0.0f, w - 1.001f), v = std::clamp(y - 0.5f, 0.0f, h - 1.001f);
  const int i = static_cast<int>(u), j = static_cast<int>(v);
  const float fu = u - i, fv = v - j;
  auto at = [&](int a, int b) { return static_cast<float>(luma[static_cast<size_t>(b) * w + a]); };
  const float top = at(i, j) + (at(i + 1, j) - at(i, j)) * fu, bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fu;
  return top + (bottom - top) * fv;
}

// Carries points well inside rigid parts, and a 5 x 5 patch around each, by the truth
// from one model picture into the next, and finds the shift (up to 1.5 px, in
// quarters) at which the carried patch matches the next picture best: with the right
// truth that shift is near 0 across the patch's gradient (along it, weak texture
// matches anywhere). Only patches with a gradient are asked, and none near the
// outline between two parts, where the anti-aliased pixels change as parts turn.
bool checkTruth(Footage& footage, std::string& report) {
  constexpr float kPatchInset = 5.0f;  // 2 px of patch and 1.5 of shift inside the part
  const int w = footage.width(), h = footage.height();
  std::vector<uint8_t> before, after;
  std::vector<float> offsets;  // per point, pixels across the gradient
  for (int f = 1; f < footage.frames(); f += 5) {
    if (f == footage.cutFrame()) continue;
    footage.renderModel(f - 1, before);
    footage.renderModel(f, after);
    for (uint32_t k = 0, found = 0; k < 8000 && found < 16; ++k) {
      const uint32_t r = fx::lowbias32(static_cast<uint32_t>(f) * 7919u + k);
      const float x = fx::unit24(r) * w, y = fx::unit24(fx::lowbias32(r)) * h;
      const int id = wellInside(footage, f - 1, x, y, true, kPatchInset);
      float nx, ny;
      if (id == 0 || !footage.motion(f, x, y, nx, ny) || std::hypot(nx - x, ny - y) < 1.5f ||
          wellInside(footage, f, nx, ny, true, kPatchInset) != id)
        continue;
      float was[25], toX[25], toY[25], gx = 0, gy = 0;
      for (int n = 0; n < 25; ++n) {
        const int i = n % 5 - 2, j = n / 5 - 2;
        was[n] = sample(before, w, h, x + i, y + j);
        footage.motion(f, x + i, y + j, toX[n], toY[n]);
        gx += static_cast<float>(i) * was[n];
        gy += static_cast<float>(j) * was[n];
      }
      const float g = std::hypot(gx, gy);
      if (g < 30.0f) continue;  // about 0.6 levels per pixel
      float best = 1e30f, bestX = 0, bestY = 0;
      for (int j = -6; j <= 6; ++j)
        for (int i = -6; i <= 6; ++i) {
          float ssd = 0;
          for (int n = 0; n < 25; ++n) {
            const float d = was[n] - sample(after, w, h, toX[n] + 0.25f * i, toY[n] + 0.25f * j);
            ssd += d * d;
          }
          if (ssd < best) {
            best = ssd;
            bestX = 0.25f * i;
            bestY = 0.25f * j;
          }
        }
      offsets.push_back(std::fabs(bestX * gx + bestY * gy) / g);
      ++found;
    }
  }
  const double median = quantile(offsets, 0.5), p90 = quantile(offsets, 0.9);
  char text[200];
  std::snprintf(text, sizeof text,
                "%zu moving points: the picture matches best %.2f px across its gradient from where the truth says "
                "(median; p90 %.2f)",
                offsets.size(), median, p90);
  report = text;
  return offsets.size() >= 100 && median < 0.2 && p90 < 0.5;
}

// ---- the run ------------------------------------------------------------------------

// One clip, made once and shared by the trackers; the filmed ones have their truth
// checked first.
struct ClipSource {
  std::unique_ptr<Footage> footage;
  std::string note;  // why it is missing, how it was encoded, or what the truth check found
  bool truthFailed = false;
};

std::map<Clip, ClipSource>& madeClips() {
  static std::map<Clip, ClipSource> made;
  return made;
}

ClipSource& clipSource(Clip clip) {
  std::map<Clip, ClipSource>& made = madeClips();
  auto it = made.find(clip);
  if (it != made.end()) return it->second;
  ClipSource& s = made[clip];
  s.footage = makeFootage(clip, &s.note);
  if (s.footage && clip >= Clip::Crowd) {
    std::string check;
    s.truthFailed = !checkTruth(*s.footage, check);
    check = (s.truthFailed ? "truth check FAILED: " : "truth check: ") + check;
    s.note = s.truthFailed ? check : s.note + "; " + check;
    std::printf("%s: %s\n", clipName(clip), check.c_str());
  }
  return s;
}

// The ids among `now`.
std::set<int> idsOf(const std::vector<Point>& now) {
  std::set<int> s;
  for (const Point& p : now) s.insert(p.id);
  return s;
}

// The point of the same id in `sorted` (sorted by id), or null.
const Point* sameId(const std::vector<Point>& sorted, int id) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), id, [](const Point& a, int i) { return a.id < i; });
  return it != sorted.end() && it->id == id ? &*it : nullptr;
}

void sortById(std::vector<Point>& v) {
  std::sort(v.begin(), v.end(), [](const Point& a, const Point& b) { return a.id < b.id; });
}

void runClip(benchmark::State& state, Clip clip, Kind kind) {
  for (auto _ : state) {
    state.PauseTiming();
    ClipSource& source = clipSource(clip);
    if (!source.footage || source.truthFailed) {
      state.SkipWithError(source.note.c_str());
      break;  // the run is over: no timing to resume
    }
    Footage& footage = *source.footage;
    const int w = footage.width(), h = footage.height();
    std::unique_ptr<Tracker> tracker = makeTracker(kind, w, h);
    const int frames = footage.frames(), cut = footage.cutFrame();
    int stillFirst, stillLast;
    footage.stillFrames(stillFirst, stillLast);
    std::vector<uint8_t> luma;
    std::vector<Point> now, before, matchedNow, matchedBefore;
    std::vector<float> jitter, insideJitter, matchJitter;
    std::map<int, std::pair<int, int>> life;  // id -> first and last frame seen
    std::set<int> atCut, atStill;
    double followed = 0, truth = 0, onSubject = 0, counted = 0, anchorSum = 0;
    double shownFrames = 0, switches = 0, laterSwitches = 0, jumps = 0, unmatched = 0;
    std::map<int, int> lastFigure;  // id -> the figure it last sat well inside
    double cutKept = -1, stillKept = -1;
    for (int f = 0; f < frames; ++f) {
      footage.render(f, luma);
      tracker->prepare(luma);
      state.ResumeTiming();
      tracker->run(f);
      state.PauseTiming();
      tracker->points(now);
      tracker->matchedPoints(matchedNow);
      for (const Point& p : matchedNow) {
        const Point* prev = sameId(matchedBefore, p.id);
        float tx, ty;
        if (!prev || !footage.motion(f, prev->x, prev->y, tx, ty)) continue;
        matchJitter.push_back(std::hypot(p.x - tx, p.y - ty));
      }
      sortById(matchedNow);
      std::swap(matchedNow, matchedBefore);
      anchorSum += static_cast<double>(now.size());
      for (const Point& p : now) {
        auto it = life.find(p.id);
        if (it == life.end()) life[p.id] = {f, f};
        else it->second.second = f;
        if (f >= static_cast<int>(kFps) && footage.subjectInView(f)) {
          counted += 1;
          onSubject += footage.onSubject(f, p.x, p.y, 8.0f) ? 1 : 0;
        }
        shownFrames += 1;
        unmatched += p.unmatched ? 1 : 0;
        const int is = wellInside(footage, f, p.x, p.y);
        if (is != 0) {
          int& last = lastFigure[p.id];
          laterSwitches += last != 0 && last != is ? 1 : 0;
          last = is;
        }
        // The same id one frame earlier: which figure it sat in, its step against the truth's.
        const Point* prev = sameId(before, p.id);
        if (!prev) continue;
        const int was = wellInside(footage, f - 1, prev->x, prev->y);
        switches += was != 0 && is != 0 && is != was ? 1 : 0;
        float tx, ty;
        if (!footage.motion(f, prev->x, prev->y, tx, ty)) continue;
        const float dx = p.x - prev->x, dy = p.y - prev->y, tdx = tx - prev->x, tdy = ty - prev->y;
        jitter.push_back(std::hypot(dx - tdx, dy - tdy));
        jumps += jitter.back() > 8.0f ? 1 : 0;
        if (was != 0) insideJitter.push_back(jitter.back());
        if (tdx * tdx + tdy * tdy > 1.0f) {
          followed += dx * tdx + dy * tdy;
          truth += tdx * tdx + tdy * tdy;
        }
      }
      auto keptShare = [&](const std::set<int>& earlier) {
        const std::set<int> later = idsOf(now);
        int kept = 0;
        for (int id : earlier) kept += later.count(id) ? 1 : 0;
        return earlier.empty() ? 0.0 : static_cast<double>(kept) / static_cast<double>(earlier.size());
      };
      if (cut >= 0 && f == cut - 1) atCut = idsOf(now);
      if (cut >= 0 && f == cut + 2) cutKept = keptShare(atCut);
      if (f == stillFirst) atStill = idsOf(now);
      if (f == stillLast - 1) stillKept = keptShare(atStill);
      sortById(now);
      std::swap(now, before);
    }
    std::vector<float> lives;
    for (const auto& kv : life) lives.push_back(static_cast<float>(kv.second.second - kv.second.first + 1));

    const double toOutput = 1920.0 / w;  // the host scales the clip to 1920 wide
    auto share = [](double part, double whole) { return whole > 0 ? part / whole : 0.0; };
    state.counters["onSubject"] = share(onSubject, counted);
    state.counters["followed"] = share(followed, truth);
    const double jitterMed = quantile(jitter, 0.5), jitterP90 = quantile(jitter, 0.9);
    state.counters["jitterMed"] = jitterMed;
    state.counters["jitterP90"] = jitterP90;
    state.counters["jitter1920Med"] = jitterMed * toOutput;
    state.counters["jitter1920P90"] = jitterP90 * toOutput;
    state.counters["jitterInMed"] = quantile(insideJitter, 0.5);
    state.counters["matchMed"] = quantile(matchJitter, 0.5);
    state.counters["switches"] = share(switches, shownFrames);
    state.counters["switchesLater"] = share(laterSwitches, shownFrames);
    state.counters["jumps"] = share(jumps, shownFrames);
    state.counters["unmatched"] = share(unmatched, shownFrames);
    if (cutKept >= 0) {
      state.counters["cutKept"] = cutKept;
      state.counters["cutRetired"] = 1 - cutKept;
    }
    if (stillKept >= 0) state.counters["stillKept"] = stillKept;
    state.counters["lifeMed"] = quantile(lives, 0.5);
    state.counters["anchors"] = anchorSum / frames;
    state.counters["frameTime"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Only the trackers' frames are timed, not the figures worked out from them.
    state.ResumeTiming();
  }
}

// ---- tables -------------------------------------------------------------------------

// The console output, and each run's counters kept for the tables at the end.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // "BM_Tracking/<clip>/<tracker>/iterations:1"
      const std::string name = run.benchmark_name();
      const size_t a = name.find('/'), b = name.find('/', a + 1), c = name.find('/', b + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      const std::string clip = name.substr(a + 1, b - a - 1), tracker = name.substr(b + 1, c - b - 1);
      if (run.error_occurred) {
        errors[clip] = run.error_message;
        continue;
      }
      for (const auto& kv : run.counters) results[clip][tracker][kv.first] = kv.second.value;
    }
  }

  void printTables() const {
    struct Row {
      const char* counter;
      const char* label;
      double scale;
      const char* format;
    };
    static const Row rows[] = {
        {"onSubject", "anchors on a subject (within 8 px)", 1, "%.2f"},
        {"followed", "motion followed", 1, "%.2f"},
        {"jitterMed", "jitter median, input px", 1, "%.2f"},
        {"jitterP90", "jitter p90, input px", 1, "%.2f"},
        {"jitter1920Med", "jitter median, px of a 1920-wide output", 1, "%.2f"},
        {"jitter1920P90", "jitter p90, px of a 1920-wide output", 1, "%.2f"},
        {"jitterInMed", "jitter median well inside a figure, input px", 1, "%.2f"},
        {"matchMed", "matched points' jitter median, input px", 1, "%.2f"},
        {"switches", "identity switches, % of shown anchor-frames", 100, "%.2f %%"},
        {"switchesLater", "identity switches by way of an outline, % of shown anchor-frames", 100, "%.2f %%"},
        {"jumps", "jumps over 8 px, % of shown anchor-frames", 100, "%.2f %%"},
        {"unmatched", "shown anchors unmatched, % of shown anchor-frames", 100, "%.1f %%"},
        {"cutRetired", "ids retired 2 frames after the cut", 1, "%.2f"},
        {"stillKept", "ids kept while the subject stands still", 1, "%.2f"},
        {"lifeMed", "id lifetime median, frames", 1, "%.0f"},
        {"anchors", "anchors per frame", 1, "%.0f"},
        {"frameTime", "CPU per frame, ms", 1000, "%.2f"},
    };
    for (int c = 0; c < static_cast<int>(Clip::Count); ++c) {
      const char* clip = clipName(static_cast<Clip>(c));
      auto err = errors.find(clip);
      if (err != errors.end()) std::printf("\n### %s\n\nnot run: %s\n", clip, err->second.c_str());
      auto it = results.find(clip);
      if (it == results.end()) continue;
      const ClipSource& source = clipSource(static_cast<Clip>(c));
      std::printf("\n### %s (%dx%d, %d frames)\n\n", clip, source.footage->width(), source.footage->height(),
                  source.footage->frames());
      if (!source.note.empty()) std::printf("%s\n\n", source.note.c_str());
      std::printf("| figure |");
      for (const char* k : kKindNames) std::printf(" %s |", k);
      std::printf("\n|---|---|---|---|\n");
      for (const Row& row : rows) {
        bool any = false;
        for (const char* k : kKindNames) {
          auto t = it->second.find(k);
          any = any || (t != it->second.end() && t->second.count(row.counter));
        }
        if (!any) continue;
        std::printf("| %s |", row.label);
        for (const char* k : kKindNames) {
          auto t = it->second.find(k);
          if (t == it->second.end() || !t->second.count(row.counter)) {
            std::printf(" |");
            continue;
          }
          char cell[32];
          std::snprintf(cell, sizeof cell, row.format, t->second.at(row.counter) * row.scale);
          std::printf(" %s |", cell);
        }
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, std::map<std::string, std::map<std::string, double>>> results;  // clip, tracker, counter
  std::map<std::string, std::string> errors;
};

// A few frames of each clip as PNG, as the trackers see them and as the model draws
// them: DIR/<clip>-<frame>.png and DIR/<clip>-<frame>-model.png (DIR is made).
int dumpFrames(const std::string& dir) {
  std::error_code failed;
  std::filesystem::create_directories(dir, failed);
  for (int c = 0; c < static_cast<int>(Clip::Count); ++c) {
    ClipSource& source = clipSource(static_cast<Clip>(c));
    if (!source.footage) {
      std::printf("%s: %s\n", clipName(static_cast<Clip>(c)), source.note.c_str());
      continue;
    }
    Footage& footage = *source.footage;
    std::vector<uint8_t> luma;
    toolkit::Image picture;
    picture.allocate(footage.width(), footage.height());
    const int cut = footage.cutFrame();
    for (int f = 0; f < footage.frames(); ++f) {
      footage.render(f, luma);  // every frame in order: the built-in scene's truth grows with them
      if (f % 60 != 45 && f != cut) continue;
      for (int model = 0; model < 2; ++model) {
        if (model) footage.renderModel(f, luma);
        char name[64];
        std::snprintf(name, sizeof name, "/%s-%03d%s.png", footage.name(), f, model ? "-model" : "");
        const std::string path = dir + name;
        for (size_t i = 0; i < luma.size(); ++i) {
          for (int ch = 0; ch < 3; ++ch) picture.rgba[i * 4 + ch] = luma[i];
          picture.rgba[i * 4 + 3] = 255;
        }
        std::string error;
        if (!toolkit::writePngFile(path, picture, true, &error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
        std::printf("%s\n", path.c_str());
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace trackbench

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
  using trackbench::Clip;
  using trackbench::Kind;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--dump-frames") == 0) return trackbench::dumpFrames(argv[i + 1]);
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  std::string why;
  const bool filmed = trackbench::h264Available(&why);
  if (!filmed) std::printf("The filmed clips (crowd, similarcut, held) are left out: %s.\n", why.c_str());
  for (int c = 0; c < static_cast<int>(Clip::Count); ++c) {
    if (!filmed && static_cast<Clip>(c) >= Clip::Crowd) continue;
    for (int k = 0; k < static_cast<int>(Kind::Count); ++k) {
      const std::string name =
          std::string("BM_Tracking/") + trackbench::clipName(static_cast<Clip>(c)) + "/" + trackbench::kKindNames[k];
      benchmark::RegisterBenchmark(name.c_str(), trackbench::runClip, static_cast<Clip>(c), static_cast<Kind>(k))
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  trackbench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printTables();
  benchmark::Shutdown();
  for (const auto& kv : trackbench::madeClips())
    if (kv.second.truthFailed) return 1;
  return 0;
}
