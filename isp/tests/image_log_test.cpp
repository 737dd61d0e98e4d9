#include "isp/image_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace isp {
namespace {

using testing::ReadAll;
using testing::TempDir;

// The log is written on every frame of a burn; it must reach the disk in
// large blocks, not a write per entry or per few KiB, and still hold every
// byte after Close().
TEST(LogFileTest, BuffersTensOfKibibytesAndKeepsEverythingOnClose) {
  TempDir dir;
  const std::string path = dir / "log.txt";
  LogFile log;
  ASSERT_TRUE(log.Create(path));
  const uint16_t words[18] = {0xf501, 0x1234, 0xabcd};
  std::string expected;
  for (int i = 0; i < 200; ++i) {  // about 20 KiB
    log.WriteWords("\nCommand: ", words, 18, "\n");
    expected += "\r\nCommand: f501 1234 abcd ";
    for (int k = 3; k < 18; ++k) expected += "0000 ";
    expected += "\r\n";
  }
  ASSERT_GT(expected.size(), 16u * 1024);
  EXPECT_EQ(std::filesystem::file_size(path), 0u) << "written out before the buffer was full";
  log.Close();
  EXPECT_EQ(ReadAll(path), expected);

  // A second Create() empties the file and buffers again.
  ASSERT_TRUE(log.Create(path));
  log.Write("a\nb");
  log.Close();
  EXPECT_EQ(ReadAll(path), "a\r\nb");
}

}  // namespace
}  // namespace isp
