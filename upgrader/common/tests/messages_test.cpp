// The system's own texts, written out once each: the tests elsewhere name
// the constants, so a slip in a constant shows here and nowhere else.
#include <gtest/gtest.h>

#include <string>

#include "upgrader/common/messages.h"

namespace upg {
namespace {

// Compares each listed text, whether a constant or the result of a message function called with a
// sample argument, with a literal typed out here. A deliberate change of wording therefore has to
// be made in both places.
TEST(Messages, TheSystemsTextsWordForWord) {
  struct Case {
    // Being a std::string, this holds constants and built messages alike, and makes the comparison
    // below one of characters, not of pointers.
    std::string constant;
    const char* text;
  };
  // Only texts with a row here are checked. Blanks count too: the port-in-use text expects two
  // after "program.", and the port functions get bare digits, "12" giving "COM12".
  const Case cases[] = {
      {kCommFailed, "Communication with projector failed."},
      {kListNotValid, "Selected text file is not valid. Please select a valid file."},
      {kDownloadingWait, "Downloading, please wait ..."},
      {kUpDownloadedOk,
       "uP software downloaded ok. Now starting scaler software download. Please wait ..."},
      {kDownloadComplete,
       "Download complete. Don't forget to turn the projector AC power off and on again to "
       "complete the software upgrading process."},
      {kModelMismatch, "Text file doesn't match the connected projector."},
      {kTestOk, "Test OK!"},
      {kTestFailed, "Test failed!"},
      {kUpDownloadFailed, "ERROR: uP software download failed!"},
      {kToolNotFound, "ERROR: Can't find file."},
      {kToolNoResources, "Error!"},
      {kToolNotOpened, "ERROR: Can't open file."},
      {kUpSizeIncorrect, "ERROR: uP file size incorrect."},
      {kScalerSizeIncorrect, "ERROR: Scaler file size incorrect."},
      {NotFoundMessage("File not found"),
       "File not found. Please find the (.bin) binary file(s) listed in the selected text file."},
      {PortInvalidMessage("12"), "COM12 is invalid. Please select an available RS232 port."},
      {PortInUseMessage("3"),
       "COM3 is currently being used by another program.  Please close that program and try "
       "again."},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports every differing text.
  for (const Case& c : cases) EXPECT_EQ(c.constant, c.text);
}

}  // namespace
}  // namespace upg
