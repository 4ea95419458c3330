// What the card-download tests of both paths share: a namespace of their own,
// the card and local folders, the log on stderr, and an owner window that keeps
// a copy of every WM_SD_DOWNLOAD_STATE entry, with the waits on those entries.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/lab/netns_lab.h"
#include "tests/platform/ui/core/test_window.h"
#include "util/log.h"
#include "zelvaro/camera/camera.h"
#include "zelvaro/camera/camera_messages.h"

namespace camtest {

inline std::string Bytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline constexpr int kDownloadWaitMs = 60000; // generous bounds on a loaded machine

class DownloadLabBase : public ::testing::Test {
protected:

    // The namespace, a temporary folder (named after pattern, which ends in
    // XXXXXX) with card/rec and SDCard, the log, the card folder and the owner.
    void StartLab(const char* pattern)
    {
        ASSERT_EQ(geteuid(), 0u) << "the namespace lab needs root";
        ASSERT_TRUE(lab::EnterMulticastNamespace());
        std::string dir = pattern;
        ASSERT_TRUE(mkdtemp(dir.data()));
        m_dir = dir;
        m_card = m_dir + "/card";
        m_local = m_dir + "/SDCard";
        std::filesystem::create_directories(m_card + "/rec");
        std::filesystem::create_directories(m_local);
        ui::SetGuiThread();
        QoSetLogFile((m_dir + "/viewer").c_str(), false, true, 0, 0);
        QoGlobalLog().SetLineHook([](const char* line, void*) { std::fputs(line, stderr); }, nullptr);
        CCamera::SetCardFolder(m_local.c_str());
        m_owner.m_handler = [this](UINT m, WPARAM w, LPARAM l) -> LRESULT {
            if (m == WM_SD_DOWNLOAD_STATE && l) {
                std::lock_guard<std::mutex> hold(m_statesLock);
                m_states.push_back({w, *reinterpret_cast<const ST_DOWNRECFILE*>(l)});
            }
            return 0;
        };
    }
    // After the cameras and the peers are gone.
    void EndLab()
    {
        ui::ProcessPending();
        CCamera::SetCardFolder(nullptr);
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    std::string Local(const std::string& name) const { return m_local + "/" + name; }
    // Ruviru writes what it got: the download runs (progress is reported every
    // half second at most, so a stalled one may not have reported yet).
    bool WaitWritten(const std::string& path, std::uintmax_t bytes)
    {
        return ui::PumpUntil([&] {
            std::error_code ec;
            return std::filesystem::file_size(path, ec) >= bytes && !ec;
        }, kDownloadWaitMs);
    }
    static std::uint32_t StateOf(CCamera* camera, const std::string& remote)
    {
        for (const ST_DOWNRECFILE& e : camera->CopyDownloads())
            if (remote == e.szRemote)
                return e.nState;
        return 99;
    }
    bool WaitState(CCamera* camera, const std::string& remote, std::uint32_t state, int ms = kDownloadWaitMs)
    {
        return ui::PumpUntil([&] { return StateOf(camera, remote) == state; }, static_cast<DWORD>(ms));
    }
    // The posted entries of one remote name, in order.
    std::vector<ST_DOWNRECFILE> Posted(const std::string& remote)
    {
        std::lock_guard<std::mutex> hold(m_statesLock);
        std::vector<ST_DOWNRECFILE> out;
        for (const auto& s : m_states)
            if (remote == s.second.szRemote)
                out.push_back(s.second);
        return out;
    }
    std::vector<std::string> PostOrder()
    {
        std::lock_guard<std::mutex> hold(m_statesLock);
        std::vector<std::string> out;
        for (const auto& s : m_states)
            out.push_back(s.second.szRemote);
        return out;
    }
    // The posted states, for a failure's message.
    std::string Dump()
    {
        std::lock_guard<std::mutex> hold(m_statesLock);
        std::string out;
        for (const auto& s : m_states)
            out += std::string(s.second.szRemote) + ":" + std::to_string(s.second.nState) + "/" +
                   std::to_string(s.second.nDone) + "/" + std::to_string(s.second.nTotal) + " ";
        return out;
    }

    std::string m_dir, m_card, m_local;
    CTestWindow m_owner;
    std::mutex m_statesLock;
    std::vector<std::pair<WPARAM, ST_DOWNRECFILE>> m_states;
};

} // namespace camtest
