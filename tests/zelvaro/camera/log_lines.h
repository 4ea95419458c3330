// Every log line the camera tests' code writes, from any thread, into a log file
// named for the test program.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "util/log.h"

namespace camtest {

class LogLines {
public:
    explicit LogLines(const char* program)
    {
        QoSetLogFile((::testing::TempDir() + program).c_str(), false, true, 0, 0);
        QoGlobalLog().SetLineHook(&Hook, this);
    }
    ~LogLines() { QoGlobalLog().SetLineHook(nullptr, nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_all;
    }
    bool Has(const std::string& text) { return Text().find(text) != std::string::npos; }

private:
    static void Hook(const char* line, void* self)
    {
        auto* me = static_cast<LogLines*>(self);
        std::lock_guard<std::mutex> hold(me->m_mutex);
        me->m_all += line;
    }
    std::mutex m_mutex;
    std::string m_all;
};

} // namespace camtest
