// glyphbox-budget: the effect's cost per frame against two references, and where the
// time goes. The plugin is linked in and driven through plugMain on the render tool's
// built-in scene with every element kind at its largest amount; in the same process
// and on the same input, frame by frame in turn, the host also runs a shader
// pass-through plugin (glyphbox-passthrough, through the same host code) and copies
// the input with glBlitFramebuffer. Figures are medians of the GL thread's CPU time
// with llvmpipe single-threaded (LP_NUM_THREADS=0 unless --threads is given), which
// other processes' load does not move. The phases:
//   1. frame cost, draw calls, blocking calls, allocations and the detector's
//      hand-over (plain frames);
//   2. the plugin's own CPU on the host thread outside the GL driver (every GL call
//      timed);
//   3. the detector's worker thread, each size on its own;
//   4. per pass (each draw finished on its own, with samples-passed and
//      fragment-invocation queries);
//   5. adding a layer: instantiation, first frame, de-instantiation and memory per
//      instance at the first size (instance_cost.h).
// Linux only (it interposes GL symbols and glibc's allocator); a development tool.
//
// Sections: command line, frames, passes, figures, main.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "effect/glyphbox.h"
#include "fx/render_mode.h"
#include "hostkit/gl_context.h"
#include "hostkit/host.h"
#include "tools/common/command_line.h"
#include "tools/common/frame_clock.h"
#include "tools/common/params.h"
#include "tools/common/plugin.h"
#include "tools/glyphbox-budget/probe.h"

namespace {

// ---- command line -------------------------------------------------------------------

struct Options {
  int frames = 200;
  int warmup = 120;
  int passFrames = 30;
  int instances = 6;
  int threads = -1;  // llvmpipe threads; -1 = single-threaded (LP_NUM_THREADS=0)
  bool passesOnly = false;
  std::vector<std::pair<std::string, std::string>> sets;  // --set NAME=VALUE, after the defaults
  std::vector<std::pair<int, int>> sizes;
};

const char* const kUsage =
    "usage: glyphbox-budget [--frames N] [--warmup N] [--pass-frames N] [--passes-only] [--threads N]\n"
    "                       [--instances N] [--size WxH]... [--set NAME=VALUE]...\n"
    "  default: llvmpipe single-threaded, 1280x720 and 1920x1080, 200 frames after 120 warm-up\n";

// False on anything the usage does not show; a count below its least is raised to it.
bool parse(int argc, char** argv, Options& o) {
  const struct {
    const char* name;
    int* field;
    int least;
  } counts[] = {{"--frames", &o.frames, 10},
                {"--warmup", &o.warmup, 0},
                {"--pass-frames", &o.passFrames, 0},
                {"--instances", &o.instances, 0},
                {"--threads", &o.threads, 0}};
  std::vector<std::string> valueOptions = {"--set", "--size"};
  for (const auto& c : counts) valueOptions.push_back(c.name);
  std::vector<toolkit::ScannedOption> options;
  std::vector<std::string> positional;
  std::string error;
  if (!toolkit::scanCommandLine(argc, argv, valueOptions, {"--passes-only"}, &options, &positional, &error) ||
      !positional.empty())
    return false;
  for (const auto& [name, value] : options) {
    if (name == "--passes-only") {
      o.passesOnly = true;
    } else if (name == "--set") {
      std::pair<std::string, std::string> setting;
      if (!toolkit::parseSetting(name, value, &setting, &error)) return false;
      o.sets.push_back(setting);
    } else if (name == "--size") {
      int w = 0, h = 0;
      if (!toolkit::parseSize(name, value, &w, &h, &error) || w < 16 || h < 16 || w > 8192 || h > 8192) return false;
      o.sizes.push_back({w, h});
    } else {
      double n = 0;
      if (!toolkit::parseNumber(value, -1e9, 1e9, false, &n) || n != std::floor(n)) return false;
      for (const auto& c : counts)
        if (name == c.name) *c.field = std::max(c.least, static_cast<int>(n));
    }
  }
  if (o.sizes.empty()) o.sizes = {{1280, 720}, {1920, 1080}};
  return true;
}

// ---- frames -------------------------------------------------------------------------

// One frame of the per-pass phase, on its own so that an instruction-count profiler can
// collect exactly these frames (valgrind --tool=callgrind --toggle-collect='*perPassFrame*').
__attribute__((noinline, noipa)) FFResult perPassFrame(hostkit::Host& host, FFInstanceID id, const hostkit::InputTexture& in,
                                                const hostkit::OutputTarget& out) {
  const FFResult r = host.process(id, &in, out);
  budget::finish();
  return r;
}

// A plain frame of the effect with the host's wait (--toggle-collect='*effectFrame*').
__attribute__((noinline, noipa)) FFResult effectFrame(hostkit::Host& host, FFInstanceID id, const hostkit::InputTexture& in,
                                               const hostkit::OutputTarget& out) {
  const FFResult r = host.process(id, &in, out);
  budget::finish();
  return r;
}

// The reference plugin's frame, on its own for the same reason (--toggle-collect='*referenceFrame*').
__attribute__((noinline, noipa)) void referenceFrame(hostkit::Host& host, FFInstanceID id, const hostkit::InputTexture& in,
                                              const hostkit::OutputTarget& out) {
  host.process(id, &in, out);
  budget::finish();
}

glyphbox::Glyphbox& effectOf(FFInstanceID id) {
  // The in-process dispatcher hands the plugin object itself out as the instance id.
  return *static_cast<glyphbox::Glyphbox*>(reinterpret_cast<ffgl::CFFGLPlugin*>(id));
}

// ---- passes -------------------------------------------------------------------------

// The passes of a frame, in drawing order.
enum Pass { Analysis, Background, Blocks, Marks, Codes, Tags, OtherDraws, Rest, PassCount };
const char* const kPassNames[PassCount] = {"analysis (incl. readback)", "background", "blocks", "marks",
                                           "code labels", "tags", "other draws", "rest of the frame"};

bool hasUniform(GLuint program, const char* name) { return program != 0 && glGetUniformLocation(program, name) >= 0; }

// Which pass each measured draw belongs to: the analysis draws into its own grid,
// the background is the first thing drawn into the host framebuffer, the instanced
// draws are told apart by their programs' uniforms; the first text draw is the code
// labels unless the frame has none.
std::vector<Pass> classify(const std::vector<budget::DrawEvent>& events, GLuint hostFbo, const glyphbox::Glyphbox& fx) {
  std::vector<Pass> out;
  bool backgroundSeen = false;
  int textDraws = 0;
  for (const budget::DrawEvent& e : events) {
    Pass p = OtherDraws;
    if (e.kind == budget::DrawEvent::Readback || static_cast<GLuint>(e.drawFramebuffer) != hostFbo) {
      p = Analysis;
    } else if (!backgroundSeen && e.kind != budget::DrawEvent::Instanced) {
      p = Pass::Background;
      backgroundSeen = true;
    } else if (e.kind == budget::DrawEvent::Instanced) {
      if (hasUniform(e.program, "uAtlas")) {
        p = (textDraws == 0 && !fx.scratch().codeQuads.empty()) ? Codes : Tags;
        ++textDraws;
      } else if (hasUniform(e.program, "uAccent")) {
        p = Blocks;
      } else {
        p = Marks;
      }
    }
    out.push_back(p);
  }
  return out;
}

// ---- figures ------------------------------------------------------------------------

struct SizeRun {
  int w = 0, h = 0;
  FFInstanceID effect = nullptr, pass = nullptr;
  hostkit::InputTexture input;
  hostkit::OutputTarget outEffect, outPass, outBlit;
  GLuint readFbo = 0;
  std::vector<uint8_t> pixels;
  // phase 1
  std::vector<double> effectMs, passMs, blitMs;
  std::vector<long> draws, blocking, allocs, driverAllocs;
  fx::DetectorWorker::Stats handOverBefore, handOverAfter;
  // phase 2
  std::vector<double> ownMs, glCalls;
  int ownFrames = 0;
  // phase 3
  double workerMs = 0;
  // phase 4
  std::vector<double> passCpu[PassCount];
  std::vector<double> frameCpu;
  std::vector<double> fragments[PassCount], samples[PassCount], instances[PassCount];
};

struct Range {
  long lo = 0, hi = 0;
  double mean = 0;
};
Range range(const std::vector<long>& v) {
  Range r;
  if (v.empty()) return r;
  r.lo = *std::min_element(v.begin(), v.end());
  r.hi = *std::max_element(v.begin(), v.end());
  for (long x : v) r.mean += static_cast<double>(x);
  r.mean /= static_cast<double>(v.size());
  return r;
}

std::string fmt(const char* f, double a) {
  char b[64];
  std::snprintf(b, sizeof(b), f, a);
  return b;
}

std::string count(double v) {
  if (v < 0) return "-";
  char b[64];
  if (v >= 1e6)
    std::snprintf(b, sizeof(b), "%.2f M", v / 1e6);
  else
    std::snprintf(b, sizeof(b), "%.0f", v);
  return b;
}

}  // namespace

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Before the driver loads: with no rasteriser threads the GL thread does all the work.
  const std::string threads = o.threads < 0 ? "0" : std::to_string(o.threads);
  setenv("LP_NUM_THREADS", threads.c_str(), 1);

  std::string why;
  hostkit::GlContext* gl = hostkit::sharedContext(&why);
  if (!gl) {
    std::fprintf(stderr, "glyphbox-budget: no OpenGL context: %s\n", why.c_str());
    return 1;
  }
  toolkit::FrameClock clock(30.0);
  clock.attach();
  toolkit::PluginSession plugin;
  plugin.useLinked();
  if (!plugin.initialise()) {
    std::fprintf(stderr, "glyphbox-budget: the plugin refused to initialise\n");
    return 1;
  }
  hostkit::Host& host = plugin.host;
  budget::PassThrough reference;
  if (!reference.open(&why)) {
    std::fprintf(stderr, "glyphbox-budget: cannot load the pass-through plugin: %s\n", why.c_str());
    return 1;
  }
  // Every element kind at its largest amount, then --set.
  const std::vector<hostkit::ParamInfo>& table = plugin.parameters();
  std::vector<std::pair<std::string, std::string>> settings = budget::largestAmounts();
  for (const auto& nv : o.sets) {
    if (toolkit::findParameter(table, nv.first) < 0) {
      std::fprintf(stderr, "glyphbox-budget: no parameter \"%s\"\n", nv.first.c_str());
      return 1;
    }
    settings.push_back(nv);
  }
  std::vector<toolkit::ParamValue> values;
  if (!toolkit::resolveSettings(table, settings, &values, &why)) {
    std::fprintf(stderr, "glyphbox-budget: %s\n", why.c_str());
    return 1;
  }

  std::vector<SizeRun> runs(o.sizes.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    SizeRun& r = runs[k];
    r.w = o.sizes[k].first;
    r.h = o.sizes[k].second;
    r.outEffect.ensure(r.w, r.h);
    r.outPass.ensure(r.w, r.h);
    r.outBlit.ensure(r.w, r.h);
    r.effect = host.instantiate(static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
    r.pass = reference.plugin.host.instantiate(static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
    if (!r.effect || !r.pass) {
      std::fprintf(stderr, "glyphbox-budget: instantiation failed at %dx%d\n", r.w, r.h);
      return 1;
    }
    if (!plugin.apply(r.effect, values, &why)) {
      std::fprintf(stderr, "glyphbox-budget: %s\n", why.c_str());
      return 1;
    }
    glGenFramebuffers(1, &r.readFbo);
  }
  budget::wrapGl();

  enum Phase { Warmup, Cost, Own, Worker, PerPassWarmup, PerPass };
  auto frame = [&](SizeRun& r, int i, Phase phase) {
    // Warm-up frames wait for every glyph; measured frames run live, never waiting.
    fx::setOfflineRendering(phase == Warmup || phase == PerPassWarmup);
    budget::sceneFrame(r.w, r.h, i, r.pixels);
    r.input.upload(r.pixels.data(), static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
    host.setBeat(r.effect, 120.0f, toolkit::barPhase(clock.now(), 120.0));
    budget::finish();

    // The effect.
    const long switches0 = budget::contextSwitches();
    budget::beginPlugin();
    const uint64_t k0 = budget::ticks();
    const double c0 = budget::threadCpuMs();
    FFResult res;
    uint64_t k1;
    if (phase == Cost || phase == PerPass) {
      // The host's own wait is part of the frame: llvmpipe's remaining work lands there.
      res = phase == Cost ? effectFrame(host, r.effect, r.input, r.outEffect)
                          : perPassFrame(host, r.effect, r.input, r.outEffect);
      k1 = budget::ticks();
    } else {
      res = host.process(r.effect, &r.input, r.outEffect);
      k1 = budget::ticks();
      budget::finish();
    }
    budget::Calls calls = budget::endPlugin();
    const bool unswitched = budget::contextSwitches() == switches0;
    const double c2 = budget::threadCpuMs();
    if (res != FF_SUCCESS) {
      std::fprintf(stderr, "glyphbox-budget: frame %d failed at %dx%d\n", i, r.w, r.h);
      std::exit(1);
    }
    if (phase == Cost) {
      r.effectMs.push_back(c2 - c0);
      r.draws.push_back(calls.draws);
      r.blocking.push_back(calls.blocking);
      r.allocs.push_back(calls.allocs);
      r.driverAllocs.push_back(calls.driverAllocs);
    } else if (phase == Own) {
      // Only frames that kept the processor throughout: their ticks are CPU time.
      if (unswitched) {
        const double perMs = budget::ticksPerMs();
        const double own = static_cast<double>(k1 - k0) - static_cast<double>(calls.glTicks) -
                           static_cast<double>(calls.glCalls) * budget::wrapperTicks();
        r.ownMs.push_back(own / perMs);
      }
      r.glCalls.push_back(static_cast<double>(calls.glCalls));
      ++r.ownFrames;
    } else if (phase == PerPass) {
      const auto& ev = budget::drawEvents();
      const std::vector<Pass> p = classify(ev, r.outEffect.fbo, effectOf(r.effect));
      double cpu[PassCount] = {}, frag[PassCount] = {}, samp[PassCount] = {}, inst[PassCount] = {};
      bool fragKnown = true;
      for (size_t k = 0; k < ev.size(); ++k) {
        cpu[p[k]] += ev[k].cpuMs;
        if (ev[k].kind == budget::DrawEvent::Readback) continue;
        if (ev[k].fragments < 0) fragKnown = false;
        frag[p[k]] += static_cast<double>(ev[k].fragments);
        samp[p[k]] += static_cast<double>(ev[k].samples);
        if (ev[k].kind == budget::DrawEvent::Instanced) inst[p[k]] += static_cast<double>(ev[k].instances);
      }
      double drawn = 0;
      for (int k = 0; k < Rest; ++k) drawn += cpu[k];
      cpu[Rest] = (c2 - c0) - drawn;
      r.frameCpu.push_back(c2 - c0);
      for (int k = 0; k < PassCount; ++k) {
        r.passCpu[k].push_back(cpu[k]);
        r.fragments[k].push_back(fragKnown ? frag[k] : -1.0);
        r.samples[k].push_back(samp[k]);
        r.instances[k].push_back(inst[k]);
      }
    }

    // The shader pass-through plugin on the same input, through the same host code.
    budget::finish();
    const double p0 = budget::threadCpuMs();
    if (phase == Cost) {
      referenceFrame(reference.plugin.host, r.pass, r.input, r.outPass);
    } else {
      reference.plugin.host.process(r.pass, &r.input, r.outPass);
      budget::finish();
    }
    const double p1 = budget::threadCpuMs();

    // The host copying the input itself.
    const double b0 = budget::threadCpuMs();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r.readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r.input.id, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, r.outBlit.fbo);
    glBlitFramebuffer(0, 0, r.w, r.h, 0, 0, r.w, r.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    budget::finish();
    const double b1 = budget::threadCpuMs();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (phase == Cost) {
      r.passMs.push_back(p1 - p0);
      r.blitMs.push_back(b1 - b0);
    }
  };

  int i = 0;
  auto runPhase = [&](Phase phase, int n) {
    for (int k = 0; k < n; ++k, ++i) {
      clock.seek(i);
      for (SizeRun& r : runs) frame(r, i, phase);
    }
  };
  runPhase(Warmup, o.warmup);
  if (!o.passesOnly) {
    for (SizeRun& r : runs) r.handOverBefore = effectOf(r.effect).analyzer().worker.stats();
    runPhase(Cost, o.frames);
    for (SizeRun& r : runs) r.handOverAfter = effectOf(r.effect).analyzer().worker.stats();
    budget::setTimeGlCalls(true);
    runPhase(Own, std::max(o.frames / 2, 10));
    budget::setTimeGlCalls(false);
    // Each size on its own, so that only its worker has jobs.
    for (SizeRun& r : runs) {
      const int n = std::max(o.frames / 2, 10);
      const double w0 = budget::namedThreadsCpuMs("glyphbox-detect");
      for (int k = 0; k < n; ++k, ++i) {
        clock.seek(i);
        frame(r, i, Worker);
      }
      r.workerMs = (budget::namedThreadsCpuMs("glyphbox-detect") - w0) / n;
    }
  }
  budget::setPerDraw(true);
  // The queries make llvmpipe compile other shader variants: not in the figures.
  runPhase(PerPassWarmup, o.passFrames > 0 ? 3 : 0);
  runPhase(PerPass, o.passFrames);
  budget::setPerDraw(false);

  // ---- tables -----------------------------------------------------------------------
  std::printf("glyphbox-budget: llvmpipe %s; built-in scene, every element kind at its largest amount;\n",
              o.threads < 0 ? "single-threaded (LP_NUM_THREADS=0)" : ("with LP_NUM_THREADS=" + threads).c_str());
  std::printf("%d frames after %d warm-up; medians of the GL thread's CPU time%s. The effect and both references\n"
              "run in turn on the same input, frame by frame, in one process.\n\n",
              o.frames, o.warmup, o.threads < 0 ? " (all of llvmpipe's work)" : " (without llvmpipe's own threads)");
  if (!o.passesOnly) {
    std::printf("| measure |");
    for (const SizeRun& r : runs) std::printf(" %dx%d |", r.w, r.h);
    std::printf("\n|---|");
    for (size_t k = 0; k < runs.size(); ++k) std::printf("---|");
    std::printf("\n");
    auto row = [&](const char* name, auto cell) {
      std::printf("| %s |", name);
      for (SizeRun& r : runs) std::printf(" %s |", cell(r).c_str());
      std::printf("\n");
    };
    row("frame: the effect", [](SizeRun& r) { return fmt("%.2f ms", budget::median(r.effectMs)); });
    row("frame: shader pass-through plugin (full-screen textured triangle, same host)",
        [](SizeRun& r) { return fmt("%.2f ms", budget::median(r.passMs)); });
    row("frame: glBlitFramebuffer of the input by the host (a copy, no shader)",
        [](SizeRun& r) { return fmt("%.2f ms", budget::median(r.blitMs)); });
    row("effect / shader pass-through", [](SizeRun& r) {
      return fmt("%.2fx", budget::median(r.effectMs) / std::max(budget::median(r.passMs), 1e-9));
    });
    row("effect / blit", [](SizeRun& r) {
      return fmt("%.1fx", budget::median(r.effectMs) / std::max(budget::median(r.blitMs), 1e-9));
    });
    // No frame kept the processor throughout (a busy machine): no figure rather than 0.
    auto ownMs = [](const std::vector<double>& v) {
      return v.empty() ? std::string("n/a (no frame without a context switch)") : fmt("%.3f ms", budget::median(v));
    };
    row("host thread: the plugin's own CPU outside GL calls (the detector's hand-over included)",
        [&](SizeRun& r) { return ownMs(r.ownMs); });
    row("  frames the row above is taken over (those without a context switch)", [](SizeRun& r) {
      return std::to_string(r.ownMs.size()) + " of " + std::to_string(r.ownFrames);
    });
    row("detector worker: CPU per frame on its own thread (background, mask, anchors)",
        [](SizeRun& r) { return fmt("%.3f ms", r.workerMs); });
    row("hand-over: waits for the worker's stages (live frames)", [](SizeRun& r) {
      return std::to_string(r.handOverAfter.waits - r.handOverBefore.waits) + " in " +
             std::to_string(r.handOverAfter.handOvers - r.handOverBefore.handOvers) + " frames";
    });
    row("hand-over: the worker's lock found held (while it swaps buffers)", [](SizeRun& r) {
      return std::to_string(r.handOverAfter.lockHeld - r.handOverBefore.lockHeld) + " in " +
             std::to_string(r.handOverAfter.handOvers - r.handOverBefore.handOvers) + " frames";
    });
    row("GL calls per frame", [](SizeRun& r) { return fmt("%.0f", budget::median(r.glCalls)); });
    row("GL draw calls per frame (blits included)", [](SizeRun& r) {
      const Range x = range(r.draws);
      return std::to_string(x.lo) + " to " + std::to_string(x.hi);
    });
    row("blocking GL calls per frame (glFinish, waits with a timeout, reads into memory)", [](SizeRun& r) {
      const Range x = range(r.blocking);
      return std::to_string(x.lo) + " to " + std::to_string(x.hi);
    });
    row("heap allocations per frame by the plugin (GL thread)", [](SizeRun& r) {
      const Range x = range(r.allocs);
      return fmt("mean %.2f", x.mean) + ", " + std::to_string(x.lo) + " to " + std::to_string(x.hi);
    });
    row("heap allocations per frame inside the GL driver, for the plugin's calls", [](SizeRun& r) {
      const Range x = range(r.driverAllocs);
      return fmt("mean %.0f", x.mean) + ", " + std::to_string(x.lo) + " to " + std::to_string(x.hi);
    });
  }

  if (o.passFrames > 0) {
    std::printf("\nPer pass: each draw finished on its own (glFinish before and after), %d frames, medians;\n"
                "fragment-shader invocations from pipeline-statistics queries%s, pixels written from\n"
                "samples-passed queries. The split flushes cost time of their own, so the total is above\n"
                "the plain frame's.\n",
                o.passFrames, budget::fragmentCounts() ? "" : " (not offered by this driver)");
    for (SizeRun& r : runs) {
      const double total = budget::median(r.frameCpu);
      std::printf("\n| %dx%d pass | CPU | share | fragment invocations | pixels written | instances |\n", r.w, r.h);
      std::printf("|---|---|---|---|---|---|\n");
      for (int k = 0; k < PassCount; ++k) {
        const double c = budget::median(r.passCpu[k]);
        if (k == OtherDraws && c == 0.0) continue;
        const bool drawn = k != Rest;
        std::printf("| %s | %.2f ms | %.0f %% | %s | %s | %s |\n", kPassNames[k], c, 100.0 * c / std::max(total, 1e-9),
                    drawn ? count(budget::median(r.fragments[k])).c_str() : "",
                    drawn ? count(budget::median(r.samples[k])).c_str() : "",
                    drawn && k != Analysis && k != Pass::Background ? count(budget::median(r.instances[k])).c_str() : "");
      }
      std::printf("| whole frame | %.2f ms | | | | |\n", total);
    }
  }

  for (SizeRun& r : runs) {
    host.deinstantiate(r.effect);
    r.effect = nullptr;
    reference.plugin.host.deinstantiate(r.pass);
    glDeleteFramebuffers(1, &r.readFbo);
    r.input.release();
    r.outEffect.release();
    r.outPass.release();
    r.outBlit.release();
  }
  // Adding a layer, with no other instance of the effect left in the context (and a
  // clock of its own).
  clock.detach();
  if (o.instances > 1) {
    budget::setTimeGlCalls(false);
    const int w = runs[0].w, h = runs[0].h;
    const budget::InstanceCost c = budget::measureInstances(host, w, h, o.instances, 30);
    if (!c.failed.empty()) {
      std::fprintf(stderr, "glyphbox-budget: adding layers: %s\n", c.failed.c_str());
      return 1;
    }
    auto range = [](const std::vector<double>& v) {
      if (v.empty()) return std::string("-");
      return fmt("median %.2f ms", budget::median(v)) + fmt(", most %.2f ms", *std::max_element(v.begin(), v.end()));
    };
    std::printf("\nAdding a layer at %dx%d: %d instances one after another, each warmed by 30 live frames;\n"
                "CPU time of the host's GL thread (llvmpipe's work included), wall time where threads are joined.\n\n",
                w, h, o.instances);
    std::printf("| measure | value |\n|---|---|\n");
    std::printf("| instantiation, first instance in the context (builds the programs) | %.2f ms |\n",
                c.firstInstanceCpuMs);
    std::printf("| instantiation, 2nd to %dth instance (CPU) | %s |\n", o.instances, range(c.laterInstanceCpuMs).c_str());
    std::printf("| instantiation, 2nd to %dth instance (wall) | %s |\n", o.instances,
                range(c.laterInstanceWallMs).c_str());
    std::printf("| first frame of the 2nd to %dth instance | %s |\n", o.instances, range(c.firstFrameCpuMs).c_str());
    std::printf("| steady frame (first instance, once warm) | %.2f ms |\n", c.steadyFrameCpuMs);
    std::printf("| first frame / steady frame (median) | %.2fx |\n",
                budget::median(c.firstFrameCpuMs) / std::max(c.steadyFrameCpuMs, 1e-9));
    std::printf("| de-instantiation (CPU), every instance | %s |\n", range(c.deinstantiateCpuMs).c_str());
    std::printf("| de-instantiation (wall, threads joined), every instance | %s |\n",
                range(c.deinstantiateWallMs).c_str());
    std::printf("| resident memory per further instance (CPU and llvmpipe's GL storage) | %.2f MB |\n",
                c.laterInstanceMB);
  }
  plugin.deinitialise();
  reference.plugin.deinitialise();
  return 0;
}
