// What the video library saw, for tests and demos: a journal per play id and a
// few switches. Exported beside the library's own functions under the prefix
// KavexVideoTest_; the system's callers never use them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video/kavex_video.h"

#ifdef __cplusplus
extern "C" {
#endif

enum KavexVideoState {
    KAVEXVIDEO_FREE = 0,     // never handed out
    KAVEXVIDEO_RESERVED = 1, // handed out by GetFreeId, no wait-for-input yet
    KAVEXVIDEO_WAITING = 2,  // ready to take input
    KAVEXVIDEO_STOPPED = 3,  // ended by Stop; free for GetFreeId
};

enum KavexVideoWait {
    KAVEXVIDEO_WAIT_NONE = 0,
    KAVEXVIDEO_WAIT_X = 1,
    KAVEXVIDEO_WAIT_OLD = 2,
    KAVEXVIDEO_WAIT_KINESCOPE = 3,
    KAVEXVIDEO_WAIT_KINESCOPE_EX = 4,
    KAVEXVIDEO_WAIT_FILE = 5,
};

enum KavexVideoInputKind { KAVEXVIDEO_IN_WHOLE = 1, KAVEXVIDEO_IN_RTP = 2, KAVEXVIDEO_IN_AUDIO = 3 };

#pragma pack(push, 1)
// One play id's journal, from the GetFreeId that handed it out until it is
// handed out again (so it can still be read after Stop). Laid out without gaps
// and 8-byte aligned, so that every field sits on its natural boundary.
struct alignas(8) KavexVideoJournal {
    std::int32_t playId;
    std::int32_t state;         // KavexVideoState
    std::int32_t waitKind;      // KavexVideoWait of the last accepted wait
    std::int32_t refusedWaits;  // waits refused (test switch, bad state)
    std::int32_t opens;         // OpenStreamX calls accepted
    std::int32_t orderErrors;   // input or OpenStreamX before a wait-for-input
    std::int32_t lateCalls;     // calls after Stop
    std::int32_t stops;
    std::int64_t wholeFrames, wholeBytes;
    std::int64_t rtpPayloads, rtpBytes, rtpMarkers;
    std::int64_t audioFrames, audioBytes;
    std::int64_t keyFrames;     // inputs holding an IDR or a sequence parameter set
    std::int64_t firstKeyInput; // index of the first such input, -1 before
    std::int64_t inputs;        // inputs taken in all (the next input's index)
    std::int64_t talkFrames;    // talk packets sent
    std::uint8_t displaying, recording, audioOpen, speaking, filePlaying, visible;
    std::uint8_t reserved[2];
    std::int32_t speakEncoding;
    std::int32_t reserved2;
    std::uint64_t window;       // window of the last accepted wait or file play
    char key[64];
    char message[256];          // last status text ("" = none)
    // The media layer's counts (kept after Stop).
    std::int64_t decoded;       // pictures decoded
    std::int64_t dropped;       // frames dropped before decoding (queue full)
    std::int64_t drawn;         // pictures scaled into the window
    std::int64_t errors;        // frames refused by the parser or the decoder
    std::int64_t recordFiles;   // record files opened
    std::int32_t width, height; // of the last decoded picture
    std::int32_t codec;         // 0 none, 1 H.264, 2 H.265
    std::int32_t reserved3;
    char recordFile[264];       // the file being (or last) recorded
};
static_assert(sizeof(KavexVideoJournal) == 464 + 56 + 264, "journal layout");
static_assert(offsetof(KavexVideoJournal, decoded) == 464, "journal layout");
static_assert(alignof(KavexVideoJournal) == 8, "journal layout");
static_assert(offsetof(KavexVideoJournal, wholeFrames) == 32, "journal layout");
static_assert(offsetof(KavexVideoJournal, window) == 136, "journal layout");
static_assert(offsetof(KavexVideoJournal, key) == 144, "journal layout");

// One input as taken.
struct alignas(8) KavexVideoInput {
    std::int64_t index;  // 0-based, over the life of the play id's journal
    std::uint64_t tick;  // GetTickCount64 when it was taken
    std::int32_t kind;   // KavexVideoInputKind
    std::int32_t payloadType;
    std::int32_t marker;
    std::int32_t length;
    std::uint8_t key;    // holds an IDR or a sequence parameter set
    std::uint8_t head[7]; // its first bytes
};
static_assert(sizeof(KavexVideoInput) == 40 && alignof(KavexVideoInput) == 8, "input layout");

// Calls of the start-up setters, in the order seen.
struct alignas(4) KavexVideoSetup {
    std::int32_t calls;       // setter calls in all
    std::int32_t order[4];    // call number (1-based) of InitLog, SetRecPathlistStr,
                              // SetRecBasicFreeSpace, SetUseDDraw; 0 = not called
    std::int32_t freeSpace;
    std::int32_t useDDraw;
    char recordFolder[260];
};
static_assert(sizeof(KavexVideoSetup) == 28 + 260 && alignof(KavexVideoSetup) == 4, "setup layout");
#pragma pack(pop)

// The journal of a play id; 0 for a bad id or a null record.
KAVEXVIDEO_API int KavexVideoTest_GetJournal(int playId, struct KavexVideoJournal* out);
// Copies up to max inputs from index `from` on (the journal keeps the latest 65536);
// returns the number copied.
KAVEXVIDEO_API int KavexVideoTest_GetInputs(int playId, std::int64_t from, struct KavexVideoInput* out, int max);
KAVEXVIDEO_API int KavexVideoTest_GetSetup(struct KavexVideoSetup* out);

// Non-zero: PlayWaitInputStreamX and PlayWaitInputStream_OLD refuse every window.
KAVEXVIDEO_API void KavexVideoTest_RefuseWindows(int refuse);
// Writes the play id's video (whole frames and RTP payloads, as they come) to the
// file, from the next input until Stop or another call; null or "" ends it.
// Also set for every play id by the environment variable KAVEXVIDEO_DUMP_DIR
// (file "play_<id>.h264", opened at the wait-for-input). Each input is flushed
// to the file as it is written. 1 = file opened.
KAVEXVIDEO_API int KavexVideoTest_SetVideoDump(int playId, const char* path);
// Milliseconds of wall time that make one second of a played file at normal
// speed (default 1000), between two silent talk packets (default 40), and the
// length of a recording minute (default 60000).
KAVEXVIDEO_API void KavexVideoTest_SetFileTick(int ms);
KAVEXVIDEO_API void KavexVideoTest_SetTalkInterval(int ms);
KAVEXVIDEO_API void KavexVideoTest_SetRecordMinute(int ms);
// Non-zero: the file players' clock stands still and moves only by
// KavexVideoTest_AdvanceFileClock (milliseconds of wall time).
KAVEXVIDEO_API void KavexVideoTest_SetFileClock(int manual);
KAVEXVIDEO_API void KavexVideoTest_AdvanceFileClock(int ms);
// Frees every play id and clears the journals (between tests).
KAVEXVIDEO_API void KavexVideoTest_Reset(void);
// The library's log as a test sees it: lines go to files of the prefix (null:
// the files stay as they are) and each line, with its "\r\n", to the hook too
// (null: none). Set while no other thread logs, as the log's own set-up is.
typedef void (*KAVEXVIDEO_LOG_HOOK)(const char* line, void* cookie);
KAVEXVIDEO_API void KavexVideoTest_SetLog(const char* pathPrefix, KAVEXVIDEO_LOG_HOOK hook, void* cookie);

#ifdef __cplusplus
}
#endif
