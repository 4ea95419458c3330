// Shared pieces of the viewer's start-up tests: a private program folder per test
// (through the test program's <NAME>_HOME) and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win/module_path.h"

namespace apptest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& body)
{
    std::ofstream(path, std::ios::binary) << body;
}

// The keys of an INI file in file order, as "SECTION/KEY=value".
inline std::vector<std::string> IniEntries(const std::string& path)
{
    std::vector<std::string> out;
    std::istringstream in(ReadFile(path));
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 1 && line.front() == '[')
            section = line.substr(1, line.find(']') - 1);
        else if (line.find('=') != std::string::npos)
            out.push_back(section + "/" + line);
    }
    return out;
}

// Runs the event loop until done, at most timeoutMs.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A fresh program folder for the test program, holding the installed skins and
// their pictures.
class ProgramHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zelvaro_app_test.XXXXXX";
        dir_ = mkdtemp(tmpl);
        dir_ += "/";
        char self[4096];
        GetModuleFileNameA(nullptr, self, sizeof self);
        std::string real = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        var_ = HomeVariableFor(std::filesystem::path(self).filename());
        setenv(var_.c_str(), dir_.c_str(), 1);
        // The skins and their pictures.
        std::filesystem::copy(real + "/skin", dir_ + "skin", std::filesystem::copy_options::recursive);
    }
    void TearDown() override
    {
        unsetenv(var_.c_str());
        std::filesystem::remove_all(dir_);
    }
    std::string Config() const { return dir_ + "config.ini"; }
    std::string dir_;
    std::string var_;
};

} // namespace apptest
