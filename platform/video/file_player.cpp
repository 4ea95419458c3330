#include "platform/video/file_player.h"

#include <sys/stat.h>

#include <chrono>
#include <vector>

namespace {

// Step length at a speed of -4, -2, 0, 2 or 4.
std::chrono::milliseconds StepFor(int tickMs, int speed)
{
    long ms = tickMs;
    switch (speed) {
    case -4: ms *= 4; break;
    case -2: ms *= 2; break;
    case 2: ms /= 2; break;
    case 4: ms /= 4; break;
    default: break;
    }
    return std::chrono::milliseconds(ms > 0 ? ms : 1);
}

} // namespace

bool CFilePlayer::Start(const char* path, KAVEXVIDEO_EVENT_CALLBACK callback, void* cookie, int tickMs,
                        std::function<void()> onEnd)
{
    Stop();
    if (!path || !*path)
        return false;
    struct stat st{};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    auto state = std::make_shared<State>();
    state->file = file;
    const long long blocks = (static_cast<long long>(st.st_size) + kBlock - 1) / kBlock;
    state->total = blocks > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(blocks);
    m_state = state;
    const int tick = tickMs > 0 ? tickMs : 40;
    m_thread = std::thread([state, callback, cookie, tick, onEnd = std::move(onEnd)] {
        std::vector<unsigned char> block(kBlock);
        std::unique_lock<std::mutex> hold(state->lock);
        for (;;) {
            auto until = std::chrono::steady_clock::now() + StepFor(tick, state->speed);
            if (state->wake.wait_until(hold, until, [&] { return state->stop; }))
                return;
            if (state->paused || std::chrono::steady_clock::now() < until)
                continue;
            // Read the block this step stands for; a short read ends the file.
            std::fseek(state->file, static_cast<long>(state->position) * kBlock, SEEK_SET);
            size_t got = std::fread(block.data(), 1, block.size(), state->file);
            int position = got > 0 ? state->position + 1 : state->total;
            if (position > state->total)
                position = state->total;
            state->position = position;
            const int total = state->total;
            hold.unlock();
            if (callback)
                callback(cookie, total, position);
            hold.lock();
            if (state->position >= state->total && position >= total) {
                hold.unlock();
                if (onEnd)
                    onEnd();
                return;
            }
        }
    });
    return true;
}

bool CFilePlayer::Pause(bool pause)
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->paused = pause;
    m_state->wake.notify_all();
    return true;
}

bool CFilePlayer::Speed(int speed)
{
    if (!m_state || (speed != -4 && speed != -2 && speed != 0 && speed != 2 && speed != 4))
        return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    m_state->speed = speed;
    return true;
}

bool CFilePlayer::Seek(int position)
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    if (position < 0)
        position = 0;
    if (position > m_state->total)
        position = m_state->total;
    m_state->position = position;
    return true;
}

void CFilePlayer::Stop()
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    m_state.reset();
}
