// Whole upgrades in a program folder as it ships (tests/support/
// program_folder.h): the package beside it holds a uP image and a scaler
// image of random bytes with the list naming them, and the projector
// emulator serves ports/COM3 of the folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "upgrader/common/messages.h"

namespace e2e {

using namespace procrig;
using namespace testsupport;

class E2eTest : public ::testing::Test, protected ProgramFolderRig {
 protected:
  E2eTest() : ProgramFolderRig({.prefix = "e2e_test", .seed = 1}) { WritePackage(); }

  void StartEmulator(const std::vector<std::string>& faults = {}) {
    ASSERT_TRUE(StartProjector(faults)) << emulator_->output();
  }

  // The driver goes to SRAM from offset 2048 on; its first 2048 bytes are
  // never sent, so the SRAM below them keeps its fill.
  bool SramHoldsTheDriver() {
    std::string sram = DumpOf("sram.bin");
    return sram.size() == driver_.size() && sram.substr(2048) == driver_.substr(2048) &&
           sram.substr(0, 2048) == std::string(2048, '\0');
  }
};

constexpr const char* kComplete = upg::kDownloadComplete;
constexpr const char* kCommFailed = upg::kCommFailed;
constexpr const char* kUpFailed = upg::kUpDownloadFailed;
constexpr const char* kWrongModel = upg::kModelMismatch;

}  // namespace e2e
