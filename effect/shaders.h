// GLSL sources of the effect's own programs. Fragment bodies go after "#version 410
// core", the framework prelude (fx::kGlslPrelude), so they can use its helpers, and the
// option constants (LOOK_BURN ... LOOK_PLAIN, BACK_OVER_INPUT ... BACK_DARKEN, the
// values of effect/options.h); the *Source functions put them together.
#pragma once

#include <string>

namespace glyphbox {

namespace shaders {

extern const char* const kBlocksVS;
extern const char* const kBlocksFSBody;
extern const char* const kBackFSBody;

std::string blocksFragmentSource();
std::string backFragmentSource();

}  // namespace shaders

}  // namespace glyphbox
