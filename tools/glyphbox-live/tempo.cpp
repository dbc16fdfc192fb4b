// Tap tempo and bar phase.
#include "tools/glyphbox-live/tempo.h"

#include <algorithm>
#include <cmath>

namespace live {
namespace {
// Enough taps to even out a performer's timing, few enough to follow a change.
constexpr size_t kTapsKept = 8;
}  // namespace

double TapTempo::clampBpm(double bpm) {
  if (!std::isfinite(bpm)) return 120.0;
  return std::clamp(bpm, kMinBpm, kMaxBpm);
}

void TapTempo::tap(double now) {
  if (!taps.empty() && (now - taps.back() > kTapTimeout || now < taps.back())) {
    taps.clear();
    runTaps = 0;
  }
  taps.push_back(now);
  if (taps.size() > kTapsKept) taps.erase(taps.begin());
  ++runTaps;
  // Taps at 0, 0.5 and 1.0 s give 60 * 2 / 1.0 = 120 BPM. Equal times would divide by zero, so
  // they leave the tempo alone.
  if (taps.size() >= 2 && taps.back() > taps.front())
    tempo = clampBpm(60.0 * static_cast<double>(taps.size() - 1) / (taps.back() - taps.front()));
  originTime = now;
  originBeats = static_cast<double>((runTaps - 1) % kBeatsPerBar);
}

void TapTempo::setBpm(double bpm, double now) {
  // Must come before the origin and tempo change, as beatsAt() reads both.
  originBeats = std::fmod(beatsAt(now), static_cast<double>(kBeatsPerBar));
  if (originBeats < 0) originBeats += kBeatsPerBar;
  originTime = now;
  tempo = clampBpm(bpm);
}

double TapTempo::barPhase(double now) const {
  double bars = beatsAt(now) / kBeatsPerBar;
  double phase = bars - std::floor(bars);
  // A tiny negative position minus its floor of -1 can round to exactly 1.0, outside [0, 1).
  return phase >= 1.0 ? 0.0 : phase;
}

}  // namespace live
