// Where a program or library lives. The folder of /proc/self/exe (or of a shared
// library, found with dladdr) unless the environment variable <NAME>_HOME names
// another folder: NAME is the program's file name, or the library's without "lib"
// and ".so...", in upper case with other characters than letters and digits as '_'
// (zelvaro -> ZELVARO_HOME, libpeldor.so -> PELDOR_HOME).
#pragma once

#include <string>

#include "platform/win/win_types.h"

// Full path of the module: a null module is the running program, otherwise any
// address inside a loaded library. With a <NAME>_HOME override the path is that
// folder joined with the module's file name. Returns the characters copied; a
// path that does not fit is cut and terminated and size is returned.
DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD size);

// Folder of the module with a trailing '/'; empty when it cannot be found.
std::string GetModuleFolder(const void* addressInModule);
std::string GetProgramFolder();

// The <NAME>_HOME variable name for a module file name ("libpeldor.so.1" -> "PELDOR_HOME").
std::string HomeVariableFor(const std::string& fileName);
