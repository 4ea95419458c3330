/*
 * Reads an AVI file's header once, at open, into a small heap record that later calls copy from.
 * AVIFileOpen checks the first bytes itself, lets libavformat parse the rest, keeps the numbers
 * and closes the file again, so a handle holds no descriptor. The caller owns the handle until
 * AVIFileRelease deletes it.
 */
#include "platform/video/avi_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

struct AVIFILE {
    AVIFILEINFO info{};
};

void AVIFileInit() {}
void AVIFileExit() {}

AVIRESULT AVIFileOpen(PAVIFILE* file, const char* path, unsigned mode, void*)
{
    if (!file)
        return AVIERR_MEMORY;
    *file = nullptr;
    if (!path || mode != OF_READ)
        return AVIERR_FILEOPEN;
    // Tell a file that cannot be opened from one that cannot be read.
    FILE* probe = std::fopen(path, "rb");
    if (!probe)
        return AVIERR_FILEOPEN;
    // Twelve bytes cover "RIFF", a four-byte size that is skipped, and "AVI ".
    unsigned char head[12];
    const size_t got = std::fread(head, 1, sizeof head, probe);
    const bool readError = std::ferror(probe) != 0;
    std::fclose(probe);
    if (readError)
        return AVIERR_FILEREAD;
    if (got < sizeof head || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0)
        return AVIERR_BADFORMAT;

    AVFormatContext* fmt = nullptr;
    // Naming the demuxer keeps libavformat from guessing another format.
    const AVInputFormat* avi = av_find_input_format("avi");
    int rc = avformat_open_input(&fmt, path, avi, nullptr);
    if (rc == AVERROR(ENOMEM))
        return AVIERR_MEMORY;
    if (rc < 0)
        return AVIERR_FILEREAD;
    avformat_find_stream_info(fmt, nullptr);
    auto* f = new (std::nothrow) AVIFILE;
    if (!f) {
        avformat_close_input(&fmt);
        return AVIERR_MEMORY;
    }
    // Counts streams of all kinds; without a video stream the other fields keep the zeros they
    // were created with.
    f->info.dwStreams = fmt->nb_streams;
    const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
        const AVStream* st = fmt->streams[v];
        f->info.dwWidth = st->codecpar->width > 0 ? static_cast<std::uint32_t>(st->codecpar->width) : 0;
        f->info.dwHeight = st->codecpar->height > 0 ? static_cast<std::uint32_t>(st->codecpar->height) : 0;
        // An AVI stream's time base is its scale over its rate, one tick a frame.
        f->info.dwScale = st->time_base.num > 0 ? static_cast<std::uint32_t>(st->time_base.num) : 0;
        f->info.dwRate = st->time_base.den > 0 ? static_cast<std::uint32_t>(st->time_base.den) : 0;
        // Without a frame count the duration serves, as one tick is one frame: a duration of 250
        // gives 250 frames. A length that is unknown or does not fit is stored as 0.
        std::int64_t length = st->nb_frames > 0 ? st->nb_frames : st->duration;
        f->info.dwLength = length > 0 && length < 0xFFFFFFFFLL ? static_cast<std::uint32_t>(length) : 0;
    }
    avformat_close_input(&fmt);
    *file = f;
    return AVIERR_OK;
}

AVIRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, std::int32_t size)
{
    if (!file || !info || size < 0)
        return AVIERR_BADFORMAT;
    // A smaller size gets the leading fields only: 12 bytes fill dwStreams, dwWidth and dwHeight.
    const size_t n = static_cast<size_t>(size) < sizeof(AVIFILEINFO) ? static_cast<size_t>(size) : sizeof(AVIFILEINFO);
    std::memcpy(info, &file->info, n);
    return AVIERR_OK;
}

std::uint32_t AVIFileRelease(PAVIFILE file)
{
    // Null may be passed, as delete ignores it.
    delete file;
    return 0;
}
