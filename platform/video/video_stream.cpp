/*
 * Parsed frames enter through Input, which holds them back until a key frame, bounds the queue and
 * schedules the stream on the pool; a worker then calls Run, which decodes them and draws the
 * pictures into the target. NewStream, SetTarget and Redraw leave the decoder alone and set flags
 * under m_lock that Run picks up. m_lock and m_targetLock are never held together. The object must
 * be owned by a shared_ptr, because scheduling uses shared_from_this.
 */
#include "platform/video/video_stream.h"

#include "platform/video/picture_scale.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {
// Bounds the steps of one Run, so that a stream with a long queue gives its worker back between
// batches.
constexpr int kFramesPerRun = 4;
}

CVideoStream::CVideoStream(CDecodePool& pool) : m_pool(pool) {}

CVideoStream::~CVideoStream()
{
    FreeDecoder();
}

// The libav free calls null the pointers they are given, but sws_freeContext does not, hence the
// assignment. All accept null, so the destructor can repeat this after Close.
void CVideoStream::FreeDecoder()
{
    avcodec_free_context(&m_ctx);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    av_frame_free(&m_last);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    m_decodeCodec = kavex::Codec::None;
}

void CVideoStream::DropQueue()
{
    m_queue.clear();
    m_queueBytes = 0;
}

void CVideoStream::Input(const std::uint8_t* data, std::size_t len, const kavex::VideoFrameInfo& info)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_decoding || m_closed)
            return;
        if (m_waitKey) {
            if (!info.key) {
                // Frames skipped while waiting count as dropped only after an overflow, not at an
                // ordinary start or reconnect.
                if (m_dropping)
                    ++m_dropped;
                return;
            }
            m_waitKey = false;
            m_dropping = false;
        }
        // With 50 frames queued, a 51st that is no key frame loses all 51 and closes the gate; a
        // key frame loses the 50 and is queued itself, since decoding can restart from it.
        if (m_queue.size() >= kMaxQueuedFrames || len > kMaxQueuedBytes - m_queueBytes) {
            // The workers fall behind: what is queued and this frame go, and the
            // stream starts again at its next key frame.
            m_dropped += static_cast<std::int64_t>(m_queue.size());
            DropQueue();
            if (!info.key) {
                ++m_dropped;
                m_waitKey = true;
                m_dropping = true;
                return;
            }
        }
        m_queue.push_back(Queued{std::vector<std::uint8_t>(data, data + len), info.codec, info.key});
        m_queueBytes += len;
    }
    // The pool is entered only after m_lock is released, here as in Redraw and Close.
    m_pool.Schedule(shared_from_this());
}

void CVideoStream::NewStream()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        DropQueue();
        m_waitKey = true;
        m_dropping = false;
        // Nothing is scheduled here; the flush is done by the next Run, ahead of any frame queued
        // after this call.
        m_flush = true;
    }
    m_picture = false;
}

void CVideoStream::SetTarget(std::unique_ptr<CVideoTarget> target)
{
    // Taken before the move, which leaves target null.
    const bool on = target != nullptr;
    {
        // Waits for a Draw in progress, so the old target is not destroyed while a picture is
        // being written into it.
        std::lock_guard<std::mutex> hold(m_targetLock);
        m_target = std::move(target);
        m_pictureShown = false;
        m_textWaiting = false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (on && !m_decoding)
        m_waitKey = true;
    m_decoding = on;
    if (!on)
        DropQueue();
    m_flush = true;
    m_picture = false;
}

void CVideoStream::SetVisible(bool visible)
{
    {
        std::lock_guard<std::mutex> hold(m_targetLock);
        m_visible = visible;
    }
    // Pictures decoded while hidden were kept but not drawn, so the newest one is drawn now.
    if (visible)
        Redraw();
}

void CVideoStream::Redraw()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_closed || !m_decoding)
            return;
        // Only a request: m_last and m_sws belong to the worker, which does the scaling in Run.
        m_redraw = true;
    }
    m_pool.Schedule(shared_from_this());
}

void CVideoStream::SetText(const std::string& text)
{
    std::lock_guard<std::mutex> hold(m_targetLock);
    if (m_target)
        m_target->SetText(text);
    // Marks a text that Draw must clear with the first picture; a text set after that picture
    // stays until the caller changes it.
    m_textWaiting = !m_pictureShown && !text.empty();
}

void CVideoStream::Close()
{
    {
        // m_closed comes first so that Input and Redraw stop scheduling and a late Run returns
        // before touching the decoder. The decoder is freed last, once Cancel has taken the job
        // from the pool.
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
        m_decoding = false;
        DropQueue();
    }
    m_pool.Cancel(shared_from_this());
    {
        std::lock_guard<std::mutex> hold(m_targetLock);
        m_target.reset();
    }
    FreeDecoder();
}

VideoStreamCounts CVideoStream::Counts() const
{
    VideoStreamCounts c;
    c.decoded = m_decoded.load();
    c.dropped = m_dropped.load();
    c.drawn = m_drawn.load();
    c.errors = m_errors.load();
    c.width = m_width.load();
    c.height = m_height.load();
    c.codec = static_cast<kavex::Codec>(m_codec.load());
    return c;
}

bool CVideoStream::Run()
{
    for (int n = 0; n < kFramesPerRun; ++n) {
        Queued frame;
        bool flush = false, redraw = false;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_closed)
                return false;
            // Flags and frame are taken in one locked step, so a request made during decoding sets
            // its flag again and is seen on the next pass.
            flush = m_flush;
            m_flush = false;
            redraw = m_redraw;
            m_redraw = false;
            if (m_queue.empty() && !flush && !redraw)
                return false;
            if (!m_queue.empty()) {
                frame = std::move(m_queue.front());
                m_queue.pop_front();
                m_queueBytes -= frame.bytes.size();
            }
        }
        if (flush) {
            if (m_ctx)
                avcodec_flush_buffers(m_ctx);
            // The picture from before the flush goes too, so a redraw in the same step has nothing
            // old to show.
            av_frame_free(&m_last);
            m_errorsInRow = 0;
        }
        if (redraw && m_last)
            Draw(m_last);
        // Empty bytes mean this step had only a flush or redraw to do.
        if (!frame.bytes.empty() && !DecodeOne(frame)) {
            // After 25 failed frames in a row the stream gives up on the queue and resumes at a
            // key frame with a flushed decoder.
            if (++m_errorsInRow >= kErrorsBeforeFlush) {
                m_errorsInRow = 0;
                std::lock_guard<std::mutex> hold(m_lock);
                DropQueue();
                m_waitKey = true;
                m_flush = true;
            }
        }
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // True reports work left over after the last step, or requests that came in meanwhile.
    return !m_closed && (!m_queue.empty() || m_flush || m_redraw);
}

bool CVideoStream::DecodeOne(Queued& queued)
{
    if (queued.codec == kavex::Codec::None) {
        ++m_errors;
        return false;
    }
    // The decoder is made at the first frame and again when the codec changes. A failed open
    // leaves m_ctx null, so the next frame tries again.
    if (!m_ctx || m_decodeCodec != queued.codec) {
        avcodec_free_context(&m_ctx);
        const AVCodec* codec =
            avcodec_find_decoder(queued.codec == kavex::Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        m_ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!m_ctx) {
            ++m_errors;
            return false;
        }
        // These two must be set before avcodec_open2. Pictures above 8192 x 4320 = 35,389,440
        // pixels are refused by libavcodec.
        m_ctx->thread_count = 1;
        m_ctx->max_pixels = kMaxPixels;
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
            avcodec_free_context(&m_ctx);
            ++m_errors;
            return false;
        }
        m_decodeCodec = queued.codec;
        m_codec = static_cast<int>(queued.codec);
    }
    if (!m_packet)
        m_packet = av_packet_alloc();
    if (!m_frame)
        m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) {
        ++m_errors;
        return false;
    }
    // The packet borrows the queued bytes without a buffer reference, so libavcodec copies what it
    // keeps. The unref after sending also resets the key flag, which would otherwise carry over to
    // the next frame.
    m_packet->data = queued.bytes.data();
    m_packet->size = static_cast<int>(queued.bytes.size());
    if (queued.key)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    int rc = avcodec_send_packet(m_ctx, m_packet);
    av_packet_unref(m_packet);
    bool ok = rc >= 0 || rc == AVERROR(EAGAIN);
    bool got = false;
    // A packet may yield no picture, one or several; EAGAIN is the normal end, so a packet without
    // a picture is no error.
    for (;;) {
        rc = avcodec_receive_frame(m_ctx, m_frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0) {
            ok = false;
            break;
        }
        got = true;
        // A damaged picture is still kept and drawn, but its frame counts towards the run of
        // errors.
        if (m_frame->decode_error_flags || (m_frame->flags & AV_FRAME_FLAG_CORRUPT))
            ok = false;
        if (!m_last)
            m_last = av_frame_alloc();
        if (m_last) {
            // m_last becomes a second reference to the same pixels, not a copy; the old reference
            // must be released first or its buffers would leak.
            av_frame_unref(m_last);
            av_frame_ref(m_last, m_frame);
        }
        Draw(m_frame);
        // Shown, counted and sized once the picture is kept and drawn (or not,
        // when hidden), so a reader never sees a step half done.
        m_picture = true;
        ++m_decoded;
        m_width = m_frame->width;
        m_height = m_frame->height;
        av_frame_unref(m_frame);
    }
    (void)got;
    if (!ok)
        ++m_errors;
    else
        m_errorsInRow = 0;
    return ok;
}

void CVideoStream::Draw(const AVFrame* frame)
{
    std::lock_guard<std::mutex> hold(m_targetLock);
    // While hidden or without a target, decoding goes on and only the drawing and its count are
    // skipped.
    if (m_target && m_visible && DrawPicture(*m_target, frame, &m_sws)) {
        ++m_drawn;
        // The status text shown while waiting goes with the first picture.
        if (!m_pictureShown && m_textWaiting)
            m_target->SetText("");
        m_pictureShown = true;
        m_textWaiting = false;
    }
}
