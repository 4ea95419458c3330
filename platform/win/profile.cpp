/*
 * Reads and edits INI files as lists of lines, so that an edit touches the lines it concerns and
 * leaves comments, blank lines and line ends alone. Nothing is cached between calls: Load reads
 * the file afresh into UTF-8 text and notes its byte order mark and encoding, and Store uses these
 * notes to write it back in the same form. Lookups work on line indexes: FindSection gives the
 * header, SectionEnd the limit, and KeyOf reads the lines between. Writers hold one mutex from
 * Load through Store.
 */
#include "platform/win/profile.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One read-modify-write at a time in this process, so that two writers of one
// file do not lose each other's keys.
std::mutex g_profileLock;

bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        // The lead byte gives the length of the character: 0xE4 >> 4 is 14, so three bytes. A
        // stray continuation byte gives 0 and fails, as does a character cut off by the end of the
        // text.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

std::optional<std::string> Convert(const std::string& in, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // A character takes at least one byte of input and at most four of output in UTF-8 and
    // GB18030, so iconv does not run out of room: 10 bytes of input get 56.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // One invalid sequence fails the whole conversion; no partial text is returned.
    if (r == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - dstLeft);
    return out;
}

struct Line {
    std::string text; // without its end
    std::string end;  // "\r\n", "\n" or "" on the last line
};

// A file as lines of UTF-8 text, with what is needed to write it back unchanged.
struct IniFile {
    bool exists = false;
    bool gb18030 = false;
    std::string bom;
    std::vector<Line> lines;
};

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// "[name]" gives the section name.
bool SectionOf(const std::string& text, std::string* name)
{
    std::string t = Trim(text);
    if (t.empty() || t[0] != '[')
        return false;
    // Text after ']' is ignored, and without a ']' the rest of the line is the name. For "[ab]"
    // close is 3, so two characters are taken from index 1.
    size_t close = t.find(']');
    *name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// "key = value" gives the trimmed key and value; comments and other lines give false.
bool KeyOf(const std::string& text, std::string* key, std::string* value)
{
    std::string t = Trim(text);
    if (t.empty() || t[0] == ';' || t[0] == '[')
        return false;
    // The first '=' separates, so "a=b=c" gives key "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *key = Trim(t.substr(0, eq));
    if (value) {
        std::string v = Trim(t.substr(eq + 1));
        // One pair of matching quotes is removed after trimming, so blanks inside the quotes
        // survive. The length check keeps a single quote character from counting as both ends.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        *value = v;
    }
    return true;
}

IniFile Load(const char* fileName)
{
    IniFile f;
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        return f;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string raw = ss.str();
    f.exists = true;
    if (raw.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        f.bom = raw.substr(0, 3);
        raw.erase(0, 3);
    }
    // Only text that is not valid UTF-8 is tried as GB18030. If that fails too, the bytes stay as
    // they are and the flag stays false, so Store writes them back without conversion.
    if (!ValidUtf8(raw)) {
        if (auto utf8 = Convert(raw, "UTF-8", "GB18030")) {
            raw = *utf8;
            f.gb18030 = true;
        }
    }
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t nl = raw.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = raw.substr(pos);
            pos = raw.size();
        } else {
            // Each line keeps its own end, so joining text and end of all lines gives the file
            // again, even with mixed ends: "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}.
            size_t end = nl;
            line.end = "\n";
            if (end > pos && raw[end - 1] == '\r') {
                --end;
                line.end = "\r\n";
            }
            line.text = raw.substr(pos, end - pos);
            pos = nl + 1;
        }
        f.lines.push_back(std::move(line));
    }
    return f;
}

bool Store(const IniFile& f, const char* fileName)
{
    std::string body;
    for (const Line& l : f.lines)
        body += l.text + l.end;
    // Done before any file is created, so text that has no GB18030 form leaves the disk untouched.
    if (f.gb18030) {
        auto out = Convert(body, "GB18030", "UTF-8");
        if (!out)
            return false;
        body = *out;
    }
    body = f.bom + body;

    std::string path = fileName;
    // The temporary file stands in the target's folder because rename cannot cross file systems.
    // mkstemp replaces the X's in place, hence the writable, terminated copy.
    std::string tmp = path + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back(0);
    int fd = mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    struct stat st{};
    mode_t mode = 0644;
    if (stat(fileName, &st) == 0)
        mode = st.st_mode & 07777;
    // mkstemp creates the file for its owner only; without this, each save would change the
    // permissions of the existing file.
    fchmod(fd, mode);
    size_t done = 0;
    bool ok = true;
    while (done < body.size()) {
        ssize_t n = write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the name pointing at
    // an incomplete file.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    // Replaces the target in one step: readers see the old file or the new one, and a failure up
    // to here leaves the old one in place.
    if (ok && rename(tmpl.data(), fileName) != 0)
        ok = false;
    if (!ok)
        unlink(tmpl.data());
    return ok;
}

// Index of the section's header line, or -1.
long FindSection(const IniFile& f, const char* section)
{
    std::string name;
    // The first matching header wins, ignoring case; keys under a later header of the same name
    // are not searched.
    for (size_t i = 0; i < f.lines.size(); ++i)
        if (SectionOf(f.lines[i].text, &name) && SameName(name, section))
            return static_cast<long>(i);
    return -1;
}

// One past the section's last line (the next header or the end of the file).
size_t SectionEnd(const IniFile& f, size_t header)
{
    std::string name;
    size_t i = header + 1;
    while (i < f.lines.size() && !SectionOf(f.lines[i].text, &name))
        ++i;
    return i;
}

// Bytes of s that fit in room bytes without splitting a UTF-8 character.
size_t CutOnBoundary(const std::string& s, size_t room)
{
    if (s.size() <= room)
        return s.size();
    // s[n] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. A three-byte character with room for 2 goes back to 0.
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Copies a double-terminated list of names, as much of it as fits.
DWORD CopyList(const std::vector<std::string>& names, char* buf, DWORD size)
{
    if (size < 2) {
        if (size == 1)
            buf[0] = 0;
        return 0;
    }
    size_t pos = 0;
    for (const std::string& n : names) {
        if (pos + n.size() + 2 > size) {
            size_t fit = size - 2 - pos;
            size_t cut = CutOnBoundary(n, fit);
            std::memcpy(buf + pos, n.data(), cut);
            pos += cut;
            buf[pos] = 0;
            buf[pos + 1] = 0;
            return size - 2;
        }
        std::memcpy(buf + pos, n.data(), n.size());
        pos += n.size();
        buf[pos++] = 0;
    }
    // A second zero ends the list and is not counted: "ab" and "c" are stored as ab, 0, c, 0, 0
    // and give 5.
    buf[pos] = 0;
    return static_cast<DWORD>(pos);
}

std::string DominantEnd(const IniFile& f)
{
    // Takes the first line end found in the file, and "\n" when there is none.
    for (const Line& l : f.lines)
        if (!l.end.empty())
            return l.end;
    return "\n";
}

} // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* def,
                               char* buf, DWORD size, const char* fileName)
{
    if (!buf || size == 0)
        return 0;
    IniFile f;
    {
        // Needed only while loading; the search below works on this call's own copy. Without a
        // file name the copy stays empty and the default applies.
        std::lock_guard<std::mutex> hold(g_profileLock);
        if (fileName)
            f = Load(fileName);
    }
    if (!section) {
        std::vector<std::string> names;
        std::string name;
        for (const Line& l : f.lines)
            if (SectionOf(l.text, &name))
                names.push_back(name);
        return CopyList(names, buf, size);
    }
    std::string value = def ? Trim(def) : std::string();
    long header = FindSection(f, section);
    if (!key) {
        std::vector<std::string> names;
        if (header >= 0) {
            std::string k;
            for (size_t i = header + 1; i < SectionEnd(f, header); ++i)
                if (KeyOf(f.lines[i].text, &k, nullptr))
                    names.push_back(k);
        }
        return CopyList(names, buf, size);
    }
    if (header >= 0) {
        std::string k, v;
        for (size_t i = header + 1; i < SectionEnd(f, header); ++i)
            if (KeyOf(f.lines[i].text, &k, &v) && SameName(k, key)) {
                // A key that is present but empty also replaces the default.
                value = v;
                break;
            }
    }
    size_t n = CutOnBoundary(value, size - 1);
    std::memcpy(buf, value.data(), n);
    buf[n] = 0;
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileIntA(const char* section, const char* key, int def, const char* fileName)
{
    if (!section || !key)
        return static_cast<UINT>(def);
    // A marker as the default tells a missing key from an empty one: a missing key gives def,
    // while an empty value has no digits and gives 0.
    const char* kMissing = "\x01";
    char buf[64];
    GetPrivateProfileStringA(section, key, kMissing, buf, sizeof buf, fileName);
    if (std::strcmp(buf, kMissing) == 0)
        return static_cast<UINT>(def);
    const char* p = buf;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Reading stops at the first character that is not a digit, so "12abc" gives 12. Capping
        // at each step keeps v from overflowing however many digits follow. A negative value wraps
        // in the result: "-5" comes back as 4294967291.
        v = v * 10 + (*p++ - '0');
        if (v > 0xFFFFFFFFLL)
            v = 0xFFFFFFFFLL;
    }
    return static_cast<UINT>(negative ? -v : v);
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName)
{
    if (!section || !fileName)
        return FALSE;
    std::lock_guard<std::mutex> hold(g_profileLock);
    IniFile f = Load(fileName);
    long header = FindSection(f, section);
    // A null key removes the section from its header up to the next one. Removing what is not
    // there succeeds without writing the file.
    if (!key) {
        if (header < 0)
            return TRUE;
        f.lines.erase(f.lines.begin() + header, f.lines.begin() + SectionEnd(f, header));
        return Store(f, fileName) ? TRUE : FALSE;
    }
    std::string eol = DominantEnd(f);
    if (header < 0) {
        if (!value)
            return TRUE;
        // The last line may lack a line end; without adding one, "a=1" and the new header would
        // merge into "a=1[name]".
        if (!f.lines.empty() && f.lines.back().end.empty()) {
            if (f.lines.back().text.empty())
                f.lines.pop_back();
            else
                f.lines.back().end = eol;
        }
        f.lines.push_back({std::string("[") + section + "]", eol});
        f.lines.push_back({std::string(key) + "=" + value, eol});
        return Store(f, fileName) ? TRUE : FALSE;
    }
    size_t end = SectionEnd(f, header);
    std::string k;
    for (size_t i = header + 1; i < end; ++i) {
        if (!KeyOf(f.lines[i].text, &k, nullptr) || !SameName(k, key))
            continue;
        // Only the first matching key is changed. It keeps its spelling and line end, but not the
        // spacing: "Key = 1" set to 2 becomes "Key=2".
        if (!value)
            f.lines.erase(f.lines.begin() + i);
        else
            f.lines[i].text = k + "=" + value;
        return Store(f, fileName) ? TRUE : FALSE;
    }
    if (!value)
        return TRUE;
    // After the section's last non-blank line, so blank lines keep separating sections.
    size_t at = end;
    // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, at goes from 3
    // to 2, and the new key lands before the blank line. It stops just below the header, so an
    // empty section works too.
    while (at > static_cast<size_t>(header) + 1 && Trim(f.lines[at - 1].text).empty())
        --at;
    // The line before the new key may be the file's last and have no end; it needs one now that
    // another line follows.
    if (f.lines[at - 1].end.empty())
        f.lines[at - 1].end = eol;
    f.lines.insert(f.lines.begin() + at, {std::string(key) + "=" + value, eol});
    return Store(f, fileName) ? TRUE : FALSE;
}
