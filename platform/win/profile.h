// Private-profile INI files with the rules the system's settings rely on:
// section and key names compare without case, spaces around them are trimmed,
// one pair of quotes round a value is removed, numbers are the leading digits with
// a sign. A file that is not valid UTF-8 is read as GB18030 and written back in
// GB18030. A write changes only its key's line (comments, order, line ends and a
// byte-order mark kept), appends a missing key to its section and a missing
// section to the file, and replaces the file atomically.
#pragma once

#include "platform/win/win_types.h"

using UINT = unsigned int;

// Copies the value (or def when the key is missing) into buf, cut to size-1 bytes
// on a character boundary and terminated; returns the bytes copied. A null key
// lists the section's keys and a null section lists the sections, each name
// terminated and the list ending with a second terminator.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def,
                               char* buf, DWORD size, const char* fileName);
// The value's leading digits with an optional sign; 0 for a value without digits,
// def when the key is missing.
UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* fileName);
// Sets key to value; a null value deletes the key, a null key the whole section.
// FALSE when the file cannot be written (its folder must exist).
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

inline DWORD GetPrivateProfileString(const char* s, const char* k, const char* d, char* b,
                                     DWORD n, const char* f)
{
    return GetPrivateProfileStringA(s, k, d, b, n, f);
}
inline UINT GetPrivateProfileInt(const char* s, const char* k, int d, const char* f)
{
    return GetPrivateProfileIntA(s, k, d, f);
}
inline BOOL WritePrivateProfileString(const char* s, const char* k, const char* v, const char* f)
{
    return WritePrivateProfileStringA(s, k, v, f);
}
