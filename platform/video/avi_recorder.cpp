/*
 * Writes incoming video frames and A-law sound unchanged into AVI files through libavformat, over
 * a file descriptor of its own. Start only arms the recorder; Video opens the first file at the
 * next key frame and changes files at later ones, and Audio drops its data while no file is open.
 * A non-null m_fmt marks an open file. The calls that touch state take m_lock, and the private
 * helpers expect it to be held already, as the mutex is not recursive.
 */
#include "platform/video/avi_recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "util/log.h"

namespace {

constexpr int kIoBuffer = 64 * 1024;
constexpr std::uint64_t kSpaceCheckMs = 5000;

// The write hook given to libavformat. It loops until the whole buffer is out, since write may
// take only a part, such as 40000 of 65536 bytes, and it tries again when a signal interrupts the
// call.
int WriteFd(void* opaque, std::uint8_t* buf, int size)
{
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return done;
}

// The seek hook, needed because the AVI muxer goes back to fill in sizes and frame counts.
// AVSEEK_SIZE asks for the file's size and moves nothing.
std::int64_t SeekFd(void* opaque, std::int64_t offset, int whence)
{
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st{};
        return fstat(fd, &st) == 0 ? st.st_size : -1;
    }
    // A hint flag of libavformat, not a part of the origin that lseek knows.
    whence &= ~AVSEEK_FORCE;
    off_t at = ::lseek(fd, offset, whence);
    return at < 0 ? AVERROR(errno) : at;
}

} // namespace

// Runs the parser over one key frame and takes the size from the parser, or from the codec context
// where the parser has none. The outputs are written only on success. It uses no recorder state,
// so it needs no lock; a codec other than H265 is parsed as H.264.
bool ProbeKeyFrame(kavex::Codec codec, const std::uint8_t* data, std::size_t len, int* width, int* height,
                   int* rateNum, int* rateDen)
{
    const AVCodecID id = codec == kavex::Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    AVCodecParserContext* parser = av_parser_init(id);
    const AVCodec* decoder = avcodec_find_decoder(id);
    AVCodecContext* ctx = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    bool ok = false;
    if (parser && ctx && len < 0x7FFFFFFF) {
        // The data is one whole frame, so the parser must not wait for the start of a next one to
        // find its end.
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        // H.264 timing counts fields, two a frame: the decoder sets this when
        // opened, and without it the parser reads a 25 fps stream as 50.
        if (id == AV_CODEC_ID_H264)
            ctx->ticks_per_frame = 2;
        std::uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, ctx, &out, &outSize, data, static_cast<int>(len), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        int w = parser->width > 0 ? parser->width : ctx->width;
        int h = parser->height > 0 ? parser->height : ctx->height;
        if (w > 0 && h > 0) {
            *width = w;
            *height = h;
            *rateNum = 25;
            *rateDen = 1;
            // 25/1 stands unless the stream states a rate whose whole quotient is at most 240.
            // 30000/1001 divides to 29, passes, and is kept as the exact fraction.
            if (ctx->framerate.num > 0 && ctx->framerate.den > 0 && ctx->framerate.num / ctx->framerate.den <= 240) {
                *rateNum = ctx->framerate.num;
                *rateDen = ctx->framerate.den;
            }
            ok = true;
        }
    }
    avcodec_free_context(&ctx);
    if (parser)
        av_parser_close(parser);
    return ok;
}

long long CAviRecorder::FreeBytes(const std::string& path)
{
    struct statvfs st{};
    if (statvfs(path.c_str(), &st) != 0)
        return -1;
    // Blocks are counted in f_frsize units: 1000 free blocks of 4096 give 4096000 bytes.
    return static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
}

bool CAviRecorder::EnoughSpace()
{
    const long long free = FreeBytes(m_options.folder);
    // An unknown amount (-1) does not stop the recording, and exactly the reserve is still enough.
    // The shift by 20 turns bytes into MB for the log.
    if (free >= 0 && free < m_options.reserveBytes) {
        QoWriteLog(QoLogE, "KavexVideo: %s: recording stops, %lld MB free is below the reserve of %lld MB",
                   m_options.name.c_str(), free >> 20, m_options.reserveBytes >> 20);
        return false;
    }
    return true;
}

bool CAviRecorder::Start(const Options& options)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // A restart finishes a file that is still open before its options are replaced.
    CloseFile();
    m_options = options;
    // A length of zero would split the recording at every key frame, so values that are not
    // positive take the defaults.
    if (m_options.minutes <= 0)
        m_options.minutes = 25;
    if (m_options.minuteMs <= 0)
        m_options.minuteMs = 60000;
    m_running = EnoughSpace();
    return m_running;
}

void CAviRecorder::SetSound(bool on)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Takes effect with the next file; the open one keeps the tracks its header declared.
    m_sound = on;
}

bool CAviRecorder::Running()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_running;
}

std::string CAviRecorder::File()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_file;
}

std::int64_t CAviRecorder::FilesOpened()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_files;
}

// m_file and m_files outlive the close, so File and FilesOpened still answer afterwards.
void CAviRecorder::Stop()
{
    std::lock_guard<std::mutex> hold(m_lock);
    CloseFile();
    m_running = false;
}

// Each part is checked on its own, so it may be called with nothing open. The order matters: the
// trailer is written through m_io, and m_io writes through m_fd, so the descriptor goes last.
void CAviRecorder::CloseFile()
{
    if (m_fmt) {
        av_write_trailer(m_fmt);
        avformat_free_context(m_fmt);
        m_fmt = nullptr;
    }
    if (m_io) {
        avio_flush(m_io);
        // libavformat may have replaced the buffer it was given, so the one the context holds now
        // is freed.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    m_codec = kavex::Codec::None;
}

// Starts a file with the key frame in data. The previous file must be closed first: the name loop
// below runs only while m_fd is negative.
bool CAviRecorder::OpenFile(const std::uint8_t* data, std::size_t len, const kavex::VideoFrameInfo& info,
                            std::uint64_t tickMs)
{
    int w = 0, h = 0, rn = 25, rd = 1;
    if (!ProbeKeyFrame(info.codec, data, len, &w, &h, &rn, &rd)) {
        QoWriteLog(QoLogW, "KavexVideo: %s: no picture size in the key frame, not recorded", m_options.name.c_str());
        return false;
    }
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string path;
    // Two files started in one second clash: the first try has no suffix, later ones run from "-1"
    // to "-99". An error other than EEXIST ends the search, as another name would not help.
    for (int n = 0; n < 100 && m_fd < 0; ++n) {
        path = m_options.folder + "/" + stamp + (n ? "-" + std::to_string(n) : std::string()) + ".avi";
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        QoWriteLog(QoLogE, "KavexVideo: %s: cannot create %s: %s", m_options.name.c_str(), path.c_str(),
                   std::strerror(errno));
        return false;
    }
    flock(m_fd, LOCK_EX | LOCK_NB);

    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    avformat_alloc_output_context2(&m_fmt, avi, nullptr, nullptr);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    // The context keeps the address of m_fd for the hooks, so the recorder must stay in place
    // while a file is open.
    if (m_fmt && buffer)
        m_io = avio_alloc_context(buffer, kIoBuffer, 1, &m_fd, nullptr, WriteFd, SeekFd);
    // Without a context the buffer has no other owner; with one, CloseFile frees it through m_io.
    if (!m_io)
        av_free(buffer);
    AVStream* video = m_fmt && m_io ? avformat_new_stream(m_fmt, nullptr) : nullptr;
    bool ok = video != nullptr;
    if (ok) {
        m_fmt->pb = m_io;
        AVCodecParameters* par = video->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = info.codec == kavex::Codec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
        // Without the tag the AVI muxer writes 0 for HEVC and readers see raw video.
        if (info.codec == kavex::Codec::H265)
            par->codec_tag = MKTAG('H', 'E', 'V', 'C');
        par->width = w;
        par->height = h;
        // One tick is one frame: 25/1 frames a second give a time base of 1/25. Writing the header
        // may change this base, so packets are rescaled to the stream's own.
        video->time_base = AVRational{rd, rn};
        video->avg_frame_rate = AVRational{rn, rd};
        // Tracks are declared before the header is written, so this copy of m_sound holds for the
        // whole file.
        m_hasAudio = m_sound;
        if (m_hasAudio) {
            AVStream* audio = avformat_new_stream(m_fmt, nullptr);
            ok = audio != nullptr;
            if (ok) {
                AVCodecParameters* ap = audio->codecpar;
                ap->codec_type = AVMEDIA_TYPE_AUDIO;
                ap->codec_id = AV_CODEC_ID_PCM_ALAW;
                ap->sample_rate = static_cast<int>(kavex::kAudioRate);
                av_channel_layout_default(&ap->ch_layout, 1);
                // One byte a sample in one channel, which lets Audio count bytes as samples.
                ap->bits_per_coded_sample = 8;
                ap->block_align = 1;
                audio->time_base = AVRational{1, static_cast<int>(kavex::kAudioRate)};
            }
        }
    }
    if (ok)
        ok = avformat_write_header(m_fmt, nullptr) >= 0;
    if (!ok) {
        QoWriteLog(QoLogE, "KavexVideo: %s: cannot start the AVI file %s", m_options.name.c_str(), path.c_str());
        CloseFile();
        ::unlink(path.c_str());
        return false;
    }
    avio_flush(m_io);
    m_codec = info.codec;
    m_width = w;
    m_height = h;
    m_rateNum = rn;
    m_rateDen = rd;
    m_fileStartTick = tickMs;
    // Lets the first frame take time 0, as the next time must be above the last.
    m_lastPts = -1;
    m_audioPts = 0;
    // Set only now, so a failed start leaves File naming the file before it.
    m_file = path;
    ++m_files;
    QoWriteLog(QoLogI, "KavexVideo: %s: recording to %s (%dx%d)", m_options.name.c_str(), path.c_str(), w, h);
    return true;
}

void CAviRecorder::Video(const std::uint8_t* frame, std::size_t frameLen, const kavex::VideoFrameInfo& info,
                         std::uint64_t tickMs)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_running || frameLen <= info.unitsOffset)
        return;
    const std::uint8_t* data = frame + info.unitsOffset;
    const std::size_t len = frameLen - info.unitsOffset;
    // Only a key frame may begin a file, since a decoder needs nothing earlier to show it. Other
    // frames are dropped below while no file is open.
    if (info.key) {
        bool split = !m_fmt;
        if (m_fmt) {
            int w = 0, h = 0, rn = 0, rd = 0;
            const bool probed = ProbeKeyFrame(info.codec, data, len, &w, &h, &rn, &rd);
            // 25 minutes of 60000 ms make 1500000 ms. The split waits for the first key frame at
            // or after that, so a file can run somewhat over.
            const std::uint64_t fileMs = static_cast<std::uint64_t>(m_options.minutes) * m_options.minuteMs;
            split = info.codec != m_codec || (probed && (w != m_width || h != m_height)) ||
                    tickMs - m_fileStartTick >= fileMs;
        }
        // Space is checked before each new file, and otherwise at key frames at least five seconds
        // after the last check.
        if (split || tickMs - m_lastSpaceCheck >= kSpaceCheckMs) {
            m_lastSpaceCheck = tickMs;
            if (!EnoughSpace()) {
                CloseFile();
                m_running = false;
                return;
            }
        }
        if (split) {
            CloseFile();
            // On failure m_fmt stays null, so the next key frame tries again.
            if (!OpenFile(data, len, info, tickMs))
                return;
        }
    }
    if (!m_fmt || len > 0x7FFFFFFF)
        return;
    AVStream* video = m_fmt->streams[0];
    // The arrival time in frames: 1000 ms at 25/1 is 1000 * 25 / 1000 = 25.
    const std::int64_t arrived = static_cast<std::int64_t>(tickMs - m_fileStartTick) * m_rateNum / (1000LL * m_rateDen);
    // The muxer needs rising times. At 25 frames a second, arrivals at 100 and 110 ms both give 2,
    // so the second takes 3; a pause in the stream stays as a gap.
    const std::int64_t pts = arrived > m_lastPts ? arrived : m_lastPts + 1;
    m_lastPts = pts;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    // The bytes are lent, not copied: the packet holds no buffer reference, so av_packet_free
    // leaves the caller's memory alone.
    packet->data = const_cast<std::uint8_t*>(data);
    packet->size = static_cast<int>(len);
    packet->stream_index = video->index;
    const AVRational frameBase{m_rateDen, m_rateNum};
    packet->pts = packet->dts = av_rescale_q(pts, frameBase, video->time_base);
    packet->duration = av_rescale_q(1, frameBase, video->time_base);
    if (info.key)
        packet->flags |= AV_PKT_FLAG_KEY;
    if (av_write_frame(m_fmt, packet) < 0)
        QoWriteLog(QoLogW, "KavexVideo: %s: a frame was not written to %s", m_options.name.c_str(), m_file.c_str());
    av_packet_free(&packet);
    // What was taken is on disk if the process dies.
    avio_flush(m_io);
}

void CAviRecorder::Audio(const std::uint8_t* alaw, std::size_t n)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_fmt || !m_hasAudio || n == 0 || n > 0x7FFFFFFF)
        return;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    packet->data = const_cast<std::uint8_t*>(alaw);
    packet->size = static_cast<int>(n);
    // OpenFile adds the video stream first and the sound second, which fixes the numbers 0 and 1.
    packet->stream_index = 1;
    const AVRational sampleBase{1, static_cast<int>(kavex::kAudioRate)};
    const AVRational base = m_fmt->streams[1]->time_base;
    // Sound time is the count of samples written since the file opened, not the arrival time:
    // after a first packet of 320 bytes the next begins at sample 320.
    packet->pts = packet->dts = av_rescale_q(m_audioPts, sampleBase, base);
    packet->duration = av_rescale_q(static_cast<std::int64_t>(n), sampleBase, base);
    m_audioPts += static_cast<std::int64_t>(n);
    av_write_frame(m_fmt, packet);
    av_packet_free(&packet);
}
