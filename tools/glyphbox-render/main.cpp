// glyphbox-render: renders a clip, a still or the built-in scene through the plugin
// offline, driving it only through plugMain like a video host (hostkit::Host). Every
// check that can fail (parameters, input, outputs) runs before the GL context exists;
// outputs keep temporary names until the whole render succeeded.
//
// Sections: feedback, setup, trace, render loop, main.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define GLYPHBOX_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define GLYPHBOX_ISATTY(fd) isatty(fd)
#endif

#include "effect/glyphbox.h"
#include "hostkit/gl_context.h"
#include "hostkit/host.h"
#include "tools/common/frame_clock.h"
#include "tools/common/frames.h"
#include "tools/common/params.h"
#include "tools/common/plugin.h"
#include "tools/glyphbox-render/cli.h"

namespace render {
// Frames, sources, sinks, the plugin, its parameters and the frame clock are shared
// with glyphbox-live.
using namespace toolkit;

namespace {

std::atomic<bool> gInterrupted{false};
extern "C" void onSignal(int) { gInterrupted.store(true); }

// ---- feedback -----------------------------------------------------------------------
// Wall time (wallSeconds) for the progress line and the summary only.

class Feedback {
 public:
  Feedback(bool quiet, PluginSession& plugin) : quiet(quiet), tty(GLYPHBOX_ISATTY(2) != 0), plugin(plugin) {}

  // Prints what the plugin logged since the last call.
  void pluginLog() {
    if (!plugin.hasNewLog()) return;
    clearProgress();
    plugin.printNewLog();
  }

  void info(const std::string& line) {
    if (quiet) return;
    clearProgress();
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  void progress(int64_t done, int64_t total, double elapsed) {
    if (quiet || done <= 0) return;
    double fps = elapsed > 0 ? done / elapsed : 0.0;
    bool last = done == total;
    if (tty) {
      if (!last && elapsed - lastShown < 0.2) return;
    } else {
      // Logs get a line per tenth of the run.
      int64_t tenth = total > 0 ? (done * 10) / total : 0;
      if (tenth == lastTenth) return;
      lastTenth = tenth;
    }
    lastShown = elapsed;
    char line[160];
    if (total > 0) {
      double left = fps > 0 ? (total - done) / fps : 0.0;
      std::snprintf(line, sizeof(line), "frame %lld/%lld  %.1f fps  %d:%02d left", static_cast<long long>(done),
                    static_cast<long long>(total), fps, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    } else {
      std::snprintf(line, sizeof(line), "frame %lld  %.1f fps", static_cast<long long>(done), fps);
    }
    if (tty) {
      std::fprintf(stderr, "\r%s\033[K", line);
      showing = true;
    } else {
      std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
  }

  void clearProgress() {
    if (!showing) return;
    std::fprintf(stderr, "\r\033[K");
    showing = false;
  }

 private:
  bool quiet, tty;
  PluginSession& plugin;
  bool showing = false;
  double lastShown = -1.0;
  int64_t lastTenth = -1;
};

int fail(Feedback* feedback, const std::string& message) {
  if (feedback) feedback->clearProgress();
  std::fprintf(stderr, "glyphbox-render: %s\n", message.c_str());
  return 1;
}

// ---- setup --------------------------------------------------------------------------

struct Plan {
  std::unique_ptr<FrameSource> source;
  int width = 0, height = 0;
  double fps = 30.0;
  int64_t frames = 0;
  bool pngOutput = false;
  std::string pngPattern;
  std::string codec;
};

bool openSource(const Options& o, bool videoOut, Plan* plan, std::string* error) {
  // Video encoders want even sizes: round an inherited odd size down; an odd --size
  // is refused later with a message.
  auto evenIfVideo = [&](int v) { return videoOut && o.width == 0 ? v & ~1 : v; };
  if (o.input.empty()) {
    plan->source = openScene(o.width, o.height, o.fps);
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(o.input, ec)) {
      *error = "input '" + o.input + "' does not exist";
      return false;
    }
    if (std::filesystem::is_directory(o.input, ec)) {
      *error = "input '" + o.input + "' is a folder";
      return false;
    }
    bool notImage = false;
    plan->source = openStillImage(o.input, o.width, o.height, o.fps, &notImage, error);
    if (!plan->source && notImage) {
      error->clear();
      plan->source = openVideo(o.input, o.width, o.height, o.fps, error);
    }
    if (!plan->source) return false;
  }
  FrameSource& s = *plan->source;
  int w = evenIfVideo(s.width), h = evenIfVideo(s.height);
  if (w < 2 || h < 2) {
    *error = "input '" + s.describe() + "' is too small (" + std::to_string(s.width) + "x" + std::to_string(s.height) + ")";
    return false;
  }
  if (w != s.width || h != s.height) {
    // Reopen at the even size so that the source scales, not the sink.
    Options again = o;
    again.width = w;
    again.height = h;
    return openSource(again, videoOut, plan, error);
  }
  plan->width = s.width;
  plan->height = s.height;
  plan->fps = s.fps;
  plan->frames = o.frames > 0 ? o.frames : s.defaultFrames;
  return true;
}

bool planOutputs(const Options& o, Plan* plan, std::string* error) {
  if (!o.sheet.empty()) {
    std::string lower = o.sheet;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.size() < 4 || lower.substr(lower.size() - 4) != ".png") {
      *error = "--sheet needs a .png file (got '" + o.sheet + "')";
      return false;
    }
    if (!checkOutputPath(o.sheet, o.overwrite, error)) return false;
  }
  if (o.output.empty()) return true;
  if (plan->pngOutput) {
    std::string first = pngFrameName(plan->pngPattern, 0, error);
    if (first.empty()) return false;
    // A folder given with a trailing slash is created when its parent exists.
    std::filesystem::path folder = std::filesystem::path(first).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec) &&
        std::filesystem::is_directory(folder.parent_path().empty() ? "." : folder.parent_path(), ec) &&
        (o.output.back() == '/' || o.output.back() == '\\')) {
      if (!std::filesystem::create_directory(folder, ec)) {
        *error = "cannot create the output folder '" + folder.string() + "': " + ec.message();
        return false;
      }
    }
    for (int64_t i = 0; i < plan->frames; ++i) {
      std::string name = pngFrameName(plan->pngPattern, i, error);
      if (!checkOutputPath(name, o.overwrite, error)) return false;
      if (!o.overwrite && i >= 2) break;  // the first few tell whether a sequence is there
    }
    return true;
  }
  if (!checkOutputPath(o.output, o.overwrite, error)) return false;
  return probeVideoOutput(o.output, plan->width, plan->height, &plan->codec, error);
}

// ---- trace --------------------------------------------------------------------------

// What the effect linked into this tool holds after each frame: its anchors and its
// elements, every number as a hex float, so two renders compare exactly line by line.
// Written under a temporary name, renamed when the render succeeded.
class Trace {
 public:
  bool open(const std::string& path, std::string* error) {
    final = path;
    temporary = path + ".part";
    file = std::fopen(temporary.c_str(), "w");
    if (!file) *error = "cannot write the trace '" + temporary + "'";
    return file != nullptr;
  }
  ~Trace() { abandon(); }

  void frame(int64_t index, const glyphbox::Glyphbox& effect) {
    if (!file) return;
    const std::vector<fx::Anchor>& anchors = effect.analyzer().anchors;
    std::fprintf(file, "frame %lld anchors %zu elements %zu\n", static_cast<long long>(index), anchors.size(),
                 effect.elements().size());
    for (const fx::Anchor& a : anchors)
      std::fprintf(file, "anchor %d %a %a %a %a %a %a %a\n", a.id, a.x, a.y, a.vx, a.vy, a.age, a.lost, a.seed);
    for (const glyphbox::Element& e : effect.elements())
      std::fprintf(file, "element %d %d %d %a %a %a %u %a %a %d %a %a\n", static_cast<int>(e.kind), e.anchorId, e.peerId, e.age, e.life,
                   e.size, e.seed, e.offsetX, e.offsetY, e.variant, e.auxX, e.auxY);
  }
  bool commit(bool overwrite, std::string* error) {
    if (!file) return true;
    const bool written = std::fclose(file) == 0;
    file = nullptr;
    std::error_code ec;
    if (!written || (!overwrite && std::filesystem::exists(final, ec))) {
      *error = "cannot write the trace '" + final + "'";
      std::filesystem::remove(temporary, ec);
      return false;
    }
    std::filesystem::rename(temporary, final, ec);
    if (ec) *error = "cannot write the trace '" + final + "': " + ec.message();
    return !ec;
  }
  void abandon() {
    if (!file) return;
    std::fclose(file);
    file = nullptr;
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
  }

 private:
  std::FILE* file = nullptr;
  std::string final, temporary;
};

// ---- render loop --------------------------------------------------------------------

struct Stats {
  int64_t frames = 0;
  double pluginTotal = 0.0, pluginWorst = 0.0;
};

// Sends "Burst" 1 on the first frame at or after each burst time and 0 on the frame
// after it; bursts closer than two frames are queued so that every one is an edge.
class BurstSchedule {
 public:
  BurstSchedule(std::vector<double> times, int index) : times(std::move(times)), index(index) {
    std::sort(this->times.begin(), this->times.end());
  }
  void apply(hostkit::Host& host, FFInstanceID instance, double t) {
    if (index < 0) return;
    while (next < times.size() && times[next] <= t + 1e-9) {
      ++pending;
      ++next;
    }
    if (high) {
      host.setFloat(instance, static_cast<uint32_t>(index), 0.0f);
      high = false;
    } else if (pending > 0) {
      host.setFloat(instance, static_cast<uint32_t>(index), 1.0f);
      high = true;
      --pending;
    }
  }

 private:
  std::vector<double> times;
  int index;
  size_t next = 0;
  int pending = 0;
  bool high = false;
};

int run(const Options& o) {
  PluginSession plugin;
  Feedback feedback(o.quiet, plugin);
  // An interrupt stops the render between frames, so the temporary files get removed.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  // ---- the plugin and its table (no GL needed for queries) --------------------------
  std::string why;
  if (!plugin.load(o.pluginPath, &why)) return fail(nullptr, "cannot load plugin '" + o.pluginPath + "': " + why);
  const bool inProcess = plugin.linked();
  hostkit::Host& host = plugin.host;
  if (!plugin.initialise()) {
    feedback.pluginLog();
    return fail(nullptr, "the plugin refused to initialise");
  }
  const std::vector<hostkit::ParamInfo>& table = plugin.parameters();
  feedback.pluginLog();
  if (o.listParams) {
    std::fputs(formatParamTable(table).c_str(), stdout);
    return 0;
  }

  std::string error;
  std::vector<ParamValue> values;
  if (!resolveSettings(table, o.settings, &values, &error)) return fail(nullptr, error);
  int burstIndex = host.findParameter("Burst");
  if (!o.bursts.empty() && (burstIndex < 0 || table[burstIndex].type != FF_TYPE_EVENT))
    return fail(nullptr, "--burst: the plugin has no event parameter \"Burst\"");

  // ---- input and outputs ------------------------------------------------------------
  Plan plan;
  plan.pngOutput = !o.output.empty() && isPngSequence(o.output);
  if (plan.pngOutput) plan.pngPattern = pngPatternFor(o.output);
  const bool videoOut = !o.output.empty() && !plan.pngOutput;
  if (!openSource(o, videoOut, &plan, &error)) return fail(nullptr, error);
  if (!planOutputs(o, &plan, &error)) return fail(nullptr, error);
  if (!o.trace.empty() && !checkOutputPath(o.trace, o.overwrite, &error)) return fail(nullptr, error);

  // ---- GL and the instance ----------------------------------------------------------
  hostkit::GlContext* gl = hostkit::sharedContext(&why);
  if (!gl || !gl->makeCurrent()) return fail(nullptr, "no OpenGL context: " + why);
  // In-process renders follow the clip's timeline and wait for the glyph worker at
  // each frame, so the same input always gives the same frames.
  FrameClock clock(plan.fps);
  if (inProcess) clock.attach();

  FFInstanceID instance = host.instantiate(static_cast<uint32_t>(plan.width), static_cast<uint32_t>(plan.height));
  feedback.pluginLog();
  if (!instance) return fail(nullptr, "the plugin could not be instantiated at " + std::to_string(plan.width) + "x" + std::to_string(plan.height));
  hostkit::InputTexture input;
  hostkit::OutputTarget output;
  struct Cleanup {
    hostkit::Host& h;
    FFInstanceID id;
    hostkit::InputTexture& in;
    hostkit::OutputTarget& out;
    ~Cleanup() {
      h.deinstantiate(id);
      in.release();
      out.release();
    }
  } cleanup{host, instance, input, output};

  if (!plugin.apply(instance, values, &error)) return fail(nullptr, error);
  // What the plugin now holds, read back through plugMain.
  for (const ParamValue& v : values) {
    const std::string& name = table[v.index].name;
    if (v.isText)
      feedback.info("param " + name + " = \"" + host.getText(instance, v.index) + "\"");
    else
      feedback.info("param " + name + " = " + formatNumber(host.getFloat(instance, v.index)));
  }
  feedback.pluginLog();
  if (!output.ensure(plan.width, plan.height)) return fail(nullptr, "cannot create the output framebuffer");

  // ---- sinks ------------------------------------------------------------------------
  std::unique_ptr<FrameSink> sink;
  if (plan.pngOutput) {
    sink = openPngSequence(plan.pngPattern, plan.width, plan.height);
  } else if (videoOut) {
    sink = openVideoOutput(o.output, plan.width, plan.height, plan.fps, &error);
    if (!sink) return fail(nullptr, error);
  }
  std::unique_ptr<ContactSheet> sheet;
  if (!o.sheet.empty()) sheet = std::make_unique<ContactSheet>(o.sheet);
  Trace trace;
  // Only a plugin linked into this tool is known to be a Glyphbox of this build.
  const auto* effect = inProcess ? dynamic_cast<const glyphbox::Glyphbox*>(static_cast<const ffgl::CFFGLPlugin*>(instance)) : nullptr;
  if (!o.trace.empty() && (!effect || !trace.open(o.trace, &error)))
    return fail(nullptr, error.empty() ? "--trace: the plugin's state cannot be read" : error);
  auto abandonAll = [&] {
    if (sink) sink->abandon();
    if (sheet) sheet->abandon();
    trace.abandon();
  };

  feedback.info("rendering " + plan.source->describe() + " at " + std::to_string(plan.width) + "x" +
                std::to_string(plan.height) + ", " + formatNumber(plan.fps) + " fps, " + std::to_string(plan.frames) +
                " frames" + (inProcess ? "" : " (wall clock of " + o.pluginPath + ")"));

  // ---- render loop ------------------------------------------------------------------
  BurstSchedule bursts(o.bursts, burstIndex);
  Stats stats;
  Image in;
  const double start = wallSeconds();
  for (int64_t i = 0; i < plan.frames; ++i) {
    if (gInterrupted.load()) {
      abandonAll();
      return fail(&feedback, "interrupted; no output written");
    }
    const double t = clock.seek(i);
    if (!plan.source->frameAt(i, t, in, &error)) {
      if (!error.empty()) {
        abandonAll();
        return fail(&feedback, error);
      }
      break;  // the clip ended before --frames
    }
    input.upload(in.rgba.data(), static_cast<uint32_t>(in.width), static_cast<uint32_t>(in.height));
    host.setTime(instance, t);
    if (o.bpm > 0) host.setBeat(instance, static_cast<float>(o.bpm), barPhase(t, o.bpm));
    bursts.apply(host, instance, t);
    output.clear(0, 0, 0, 0);

    const double t0 = wallSeconds();
    FFResult r = host.process(instance, &input, output);
    // The time below includes the drawing. (The plugin's readbacks do not depend on
    // this: offline, each frame waits for its own.)
    glFinish();
    const double spent = wallSeconds() - t0;
    feedback.pluginLog();
    if (r != FF_SUCCESS) {
      abandonAll();
      return fail(&feedback, "the plugin failed on frame " + std::to_string(i));
    }
    stats.pluginTotal += spent;
    stats.pluginWorst = std::max(stats.pluginWorst, spent);

    Image frame;
    frame.width = plan.width;
    frame.height = plan.height;
    frame.rgba = output.read();
    if (sink && !sink->write(frame, &error)) {
      abandonAll();
      return fail(&feedback, error);
    }
    if (sheet) sheet->add(i, frame);
    if (effect) trace.frame(i, *effect);
    ++stats.frames;
    feedback.progress(stats.frames, plan.frames, wallSeconds() - start);
  }
  if (stats.frames == 0) {
    abandonAll();
    return fail(&feedback, "no frames rendered");
  }
  if ((sink && !sink->finish(stats.frames, &error)) || (sheet && !sheet->finish(&error)) ||
      (sink && !sink->commit(o.overwrite, &error)) || (sheet && !sheet->commit(o.overwrite, &error)) ||
      !trace.commit(o.overwrite, &error)) {
    abandonAll();
    return fail(&feedback, error);
  }

  char summary[512];
  std::snprintf(summary, sizeof(summary), "%lld frames at %dx%d in %.1f s; plugin %.2f ms per frame (worst %.2f ms)",
                static_cast<long long>(stats.frames), plan.width, plan.height, wallSeconds() - start,
                1000.0 * stats.pluginTotal / stats.frames, 1000.0 * stats.pluginWorst);
  feedback.clearProgress();
  feedback.info(summary);
  if (sink) feedback.info("wrote " + sink->describe());
  if (sheet) feedback.info("wrote " + sheet->file() + " (contact sheet)");
  if (!o.trace.empty()) feedback.info("wrote " + o.trace + " (trace)");
  return 0;
}

}  // namespace
}  // namespace render

// ---- main ---------------------------------------------------------------------------

int main(int argc, char** argv) {
  render::Options options;
  std::string error;
  if (!render::parseCommandLine(argc, argv, &options, &error)) {
    std::fprintf(stderr, "glyphbox-render: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(render::usageText().c_str(), stdout);
    return 0;
  }
  return render::run(options);
}
