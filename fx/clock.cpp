// monotonicSeconds: the steady clock since its first call, or the source a tool set.
#include "fx/clock.h"

#include <atomic>
#include <chrono>

namespace fx {
namespace {
std::atomic<ClockSource> gSource{nullptr};

double steadySeconds() {
  using Clock = std::chrono::steady_clock;
  // Function-local static: the first call fixes the origin, thread-safely.
  static const Clock::time_point origin = Clock::now();
  return std::chrono::duration<double>(Clock::now() - origin).count();
}
}  // namespace

double monotonicSeconds() {
  ClockSource s = gSource.load(std::memory_order_acquire);
  return s ? s() : steadySeconds();
}

void setClockSource(ClockSource source) { gSource.store(source, std::memory_order_release); }

}  // namespace fx
