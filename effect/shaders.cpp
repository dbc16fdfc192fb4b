// The block and background programs' GLSL, and their fragment sources put together: the
// version line, the framework prelude, the option constants (from options.h), the body.
#include "effect/shaders.h"

#include <string>

#include "effect/options.h"
#include "fx/gl.h"

namespace glyphbox {

namespace shaders {

// Six vertices per instance from the vertex index: (0,0) (1,0) (1,1) and (0,0) (1,1) (0,1).
const char* const kBlocksVS = R"(#version 410 core
layout(location = 0) in vec4 aRect;
layout(location = 1) in vec4 aP;
layout(location = 2) in vec4 aQ;
uniform vec2 uRes;
out vec2 vPix;
flat out vec4 fRect;
flat out vec4 fP;
flat out vec4 fQ;
)" FX_GLSL_QUAD_HELPERS R"(void main() {
  vec2 p = mix(aRect.xy, aRect.zw, quadCorner(gl_VertexID));
  vPix = p;
  fRect = aRect;
  fP = aP;
  fQ = aQ;
  gl_Position = pixelToClip(p, uRes);
}
)";

const char* const kBlocksFSBody = R"(
uniform vec2 uRes;
uniform sampler2D uIn;
uniform vec2 uMaxUV;
uniform vec3 uAccent;
in vec2 vPix;
flat in vec4 fRect;
flat in vec4 fP;
flat in vec4 fQ;
out vec4 oColor;

// The input, un-premultiplied, at an output pixel position.
vec4 inAt(vec2 pix) {
  vec2 uv = clamp(vec2(pix.x / uRes.x, 1.0 - pix.y / uRes.y), 0.0, 1.0);
  vec4 c = texture(uIn, uv * uMaxUV);
  return vec4(c.a > 1e-4 ? c.rgb / c.a : vec3(0.0), c.a);
}

void main() {
  vec2 p = vPix;
  int mode = int(fP.x + 0.5);
  float a = fQ.x;
  // Every look reads the input once, at its own point; "RGB Split" reads it twice more
  // in a loop. A software rasteriser runs both sides of every if for the whole group
  // of fragments it shades at once, but ends a loop as soon as no fragment of the
  // group needs another pass, so only split blocks pay for the extra reads.
  vec2 o = fP.zw * 0.12;
  vec2 q = p;
  if (mode == LOOK_SHIFT) {
    q = p + fP.zw;
  } else if (mode == LOOK_PIXEL) {  // cells aligned to the block's top-left corner
    float cs = max(2.0, fQ.z);
    q = (floor((p - fRect.xy) / cs) + 0.5) * cs + fRect.xy;
  } else if (mode == LOOK_RGB_SPLIT) {  // red from p + o, green from p, blue from p - o
    q = p + o;
  }
  vec4 s = inAt(q);
  float g = 0.0, b = 0.0;
  int reads = mode == LOOK_RGB_SPLIT ? 3 : 1;
  for (int k = 1; k < reads; ++k) {
    vec4 t = inAt(k == 1 ? p : p - o);
    if (k == 1) {
      g = t.g;
    } else {
      b = t.b;
    }
  }
  vec4 c = s;
  if (mode == LOOK_BURN) {
    vec3 r = 1.0 - exp(-c.rgb * 3.2 * vec3(1.2, 1.0, 0.7));
    c.rgb = mix(r, r * mix(vec3(1.0), uAccent * 1.6, 0.35), 0.5) + 0.06;
    c.a = 1.0;
  } else if (mode == LOOK_SHIFT) {
    c.a = 1.0;
  } else if (mode == LOOK_INVERT) {
    c.rgb = 1.0 - c.rgb;
    c.a = 1.0;
  } else if (mode == LOOK_PIXEL) {
    c.rgb *= 1.15;
    c.a = 1.0;
  } else if (mode == LOOK_MONO) {
    float l = smoothstep(0.15, 0.85, dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)));
    c.rgb = l * mix(vec3(1.0), uAccent, 0.25);
    c.a = 1.0;
  } else if (mode == LOOK_RGB_SPLIT) {
    c = vec4(s.r, g, b, 1.0);
    c.rgb *= 1.1;
  } else if (mode == LOOK_DIM_BOX) {
    c.rgb = mix(vec3(0.32, 0.33, 0.36), c.rgb, 0.25);
    a *= 0.55;
    c.a = 1.0;
  }  // LOOK_PLAIN keeps the input's own alpha
  c.rgb *= 0.94 + 0.06 * step(0.5, fract(p.y * 0.5));  // scan lines
  if (fQ.y > 0.0) {
    vec2 d = min(p - fRect.xy, fRect.zw - p);
    float e = 1.0 - smoothstep(0.6, 1.6, min(d.x, d.y));
    c.rgb = mix(c.rgb, vec3(1.0), e * 0.7 * fQ.y);
  }
  a *= c.a;
  oColor = vec4(clamp(c.rgb, 0.0, 1.0) * a, a);
}
)";

// The input is passed through still premultiplied, so darkening scales rgb alone and leaves alpha
// as it was. Any uBack other than the two tested values, BACK_OVER_BLACK and BACK_BLOCKS_ONLY
// included, gives opaque black.
const char* const kBackFSBody = R"(
uniform sampler2D uIn;
uniform vec2 uMaxUV;
uniform int uBack;
in vec2 vUV;
out vec4 oColor;
void main() {
  vec4 c = texture(uIn, vUV * uMaxUV);
  if (uBack == BACK_OVER_INPUT) {
    oColor = c;
  } else if (uBack == BACK_DARKEN) {
    oColor = vec4(c.rgb * 0.45, c.a);
  } else {
    oColor = vec4(0.0, 0.0, 0.0, 1.0);
  }
}
)";

namespace {

// The option values the shaders branch on, as GLSL constants generated from the enums,
// so a shader names a look or a background the way the C++ does.
std::string optionConstants() {
  std::string s;
  // The generic value parameter lets one lambda take both enum types; an enumerator equal to 3
  // becomes a line ending in "= 3;".
  auto add = [&s](const char* name, auto value) {
    s += "const int ";
    s += name;
    s += " = ";
    s += std::to_string(static_cast<int>(value));
    s += ";\n";
  };
  // A new enumerator needs a line here before a shader can name it. Renumbering an enum needs no
  // change, since the values are read from it.
  add("LOOK_BURN", Look::Burn);
  add("LOOK_SHIFT", Look::Shift);
  add("LOOK_INVERT", Look::Invert);
  add("LOOK_PIXEL", Look::Pixel);
  add("LOOK_MONO", Look::Mono);
  add("LOOK_RGB_SPLIT", Look::RgbSplit);
  add("LOOK_DIM_BOX", Look::DimBox);
  add("LOOK_PLAIN", Look::Plain);
  add("BACK_OVER_INPUT", Background::OverInput);
  add("BACK_OVER_BLACK", Background::OverBlack);
  add("BACK_BLOCKS_ONLY", Background::BlocksOnly);
  add("BACK_DARKEN", Background::Darken);
  return s;
}

std::string fragmentSource(const char* body) {
  // GLSL accepts only white space and comments before #version, so that line has to stay first,
  // and the constants must be declared ahead of the body that uses them.
  return std::string("#version 410 core\n") + fx::kGlslPrelude + optionConstants() + body;
}

}  // namespace

// Every call builds a new string, so a caller that passes its c_str() to GL must keep the returned
// string alive during the call.
std::string blocksFragmentSource() { return fragmentSource(kBlocksFSBody); }
std::string backFragmentSource() { return fragmentSource(kBackFSBody); }

}  // namespace shaders

}  // namespace glyphbox
