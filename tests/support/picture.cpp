// Test pictures as PNG files (stb_image, stb_image_write), and a folder per test and
// run that is removed when the test passes and kept for a look when it fails.
#include "support/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

// stb's functions stay inside this file: tools linked into the same test program may
// carry their own.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace fs = std::filesystem;

namespace testsupport {

bool readPng(const std::string& path, Picture* picture) {
  int w = 0, h = 0, n = 0;
  // The final 4 makes stb deliver RGBA whatever the file holds; n receives the file's own channel
  // count.
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return false;
  picture->width = w;
  picture->height = h;
  picture->rgba.assign(data, data + static_cast<size_t>(w) * h * 4);
  stbi_image_free(data);
  return true;
}

bool writePng(const std::string& path, const Picture& p) {
  return stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4) != 0;
}

TempDir::TempDir(const std::string& area) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : area;
  std::replace(name.begin(), name.end(), '/', '_');
  // The same test also runs in the second-driver and debug-context runs, which CTest may
  // start beside the plain one: each run writes a folder of its own.
  std::string run = area;
  if (const char* driver = std::getenv("GLYPHBOX_GL_DRIVER"); driver && *driver) run += std::string("-") + driver;
  if (const char* debug = std::getenv("GLYPHBOX_GL_DEBUG"); debug && std::string(debug) == "1") run += "-debug";
  dir = (fs::path(GLYPHBOX_BINARY_DIR) / "test-output" / run / name).string();
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
}

TempDir::~TempDir() {
  // Only failures recorded so far count, so a check made after this object is gone cannot keep the
  // files.
  if (::testing::Test::HasFailure()) return;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order, so sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testsupport
