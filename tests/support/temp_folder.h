// A fresh folder under /tmp for one test. It is removed when the test
// passes and kept, with its path on stderr, when the test failed, so that
// what the programs left there can be looked at.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace fs = std::filesystem;

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "test") {
    std::string tmpl = "/tmp/" + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl);
    path_ = tmpl;
  }
  ~TempFolder() {
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "kept %s for a look\n", path_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A TempFolder whose paths are strings, as the programs under test take
// them.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "test") : folder_(prefix) {}

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  TempFolder folder_;
  std::string path_ = folder_.path().string();
};

}  // namespace testsupport
