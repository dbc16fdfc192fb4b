// glyphbox-passthrough: the smallest honest effect, the reference the frame budget is
// measured against. It runs through the same framework as the effect (frame clock, GL
// state set at the start of the frame, host state restored after it) and draws the
// input into the host framebuffer with one full-screen textured triangle, the way a
// pass-through plugin of any host does. Built only for glyphbox-budget and the
// benchmarks; never shipped.
#include <new>

#include "ffgl/plugin.h"
#include "fx/fx_plugin.h"
#include "fx/log.h"

namespace {

const char* const kPassFS = R"(#version 410 core
uniform sampler2D uIn;
uniform vec2 uMaxUV;
in vec2 vUV;
out vec4 oColor;
void main() { oColor = texture(uIn, vUV * uMaxUV); }
)";

FFResult create(ffgl::CFFGLPlugin** out);
const ffgl::PluginInfo kInfo = {create, "ZGPT", "Pass-through", 2, 1, 1, 0, FF_EFFECT,
                                "Draws its input unchanged", "reference plugin of glyphbox-budget"};

class PassThrough : public fx::FxPlugin {
 public:
  PassThrough() : fx::FxPlugin(kInfo) {}
  bool initGL() override { return program.build(fx::kFullscreenVS, kPassFS, "passthrough"); }
  void deinitGL() override { program.release(); }
  void render() override {
    if (inputTexture == 0) {
      glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    glUseProgram(program.id);
    fx::bindTextureUniform(program, "uIn", 0, inputTexture);
    program.setVec2("uMaxUV", inputMaxU, inputMaxV);
    drawFullscreen(program);
    fx::unbindTextureUnit(0);
  }

 private:
  fx::GlProgram program;
};

FFResult create(ffgl::CFFGLPlugin** out) {
  if (!out) return FF_FAIL;
  *out = new (std::nothrow) PassThrough();
  return *out ? FF_SUCCESS : FF_FAIL;
}

struct Registrar {
  Registrar() { ffgl::registerPluginInfo(kInfo); }
};
const Registrar gRegistrar;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) FFMixed plugMain(FFUInt32 code, FFMixed input, FFInstanceID instance) {
  (void)gRegistrar;
  return ffgl::plugMainDispatch(code, input, instance);
}

__attribute__((visibility("default"))) void SetLogCallback(FFLogFn callback) { fx::setLogCallback(callback); }

}  // extern "C"
