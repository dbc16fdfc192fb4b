// The detector's worker thread (see detector_worker.h).
#include "fx/vision/detector_worker.h"

#include <algorithm>
#include <utility>

#include "fx/thread_name.h"

namespace fx {

namespace {

// The fields a finished result carries, in one list: the two lists through `carry`
// (a copy out of the stages' state, a swap into the GL thread's), the rest copied.
template <typename Carry>
void carryResult(VisionCore& from, VisionCore& to, Carry carry) {
  carry(from.anchors, to.anchors);
  carry(from.mask, to.mask);
  carry(from.patchSeeds, to.patchSeeds);
  to.seedTime = from.seedTime;
  to.coverage = from.coverage;
  to.pictureFlat = from.pictureFlat;
  to.pictureCut = from.pictureCut;
  to.historyRestarted = from.historyRestarted;
  to.cutCount = from.cutCount;
  to.historyCount = from.historyCount;
  to.nextAnchorId = from.nextAnchorId;
}

}  // namespace

DetectorWorker::~DetectorWorker() { stop(); }

void DetectorWorker::merge(DetectJob& older, DetectJob& newer) {
  // The older job never runs: its ageing goes with the newer one, and so does its
  // picture when the newer brings none; a newer picture spans the older's time too.
  newer.dt += older.dt;
  if (older.picture) {
    if (newer.picture) {
      newer.motionSpan = std::min(newer.motionSpan + std::max(older.motionSpan, 0.0f), 1.0f);
      newer.restart = newer.restart || older.restart;
    } else {
      std::swap(newer.cells, older.cells);
      std::swap(newer.patches, older.patches);
      newer.pictureTime = older.pictureTime;
      newer.picture = true;
      newer.motionSpan = older.motionSpan;
      newer.restart = older.restart;
      newer.gridW = older.gridW;
      newer.gridH = older.gridH;
    }
  }
  if (older.replaceAnchors && !newer.replaceAnchors) {
    std::swap(newer.anchors, older.anchors);
    newer.replaceAnchors = true;
    newer.nextAnchorId = older.nextAnchorId;
  }
}

void DetectorWorker::post(DetectJob& job) {
  {
    std::unique_lock<std::mutex> lock = lockForHandOver();
    if (hasPending_) merge(pending_, job);
    std::swap(pending_, job);
    hasPending_ = true;
    if (!thread_.joinable()) {
      // The patch sets change hands every frame: each gets room for the most at once.
      for (PatchSet* p : {&pending_.patches, &running_.patches, &core_.patches, &core_.previousPatches})
        p->reserveFull();
      stop_ = false;
      thread_ = std::thread([this] { loop(); });
    }
  }
  wake_.notify_one();
  job.reset();  // the caller refills the job it got back
}

std::unique_lock<std::mutex> DetectorWorker::lockForHandOver() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    ++stats_.lockHeld;
    lock.lock();
  }
  return lock;
}

bool DetectorWorker::take(VisionCore& into) {
  ++stats_.handOvers;
  std::unique_lock<std::mutex> lock = lockForHandOver();
  if (!resultReady_) return false;
  carryResult(result_, into, [](auto& from, auto& to) { from.swap(to); });
  resultReady_ = false;
  return true;
}

void DetectorWorker::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto done = [this] { return (!hasPending_ && !busy_) || !thread_.joinable(); };
  if (!done()) ++stats_.waits;
  idle_.wait(lock, done);
}

void DetectorWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  thread_ = std::thread();
  hasPending_ = false;  // a job posted after the last frame is dropped with the thread
  busy_ = false;
  idle_.notify_all();
}

void DetectorWorker::loop() {
  nameThisThread("glyphbox-detect");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return hasPending_ || stop_; });
    if (stop_) return;
    std::swap(running_, pending_);
    pending_.reset();
    hasPending_ = false;
    busy_ = true;
    lock.unlock();
    if (jobStarting) jobStarting();

    DetectJob& job = running_;
    VisionCore& c = core_;
    if (job.replaceAnchors) {
      c.anchors.swap(job.anchors);
      c.nextAnchorId = job.nextAnchorId;
    }
    c.frameW = job.frameW;
    c.frameH = job.frameH;
    c.time = job.time;
    c.config = job.config;
    if (job.picture) {
      if (job.restart || job.gridW != c.gridW || job.gridH != c.gridH) c.restartGrid(job.gridW, job.gridH);
      c.cells.swap(job.cells);
      std::swap(c.patches, job.patches);
      c.pictureTime = job.pictureTime;
      c.hasData = true;
      c.updateBackground(job.time);
      c.buildMask(job.config);
      c.updateAnchors(job.dt, job.motionSpan);
    } else if (c.hasData) {
      c.ageAnchors(job.dt);
    }

    lock.lock();
    // The copies get the stages' capacity (room for the most anchors), so neither they
    // nor the lists they are swapped with grow in a later frame.
    carryResult(c, result_, [](auto& from, auto& to) {
      to.reserve(from.capacity());
      to.assign(from.begin(), from.end());
    });
    resultReady_ = true;
    busy_ = false;
    idle_.notify_all();
  }
}

}  // namespace fx
