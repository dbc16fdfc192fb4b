// The measuring side of glyphbox-budget and of the frame benchmark: what the plugin
// does on the GL thread while it handles a frame. Linking this file into a program
// replaces the malloc family, operator new and the GL entry points the plugin calls
// with counting versions (Linux and glibc only), so it goes only into measuring
// programs, never into the plugin. Every figure is the GL thread's own: with llvmpipe
// single-threaded (LP_NUM_THREADS=0, set before the first context) the driver's
// rasterising and shading happen on that thread too, so thread CPU time is the frame's
// whole cost and other processes' load does not move it.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/host.h"
#include "tools/common/plugin.h"
#include "tools/glyphbox-budget/instance_cost.h"  // threadCpuMs, median

namespace budget {

// The processor's time-stamp counter, and its rate (measured against the monotonic
// clock since the first call): a clock cheap enough to bracket every GL call.
uint64_t ticks();
double ticksPerMs();
// Context switches of this thread so far (voluntary and not): a span with none ran
// on the processor from start to end, so its tick count is CPU time.
long contextSwitches();

// What happened on the GL thread between beginPlugin and endPlugin.
struct Calls {
  long draws = 0;         // draw calls of every kind, and framebuffer blits
  long blocking = 0;      // glFinish, fence waits with a timeout, reads into client memory
  long allocs = 0;        // operator new and the malloc family outside GL calls: the plugin
  long driverAllocs = 0;  // the same inside GL calls: the GL driver at work
  long glCalls = 0;       // GL calls
  uint64_t glTicks = 0;   // ticks inside GL calls (while timing them), the timing's own share taken out
};

void beginPlugin();
Calls endPlugin();

// Puts the counting GL entry points in place. Call after every plugin of the process
// has initialised GL: each plugin's GLEW initialisation loads the pointers again.
void wrapGl();

// Times every GL call with the tick counter (to separate the plugin's own CPU from the
// driver's). Adds two counter reads per call: the share inside the calls is taken out
// of glTicks, the share outside is wrapperTicks() per call.
void setTimeGlCalls(bool on);
double wrapperTicks();

// One measured draw (per-draw mode): the GPU work of that draw alone, between two
// glFinish calls, with the queries the driver offers.
struct DrawEvent {
  enum Kind { Arrays, Instanced, Blit, Readback } kind = Arrays;
  GLuint program = 0;          // program in use
  GLint drawFramebuffer = 0;   // framebuffer drawn into
  long vertices = 0;           // per instance
  long instances = 0;
  double cpuMs = 0.0;          // CPU time of the draw and its completion
  long long fragments = -1;    // fragment-shader invocations; -1 when not offered
  long long samples = -1;      // samples that passed (pixels written); -1 when not offered
};
// Per-draw mode: every draw, blit and readback of the plugin is finished on its own.
// Only for the per-pass table: the extra flushes cost time of their own.
void setPerDraw(bool on);
const std::vector<DrawEvent>& drawEvents();  // of the latest beginPlugin .. endPlugin
bool fragmentCounts();                       // pipeline-statistics queries available

// glFinish without counting it as the plugin's.
void finish();

// The reference plugin: a shader pass-through built next to this tool.
struct PassThrough {
  toolkit::PluginSession plugin;
  bool open(std::string* why);
};

// The built-in scene of the render tool: frame i at w x h, premultiplied RGBA, row 0 on top.
void sceneFrame(int w, int h, int i, std::vector<uint8_t>& pixels);

}  // namespace budget
