// Checks of the Windows hosts against the system's own functions: the
// profile module against GetPrivateProfileStringA / WritePrivateProfileStringA,
// the short-path routine against GetShortPathNameA, the directory search, and
// the serial module's line settings, the serial control's write time-outs and
// the folder lock.
// Prints one line per failed check and "N passed, N failed"; status 1 on a
// failure.
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>
// The system header names its own (win.ini) profile functions so.
#undef GetProfileString
#undef WriteProfileString

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "upgrader/common/file_helpers.h"
#include "serial/win32/win32_serial.h"
#include "upgrader/common/profile.h"
#include "upgrader/win32/data_folder.h"
#include "upgrader/win32/execution_state.h"
#include "upgrader/win32/folder_lock.h"
#include "upgrader/win32/front_end.h"
#include "upgrader/win32/tests/checks.h"
#include "upgrader/win32/child_start.h"
#include "upgrader/win32/dialogs.h"
#include "upgrader/win32/process_host.h"
#include "upgrader/win32/win32_event_loop.h"
#include "upgrader/win32/win32_file_system.h"
#include "upgrader/win32/win32_serial_control.h"
#include "wintext/utf16.h"

namespace {

using checks::Check;

std::string Slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Spit(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

std::string SystemRead(const char* section, const char* key, const std::string& file) {
  char buf[1024] = {};
  GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file.c_str());
  return buf;
}

std::string ShortPath(const std::string& p) {
  char buf[MAX_PATH * 4] = {};
  DWORD n = GetShortPathNameA(p.c_str(), buf, sizeof buf);
  return n ? std::string(buf, n) : std::string();
}

void ProfileChecks(const std::string& dir) {
  const std::string ini = dir + "\\settings.ini";
  DeleteFileA(ini.c_str());
  Check(upg::GetProfileString("RS232Set", "COM", "", ini).empty(), "missing file reads empty");
  Check(upg::WriteProfileString("RS232Set", "COM", "5", ini), "write COM");
  Check(upg::WriteProfileString("PATH", "FILE", "C:\\My Upgrades\\list.txt", ini), "write FILE");
  Check(SystemRead("RS232Set", "COM", ini) == "5", "the system reads our COM");
  Check(SystemRead("PATH", "FILE", ini) == "C:\\My Upgrades\\list.txt", "the system reads our FILE");

  WritePrivateProfileStringA("RS232Set", "COM", " 12", ini.c_str());
  Check(upg::GetProfileString("rs232set", "com", "", ini) == "12",
        "a value the system wrote, names in another case, blanks trimmed");

  const std::string before = Slurp(ini);
  for (const char* bad : {"3\r\n[PATH]", "3\nFILE=x"})
    Check(!upg::WriteProfileString("RS232Set", "COM", bad, ini) && Slurp(ini) == before,
          std::string("a value with a line break is refused: ") + bad);
  Check(!upg::WriteProfileString("RS]232", "COM", "1", ini) && Slurp(ini) == before,
        "a section name with ] is refused");

  const std::string longValue(1500, 'x');
  Check(upg::WriteProfileString("PATH", "FILE", longValue, ini), "write a long value");
  Check(upg::GetProfileString("PATH", "FILE", "", ini) == longValue.substr(0, 1023),
        "a long value arrives cut to 1023 characters");
  Check(SystemRead("RS232Set", "COM", ini) == "12", "other sections stay as they were");
}

void ShortNameChecks(const std::string& dir) {
  upg::win32::Win32FileSystem fs;
  const std::string folder = dir + "\\long folder name";
  const std::string file = folder + "\\scaler image.bin";
  CreateDirectoryA(folder.c_str(), nullptr);
  Spit(file, "image");

  const std::string mine = upg::GetShortNameFromLongName(fs, file);
  const std::string system = ShortPath(file);
  Check(!mine.empty() && mine == system,
        "short path of a path with blanks: ours '" + mine + "', the system's '" + system + "'");
  Check(mine.find(' ') == std::string::npos, "the short path has no blanks: " + mine);
  Check(upg::FileExists(fs, mine), "the short path names the file");
  Check(upg::GetShortNameFromLongName(fs, folder + "\\") == ShortPath(folder),
        "a trailing backslash is dropped");
  Check(upg::GetShortNameFromLongName(fs, folder + "\\missing.bin").empty(),
        "a missing element gives an empty result");
  Check(upg::GetShortNameFromLongName(fs, "C:\\") == "C:", "C:\\ alone gives C:");
  Check(upg::GetShortNameFromLongName(fs, "\\\\server\\share\\x").empty(),
        "a network path gives an empty result");
  Check(upg::GetShortNameFromLongName(fs, "no separator").empty(), "no backslash: empty");

  Check(upg::FileExists(fs, file), "FileExists of a file");
  Check(!upg::FileExists(fs, folder), "FileExists of a folder is false");
  Check(upg::FileExists(fs, folder + "\\*.bin"), "FileExists of a matching pattern");
  const std::string hidden = folder + "\\hidden.bin";
  Spit(hidden, "h");
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  Check(!upg::FileExists(fs, hidden), "FileExists of a hidden file is false");
  SetFileAttributesA(hidden.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(hidden.c_str());
  DeleteFileA(file.c_str());
  RemoveDirectoryA(folder.c_str());
}

std::string HereFolder() {
  char self[MAX_PATH * 4] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string folder = self;
  return folder.substr(0, folder.rfind('\\'));
}

// Polls the host as the upgrade does, up to `capMs`.
bool WaitEnd(upg::win32::Win32ProcessHost& host, int capMs) {
  for (int waited = 0; waited < capMs; waited += 20) {
    if (host.hasEnded()) return true;
    Sleep(20);
  }
  return host.hasEnded();
}

void ArgumentChecks() {
  using upg::win32::QuoteArgument;
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"-c", "-c"},
      {"C:\\SCALER~1.BIN", "C:\\SCALER~1.BIN"},
      {"My Upgrades\\a b.bin", "\"My Upgrades\\a b.bin\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"dir with blank\\", "\"dir with blank\\\\\""},
      {"x\\\"y", "\"x\\\\\\\"y\""},
  };
  for (const Case& c : cases)
    Check(QuoteArgument(c.arg) == c.quoted,
          std::string("argument ") + c.arg + " quoted as " + QuoteArgument(c.arg) + ", not " + c.quoted);
}

// The tool's start: every argument arrives as it was given, its output
// comes through the pipe, and there is no console window of its own.
void ProcessChecks(const std::string& dir) {
  const std::string standIn = HereFolder() + "\\isp_stand_in.exe";
  const std::vector<std::string> args = {"-c", "3", "-p", "images\\my scaler.bin", "a\"b", "", "tail\\",
                                         "x\\\"y"};
  upg::win32::Win32ProcessHost host;
  Check(host.start(standIn, args, dir) == upg::StartResult::Started, "the stand-in starts");
  Check(WaitEnd(host, 20000), "the stand-in ends");
  Check(host.exitStatus() == 0, "its exit status is kept");
  std::string want;
  for (size_t i = 0; i < args.size(); ++i) want += "ARGV " + std::to_string(i + 1) + " " + args[i] + "\n";
  std::string out;  // the stand-in's text-mode output ends its lines with CR LF
  for (char c : host.takeOutput())
    if (c != '\r') out += c;
  Check(out.find(want) == 0, "the arguments arrive verbatim through the output pipe:\n" + out);
  Check(host.takeOutput().empty(), "output is taken once");
  Check(host.start(dir + "\\missing.exe", {}, dir) == upg::StartResult::FileNotFound,
        "a missing tool is told as such");
  // The upgrade names the tool without its extension, as on Linux.
  const std::string bare = standIn.substr(0, standIn.size() - 4);
  Check(host.start(bare, {"-c", "5"}, dir) == upg::StartResult::Started && WaitEnd(host, 20000),
        "a program named without .exe is its .exe");
  Check(host.takeOutput().find("ARGV 2 5") != std::string::npos, "the .exe named so ran");
  // Exit codes: 0 to 255 are the status; a larger one (an exception's code)
  // is none, never its low byte.
  for (const auto& [code, status] : std::vector<std::pair<std::string, std::optional<int>>>{
           {"7", 7}, {"255", 255}, {"256", std::nullopt}, {"0xC0000100", std::nullopt}}) {
    Check(host.start(standIn, {"--exit", code}, dir) == upg::StartResult::Started && WaitEnd(host, 20000) &&
              host.exitStatus() == status,
          "exit code " + code + " read as " +
              (host.exitStatus() ? std::to_string(*host.exitStatus()) : std::string("no status")));
  }
}

// Run as "--hold-tool FILE": starts the stand-in through the host, writes
// its process id to FILE and waits to be killed.
int HoldTool(const std::string& file) {
  upg::win32::Win32ProcessHost host;
  if (host.start(HereFolder() + "\\isp_stand_in.exe", {"--hold"}, HereFolder()) != upg::StartResult::Started)
    return 3;
  Spit(file + ".tmp", std::to_string(host.processId()));
  MoveFileA((file + ".tmp").c_str(), file.c_str());
  Sleep(INFINITE);
  return 0;
}

// An upgrader killed while its tool runs takes the tool with it (the job
// object ends it when the last handle on the job goes).
void KillChecks(const std::string& dir) {
  char self[MAX_PATH * 4] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string pidFile = dir + "\\tool.pid";
  std::string line = upg::win32::CommandLine(self, {"--hold-tool", pidFile});
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    Check(false, "the holding upgrader starts");
    return;
  }
  DWORD toolId = 0;
  // Up to 60 s: a loaded machine can take seconds to start a Wine process.
  for (int i = 0; i < 3000 && toolId == 0; ++i) {
    toolId = static_cast<DWORD>(std::strtoul(Slurp(pidFile).c_str(), nullptr, 10));
    if (toolId == 0) Sleep(20);
  }
  HANDLE tool = toolId ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, toolId) : nullptr;
  Check(tool != nullptr, "the stand-in runs under the holding upgrader");
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (tool) {
    const bool ended = WaitForSingleObject(tool, 10000) == WAIT_OBJECT_0;
    Check(ended, "the tool ends with its killed upgrader");
    if (!ended) TerminateProcess(tool, 1);
    CloseHandle(tool);
  }
  DeleteFileA(pidFile.c_str());
}

}  // namespace

// The line both programs set up: 8N1 at the given rate, DTR as asked, RTS
// off, no flow control of any kind, and XON/XOFF characters that differ
// (SetCommState refuses a DCB whose two are equal).
void SerialChecks() {
  using serial::win32::LineDcb;
  struct Case {
    DWORD baud;
    bool dtr;
  } cases[] = {{38400, false}, {38400, true}, {115200, false}};
  for (const Case& c : cases) {
    const DCB d = LineDcb({c.baud, c.dtr});
    const std::string what = "DCB at " + std::to_string(c.baud) + (c.dtr ? " DTR on" : " DTR off");
    Check(d.DCBlength == sizeof(DCB) && d.BaudRate == c.baud, what + ": length and rate");
    Check(d.fBinary && d.ByteSize == 8 && d.Parity == NOPARITY && d.StopBits == ONESTOPBIT,
          what + ": binary 8N1");
    Check(d.fDtrControl == (c.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE) &&
              d.fRtsControl == RTS_CONTROL_DISABLE,
          what + ": DTR and RTS");
    Check(!d.fOutxCtsFlow && !d.fOutxDsrFlow && !d.fDsrSensitivity && !d.fOutX && !d.fInX &&
              !d.fParity && !d.fNull && !d.fAbortOnError,
          what + ": no flow control, no parity check, NULs kept");
    Check(d.XonChar == 0x11 && d.XoffChar == 0x13, what + ": XON and XOFF characters");
  }
  Check(serial::win32::ComDevice(12) == "\\\\.\\COM12", "COM12 is \\\\.\\COM12");
  for (int n : {0, -1, 256})
    Check(serial::win32::OpenComDevice(n).status == serial::win32::OpenStatus::BadNumber,
          "port number " + std::to_string(n) + " is refused");
}

// The hang-up decision of both programs' serial ports, over sequences of
// read results: (ReadFile's result, bytes, ClearCommError's result).
void HangUpChecks() {
  using serial::win32::HangUpWatch;
  using serial::win32::ReadVerdict;
  struct Read {
    bool ok;
    unsigned long got;
    bool state;
  };
  auto run = [](HangUpWatch& w, std::initializer_list<Read> reads) {
    std::string verdicts;
    for (const Read& r : reads) {
      switch (w.judge(r.ok, r.got, r.state)) {
        case ReadVerdict::Data: verdicts += 'D'; break;
        case ReadVerdict::Nothing: verdicts += 'N'; break;
        case ReadVerdict::Failed: verdicts += 'F'; break;
        case ReadVerdict::HangUp: verdicts += 'H'; break;
      }
    }
    return verdicts;
  };
  const Read data{true, 5, true}, quiet{true, 0, true}, failed{false, 0, true},
      gone{false, 0, false}, dropped{true, 0, false};
  {
    HangUpWatch w;
    Check(run(w, {data, quiet, quiet, data, quiet}) == "DNNDN" && !w.hungUp(),
          "data and quiet reads never count as a hang-up");
  }
  {
    HangUpWatch w;
    Check(run(w, {failed, failed, data, failed, failed, quiet, failed, failed}) == "FFDFFNFF" &&
              !w.hungUp(),
          "failed reads broken by a good one are read errors, never a hang-up");
  }
  {
    HangUpWatch w;
    Check(run(w, {failed, failed, failed}) == "FFH" && w.hungUp(),
          "three failed reads in a row are a hang-up");
  }
  {
    HangUpWatch w;
    Check(run(w, {gone, gone, gone}) == "NNH",
          "a pulled adapter (read and line state failing) is told once, as the hang-up");
  }
  {
    HangUpWatch w;
    Check(run(w, {dropped, dropped, dropped}) == "NNH",
          "empty reads whose line state cannot be read are a hang-up");
  }
  {
    HangUpWatch w;
    Check(run(w, {gone, gone, gone, data, quiet}) == "NNHHH",
          "once hung up, the port stays so whatever the reads say");
    w.reset();
    Check(run(w, {data, gone, gone}) == "DNN" && !w.hungUp(), "reset (a new opening) starts afresh");
  }
}

// ClearCommError's error flags, counted one for each report of each kind.
void LineErrorChecks() {
  serial::win32::ErrorCounters c;
  for (DWORD flags : {DWORD{CE_FRAME}, DWORD{CE_FRAME | CE_RXPARITY}, DWORD{CE_OVERRUN},
                      DWORD{CE_RXOVER}, DWORD{0}, DWORD{CE_BREAK}})
    serial::win32::CountErrors(flags, c);
  Check(c.framing == 2 && c.parity == 1 && c.overrun == 2,
        "framing, parity and overrun reports are counted, breaks and clean calls are not");
}

// A message with a detail: the task dialog's texts and buttons.
void TaskDialogChecks() {
  using upg::MsgButtons;
  using upg::MsgIcon;
  const upg::win32::TaskDialogSetup ok("Communication with projector failed.", "Firmware Upgrade Tool",
                                       MsgIcon::Error, MsgButtons::Ok, "the line had 3 overruns");
  Check(std::wstring(ok.config.pszMainInstruction) == L"Communication with projector failed." &&
            std::wstring(ok.config.pszContent) == L"the line had 3 overruns" &&
            std::wstring(ok.config.pszWindowTitle) == L"Firmware Upgrade Tool",
        "the task dialog's main instruction is the text, its content the detail");
  Check(ok.config.dwCommonButtons == TDCBF_OK_BUTTON && ok.config.nDefaultButton == IDOK &&
            ok.config.pszMainIcon == TD_ERROR_ICON && ok.config.cbSize == sizeof ok.config,
        "an error: OK, the error icon");
  const upg::win32::TaskDialogSetup yesNo("Go on?", "t", MsgIcon::Question, MsgButtons::YesNo, "d");
  Check(yesNo.config.dwCommonButtons == (TDCBF_YES_BUTTON | TDCBF_NO_BUTTON) &&
            yesNo.config.nDefaultButton == IDNO && (yesNo.config.dwFlags & TDF_USE_HICON_MAIN) &&
            yesNo.config.hMainIcon != nullptr,
        "a question: Yes and No, No the default, the system's question icon");
}

// The serial control on COM<com>, whose emulator the test ends once
// `pullFlag` exists: the system's word that another device or another
// kind of change happened leaves the port open; the removal of its own
// device closes it, told once; the line dropped (the emulator gone) is
// found by the control's own polls and told once more.
int HangUpChecks(int com, const std::string& pullFlag) {
  upg::win32::TimerWindow timers;
  upg::win32::Win32SerialControl c(timers);
  std::vector<std::string> told;
  c.onHangUp = [&](const std::string& device) { told.push_back(device); };
  c.onComm = [&] { (void)c.input(); };
  c.setCommPort(static_cast<int16_t>(com));
  const std::string device = serial::win32::ComDevice(com);
  try {
    c.setPortOpen(true);
  } catch (const upg::TrapError& e) {
    std::printf("FAILED: COM%d did not open: %d %s\n", com, e.number, e.detail.c_str());
    return 1;
  }
  const std::optional<upg::LineErrors> errors = c.lineErrors();
  Check(errors && !errors->any(), "the line errors of a fresh opening are counted, and none");
  auto notify = [&](WPARAM event, HANDLE h) {
    DEV_BROADCAST_HANDLE b{};
    b.dbch_size = sizeof b;
    b.dbch_devicetype = DBT_DEVTYP_HANDLE;
    b.dbch_handle = h;
    SendMessageA(timers.hwnd(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&b));
  };
  notify(DBT_DEVICEREMOVECOMPLETE, GetCurrentProcess());
  notify(DBT_DEVICEQUERYREMOVE, c.handle());
  notify(DBT_DEVICEARRIVAL, c.handle());
  SendMessageA(timers.hwnd(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  Check(c.portOpen() && told.empty(), "another device's removal, or another change, is no hang-up");
  notify(DBT_DEVICEREMOVECOMPLETE, c.handle());
  Check(!c.portOpen() && told == std::vector<std::string>{device},
        "the removal of the port's own device closes it and is told once");

  c.setPortOpen(true);
  Spit(pullFlag, "pull");
  const DWORD t0 = GetTickCount();
  while (told.size() < 2 && GetTickCount() - t0 < 20000) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  Check(!c.portOpen() && told.size() == 2 && told.back() == device,
        "a dropped line is found by the polls and told once (" + std::to_string(told.size()) +
            " told)");
  c.onHangUp = nullptr;
  c.onComm = nullptr;
  return checks::Summary();
}

// The serial control's writes end in their time: never 0 (no time-out),
// at least twice the bytes' time on the line, and a stalled driver holds
// the window thread for seconds at most.
void WriteTimeoutChecks() {
  for (DWORD baud : {9600ul, 38400ul, 115200ul}) {
    const COMMTIMEOUTS t = upg::win32::ControlTimeouts(baud);
    const std::string what = "time-outs at " + std::to_string(baud);
    Check(t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
              t.ReadTotalTimeoutConstant == 0,
          what + ": reads return at once");
    for (DWORD bytes : {1ul, 64ul, 1024ul, 4096ul}) {
      const double wireMs = bytes * 10 * 1000.0 / baud;
      const double allowedMs =
          double(t.WriteTotalTimeoutMultiplier) * bytes + t.WriteTotalTimeoutConstant;
      Check(t.WriteTotalTimeoutMultiplier > 0 && allowedMs >= 2 * wireMs + 500,
            what + ": " + std::to_string(bytes) + " bytes get twice their line time and more");
      // The rate goes in as whole milliseconds per byte: up to one more each.
      Check(allowedMs <= 3 * wireMs + bytes + 2000,
            what + ": " + std::to_string(bytes) + " bytes are not waited for much longer");
    }
  }
}

// The folder lock: one holder at a time, even within one process (the
// lock is the open file, not the process); the file goes with the holder;
// a folder that is missing, or a folder of the lock file's name, is no lock.
void FolderLockChecks(const std::string& dir) {
  using upg::FolderLock;
  const std::string lockFile = dir + "\\" + FolderLock::kFileName;
  {
    FolderLock first, second;
    Check(first.take(dir) == FolderLock::Result::Locked, "the first holder locks: " + first.error());
    Check(second.take(dir) == FolderLock::Result::Busy &&
              second.message(dir) == FolderLock::BusyMessage(dir),
          "a second holder is refused as busy");
    Check(second.take(dir + "\\") == FolderLock::Result::Busy,
          "another spelling of the folder is refused too");
    first.release();
    Check(GetFileAttributesA(lockFile.c_str()) == INVALID_FILE_ATTRIBUTES,
          "the lock file goes with its holder");
    Check(second.take(dir) == FolderLock::Result::Locked, "once released, the folder locks again");
  }
  FolderLock lock;
  Check(lock.take(dir + "\\missing") == FolderLock::Result::Failed && !lock.error().empty(),
        "a missing folder cannot be locked, with the reason");
  const std::string other = dir + "\\occupied";
  CreateDirectoryA(other.c_str(), nullptr);
  CreateDirectoryA((other + "\\" + FolderLock::kFileName).c_str(), nullptr);
  Check(lock.take(other) == FolderLock::Result::Failed && !lock.held() &&
            lock.error().find("not a plain file") != std::string::npos,
        "a folder in the lock file's place is no lock: " + lock.error());
  const DWORD left = GetFileAttributesA((other + "\\" + FolderLock::kFileName).c_str());
  Check(left != INVALID_FILE_ATTRIBUTES && (left & FILE_ATTRIBUTE_DIRECTORY),
        "the folder in the lock file's place is left as it was");
  RemoveDirectoryA((other + "\\" + FolderLock::kFileName).c_str());
  RemoveDirectoryA(other.c_str());
}

// The window classes carry the program's icon, large and small, taken
// from the program file `program` (loaded for its resources only).
void WindowClassIconChecks(const char* program) {
  HMODULE resources = program ? LoadLibraryExA(program, nullptr, LOAD_LIBRARY_AS_DATAFILE |
                                                                     LOAD_LIBRARY_AS_IMAGE_RESOURCE)
                              : nullptr;
  Check(resources != nullptr, std::string("the program can be loaded for its icon: ") +
                                  (program ? program : "(no program given)"));
  if (!resources) return;
  const HINSTANCE self = GetModuleHandleA(nullptr);
  Check(upg::win32::RegisterWindowClasses(self, resources, DefWindowProcA),
        "the window classes are registered");
  for (const char* name : {upg::win32::kForm2Class, upg::win32::kComSetClass,
                           upg::win32::kForm3Class}) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    Check(GetClassInfoExA(self, name, &wc) && wc.hIcon && wc.hIconSm,
          std::string(name) + " carries the program's icon, large and small");
  }
}

// The folder in use: the program folder when it can be written, else
// <local app data>\projector-upgrade, made when missing.
void DataFolderChecks(const std::string& dir) {
  using upg::win32::ChooseDataFolder;
  Check(ChooseDataFolder(dir, dir + "\\appdata").folder == dir,
        "a writable program folder is the folder in use");
  // A program folder that cannot be written (here: one that is not there).
  const std::string gone = dir + "\\no such folder";
  const std::string appData = dir + "\\appdata";
  CreateDirectoryA(appData.c_str(), nullptr);
  const std::string mine = appData + "\\projector-upgrade";
  RemoveDirectoryA(mine.c_str());
  const upg::win32::DataFolder chosen = ChooseDataFolder(gone, appData);
  const DWORD attrs = GetFileAttributesA(mine.c_str());
  Check(chosen.folder == mine && attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY),
        "an unwritable program folder: the user's folder, created: " + chosen.folder);
  Check(ChooseDataFolder(gone, appData).folder == mine, "an existing user's folder is taken again");
  Check(ChooseDataFolder(gone, "").folder.empty() && !ChooseDataFolder(gone, "").problem.empty(),
        "no program folder and no app-data folder: none, with the reason");
  // A file where the user's folder should be.
  const std::string blocked = dir + "\\blocked";
  CreateDirectoryA(blocked.c_str(), nullptr);
  Spit(blocked + "\\projector-upgrade", "x");
  const upg::win32::DataFolder refused = ChooseDataFolder(gone, blocked);
  Check(refused.folder.empty() && refused.problem.find("not a folder") != std::string::npos,
        "a file in the user's folder's place is refused: " + refused.problem);
  DeleteFileA((blocked + "\\projector-upgrade").c_str());
  RemoveDirectoryA(blocked.c_str());
  RemoveDirectoryA(mine.c_str());
  RemoveDirectoryA(appData.c_str());
  const std::string spaced = dir + "\\Program Files Like";
  CreateDirectoryA(spaced.c_str(), nullptr);
  const std::string shortForm = upg::win32::ShortPathOf(spaced);
  Check(shortForm.find(' ') == std::string::npos && shortForm == ShortPath(spaced),
        "the short form of a folder with blanks has none: " + shortForm);
  RemoveDirectoryA(spaced.c_str());
}

// The execution state asked for while held, and set back at every end: the
// states each call set, through a stand-in for SetThreadExecutionState.
std::vector<EXECUTION_STATE> statesSet;
size_t refuseFrom = 0;  // the nth call and those after it fail (0: none)
EXECUTION_STATE WINAPI RecordState(EXECUTION_STATE state) {
  statesSet.push_back(state);
  if (refuseFrom != 0 && statesSet.size() >= refuseFrom) return 0;
  return ES_CONTINUOUS;
}

void ExecutionStateChecks() {
  using upg::win32::ExecutionStateInhibitor;
  const EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED, back = ES_CONTINUOUS;
  statesSet.clear();
  {
    ExecutionStateInhibitor inhibitor(RecordState);
    {
      const upg::StayAwake outer(&inhibitor, "why");
      const upg::StayAwake inner(&inhibitor, "why");
      Check(outer.problem().empty() && inhibitor.held(), "taken");
      Check(statesSet == std::vector<EXECUTION_STATE>{awake}, "one request, system required");
    }
    Check(statesSet == (std::vector<EXECUTION_STATE>{awake, back}) && !inhibitor.held(),
          "set back once when the last guard goes");
    Check(inhibitor.take("why").empty(), "taken again");
  }
  Check(statesSet == (std::vector<EXECUTION_STATE>{awake, back, awake, back}),
        "set back when the inhibitor goes while held");

  statesSet.clear();
  refuseFrom = 1;
  {
    ExecutionStateInhibitor inhibitor(RecordState);
    const upg::StayAwake guard(&inhibitor, "why");
    Check(!guard.problem().empty() && !inhibitor.held(), "a refusal is told and nothing is held");
  }
  Check(statesSet == std::vector<EXECUTION_STATE>{awake}, "nothing set back after a refusal");
  refuseFrom = 0;

  ExecutionStateInhibitor real;
  Check(real.take("why").empty(), "the system takes the request");
  real.release();
}

// UTF-8 inside, UTF-16 at the system: names beyond the system code page
// (Greek, Cyrillic, a letter outside the 16-bit plane) come back as they
// went in; text that is not UTF-8 never becomes a name.
void WideTextChecks(const std::string& dir) {
  const std::string names[] = {"M\u00FCller-\u00C5ngstr\u00F6m", "\u03A9\u03BC\u03AD\u03B3\u03B1",
                               "\u041F\u0440\u0438\u0432\u0435\u0442", "note \U0001F3B5", ""};
  for (const std::string& n : names) {
    const std::optional<std::wstring> w = wintext::ToUtf16(n);
    Check(w && wintext::ToUtf8(*w) == n && wintext::PathW(n) == *w, "round trip of " + n);
  }
  Check(wintext::ToUtf16("\u03A9") == std::wstring(L"\u03A9"), "Omega is one UTF-16 unit");
  Check(wintext::ToUtf16("\U0001F3B5") == std::wstring(L"\xD83C\xDFB5"), "a surrogate pair");
  const std::string invalid[] = {"\x80", "a\xFF" "b", "\xC0\xAF", "\xE2\x82", "\xED\xA0\x80",
                                 "M\xFCller"};
  for (const std::string& bad : invalid) {
    Check(!wintext::ToUtf16(bad), "invalid UTF-8 refused: " + std::to_string(bad.size()) + " bytes");
    Check(wintext::PathW(bad).empty(), "invalid UTF-8 names no path");
    Check(!wintext::TextW(bad).empty(), "invalid UTF-8 still shows as text");
  }
  Check(wintext::PathW(std::string("a\0b", 3)).empty(), "a NUL names no path");
  if (GetACP() == 1252)
    Check(wintext::FromSystemCodePage("M\xFCller \x80") == "M\u00FCller \u20AC",
          "code page 1252 text in UTF-8");
  else
    std::printf("note: code page %u, the 1252 check is left out\n", GetACP());

  // A folder and a file of such names through the file-system host.
  upg::win32::Win32FileSystem fs;
  const std::string folder = dir + "\\" + names[0] + " " + names[2];
  const std::string file = names[1] + ".bin";
  Check(CreateDirectoryW(wintext::PathW(folder).c_str(), nullptr) != 0, "the folder is made");
  Check(fs.writeWorkingFile(folder, file, "image").empty(), "a file written into it");
  const std::vector<upg::DirEntry> found = fs.find(folder + "\\*.bin");
  Check(found.size() == 1 && found[0].name == file, "the search gives the name back");
  Check(fs.readFile(folder + "\\" + file, 100).bytes == "image", "the file read by its path");
  Check(fs.writeProblem(folder).empty(), "the folder can be written");
  Check(upg::WriteProfileString("PATH", "FILE", folder + "\\list.txt", folder + "\\settings.ini") &&
            upg::GetProfileString("PATH", "FILE", "", folder + "\\settings.ini") ==
                folder + "\\list.txt",
        "settings.ini keeps a path beyond the code page");
  // An 8-bit settings.ini from before is turned to UTF-16 for such a path,
  // everything it held kept (a comment in code page 1252 too).
  const std::string ansi = folder + "\\old.ini";
  Spit(dir + "\\old.ini", "; M\xFCller\r\n[RS232Set]\r\nCOM=5\r\n");
  CopyFileW(wintext::PathW(dir + "\\old.ini").c_str(), wintext::PathW(ansi).c_str(), FALSE);
  Check(upg::WriteProfileString("PATH", "FILE", folder + "\\list.txt", ansi), "written into the 8-bit file");
  Check(upg::GetProfileString("PATH", "FILE", "", ansi) == folder + "\\list.txt" &&
            upg::GetProfileString("RS232Set", "COM", "", ansi) == "5",
        "the path and the port read back");
  CopyFileW(wintext::PathW(ansi).c_str(), wintext::PathW(dir + "\\old.ini").c_str(), FALSE);
  const std::string now = Slurp(dir + "\\old.ini");
  const std::wstring text(reinterpret_cast<const wchar_t*>(now.data()), now.size() / 2);
  if (GetACP() == 1252)
    Check(text.rfind(L"\xFEFF; M\u00FCller\r\n[RS232Set]\r\nCOM=5\r\n", 0) == 0,
          "the file is UTF-16 and begins with what it held");
  DeleteFileW(wintext::PathW(ansi).c_str());
  DeleteFileA((dir + "\\old.ini").c_str());
  Check(fs.removeFile(folder + "\\" + file).empty() && fs.removeFile(folder + "\\settings.ini").empty(),
        "the files removed");
  Check(RemoveDirectoryW(wintext::PathW(folder).c_str()) != 0, "the folder removed, found empty");
}

// The history is appended to in place, one line after another; a folder
// at its name is left alone.
void AppendChecks(const std::string& dir) {
  upg::win32::Win32FileSystem fs;
  DeleteFileA((dir + "\\history.jsonl").c_str());
  Check(fs.appendWorkingFile(dir, "history.jsonl", "{\"a\":1}\n").empty(), "append makes the history");
  Check(fs.appendWorkingFile(dir, "history.jsonl", "{\"b\":2}\n").empty(), "append adds a line");
  Check(Slurp(dir + "\\history.jsonl") == "{\"a\":1}\n{\"b\":2}\n",
        "both lines, in order: " + Slurp(dir + "\\history.jsonl"));
  DeleteFileA((dir + "\\history.jsonl").c_str());
  CreateDirectoryA((dir + "\\history.jsonl").c_str(), nullptr);
  Check(!fs.appendWorkingFile(dir, "history.jsonl", "{}\n").empty(), "a folder at the name is refused");
  RemoveDirectoryA((dir + "\\history.jsonl").c_str());
}

// One file is one identity by whatever name it is reached: another letter
// case, a hard link, while another program holds it open without sharing;
// another file is another identity, and a missing one has none.
void IdentityChecks(const std::string& dir) {
  upg::win32::Win32FileSystem fs;
  const std::string file = dir + "\\identity.bin", link = dir + "\\identity link.bin",
                    other = dir + "\\identity other.bin";
  Spit(file, "one");
  Spit(other, "two");
  Check(CreateHardLinkW(wintext::PathW(link).c_str(), wintext::PathW(file).c_str(), nullptr) != 0,
        "a hard link is made");
  const std::optional<upg::FileIdentity> id = fs.identity(file);
  Check(id.has_value(), "a file has an identity");
  Check(fs.identity(dir + "\\IDENTITY.BIN") == id, "another letter case: the same file");
  Check(fs.identity(link) == id, "a hard link: the same file");
  Check(fs.identity(other).has_value() && fs.identity(other) != id, "another file: another identity");
  Check(fs.identity(dir).has_value() && fs.identity(dir) != id, "a folder has an identity of its own");
  Check(!fs.identity(dir + "\\no such file.bin").has_value(), "a missing file has none");
  HANDLE held = CreateFileW(wintext::PathW(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(held != INVALID_HANDLE_VALUE, "the file is held without sharing");
  Check(fs.identity(file) == id, "a file held open: still the same file");
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  for (const std::string& p : {file, link, other}) DeleteFileW(wintext::PathW(p).c_str());
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--hold-tool") return HoldTool(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--hang-up") return HangUpChecks(std::atoi(argv[2]), argv[3]);
  char tmp[MAX_PATH] = {};
  GetTempPathA(sizeof tmp, tmp);
  std::string dir = std::string(tmp) + "upg host checks " + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  const char* program = argc > 1 ? argv[1] : nullptr;
  // Each group names itself on stderr first, so that a run cut off by its
  // time limit shows where it stood.
  const std::pair<const char*, std::function<void()>> groups[] = {
      {"profile", [&] { ProfileChecks(dir); }},
      {"short names", [&] { ShortNameChecks(dir); }},
      {"arguments", [] { ArgumentChecks(); }},
      {"process", [&] { ProcessChecks(dir); }},
      {"kill", [&] { KillChecks(dir); }},
      {"serial", [] { SerialChecks(); }},
      {"hang-up", [] { HangUpChecks(); }},
      {"line errors", [] { LineErrorChecks(); }},
      {"task dialog", [] { TaskDialogChecks(); }},
      {"write time-outs", [] { WriteTimeoutChecks(); }},
      {"folder lock", [&] { FolderLockChecks(dir); }},
      {"window class icon", [&] { WindowClassIconChecks(program); }},
      {"data folder", [&] { DataFolderChecks(dir); }},
      {"execution state", [] { ExecutionStateChecks(); }},
      {"append", [&] { AppendChecks(dir); }},
      {"wide text", [&] { WideTextChecks(dir); }},
      {"identity", [&] { IdentityChecks(dir); }},
  };
  for (const auto& [name, run] : groups) {
    std::fprintf(stderr, "checking %s\n", name);
    run();
  }
  DeleteFileA((dir + "\\settings.ini").c_str());
  DeleteFileA((dir + "\\stand-in.txt").c_str());
  DeleteFileA((dir + "\\log.txt").c_str());
  RemoveDirectoryA(dir.c_str());
  return checks::Summary();
}
