// The effect's option parameters by name: one enum per option list, in the order the
// host shows the choices (the stored value is the index), next to the labels the host
// shows. The shaders see the looks and backgrounds under the same names (LOOK_BURN,
// BACK_DARKEN, ...; see effect/shaders.h). Elements store their look as a plain int32
// (see Element::variant); these say what the number means.
#pragma once

#include <cstdint>

namespace glyphbox {

// "Style": which kinds dominate the field (a row of styleWeights).
enum class Style : int32_t { Mix = 0, Blocks, Circles, Tags, Network };
constexpr int kStyles = 5;
constexpr const char* kStyleLabels[kStyles] = {"Mix", "Blocks", "Circles", "Tags", "Network"};

// "Background": what lies under the elements.
enum class Background : int32_t { OverInput = 0, OverBlack, BlocksOnly, Darken };
constexpr const char* kBackgroundLabels[] = {"Over Input", "Over Black", "Blocks Only", "Darken"};

// "Detect": the subject rule. Everywhere is Edges at a low threshold with anchors
// allowed anywhere; the others are the detector's own modes (fx::DetectMode).
enum class DetectChoice : int32_t { Auto = 0, Motion, Bright, Dark, AlphaKeyed, Color, Edges, Everywhere };
constexpr const char* kDetectLabels[] = {"Auto", "Motion", "Bright", "Dark", "Alpha (Keyed)", "Color", "Edges",
                                         "Everywhere"};

// What one block shows of the input: a block's Element::variant and the shader's look
// number. The "Block Look" option is Mixed followed by these in the same order.
enum class Look : int32_t { Burn = 0, Shift, Invert, Pixel, Mono, RgbSplit, DimBox, Plain };
enum class BlockLook : int32_t { Mixed = 0, Burn, Shift, Invert, Pixel, Mono, RgbSplit, DimBox, Plain };
constexpr const char* kBlockLookLabels[] = {"Mixed", "Burn",      "Shift",   "Invert", "Pixel",
                                            "Mono",  "RGB Split", "Dim Box", "Plain"};
// The look a "Block Look" choice other than Mixed gives every block.
constexpr Look lookOf(BlockLook choice) { return static_cast<Look>(static_cast<int32_t>(choice) - 1); }

// "Tag Font": the face of the tags, by the name the font set knows it under.
enum class TagFont : int32_t { Condensed = 0, Heavy, Tech, Sans };
constexpr int kTagFonts = 4;
constexpr const char* kTagFontLabels[kTagFonts] = {"Condensed", "Heavy", "Tech", "Sans"};
constexpr const char* kTagFaceNames[kTagFonts] = {"Barlow Condensed Bold", "Saira Condensed Black",
                                                  "Chakra Petch Bold", "Be Vietnam Pro Bold"};
// The face of the code labels.
constexpr const char* kCodeFaceName = "Chakra Petch Medium";

}  // namespace glyphbox
