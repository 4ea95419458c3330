// Every log line the test program's code writes, from any thread, while one of
// these lives; the log file goes to the prefix given.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "util/log.h"

namespace lab {

class LogLines {
public:
    explicit LogLines(const std::string& pathPrefix, bool stamps = true)
    {
        QoSetLogFile(pathPrefix.c_str(), stamps, true, 0, 0);
        QoGlobalLog().SetLineHook(&Hook, this);
    }
    ~LogLines() { QoGlobalLog().SetLineHook(nullptr, nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Lines holding `part`.
    std::size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::size_t n = 0;
        for (const std::string& l : m_lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    // All lines as one text.
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::string all;
        for (const std::string& l : m_lines)
            all += l;
        return all;
    }
    bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    static void Hook(const char* line, void* self)
    {
        auto* me = static_cast<LogLines*>(self);
        std::lock_guard<std::mutex> hold(me->m_lock);
        me->m_lines.emplace_back(line);
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace lab
