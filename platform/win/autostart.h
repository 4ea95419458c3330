// Start with the user's session: an XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop ($HOME/.config when unset) that
// stands where the system kept its Run value.
#pragma once

#include <string>

// The entry's path for name.
std::string AutoStartEntryPath(const std::string& name);
// Writes (atomically) an entry that starts program; false when it cannot be written.
bool SetAutoStartEntry(const std::string& name, const std::string& program);
// Removes the entry; an entry that is not there is removed already (true).
bool RemoveAutoStartEntry(const std::string& name);
// program as one argument of a desktop entry's Exec key: quoted and escaped by
// the entry's rules, and as a string value ('\' doubled, '%' as "%%").
std::string DesktopExecArgument(const std::string& program);
