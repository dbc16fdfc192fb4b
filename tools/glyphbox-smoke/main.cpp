// glyphbox-smoke: loads the built plugin library (the .so, or the DLL under Wine) and
// drives it through plugMain like a video host: identity, initialise, instantiate,
// frames of the render tool's built-in scene, de-instantiate, de-initialise, unload. Fails on any
// refused call, on any log line (every message of the plugin reports a fault) and when
// the effect never draws over the input.
//
// --fixed-steps waits 0.3 s before every frame: the plugin's clock clamps a step to
// 0.25 s (the first is 1/60 s), so its timeline no longer depends on the wall clock, and
// the glyph worker is idle by then; two builds of the library render the same frames
// (written with --out for comparison).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/gl_context.h"
#include "hostkit/host.h"
#include "tools/common/command_line.h"
#include "tools/common/frames.h"
#include "tools/common/plugin.h"

#include <stb_image_write.h>  // its implementation is in the tools' image code

namespace {

struct Options {
  std::string plugin;
  std::string outDir;
  int frames = 60;
  int width = 640, height = 360;
  bool fixedSteps = false;
};

int usage() {
  std::fprintf(stderr,
               "usage: glyphbox-smoke PLUGIN [--frames N] [--size WxH] [--fixed-steps] [--out DIR]\n");
  return 2;
}

// False on anything the usage does not show.
bool parse(int argc, char** argv, Options* o) {
  std::vector<toolkit::ScannedOption> options;
  std::vector<std::string> positional;
  std::string error;
  if (!toolkit::scanCommandLine(argc, argv, {"--frames", "--size", "--out"}, {"--fixed-steps"}, &options, &positional,
                                &error) ||
      positional.size() != 1)
    return false;
  o->plugin = positional[0];
  for (const auto& [name, value] : options) {
    double frames = 0;
    if (name == "--frames") {
      if (!toolkit::parseNumber(value, 1.0, 1e9, false, &frames) || frames != std::floor(frames)) return false;
      o->frames = static_cast<int>(frames);
    } else if (name == "--size") {
      if (!toolkit::parseSize(name, value, &o->width, &o->height, &error) || o->width < 16 || o->height < 16)
        return false;
    } else if (name == "--out") {
      o->outDir = value;
    } else if (name == "--fixed-steps") {
      o->fixedSteps = true;
    }
  }
  return true;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "glyphbox-smoke: FAIL: %s\n", why.c_str());
  for (const std::string& line : hostkit::loggedLines()) std::fprintf(stderr, "  plugin log: %s\n", line.c_str());
  return 1;
}

// Pixels whose colour differs from the input by more than a rounding step.
size_t changedPixels(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < in.size() && i + 3 < out.size(); i += 4)
    for (int c = 0; c < 3; ++c)
      if (std::abs(int(in[i + c]) - int(out[i + c])) > 8) {
        ++n;
        break;
      }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();

  toolkit::PluginSession plugin;
  std::string why;
  if (!plugin.open(o.plugin, &why)) return fail("cannot load " + o.plugin + ": " + why);
  if (!plugin.library.setLogCallback) return fail("no SetLogCallback export");
  hostkit::Host& host = plugin.host;

  const PluginInfoStruct* info = host.info();
  if (!info) return fail("no plugin information");
  const std::string id(info->PluginUniqueID, 4);
  const std::string name(info->PluginName, strnlen(info->PluginName, 16));
  if (id != "ZGBX" || name != "Zorvi Glyphbox") return fail("unexpected identity '" + id + "' '" + name + "'");
  if (!plugin.initialise()) return fail("initialise refused");
  const uint32_t params = host.parameterCount();
  if (params != 37) return fail("expected 37 parameters, got " + std::to_string(params));

  hostkit::GlContext* gl = hostkit::sharedContext(&why);
  if (!gl) return fail("no OpenGL 4.1 core context: " + why);
  std::printf("GL: %s | %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));

  FFInstanceID instance = host.instantiate(o.width, o.height);
  if (!instance) return fail("instantiate refused");
  hostkit::InputTexture input;
  hostkit::OutputTarget output;
  if (!output.ensure(o.width, o.height)) return fail("no output framebuffer");

  std::unique_ptr<toolkit::FrameSource> scene = toolkit::openScene(o.width, o.height, 30.0);
  toolkit::Image picture;
  size_t mostChanged = 0;
  for (int i = 0; i < o.frames; ++i) {
    // Also before the first frame: the glyph worker then has finished what the
    // instance prefetched, so no frame depends on how fast it ran.
    if (o.fixedSteps) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string error;
    if (!scene->frameAt(i, i / 30.0, picture, &error)) return fail("the built-in scene ended: " + error);
    input.upload(picture.rgba.data(), o.width, o.height);
    output.clear(0, 0, 0, 0);
    host.setTime(instance, i / 60.0);  // the host's time; the plugin keeps its own clock
    FFResult r = host.process(instance, &input, output);
    if (r != FF_SUCCESS) return fail("frame " + std::to_string(i) + " refused");
    glFinish();
    std::vector<uint8_t> pixels = output.read();
    mostChanged = std::max(mostChanged, changedPixels(picture.rgba, pixels));
    if (!o.outDir.empty()) {
      char path[64];
      std::snprintf(path, sizeof(path), "/frame_%04d.png", i);
      if (!stbi_write_png((o.outDir + path).c_str(), o.width, o.height, 4, pixels.data(), o.width * 4))
        return fail("cannot write " + o.outDir + path);
    }
    if (!hostkit::loggedLines().empty()) return fail("the plugin logged during frame " + std::to_string(i));
  }
  input.release();
  output.release();

  if (!host.deinstantiate(instance)) return fail("de-instantiate refused");
  if (!plugin.deinitialise()) return fail("de-initialise refused");
  plugin.library.close();
  if (!hostkit::loggedLines().empty()) return fail("the plugin logged");
  // The effect draws over the input once elements live; a plugin that only copies
  // its input (or draws nothing) fails here.
  const size_t minimum = static_cast<size_t>(o.width) * o.height / 1000;
  if (mostChanged < minimum)
    return fail("the effect drew nothing over the input (at most " + std::to_string(mostChanged) + " pixels changed)");
  std::printf("glyphbox-smoke: OK: %d frames at %dx%d, up to %zu pixels drawn over the input\n", o.frames, o.width,
              o.height, mostChanged);
  return 0;
}
