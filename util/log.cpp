/*
 * Turns log calls into lines, gathers them in an optional memory buffer and appends them to a
 * dated file. QoWriteLog filters by level and formats the text, WriteLine adds column and stamp
 * and takes the spin lock, and Append then either buffers the line or passes it through Flush to
 * WriteOut. The bytes waiting in the buffer are m_bufferSize - m_room. They reach the file when a
 * new line does not fit or comes more than 300 seconds after the last write-out, or when the log
 * is destroyed. Nothing passes the level filter until SetLogFile has run.
 */
#include "util/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/win/debug_output.h"
#include "util/process.h"
#include "util/str_helpers.h"

namespace {

// Built before the deliverable's other globals and destroyed after them, so that
// whatever logs during start-up or shutdown finds the log alive.
__attribute__((init_priority(101))) QoLog g_log;

const char kGuardText[] = " * * * 写日志发生异常！";

} // namespace

QoLog& QoGlobalLog()
{
    return g_log;
}

QoLog::QoLog()
{
    std::memset(m_path, 0, sizeof m_path);
    m_suffix = m_path;
}

QoLog::~QoLog()
{
    // Passing line as false writes the buffered bytes alone, without an extra empty line.
    if (m_buffer && m_bufferSize - m_room > 0)
        WriteOut("", "", "", false);
    delete[] m_buffer;
    m_buffer = nullptr;
}

time_t QoLog::Now() const
{
    return m_timeSource ? m_timeSource() : time(nullptr);
}

void QoLog::SetLogFile(const char* pathPrefix, bool stamps, bool daily, int levelThreshold, int bufferKB)
{
    // Threads of an earlier start may be writing: the file state changes under
    // the lock that their writes take.
    QoSpinHold hold(&m_lock);
    // A thread that passes IsEnabled from here on still has to wait for m_lock before it touches
    // the path or the buffer.
    m_enabled = 1;
    std::memset(m_path, 0, sizeof m_path);
    // The date suffix is written behind the prefix in the same array: cap the
    // prefix so that prefix, suffix and terminator always fit.
    QoStrCopy(m_path, kMaxPrefix + 1, pathPrefix);
    // Points at the prefix's terminator: for "logs/app" that is m_path + 8. FormatFileName writes
    // each new suffix from there, over the old one.
    m_suffix = m_path + std::strlen(m_path);
    m_stamps = stamps ? 1 : 0;
    m_daily = daily ? 1 : 0;
    m_threshold = levelThreshold;
    // 4 gives 4096 bytes. Zero or less means no buffer, and each line then goes straight to the
    // file.
    m_bufferSize = bufferKB > 0 ? bufferKB * 1024 : 0;

    delete[] m_buffer;
    m_buffer = nullptr;
    if (m_bufferSize > 0) {
        m_buffer = new char[m_bufferSize];
        m_buffer[0] = 0;
    }
    m_cursor = m_buffer;
    m_room = m_bufferSize;

    // Needed because fopen creates a missing file but not a missing folder.
    QoMakeSureDir(m_path);
    // Starts the 300-second age now; left at 0, the first line would look overdue and bypass the
    // buffer.
    m_lastFlush = Now();
}

bool QoLog::IsEnabled(int level) const
{
    return m_enabled && level >= m_threshold;
}

bool QoLog::WriteLine(int level, const char* text)
{
    if (!text)
        text = "";
    char column[8] = "";
    char stamp[16] = "";
    if (*text) {
        // Seven spaces and the terminator fill the array. Level 4 gives "    W  "; level 0 or one
        // above 5 leaves the column blank.
        std::memcpy(column, "       ", 8);
        if (level >= 1 && level <= 5)
            column[level] = " DFIWE"[level];
        if (m_stamps) {
            time_t now = Now();
            tm local{};
            localtime_r(&now, &local);
            // A daily file has the date in its name, so the time is enough; a monthly one needs
            // the day in the stamp.
            strftime(stamp, sizeof stamp, m_daily ? "%H:%M:%S " : "%d %H:%M:%S ", &local);
        }
    }

    QoSpinHold hold(&m_lock);
    bool ok = Append(column, stamp, text);
    if (m_hook) {
        // The hook gets the finished line even when the file write failed. At most 7 + 12 + 3071 +
        // 2 = 3092 characters come from QoWriteLog, which fits with the terminator. The hook runs
        // with m_lock held, and that lock is not re-entrant, so it must not log through this
        // object.
        char line[kHookLineSize];
        QoStrFormat(line, sizeof line, "%s%s%s\r\n", column, stamp, text);
        m_hook(line, m_hookCookie);
    }
    return ok;
}

bool QoLog::Append(const char* column, const char* stamp, const char* text)
{
    // The 2 is for "\r\n". The strict comparison below keeps a byte for snprintf's terminator:
    // with 100 bytes of room, a line of 99 is the longest that fits.
    size_t n = std::strlen(column) + std::strlen(stamp) + std::strlen(text) + 2;
    if (m_buffer && n < static_cast<size_t>(m_room) && Now() - m_lastFlush <= 300) {
        int w = std::snprintf(m_cursor, static_cast<size_t>(m_room), "%s%s%s\r\n", column, stamp, text);
        m_cursor += w;
        m_room -= w;
        return true;
    }
    // Buffered lines are written first and this one directly after them, so the order holds and a
    // line larger than the whole buffer still gets through.
    return Flush(column, stamp, text);
}

bool QoLog::Flush(const char* column, const char* stamp, const char* text)
{
    return WriteOut(column, stamp, text, true);
}

void QoLog::FormatFileName(time_t now)
{
    tm local{};
    localtime_r(&now, &local);
    // With the prefix at its cap of 248 this is 12, exactly "_%y%m%d.txt" expanded to 11
    // characters plus the terminator.
    size_t room = sizeof m_path - static_cast<size_t>(m_suffix - m_path);
    strftime(m_suffix, room, m_daily ? "_%y%m%d.txt" : "_%y%m.txt", &local);
}

const char* QoLog::CurrentFileName()
{
    FormatFileName(Now());
    // Points into m_path, so the text changes with the next write-out or SetLogFile.
    return m_path;
}

// Writes the buffered lines and, when line is set, one more line (an empty text
// still gives "\r\n") to the file named for the moment of writing.
bool QoLog::WriteOut(const char* column, const char* stamp, const char* text, bool line)
{
    const int used = m_bufferSize - m_room;
    if (used <= 0 && !line)
        return true;

    const time_t now = Now();
    // Lines buffered at 23:59 and written at 00:01 go to the new day's file.
    FormatFileName(now);
    bool written = false;
    if (FILE* f = std::fopen(m_path, "ab+")) {
        written = true;
        if (used > 0)
            written &= std::fwrite(m_buffer, 1, static_cast<size_t>(used), f) == static_cast<size_t>(used);
        if (line) {
            std::fputs(column, f);
            std::fputs(stamp, f);
            std::fputs(text, f);
            written &= std::fputs("\r\n", f) >= 0;
        }
        // stdio may hold the data until the close, so a full disk can show up only here.
        written &= std::fclose(f) == 0;
    }
    // Emptied whether or not the write worked, so that Append has room again; lines from a failed
    // write are not kept.
    if (m_buffer) {
        m_buffer[0] = 0;
        m_cursor = m_buffer;
        m_room = m_bufferSize;
        m_lastFlush = now;
    }
    return written;
}

int QoLog::SetLineHook(QoLogLineHook hook, void* cookie)
{
    m_hook = hook;
    m_hookCookie = cookie;
    return 0;
}

void QoSetLogFile(const char* pathPrefix, bool stamps, bool daily, int levelThreshold, int bufferKB)
{
    g_log.SetLogFile(pathPrefix, stamps, daily, levelThreshold, bufferKB);
}

void QoWriteLog(int level, const char* format, ...)
{
    if (!g_log.IsEnabled(level))
        return;
    try {
        char text[QoLog::kMaxText + 1];
        va_list args;
        va_start(args, format);
        int n = QoStrFormatV(text, sizeof text, format ? format : "", args);
        va_end(args);
        // A failed format is logged as an empty line.
        if (n < 0)
            text[0] = 0;
        g_log.WriteLine(level, text);
    } catch (...) {
        // The log itself has just failed, so the notice goes to the debug output and to standard
        // output instead.
        char guard[64];
        QoStrFormat(guard, sizeof guard, "%s\r\n", kGuardText);
        OutputDebugStringA(guard);
        std::cout << kGuardText << std::endl;
    }
}
