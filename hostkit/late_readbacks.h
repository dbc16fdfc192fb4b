// hostkit: a GPU that is behind. A busy GPU finishes a frame's work one to a few
// frames after it was queued, and not at an even pace; a software rasteriser finishes
// everything at once. This gate makes the plugin's own fences report "not yet" for a
// number of the host's frames after they were queued, through the same GL entry points
// the plugin calls: its readback code runs unchanged, only the driver's answer is late.
//
// How: the plugin reaches glFenceSync, glClientWaitSync and glDeleteSync through
// GLEW's function pointers; where the plugin and the host share one GLEW library (the
// Linux build, or a plugin linked into the host), the gate puts its own functions in
// those pointers while it is on. A plugin that carries its own GLEW (the Windows DLL)
// is not reached, and its readbacks come as the driver gives them.
//
// Fences are released in the order they were queued, as a GPU completes its work in
// order: a fence never signals before one queued ahead of it. Single-threaded, like Host.
#pragma once

#include <cstdint>

namespace hostkit {

struct LateReadbacks {
  // Frames a fence is held after the frame that queued it. A fence queued in frame k
  // can signal first in frame k + holdFrames; 0 leaves the driver's own timing.
  int holdFrames = 0;
  // Nonzero: each fence is held its own number of frames, 1 to maxHoldFrames, drawn
  // from an xorshift stream of this seed (holdFrames is then unused).
  uint32_t irregularSeed = 0;
  int maxHoldFrames = 3;

  bool on() const { return holdFrames > 0 || irregularSeed != 0; }
};

namespace fencegate {
// Called by Host at the start of every frame it hands the plugin: the frame count moves
// on and the gate's functions are (re)placed in GLEW's pointers while `mode` is on (a
// glewInit in between puts the driver's back), or taken out when it is off.
void beginFrame(const LateReadbacks& mode);
// Takes the gate's functions out and forgets every fence; the next frame starts anew.
void reset();
// Fences the gate answered "not yet" for so far, since the last reset.
uint64_t heldAnswers();
}  // namespace fencegate

}  // namespace hostkit
