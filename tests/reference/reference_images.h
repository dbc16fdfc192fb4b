// Pictures of the reference frame tests: premultiplied RGBA8 frames as the plugin
// writes them, stored as ordinary (straight-alpha) PNG files, compared exactly, and
// shown to a person as old | new | difference sheets with a caption per row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/picture.h"

namespace reference {

// width x height x 4 bytes, premultiplied alpha, row 0 at the top.
using Frame = testsupport::Picture;

// PNG files hold straight alpha so that any viewer shows them right. For every
// premultiplied pixel (colour <= alpha) the way there and back is exact, so a stored
// frame compares byte for byte with a freshly rendered one.
bool readFrame(const std::string& path, Frame* frame);
bool writeFrame(const std::string& path, const Frame& frame);
// The frame as it reads back from its PNG file.
Frame throughPng(const Frame& frame);

// Where and how much two frames of one size differ, over all four channels.
struct Difference {
  int pixels = 0;      // pixels with any channel different
  int largest = 0;     // largest difference of one channel, 0..255
  int x0 = 0, y0 = 0;  // box around the differing pixels (inclusive)
  int x1 = -1, y1 = -1;
  bool sizeDiffers = false;
  bool none() const { return pixels == 0 && !sizeDiffers; }
  std::string describe() const;  // "1234 pixels differ (largest channel difference 87) in x 10..200, y 30..150"
};
Difference compareFrames(const Frame& expected, const Frame& actual);

// The difference as a picture: the expected frame dimmed to grey where the frames
// agree, red (small) to yellow (large) where they do not, so that even a difference
// of one step stands out.
Frame differencePicture(const Frame& expected, const Frame& actual);

// One row of a sheet: a caption over old | new | difference. A missing old frame
// leaves its cell empty.
struct SheetRow {
  std::string caption;
  Frame before, after;
};
// Rows one under another; transparency shows as a checker board.
Frame composeSheet(const std::vector<SheetRow>& rows);

}  // namespace reference
