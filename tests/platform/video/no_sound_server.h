// No sound server for the tests that want none, also on a machine that runs
// one: the sound client is pointed at a socket in a fresh folder where nothing
// listens, so every connection fails at once and no test plays to real speakers.
// The earlier PULSE_SERVER comes back with the object's end.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vtest {

class NoSoundServer {
public:
    NoSoundServer()
    {
        if (const char* was = std::getenv("PULSE_SERVER")) {
            m_had = true;
            m_was = was;
        }
        m_dir = std::filesystem::path(::testing::TempDir()) / ("nosound_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        setenv("PULSE_SERVER", ("unix:" + (m_dir / "dead").string()).c_str(), 1);
    }
    ~NoSoundServer()
    {
        if (m_had)
            setenv("PULSE_SERVER", m_was.c_str(), 1);
        else
            unsetenv("PULSE_SERVER");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    NoSoundServer(const NoSoundServer&) = delete;
    NoSoundServer& operator=(const NoSoundServer&) = delete;

private:
    std::filesystem::path m_dir;
    bool m_had = false;
    std::string m_was;
};

// For a whole test program: set before the first test starts a library thread.
class NoSoundServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { m_guard = std::make_unique<NoSoundServer>(); }
    void TearDown() override { m_guard.reset(); }

private:
    std::unique_ptr<NoSoundServer> m_guard;
};

} // namespace vtest
