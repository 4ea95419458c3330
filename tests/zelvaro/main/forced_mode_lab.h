// Account mode with the P2P peers and a connection mode forced by
// "ConnModeSet.Xml". Ruviru reads that file from its own folder at every P2P
// start and never clears a mode it forced, so each forced mode has a test
// program of its own, and each case moves Ruviru's folder (RUVIRU_HOME, read by
// the module-folder look-up) to a fresh one holding the file: no other test
// sees it, and Ruviru's own logs land there for the case to read.
//
// A link to the library in a folder of its own would not do: the module-folder
// look-up resolves links to the library's real folder, the shared bin/.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/zelvaro/main/account_p2p_lab.h"

namespace mainlab {

class ForcedModeLab : public AccountP2pLab {
protected:
    explicit ForcedModeLab(const char* mode) : m_mode(mode) {}

    void SetUp() override
    {
        AccountP2pLab::SetUp();
        if (HasFatalFailure())
            return;
        m_ruviruDir = m_dir + "/ruviru/";
        fs::create_directories(m_ruviruDir);
        std::ofstream(m_ruviruDir + "ConnModeSet.Xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Mode>" << m_mode << "</Mode>\r\n";
        setenv("RUVIRU_HOME", m_ruviruDir.c_str(), 1);
    }
    void TearDown() override
    {
        AccountP2pLab::TearDown();
        unsetenv("RUVIRU_HOME");
    }

    // Every line Ruviru logged so far (its own log object writes its own files).
    std::string RuviruLog() const
    {
        std::string all;
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(m_ruviruDir, ec))
            if (e.path().filename().string().rfind("RuviruWan", 0) == 0)
                all += ReadText(e.path().string());
        return all;
    }
    std::size_t RuviruLogCount(const std::string& part) const
    {
        const std::string log = RuviruLog();
        std::size_t n = 0;
        for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + part.size()))
            ++n;
        return n;
    }

    std::string m_mode;
    std::string m_ruviruDir;
};

} // namespace mainlab
