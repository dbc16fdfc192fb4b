// GLSL sources of the effect's own programs. Fragment bodies go after "#version 410
// core" and the framework prelude (fx::kGlslPrelude), so they can use its helpers.
#pragma once

namespace shaders {

extern const char* const kBlocksVS;
extern const char* const kBlocksFSBody;
extern const char* const kBackFSBody;

}  // namespace shaders
