// GL helpers on a real context: allocation rules, diagnostics and the shared
// full-screen vertex stage.
#include <cmath>
#include <type_traits>
#include <utility>

#include "fx/gl.h"
#include "support/gl_test.h"

using testsupport::GlTest;
using testsupport::LogCatcher;

namespace {

// For a texture, the result of ensure tells whether storage was allocated: true for a new size or
// format, false when nothing had to change. A size of 0x0 is raised to 1x1, so asking for 1x1 next
// is no change, while a new format at the same size is.
TEST_F(GlTest, TextureEnsureAllocatesOnlyOnChange) {
  fx::GlTexture t;
  EXPECT_TRUE(t.ensure(0, 0, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE));
  EXPECT_EQ(t.width, 1);
  EXPECT_EQ(t.height, 1);
  EXPECT_NE(t.id, 0u);
  EXPECT_FALSE(t.ensure(1, 1, GL_RGBA8, GL_LINEAR, GL_CLAMP_TO_EDGE));
  EXPECT_TRUE(t.ensure(1, 1, GL_R8, GL_LINEAR, GL_CLAMP_TO_EDGE));
  GLuint id = t.id;
  // The caller passes one filter for both directions, but GL accepts mipmap filters only for
  // minification. Magnification therefore has to fall back to GL_LINEAR, as checked below.
  EXPECT_TRUE(t.ensure(8, 4, GL_R8, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT));
  EXPECT_EQ(t.id, id);  // reallocated in place
  glBindTexture(GL_TEXTURE_2D, t.id);
  GLint w = 0, mag = 0, fmt = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(fmt, GL_R8);
  EXPECT_EQ(mag, GL_LINEAR);
  t.release();
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 0);
  t.release();  // twice is harmless
}

// Here true means that the target is usable, so a call that changes nothing also returns true,
// unlike the texture's ensure. An allocating call leaves the framebuffer bound, and the pixel read
// below relies on that.
TEST_F(GlTest, RenderTargetReensure) {
  fx::RenderTarget rt;
  ASSERT_TRUE(rt.ensure(16, 8, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(rt.fbo));
  auto px = testsupport::readPixelsRGBA(0, 0, 16, 8);
  for (uint8_t b : px) ASSERT_EQ(b, 0);  // cleared to transparent black

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  EXPECT_TRUE(rt.ensure(16, 8, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);  // a no-op ensure binds nothing

  EXPECT_TRUE(rt.ensure(32, 16, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, static_cast<GLint>(rt.fbo));
  // ensure only binds the framebuffer. bind also sets the viewport to the target's size, which
  // drawing into it needs.
  rt.bind();
  GLint vp[4];
  glGetIntegerv(GL_VIEWPORT, vp);
  EXPECT_EQ(vp[2], 32);
  EXPECT_EQ(vp[3], 16);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  rt.release();
  EXPECT_EQ(rt.fbo, 0u);
  EXPECT_EQ(rt.color.id, 0u);
}

TEST_F(GlTest, IncompleteRenderTargetIsLoggedAndDropped) {
  LogCatcher log;
  fx::RenderTarget rt;
  // A depth format cannot be a colour attachment.
  EXPECT_FALSE(rt.ensure(4, 4, GL_DEPTH_COMPONENT24, GL_NEAREST, GL_CLAMP_TO_EDGE));
  // GL keeps errors until they are read, so any raised by the refused target are drained here and
  // do not surface in a later check.
  while (glGetError() != GL_NO_ERROR) {
  }
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The status code
  // after it is left open, while the size and format are checked exactly below.
  EXPECT_EQ(log.lines()[0].rfind("Zorvi fbo incomplete 0x", 0), 0u) << log.lines()[0];
  EXPECT_NE(log.lines()[0].find("(4x4 fmt 0x81a6)"), std::string::npos) << log.lines()[0];
  EXPECT_EQ(rt.fbo, 0u);
  EXPECT_EQ(rt.color.id, 0u);
  GLint bound = -1;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);
}

// An owner handed on keeps its GL object alive exactly once: the old owner is empty and
// its release deletes nothing, and moving into an owner releases what it held.
static_assert(!std::is_copy_constructible_v<fx::GlProgram> && !std::is_copy_assignable_v<fx::GlTexture> &&
                  !std::is_copy_constructible_v<fx::RenderTarget> && !std::is_copy_assignable_v<fx::StreamBuffer>,
              "a copied GL owner would release its object twice");

TEST_F(GlTest, MovedOwnersReleaseTheirObjectsOnce) {
  fx::RenderTarget a;
  ASSERT_TRUE(a.ensure(4, 4, GL_RGBA8, GL_NEAREST, GL_CLAMP_TO_EDGE));
  // The names are noted before the move, because the moved-from owner reads 0 afterwards and GL
  // has to be asked about the objects directly.
  const GLuint fbo = a.fbo, tex = a.color.id;
  fx::RenderTarget b(std::move(a));
  EXPECT_EQ(a.fbo, 0u);
  EXPECT_EQ(a.color.id, 0u);
  a.release();
  EXPECT_TRUE(glIsFramebuffer(fbo)) << "the moved-from target deleted the framebuffer";
  EXPECT_TRUE(glIsTexture(tex)) << "the moved-from target deleted the texture";

  fx::StreamBuffer s, t;
  s.create({2, 2}, false);
  t.create({4}, true);
  // t already owns a buffer, so the assignment has to delete that one before taking over s's, or
  // its name would be lost.
  const GLuint vbo = s.vbo, replaced = t.vbo;
  t = std::move(s);
  EXPECT_EQ(t.vbo, vbo);
  EXPECT_EQ(t.strideFloats, 4);
  EXPECT_FALSE(glIsBuffer(replaced)) << "moving into a buffer kept its old storage";
  s.release();
  EXPECT_TRUE(glIsBuffer(vbo));

  // The new owners do delete what they took over. Together with the checks above, this shows one
  // release for each object.
  b.release();
  t.release();
  EXPECT_FALSE(glIsFramebuffer(fbo));
  EXPECT_FALSE(glIsTexture(tex));
  EXPECT_FALSE(glIsBuffer(vbo));
}

// upload counts floats, and capacity is in bytes. 1500 floats need 6000 bytes, over 4096, so
// capacity grows to 6144. 1600 floats need 6400, so it grows to 9216. Four floats fit and leave it
// there.
TEST_F(GlTest, StreamBufferGrowsByHalfAgainAndNeverShrinks) {
  fx::StreamBuffer sb;
  std::vector<float> data(1600, 1.0f);
  sb.upload(data.data(), 10);  // never created: nothing happens
  EXPECT_EQ(sb.capacityBytes, 0u);
  // Three attributes of four floats each. The flag makes them advance once per instance, which the
  // divisor of 1 below confirms.
  sb.create({4, 4, 4}, true);
  EXPECT_EQ(sb.strideFloats, 12);
  EXPECT_EQ(sb.capacityBytes, 4096u);
  sb.upload(data.data(), 1500);
  EXPECT_EQ(sb.capacityBytes, 6144u);
  sb.upload(data.data(), 1600);
  EXPECT_EQ(sb.capacityBytes, 9216u);
  sb.upload(data.data(), 4);
  EXPECT_EQ(sb.capacityBytes, 9216u);
  // Attribute settings belong to the vertex array, so it must be bound to read them. Attribute 2
  // follows two attributes of 4 floats, so it starts at byte 32, and 12 floats give a stride of 48
  // bytes.
  glBindVertexArray(sb.vao);
  GLint divisor = 0, size = 0, stride = 0;
  glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisor);
  glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
  glGetVertexAttribiv(2, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &stride);
  void* offset = nullptr;
  glGetVertexAttribPointerv(2, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
  glBindVertexArray(0);
  EXPECT_EQ(divisor, 1);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(stride, 48);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(offset), 32u);
  sb.release();
  EXPECT_EQ(sb.vao, 0u);
  EXPECT_EQ(sb.capacityBytes, 0u);
  // Covers the whole test, including the upload made before create.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Both stages are broken on purpose. Exactly two lines mean that a failed vertex stage does not
// stop the fragment stage from being compiled and reported, and that no link is reported after
// either failure.
TEST_F(GlTest, CompileFailuresAreLoggedPerStageWithoutALinkMessage) {
  LogCatcher log;
  fx::GlProgram p;
  EXPECT_FALSE(p.build("#version 410 core\nvoid main(){ nonsense; }\n", "#version 410 core\nvoid main(){ x = ; }\n",
                       "broken"));
  EXPECT_EQ(p.id, 0u);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].rfind("Zorvi shader 'broken' (vs) compile failed: ", 0), 0u) << log.lines()[0];
  EXPECT_EQ(log.lines()[1].rfind("Zorvi shader 'broken' (fs) compile failed: ", 0), 0u) << log.lines()[1];
  // A program that failed to build answers -1, a location that GL's uniform calls silently ignore.
  EXPECT_EQ(p.uniform("uRes"), -1);
}

TEST_F(GlTest, LinkFailureIsLogged) {
  LogCatcher log;
  fx::GlProgram p;
  // The fragment stage reads a varying the vertex stage never writes... as a different type.
  const char* vs = "#version 410 core\nout vec3 vX;\nvoid main(){ vX = vec3(0.0); gl_Position = vec4(0.0); }\n";
  // Each stage compiles by itself. The clash between vec3 and vec2 appears only when they are
  // linked, so one link line is expected and no compile line.
  const char* fs = "#version 410 core\nin vec2 vX;\nout vec4 o;\nvoid main(){ o = vec4(vX, 0.0, 1.0); }\n";
  EXPECT_FALSE(p.build(vs, fs, "mismatch"));
  EXPECT_EQ(p.id, 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("Zorvi program 'mismatch' link failed: ", 0), 0u) << log.lines()[0];
}

TEST_F(GlTest, UniformLocationsAreReadAtBuildAndMissingOnesAreMinusOne) {
  fx::GlProgram p;
  ASSERT_TRUE(p.build(fx::kFullscreenVS, "#version 410 core\nin vec2 vPix;\nout vec4 o;\nvoid main(){ o = vec4(vPix, 0.0, 1.0); }\n",
                      "cache"));
  // The fragment source does not mention uRes, so this location comes from the vertex stage.
  GLint res = p.uniform("uRes");
  EXPECT_GE(res, 0);
  EXPECT_EQ(p.uniform("uMissing"), -1);
  // Served from the cache: deleting the GL program behind its back changes nothing.
  GLuint id = p.id;
  glDeleteProgram(id);
  EXPECT_EQ(p.uniform("uRes"), res);
  EXPECT_EQ(p.uniform("uMissing"), -1);
  // The GL program is already deleted, so the name is cleared before release. Even with no program
  // left to delete, release must still empty the stored locations, or uRes would be found below.
  p.id = 0;
  p.release();
  EXPECT_EQ(p.uniform("uRes"), -1);
}

// Setting a uniform that a stage compiled away is normal and silent; a name that no
// source declares is a misspelling, logged once for the program (the plugin tests fail
// on that line).
TEST_F(GlTest, AUniformNoSourceDeclaresIsLoggedOnceOneCompiledAwayIsNot) {
  LogCatcher log;
  fx::GlProgram p;
  // The declarations cover what a search of the source has to cope with: a precision qualifier,
  // two names in one declaration and an array size. The compiler drops uUnused, so it has no
  // location although it is declared.
  const char* fs =
      "#version 410 core\nuniform float uUnused;\nuniform highp vec4 uTint, uOther[2];\nout vec4 o;\n"
      "void main(){ o = uTint + uOther[1]; }\n";
  ASSERT_TRUE(p.build(fx::kFullscreenVS, fs, "declared"));
  // Uniform calls act on the program in use, so it has to be current before the setters run.
  glUseProgram(p.id);
  const float v[4] = {1, 2, 3, 4};
  p.setFloat("uUnused", 1.0f);  // declared, compiled away
  p.setVec4("uOther", v);       // an array, declared with its size
  p.setVec4("uTint", v);
  // Staying silent here needs the vertex source to be searched as well as the fragment source.
  p.setVec2("uRes", 4.0f, 4.0f);  // the vertex stage's
  p.setFloat("uTnit", 1.0f);    // misspelt
  // The same wrong name again must add no second line, or a setter called every frame would flood
  // the log.
  p.setFloat("uTnit", 2.0f);
  glUseProgram(0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Zorvi uniform 'uTnit' is not declared in program 'declared'");
  p.release();
}

TEST_F(GlTest, CheckGlErrorLogsOnlyTheFirstOfSeveral) {
  LogCatcher log;
  EXPECT_TRUE(fx::checkGlError("clean"));
  // The first error is an invalid enum, 0x500, which is the code the log must show. The check also
  // has to drain whatever else is pending, or the next check would blame its own label for an old
  // error.
  glEnable(0xFFFF);             // invalid enum
  glBindTexture(0xFFFF, 0);     // invalid enum
  glViewport(0, 0, -1, -1);     // invalid value
  EXPECT_FALSE(fx::checkGlError("test label"));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "Zorvi GL error 0x500 at test label");
  EXPECT_TRUE(fx::checkGlError("after"));
  EXPECT_EQ(log.lines().size(), 1u);
}

// Both modes take the source colour unscaled, which suits colour already multiplied by alpha. They
// differ in what they keep of the destination: premultiplied blending keeps one minus the source
// alpha, additive keeps all of it.
TEST_F(GlTest, BlendSwitches) {
  GLint src = 0, dst = 0, eq = 0;
  fx::setPremultipliedBlend(true);
  glGetIntegerv(GL_BLEND_SRC_RGB, &src);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  glGetIntegerv(GL_BLEND_EQUATION_RGB, &eq);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(src, GL_ONE);
  EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(eq, GL_FUNC_ADD);
  fx::setAdditiveBlend(true);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_EQ(dst, GL_ONE);
  // Switching off also puts the destination factor back to GL's default of zero, so a later enable
  // does not inherit the additive mode.
  fx::setAdditiveBlend(false);
  glGetIntegerv(GL_BLEND_DST_RGB, &dst);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(dst, GL_ZERO);
}

// Draws vPix into a float target and checks the corners: (0,0) top-left, (w,h) bottom-right.
TEST_F(GlTest, FullscreenVertexStagePixelCoordinates) {
  // Width and height differ, so swapped axes would show in the corners.
  const int w = 40, h = 30;
  fx::RenderTarget rt;
  // A float format keeps coordinates such as 39.5 intact, where RGBA8 would clamp them to 1.
  ASSERT_TRUE(rt.ensure(w, h, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
  fx::GlProgram p;
  ASSERT_TRUE(p.build(fx::kFullscreenVS,
                      "#version 410 core\nin vec2 vUV;\nin vec2 vPix;\nout vec4 o;\nvoid main(){ o = vec4(vPix, vUV); }\n",
                      "vpix"));
  // A core profile context draws nothing without a bound vertex array, even when the shader reads
  // no attributes.
  GLuint vao = 0;
  fx::ensureVao(vao);
  rt.bind();
  glUseProgram(p.id);
  p.setVec2("uRes", static_cast<float>(w), static_cast<float>(h));
  glBindVertexArray(vao);
  // No vertex buffer is set up, so the vertex stage has to produce the three corners of a covering
  // triangle by itself.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindVertexArray(0);
  glUseProgram(0);
  std::vector<float> px(static_cast<size_t>(w) * h * 4);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, px.data());
  // Rows count from the bottom, as glReadPixels returns them. Channels 0 and 1 hold vPix, 2 and 3
  // hold vUV.
  auto at = [&](int x, int glRow, int c) { return px[(static_cast<size_t>(glRow) * w + x) * 4 + c]; };
  // Pixel centres: top-left pixel (GL row h-1) is at (0.5, 0.5); bottom-right at (w-0.5, h-0.5).
  EXPECT_NEAR(at(0, h - 1, 0), 0.5f, 1e-3);
  EXPECT_NEAR(at(0, h - 1, 1), 0.5f, 1e-3);
  EXPECT_NEAR(at(w - 1, 0, 0), w - 0.5f, 1e-3);
  EXPECT_NEAR(at(w - 1, 0, 1), h - 0.5f, 1e-3);
  EXPECT_NEAR(at(0, 0, 3), 0.5f / h, 1e-4);  // vUV is y up
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  fx::releaseVao(vao);
  EXPECT_EQ(vao, 0u);
  p.release();
  rt.release();
}

// One draw into a single pixel checks four prelude functions at once, with one result in each
// colour channel.
TEST_F(GlTest, PreludeCompilesAndMatchesReferenceValues) {
  const char* fs = R"(#version 410 core
)";
  std::string src = std::string(fs) + fx::kGlslPrelude + R"(
in vec2 vPix;
out vec4 o;
void main() {
  o = vec4(hash12(vec2(3.0, 7.0)), luma(vec3(1.0, 0.0, 0.0)), sdSeg(vec2(0.0, 1.0), vec2(-1.0, 0.0), vec2(1.0, 0.0)),
           hsv2rgb(vec3(0.0, 1.0, 1.0)).r);
}
)";
  // The prelude has to open with a line break, so that it can follow a #version line directly
  // without running into it.
  ASSERT_EQ(fx::kGlslPrelude[0], '\n');
  fx::RenderTarget rt;
  ASSERT_TRUE(rt.ensure(1, 1, GL_RGBA32F, GL_NEAREST, GL_CLAMP_TO_EDGE));
  fx::GlProgram p;
  ASSERT_TRUE(p.build(fx::kFullscreenVS, src.c_str(), "prelude"));
  GLuint vao = 0;
  fx::ensureVao(vao);
  rt.bind();
  // uRes stays unset, since none of the four results depends on the pixel position.
  glUseProgram(p.id);
  glBindVertexArray(vao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  float out[4];
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, out);
  // hash12 by hand in float arithmetic.
  auto fract = [](float v) { return v - std::floor(v); };
  // The third term repeats x, so q0 and q2 start out equal. The final product is about 4163.6,
  // where neighbouring floats lie about 0.0005 apart, so a tolerance of 0.001 allows roughly two
  // rounding steps between GPU and CPU.
  float q0 = fract(3.0f * 0.1031f), q1 = fract(7.0f * 0.1031f), q2 = fract(3.0f * 0.1031f);
  float d = q0 * (q1 + 33.33f) + q1 * (q2 + 33.33f) + q2 * (q0 + 33.33f);
  q0 += d;
  q1 += d;
  q2 += d;
  EXPECT_NEAR(out[0], fract((q0 + q1) * q2), 1e-3);
  // Pure red leaves only the red weight of the luma sum.
  EXPECT_NEAR(out[1], 0.2126f, 1e-5);
  // The point (0, 1) lies straight above the middle of the segment from (-1, 0) to (1, 0), so the
  // distance is 1.
  EXPECT_NEAR(out[2], 1.0f, 1e-5);
  EXPECT_NEAR(out[3], 1.0f, 1e-5);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  fx::releaseVao(vao);
  p.release();
  rt.release();
}

TEST_F(GlTest, RestoreHostStateResetsEverythingItCovers) {
  GLuint buf = 0, tex = 0;
  glGenBuffers(1, &buf);
  glGenTextures(1, &tex);
  glBindBuffer(GL_ARRAY_BUFFER, buf);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, buf);
  for (int u = 0; u < 8; ++u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, tex);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE);
  // Four different values, so a viewport restored in the wrong order would not pass.
  const int vp[4] = {1, 2, 3, 4};
  fx::restoreHostState(0, vp);
  // Four entries because the viewport query writes four values. The single-value queries below
  // reuse the first one.
  GLint v[4];
  glGetIntegerv(GL_VIEWPORT, v);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[3], 4);
  // Read before the loop below, which changes the active unit itself.
  glGetIntegerv(GL_ACTIVE_TEXTURE, v);
  EXPECT_EQ(v[0], GL_TEXTURE0);
  for (int u = 0; u < 8; ++u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, v);
    EXPECT_EQ(v[0], 0) << u;
  }
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, v);
  EXPECT_EQ(v[0], 0);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, v);
  EXPECT_EQ(v[0], 0);
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  // The objects are deleted only after the checks, because deleting a bound buffer or texture
  // resets its binding to 0 and would hide a missed restore.
  glDeleteBuffers(1, &buf);
  glDeleteTextures(1, &tex);
}

}  // namespace
