// settings.ini entries that the front ends change outside the port dialog.
#pragma once

namespace upg {

class App;

// Turns the checksum verification of the scaler burn on or off and
// remembers the choice in settings.ini ([ISP] VERIFY=1 or 0). Only that key
// is written: the remembered port and list stay as they are.
void SetVerifyBurn(App& app, bool on);

}  // namespace upg
