// The detector's CPU stages (background, mask, anchors) on a thread of their own, one
// per analyser, so they cost the host's GL thread nothing but a hand-over. The GL
// thread posts each frame's job (a readback to follow, or only time to age by) and
// takes the newest finished result; live it never waits, offline it waits for the
// job it has just posted, so a render stays a function of its input frames.
//
// One thread per instance rather than a pool: jobs of one instance must run in order
// on one state, a host's layers are few, and an idle thread costs nothing but a
// sleeping wait; an instance's thread is started on its first job and joined when its
// analyser is released (de-instantiation).
//
// Live, a job the worker has not taken up yet is merged with the next one: the newer
// picture replaces the older, whose time the motion then spans, and ageing adds up.
// The worker and the GL thread share the pending job, the finished result and the
// stop flag under one mutex; the long stage work runs outside it. Buffers are swapped,
// never reallocated, once the grid size is stable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "fx/vision/vision_core.h"

namespace fx {

// One frame's work for the stages.
struct DetectJob {
  bool picture = false;          // a readback to follow; false: only ageing
  std::vector<uint8_t> cells;    // the readback, gridW x gridH x 4
  PatchSet patches;              // the input's pixels around the anchors, from the same readback
  double pictureTime = 0;        // frame clock of the frame whose picture it is, seconds
  int32_t gridW = 0, gridH = 0;
  int32_t frameW = 0, frameH = 0;
  bool restart = false;          // the grid changed or restarted: the history starts again
  double time = 0;               // frame clock, seconds
  float dt = 0;                  // frame step(s) to age by, s
  float motionSpan = -1;         // picture jobs: seconds since the picture followed last
  DetectConfig config;
  bool replaceAnchors = false;   // anchors set from outside: the stages start from these
  std::vector<Anchor> anchors;
  int32_t nextAnchorId = 1;

  // Ready to be refilled: no picture, nothing to age by; the storage stays.
  void reset() {
    picture = restart = replaceAnchors = false;
    dt = 0.0f;
    motionSpan = -1.0f;
  }
};

class DetectorWorker {
 public:
  DetectorWorker() = default;
  ~DetectorWorker();
  DetectorWorker(const DetectorWorker&) = delete;
  DetectorWorker& operator=(const DetectorWorker&) = delete;

  // Hands the job over (its vectors are swapped with spare ones, so the caller's job
  // comes back with storage to refill); starts the thread on first use.
  void post(DetectJob& job);
  // Swaps the newest finished result into `into`'s anchors, mask, coverage, picture
  // flags and counts; false when none finished since the last take. Never waits for
  // the stages.
  bool take(VisionCore& into);
  // Until every posted job has run (offline frames).
  void finish();
  // Stops and joins the thread; a later post starts it again on the same state.
  void stop();
  bool running() const { return thread_.joinable(); }

  // What the hand-over cost the GL thread so far (GL thread only): frames handed over,
  // hand-overs that found the worker holding the lock (for a swap of buffers), and
  // waits for the stages to finish (offline frames only).
  struct Stats {
    uint64_t handOvers = 0;
    uint64_t lockHeld = 0;
    uint64_t waits = 0;
  };
  const Stats& stats() const { return stats_; }

  // Tests only: called on the worker thread as each job starts, so a test can hold the
  // stages up the way a busy machine would. Set it while no job runs.
  std::function<void()> jobStarting;

 private:
  void loop();
  std::unique_lock<std::mutex> lockForHandOver();
  static void merge(DetectJob& older, DetectJob& newer);

  VisionCore core_;  // the stages' state: worker thread only (and after stop)

  std::mutex mutex_;
  std::condition_variable wake_;   // a job arrived, or stop
  std::condition_variable idle_;   // a job finished
  bool hasPending_ = false;
  bool busy_ = false;              // the worker is running a job
  bool stop_ = false;
  bool resultReady_ = false;
  DetectJob pending_;              // the job not yet taken up
  DetectJob running_;              // the job being run (worker thread)
  VisionCore result_;              // the newest finished result (only the fields take hands over)
  std::thread thread_;
  Stats stats_;                    // GL thread only
};

}  // namespace fx
