#include "line_pacer.h"

#include <gtest/gtest.h>

namespace bootloader {
namespace {

TEST(LinePacer, BytesTakeTenBitTimesBackToBackWithoutDrift) {
  LinePacer p(115200);
  // 10 / 115200 s = 86805.55... ns per byte.
  EXPECT_EQ(p.Arrival(1000), 1000 + 86805);
  EXPECT_EQ(p.Arrival(1000), 1000 + 173611);
  EXPECT_EQ(p.Arrival(1000), 1000 + 260416);
  // 115200 bytes back to back take exactly ten seconds.
  LinePacer q(115200);
  int64_t last = 0;
  for (int i = 0; i < 115200; ++i) last = q.Arrival(0);
  EXPECT_EQ(last, 10'000'000'000);
}

TEST(LinePacer, IdleLineStartsAfreshAndDirectionsAreSeparate) {
  LinePacer p(9600);  // 1041666.66 ns per byte
  EXPECT_EQ(p.Arrival(0), 1'041'666);
  // A byte handed over after the line went idle starts at its own time.
  EXPECT_EQ(p.Arrival(5'000'000), 6'041'666);
  // One handed over while the line is busy waits for it.
  EXPECT_EQ(p.Arrival(5'500'000), 7'083'333);
  // Sending does not wait for receiving.
  EXPECT_EQ(p.Departure(7'083'333), 8'124'999);
  EXPECT_EQ(p.Departure(7'083'333), 9'166'666);
  EXPECT_EQ(p.LineTime(9600), 10'000'000'000);
}

TEST(LinePacer, NoBaudMeansNoLineTime) {
  LinePacer p;
  EXPECT_FALSE(p.paced());
  EXPECT_EQ(p.Arrival(42), 42);
  EXPECT_EQ(p.Arrival(42), 42);
  EXPECT_EQ(p.Departure(50), 50);
  EXPECT_EQ(p.LineTime(1000), 0);
}

}  // namespace
}  // namespace bootloader
