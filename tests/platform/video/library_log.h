// The video library's log lines, as they are written: the library keeps its own
// log, reached through its test export. Made before the calls to watch, while
// no library thread logs; its end takes the hook away again.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/kavex_video_test.h"

namespace vtest {

class LibraryLog {
public:
    LibraryLog()
    {
        m_dir = std::filesystem::path(::testing::TempDir()) / ("videolog_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        KavexVideoTest_SetLog((m_dir / "KavexVideo").c_str(), &Hook, this);
    }
    ~LibraryLog()
    {
        KavexVideoTest_SetLog(nullptr, nullptr, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    LibraryLog(const LibraryLog&) = delete;
    LibraryLog& operator=(const LibraryLog&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    size_t Count(const std::string& part = "")
    {
        std::lock_guard<std::mutex> hold(m_lock);
        size_t n = 0;
        for (const std::string& l : m_lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.clear();
    }

private:
    static void Hook(const char* line, void* cookie)
    {
        auto* self = static_cast<LibraryLog*>(cookie);
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_lines.emplace_back(line);
    }

    std::filesystem::path m_dir;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

} // namespace vtest
