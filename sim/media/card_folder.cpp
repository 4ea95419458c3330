/*
 * Turns the text of a card request into an error code and reply elements, taking lists and file
 * lengths from a folder on disk. Answer picks the request's fields out with Tag and Number, maps
 * names through PathOf and builds the reply with El. Play, speed and position requests send no
 * media themselves; they change m_play, which a playback reads again through PlayState. That
 * state, the sent indexes and the two settings with setters are shared between threads under
 * m_mutex.
 */
#include "sim/media/card_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace sim {
namespace {
// A missing element and an empty one both return ""; found tells them apart, being true for the
// empty one.
std::string Tag(const std::string& xml, const std::string& tag, bool* found = nullptr)
{
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const std::size_t a = xml.find(open);
    const std::size_t b = a == std::string::npos ? a : xml.find(close, a + open.size());
    if (found)
        *found = b != std::string::npos;
    return b == std::string::npos ? std::string() : xml.substr(a + open.size(), b - a - open.size());
}

std::string El(const std::string& tag, const std::string& value)
{
    return "<" + tag + ">" + value + "</" + tag + ">\r\n";
}

// On failure out keeps its old value. "12x", an empty element and a value outside lo..hi all fail;
// strtoll clamps an overflowing number to the limit of long long, which the ranges used here
// refuse.
bool Number(const std::string& xml, const std::string& tag, long long lo, long long hi, long long* out)
{
    bool found = false;
    const std::string text = Tag(xml, tag, &found);
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (!found || text.empty() || *end || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}
} // namespace

std::string CardFolder::PathOf(const std::string& name) const
{
    if (m_settings.dir.empty())
        return {};
    fs::path rel(name);
    if (rel.is_absolute())
        rel = rel.relative_path();
    // Compares whole parts, so a..b passes while a/../b is refused, although it would stay inside
    // the folder.
    for (const auto& part : rel)
        if (part == "..")
            return {};
    return (fs::path(m_settings.dir) / rel).lexically_normal().string();
}

// Error 2 stands for a missing or out-of-range number, 3 for a name with no matching folder or
// file; both still return true, with an empty body.
bool CardFolder::Answer(const std::string& type, const std::string& inner, int* errorCode, std::string* body)
{
    *errorCode = 0;
    body->clear();
    std::error_code ec;
    if (type == "MSG_SD_DIRLIST_REQ" || type == "MSG_SD_FILELIST_REQ") {
        long long start = 0, count = 0;
        if (!Number(inner, "START", 1, 0xFFFFFFFFll, &start) || !Number(inner, "COUNT", 1, 0xFFFFFFFFll, &count)) {
            *errorCode = 2;
            return true;
        }
        const std::string path = Tag(inner, "PATH");
        const std::string folder = PathOf(path);
        if (folder.empty() || !fs::is_directory(folder, ec)) {
            *errorCode = 3;
            return true;
        }
        std::vector<std::string> names;
        bool files = false;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            names.push_back(e.path().filename().string());
            files = files || e.is_regular_file();
        }
        // Directory order is unspecified; sorting makes successive pages fit together.
        std::sort(names.begin(), names.end());
        const std::size_t first = static_cast<std::size_t>(start - 1);
        const std::size_t page = static_cast<std::size_t>(std::max(1, m_settings.pageSize));
        // With 250 entries, START 201, COUNT 100 and a page size of 100, first is 200 and n is 50,
        // so NEXT is 0. A start past the end gives 0 entries; without the check the subtraction
        // would wrap.
        const std::size_t n =
            first < names.size() ? std::min({names.size() - first, static_cast<std::size_t>(count), page}) : 0;
        if (type == "MSG_SD_DIRLIST_REQ")
            *body += El("PATH", path) + El("KIND", files ? "1" : "0");
        *body += El("COUNT", std::to_string(n)) + El("NEXT", first + n < names.size() ? "1" : "0");
        for (std::size_t i = 0; i < n; ++i)
            *body += El("ITEM", names[first + i].substr(0, 127));
        return true;
    }
    const bool play = type == "MSG_GET_REC_VIDEO_REQ", speed = type == "MSG_SET_REC_VIDEO_SPD_REQ",
               position = type == "MSG_SET_REC_VIDEO_POS_REQ", down = type == "MSG_DOWN_REC_VIDEO_REQ",
               stop = type == "MSG_STOP_REC_VIDEO_REQ";
    if (!play && !speed && !position && !down && !stop)
        return false;
    const std::string path = PathOf(Tag(inner, "FILE"));
    if (path.empty() || !fs::is_regular_file(path, ec)) {
        *errorCode = 3;
        return true;
    }
    long long value = 0;
    std::lock_guard<std::mutex> hold(m_mutex);
    if (play) {
        // A missing or bad SPEED is no error here and means 1. The raised jumps sends a playback
        // already running back to the start.
        m_play = Play{m_play.jumps + 1, 0, Number(inner, "SPEED", 1, 64, &value) ? static_cast<int>(value) : 1};
    } else if (speed) {
        if (!Number(inner, "SPEED", 1, 64, &value)) {
            *errorCode = 2;
            return true;
        }
        // jumps stays as it is, so a running playback keeps its place and only changes pace.
        m_play.speed = static_cast<int>(value);
        *body += El("SPEED", std::to_string(value));
    } else if (position) {
        if (!Number(inner, "POS", 0, 0xFFFFFFFFll, &value)) {
            *errorCode = 2;
            return true;
        }
        m_play.position = static_cast<int>(value);
        ++m_play.jumps;
        *body += El("POS", std::to_string(value));
    } else if (down) {
        *body += El("FILELEN", std::to_string(fs::file_size(path, ec)));
    }
    return true;
}

// Each frame keeps its start code; bytes before the first one are dropped, and input without any
// gives no frames.
std::vector<std::string> CardFolder::SplitFrames(const std::string& bytes)
{
    static const std::string kStart("\0\0\0\x01", 4);
    std::vector<std::string> frames;
    std::size_t at = bytes.find(kStart);
    while (at != std::string::npos) {
        // Searches behind the current start code, or it would find the same one for ever.
        const std::size_t next = bytes.find(kStart, at + kStart.size());
        frames.push_back(bytes.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return frames;
}

CardFolder::Play CardFolder::PlayState()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_play;
}

void CardFolder::SetPlay(int position, int speed)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_play = Play{m_play.jumps + 1, position, speed};
}

void CardFolder::NoteSent(int index)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_sent.push_back(index);
}

std::vector<int> CardFolder::Sent()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_sent;
}

void CardFolder::SetDownloadGapMs(int ms)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_settings.downloadGapMs = ms;
}

int CardFolder::DownloadGapMs()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_settings.downloadGapMs;
}

void CardFolder::SetBadBlockLength(std::uint32_t length)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_settings.badBlockLength = length;
}

std::uint32_t CardFolder::BadBlockLength()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_settings.badBlockLength;
}

} // namespace sim
