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
// numbers to compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench/tracking/analysis_grid.h"
#include "bench/tracking/footage.h"
#include "fx/vision/vision_core.h"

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

double quantile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void runClip(benchmark::State& state, Clip clip, bool peer) {
  for (auto _ : state) {
    state.PauseTiming();
    auto footage = makeFootage(clip);
    std::unique_ptr<Tracker> tracker;
    const int w = footage->width(), h = footage->height();
    if (peer) tracker = std::make_unique<Peer>(w, h);
    else tracker = std::make_unique<Ours>(w, h);
    const int frames = footage->frames(), cut = footage->cutFrame();
    int stillFirst, stillLast;
    footage->stillFrames(stillFirst, stillLast);
    std::vector<uint8_t> luma;
    std::vector<Point> now, before, matchedNow, matchedBefore;
    std::vector<float> jitter, matchJitter;
    std::map<int, std::pair<int, int>> life;  // id -> first and last frame seen
    std::set<int> atCut, atStill;
    double followed = 0, truth = 0, onSubject = 0, counted = 0, anchorSum = 0;
    double cutKept = -1, stillKept = -1;
    for (int f = 0; f < frames; ++f) {
      footage->render(f, luma);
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
        if (prev == matchedBefore.end() || prev->id != p.id || !footage->motion(f, prev->x, prev->y, tx, ty)) continue;
        matchJitter.push_back(std::hypot(p.x - tx, p.y - ty));
      }
      std::sort(matchedNow.begin(), matchedNow.end(), [](const Point& a, const Point& b) { return a.id < b.id; });
      std::swap(matchedNow, matchedBefore);
      anchorSum += static_cast<double>(now.size());
      for (const Point& p : now) {
        auto it = life.find(p.id);
        if (it == life.end()) life[p.id] = {f, f};
        else it->second.second = f;
        if (f >= static_cast<int>(kFps) && footage->subjectInView(f)) {
          counted += 1;
          onSubject += footage->onSubject(f, p.x, p.y, 8.0f) ? 1 : 0;
        }
        // The same id one frame earlier: its step against the truth's.
        auto prev = std::lower_bound(before.begin(), before.end(), p.id,
                                     [](const Point& a, int id) { return a.id < id; });
        float tx, ty;
        if (prev == before.end() || prev->id != p.id || !footage->motion(f, prev->x, prev->y, tx, ty)) continue;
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

}  // namespace
}  // namespace trackbench

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  using trackbench::Clip;
  const char* names[] = {"walk", "turn", "stop", "cut", "scene"};
  for (int c = 0; c < static_cast<int>(Clip::Count); ++c) {
    for (bool peer : {false, true}) {
      const std::string name = std::string("BM_Tracking/") + names[c] + (peer ? "/opencv" : "/ours");
      benchmark::RegisterBenchmark(name.c_str(), trackbench::runClip, static_cast<Clip>(c), peer)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
