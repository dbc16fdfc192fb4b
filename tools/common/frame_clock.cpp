// The tools' frame clock and wall time.
#include "tools/common/frame_clock.h"

#include <atomic>
#include <chrono>

#include "fx/clock.h"
#include "fx/render_mode.h"

namespace toolkit {
namespace {
// The attached clock's time; atomic, as any thread of the plugin may read its clock.
std::atomic<double> gAttachedSeconds{0.0};
double attachedClock() { return gAttachedSeconds.load(std::memory_order_relaxed); }
}  // namespace

void FrameClock::attach() {
  gAttachedSeconds.store(seconds);
  fx::setClockSource(attachedClock);
  fx::setOfflineRendering(true);
  attached = true;
}

void FrameClock::detach() {
  if (!attached) return;
  fx::setClockSource(nullptr);
  fx::setOfflineRendering(false);
  attached = false;
}

double FrameClock::set(double s) {
  seconds = s;
  if (attached) gAttachedSeconds.store(seconds);
  return seconds;
}

float barPhase(double seconds, double bpm) { return static_cast<float>(seconds * bpm / 240.0); }

double wallSeconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point origin = Clock::now();
  return std::chrono::duration<double>(Clock::now() - origin).count();
}

}  // namespace toolkit
