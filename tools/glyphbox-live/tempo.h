// The beat glyphbox-live sends as a host does: a tempo in BPM and the phase within a
// 4-beat bar, set from a BPM field or by tapping. Pure arithmetic on the times the
// caller passes (seconds on one clock); no GL, no plugin calls.
#pragma once

#include <vector>

namespace live {

class TapTempo {
 public:
  static constexpr double kMinBpm = 20.0, kMaxBpm = 300.0;
  // A pause longer than this ends a run of taps; the next tap starts a new one.
  static constexpr double kTapTimeout = 2.0;
  static constexpr int kBeatsPerBar = 4;

  explicit TapTempo(double bpm = 120.0) : tempo(clampBpm(bpm)) {}

  // A tap lands on a beat: the first tap of a run on the bar's first beat, each
  // further tap on the next beat. From the second tap on, the tempo is the mean
  // interval of the run's latest taps.
  void tap(double now);
  // A typed tempo; the phase runs on from where it is now, without a jump.
  void setBpm(double bpm, double now);

  double bpm() const { return tempo; }
  // Position in the bar at `now`, in [0, 1): beat b of the bar starts at b / 4.
  double barPhase(double now) const;
  int beatInBar(double now) const { return static_cast<int>(barPhase(now) * kBeatsPerBar) % kBeatsPerBar; }
  // Taps in the current run (0 before the first tap or after a timeout at the next tap).
  int tapsInRun() const { return runTaps; }

  static double clampBpm(double bpm);

 private:
  double beatsAt(double now) const { return originBeats + (now - originTime) * tempo / 60.0; }

  double tempo;
  double originTime = 0.0;   // a moment whose beat count is originBeats
  double originBeats = 0.0;  // beats into the bar at originTime, 0..4
  std::vector<double> taps;  // the run's latest taps, oldest first
  int runTaps = 0;
};

}  // namespace live
