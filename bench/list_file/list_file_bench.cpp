// Time of validating an upgrade list with the largest scaler image, as a
// ratio to the least any validation must do: read each image once and sum
// its bytes. Both are measured in the same run, on files in the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

unsigned Sum16(const std::vector<uint8_t>& v) {
  uint64_t s = 0;
  for (uint8_t b : v) s += b;
  return static_cast<unsigned>(s & 0xFFFF);
}

void Write(const std::string& path, const std::vector<uint8_t>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
}

// The floor: one read of the whole file into memory and one pass summing it.
uint64_t ReadAndSumOnce(const std::string& path, std::vector<uint8_t>& buf) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  ssize_t got = ::read(fd, buf.data(), buf.size());
  ::close(fd);
  uint64_t s = 0;
  for (ssize_t i = 0; i < got; ++i) s += buf[i];
  return s;
}

double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  upg::simhost::SimHost sim;
  const std::string dir = sim.folder();
  const auto up = RandomBytes(262144, 1);
  const auto scaler = RandomBytes(4800000, 2);
  Write(dir + "/up.bin", up);
  Write(dir + "/sc.bin", scaler);
  char list[256];
  std::snprintf(list, sizeof list, "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]%04X\r\n[CHECKSUM2]%04X\r\n",
                Sum16(up), Sum16(scaler));
  std::ofstream(dir + "/list.txt", std::ios::binary) << list;

  upg::App app(sim.host);
  std::vector<uint8_t> buf(8 << 20);
  std::vector<double> validate, floor;
  volatile uint64_t sink = 0;
  for (int i = 0; i < rounds + 1; ++i) {
    auto t0 = Clock::now();
    app.ReadListFile(dir + "/list.txt");
    auto t1 = Clock::now();
    sink = sink + ReadAndSumOnce(dir + "/up.bin", buf) + ReadAndSumOnce(dir + "/sc.bin", buf);
    auto t2 = Clock::now();
    if (!app.form2.ListFileOK) {
      std::fprintf(stderr, "the list did not validate\n");
      return 1;
    }
    if (i == 0) continue;  // the first round warms the cache
    validate.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    floor.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  const double v = MedianMs(validate), f = MedianMs(floor);
  std::printf("list validation, 4800000-byte scaler image, median of %d rounds\n", rounds);
  std::printf("  ReadListFile:               %8.3f ms\n", v);
  std::printf("  one read + sum of each:     %8.3f ms\n", f);
  std::printf("  ratio:                      %8.2f (target <= 2)\n", v / f);
  return 0;
}
