// A simulated device's memory card: a folder on disk. It answers the card
// requests of the account path (folder and file lists a page at a time, with
// COUNT, NEXT and one ITEM per entry; play, speed and position; the download's
// FILELEN), and feeds the device's media side: a playback sends the file's
// frames (cut at 4-byte start codes) from the asked position at the asked speed,
// a download sends the file's bytes in [u32 N][N bytes] blocks. Written apart
// from the client.
//
// Threads: the signalling server's connection threads answer, the media
// workers play and send; everything below the mutex is guarded by it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct CardFolderSettings {
    std::string dir;
    int fps = 25;               // frames per second of a card file at speed 1
    int pageSize = 100;         // most entries in one list reply
    std::size_t downloadBlock = 65536;
    int downloadGapMs = 0;      // pause after each block
    bool badBlock = false;      // after the first block, a header of badBlockLength instead of the rest
    std::uint32_t badBlockLength = 0;
};

class CardFolder {
public:
    explicit CardFolder(CardFolderSettings settings) : m_settings(std::move(settings)) {}

    // A card request's ErrorCode and the rest of its reply; false for other types.
    bool Answer(const std::string& innerType, const std::string& inner, int* errorCode, std::string* body);
    // The path of a card file name inside the folder; "" for one outside it.
    std::string PathOf(const std::string& name) const;
    static std::vector<std::string> SplitFrames(const std::string& bytes);
    const CardFolderSettings& Settings() const { return m_settings; }

    // The playback's position and speed, and a count that changes with a position request.
    struct Play {
        std::uint64_t jumps = 0;
        int position = 0; // seconds
        int speed = 1;
    };
    Play PlayState();
    void SetPlay(int position, int speed);
    // Frame indexes in the order a playback sent them.
    void NoteSent(int index);
    std::vector<int> Sent();
    void SetDownloadGapMs(int ms);
    int DownloadGapMs();
    void SetBadBlockLength(std::uint32_t length);
    std::uint32_t BadBlockLength();

private:
    CardFolderSettings m_settings;
    std::mutex m_mutex;
    Play m_play;
    std::vector<int> m_sent;
};

} // namespace sim
