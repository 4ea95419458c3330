/*
 * Reads the field keys and the stack timeouts from INI text. Both loaders read the file and pass
 * its text to a parser that looks up one section. Keys are mandatory, and any problem is reported
 * through why; timeouts are optional, and a value that is absent or unusable leaves the setting as
 * it was.
 */
#include "tirvane/settings.h"

#include <fstream>
#include <map>
#include <sstream>

#include "platform/win/module_path.h"
#include "platform/xml/markup.h"

namespace {

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// section -> key -> value; keys and sections are compared as written.
IniSections ParseIni(const std::string& text)
{
    IniSections out;
    std::istringstream in(text);
    std::string line, section;
    auto trim = [](std::string s) {
        std::size_t b = s.find_first_not_of(" \t\r\n");
        std::size_t e = s.find_last_not_of(" \t\r\n");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    while (std::getline(in, line)) {
        line = trim(line);
        // Comment marks count only at the start of a line; in "A=1 ;x" the value is "1 ;x".
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first equals sign, so a value may contain more of them. A repeated
        // key keeps its last value, and keys ahead of any section header go under the empty
        // section name.
        out[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return out;
}

bool ReadText(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs exactly 16 digits, two per byte: "1f" gives 1 << 4 | 15 = 31. Bytes are stored as they are
// decoded, so a bad digit leaves out partly written.
bool ParseKey(const std::string& text, std::uint8_t out[8])
{
    if (text.size() != 16) return false;
    for (int i = 0; i < 8; ++i) {
        int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = std::uint8_t(hi << 4 | lo);
    }
    return true;
}

} // namespace

std::string DefaultSettingsPath()
{
    // The address of an object inside this library tells GetModuleFolder which module is meant.
    static const int anchor = 0;
    return GetModuleFolder(&anchor) + "Tirvane.ini";
}

bool ParseFieldKeys(const std::string& text, FieldKeys* keys, std::string* why)
{
    IniSections ini = ParseIni(text);
    // A missing section is created empty here, so it is reported as K1 missing.
    auto& s = ini["FIELD_KEYS"];
    const char* names[3] = {"K1", "K2", "K3"};
    // Keys are written in place one by one: a fault in K2 leaves K1 already replaced, so keys must
    // not be used after a false return.
    std::uint8_t* dest[3] = {keys->k1, keys->k2, keys->k3};
    for (int i = 0; i < 3; ++i) {
        auto it = s.find(names[i]);
        if (it == s.end()) {
            *why = std::string("[FIELD_KEYS] ") + names[i] + " is missing";
            return false;
        }
        if (!ParseKey(it->second, dest[i])) {
            *why = std::string("[FIELD_KEYS] ") + names[i] + " is not 16 hexadecimal digits";
            return false;
        }
    }
    return true;
}

bool LoadFieldKeys(const std::string& path, FieldKeys* keys, std::string* why)
{
    std::string text;
    if (!ReadText(path, &text)) {
        *why = "cannot read the settings file " + path;
        return false;
    }
    if (!ParseFieldKeys(text, keys, why)) {
        *why += " in " + path;
        return false;
    }
    return true;
}

void ParseTimeouts(const std::string& text, StackSettings* settings)
{
    IniSections ini = ParseIni(text);
    auto& s = ini["TIMEOUTS"];
    auto take = [&](const char* key, int* field) {
        auto it = s.find(key);
        long long v;
        // Accepts 1 ms to one hour; 0 is refused. The caller must therefore fill settings with
        // defaults beforehand.
        if (it != s.end() && ParseDecimal(it->second, 1, 3600000, &v)) *field = static_cast<int>(v);
    };
    take("WAIT_MS", &settings->waitMs);
    take("AGE_MS", &settings->ageMs);
    take("CONNECT_MS", &settings->connectMs);
}

void LoadTimeouts(const std::string& path, StackSettings* settings)
{
    std::string text;
    // An unreadable file is passed over silently and leaves the settings unchanged, unlike in
    // LoadFieldKeys.
    if (ReadText(path, &text)) ParseTimeouts(text, settings);
}
