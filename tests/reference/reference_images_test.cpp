// The comparison under the reference frames must be neither lossy nor blind: a stored
// frame reads back as the exact premultiplied bytes that were rendered, and a single
// step in a single channel is a difference, found where it is.
#include "reference/reference_images.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/picture.h"

namespace {

using reference::Frame;

TEST(ReferenceImages, EveryPremultipliedPixelSurvivesThePngFile) {
  // Every colour value at every alpha it can have (colour <= alpha), on all three channels.
  Frame f;
  f.width = 257;
  f.height = 256;
  f.rgba.assign(static_cast<size_t>(f.width) * f.height * 4, 0);
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c <= a; ++c) {
      uint8_t* p = &f.rgba[(static_cast<size_t>(a) * f.width + c) * 4];
      p[0] = static_cast<uint8_t>(c);
      p[1] = static_cast<uint8_t>(a - c);
      p[2] = static_cast<uint8_t>(c / 2);
      p[3] = static_cast<uint8_t>(a);
    }
  const testsupport::TempDir dir("reference");
  const std::string path = dir.path("frame.png");
  ASSERT_TRUE(reference::writeFrame(path, f));
  Frame back;
  ASSERT_TRUE(reference::readFrame(path, &back));
  const reference::Difference d = reference::compareFrames(f, back);
  EXPECT_TRUE(d.none()) << "the PNG file changed the frame: " << d.describe();
  EXPECT_TRUE(reference::throughPng(f).rgba == f.rgba);
}

TEST(ReferenceImages, OneStepInOneChannelIsADifferenceFoundWhereItIs) {
  Frame a;
  a.width = 40;
  a.height = 30;
  a.rgba.assign(static_cast<size_t>(a.width) * a.height * 4, 128);
  struct Step {
    int x, y, channel, by;
  } steps[] = {{0, 0, 0, 1}, {39, 29, 3, -1}, {17, 4, 2, 1}, {5, 22, 1, -9}};
  for (const Step& s : steps) {
    Frame b = a;
    b.rgba[(static_cast<size_t>(s.y) * a.width + s.x) * 4 + s.channel] = static_cast<uint8_t>(128 + s.by);
    const reference::Difference d = reference::compareFrames(a, b);
    EXPECT_EQ(d.pixels, 1) << s.x << "," << s.y << " channel " << s.channel;
    EXPECT_EQ(d.largest, std::abs(s.by));
    EXPECT_EQ(d.x0, s.x);
    EXPECT_EQ(d.x1, s.x);
    EXPECT_EQ(d.y0, s.y);
    EXPECT_EQ(d.y1, s.y);
    // The difference picture marks that pixel and no other.
    const Frame pic = reference::differencePicture(a, b);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const bool marked = pic.rgba[(static_cast<size_t>(y) * a.width + x) * 4] == 255;
        EXPECT_EQ(marked, x == s.x && y == s.y) << "difference picture at " << x << "," << y;
      }
  }
  Frame other = a;
  other.width = 30;
  other.height = 40;
  EXPECT_TRUE(reference::compareFrames(a, other).sizeDiffers);
  EXPECT_FALSE(reference::compareFrames(a, other).none());
}

}  // namespace
