// glyphbox-budget: the effect's cost per frame, printed as one table. The plugin is
// linked in and driven through plugMain at 1280x720 with every element kind on, after
// a warm-up; GL entry points are wrapped to count draw calls and blocking calls made
// inside the plugin, heap allocations are counted on the GL thread (operator new and
// malloc-family calls of the plugin's own code apart from those inside the GL driver),
// and the GL thread's CPU time and llvmpipe's wall time per frame are measured against
// a plain pass-through. Linux only (it interposes GL symbols and glibc's allocator); a
// development tool, not part of the plugin.
#include <GL/glew.h>
#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fx/clock.h"
#include "fx/render_mode.h"
#include "fx/hash.h"
#include "host/plugin_entry.h"
#include "hostkit/gl_context.h"
#include "hostkit/host.h"

namespace {

// ---- counters, active only while the plugin handles a frame ----------------------
// Per thread: only the GL thread sets it, so allocations of the glyph worker and of
// llvmpipe's threads are not counted as the frame's.
thread_local bool gInPlugin = false;
long gDraws = 0, gBlocking = 0, gAllocs = 0, gDriverAllocs = 0;

PFNGLDRAWARRAYSINSTANCEDPROC realDrawArraysInstanced = nullptr;
PFNGLDRAWELEMENTSINSTANCEDPROC realDrawElementsInstanced = nullptr;
PFNGLCLIENTWAITSYNCPROC realClientWaitSync = nullptr;
PFNGLGETBUFFERSUBDATAPROC realGetBufferSubData = nullptr;

void GLAPIENTRY countDrawArraysInstanced(GLenum m, GLint f, GLsizei c, GLsizei n) {
  if (gInPlugin) ++gDraws;
  realDrawArraysInstanced(m, f, c, n);
}
void GLAPIENTRY countDrawElementsInstanced(GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n) {
  if (gInPlugin) ++gDraws;
  realDrawElementsInstanced(m, c, t, i, n);
}
GLenum GLAPIENTRY countClientWaitSync(GLsync s, GLbitfield flags, GLuint64 timeout) {
  if (gInPlugin && timeout != 0) ++gBlocking;
  return realClientWaitSync(s, flags, timeout);
}
void GLAPIENTRY countGetBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data) {
  if (gInPlugin) ++gBlocking;  // a synchronous copy out of a buffer
  realGetBufferSubData(target, offset, size, data);
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// GL 1.1 entry points are plain symbols: these definitions take the calls made from
// this program (the plugin is linked in) and forward them.
extern "C" {
void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  static auto real = next<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  if (gInPlugin) ++gDraws;
  real(mode, first, count);
}
void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  static auto real = next<void (*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
  if (gInPlugin) ++gDraws;
  real(mode, count, type, indices);
}
void glFinish() {
  static auto real = next<void (*)()>("glFinish");
  if (gInPlugin) ++gBlocking;
  real();
}
void glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data) {
  static auto real = next<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels");
  if (gInPlugin) {
    GLint pack = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    if (pack == 0) ++gBlocking;  // into client memory: waits for the GPU
  }
  real(x, y, w, h, format, type, data);
}
}

// The malloc family, taken from glibc through its own entry points so that every call
// of the process passes here. A call whose return address lies in this program's code
// comes from the plugin (linked in); any other comes from a library, in practice the
// GL driver working for a GL call of the plugin.
extern "C" {
extern const char __executable_start[];
extern const char etext[];
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
inline void countMalloc(const void* caller) {
  if (!gInPlugin) return;
  const char* c = static_cast<const char*>(caller);
  if (c >= __executable_start && c < etext)
    ++gAllocs;
  else
    ++gDriverAllocs;
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  countMalloc(__builtin_return_address(0));
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  countMalloc(__builtin_return_address(0));
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  countMalloc(__builtin_return_address(0));
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  countMalloc(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  countMalloc(__builtin_return_address(0));
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  countMalloc(__builtin_return_address(0));
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

void* operator new(std::size_t size) {
  if (gInPlugin) ++gAllocs;
  if (void* p = __libc_malloc(size ? size : 1)) return p;  // counted once, here
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

double gClipTime = 0.0;
double clipClock() { return gClipTime; }

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double wallMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A textured room and a bright, checkered figure walking across it.
void sceneFrame(int w, int h, int i, std::vector<uint8_t>& px) {
  px.resize(static_cast<size_t>(w) * h * 4);
  const int side = h / 3;
  const int x0 = (i * 4) % (w + side) - side, y0 = h / 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      if (x >= x0 && x < x0 + side && y >= y0 && y < y0 + side) {
        const bool c = ((x - x0) / 12 + (y - y0) / 12) % 2 == 0;
        p[0] = c ? 250 : 200, p[1] = c ? 235 : 110, p[2] = c ? 210 : 40;
      } else {
        const uint32_t n = fx::lowbias32(static_cast<uint32_t>((x / 24) * 7919 + (y / 24) * 104729));
        const int v = 30 + static_cast<int>(n % 50);
        p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v + 4), p[2] = static_cast<uint8_t>(v + 10);
      }
      p[3] = 255;
    }
}

struct Stats {
  double mean = 0, p99 = 0;
};
Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  std::sort(v.begin(), v.end());
  s.p99 = v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(v.size()))) - 1)];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const int W = 1280, H = 720;
  std::string why;
  hostkit::GlContext* gl = hostkit::sharedContext(&why);
  if (!gl) {
    std::fprintf(stderr, "glyphbox-budget: no OpenGL context: %s\n", why.c_str());
    return 1;
  }
  fx::setClockSource(clipClock);
  fx::setOfflineRendering(true);
  hostkit::PluginLibrary lib;
  lib.useInProcess(host::inProcessPlugMain(), host::inProcessSetLogCallback());
  hostkit::Host host(lib);
  host.installLogCallback();
  hostkit::OutputTarget out;
  out.ensure(W, H);
  FFInstanceID inst = host.instantiate(W, H);
  if (!inst) {
    std::fprintf(stderr, "glyphbox-budget: instantiation failed\n");
    return 1;
  }
  // Wrapped after instantiation: the plugin loads the GL entry points again then.
  realDrawArraysInstanced = __glewDrawArraysInstanced;
  realDrawElementsInstanced = __glewDrawElementsInstanced;
  realClientWaitSync = __glewClientWaitSync;
  realGetBufferSubData = __glewGetBufferSubData;
  __glewDrawArraysInstanced = countDrawArraysInstanced;
  __glewDrawElementsInstanced = countDrawElementsInstanced;
  __glewClientWaitSync = countClientWaitSync;
  __glewGetBufferSubData = countGetBufferSubData;

  // Every element kind at its largest amount.
  auto set = [&](const char* name, float v) { host.setFloat(inst, static_cast<uint32_t>(host.findParameter(name)), v); };
  set("Density", 1.0f);
  for (const char* n : {"Blocks", "Circles", "Lines", "Tags", "Codes", "Dots"}) set(n, 2.0f);
  set("Detect", 2.0f);  // "Bright": the figure

  hostkit::InputTexture input;
  std::vector<uint8_t> px;
  std::vector<double> cpu, effectWall, passWall;
  std::vector<long> draws, blocking, allocs, driverAllocs;
  GLuint readFbo = 0;
  glGenFramebuffers(1, &readFbo);
  const int warmup = 240;
  for (int i = 0; i < warmup + frames; ++i) {
    sceneFrame(W, H, i, px);
    input.upload(px.data(), W, H);
    host.setBeat(inst, 120.0f, static_cast<float>(std::fmod(gClipTime * 0.5, 1.0)));
    glFinish();
    gDraws = gBlocking = gAllocs = gDriverAllocs = 0;
    const double c0 = threadCpuMs(), w0 = wallMs();
    gInPlugin = true;
    const FFResult r = host.process(inst, &input, out);
    gInPlugin = false;
    const double c1 = threadCpuMs();
    glFinish();  // the host's own wait, so llvmpipe's work is in the wall time
    const double w1 = wallMs();
    if (r != FF_SUCCESS) {
      std::fprintf(stderr, "glyphbox-budget: frame %d failed\n", i);
      return 1;
    }
    // The same input passed through by the host itself.
    const double p0 = wallMs();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input.id, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, out.fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFinish();
    const double p1 = wallMs();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (i >= warmup) {
      cpu.push_back(c1 - c0);
      effectWall.push_back(w1 - w0);
      passWall.push_back(p1 - p0);
      draws.push_back(gDraws);
      blocking.push_back(gBlocking);
      allocs.push_back(gAllocs);
      driverAllocs.push_back(gDriverAllocs);
    }
    gClipTime += 1.0 / 30.0;
  }
  const Stats c = stats(cpu), e = stats(effectWall), p = stats(passWall);
  const auto minmax = [](const std::vector<long>& v) {
    return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  const auto mean = [](const std::vector<long>& v) {
    double sum = 0;
    for (long x : v) sum += static_cast<double>(x);
    return sum / static_cast<double>(v.size());
  };
  const auto d = minmax(draws), b = minmax(blocking), a = minmax(allocs), m = minmax(driverAllocs);

  std::printf("| measure (1280x720, every element kind, %d frames after %d warm-up) | value |\n", frames, warmup);
  std::printf("|---|---|\n");
  std::printf("| GL draw calls per frame | %ld to %ld |\n", d.first, d.second);
  std::printf("| blocking GL calls per frame (glFinish, waits with a timeout, reads into memory) | %ld to %ld |\n",
              b.first, b.second);
  std::printf("| heap allocations per frame by the plugin (GL thread; operator new and malloc family) | "
              "mean %.2f, %ld to %ld |\n",
              mean(allocs), a.first, a.second);
  std::printf("| heap allocations per frame inside the GL driver for the plugin's GL calls | mean %.1f, %ld to %ld |\n",
              mean(driverAllocs), m.first, m.second);
  std::printf("| CPU time per frame on the GL thread | mean %.2f ms, p99 %.2f ms |\n", c.mean, c.p99);
  std::printf("| llvmpipe frame time: effect / pass-through | %.2f ms / %.2f ms = %.1fx |\n", e.mean, p.mean,
              p.mean > 0 ? e.mean / p.mean : 0.0);
  host.deinstantiate(inst);
  host.deinitialise();
  glDeleteFramebuffers(1, &readFbo);
  input.release();
  out.release();
  return 0;
}
