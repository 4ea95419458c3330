// The built-in string table in English and Simplified Chinese. Control ids double
// as the ids of their captions and tooltips, menu command ids as those of menu
// texts; 101-127 are the framework's range, 10001-10103 the run-time messages.
#pragma once

// The language the user interface uses: Chinese when the locale (LC_ALL, then
// LC_MESSAGES, then LANG) starts with "zh", else English.
bool BuiltinLanguageIsChinese();
// The text of id in the chosen language, or null when the table has none.
const char* FindBuiltinString(int id, bool chinese);
inline const char* FindBuiltinString(int id) { return FindBuiltinString(id, BuiltinLanguageIsChinese()); }
