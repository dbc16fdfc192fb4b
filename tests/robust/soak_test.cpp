// A long night in a few minutes: one instance of the built plugin, driven through
// plugMain for many frames while a scripted storm changes every kind of parameter
// (out-of-range and non-finite values, tag texts with invalid UTF-8 and 1 MiB texts),
// presses "Burst", jumps the bar phase, resizes and drops the input now and then.
// Passes when nothing crashes, GL reports no error, nothing unexpected is logged, the
// live GL objects stay constant and (outside sanitizer builds) memory stays flat.
//
// GLYPHBOX_SOAK_FRAMES sets the length (default 20000, scaled by GLYPHBOX_ROBUST_SCALE);
// GLYPHBOX_SOAK_TRACE=1 prints resident memory every 250 frames.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "support/gl_census.h"
#include "support/plugin_fixture.h"
#include "support/scene.h"

#if defined(__SANITIZE_ADDRESS__)
#define GLYPHBOX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLYPHBOX_UNDER_ASAN 1
#endif
#endif

namespace {

// Resident memory of the live heap: free blocks the allocator keeps cached (the 1 MiB
// texts leave holes that glibc holds on to) are handed back first, so what is left to
// compare is memory somebody still owns, not the allocator's high-water mark.
long residentKiB() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * 4;
}

struct Storm {
  uint64_t s = 0x2545F4914F6CDD1Dull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 16);
  }
  float unit() { return static_cast<float>(next() & 0xFFFFFF) / 16777216.0f; }
  bool chance(float p) { return unit() < p; }
};

class SoakTest : public testsupport::PluginTest {};

TEST_F(SoakTest, ALongNightOfParameterStorms) {
  const int frames = testsupport::robustLength("GLYPHBOX_SOAK_FRAMES", 20000);
  // The warm-up lets the storm visit every state once before memory is compared: both
  // frame sizes twice and two 1 MiB texts (the driver compiles and caches what each new
  // combination needs, and that cache is not a leak).
  const int warmup = std::min(6000, frames / 3);
  int w = 320, h = 180;
  FFInstanceID inst = instantiate(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  ASSERT_NE(inst, nullptr);

  // A short clip, cycled.
  std::vector<testsupport::SceneFrame> clip;
  for (int i = 0; i < 48; ++i) clip.push_back(testsupport::movingSubjectFrame(320, 180, i, 48));
  hostkit::InputTexture input;

  const std::string bigText(1048576 + 100, 'W');
  const std::vector<std::string> texts = {
      "KOVAL, SUMMIT, NIGHT-RUN, LIVE-FX",
      "",
      ", , ,",
      "e\xCC\x81t\xC3\xA9, \xCE\xB1\xCE\xB2\xCE\xB3, \xD0\xB6\xD0\xB8\xD0\xB2",
      "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\x80\xFF, bad \xE2\x82",
      "\xF0\x9F\x98\x80 emoji, \xE4\xB8\x80 han",
      "ONE,TWO,THREE,FOUR,FIVE,SIX,SEVEN,EIGHT,NINE,TEN,ELEVEN,TWELVE",
  };
  const float specials[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 1e6f, -3.0f, 0.5f, 2.5f, 8.0f};

  Storm storm;
  float phase = 0.0f;
  bool burstHigh = false;
  bool bigTextActive = false;
  long rssAfterWarmup = 0;
  testsupport::GlCensus censusAfterWarmup;
  size_t logAtWarmup = 0;
  int frameIndex = 0;

  const uint32_t tagText = static_cast<uint32_t>(host->findParameter("Tag Text"));
  const uint32_t burst = static_cast<uint32_t>(host->findParameter("Burst"));
  const uint32_t parameters = host->parameterCount();
  for (int f = 0; f < frames; ++f) {
    // ---- the storm ------------------------------------------------------------------
    if (storm.chance(0.15f)) {
      const uint32_t index = storm.next() % parameters;
      if (index == tagText) {
        host->setText(inst, tagText, texts[storm.next() % texts.size()].c_str());
        bigTextActive = false;
      } else {
        const float v = storm.chance(0.3f) ? specials[storm.next() % 10] : storm.unit() * 2.0f;
        ASSERT_TRUE(host->setFloat(inst, index, v));
      }
    }
    if (f % 2500 == 1200) {  // a 1 MiB text for a few frames
      host->setText(inst, tagText, bigText.c_str());
      bigTextActive = true;
    } else if (bigTextActive && f % 2500 == 1210) {
      host->setText(inst, tagText, texts[0].c_str());
      bigTextActive = false;
    }
    if (storm.chance(0.01f) || burstHigh) {
      burstHigh = !burstHigh;
      host->setFloat(inst, burst, burstHigh ? 1.0f : 0.0f);
    }
    phase = storm.chance(0.02f) ? storm.unit() * 8.0f - 4.0f : phase + 0.03f;
    host->setBeat(inst, 128.0f, storm.chance(0.005f) ? NAN : phase);
    if (f % 3000 == 2999) {  // resize
      w = (w == 320) ? 256 : 320;
      h = (h == 180) ? 144 : 180;
      ASSERT_TRUE(host->resize(inst, static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
      ASSERT_TRUE(output.ensure(w, h));
    }

    // ---- the frame ------------------------------------------------------------------
    const bool withInput = !storm.chance(0.03f);
    if (withInput) {
      const testsupport::SceneFrame& sf = clip[static_cast<size_t>(frameIndex++) % clip.size()];
      // Padded like some hosts' textures; a fixed allocation, as a host would keep.
      input.upload(sf.pixels.data(), 320, 180, 512, 256);
    }
    ASSERT_EQ(host->process(inst, withInput ? &input : nullptr, output), FF_SUCCESS) << "frame " << f;
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "frame " << f;

    if (std::getenv("GLYPHBOX_SOAK_TRACE") && f % 250 == 0)
      std::fprintf(stderr, "frame %d: resident %ld KiB\n", f, residentKiB());
    if (f == warmup) {
      rssAfterWarmup = residentKiB();
      censusAfterWarmup = testsupport::takeGlCensus();
      logAtWarmup = hostkit::loggedLines().size();
    }
  }
  // Back to the size of the warm-up so the same objects are expected.
  ASSERT_TRUE(host->resize(inst, 320, 180));
  ASSERT_TRUE(output.ensure(320, 180));
  host->setText(inst, tagText, texts[0].c_str());
  ASSERT_EQ(host->process(inst, &input, output), FF_SUCCESS);

  const testsupport::GlCensus census = testsupport::takeGlCensus();
  EXPECT_EQ(census, censusAfterWarmup) << "live GL objects";

  // The only message a storm may cause: the glyph atlas filling up and starting over.
  for (size_t i = 0; i < hostkit::loggedLines().size(); ++i)
    EXPECT_EQ(hostkit::loggedLines()[i], "Zorvi text atlas full, resetting") << "log line " << i;
  (void)logAtWarmup;

#if !defined(GLYPHBOX_UNDER_ASAN)
  const long rssAtEnd = residentKiB();
  const long growth = rssAtEnd - rssAfterWarmup;
  std::printf("resident memory: %ld KiB after warm-up, %ld KiB at the end\n", rssAfterWarmup, rssAtEnd);
  EXPECT_LT(std::labs(growth), 2048L) << "resident memory changed by " << growth << " KiB after warm-up";
#endif
  input.release();
}

}  // namespace
