// One received RTP datagram (a pack) and the pure functions that read it: header
// length, stream key, key-frame and end-of-frame tests, and the rebuild of H.264
// start codes in place before the payload goes to the video library.
//
// Threads: a pack belongs to whoever holds it. The receive thread fills it and
// puts it into a ring's queue; a play thread plays and releases it. m_free is the
// only field read by another thread (the pool scan) and is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u32 = std::uint32_t;

inline constexpr int kRtpPackBytes = 2048;
inline constexpr int kRtpFixedHeader = 12;
inline constexpr int kRtpPrivateHeader = 32; // datagrams that begin 0x1A 0xEE
inline constexpr int kRtpTypeH264 = 96;
inline constexpr int kRtpType110 = 110;
inline constexpr int kRtpType117 = 117;
inline constexpr int kRtpKeyTextBound = 30; // the channel byte follows the key text

class CRtpPack {
public:
    virtual ~CRtpPack() = default;

    // Every field but the data pointer cleared, and the pack marked free.
    void Release();
    bool IsFree() const { return m_free.load(std::memory_order_acquire) != 0; }

    u32 m_timestamp = 0;
    int m_seq = 0;
    std::atomic<u8> m_free{1};
    int m_headLen = 0;       // offset of the payload
    u8* m_data = nullptr;    // kRtpPackBytes bytes, owned by the pool
    int m_recvLen = 0;
    u8* m_playPtr = nullptr; // set when the pack is played
    int m_playLen = 0;
    int m_payloadType = 0;
    CRtpPack* m_next = nullptr; // queue link
    int m_extLen = 0;        // bytes of header-extension content
    char m_text[64] = {};    // key text of payload type 117
};

// Header length of the datagram held by the pack (m_recvLen bytes), storing the
// extension content length; 0 when the datagram is too short for the header it
// announces (CSRC count, extension length), and the pack is then marked free.
int RtpHeaderLength(CRtpPack* pack);

// Reads the header of the `length` bytes received into the pack; false (pack
// marked free) when the datagram is not a usable RTP packet.
bool ParseRtp(CRtpPack* pack, int length);

// Writes the pack's stream key into out; false when the pack carries none that
// could match a screen (free pack, key text cut off or 64 characters or more).
bool RtpPackKey(CRtpPack* pack, char* out, int size);

// A screen's stream key ("text:channel") split once, so that packs are matched
// by comparing bytes instead of formatting each pack's key.
struct RtpScreenKey {
    char text[64] = {};
    std::size_t textLen = 0;
    int channel = 0;
    bool valid = false; // false: matches no pack
};

// Splits key at its last ':'. Valid only when the channel part is exactly what
// "%d" writes for a channel byte (-128..127: no sign but '-', no leading zero)
// and the text fits the key text's bound, as no pack could match otherwise.
RtpScreenKey SplitScreenKey(const char* key);

// The pack's key text (at most 30 bytes, ended by a NUL or the bound) and its
// channel byte; false when the pack carries no key (free pack, cut off). For
// type 117 the text is the decimal number of the extension's first 8 bytes,
// kept in m_text.
bool RtpPackKeyParts(CRtpPack* pack, const char** text, std::size_t* textLen, int* channel);

// True when the pack's key parts equal the screen's.
bool PackMatchesKey(CRtpPack* pack, const RtpScreenKey& key);

// True when the pack's stream key ("%s:%d" of the key text in its header
// extension and the channel byte 30 bytes into it) equals key.
bool PackBelongsTo(CRtpPack* pack, const char* key);

bool IsRtpKeyFramePack(const CRtpPack* pack);
bool IsRtpFrameEndPack(const CRtpPack* pack);

// Sets the play pointer and length. For H.264 (type 96) a single NAL unit gets a
// start code in the four bytes before it, and the first fragment of a unit gets
// its NAL header back and a start code before that; later fragments lose their
// two unit bytes; an aggregate (STAP-A) becomes its units, each after a start
// code. False (nothing to play) when the payload is too short for that or an
// aggregate's sizes do not fit it.
bool PrepareRtpPack(CRtpPack* pack);
