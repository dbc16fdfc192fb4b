// Every GLSL program of the plugin passes Khronos' reference compiler. A driver's
// compiler may accept what the language does not (and the next driver refuses it, so
// the effect draws nothing for that performer). The sources are taken exactly as the
// plugin hands them to GL at run time, generated constants and all: the test puts its
// own functions into GLEW's glCreateShader and glShaderSource pointers, which the
// plugin (a shared library using the same GLEW) calls, while the plugin builds its
// programs and renders frames in every mode. Each stage goes to glslangValidator
// (Debian's glslang-tools); any error or warning fails the test, printed whole.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/picture.h"
#include "support/plugin_fixture.h"
#include "support/process.h"
#include "support/scene.h"

namespace {

struct Stage {
  GLenum type = 0;
  std::string source;
};
std::map<GLuint, Stage>* gStages = nullptr;  // shader name -> stage, while capturing
PFNGLCREATESHADERPROC realCreateShader = nullptr;
PFNGLSHADERSOURCEPROC realShaderSource = nullptr;

GLuint GLAPIENTRY captureCreateShader(GLenum type) {
  const GLuint id = realCreateShader(type);
  if (gStages && id) (*gStages)[id] = Stage{type, {}};
  return id;
}

void GLAPIENTRY captureShaderSource(GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths) {
  if (gStages) {
    std::string all;
    for (GLsizei i = 0; i < count; ++i) {
      if (!strings[i]) continue;
      all += lengths && lengths[i] >= 0 ? std::string(strings[i], static_cast<size_t>(lengths[i])) : std::string(strings[i]);
    }
    (*gStages)[shader].source = all;
  }
  realShaderSource(shader, count, strings, lengths);
}

// glslangValidator's verdict on one stage: its whole output, and whether it ran clean.
struct Verdict {
  bool clean = false;
  std::string output;
};

Verdict validate(const std::string& path) {
  Verdict v;
  const testsupport::ProcessRun run = testsupport::runProcess({"glslangValidator", path}, path + ".glslang");
  v.output = run.exitCode == -1 ? "cannot run glslangValidator" : run.out + run.err;
  // Its first line names the file; anything about the source is an error or a warning.
  v.clean = run.exitCode == 0 && v.output.find("ERROR") == std::string::npos &&
            v.output.find("WARNING") == std::string::npos;
  return v;
}

class ReferenceCompiler : public testsupport::PluginTest {
 protected:
  void TearDown() override {
    gStages = nullptr;
    if (realCreateShader) __glewCreateShader = realCreateShader;
    if (realShaderSource) __glewShaderSource = realShaderSource;
    input.release();
    PluginTest::TearDown();
  }
  hostkit::InputTexture input;
};

TEST_F(ReferenceCompiler, EveryProgramOfThePluginPassesWithoutAWarning) {
  std::map<GLuint, Stage> stages;
  std::vector<Stage> captured;
  ASSERT_TRUE(host->initialise());
  constexpr int W = 320, H = 180;
  // The plugin's first instance loads GLEW's pointers once for the process: after it,
  // the pointers stay as the test sets them.
  FFInstanceID first = host->instantiate(W, H);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(host->deinstantiate(first));
  realCreateShader = __glewCreateShader;
  realShaderSource = __glewShaderSource;
  __glewCreateShader = captureCreateShader;
  __glewShaderSource = captureShaderSource;
  gStages = &stages;
  FFInstanceID inst = instantiate(W, H);
  ASSERT_NE(inst, nullptr);
  // Every element kind, look, background and detection mode, so that a program built
  // only when first needed is built too.
  auto set = [&](const char* name, float v) {
    const int index = host->findParameter(name);
    ASSERT_GE(index, 0) << name;
    host->setFloat(inst, static_cast<uint32_t>(index), v);
  };
  for (const char* name : {"Blocks", "Circles", "Dots", "Lines", "Codes", "Tags"}) set(name, 2.0f);
  const std::vector<hostkit::ParamInfo> params = host->parameters();
  int frame = 0;
  for (const char* option : {"Detect", "Block Look", "Background", "Style"}) {
    const int index = host->findParameter(option);
    ASSERT_GE(index, 0) << option;
    for (size_t e = 0; e < params[static_cast<size_t>(index)].elementNames.size(); ++e) {
      set(option, static_cast<float>(e));
      for (int k = 0; k < 3; ++k, ++frame) {
        const testsupport::SceneFrame f = testsupport::movingSubjectFrame(W, H, frame % 40, 40);
        input.upload(f.pixels.data(), W, H);
        ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);
      }
    }
  }
  gStages = nullptr;
  for (const auto& [id, stage] : stages)
    if (!stage.source.empty()) captured.push_back(stage);
  ASSERT_GE(captured.size(), 8u) << "fewer shader stages than the plugin's programs have";

  const testsupport::TempDir folder("spine");  // kept when a stage fails, to be run by hand
  int index = 0;
  for (const Stage& s : captured) {
    const char* extension = s.type == GL_VERTEX_SHADER     ? ".vert"
                            : s.type == GL_FRAGMENT_SHADER ? ".frag"
                            : s.type == GL_GEOMETRY_SHADER ? ".geom"
                                                           : ".comp";
    const std::string path = folder.path("stage-" + std::to_string(index++) + extension);
    std::ofstream(path) << s.source;
    EXPECT_EQ(s.source.rfind("#version 410 core", 0), 0u) << path << " does not start with #version 410 core";
    const Verdict v = validate(path);
    EXPECT_TRUE(v.clean) << path << ":\n" << v.output;
  }
}

}  // namespace
