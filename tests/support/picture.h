// Pictures as the tests handle them (RGBA8, row 0 at the top), PNG files read and
// written, and a folder of files per test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// RGBA8, row 0 at the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  bool empty() const { return rgba.empty(); }
};

bool readPng(const std::string& path, Picture* picture);
bool writePng(const std::string& path, const Picture& picture);

// A fresh folder for one test, named after it under the build tree's test-output/
// <area>/ (<area>-<driver>[-debug]/ in the runs on a chosen GL driver), removed at the
// end of the test unless the test failed (then its files stay to be looked at).
class TempDir {
 public:
  explicit TempDir(const std::string& area);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  const std::string& root() const { return dir; }
  // Names of the files in the folder and below (hidden ones too), sorted.
  std::vector<std::string> files() const;

 private:
  std::string dir;
};

}  // namespace testsupport
