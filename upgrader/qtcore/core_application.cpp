#include "upgrader/qtcore/core_application.h"

namespace upg::qt {

std::unique_ptr<QCoreApplication> OwnCoreApplication() {
  if (QCoreApplication::instance()) return nullptr;
  // Qt keeps the argument count and vector for the object's whole life.
  static int qtArgc = 1;
  static char qtName[] = "upgrader";
  static char* qtArgv[] = {qtName, nullptr};
  return std::make_unique<QCoreApplication>(qtArgc, qtArgv);
}

}  // namespace upg::qt
