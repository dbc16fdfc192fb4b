// See probe.h. Two kinds of interposition, all active only on the GL thread between
// beginPlugin and endPlugin:
//  - the malloc family and operator new, told apart by where they happen: inside a GL
//    call (the GL driver at work) or outside (the plugin, linked into this program);
//  - GL entry points: GL 1.1 functions are plain libGL symbols, replaced by the
//    definitions below for every call made from this program; later ones are GLEW
//    pointers, swapped for wrappers by wrapGl.
//
// Sections: counters and clocks, GLEW pointers, switches and spans,
// the passthrough and the scene, GL 1.1 entry points, the malloc family.
#include "tools/glyphbox-budget/probe.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "tools/common/frames.h"

// ---- counters and clocks ------------------------------------------------------------

namespace budget {
namespace {

thread_local bool gInPlugin = false;  // only the GL thread sets it
bool gTimeGl = false;
bool gPerDraw = false;
Calls gCalls;
std::vector<DrawEvent> gEvents;
int gDepth = 0;            // nesting of timed GL calls (a wrapper calling the tool's own GL)
uint64_t gGlStart = 0;
double gWrapperTicks = -1.0;      // per call, landing outside the timed span
uint64_t gWrapperTicksInside = 0; // per call, landing inside the timed span

}  // namespace

uint64_t ticks() { return __rdtsc(); }

double ticksPerMs() {
  static const double t0 = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }();
  static const uint64_t k0 = __rdtsc();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const double ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6 - t0;
  return ms > 0.0 ? static_cast<double>(__rdtsc() - k0) / ms : 1e6;
}

long contextSwitches() {
  rusage u;
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

namespace {

// Brackets one GL call: counts it and, when asked, times it. Nested brackets (the
// per-draw machinery making GL calls of its own) count once.
struct GlCall {
  bool outer;
  GlCall() : outer(gInPlugin && gDepth == 0) {
    ++gDepth;
    if (!outer) return;
    ++gCalls.glCalls;
    if (gTimeGl) gGlStart = __rdtsc();
  }
  ~GlCall() {
    --gDepth;
    if (outer && gTimeGl) {
      const uint64_t spent = __rdtsc() - gGlStart;
      gCalls.glTicks += spent > gWrapperTicksInside ? spent - gWrapperTicksInside : 0;
    }
  }
};

template <typename F>
F nextSymbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// ---- GLEW pointers ------------------------------------------------------------------
// Wrap<&__glewX>::install() swaps the pointer for a counting, timing forwarder.
template <auto* Var, typename P = std::remove_pointer_t<decltype(Var)>>
struct Wrap;
template <auto* Var, typename R, typename... A>
struct Wrap<Var, R(GLAPIENTRY*)(A...)> {
  static inline R(GLAPIENTRY* real)(A...) = nullptr;
  static R GLAPIENTRY call(A... a) {
    GlCall c;
    return real(a...);
  }
  static void install() {
    if (*Var == nullptr || *Var == &call) return;
    real = *Var;
    *Var = &call;
  }
};

// The GL calls that are not plain bookkeeping get their own forwarders below.
PFNGLDRAWARRAYSINSTANCEDPROC realDrawArraysInstanced = nullptr;
PFNGLDRAWELEMENTSINSTANCEDPROC realDrawElementsInstanced = nullptr;
PFNGLCLIENTWAITSYNCPROC realClientWaitSync = nullptr;
PFNGLGETBUFFERSUBDATAPROC realGetBufferSubData = nullptr;
PFNGLBLITFRAMEBUFFERPROC realBlitFramebuffer = nullptr;

auto realFinish = nextSymbol<void (*)()>("glFinish");
auto realGetIntegerv = nextSymbol<void (*)(GLenum, GLint*)>("glGetIntegerv");

GLuint gQueries[2] = {0, 0};  // samples passed, fragment-shader invocations
bool gStatsChecked = false, gStats = false;

// Per-draw mode: runs one draw on its own between two glFinish calls, under the
// samples-passed and (when offered) fragment-invocation queries.
template <typename Draw>
void measured(DrawEvent::Kind kind, long vertices, long instances, Draw draw) {
  if (!gPerDraw || !gInPlugin) {
    draw();
    return;
  }
  if (!gStatsChecked) {
    gStatsChecked = true;
    gStats = GLEW_ARB_pipeline_statistics_query != 0;
    glGenQueries(2, gQueries);
  }
  DrawEvent e;
  e.kind = kind;
  e.vertices = vertices;
  e.instances = instances;
  GLint program = 0;
  realGetIntegerv(GL_CURRENT_PROGRAM, &program);
  realGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &e.drawFramebuffer);
  e.program = static_cast<GLuint>(program);
  const bool counted = kind != DrawEvent::Readback;
  realFinish();
  if (counted) {
    glBeginQuery(GL_SAMPLES_PASSED, gQueries[0]);
    if (gStats) glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, gQueries[1]);
  }
  const double t0 = threadCpuMs();
  draw();
  realFinish();
  e.cpuMs = threadCpuMs() - t0;
  if (counted) {
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint64 v = 0;
    glGetQueryObjectui64v(gQueries[0], GL_QUERY_RESULT, &v);
    e.samples = static_cast<long long>(v);
    if (gStats) {
      glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
      glGetQueryObjectui64v(gQueries[1], GL_QUERY_RESULT, &v);
      e.fragments = static_cast<long long>(v);
    }
  }
  gEvents.push_back(e);
}

void GLAPIENTRY drawArraysInstanced(GLenum m, GLint f, GLsizei c, GLsizei n) {
  GlCall call;
  if (gInPlugin) ++gCalls.draws;
  measured(DrawEvent::Instanced, c, n, [&] { realDrawArraysInstanced(m, f, c, n); });
}
void GLAPIENTRY drawElementsInstanced(GLenum m, GLsizei c, GLenum t, const void* i, GLsizei n) {
  GlCall call;
  if (gInPlugin) ++gCalls.draws;
  measured(DrawEvent::Instanced, c, n, [&] { realDrawElementsInstanced(m, c, t, i, n); });
}
void GLAPIENTRY blitFramebuffer(GLint a, GLint b, GLint c, GLint d, GLint e, GLint f, GLint g, GLint h, GLbitfield m,
                                GLenum filter) {
  GlCall call;
  if (gInPlugin) ++gCalls.draws;
  measured(DrawEvent::Blit, 0, 1, [&] { realBlitFramebuffer(a, b, c, d, e, f, g, h, m, filter); });
}
GLenum GLAPIENTRY clientWaitSync(GLsync s, GLbitfield flags, GLuint64 timeout) {
  GlCall call;
  if (gInPlugin && timeout != 0) ++gCalls.blocking;
  return realClientWaitSync(s, flags, timeout);
}
void GLAPIENTRY getBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, void* data) {
  GlCall call;
  if (gInPlugin) ++gCalls.blocking;  // a synchronous copy out of a buffer
  realGetBufferSubData(target, offset, size, data);
}

// A wrapped call that does nothing, to price the wrapper itself.
void GLAPIENTRY nothing() {}
void (GLAPIENTRY* gNothing)() = nothing;

}  // namespace

void wrapGl() {
  if (__glewDrawArraysInstanced != drawArraysInstanced) {
    realDrawArraysInstanced = __glewDrawArraysInstanced;
    __glewDrawArraysInstanced = drawArraysInstanced;
  }
  if (__glewDrawElementsInstanced != drawElementsInstanced) {
    realDrawElementsInstanced = __glewDrawElementsInstanced;
    __glewDrawElementsInstanced = drawElementsInstanced;
  }
  if (__glewClientWaitSync != clientWaitSync) {
    realClientWaitSync = __glewClientWaitSync;
    __glewClientWaitSync = clientWaitSync;
  }
  if (__glewGetBufferSubData != getBufferSubData) {
    realGetBufferSubData = __glewGetBufferSubData;
    __glewGetBufferSubData = getBufferSubData;
  }
  if (__glewBlitFramebuffer != blitFramebuffer) {
    realBlitFramebuffer = __glewBlitFramebuffer;
    __glewBlitFramebuffer = blitFramebuffer;
  }
  // Every other entry point the plugin reaches through GLEW: counted and timed only.
  Wrap<&__glewActiveTexture>::install();
  Wrap<&__glewAttachShader>::install();
  Wrap<&__glewBindBuffer>::install();
  Wrap<&__glewBindFramebuffer>::install();
  Wrap<&__glewBindSampler>::install();
  Wrap<&__glewBindVertexArray>::install();
  Wrap<&__glewBlendEquation>::install();
  Wrap<&__glewBlendEquationSeparate>::install();
  Wrap<&__glewBlendFuncSeparate>::install();
  Wrap<&__glewBufferData>::install();
  Wrap<&__glewBufferSubData>::install();
  Wrap<&__glewCheckFramebufferStatus>::install();
  Wrap<&__glewCompileShader>::install();
  Wrap<&__glewCreateProgram>::install();
  Wrap<&__glewCreateShader>::install();
  Wrap<&__glewDeleteBuffers>::install();
  Wrap<&__glewDeleteFramebuffers>::install();
  Wrap<&__glewDeleteProgram>::install();
  Wrap<&__glewDeleteShader>::install();
  Wrap<&__glewDeleteSync>::install();
  Wrap<&__glewDeleteVertexArrays>::install();
  Wrap<&__glewDetachShader>::install();
  Wrap<&__glewEnableVertexAttribArray>::install();
  Wrap<&__glewFenceSync>::install();
  Wrap<&__glewFramebufferTexture2D>::install();
  Wrap<&__glewGenBuffers>::install();
  Wrap<&__glewGenFramebuffers>::install();
  Wrap<&__glewGenVertexArrays>::install();
  Wrap<&__glewGenerateMipmap>::install();
  Wrap<&__glewGetFramebufferAttachmentParameteriv>::install();
  Wrap<&__glewGetProgramInfoLog>::install();
  Wrap<&__glewGetProgramiv>::install();
  Wrap<&__glewGetShaderInfoLog>::install();
  Wrap<&__glewGetShaderiv>::install();
  Wrap<&__glewGetUniformLocation>::install();
  Wrap<&__glewLinkProgram>::install();
  Wrap<&__glewMapBufferRange>::install();
  Wrap<&__glewShaderSource>::install();
  Wrap<&__glewUniform1f>::install();
  Wrap<&__glewUniform1i>::install();
  Wrap<&__glewUniform2f>::install();
  Wrap<&__glewUniform3f>::install();
  Wrap<&__glewUniform4f>::install();
  Wrap<&__glewUnmapBuffer>::install();
  Wrap<&__glewUseProgram>::install();
  Wrap<&__glewVertexAttribDivisor>::install();
  Wrap<&__glewVertexAttribPointer>::install();
  Wrap<&gNothing>::install();
}

// ---- switches and spans -------------------------------------------------------------

void setTimeGlCalls(bool on) {
  gTimeGl = on;
  ticksPerMs();  // starts the rate measurement
  if (!on || gWrapperTicks >= 0.0) return;
  // Price a wrapped call that does nothing: all of its cost is the wrapper's. The
  // share inside the timed span is what one timed span of nothing reads.
  const bool was = gInPlugin;
  gInPlugin = true;
  const int n = 20000;
  std::vector<double> inside, total;
  for (int round = 0; round < 9; ++round) {
    const uint64_t before = gCalls.glTicks;
    const uint64_t t0 = __rdtsc();
    for (int i = 0; i < n; ++i) gNothing();
    total.push_back(static_cast<double>(__rdtsc() - t0) / n);
    inside.push_back(static_cast<double>(gCalls.glTicks - before) / n);
  }
  gInPlugin = was;
  gWrapperTicksInside = static_cast<uint64_t>(median(inside));
  gWrapperTicks = std::max(median(total) - static_cast<double>(gWrapperTicksInside), 0.0);
  gCalls = Calls{};
}

double wrapperTicks() { return std::max(gWrapperTicks, 0.0); }

void setPerDraw(bool on) { gPerDraw = on; }
const std::vector<DrawEvent>& drawEvents() { return gEvents; }
bool fragmentCounts() { return gStats; }

void finish() { realFinish(); }

void beginPlugin() {
  gCalls = Calls{};
  gEvents.clear();
  gInPlugin = true;
}

Calls endPlugin() {
  gInPlugin = false;
  return gCalls;
}

// ---- the passthrough and the scene --------------------------------------------------

bool PassThrough::open(std::string* why) {
  return plugin.open(GLYPHBOX_PASSTHROUGH_PATH, why) && plugin.initialise();
}

void sceneFrame(int w, int h, int i, std::vector<uint8_t>& pixels) {
  struct Cached {
    int w = 0, h = 0;
    std::unique_ptr<toolkit::FrameSource> source;
  };
  static Cached cache[2];
  Cached* c = nullptr;
  for (Cached& k : cache)
    if (k.w == w && k.h == h) c = &k;
  if (!c) {
    c = cache[0].source ? &cache[1] : &cache[0];
    c->w = w;
    c->h = h;
    c->source = toolkit::openScene(w, h, 30.0);
  }
  // The figure crosses the room in the scene's six seconds; keep it in view.
  const int64_t index = i % 180;
  toolkit::Image image;
  std::string error;
  c->source->frameAt(index, static_cast<double>(index) / 30.0, image, &error);
  pixels.swap(image.rgba);
}

}  // namespace budget

// ---- GL 1.1 entry points ------------------------------------------------------------
// Plain libGL symbols, taken for every call of this program.
using budget::GlCall;
extern "C" {

#define BUDGET_GL11(ret, name, params, args)                              \
  ret name params {                                                       \
    static auto real = budget::nextSymbol<ret(*) params>(#name);          \
    GlCall bracket_;                                                      \
    return real args;                                                     \
  }

BUDGET_GL11(void, glBindTexture, (GLenum t, GLuint x), (t, x))
BUDGET_GL11(void, glBlendFunc, (GLenum s, GLenum d), (s, d))
BUDGET_GL11(void, glClear, (GLbitfield m), (m))
BUDGET_GL11(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
BUDGET_GL11(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
BUDGET_GL11(void, glDeleteTextures, (GLsizei n, const GLuint* t), (n, t))
BUDGET_GL11(void, glDisable, (GLenum c), (c))
BUDGET_GL11(void, glEnable, (GLenum c), (c))
BUDGET_GL11(void, glGenTextures, (GLsizei n, GLuint* t), (n, t))
BUDGET_GL11(void, glGetBooleanv, (GLenum p, GLboolean* v), (p, v))
BUDGET_GL11(GLenum, glGetError, (void), ())
BUDGET_GL11(void, glGetIntegerv, (GLenum p, GLint* v), (p, v))
BUDGET_GL11(void, glGetTexLevelParameteriv, (GLenum t, GLint l, GLenum p, GLint* v), (t, l, p, v))
BUDGET_GL11(GLboolean, glIsEnabled, (GLenum c), (c))
BUDGET_GL11(void, glPixelStorei, (GLenum p, GLint v), (p, v))
BUDGET_GL11(void, glPolygonMode, (GLenum f, GLenum m), (f, m))
BUDGET_GL11(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
BUDGET_GL11(void, glTexImage2D,
            (GLenum t, GLint l, GLint i, GLsizei w, GLsizei h, GLint b, GLenum f, GLenum y, const void* p),
            (t, l, i, w, h, b, f, y, p))
BUDGET_GL11(void, glTexParameteri, (GLenum t, GLenum p, GLint v), (t, p, v))
BUDGET_GL11(void, glTexSubImage2D,
            (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum y2, const void* p),
            (t, l, x, y, w, h, f, y2, p))
BUDGET_GL11(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))

#undef BUDGET_GL11

void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  static auto real = budget::nextSymbol<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
  GlCall c;
  if (budget::gInPlugin) ++budget::gCalls.draws;
  budget::measured(budget::DrawEvent::Arrays, count, 1, [&] { real(mode, first, count); });
}
void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
  static auto real = budget::nextSymbol<void (*)(GLenum, GLsizei, GLenum, const void*)>("glDrawElements");
  GlCall c;
  if (budget::gInPlugin) ++budget::gCalls.draws;
  budget::measured(budget::DrawEvent::Arrays, count, 1, [&] { real(mode, count, type, indices); });
}
void glFinish() {
  GlCall c;
  if (budget::gInPlugin) ++budget::gCalls.blocking;
  budget::realFinish();
}
void glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data) {
  static auto real = budget::nextSymbol<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels");
  GlCall c;
  if (budget::gInPlugin) {
    GLint pack = 0;
    budget::realGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack);
    if (pack == 0) ++budget::gCalls.blocking;  // into client memory: waits for the GPU
  }
  budget::measured(budget::DrawEvent::Readback, 0, 0, [&] { real(x, y, w, h, format, type, data); });
}

}  // extern "C"

// ---- the malloc family --------------------------------------------------------------
// From glibc's own entry points so every call passes here.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace budget {
namespace {
// Inside a GL call it is the driver at work (llvmpipe single-threaded does all of its
// work in the calling thread, its LLVM through this program's operator new too);
// outside, the plugin, whether its own code or the C++ library on its behalf calls.
inline void countMalloc() {
  if (!gInPlugin) return;
  if (gDepth > 0)
    ++gCalls.driverAllocs;
  else
    ++gCalls.allocs;
}
}  // namespace
}  // namespace budget

extern "C" {
void* malloc(size_t size) {
  budget::countMalloc();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  budget::countMalloc();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  budget::countMalloc();
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  budget::countMalloc();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  budget::countMalloc();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  budget::countMalloc();
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}

// The driver's own C++ (llvmpipe's LLVM compiling a shader variant) comes here too.
// Counted once, here.
void* operator new(std::size_t size) {
  budget::countMalloc();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  budget::countMalloc();
  if (void* p = __libc_malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
