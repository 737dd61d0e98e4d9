#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"

namespace upg::win32 {

// The ISP tool through CreateProcessW: no console window of its own (a
// Ctrl-C or the close box there would stop the burn unseen), its output on
// an anonymous pipe that only it inherits, and a job object that ends it
// when the upgrader ends, however it ends. Asked with
// WaitForSingleObject(h, 0).
class Win32ProcessHost : public ProcessHost {
 public:
  Win32ProcessHost() = default;
  ~Win32ProcessHost() override;
  Win32ProcessHost(const Win32ProcessHost&) = delete;
  Win32ProcessHost& operator=(const Win32ProcessHost&) = delete;

  // Starts `program` (a full path, never searched for) with `args` quoted
  // into one command line that splits back into exactly these arguments,
  // in `workDir`, suspended until it is in the job.
  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override;
  // Also moves pending output into the host's buffer, so the tool never
  // blocks on a full pipe while nobody reads it.
  bool hasEnded() override;
  std::optional<int> exitStatus() override { return exitStatus_; }
  // Ends the tool at once (TerminateProcess) and waits for it.
  void stop() override;
  // Everything the tool wrote that has not been taken yet. Never blocks.
  std::string takeOutput() override;
  // The running tool's process id, 0 when none runs.
  DWORD processId() const { return processId_; }
  std::function<HWND()> owner;  // the main window, or null (unused: the tool has no window)

  // Output kept when nobody takes it is capped; the oldest part is dropped.
  static constexpr size_t kMaxBufferedOutput = 1 << 20;

 private:
  void pullOutput();
  void closeOutput();
  bool ensureJob();

  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  HANDLE outRead_ = nullptr;
  DWORD processId_ = 0;
  std::optional<int> exitStatus_;
  std::string buffered_;
};

}  // namespace upg::win32
