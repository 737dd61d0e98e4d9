// A run's state over the fake port and clock, with the port open and the
// log in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fake_device.h"
#include "isp/isp_context.h"
#include "test_support.h"

namespace isp::testing {

// A run's state of its own, the port open, for one case of a table.
struct Link {
  Link() : port(clock), ctx(port, clock, out) {
    ctx.port_open = true;
    port.is_open = true;
  }
  FakeClock clock;
  FakePort port;
  StringConsole out;
  IspContext ctx;
};

class WireFixture : public ::testing::Test {
 protected:
  WireFixture() : port(clock), ctx(port, clock, out) {
    ctx.port_open = true;
    port.is_open = true;
    ctx.log.Create(dir / "log.txt");
  }

  // The log as written so far (closes it).
  std::string Log() {
    ctx.log.Close();
    return ReadAll(dir / "log.txt");
  }

  double Seconds(int64_t since) const { return (clock.now - since) / 1e7; }

  TempDir dir;
  FakeClock clock;
  FakePort port;
  StringConsole out;
  IspContext ctx;
};

}  // namespace isp::testing
