// How well anchors stick, ours against the pipeline a vision engineer would build
// with OpenCV (MOG2 foreground, Shi-Tomasi corners inside it, pyramidal Lucas-Kanade,
// one thread), on footage whose true motion is known (footage.h). One run per clip
// and tracker; each run goes through the clip once and reports, as counters:
//   onSubject  share of anchors on a subject (within 8 px), from the second second on,
//              on frames where a subject shows
//   followed   share of the true motion the anchors follow, on steps over 1 px
//   jitterMed  median |anchor step - true step|, input pixels (also jitterP90)
//   matchMed   the same for the matched picture points behind the shown anchors (the
//              peer shows its matches as they are)
//   cutKept    share of the ids alive before the cut still alive 2 frames after it
//   stillKept  share of the ids alive when the subject stops still alive as it leaves
//   lifeMed    median id lifetime, frames;  anchors  mean count
//   frameTime  CPU per frame of the detector alone (ours: the CPU stages behind the
//              GPU grid; the peer: MOG2, LK and corner search on the grey frame)
// Ours sees the analysis grid the GPU pass reads back (analysis_grid.h). Not a test:
// numbers to compare. The filmed clips' truth is checked against their pictures
// before they are run (checkTruth). `--dump-frames DIR` writes a few frames of each
// clip as PNG instead (dumpFrames).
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

#include "bench/tracking/analysis_grid.h"
#include "bench/tracking/footage.h"
#include "bench/tracking/h264_roundtrip.h"
#include "fx/hash.h"
#include "fx/vision/vision_core.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace trackbench {
namespace {

struct Point {
  int id;
  float x, y;
};

class Tracker {
 public:
  virtual ~Tracker() = default;
  // Untimed: turns the frame into the tracker's input.
  virtual void prepare(const std::vector<uint8_t>& luma) = 0;
  // Timed: one frame of detection.
  virtual void run(int index) = 0;
  virtual void points(std::vector<Point>& out) const = 0;
  // The matched picture points before any smoothing of the shown position; the peer
  // shows its matches as they are.
  virtual void matchedPoints(std::vector<Point>& out) const { points(out); }
};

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
    analysisCells(luma.data(), w, h, w, core.gridW, core.gridH, core.cells.data());
  }
  void run(int index) override {
    core.time = index / kFps;
    core.config = config;
    core.updateBackground(core.time);
    core.buildMask(config);
    core.updateAnchors(static_cast<float>(1.0 / kFps));
  }
  void points(std::vector<Point>& out) const override {
    out.clear();
    for (const fx::Anchor& a : core.anchors) out.push_back({a.id, a.x, a.y});
  }
  void matchedPoints(std::vector<Point>& out) const override {
    out.clear();
    for (const fx::AnchorTrack& t : core.tracks) out.push_back({t.id, t.fx, t.fy});
  }

 private:
  int w, h;
  fx::VisionCore core;
  fx::DetectConfig config;
};

// MOG2 foreground (opened 3 x 3), pyramidal LK (21 x 21, 3 levels) for the points
// that live, Shi-Tomasi corners inside the foreground to refill up to 240, no two
// closer than our anchor spacing (0.02 of the width). Points away from the foreground
// for 0.5 s are dropped, as ours are, so both keep to the subject by the same rule.
class Peer : public Tracker {
 public:
  Peer(int width, int height)
      : w(width), h(height), spacing(0.02 * width), mog(cv::createBackgroundSubtractorMOG2(500, 16.0, false)) {}
  void prepare(const std::vector<uint8_t>& luma) override {
    cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(luma.data())).copyTo(grey);
  }
  void run(int) override {
    mog->apply(grey, foreground);
    cv::morphologyEx(foreground, foreground, cv::MORPH_OPEN, cv::Mat::ones(3, 3, CV_8U));
    if (!previous.empty() && !pts.empty()) {
      cv::calcOpticalFlowPyrLK(previous, grey, pts, next, status, error, cv::Size(21, 21), 3);
      size_t kept = 0;
      for (size_t i = 0; i < pts.size(); ++i) {
        const cv::Point2f p = next[i];
        if (!status[i] || p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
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
    for (size_t i = 0; i < pts.size(); ++i) out.push_back({ids[i], pts[i].x, pts[i].y});
  }

 private:
  static constexpr size_t kMax = 240;
  int w, h;        // pixels
  double spacing;  // pixels
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog;
  cv::Mat grey, previous, foreground, searchMask;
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
        if (x >= 0 && y >= 0 && x < w && y < h && foreground.at<uint8_t>(y, x)) return true;
      }
    return false;
  }
};

// ---- truth -------------------------------------------------------------------------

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

// ---- the run -----------------------------------------------------------------------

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

void runClip(benchmark::State& state, Clip clip, bool peer) {
  for (auto _ : state) {
    state.PauseTiming();
    ClipSource& source = clipSource(clip);
    if (!source.footage || source.truthFailed) {
      state.SkipWithError(source.note.c_str());
      break;  // the run is over: no timing to resume
    }
    Footage& footage = *source.footage;
    std::unique_ptr<Tracker> tracker;
    const int w = footage.width(), h = footage.height();
    if (peer) tracker = std::make_unique<Peer>(w, h);
    else tracker = std::make_unique<Ours>(w, h);
    const int frames = footage.frames(), cut = footage.cutFrame();
    int stillFirst, stillLast;
    footage.stillFrames(stillFirst, stillLast);
    std::vector<uint8_t> luma;
    std::vector<Point> now, before, matchedNow, matchedBefore;
    std::vector<float> jitter, matchJitter;
    std::map<int, std::pair<int, int>> life;  // id -> first and last frame seen
    std::set<int> atCut, atStill;
    double followed = 0, truth = 0, onSubject = 0, counted = 0, anchorSum = 0;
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
        auto prev = std::lower_bound(matchedBefore.begin(), matchedBefore.end(), p.id,
                                     [](const Point& a, int id) { return a.id < id; });
        float tx, ty;
        if (prev == matchedBefore.end() || prev->id != p.id || !footage.motion(f, prev->x, prev->y, tx, ty)) continue;
        matchJitter.push_back(std::hypot(p.x - tx, p.y - ty));
      }
      std::sort(matchedNow.begin(), matchedNow.end(), [](const Point& a, const Point& b) { return a.id < b.id; });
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
        // The same id one frame earlier: its step against the truth's.
        auto prev = std::lower_bound(before.begin(), before.end(), p.id,
                                     [](const Point& a, int id) { return a.id < id; });
        float tx, ty;
        if (prev == before.end() || prev->id != p.id || !footage.motion(f, prev->x, prev->y, tx, ty)) continue;
        const float dx = p.x - prev->x, dy = p.y - prev->y, tdx = tx - prev->x, tdy = ty - prev->y;
        jitter.push_back(std::hypot(dx - tdx, dy - tdy));
        if (tdx * tdx + tdy * tdy > 1.0f) {
          followed += dx * tdx + dy * tdy;
          truth += tdx * tdx + tdy * tdy;
        }
      }
      auto ids = [&] {
        std::set<int> s;
        for (const Point& p : now) s.insert(p.id);
        return s;
      };
      auto keptShare = [&](const std::set<int>& earlier) {
        const std::set<int> later = ids();
        int kept = 0;
        for (int id : earlier) kept += later.count(id) ? 1 : 0;
        return earlier.empty() ? 0.0 : static_cast<double>(kept) / static_cast<double>(earlier.size());
      };
      if (cut >= 0 && f == cut - 1) atCut = ids();
      if (cut >= 0 && f == cut + 2) cutKept = keptShare(atCut);
      if (f == stillFirst) atStill = ids();
      if (f == stillLast - 1) stillKept = keptShare(atStill);
      std::sort(now.begin(), now.end(), [](const Point& a, const Point& b) { return a.id < b.id; });
      std::swap(now, before);
    }
    std::vector<float> lives;
    for (const auto& kv : life) lives.push_back(static_cast<float>(kv.second.second - kv.second.first + 1));
    state.ResumeTiming();

    state.counters["onSubject"] = counted > 0 ? onSubject / counted : 0;
    state.counters["followed"] = truth > 0 ? followed / truth : 0;
    state.counters["jitterMed"] = quantile(jitter, 0.5);
    state.counters["jitterP90"] = quantile(jitter, 0.9);
    state.counters["matchMed"] = quantile(matchJitter, 0.5);
    if (cutKept >= 0) state.counters["cutKept"] = cutKept;
    if (stillKept >= 0) state.counters["stillKept"] = stillKept;
    state.counters["lifeMed"] = quantile(lives, 0.5);
    state.counters["anchors"] = anchorSum / frames;
    state.counters["frameTime"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}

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
    const int cut = footage.cutFrame();
    for (int f = 0; f < footage.frames(); ++f) {
      footage.render(f, luma);  // every frame in order: the built-in scene's truth grows with them
      if (f % 60 != 45 && f != cut) continue;
      for (int model = 0; model < 2; ++model) {
        if (model) footage.renderModel(f, luma);
        char name[64];
        std::snprintf(name, sizeof name, "/%s-%03d%s.png", footage.name(), f, model ? "-model" : "");
        const std::string path = dir + name;
        if (!stbi_write_png(path.c_str(), footage.width(), footage.height(), 1, luma.data(), footage.width())) {
          std::fprintf(stderr, "could not write %s\n", path.c_str());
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

int main(int argc, char** argv) {
  using trackbench::Clip;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--dump-frames") == 0) return trackbench::dumpFrames(argv[i + 1]);
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  std::string why;
  const bool filmed = trackbench::h264Available(&why);
  if (!filmed) std::printf("The filmed clips (crowd, similarcut, held) are left out: %s.\n", why.c_str());
  for (int c = 0; c < static_cast<int>(Clip::Count); ++c) {
    if (!filmed && static_cast<Clip>(c) >= Clip::Crowd) continue;
    for (bool peer : {false, true}) {
      const std::string name =
          std::string("BM_Tracking/") + trackbench::clipName(static_cast<Clip>(c)) + (peer ? "/opencv" : "/ours");
      benchmark::RegisterBenchmark(name.c_str(), trackbench::runClip, static_cast<Clip>(c), peer)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& kv : trackbench::madeClips())
    if (kv.second.truthFailed) return 1;
  return 0;
}
