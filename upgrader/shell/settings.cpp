// settings.ini and the port dialog: applying the remembered port, list file
// and burn verification, the dialog's list of ports, its OK button and its
// close box.
#include "upgrader/common/messages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "upgrader/shell/app.h"
#include "upgrader/common/port_number.h"
#include "upgrader/common/profile.h"
#include "upgrader/common/settings_keys.h"

namespace upg {
namespace {

// Errors of the number conversions, numbered as the language runtime
// numbers them; they reach the callers' error traps as "any other error".
constexpr int kErrOverflow = 6;
constexpr int kErrTypeMismatch = 13;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Length of the number at the start of `s` (sign, digits, fraction,
// exponent); 0 when `s` does not begin with a number.
std::size_t NumberPrefix(const std::string& s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && IsDigit(s[j])) {
      while (j < s.size() && IsDigit(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

double ParseNumber(const std::string& s) {
  double v = std::strtod(s.c_str(), nullptr);
  if (!std::isfinite(v)) throw TrapError(kErrOverflow, "Overflow");
  return v;
}

// The leading numeric part of `s`, 0 when it does not begin with a number.
double LeadingNumber(const std::string& s) {
  std::size_t n = NumberPrefix(s);
  return n == 0 ? 0.0 : ParseNumber(s.substr(0, n));
}

// A text that must be a number as a whole (blanks around it allowed).
double WholeNumber(const std::string& text) {
  std::string s = Trim(text);
  std::size_t n = NumberPrefix(s);
  if (n == 0 || n != s.size()) throw TrapError(kErrTypeMismatch, "Type mismatch");
  return ParseNumber(s);
}

// Rounded to a whole number, halves to the even neighbour, as a 16-bit
// integer.
int16_t ToInteger(double v) {
  double r = std::nearbyint(v);
  if (!(r >= -32768.0 && r <= 32767.0)) throw TrapError(kErrOverflow, "Overflow");
  return static_cast<int16_t>(r);
}

// Plain decimal form of a number: whole numbers without a fraction.
std::string DecimalText(double v) {
  char buf[64];
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v == 0 ? 0.0 : v);
  else
    std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Nothing remembered leaves the mode as it is (none at start-up).
void ApplyVerify(App& app, const std::string& value) {
  if (!value.empty()) app.verifyBurn = VerifyModeFromSetting(Trim(value));
}

}  // namespace

void SetVerifyBurn(App& app, VerifyMode mode) {
  if (app.verifyBurn == mode) return;  // unchanged: settings.ini stays as it is
  app.verifyBurn = mode;
  // Not reported when it fails, like the port: the choice holds for this run.
  app.host.fs.writeProfileString(kVerifySection, kVerifyKey, VerifySettingText(mode), app.SettingsPath());
}

void VerifyBurnItem_Click(App& app, VerifyMode mode) {
  SetVerifyBurn(app, app.verifyBurn == mode ? VerifyMode::None : mode);
}

void App::Load_Setting() {
  // Read first: a port value that cannot be applied throws below.
  ApplyVerify(*this, ReadSetting(kVerifySection, kVerifyKey));

  std::string value = ReadSetting(kPortSection, kPortKey);
  if (!value.empty()) {
    COM_Set& dlg = COM_Set_();
    dlg.Combo_Com.text = DecimalText(LeadingNumber(Trim(value)));
    if (host.comm.portOpen()) host.comm.setPortOpen(false);
    host.comm.setCommPort(ToInteger(LeadingNumber(dlg.Combo_Com.text)));
  }

  value = ReadSetting(kListSection, kListKey);
  if (value.empty()) {
    form2.cmdUpgradeSW.enabled = false;
    gNoListFile = true;
    record.listState = Readiness::NoList;
    record.list.clear();
    return;
  }
  gNoListFile = false;
  form2.txtTxtSourceFilePath.text = Trim(value);
  ReadListFile(form2.txtTxtSourceFilePath.text);
}

void App::Save_Setting() {
  // A failed write is not reported; the port stays in use all the same.
  host.fs.writeProfileString(kPortSection, kPortKey, COM_Set_().Combo_Com.text, SettingsPath());
}

void App::COM_Set_Load() {
  COM_Set& dlg = *comSet;
  dlg.Combo_Com.items.clear();
  dlg.Combo_Com.items.reserve(255);
  for (int n = 1; n <= 255; ++n) dlg.Combo_Com.items.push_back(std::to_string(n));
}

void App::RS232_Click() {
  COM_Set& dlg = COM_Set_();
  SerialControl& comm = host.comm;
  auto disableButtons = [this] {
    form2.cmdUpgradeSW.enabled = false;
    form2.cmdOpenFile1.enabled = false;
    form2.cmdTest.enabled = false;
  };
  bool outOfRange = false;  // refused before any opening: nothing was tried
  try {
    if (comm.portOpen()) comm.setPortOpen(false);
    dlg.PreviousPort = comm.commPort();
    const int16_t port = ToInteger(WholeNumber(dlg.Combo_Com.text));
    // The ISP tool takes COM1 to COM255 only: a port beyond would take the
    // uP image and then leave the scaler unburned. Refused as a port that
    // is not there.
    if (!PortInRange(port)) {
      outOfRange = true;
      throw TrapError(kCommNoSuchPort, "port out of range");
    }
    comm.setCommPort(port);
    comm.setInputMode(0);
    if (!comm.portOpen()) {
      comm.setPortOpen(true);
      NotePortOpened();
    }
    Save_Setting();
    dlg.visible = false;
    if (comm.portOpen()) {
      form2.cmdOpenFile1.enabled = true;
      form2.cmdTest.enabled = true;
    } else {
      disableButtons();
    }
  } catch (const TrapError& e) {
    if (e.number == kCommNoSuchPort || e.number == kCommPortInUse) {
      const int16_t previous = dlg.PreviousPort;
      if (outOfRange)
        ReportError(PortInvalidMessage(dlg.Combo_Com.text), MsgIcon::Error,
                    PortNumberDetail(dlg.Combo_Com.text));
      else if (e.number == kCommNoSuchPort)
        ReportPortInvalid(dlg.Combo_Com.text);
      else
        ReportPortInUse(std::to_string(comm.commPort()));
      // The message box processes events, so the dialog may have been
      // closed meanwhile: `dlg` is not used after it.
      if (comSet) comSet->Combo_Com.text = std::to_string(previous);
      try {
        comm.setCommPort(previous);
      } catch (const std::exception&) {
      }
    }
    disableButtons();
  } catch (const std::exception&) {
    disableButtons();
  }
}

void App::COM_Set_Close() { comSet.reset(); }

}  // namespace upg
