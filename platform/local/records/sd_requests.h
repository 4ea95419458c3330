// Memory-card request records (LAN operations 10-22, text operations 0-8).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Packed, so start follows path at byte 256 with no padding; changing a width moves the later
// fields and trips the asserts.
struct SDDirReq {           // folders: LAN 10, text 0
    char path[256];         // empty = the root
    std::uint32_t start;    // from 1
    std::uint32_t count;
};
static_assert(sizeof(SDDirReq) == 264);
static_assert(offsetof(SDDirReq, start) == 256 && offsetof(SDDirReq, count) == 260);

// The two text fields take 128 + 64 = 192 bytes, where minutes begins.
struct SDFileReq {          // files: LAN 12, text 2
    char path[128];
    char startTime[64];
    std::uint32_t minutes;
    std::uint32_t start;
    std::uint32_t count;
};
static_assert(sizeof(SDFileReq) == 204);
static_assert(offsetof(SDFileReq, startTime) == 128 && offsetof(SDFileReq, minutes) == 192);
static_assert(offsetof(SDFileReq, start) == 196 && offsetof(SDFileReq, count) == 200);

// The 36 reserved bytes hold clientId at its offset; file then lands at 36 + 128 + 32 + 32 = 228.
struct SDPlayReq {          // playback: LAN 14, text 4
    std::uint8_t reserved[36];
    char clientId[128];
    char proto[32];
    char mode[32];
    char file[128];
    std::uint32_t speed;
};
static_assert(sizeof(SDPlayReq) == 360);
static_assert(offsetof(SDPlayReq, clientId) == 36 && offsetof(SDPlayReq, proto) == 164);
static_assert(offsetof(SDPlayReq, mode) == 196 && offsetof(SDPlayReq, file) == 228);
static_assert(offsetof(SDPlayReq, speed) == 356);

// Nothing in the record tells speed from position, so the operation number sent with it decides
// how value is read.
struct SDPlayCtrlReq {      // speed: LAN 16, text 6; position: LAN 18, text 8
    char clientId[128];
    char file[128];
    std::uint32_t value;    // seconds, or speed
};
static_assert(sizeof(SDPlayCtrlReq) == 260);
static_assert(offsetof(SDPlayCtrlReq, file) == 128 && offsetof(SDPlayCtrlReq, value) == 256);

// reserved2 spans the 64 bytes that proto and mode take in SDPlayReq, which keeps file at 228 in
// both records.
struct SDDownReq {          // download: LAN 22 only
    std::uint8_t reserved[36];
    char clientId[128];
    std::uint8_t reserved2[64];
    char file[128];
};
static_assert(sizeof(SDDownReq) == 356);
static_assert(offsetof(SDDownReq, clientId) == 36 && offsetof(SDDownReq, file) == 228);
#pragma pack(pop)

// The request is passed as a void pointer, so the operation must match the record type. Shared
// operations differ by 10, such as play at 14 and 4.
enum SDLanOperation { SD_LAN_DIRLIST = 10, SD_LAN_FILELIST = 12, SD_LAN_PLAY = 14, SD_LAN_SPEED = 16,
                      SD_LAN_POS = 18, SD_LAN_DOWN = 22 };
enum SDTextOperation { SD_TEXT_DIRLIST = 0, SD_TEXT_FILELIST = 2, SD_TEXT_PLAY = 4, SD_TEXT_SPEED = 6,
                       SD_TEXT_POS = 8 };
