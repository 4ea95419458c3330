// Recording of one play id: the stream's frames copied into AVI files by
// libavformat, without decoding. A file begins at a key frame, takes its size
// from the parameter sets and its rate from the SPS (else 25), keeps the arrival
// times rising and holds an A-law track when the sound was on as it opened. A new
// file follows every `minutes` and at a change of size or codec; the trailer is
// written at Stop and at each split. Files are named "YYYYMMDD-HHMMSS.avi" (local
// time; "-1", "-2" on a clash), created exclusively and held under an exclusive
// flock while they are written. Below the free-space reserve nothing is
// started and a running recording stops, logged.
//
// Threads: every member may be called from any thread; m_lock guards all state.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/video/frame_parse.h"

struct AVFormatContext;
struct AVIOContext;

class CAviRecorder {
public:
    struct Options {
        std::string folder;            // made already, absolute
        int minutes = 25;              // file length
        int minuteMs = 60000;          // length of a minute (tests shorten it)
        long long reserveBytes = 0;    // free space to keep on the folder's file system
        std::string name;              // for log lines
    };

    CAviRecorder() = default;
    ~CAviRecorder() { Stop(); }
    CAviRecorder(const CAviRecorder&) = delete;
    CAviRecorder& operator=(const CAviRecorder&) = delete;

    // False (logged) when the free space is below the reserve.
    bool Start(const Options& options);
    void Video(const std::uint8_t* data, std::size_t len, const kavex::VideoFrameInfo& info, std::uint64_t tickMs);
    void Audio(const std::uint8_t* alaw, std::size_t n);
    void SetSound(bool on);
    void Stop();

    bool Running();
    // The file being (or last) written, "" before the first.
    std::string File();
    std::int64_t FilesOpened();

    // Free bytes for an unprivileged user on the file system of the path; -1 unknown.
    static long long FreeBytes(const std::string& path);

private:
    bool OpenFile(const std::uint8_t* data, std::size_t len, const kavex::VideoFrameInfo& info, std::uint64_t tickMs);
    void CloseFile();
    bool EnoughSpace();

    std::mutex m_lock;
    Options m_options;
    bool m_running = false;
    bool m_sound = false;
    AVFormatContext* m_fmt = nullptr;
    AVIOContext* m_io = nullptr;
    int m_fd = -1;
    bool m_hasAudio = false;
    kavex::Codec m_codec = kavex::Codec::None;
    int m_width = 0, m_height = 0;
    int m_rateNum = 25, m_rateDen = 1;
    std::uint64_t m_fileStartTick = 0;
    std::int64_t m_lastPts = -1;
    std::int64_t m_audioPts = 0;
    std::uint64_t m_lastSpaceCheck = 0;
    std::string m_file;
    std::int64_t m_files = 0;
};

// Size and rate from the parameter sets of a key frame (libavcodec's parser);
// false when they cannot be read.
bool ProbeKeyFrame(kavex::Codec codec, const std::uint8_t* data, std::size_t len, int* width, int* height,
                   int* rateNum, int* rateDen);
