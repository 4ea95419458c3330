// Text logs: one global QoLog per deliverable, written through QoWriteLog.
//
// A line is a 7-character level column (the letter of levels 1-5 at the index of
// the level), an optional local-time stamp, the text and "\r\n", appended to the
// file named prefix + "_%y%m%d.txt" (daily) or prefix + "_%y%m.txt" (monthly).
//
// Threads: every thread may write; the lock word serialises Append, Flush and the
// line hook. Set-up (SetLogFile, SetLineHook, SetTimeSource) is not locked and is
// done before other threads log.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "util/spin_lock.h"

enum QoLogLevel { QoLogTrace = 0, QoLogD = 1, QoLogF = 2, QoLogI = 3, QoLogW = 4, QoLogE = 5 };

using QoLogLineHook = void (*)(const char* line, void* cookie);
using QoLogTimeSource = time_t (*)();

class QoLog {
public:
    static constexpr int kPathSize = 260;
    // Room for "_%y%m%d.txt" and the terminator behind the prefix.
    static constexpr int kMaxPrefix = kPathSize - 12;
    static constexpr int kMaxText = 3071;
    static constexpr int kHookLineSize = 3104;

    QoLog();
    ~QoLog();
    QoLog(const QoLog&) = delete;
    QoLog& operator=(const QoLog&) = delete;

    void SetLogFile(const char* pathPrefix, bool stamps, bool daily, int levelThreshold, int bufferKB);
    bool IsEnabled(int level) const;
    bool WriteLine(int level, const char* text);
    bool Append(const char* column, const char* stamp, const char* text);
    // Writes what is buffered, then the line; true when the file was written.
    bool Flush(const char* column, const char* stamp, const char* text);
    int SetLineHook(QoLogLineHook hook, void* cookie);

    // The clock used for stamps, file names and the flush age; null = time().
    void SetTimeSource(QoLogTimeSource source) { m_timeSource = source; }
    // The file the next write-out goes to (for tools that say where logs are).
    const char* CurrentFileName();

private:
    time_t Now() const;
    void FormatFileName(time_t now);
    bool WriteOut(const char* column, const char* stamp, const char* text, bool line);

    char m_path[kPathSize];
    // Read before the lock by every writing thread; SetLogFile changes them.
    std::atomic<unsigned char> m_enabled{0};
    std::atomic<unsigned char> m_stamps{1};
    std::atomic<unsigned char> m_daily{1};
    char* m_suffix;
    QoLogLineHook m_hook = nullptr;
    void* m_hookCookie = nullptr;
    std::atomic<int> m_threshold{0};
    volatile QoSpinWord m_lock = 0;
    int m_bufferSize = 0;
    char* m_buffer = nullptr;
    char* m_cursor = nullptr;
    int m_room = 0;
    std::int64_t m_lastFlush = 0;
    QoLogTimeSource m_timeSource = nullptr;
};

// This deliverable's log object.
QoLog& QoGlobalLog();

void QoSetLogFile(const char* pathPrefix, bool stamps, bool daily, int levelThreshold, int bufferKB);
void QoWriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
