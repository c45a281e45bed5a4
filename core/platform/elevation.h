#pragma once
// Administrator rights and the elevated relaunch of the launcher. Only Windows has them: there the
// launcher restarts itself with the "runas" verb when it lacks the rights. Other systems need no
// elevation, so the launcher goes straight to the start-up sequence.

#include <string>

namespace roomcore::platform {

// True where the launcher must hold administrator rights before it starts the core (Windows).
bool elevation_needed();

// True when the process runs with administrator rights. Every failure of the test gives false, and
// so does every system without the Windows shell.
bool has_admin_rights();

// Starts `executable` again with the "runas" verb and the one argument `argument`, in the current
// working folder, as a normal window. The outcome is not examined. Does nothing where elevation is
// not needed.
void relaunch_elevated(const std::string& executable, const std::string& argument);

}  // namespace roomcore::platform
