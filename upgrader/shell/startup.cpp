// Start-up: the hidden loader registers the serial-port component (nothing
// to register on Linux; the host's call is a no-op there) and hands over to
// the main window. A step that fails is passed over.
#include <exception>
#include <string>

#include "upgrader/shell/app.h"
#include "upgrader/common/file_helpers.h"
#include "upgrader/common/stop.h"

namespace upg {

void App::Form1_Load() {
  PassOver([&] { form1.visible = false; });
  std::string folder;
  PassOver([&] { folder = GetShortNameFromLongName(host.fs, host.shell.programFolder()); });
  PassOver([&] { host.shell.registerComponent(folder); });
  // Showing the main window loads it first; it appears once its Load is done.
  PassOver([&] {
    Form2_Load();
    form2.visible = true;
  });
}

}  // namespace upg
