// One play id's video: the input gate (nothing before a key frame), the bounded
// queue to the decode workers, the decoder (libavcodec, one thread) and the
// scaling into the window's surface. Recording reads the same parsed input but
// does not pass through here (it needs no decoding).
//
// Threads: Input, the display calls and Close come from any thread; Run on one
// decode worker at a time. m_lock guards the input gate and the queue; m_targetLock
// guards the target; the decoder state (m_ctx, m_sws, m_last, m_errorsInRow,
// m_decodeCodec) belongs to the worker that runs the stream; the counters are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/video/decode_pool.h"
#include "platform/video/frame_parse.h"
#include "platform/video/video_target.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

struct VideoStreamCounts {
    std::int64_t decoded = 0, dropped = 0, drawn = 0, errors = 0;
    std::int32_t width = 0, height = 0;
    kavex::Codec codec = kavex::Codec::None;
};

class CVideoStream final : public CDecodeJob, public std::enable_shared_from_this<CVideoStream> {
public:
    static constexpr size_t kMaxQueuedFrames = 50;
    static constexpr size_t kMaxQueuedBytes = 8u << 20;
    static constexpr int kErrorsBeforeFlush = 25;
    static constexpr std::int64_t kMaxPixels = 8192LL * 4320;

    explicit CVideoStream(CDecodePool& pool);
    ~CVideoStream() override;

    // A whole video frame as parsed by the caller (info from ParseVideoFrame).
    void Input(const std::uint8_t* data, std::size_t len, const kavex::VideoFrameInfo& info);
    // A (re)connect: the queue is flushed and the decoder waits for a key frame.
    void NewStream();

    // Decoding and drawing into the target; null target: decoding stops.
    void SetTarget(std::unique_ptr<CVideoTarget> target);
    void SetVisible(bool visible);
    // Scales the last picture to the surface's size again.
    void Redraw();
    void SetText(const std::string& text);
    // No decoding after it returns; the decoder is freed.
    void Close();

    // True once a picture was decoded since the target was set or the last NewStream.
    bool HasPicture() const { return m_picture.load(); }
    VideoStreamCounts Counts() const;

    bool Run() override;

private:
    struct Queued {
        std::vector<std::uint8_t> bytes;
        kavex::Codec codec;
        bool key;
    };

    void DropQueue(); // caller holds m_lock
    bool DecodeOne(Queued& frame);
    void Draw(const AVFrame* frame);
    void FreeDecoder();

    CDecodePool& m_pool;

    std::mutex m_lock;
    bool m_decoding = false;
    bool m_waitKey = true;
    bool m_dropping = false; // waiting for a key frame after the queue overflowed
    bool m_flush = false;   // the worker flushes the decoder before its next frame
    bool m_redraw = false;
    bool m_closed = false;
    std::deque<Queued> m_queue;
    size_t m_queueBytes = 0;

    std::mutex m_targetLock;
    std::unique_ptr<CVideoTarget> m_target;
    bool m_visible = true;
    bool m_pictureShown = false; // a picture was drawn into the present target
    bool m_textWaiting = false;  // a status text given before that picture, which it replaces

    // Worker-owned.
    AVCodecContext* m_ctx = nullptr;
    kavex::Codec m_decodeCodec = kavex::Codec::None;
    SwsContext* m_sws = nullptr;
    AVFrame* m_last = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_errorsInRow = 0;

    std::atomic<bool> m_picture{false};
    std::atomic<std::int64_t> m_decoded{0}, m_dropped{0}, m_drawn{0}, m_errors{0};
    std::atomic<std::int32_t> m_width{0}, m_height{0};
    std::atomic<int> m_codec{0};
};
