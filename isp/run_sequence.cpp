#include "isp/run_sequence.h"

#include <cstring>

#include "isp/isp_context.h"
#include "isp/link_start.h"
#include "isp/program_image.h"
#include "isp/serial_link.h"
#include "isp/tool_output.h"
#include "isp/verify_image.h"

namespace isp {

namespace {

// True, with the message printed, when the log could not be written whole.
bool LogFailed(IspContext& ctx, const std::string& log_path) {
  if (ctx.log.error() == 0) return false;
  ctx.console.Write(Format("Could not write log file %s: %s\n", log_path.c_str(),
                           strerror(ctx.log.error())));
  return true;
}

int RunSteps(IspContext& ctx, const std::string& log_path) {
  const RunSettings& s = ctx.settings;
  // The log is the run's report to the upgrader: without it no run can
  // count as a success, so none starts, and the port is never opened.
  std::string reason;
  if (!ctx.log.Create(log_path, &reason)) {
    ctx.console.Write(Format("Could not create log file %s: %s\n", log_path.c_str(), reason.c_str()));
    return kStatusFatal;
  }
  OpenPort(ctx);
  if (s.load_driver && ProgramImage(ctx, s.driver_file, 0) != 0) {
    ctx.console.Write(Format("Unable to load %s.\n", s.driver_file.c_str()));
    return kStatusDriverLoadFailed;
  }
  if (s.program) {
    const int burned = ProgramImage(ctx, s.device_file, s.device);
    if (burned == kBurnCheckFailed) {
      ctx.console.Write("\n*** Burn check failed.\n");
      return kStatusBurnCheckFailed;
    }
    if (burned != 0) {
      ctx.console.Write(Format("\nUnable to program %s.\n", s.device_file.c_str()));
      return kStatusProgramFailed;
    }
  }
  if (s.verify == VerifyMode::ByData && VerifyImage(ctx, s.device_file, s.device, false) != 0) {
    ctx.console.Write("\n*** Verification failed.\n");
    return kStatusVerifyFailed;
  }
  if (s.verify == VerifyMode::ByChecksum && VerifyImage(ctx, s.device_file, s.device, true) != 0) {
    ctx.console.Write("\n*** Checksum verification failed.\n");
    return kStatusChecksumVerifyFailed;
  }
  CloseLink(ctx);
  ctx.log.Close();
  ClosePort(ctx);
  // The log is the run's report: one cut short (a full disk) cannot show
  // this run's success, so the run does not claim one.
  if (LogFailed(ctx, log_path)) return kStatusFatal;
  ctx.console.Write(std::string(output::kConnectionClosed) + "\n");
  return 0;
}

}  // namespace

int RunSequence(IspContext& ctx, const std::string& log_path) {
  int status;
  try {
    status = RunSteps(ctx, log_path);
  } catch (const FatalExit& e) {
    status = e.status;
  }
  if (status != 0) {
    // Already a failure; the log is closed here, and a write error of it
    // is told as well without changing the status of the failed step.
    const bool was_open = ctx.log.IsOpen();
    ctx.log.Close();
    if (was_open) LogFailed(ctx, log_path);
  }
  ClosePort(ctx);
  return status;
}

int RunProgram(const std::vector<std::string>& args, Port& port, Clock& clock, Console& console,
               const std::string& log_path) {
  CommandLine cl = ParseCommandLine(args, console);
  if (!cl.accepted) return cl.status;
  IspContext ctx(port, clock, console);
  ctx.settings = cl.settings;
  return RunSequence(ctx, log_path);
}

}  // namespace isp
