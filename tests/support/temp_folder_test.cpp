/*
 * Checks that two TempFolder objects given the same name get different, empty folders, and that
 * destruction removes a folder with its nested content.
 */
#include "tests/support/temp_folder.h"

#include <fstream>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

TEST(TempFolder, IsFreshPerUseAndGoesWithAllItHoldsAfterAPassingTest) {
  fs::path kept;
  {
    TempFolder a("temp_folder_test"), b("temp_folder_test");
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(fs::is_empty(a.path()));
    EXPECT_EQ(a / "x", a.path() / "x");
    fs::create_directories(a / "sub");
    std::ofstream(a / "sub" / "file") << "x";
    // Copied out because `a` ends with this block.
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace testsupport
