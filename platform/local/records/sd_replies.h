// Memory-card reply records. Each begins with the device id. The list headers
// end with a pointer to their 128-byte entries, 8 bytes on 64-bit (340 and 80).
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct SDListEntry {
    char name[128];
};
static_assert(sizeof(SDListEntry) == 128);

struct SDDirList {
    char devId[64];
    char path[256];
    std::uint32_t kind;         // 1 = the entries are files
    std::uint32_t count;
    std::uint32_t next;         // continuation: non-zero when more follow
    SDListEntry* entries;
};
static_assert(sizeof(SDDirList) == 340);
static_assert(offsetof(SDDirList, path) == 64 && offsetof(SDDirList, kind) == 320);
static_assert(offsetof(SDDirList, count) == 324 && offsetof(SDDirList, next) == 328);
static_assert(offsetof(SDDirList, entries) == 332);

struct SDFileList {
    char devId[64];
    std::uint32_t count;
    std::uint32_t next;
    SDListEntry* entries;
};
static_assert(sizeof(SDFileList) == 80);
static_assert(offsetof(SDFileList, count) == 64 && offsetof(SDFileList, next) == 68);
static_assert(offsetof(SDFileList, entries) == 72);

struct SDPlayResp {
    char devId[64];
    std::uint32_t values[5];
    std::uint32_t status;       // 0 = accepted
};
static_assert(sizeof(SDPlayResp) == 88);
static_assert(offsetof(SDPlayResp, status) == 84);

struct SDPlayPosResp {
    char devId[64];
    std::uint32_t position;
};
static_assert(sizeof(SDPlayPosResp) == 68);

struct SDPlaySpeedResp {
    char devId[64];
};
static_assert(sizeof(SDPlaySpeedResp) == 64);

struct SDDownResp {
    char devId[64];
    std::uint32_t fileLength;
};
static_assert(sizeof(SDDownResp) == 68);
#pragma pack(pop)
