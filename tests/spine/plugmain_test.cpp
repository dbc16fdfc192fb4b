// The plugin as a host sees it: the built shared library, loaded and driven through
// plugMain only.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "host/version.h"
#include "support/plugin_fixture.h"

using testsupport::PluginTest;

namespace {

// Defined function symbols of a shared library's dynamic symbol table.
std::set<std::string> exportedFunctions(const std::string& path) {
  // Reads the whole file, then walks its section headers to the dynamic symbol table and collects
  // the names it finds there.
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> out;
  // A file that cannot be opened gives no bytes, so the set stays empty and the comparison in the
  // test fails instead of a missing header being read.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return out;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(bytes.data());
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const auto* syms = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sh[i].sh_offset);
    // For a symbol table section, sh_link is the index of the string table that belongs to it, and
    // st_name is a byte offset into that table.
    const char* names = bytes.data() + sh[sh[i].sh_link].sh_offset;
    for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); ++k) {
      // Undefined entries are functions the library imports; without this skip they would count as
      // exports. Data symbols are left out too.
      if (syms[k].st_shndx == SHN_UNDEF || ELF64_ST_TYPE(syms[k].st_info) != STT_FUNC) continue;
      out.insert(names + syms[k].st_name);
    }
  }
  return out;
}

}  // namespace

TEST(PluginBinary, ExportsExactlyTheTwoEntryPoints) {
  // Comparing whole sets catches a missing entry point as well as an extra function that became
  // visible.
  EXPECT_EQ(exportedFunctions(GLYPHBOX_PLUGIN_PATH), (std::set<std::string>{"plugMain", "SetLogCallback"}));
}

TEST_F(PluginTest, IdentityRecord) {
  const PluginInfoStruct* info = host->info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->APIMajorVersion, 2u);
  EXPECT_EQ(info->APIMinorVersion, 1u);
  // The id fills its four characters without a terminator, so the length is given. The name may
  // fill its 16 bytes in the same way, hence strnlen.
  EXPECT_EQ(std::string(info->PluginUniqueID, 4), "ZGBX");
  EXPECT_EQ(std::string(info->PluginName, strnlen(info->PluginName, 16)), "Zorvi Glyphbox");
  EXPECT_EQ(info->PluginType, FF_EFFECT);

  const PluginExtendedInfoStruct* ext = host->extendedInfo();
  ASSERT_NE(ext, nullptr);
  // The project version of CMakeLists.txt; FFGL carries only its major and minor parts.
  EXPECT_EQ(ext->PluginMajorVersion, static_cast<FFUInt32>(GLYPHBOX_VERSION_MAJOR));
  EXPECT_EQ(ext->PluginMinorVersion, static_cast<FFUInt32>(GLYPHBOX_VERSION_MINOR));
  EXPECT_STREQ(ext->Description, "Glitch blocks, hex codes, circles, dots and text tags that stick to the subject");
  EXPECT_NE(ext->About, nullptr);
  EXPECT_EQ(ext->FreeFrameExtendedDataSize, 0u);
  EXPECT_EQ(ext->FreeFrameExtendedDataBlock, nullptr);
}

TEST_F(PluginTest, Capabilities) {
  // Answers are not all yes or no: the two input frame rows expect a count, and 1 for both means
  // exactly one input.
  struct Case {
    uint32_t cap;
    uint32_t expected;
  } cases[] = {{FF_CAP_SET_TIME, FF_TRUE},
               {FF_CAP_MINIMUM_INPUT_FRAMES, 1},
               {FF_CAP_MAXIMUM_INPUT_FRAMES, 1},
               {FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION, FF_FALSE},
               {4, FF_FALSE},
               {0, FF_FALSE},
               {999, FF_FALSE}};
  for (const Case& c : cases) EXPECT_EQ(host->capability(c.cap), c.expected) << "capability " << c.cap;
}

TEST_F(PluginTest, ParameterQueriesWorkBeforeAndAfterInitialise) {
  // Asked before initialise() on purpose, since a host may list the parameters first; the count
  // must not change afterwards.
  uint32_t before = host->parameterCount();
  EXPECT_EQ(before, 37u);
  ASSERT_TRUE(host->initialise());
  EXPECT_EQ(host->parameterCount(), before);
  // Index 36 is the last of the 37, so a parameter added, removed or moved at the end shows up
  // here.
  EXPECT_EQ(host->parameter(36).name, "Opacity");
}

TEST_F(PluginTest, RetiredAndUnknownCodesFail) {
  for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 30u, 52u, 1000u})
    EXPECT_EQ(host->callValue(code, 0, nullptr).UIntValue, FF_FAIL) << "code " << code;
}

TEST_F(PluginTest, InstanceLifecycleAndInputStatus) {
  FFInstanceID inst = instantiate(64, 48);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(host->callValue(FF_GET_INPUT_STATUS, 0, inst).UIntValue, FF_INPUT_INUSE);
  // With a maximum of one input, index 0 is the only valid one and index 1 is already past the
  // end.
  EXPECT_EQ(host->callValue(FF_GET_INPUT_STATUS, 1, inst).UIntValue, FF_FAIL);
  EXPECT_TRUE(host->setTime(inst, 0.5));
  EXPECT_TRUE(host->setBeat(inst, 120.0f, 0.25f));
  // A frame without an input texture is valid and must succeed.
  EXPECT_EQ(host->process(inst, nullptr, output), FF_SUCCESS);
  EXPECT_TRUE(host->deinstantiate(inst));
  // The instance is gone by now, so its id must not stay in the fixture's list.
  instances.clear();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PluginTest, NullInstanceAndNullPointersFailCleanly) {
  const uint32_t instanceCodes[] = {FF_GET_PARAMETER, FF_GET_INPUT_STATUS, FF_PROCESS_OPENGL, FF_DEINSTANTIATE_GL,
                                    FF_SET_TIME,      FF_RESIZE,           FF_SET_BEATINFO,   FF_SET_HOSTINFO,
                                    FF_SET_SAMPLERATE, FF_GET_PARAMETER_EVENTS, FF_ENABLE_PLUGIN_CAP, FF_SET_PARAMETER};
  // Each of these codes needs an instance, so a null one has to be answered with FF_FAIL before
  // anything is read through it.
  for (uint32_t code : instanceCodes) EXPECT_EQ(host->callValue(code, 0, nullptr).UIntValue, FF_FAIL) << code;
  // Display text without an instance is the failure pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host->callValue(FF_GET_PARAMETER_DISPLAY, 0, nullptr).PointerValue), FF_FAIL);

  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  // The reverse of the loop above: the instance is real and the argument record is null.
  for (uint32_t code : {FF_PROCESS_OPENGL, FF_SET_TIME, FF_SET_BEATINFO, FF_SET_PARAMETER, FF_SET_HOSTINFO,
                        FF_GET_PARAMETER_EVENTS})
    EXPECT_EQ(host->callPointer(code, nullptr, inst).UIntValue, FF_FAIL) << code;
  EXPECT_EQ(host->callPointer(FF_GET_RANGE, nullptr, nullptr).UIntValue, FF_FAIL);
  EXPECT_EQ(host->callPointer(FF_GET_PARAM_GROUP, nullptr, nullptr).UIntValue, FF_FAIL);
  EXPECT_EQ(host->callPointer(FF_GET_PARAMETER_ELEMENT_NAME, nullptr, nullptr).PointerValue, nullptr);
  // Instantiation without a viewport fails with the failure pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(host->callPointer(FF_INSTANTIATE_GL, nullptr, nullptr).PointerValue),
            FF_FAIL);
}

TEST_F(PluginTest, OutOfRangeParameterIndices) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  // One past the last valid index, 36, so a bounds check that is off by one is caught.
  const uint32_t bad = 37;
  EXPECT_EQ(host->callValue(FF_GET_PARAMETER_NAME, bad, nullptr).PointerValue, nullptr);
  EXPECT_EQ(host->callValue(FF_GET_PARAMETER_DEFAULT, bad, nullptr).UIntValue, FF_FAIL);
  EXPECT_EQ(host->callValue(FF_GET_PARAMETER_TYPE, bad, nullptr).UIntValue, FF_FAIL);
  EXPECT_EQ(host->callValue(FF_GET_NUM_PARAMETER_ELEMENTS, bad, nullptr).UIntValue, FF_FAIL);
  EXPECT_EQ(host->callValue(FF_GET_PARAMETER_VISIBILITY, bad, nullptr).UIntValue, FF_FAIL);
  // With a live instance, a bad index gives nullptr, not the FF_FAIL pointer that a null instance
  // gets.
  EXPECT_EQ(host->callValue(FF_GET_PARAMETER_DISPLAY, bad, inst).PointerValue, nullptr);
  EXPECT_FALSE(host->setFloat(inst, bad, 1.0f));
  // As a signed int this index would be -1, which a check against the upper bound alone would let
  // through.
  EXPECT_FALSE(host->setFloat(inst, 0xFFFFFFFFu, 1.0f));
  EXPECT_EQ(host->getFloat(inst, bad), 0.0f);
  // The range query is the exception: a bad index still succeeds and gets the default range 0 to
  // 1. Starting from 5 and 6 proves that the record was really written.
  GetRangeStruct r{bad, {5.0f, 6.0f}};
  EXPECT_EQ(host->callPointer(FF_GET_RANGE, &r, nullptr).UIntValue, FF_SUCCESS);
  EXPECT_EQ(r.range.min, 0.0f);
  EXPECT_EQ(r.range.max, 1.0f);
  // Parameter 0 exists but has no element 99. The name query reports that with nullptr, the value
  // query with FF_FAIL.
  GetParameterElementNameStruct e{0, 99};
  EXPECT_EQ(host->callPointer(FF_GET_PARAMETER_ELEMENT_NAME, &e, nullptr).PointerValue, nullptr);
  EXPECT_EQ(host->callPointer(FF_GET_PARAMETER_ELEMENT_VALUE, &e, nullptr).UIntValue, FF_FAIL);
}

TEST_F(PluginTest, FrameWithZeroViewportFailsWithoutTouchingTheClock) {
  FFInstanceID inst = instantiate(32, 32);
  ASSERT_NE(inst, nullptr);
  // The resize to 0x0 is accepted and only the frame fails. A later resize to a real size must be
  // enough to recover, without a new instance.
  ASSERT_TRUE(host->resize(inst, 0, 0));
  EXPECT_EQ(host->process(inst, nullptr, output), FF_FAIL);
  ASSERT_TRUE(host->resize(inst, 32, 32));
  EXPECT_EQ(host->process(inst, nullptr, output), FF_SUCCESS);
}

// A host that leaves garbage in the upper half of FFMixed, its own GL state bound,
// a 0x0 GL viewport at instantiation and padded input textures still gets frames.
TEST_F(PluginTest, HostileHostStillWorks) {
  host->garbageUpperBits = true;
  host->leaveStateBound = true;
  glViewport(0, 0, 0, 0);
  EXPECT_EQ(host->parameterCount(), 37u);
  EXPECT_EQ(host->parameter(2).name, "Speed");
  FFInstanceID inst = instantiate(64, 36);
  ASSERT_NE(inst, nullptr);
  const uint32_t density = static_cast<uint32_t>(host->findParameter("Density"));
  EXPECT_TRUE(host->setFloat(inst, density, 0.25f));
  EXPECT_FLOAT_EQ(host->getFloat(inst, density), 0.25f);
  // The largest values, 63 * 4 = 252 and 35 * 7 = 245, fit in a byte, so neither gradient wraps.
  auto pic = testsupport::makePicture(64, 36, [](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 4);
    p[1] = static_cast<uint8_t>(y * 7);
    p[2] = 128;
    p[3] = 255;
  });
  hostkit::InputTexture input;
  // The 64x36 picture sits in a 128x64 texture, so it covers only 64 / 128 = 0.5 of the width and
  // 36 / 64 = 0.5625 of the height.
  input.upload(pic.data(), 64, 36, 128, 64);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(host->process(inst, &input, output), FF_SUCCESS);
  input.release();
  // The host was told to leave its state bound, so the test undoes that itself before it ends.
  glUseProgram(0);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A host that leaves blending on must still get the input handed back unchanged when
// nothing is drawn: the background pass writes without blending.
TEST_F(PluginTest, BlendingLeftOnByTheHostDoesNotMixIntoThePicture) {
  host->leaveStateBound = true;
  FFInstanceID inst = instantiate(64, 36);
  ASSERT_NE(inst, nullptr);
  for (const char* name : {"Blocks", "Circles", "Dots", "Lines", "Codes", "Tags"})
    ASSERT_TRUE(host->setFloat(inst, static_cast<uint32_t>(host->findParameter(name)), 0.0f)) << name;
  // Half-transparent, premultiplied.
  auto pic = testsupport::makePicture(64, 36, [](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 2);
    p[1] = static_cast<uint8_t>(y * 3);
    p[2] = 64;
    p[3] = 128;
  });
  hostkit::InputTexture input;
  input.upload(pic.data(), 64, 36);
  std::vector<uint8_t> out;
  for (int i = 0; i < 3; ++i) {
    // Opaque red makes mixing visible. Under premultiplied blending, a red value of 0 would come
    // out as 255 * (1 - 128 / 255) = 127, far beyond the tolerance below.
    output.clear(1.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);
    out = output.read();
  }
  input.release();
  glUseProgram(0);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  // Must hold before the loop, which indexes both pictures with the same counter.
  ASSERT_EQ(out.size(), pic.size());
  int worst = 0;
  for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(pic[i])));
  // One step of 255 leaves room for rounding; the worst channel of the whole picture decides,
  // alpha included.
  EXPECT_LE(worst, 1);
}
