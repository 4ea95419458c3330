// The AVI file functions the viewer calls to read a recording's header (frame
// size, rate and scale, length), built on libavformat. Results are the platform's
// HRESULT-style codes, which the caller logs by name.
//
// Threads: any thread; a file handle belongs to one thread at a time.
#pragma once

#include <cstdint>

using AVIRESULT = std::int32_t;

constexpr AVIRESULT AVIERR_OK = 0;
constexpr AVIRESULT AVIERR_BADFORMAT = static_cast<AVIRESULT>(0x80044066u);
constexpr AVIRESULT AVIERR_MEMORY = static_cast<AVIRESULT>(0x80044067u);
constexpr AVIRESULT AVIERR_FILEREAD = static_cast<AVIRESULT>(0x8004406Du);
constexpr AVIRESULT AVIERR_FILEOPEN = static_cast<AVIRESULT>(0x8004406Fu);
constexpr AVIRESULT REGDB_E_CLASSNOTREG = static_cast<AVIRESULT>(0x80040154u);

constexpr unsigned OF_READ = 0;

struct AVIFILEINFO {
    std::uint32_t dwStreams;
    std::uint32_t dwWidth;  // frame width of the video stream
    std::uint32_t dwHeight;
    std::uint32_t dwScale;  // rate / scale = frames per second
    std::uint32_t dwRate;
    std::uint32_t dwLength; // in frames
};

struct AVIFILE;
using PAVIFILE = AVIFILE*;

void AVIFileInit();
void AVIFileExit();
// Opens the file for reading its header; only OF_READ is taken.
AVIRESULT AVIFileOpen(PAVIFILE* file, const char* path, unsigned mode, void* handler);
AVIRESULT AVIFileInfo(PAVIFILE file, AVIFILEINFO* info, std::int32_t size);
std::uint32_t AVIFileRelease(PAVIFILE file);
