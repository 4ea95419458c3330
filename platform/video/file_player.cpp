/*
 * Plays an AVI or 3gp-family file on a thread of its own, pacing the pictures by a media clock and
 * reporting each whole second to a callback. CFilePlayer::Start opens and checks the file, fills a
 * State and gives it to a Runner on a new thread. From then on the control methods only leave
 * requests in the State under its lock and wake the thread, which alone touches the FFmpeg
 * objects. Pause, speed and seek also stamp the time of asking, so a slow thread does not shift
 * the media time. Controls before a successful Start do nothing.
 */
#include "platform/video/file_player.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/video/frame_parse.h"
#include "platform/video/media_worker.h"
#include "platform/video/picture_scale.h"
#include "platform/video/pulse_sound.h"

using Clock = std::chrono::steady_clock;

namespace {

// The players' clock: the steady clock, or for tests one that moves only when told.
std::atomic<bool> g_manualClock{false};
// Microseconds, moved by the test's thread while player threads read it, hence atomic.
std::atomic<std::int64_t> g_manualUs{0};

// All times in the player come from here, because anchors and request stamps are subtracted from
// each other. Choose the clock before Start: an anchor taken on one clock means nothing on the
// other.
Clock::time_point Now()
{
    if (g_manualClock.load())
        return Clock::time_point(std::chrono::microseconds(g_manualUs.load()));
    return Clock::now();
}

} // namespace

void CFilePlayer::SetManualClock(bool manual)
{
    g_manualClock = manual;
}

void CFilePlayer::AdvanceManualClock(int ms)
{
    // The player is not woken by this. It notices the move because its timed waits on the manual
    // clock last at most 2000 microseconds.
    g_manualUs += static_cast<std::int64_t>(ms) * 1000;
}

// Shared by the CFilePlayer and its thread through shared_ptr; the last holder frees it. The
// player thread's part is filled by Start before the thread exists, so it needs no lock.
struct CFilePlayer::State {
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock.
    bool stop = false;
    bool paused = false;
    int speed = 0;
    // In seconds; -1 means no seek is waiting. A second seek asked before the first is taken
    // simply replaces it.
    int seekTo = -1;
    bool redraw = false;
    // When the last pause, speed or seek was asked: the player acts as of then,
    // however late its thread gets to it.
    Clock::time_point asked;

    // The player thread's.
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    SwsContext* sws = nullptr;
    AVFrame* frame = nullptr;
    // A reference to the latest kept picture, so that a redraw works while paused. Null until the
    // first picture.
    AVFrame* last = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<CVideoTarget> target;
    std::unique_ptr<CPulseStream> sound;
    int total = 1;
    // Wall milliseconds that one second of media takes at normal speed: 1000 is real time, 100
    // plays ten times as fast.
    int secondMs = 1000;

    // The FFmpeg free functions accept null, so a State that Start gave up on halfway is released
    // the same way as a full one.
    ~State()
    {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_frame_free(&last);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avformat_close_input(&fmt);
    }
};

namespace {

// Speed as a fraction num / 4 of normal.
int QuarterSpeed(int speed)
{
    switch (speed) {
    case -4: return 1;
    case -2: return 2;
    case 2: return 8;
    case 4: return 16;
    default: return 4;
    }
}

bool PlayableFormat(const AVFormatContext* fmt)
{
    const char* name = fmt->iformat ? fmt->iformat->name : "";
    // FFmpeg names its MP4 family reader with a comma-separated list that contains 3gp, hence the
    // substring search, which lets MP4 and MOV files through as well.
    return std::strcmp(name, "avi") == 0 || std::strstr(name, "3gp") != nullptr;
}

// Milliseconds from the stream's own start, or -1 without a timestamp. With time base 1/90000 and
// start 9000, pts 99000 gives 1000.
std::int64_t PtsMs(const AVFormatContext* fmt, int index, std::int64_t pts)
{
    if (pts == AV_NOPTS_VALUE)
        return -1;
    const AVStream* st = fmt->streams[index];
    std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    return av_rescale_q(pts - start, st->time_base, AVRational{1, 1000});
}

// The player's thread. Media time runs from anchorMedia at anchorWall, scaled
// by the speed; every wait is on the state's wake so that a stop, pause, speed
// change or seek is seen at once.
class Runner {
public:
    Runner(std::shared_ptr<CFilePlayer::State> s, KAVEXVIDEO_EVENT_CALLBACK cb, void* cookie, std::function<void()> onEnd)
        : m_s(std::move(s)), m_cb(cb), m_cookie(cookie), m_onEnd(std::move(onEnd))
    {
    }

    void Run()
    {
        Report(0);
        Anchor(0, m_speed);
        bool ended = false;
        while (!ended) {
            if (!Control())
                return;
            // A read error is treated like the end of the file.
            if (av_read_frame(m_s->fmt, m_s->packet) < 0) {
                // Hold the last picture until the file's time is up.
                if (!WaitUntil(static_cast<std::int64_t>(m_s->total) * 1000, true))
                    return;
                ended = true;
                break;
            }
            if (m_s->packet->stream_index == m_s->videoIndex)
                DecodeVideo(-1);
            else if (m_s->packet->stream_index == m_s->audioIndex && m_speed == 0)
                PlaySound();
            av_packet_unref(m_s->packet);
            // DecodeVideo returns nothing, so a stop seen during its wait is passed on by this
            // flag. A stopped player makes no last report and does not call onEnd.
            if (m_stopped)
                return;
        }
        // WaitUntil reports only seconds below the total, so the final position is reported here.
        Report(m_s->total);
        if (m_onEnd)
            m_onEnd();
    }

private:
    // Runs on the player's thread and is called with the State's lock free, so the callback may
    // itself ask for a pause or a seek.
    void Report(int position)
    {
        m_reported = position;
        if (m_cb)
            m_cb(m_cookie, m_s->total, position);
    }

    // Every change of speed needs a new anchor. Otherwise the time already played would be
    // rescaled too: 10 seconds at normal speed would turn into 20 on switching to speed 2.
    void Anchor(std::int64_t mediaMs, int speed, Clock::time_point wall = Now())
    {
        m_anchorMedia = mediaMs;
        m_anchorWall = wall;
        m_speed = speed;
    }

    std::int64_t MediaAt(Clock::time_point at) const
    {
        auto wall = std::chrono::duration_cast<std::chrono::microseconds>(at - m_anchorWall).count();
        // A request can be stamped before the current anchor; media time must not run backwards
        // for it.
        if (wall < 0)
            wall = 0;
        // wall us * 1000 / secondMs = media us at normal speed.
        return m_anchorMedia + wall * QuarterSpeed(m_speed) / 4 / m_s->secondMs;
    }
    std::int64_t MediaNow() const { return MediaAt(Now()); }

    // Pause, speed and seek requests; false on stop.
    bool Control()
    {
        std::unique_lock<std::mutex> hold(m_s->lock);
        for (;;) {
            if (m_s->stop) {
                m_stopped = true;
                return false;
            }
            // While paused the media time stands at the anchor, so only the speed changes and the
            // position is kept.
            if (m_s->speed != m_speed)
                Anchor(m_paused ? m_anchorMedia : MediaAt(m_s->asked), m_s->speed, m_s->asked);
            if (m_s->seekTo >= 0) {
                int to = m_s->seekTo;
                m_s->seekTo = -1;
                // DoSeek decodes, calls the callback and takes this lock again in SeekAsked, so it
                // must run unlocked. The loop then starts over, since new requests may have come
                // in meanwhile.
                hold.unlock();
                DoSeek(to);
                hold.lock();
                continue;
            }
            if (m_s->redraw) {
                m_s->redraw = false;
                if (m_s->last && m_s->target)
                    DrawPicture(*m_s->target, m_s->last, &m_s->sws);
            }
            if (!m_s->paused) {
                if (m_paused) {
                    m_paused = false;
                    // Playing goes on from the held position as of the moment of resuming, so the
                    // time spent paused does not count.
                    Anchor(m_anchorMedia, m_speed, m_s->asked);
                }
                return true;
            }
            if (!m_paused) {
                // Held where the pause was asked for.
                m_paused = true;
                Anchor(MediaAt(m_s->asked), m_speed, m_s->asked);
            }
            // Seeks, redraws and speed changes are still served while paused: each wake-up goes
            // through all the checks again.
            m_s->wake.wait(hold);
        }
    }

    // Waits until media time reaches ms; reports the whole seconds passed on the
    // way. False on stop; a seek or pause interrupts with true and no wait left.
    bool WaitUntil(std::int64_t ms, bool toEnd)
    {
        for (;;) {
            std::unique_lock<std::mutex> hold(m_s->lock);
            if (m_s->stop) {
                m_stopped = true;
                return false;
            }
            if (m_s->seekTo >= 0 || m_s->paused || m_s->speed != m_speed || m_s->redraw) {
                hold.unlock();
                if (!Control())
                    return false;
                if (toEnd)
                    continue;
                return true;
            }
            // Read under the lock, so that no pause asked before it is passed by.
            const std::int64_t now = MediaNow();
            hold.unlock();
            const int second = static_cast<int>(now / 1000);
            // A long gap skips no second: with 1 reported last and now at 3200, both 2 and 3 are
            // reported.
            for (int s = m_reported + 1; s <= second && s < m_s->total; ++s)
                Report(s);
            if (now >= ms)
                return true;
            hold.lock();
            // The lock was free during the reports. A request made then has sent its wake-up with
            // nobody waiting, so it must be looked for before sleeping.
            if (m_s->stop || m_s->seekTo >= 0 || m_s->paused || m_s->speed != m_speed || m_s->redraw)
                continue;
            // Wall time to the next event: the target or the next whole second.
            std::int64_t next = ms;
            const std::int64_t nextSecond = (now / 1000 + 1) * 1000;
            if (nextSecond < next)
                next = nextSecond;
            const std::int64_t wallUs = (next - now) * 1000 * m_s->secondMs / 1000 * 4 / QuarterSpeed(m_speed) / 1000;
            std::int64_t waitUs = wallUs > 0 ? wallUs : 200;
            if (g_manualClock.load() && waitUs > 2000)
                waitUs = 2000; // the test moves the clock: look again soon
            m_s->wake.wait_for(hold, std::chrono::microseconds(waitUs));
        }
    }

    // Decodes the packet in m_s->packet. upTo < 0: paced and drawn; otherwise
    // frames before upTo ms are decoded without drawing.
    void DecodeVideo(std::int64_t upTo)
    {
        if (avcodec_send_packet(m_s->video, m_s->packet) < 0)
            return;
        // One packet may give no picture or several.
        while (avcodec_receive_frame(m_s->video, m_s->frame) >= 0) {
            const std::int64_t ms = PtsMs(m_s->fmt, m_s->videoIndex, m_s->frame->best_effort_timestamp);
            if (upTo >= 0) {
                // On a seek, a picture without a timestamp cannot be compared with the target, so
                // it is shown but does not end the search.
                if (ms >= upTo || ms < 0)
                    Keep(true);
                m_seekHit = m_seekHit || ms >= upTo;
            } else {
                // WaitUntil returns true both when the time has come and when it was interrupted;
                // the counter tells whether a seek ran inside it. That seek decoded into the same
                // frame and flushed the decoder, so the picture held here is gone.
                const int seeks = m_seeks;
                if (ms >= 0 && !WaitUntil(ms, false))
                    return;
                if (seeks != m_seeks) {
                    // A seek came while this picture waited: the seek's picture stays.
                    av_frame_unref(m_s->frame);
                    return;
                }
                Keep(true);
            }
            av_frame_unref(m_s->frame);
        }
    }

    void Keep(bool draw)
    {
        if (!m_s->last)
            m_s->last = av_frame_alloc();
        if (m_s->last) {
            // av_frame_ref expects an empty destination, so the old reference is dropped first.
            // The pixels are shared, not copied.
            av_frame_unref(m_s->last);
            av_frame_ref(m_s->last, m_s->frame);
        }
        if (draw && m_s->target)
            DrawPicture(*m_s->target, m_s->frame, &m_s->sws);
    }

    void DoSeek(int position)
    {
        if (position < 0)
            position = 0;
        if (position > m_s->total)
            position = m_s->total;
        const AVStream* st = m_s->fmt->streams[m_s->videoIndex];
        std::int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
        // Seconds to stream units: position 10 with time base 1/25 and start 0 gives 250.
        std::int64_t ts = start + av_rescale_q(static_cast<std::int64_t>(position) * 1000, AVRational{1, 1000}, st->time_base);
        // The packet of the picture that was waiting has gone to the decoder already.
        av_packet_unref(m_s->packet);
        // The backward flag picks a key frame at or before the position, from which decoding can
        // begin.
        av_seek_frame(m_s->fmt, m_s->videoIndex, ts, AVSEEK_FLAG_BACKWARD);
        // Without the flush, pictures from the old place would still come out of the decoder.
        avcodec_flush_buffers(m_s->video);
        // Decode from the key frame up to the position; that picture is shown.
        m_seekHit = false;
        const std::int64_t target = static_cast<std::int64_t>(position) * 1000;
        while (!m_seekHit && av_read_frame(m_s->fmt, m_s->packet) >= 0) {
            if (m_s->packet->stream_index == m_s->videoIndex)
                DecodeVideo(target);
            av_packet_unref(m_s->packet);
        }
        // Anchored at the time of asking, so decoding time counts as played: if the seek took 300
        // ms, media time is already 300 ms past the position.
        Anchor(target, m_speed, SeekAsked());
        ++m_seeks;
        m_reported = position - 1;
        // This also sets the last reported second back, so after a backward seek the seconds are
        // reported again.
        Report(position);
    }

    Clock::time_point SeekAsked()
    {
        std::lock_guard<std::mutex> hold(m_s->lock);
        return m_s->asked;
    }

    void PlaySound()
    {
        if (!m_s->sound)
            return;
        AVPacket* p = m_s->packet;
        // A-law has one byte per sample, so 320 bytes become 320 samples, 40 ms at 8 kHz.
        std::vector<std::int16_t> pcm(static_cast<size_t>(p->size));
        for (int i = 0; i < p->size; ++i)
            pcm[static_cast<size_t>(i)] = kavex::AlawToLinear(p->data[i]);
        m_s->sound->Write(pcm.data(), pcm.size());
    }

    std::shared_ptr<CFilePlayer::State> m_s;
    KAVEXVIDEO_EVENT_CALLBACK m_cb;
    void* m_cookie;
    std::function<void()> m_onEnd;
    std::int64_t m_anchorMedia = 0;
    Clock::time_point m_anchorWall;
    // The speed in use; State::speed is the one asked for. Control brings them together, and
    // likewise for m_paused.
    int m_speed = 0;
    int m_reported = -1;
    bool m_stopped = false;
    bool m_paused = false;
    bool m_seekHit = false;
    int m_seeks = 0;
};

} // namespace

bool CFilePlayer::Start(const char* path, std::unique_ptr<CVideoTarget> target, KAVEXVIDEO_EVENT_CALLBACK callback,
                        void* cookie, int secondMs, bool sound, std::function<void()> onEnd)
{
    // The old player ends first, even if the new file then fails to open.
    Stop();
    if (!path || !*path)
        return false;
    auto state = std::make_shared<State>();
    if (avformat_open_input(&state->fmt, path, nullptr, nullptr) < 0)
        return false;
    if (!PlayableFormat(state->fmt) || avformat_find_stream_info(state->fmt, nullptr) < 0)
        return false;
    const AVCodec* codec = nullptr;
    state->videoIndex = av_find_best_stream(state->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (state->videoIndex < 0 || !codec)
        return false;
    state->video = avcodec_alloc_context3(codec);
    if (!state->video ||
        avcodec_parameters_to_context(state->video, state->fmt->streams[state->videoIndex]->codecpar) < 0)
        return false;
    state->video->thread_count = 1;
    // Bounds the picture size a file can demand, 35389440 pixels. It has to be set before the
    // decoder is opened.
    state->video->max_pixels = 8192LL * 4320;
    if (avcodec_open2(state->video, codec, nullptr) < 0)
        return false;
    state->frame = av_frame_alloc();
    state->packet = av_packet_alloc();
    if (!state->frame || !state->packet)
        return false;
    const std::int64_t duration = state->fmt->duration;
    // Rounded up to whole seconds: 12300000 microseconds give 13. An unknown duration is negative
    // in FFmpeg and counts as 1.
    int total = duration > 0 ? static_cast<int>((duration + AV_TIME_BASE - 1) / AV_TIME_BASE) : 1;
    state->total = total >= 1 ? total : 1;
    state->secondMs = secondMs > 0 ? secondMs : 1000;
    state->target = std::move(target);
    // Only 8 kHz A-law is played: the cameras' own sound.
    int audio = av_find_best_stream(state->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio >= 0) {
        const AVCodecParameters* par = state->fmt->streams[audio]->codecpar;
        if (par->codec_id == AV_CODEC_ID_PCM_ALAW && par->sample_rate == 8000 && par->ch_layout.nb_channels == 1) {
            // Without a fitting audio stream the index stays -1, which matches no packet, and the
            // file plays silently.
            state->audioIndex = audio;
            if (sound) {
                state->sound = std::make_unique<CPulseStream>(CPulseStream::Playback);
                state->sound->Open(path);
            }
        }
    }
    m_state = state;
    // The thread holds its own reference to the State, so the State outlives the loop whatever
    // happens to m_state.
    m_thread = std::thread([state, callback, cookie, onEnd = std::move(onEnd)]() mutable {
        Runner(state, callback, cookie, std::move(onEnd)).Run();
    });
    return true;
}

bool CFilePlayer::Pause(bool pause)
{
    if (!m_state)
        return false;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->paused = pause;
        // Stamped under the same lock as the request, so the thread never sees one without the
        // other.
        m_state->asked = Now();
    }
    m_state->wake.notify_all();
    return true;
}

bool CFilePlayer::Speed(int speed)
{
    // Other values are refused here, since QuarterSpeed would quietly treat them as normal speed.
    if (!m_state || (speed != -4 && speed != -2 && speed != 0 && speed != 2 && speed != 4))
        return false;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        m_state->speed = speed;
        m_state->asked = Now();
    }
    m_state->wake.notify_all();
    return true;
}

bool CFilePlayer::Seek(int position)
{
    if (!m_state)
        return false;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // Negative values become 0, because -1 stands for no seek. The upper limit is applied in
        // DoSeek.
        m_state->seekTo = position < 0 ? 0 : position;
        m_state->asked = Now();
    }
    m_state->wake.notify_all();
    return true;
}

void CFilePlayer::Redraw()
{
    if (!m_state)
        return;
    {
        std::lock_guard<std::mutex> hold(m_state->lock);
        // No time is stamped: a redraw does not move the media clock.
        m_state->redraw = true;
    }
    m_state->wake.notify_all();
}

void CFilePlayer::Stop()
{
    // The State carries the stop flag, lock and wake that Control and WaitUntil watch, so a stop
    // breaks off a pause as well as a wait for the next picture.
    StopMediaWorker(m_state, m_thread);
}
