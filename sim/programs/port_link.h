// The emulators' port links: ports/COM<n> (or any path) pointing at the pty
// slave they serve.
#pragma once

#include <string>

namespace sim {

// Points `link` at `target`, replacing an older symlink but never a file.
bool MakeLink(const std::string& link, const std::string& target, std::string& error);

// Removes `link` only while it still points at `target`.
void RemoveLink(const std::string& link, const std::string& target);

}  // namespace sim
