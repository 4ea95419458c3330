// The device parameter record: 18,552 bytes whose byte offsets are part of the
// format shared by the viewer, the tool, the library and the simulated camera.
// Old and new devices keep stream, OSD and audio settings in different blocks;
// bytes between the blocks are reserved. The sensor table of group 11 lives
// inline in the reserved area right after the command block; the 4-byte slot
// that held its pointer keeps a marker (SensorTable reaches the entries).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/local/records/rf_sensor_entry.h"

#pragma pack(push, 1)

struct WifiBlock {            // group 0
    std::uint8_t ipMode;      // 0 automatic, 1 fixed
    char ip[32];
    char mask[32];
    char routerMac[32];
    char gateway[32];
    char ssid[256];
    std::uint8_t encryption;  // 0 none, 1 WPA-PSK/WPA2-PSK, 2 WEP
    char key[256];
};
static_assert(sizeof(WifiBlock) == 642);
static_assert(offsetof(WifiBlock, mask) == 33 && offsetof(WifiBlock, routerMac) == 65);
static_assert(offsetof(WifiBlock, gateway) == 97 && offsetof(WifiBlock, ssid) == 129);
static_assert(offsetof(WifiBlock, encryption) == 385 && offsetof(WifiBlock, key) == 386);

struct EthBlock {             // group 1
    std::uint8_t ipMode;
    char ip[32];
    char mask[32];
    char mac[32];
    char gateway[32];
    std::uint8_t dnsMode;
    char dns1[32];
    char dns2[32];
};
static_assert(sizeof(EthBlock) == 194);
static_assert(offsetof(EthBlock, mac) == 65 && offsetof(EthBlock, gateway) == 97);
static_assert(offsetof(EthBlock, dnsMode) == 129 && offsetof(EthBlock, dns1) == 130 && offsetof(EthBlock, dns2) == 162);

struct PppoeBlock {           // group 2
    std::uint32_t enable;
    char account[128];
    char password[128];
};
static_assert(sizeof(PppoeBlock) == 260);
static_assert(offsetof(PppoeBlock, account) == 4 && offsetof(PppoeBlock, password) == 132);

struct StreamBlock {          // main or sub stream
    std::uint8_t videoSystem;
    std::uint8_t resolution;
    std::uint8_t frameRate;
    std::uint32_t bitRate;    // kbps
    std::uint32_t gop;
    std::uint8_t quality;
    std::uint32_t flip;       // main stream only
};
static_assert(sizeof(StreamBlock) == 16);
static_assert(offsetof(StreamBlock, bitRate) == 3 && offsetof(StreamBlock, gop) == 7);
static_assert(offsetof(StreamBlock, quality) == 11 && offsetof(StreamBlock, flip) == 12);

struct OsdBlock {             // group 4
    std::uint8_t timeOn;
    std::uint8_t timeFormat;
    std::uint8_t textOn;
    char text[70];
};
static_assert(sizeof(OsdBlock) == 73);

struct AudioBlock {           // group 5
    std::uint8_t input;
    std::uint8_t channels;
    std::uint32_t sampleRate;
    std::uint8_t adpcmMode;
    std::uint8_t mp2BitRate;
    char amrMode[32];
};
static_assert(sizeof(AudioBlock) == 40);
static_assert(offsetof(AudioBlock, sampleRate) == 2 && offsetof(AudioBlock, adpcmMode) == 6);
static_assert(offsetof(AudioBlock, mp2BitRate) == 7 && offsetof(AudioBlock, amrMode) == 8);

struct ChnStreamEntry {
    std::int8_t resolution;
    std::int8_t frameRate;
    std::uint32_t bitRate;
    std::uint32_t gop;
    std::int8_t quality;
    std::uint32_t kind;       // 1 main, 0 sub
};
static_assert(sizeof(ChnStreamEntry) == 15);

struct ChnStreamBlock {       // group 3, four-channel devices (record 1229)
    std::uint32_t reserved;
    ChnStreamEntry entries[2];
    std::uint8_t osdOn;
    char osdText[64];
    char location[64];
};
static_assert(sizeof(ChnStreamBlock) == 163);

struct BaseInfoBlock {        // group 9, read only
    char id[128];
    char serial[128];
    std::int8_t type;
    char centreServer[64];
    std::uint16_t centrePort;
    std::uint16_t p2pPort;
    char stunServer[64];
    std::uint16_t stunPort;
};
static_assert(sizeof(BaseInfoBlock) == 391);
static_assert(offsetof(BaseInfoBlock, type) == 256 && offsetof(BaseInfoBlock, centreServer) == 257);
static_assert(offsetof(BaseInfoBlock, centrePort) == 321 && offsetof(BaseInfoBlock, p2pPort) == 323);
static_assert(offsetof(BaseInfoBlock, stunServer) == 325 && offsetof(BaseInfoBlock, stunPort) == 389);

struct AlarmBlock {           // group 10
    std::int8_t protection;
    std::uint16_t preRecord;
    std::uint16_t recordTime;
};
static_assert(sizeof(AlarmBlock) == 5);

struct RfHeader {             // group 11
    std::uint8_t reserved;
    std::uint32_t count;
    std::uint32_t table;      // marker of the inline table; a pointer in the 9-byte block pages hand over
};
static_assert(sizeof(RfHeader) == 9);

struct SystemBlock {          // group 12
    std::uint32_t reboot;     // 1 = reboot
    std::int64_t time;        // seconds
};
static_assert(sizeof(SystemBlock) == 12);

struct ColorBlock {           // group 26
    std::uint8_t flag;        // 1 set, 0 restore defaults
    std::uint8_t contrast;
    std::uint8_t brightness;
    std::uint8_t hue;
    std::uint8_t saturation;
    std::uint32_t channel;
};
static_assert(sizeof(ColorBlock) == 9);

struct DevParamRecord {
    WifiBlock wifi;                 // 0
    EthBlock eth;                   // 642
    PppoeBlock pppoe;               // 836
    StreamBlock mainStream;         // 1096 (old devices)
    OsdBlock osd;                   // 1112 (old devices)
    AudioBlock audio;               // 1185 (old devices)
    std::uint32_t chnStreamIndex;   // 1225
    ChnStreamBlock chnStream;       // 1229
    std::uint32_t chnAudio[4];      // 1392
    BaseInfoBlock baseInfo;         // 1408
    AlarmBlock alarm;               // 1799
    RfHeader rf;                    // 1804
    SystemBlock system;             // 1813
    RfSensorEntry sensors[kMaxRfSensors]; // 1825, inline sensor table
    std::uint8_t reserved1[16972 - 1825 - 32 * 174];
    char ptz[256];                  // 16972 (groups 13 and 20)
    std::uint8_t reserved2[17233 - 17228];
    char location[64];              // 17233
    ColorBlock color;               // 17297
    std::uint8_t reserved3[18335 - 17306];
    StreamBlock mainStreamExt;      // 18335
    StreamBlock subStreamExt;       // 18351
    std::uint32_t mainFlipCopy;     // 18367
    OsdBlock osdExt;                // 18371
    AudioBlock audioExt;            // 18444
    char replyDeviceId[68];         // 18484, set by the account-path decoder
};

#pragma pack(pop)

static_assert(sizeof(DevParamRecord) == 18552);
static_assert(offsetof(DevParamRecord, eth) == 642);
static_assert(offsetof(DevParamRecord, pppoe) == 836);
static_assert(offsetof(DevParamRecord, mainStream) == 1096);
static_assert(offsetof(DevParamRecord, mainStream.flip) == 1108);
static_assert(offsetof(DevParamRecord, osd) == 1112);
static_assert(offsetof(DevParamRecord, audio) == 1185);
static_assert(offsetof(DevParamRecord, chnStreamIndex) == 1225);
static_assert(offsetof(DevParamRecord, chnStream) == 1229);
static_assert(offsetof(DevParamRecord, chnStream.entries) == 1233);
static_assert(offsetof(DevParamRecord, chnStream.osdOn) == 1263);
static_assert(offsetof(DevParamRecord, chnStream.osdText) == 1264);
static_assert(offsetof(DevParamRecord, chnStream.location) == 1328);
static_assert(offsetof(DevParamRecord, chnAudio) == 1392);
static_assert(offsetof(DevParamRecord, baseInfo) == 1408);
static_assert(offsetof(DevParamRecord, alarm) == 1799);
static_assert(offsetof(DevParamRecord, alarm.preRecord) == 1800);
static_assert(offsetof(DevParamRecord, alarm.recordTime) == 1802);
static_assert(offsetof(DevParamRecord, rf) == 1804);
static_assert(offsetof(DevParamRecord, rf.count) == 1805);
static_assert(offsetof(DevParamRecord, rf.table) == 1809);
static_assert(offsetof(DevParamRecord, system) == 1813);
static_assert(offsetof(DevParamRecord, system.time) == 1817);
static_assert(offsetof(DevParamRecord, sensors) == 1825);
static_assert(offsetof(DevParamRecord, ptz) == 16972);
static_assert(offsetof(DevParamRecord, location) == 17233);
static_assert(offsetof(DevParamRecord, color) == 17297);
static_assert(offsetof(DevParamRecord, color.contrast) == 17298);
static_assert(offsetof(DevParamRecord, color.brightness) == 17299);
static_assert(offsetof(DevParamRecord, color.hue) == 17300);
static_assert(offsetof(DevParamRecord, color.saturation) == 17301);
static_assert(offsetof(DevParamRecord, color.channel) == 17302);
static_assert(offsetof(DevParamRecord, mainStreamExt) == 18335);
static_assert(offsetof(DevParamRecord, subStreamExt) == 18351);
static_assert(offsetof(DevParamRecord, mainFlipCopy) == 18367);
static_assert(offsetof(DevParamRecord, osdExt) == 18371);
static_assert(offsetof(DevParamRecord, audioExt) == 18444);
static_assert(offsetof(DevParamRecord, replyDeviceId) == 18484);

// The value the sensor-table slot holds while the inline table is meant.
constexpr std::uint32_t kRfTableMarker = 0x52465442; // "BTFR"

// The inline sensor table (32 entries).
inline RfSensorEntry* SensorTable(DevParamRecord& r) { return r.sensors; }
inline const RfSensorEntry* SensorTable(const DevParamRecord& r) { return r.sensors; }
