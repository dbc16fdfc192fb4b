// The anchors' input patches: where they are planned, the patch pass against its CPU
// reference on the GPU, the patch match on pictures with a known shift, and the
// tracker's points with and without the patches on a subject moving by known amounts.
//
// Sections: planning, the patch match, the tracker with and without patches,
// the patch pass on the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fx/gl.h"
#include "fx/hash.h"
#include "fx/vision/cpu_reference.h"
#include "fx/vision/vision_analyzer.h"
#include "hostkit/host.h"
#include "support/gl_test.h"
#include "support/scene.h"

using fx::kPatchImageWidth;
using fx::kPatchSide;
using fx::PatchMatch;
using fx::PatchRequest;
using fx::PatchSeed;
using fx::PatchSet;

namespace {

// ---- planning -----------------------------------------------------------------------

TEST(PatchPlan, EachSeedCarriedOnAndCentredInsideTheInput) {
  struct Case {
    const char* what;
    PatchSeed seed;
    double gap;              // seconds from the picture the seed was taken in to the frame planned
    int frameW, frameH, inputW, inputH;
    int x0, y0;              // expected top-left pixel
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"still, in the middle", {1, 100.0f, 80.0f, 0, 0}, 1.0 / 30, 640, 360, 640, 360, 90, 70},
      {"a fraction of a pixel rounds to the nearer centre", {1, 100.4f, 80.6f, 0, 0}, 0.0, 640, 360, 640, 360, 90, 71},
      {"moving: carried on by its velocity", {1, 100.0f, 80.0f, 300.0f, -60.0f}, 0.1, 640, 360, 640, 360, 120, 64},
      {"a long pause predicts a quarter second at most", {1, 100.0f, 80.0f, 100.0f, 0}, 2.0, 640, 360, 640, 360, 115,
       70},
      {"a clock that went back predicts nothing", {1, 100.0f, 80.0f, 100.0f, 0}, -1.0, 640, 360, 640, 360, 90, 70},
      {"frame pixels scaled to a smaller input", {1, 200.0f, 160.0f, 0, 0}, 0.0, 1280, 720, 640, 360, 90, 70},
      {"at the top-left edge the patch stays inside", {1, 3.0f, 2.0f, 0, 0}, 0.0, 640, 360, 640, 360, 0, 0},
      {"at the bottom-right edge too", {1, 639.0f, 359.0f, 0, 0}, 0.0, 640, 360, 640, 360, 620, 340},
      {"an input smaller than a patch starts at its corner", {1, 5.0f, 5.0f, 0, 0}, 0.0, 12, 12, 12, 12, 0, 0},
      {"a broken velocity keeps the patch in the picture", {1, 100.0f, 80.0f, nan, nan}, 0.1, 640, 360, 640, 360, 0,
       0},
  };
  for (const Case& c : cases) {
    std::vector<PatchRequest> out;
    fx::planPatches({c.seed}, 10.0, 10.0 + c.gap, c.frameW, c.frameH, c.inputW, c.inputH, out);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].id, 1) << c.what;
    EXPECT_EQ(out[0].x0, c.x0) << c.what;
    EXPECT_EQ(out[0].y0, c.y0) << c.what;
  }
}

TEST(PatchPlan, AtMostTheMostPatchesInTheSeedsOrder) {
  std::vector<PatchSeed> seeds;
  for (int i = 0; i < 300; ++i) seeds.push_back({i + 1, static_cast<float>(i), 50.0f, 0, 0});
  std::vector<PatchRequest> out;
  fx::planPatches(seeds, 0.0, 0.0, 640, 360, 640, 360, out);
  ASSERT_EQ(out.size(), static_cast<size_t>(fx::kMaxPatches));
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(out[k].id, static_cast<int>(k) + 1);
  fx::planPatches(seeds, 0.0, 0.0, 0, 360, 640, 360, out);
  EXPECT_TRUE(out.empty()) << "no frame size, no patches";
}

// ---- the patch match ----------------------------------------------------------------

// A grey picture of smooth texture shifted by (dx, dy) pixels: the value at (x, y) is
// the texture's at (x - dx, y - dy), plus `offset` levels and, when noiseSeed is not 0,
// sensor noise of up to 3 levels.
std::vector<uint8_t> texturePicture(int w, int h, float dx, float dy, float offset = 0, uint32_t noiseSeed = 0,
                                    float contrast = 1) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float px = x + 0.5f - dx, py = y + 0.5f - dy;
      float v = 60 + contrast * (110 * testsupport::valueNoise(px, py, 9, 7) + 60 * testsupport::valueNoise(px, py, 4, 8));
      if (noiseSeed) v += static_cast<float>(fx::lowbias32(static_cast<uint32_t>(y * w + x) ^ noiseSeed) % 7) - 3.0f;
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(std::lround(v + offset), 0L, 255L));
    }
  return out;
}

PatchSet onePatch(const std::vector<uint8_t>& picture, int w, int h, int x0, int y0) {
  PatchSet set;
  set.requests.push_back({1, x0, y0});
  fx::gatherPatches(picture.data(), w, h, set);
  return set;
}

TEST(PatchMatch, FindsKnownShiftsToAFewHundredthsOfAPixel) {
  constexpr int kW = 120, kH = 120;
  const std::vector<uint8_t> before = texturePicture(kW, kH, 0, 0);
  const PatchSet from = onePatch(before, kW, kH, 50, 50);
  struct Case {
    const char* what;
    float dx, dy;
    float guessX, guessY;  // how far the guess is off
    float offset;          // light change, levels
    uint32_t noise;
  };
  const Case cases[] = {
      {"still", 0, 0, 0.4f, -0.3f, 0, 0},
      {"a tenth of a pixel", 0.1f, -0.1f, 0.5f, 0.5f, 0, 0},
      {"half a pixel", 0.5f, 0.25f, -0.6f, 0.4f, 0, 0},
      {"a pixel and a third, the guess 1.5 px off", 1.33f, -0.7f, 1.5f, 0, 0, 0},
      {"three and a half pixels", 3.5f, 2.2f, 0.3f, 0.3f, 0, 0},
      {"the light 20 levels brighter", 0.6f, 0.4f, 0.5f, 0, 20, 0},
      {"with sensor noise", 0.3f, -0.8f, 0.5f, 0.5f, 0, 99},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> after = texturePicture(kW, kH, c.dx, c.dy, c.offset, c.noise);
    // The later patch is planned a pixel or two off, as a prediction is.
    const PatchSet to = onePatch(after, kW, kH, 51, 49);
    const float px = 60.3f, py = 59.6f;
    const PatchMatch m = fx::matchPatches(from.tile(0), 50, 50, to.tile(0), 51, 49, px, py, px + c.dx + c.guessX,
                                          py + c.dy + c.guessY, 3.0f, 0.8f);
    ASSERT_TRUE(m.found) << c.what << ": strength " << m.strength << ", correlation " << m.correlation;
    const float tolerance = c.noise ? 0.15f : 0.04f;
    EXPECT_NEAR(m.x, px + c.dx, tolerance) << c.what;
    EXPECT_NEAR(m.y, py + c.dy, tolerance) << c.what;
  }
}

TEST(PatchMatch, KeepsOutWhatItCannotTell) {
  constexpr int kW = 120, kH = 120;
  const std::vector<uint8_t> before = texturePicture(kW, kH, 0, 0);
  const std::vector<uint8_t> after = texturePicture(kW, kH, 0.5f, 0.5f);
  const std::vector<uint8_t> plain(static_cast<size_t>(kW) * kH, 128);
  const std::vector<uint8_t> other = texturePicture(kW, kH, 37.0f, -23.0f);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* from;
    const std::vector<uint8_t>* to;
    float px, py;        // the point in the earlier picture
    float guessX, guessY;  // the guess, relative to the point
    float stray;
  };
  const Case cases[] = {
      {"a plain template", &plain, &plain, 60, 60, 0.5f, 0.5f, 3},
      {"the point at its tile's edge: no room for the template", &before, &after, 52, 60, 0.5f, 0.5f, 3},
      {"the guess puts the template past the later tile", &before, &after, 60, 60, 7.0f, 0.5f, 9},
      {"the match strays from the guess", &before, &after, 60, 60, 2.5f, 0.5f, 1},
      {"another picture", &before, &other, 60, 60, 0.5f, 0.5f, 3},
  };
  for (const Case& c : cases) {
    const PatchSet from = onePatch(*c.from, kW, kH, 50, 50), to = onePatch(*c.to, kW, kH, 50, 50);
    const PatchMatch m =
        fx::matchPatches(from.tile(0), 50, 50, to.tile(0), 50, 50, c.px, c.py, c.px + c.guessX, c.py + c.guessY, c.stray, 0.8f);
    EXPECT_FALSE(m.found) << c.what << ": found at " << m.x << ", " << m.y;
  }
  // And the same point, in room, with the right guess is found: the cases above fail for
  // their own reason.
  const PatchSet from = onePatch(before, kW, kH, 50, 50), to = onePatch(after, kW, kH, 50, 50);
  EXPECT_TRUE(fx::matchPatches(from.tile(0), 50, 50, to.tile(0), 50, 50, 60, 60, 60.5f, 60.5f, 3, 0.8f).found);
}

// ---- the tracker with and without patches -------------------------------------------

constexpr int kW = 640, kH = 360;  // the frame: 160 x 90 cells of 4 x 4 pixels

// Feeds a grey picture (inputW x inputH) to the stages as the plugin does for a kW x kH
// frame, with or without the patch pass (planned from the seeds of the update before,
// as the analyser plans them).
void showPicture(fx::VisionCore& core, const std::vector<uint8_t>& luma, int inputW, int inputH, int frame,
                 bool withPatches) {
  testsupport::feedGreyPicture(core, luma, inputW, inputH, kW, kH, frame / 30.0, withPatches);
  fx::DetectConfig cfg;
  cfg.anchorsOnSubject = false;  // points everywhere: the whole picture moves
  testsupport::runStages(core, cfg, 1.0f / 30);
}

// The followed points' errors against the true shift of a picture that moves as one,
// from frame to frame (frame pixels); the share of them the patches finished.
struct PointErrors {
  std::vector<float> errors;
  double refined = 0, anchors = 0, points = 0;
  float median() {
    if (errors.empty()) return 1e9f;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
  }
};

// The pictures of a pan of the input by stepsX[f], stepY input pixels a frame.
std::vector<std::vector<uint8_t>> panPictures(int inputW, int inputH, const std::vector<float>& stepsX, float stepY) {
  std::vector<std::vector<uint8_t>> pictures;
  float x = 0, y = 0;
  for (size_t f = 0; f < stepsX.size(); ++f) {
    x += stepsX[f];
    y += stepY;
    pictures.push_back(texturePicture(inputW, inputH, x, y, 0, 1000u + static_cast<uint32_t>(f), 0.6f));
  }
  return pictures;
}

// The points followed through those pictures.
PointErrors followPan(bool withPatches, const std::vector<std::vector<uint8_t>>& pictures, int inputW, int inputH,
                      const std::vector<float>& stepsX, float stepY) {
  fx::VisionCore core;
  PointErrors out;
  const float kx = static_cast<float>(kW) / inputW, ky = static_cast<float>(kH) / inputH;
  for (size_t f = 0; f < stepsX.size(); ++f) {
    std::vector<fx::AnchorTrack> before = core.tracks;
    showPicture(core, pictures[f], inputW, inputH, static_cast<int>(f), withPatches);
    if (f < 3) continue;  // the first steps: no patches of the picture before yet
    out.refined += core.refinedPoints;
    out.anchors += static_cast<double>(core.anchors.size());
    for (const fx::AnchorTrack& t : core.tracks) {
      const fx::AnchorTrack* it = testsupport::findById(before, t.id);
      if (!it) continue;
      // Well inside the picture: an edge pixel repeats, it does not move.
      if (it->fx < 24 || it->fy < 24 || it->fx > kW - 24 || it->fy > kH - 24) continue;
      out.points += 1;
      out.errors.push_back(std::hypot(t.fx - it->fx - stepsX[f] * kx, t.fy - it->fy - stepY * ky));
    }
  }
  return out;
}

TEST(PatchRefinement, PointsFollowFinerThanTheGridCells) {
  // A pan at a walking pace, in fractions of a cell that change from frame to frame.
  std::vector<float> steps;
  for (int f = 0; f < 24; ++f) steps.push_back(2.3f + 0.9f * std::sin(0.7f * static_cast<float>(f)));
  struct Case {
    const char* what;
    int inputW, inputH;
    float tolerance;  // frame pixels
  };
  const Case cases[] = {
      {"input the frame's size", kW, kH, 0.07f},
      {"an input of 960 x 720 stretched into a frame of 640 x 360", 960, 720, 0.05f},
  };
  for (const Case& c : cases) {
    const auto pictures = panPictures(c.inputW, c.inputH, steps, 0.6f);
    PointErrors grid = followPan(false, pictures, c.inputW, c.inputH, steps, 0.6f);
    PointErrors patched = followPan(true, pictures, c.inputW, c.inputH, steps, 0.6f);
    ASSERT_GT(patched.points, 500) << c.what << ": too few points followed to compare";
    EXPECT_GT(patched.refined, 0.8 * patched.anchors) << c.what << ": most points should be finished on their patches";
    EXPECT_EQ(grid.refined, 0) << c.what << ": without patches no point is finished on them";
    const float gridMedian = grid.median(), patchedMedian = patched.median();
    EXPECT_LT(patchedMedian, 0.7f * gridMedian)
        << c.what << ": grid only " << gridMedian << " px, with patches " << patchedMedian;
    EXPECT_LT(patchedMedian, c.tolerance) << c.what << ": with patches";
  }
}

TEST(PatchRefinement, APointThatLeftItsPatchKeepsTheGridsResult) {
  // A steady pan, then a jump of three cells that no prediction saw coming: every
  // point lands outside its patch, and the grid alone must carry them.
  std::vector<float> steps(12, 1.5f);
  steps.push_back(12.0f);
  fx::VisionCore core;
  float x = 0;
  for (size_t f = 0; f < steps.size(); ++f) {
    const std::vector<fx::AnchorTrack> before = core.tracks;
    x += steps[f];
    showPicture(core, texturePicture(kW, kH, x, 0, 0, 0, 0.6f), kW, kH, static_cast<int>(f), true);
    if (f + 1 < steps.size()) continue;
    EXPECT_EQ(core.refinedPoints, 0) << "a point found on a patch that could not hold it";
    int followed = 0, kept = 0;
    for (const fx::AnchorTrack& t : core.tracks) {
      const fx::AnchorTrack* it = testsupport::findById(before, t.id);
      if (!it || it->fx < 40 || it->fx > kW - 40) continue;
      ++kept;
      followed += std::abs(t.fx - it->fx - 12.0f) < 1.0f ? 1 : 0;
    }
    ASSERT_GT(kept, 50);
    EXPECT_GT(followed, kept * 8 / 10) << "the grid's match should carry the points through the jump";
  }
}

// A point whose grid window cannot be matched (here a coarse shade that changes from
// picture to picture over the fine texture, as moving light does) is looked for on its
// patch from where it was predicted, and taken when the pixels agree closely there:
// without the patches it goes unmatched and soon gives its place away.
TEST(PatchRefinement, APointTheGridLosesIsFoundOnItsPatch) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int f = 0; f < 20; ++f) {
    std::vector<uint8_t> luma = texturePicture(kW, kH, 1.5f * f, 0.0f, 0, 0, 0.5f);
    // The shade over the middle third: the rest of the picture tells that no cut came.
    for (int y = 0; y < kH; ++y)
      for (int x = 220; x < 420; ++x) {
        const float shade = 25.0f * std::sin(0.035f * x + 0.03f * y + (f % 2 ? 3.14159f : 0.0f));
        uint8_t& v = luma[static_cast<size_t>(y) * kW + x];
        v = static_cast<uint8_t>(std::clamp(std::lround(v + shade), 0L, 255L));
      }
    pictures.push_back(std::move(luma));
  }
  auto matchedUnderTheShade = [&](bool withPatches) {
    fx::VisionCore core;
    double matched = 0, all = 0;
    for (int f = 0; f < 20; ++f) {
      showPicture(core, pictures[static_cast<size_t>(f)], kW, kH, f, withPatches);
      if (f < 4) continue;
      EXPECT_EQ(core.cutCount, 0) << "a changing shade over a third of the picture is no cut";
      for (const fx::Anchor& a : core.anchors) {
        // Under the shade, well inside it (its edge is a second motion for the grid).
        if (a.age < 0.1f || a.x < 260 || a.x > 380) continue;
        all += 1;
        matched += a.lost == 0.0f ? 1 : 0;
      }
    }
    return std::make_pair(matched, all);
  };
  // Matched anchor-frames under the shade, of anchors that lived through a few updates.
  const auto grid = matchedUnderTheShade(false), patched = matchedUnderTheShade(true);
  EXPECT_GT(patched.first, 5 * grid.first) << "the patches should keep the points under the shade matched (grid alone: "
                                           << grid.first << ", with patches: " << patched.first << ")";
  EXPECT_GT(patched.first, 0.9 * patched.second) << "with patches, points under the shade unmatched";
}

// ---- the patch pass on the GPU ------------------------------------------------------

// Offline, so that each frame's stages have run when analyze returns.
class PatchPass : public testsupport::OfflineGlTest {
 protected:
  void TearDown() override {
    analyzer.release();
    input.release();
    OfflineGlTest::TearDown();
  }
  fx::VisionAnalyzer analyzer;
  hostkit::InputTexture input;
};

// RGBA of the luma picture (grey) with a keyed-out square, into the lower-left corner
// of a texW x texH texture; returns the luma the passes see (keyed out is black).
std::vector<uint8_t> uploadGrey(hostkit::InputTexture& input, const std::vector<uint8_t>& luma, int w, int h, int texW,
                                int texH) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
  std::vector<uint8_t> seen(luma);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      const uint8_t v = luma[static_cast<size_t>(y) * w + x];
      // Some colour, for the luma weights, and a keyed-out corner carrying colour.
      p[0] = v;
      p[1] = static_cast<uint8_t>(std::min(v + 9, 255));
      p[2] = static_cast<uint8_t>(v / 2);
      p[3] = 255;
      if (x < 24 && y < 24) p[3] = 0;
      seen[static_cast<size_t>(y) * w + x] = fx::pixelLuma(p[0], p[1], p[2], p[3]);
    }
  input.upload(rgba.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(texW),
               static_cast<uint32_t>(texH));
  return seen;
}

TEST_F(PatchPass, GathersTheInputsOwnPixelsAroundEveryAnchor) {
  ASSERT_TRUE(analyzer.init());
  struct Case {
    const char* what;
    int w, h, texW, texH;  // the used input and its texture
    int frameW, frameH;    // the anchors' pixel space
  };
  const Case cases[] = {
      {"input the frame's size", 640, 360, 640, 360, 640, 360},
      {"a smaller input in a padded texture", 480, 270, 512, 512, 640, 360},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> seen =
        uploadGrey(input, texturePicture(c.w, c.h, 0, 0, 0, 5), c.w, c.h, c.texW, c.texH);
    // Anchors in rows and columns, some at the edges, more than one row of tiles.
    std::vector<fx::Anchor> anchors;
    for (int i = 0; i < 40; ++i) {
      fx::Anchor a;
      a.id = i + 1;
      a.x = static_cast<float>((i % 8) * (c.frameW - 1)) / 7.0f;
      a.y = static_cast<float>((i / 8) * (c.frameH - 1)) / 4.0f;
      a.vx = i % 3 == 0 ? 60.0f : 0.0f;
      anchors.push_back(a);
    }
    analyzer.replaceAnchors(anchors, 41);
    fx::DetectConfig cfg;
    cfg.anchorsOnSubject = false;
    for (int f = 0; f < 3; ++f) {
      const std::vector<PatchSeed> seeds = analyzer.patchSeeds;
      const double seedTime = analyzer.seedTime, now = f / 30.0;
      analyzer.analyze(input.id, c.w, c.h, c.frameW, c.frameH, now, 1.0f / 30, cfg);
      ASSERT_TRUE(fx::checkGlError("patch pass test"));
      if (f == 0) continue;  // no seeds before the first picture was followed
      ASSERT_GT(seeds.size(), 20u) << c.what;
      std::vector<PatchRequest> planned;
      fx::planPatches(seeds, seedTime, now, c.frameW, c.frameH, c.w, c.h, planned);
      const PatchSet& got = analyzer.patches;
      ASSERT_EQ(got.requests.size(), planned.size()) << c.what;
      for (size_t k = 0; k < planned.size(); ++k) {
        EXPECT_EQ(got.requests[k].id, planned[k].id) << c.what;
        EXPECT_EQ(got.requests[k].x0, planned[k].x0) << c.what << ", patch " << k;
        EXPECT_EQ(got.requests[k].y0, planned[k].y0) << c.what << ", patch " << k;
      }
      EXPECT_EQ(got.inputW, c.w);
      EXPECT_EQ(got.frameW, c.frameW);
      PatchSet want;
      want.requests = planned;
      fx::gatherPatches(seen.data(), c.w, c.h, want);
      ASSERT_EQ(got.luma.size(), want.luma.size()) << c.what;
      int bad = 0;
      for (size_t k = 0; k < planned.size() && bad < 6; ++k)
        for (int j = 0; j < kPatchSide && bad < 6; ++j)
          for (int i = 0; i < kPatchSide && bad < 6; ++i) {
            const size_t at = static_cast<size_t>(j) * kPatchImageWidth + i;
            if (got.tile(k)[at] == want.tile(k)[at]) continue;
            ++bad;
            ADD_FAILURE() << c.what << ": patch " << k << " (" << planned[k].x0 << ", " << planned[k].y0 << ") pixel "
                          << i << ", " << j << " is " << int(got.tile(k)[at]) << ", expected " << int(want.tile(k)[at]);
          }
    }
  }
}

// The CPU grid the tests and the tracking benchmark feed the stages with is the pass's
// own for a grey, opaque input: cells spanning whole texels and cells that do not.
TEST_F(PatchPass, TheGridOfAGreyPictureIsTheCpuReferences) {
  ASSERT_TRUE(analyzer.init());
  for (const auto& size : {std::pair<int, int>{640, 360}, {1366, 768}, {768, 576}}) {
    const int w = size.first, h = size.second;
    const std::vector<uint8_t> luma = texturePicture(w, h, 0, 0, 0, 11);
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < luma.size(); ++i) std::fill_n(&rgba[i * 4], 3, luma[i]);
    input.upload(rgba.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    analyzer.analyze(input.id, w, h, w, h, 0.0, 1.0f / 30, fx::DetectConfig());
    std::vector<uint8_t> want(static_cast<size_t>(analyzer.gridW) * analyzer.gridH * 4);
    fx::gridFromLuma(luma.data(), w, h, analyzer.gridW, analyzer.gridH, want.data());
    ASSERT_EQ(analyzer.cells.size(), want.size()) << w << "x" << h;
    size_t differ = 0;
    for (size_t i = 0; i < want.size(); ++i) differ += analyzer.cells[i] != want[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << w << "x" << h << ": bytes of the grid that differ";
  }
}

}  // namespace
