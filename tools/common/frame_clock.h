// Time in the tools, and in the tests' in-process plugin. A frame clock: frame i is at
// i / fps seconds however fast the frames are drawn, and the build of the plugin linked
// into the program can be handed it in place of its steady clock (fx::setClockSource),
// with offline rendering, so that a run gives the same frames every time. The bar
// phase a host sends for a steady tempo. And the tools' own wall time, for progress,
// frame caps and figures, which never reaches the plugin.
#pragma once

#include <cstdint>

namespace toolkit {

class FrameClock {
 public:
  explicit FrameClock(double fps) : fps(fps) {}
  ~FrameClock() { detach(); }
  FrameClock(const FrameClock&) = delete;
  FrameClock& operator=(const FrameClock&) = delete;

  // The linked plugin reads this clock from now on, and renders offline: it waits for
  // its workers within each frame (fx/render_mode.h). The clock source is a plain
  // function pointer, so its time is process-wide: one clock attached at a time.
  void attach();
  // The steady clock and live rendering again; nothing when not attached.
  void detach();

  // Moves to frame `index` and returns its time, which an attached plugin now reads.
  double seek(int64_t index) { return set(timeOf(index)); }
  // Moves to a time of the caller's own (a test that steps by hand); returns it.
  double set(double seconds);
  double timeOf(int64_t index) const { return static_cast<double>(index) / fps; }
  double now() const { return seconds; }

 private:
  double fps;
  double seconds = 0.0;
  bool attached = false;
};

// The bar phase of a steady tempo (4 beats to the bar) at `seconds`: bars since 0,
// not wrapped; the plugin keeps the fraction. 2 s at 120 BPM: 1.0.
float barPhase(double seconds, double bpm);

// Seconds on the steady clock since the tool first asked.
double wallSeconds();

}  // namespace toolkit
