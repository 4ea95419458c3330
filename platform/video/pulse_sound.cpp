/*
 * Plays and records 16-bit mono sound at 8000 samples a second through PulseAudio, with one
 * context and stream per open CPulseStream on a shared loop thread. Open only starts the
 * connection; the callbacks create the stream once the context is ready. Samples pass through
 * State::held: Write fills it and Drain empties it for playback, OnRead fills it and Read empties
 * it for recording. Where both locks are needed, the loop lock comes before the state's lock.
 * Callbacks already run under the loop lock, so taking it while holding the state's lock could
 * deadlock.
 */
#include "platform/video/pulse_sound.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "util/log.h"

namespace {

constexpr std::uint32_t kRate = 8000;

// The library's one main loop, started on first use and kept for the process:
// streams closed by other static objects at exit still find it.
class CPulseLoop {
public:
    static CPulseLoop& Instance()
    {
        static CPulseLoop* loop = new CPulseLoop;
        return *loop;
    }
    pa_threaded_mainloop* Loop() { return m_loop; }
    bool Ok() const { return m_ok; }

private:
    CPulseLoop()
    {
        m_loop = pa_threaded_mainloop_new();
        // Stays false when the loop could not be created or started; users test Ok before locking,
        // since there may be no loop to lock.
        m_ok = m_loop && pa_threaded_mainloop_start(m_loop) == 0;
    }
    pa_threaded_mainloop* m_loop = nullptr;
    bool m_ok = false;
};

// Holds the loop lock for a scope on a caller's thread. It must not be used inside the callbacks,
// which run on the loop thread with the lock already held.
struct LoopLock {
    pa_threaded_mainloop* loop;
    explicit LoopLock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop); }
};

// Marks the state as failed for good; only a new Open replaces it. The log line appears once per
// Open, although stream and context may both report the same loss. The wake-up ends a waiting Read
// early.
void Fail(CPulseStream::State* s, const char* why)
{
    std::lock_guard<std::mutex> hold(s->lock);
    s->failed = true;
    s->live = false;
    if (!s->logged) {
        s->logged = true;
        QoWriteLog(QoLogW, "KavexVideo: %s: no sound %s (%s)", s->name.c_str(),
                   s->direction == CPulseStream::Playback ? "out" : "in", why);
    }
    s->changed.notify_all();
}

// Main loop thread: moves held samples into the stream as far as it takes them.
void Drain(CPulseStream::State* s)
{
    if (!s->stream || pa_stream_get_state(s->stream) != PA_STREAM_READY)
        return;
    // PulseAudio counts bytes, two per sample: with 640 bytes writable and 500 samples held, 320
    // are moved and 180 stay.
    std::size_t writable = pa_stream_writable_size(s->stream) / 2;
    std::vector<std::int16_t> out;
    {
        // The samples are taken out under the state's lock and written after its release, so Write
        // and Held never wait on the PulseAudio call.
        std::lock_guard<std::mutex> hold(s->lock);
        const std::size_t n = writable < s->held.size() ? writable : s->held.size();
        out.assign(s->held.begin(), s->held.begin() + static_cast<long>(n));
        s->held.erase(s->held.begin(), s->held.begin() + static_cast<long>(n));
    }
    if (!out.empty())
        pa_stream_write(s->stream, out.data(), out.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
}

void OnWrite(pa_stream*, std::size_t, void* user)
{
    Drain(static_cast<CPulseStream::State*>(user));
}

void OnRead(pa_stream* stream, std::size_t, void* user)
{
    auto* s = static_cast<CPulseStream::State*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0)
            return;
        // Nothing was peeked, so there is nothing to drop either.
        if (bytes == 0)
            break;
        {
            std::lock_guard<std::mutex> hold(s->lock);
            const std::size_t n = bytes / 2;
            if (data) {
                const auto* samples = static_cast<const std::int16_t*>(data);
                s->held.insert(s->held.end(), samples, samples + n);
            } else {
                // A null pointer with a length means a gap in the recording; zeros of the same
                // length keep the timing of what follows.
                s->held.insert(s->held.end(), n, 0); // a hole
            }
            // When nobody reads, the oldest samples go, so a late reader gets the most recent
            // sound.
            while (s->held.size() > CPulseStream::kMaxRecordedSamples)
                s->held.pop_front();
            s->live = true;
        }
        s->changed.notify_all();
        // Releases the peeked fragment; without it the next peek would return the same one again.
        pa_stream_drop(stream);
    }
}

void OnStreamState(pa_stream* stream, void* user)
{
    auto* s = static_cast<CPulseStream::State*>(user);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        // Samples written while the stream was still connecting have been waiting in held and go
        // out now.
        if (s->direction == CPulseStream::Playback)
            Drain(s);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        Fail(s, "the stream ended");
        break;
    default:
        break;
    }
}

void OnContextState(pa_context* context, void* user)
{
    auto* s = static_cast<CPulseStream::State*>(user);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = kRate;
        spec.channels = 1;
        s->stream = pa_stream_new(context, s->direction == CPulseStream::Playback ? "camera sound" : "talk", &spec,
                                  nullptr);
        if (!s->stream) {
            Fail(s, "no stream");
            return;
        }
        pa_stream_set_state_callback(s->stream, OnStreamState, s);
        pa_buffer_attr attr{};
        // The value -1 leaves a setting to the server; only the one that matters for the direction
        // is replaced below.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int rc;
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
        if (s->direction == CPulseStream::Playback) {
            // Given in bytes, hence the factor of two. The callback is set before connecting so
            // that the first request for data is not missed.
            attr.tlength = CPulseStream::kPlaybackLatencySamples * 2;
            pa_stream_set_write_callback(s->stream, OnWrite, s);
            rc = pa_stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr);
        } else {
            attr.fragsize = 320 * 2; // 40 ms
            pa_stream_set_read_callback(s->stream, OnRead, s);
            rc = pa_stream_connect_record(s->stream, nullptr, &attr, flags);
        }
        if (rc < 0)
            Fail(s, pa_strerror(pa_context_errno(context)));
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        Fail(s, pa_strerror(pa_context_errno(context)));
        break;
    default:
        break;
    }
}

} // namespace

// Returns before the connection is made. If a step fails, the state is kept with failed set, so
// Failed answers true and Write discards its samples.
void CPulseStream::Open(const std::string& name)
{
    Close();
    m_state = new State;
    m_state->direction = m_direction;
    m_state->name = name;
    CPulseLoop& loop = CPulseLoop::Instance();
    if (!loop.Ok()) {
        Fail(m_state, "no main loop");
        return;
    }
    // Held until the connect call is made, so the loop thread cannot run a callback on a
    // half-prepared state.
    LoopLock hold(loop.Loop());
    m_state->context = pa_context_new(pa_threaded_mainloop_get_api(loop.Loop()), "KavexVideo");
    if (!m_state->context) {
        Fail(m_state, "no context");
        return;
    }
    pa_context_set_state_callback(m_state->context, OnContextState, m_state);
    if (pa_context_connect(m_state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        Fail(m_state, pa_strerror(pa_context_errno(m_state->context)));
}

// Deletes the state, so no other thread may be inside Write, Read or the queries at that time.
// Calling it again does nothing.
void CPulseStream::Close()
{
    if (!m_state)
        return;
    CPulseLoop& loop = CPulseLoop::Instance();
    if (loop.Ok()) {
        LoopLock hold(loop.Loop());
        if (m_state->stream) {
            // The callbacks are removed first: disconnecting changes the stream state, which would
            // otherwise reach Fail as a lost stream, and they carry a pointer to the state deleted
            // below.
            pa_stream_set_state_callback(m_state->stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_state->stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_state->stream, nullptr, nullptr);
            pa_stream_disconnect(m_state->stream);
            pa_stream_unref(m_state->stream);
            m_state->stream = nullptr;
        }
        if (m_state->context) {
            pa_context_set_state_callback(m_state->context, nullptr, nullptr);
            pa_context_disconnect(m_state->context);
            pa_context_unref(m_state->context);
            m_state->context = nullptr;
        }
    }
    delete m_state;
    m_state = nullptr;
}

void CPulseStream::Write(const std::int16_t* samples, std::size_t n)
{
    if (!m_state || n == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        if (m_state->failed)
            return;
        m_state->held.insert(m_state->held.end(), samples, samples + n);
        // Beyond the limit the oldest samples are dropped, which bounds the delay when the stream
        // takes nothing.
        while (m_state->held.size() > kMaxHeldSamples)
            m_state->held.pop_front();
    }
    CPulseLoop& loop = CPulseLoop::Instance();
    if (loop.Ok()) {
        LoopLock hold(loop.Loop());
        // Does nothing until the stream is ready; OnStreamState then drains what has collected.
        Drain(m_state);
    }
}

// Delivers exactly n samples or none: with 100 held and 160 wanted it returns false and the 100
// stay. A waitMs of 0 or less checks once without waiting.
bool CPulseStream::Read(std::int16_t* out, std::size_t n, int waitMs)
{
    if (!m_state)
        return false;
    std::unique_lock<std::mutex> hold(m_state->lock);
    // A failure also ends the wait, and samples recorded before it are still returned if there are
    // enough.
    if (waitMs > 0 && !m_state->changed.wait_for(hold, std::chrono::milliseconds(waitMs),
                                   [&] { return m_state->failed || m_state->held.size() >= n; }))
        return false;
    if (m_state->held.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = m_state->held.front();
        m_state->held.pop_front();
    }
    return true;
}

bool CPulseStream::Live()
{
    if (!m_state)
        return false;
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->live;
}

std::size_t CPulseStream::Held()
{
    if (!m_state)
        return 0;
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->held.size();
}

// A stream that was never opened, or has been closed, counts as failed.
bool CPulseStream::Failed()
{
    if (!m_state)
        return true;
    std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->failed;
}
