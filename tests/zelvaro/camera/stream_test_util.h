// What the stream tests share: panes that are offscreen windows of the window
// layer and tell what reached them and whether they show a picture, the video
// library's journal of a play id, and what ffprobe reads in a recording.
#pragma once

#include <QImage>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/qt/ui.h"
#include "platform/video/kavex_video_test.h"
#include "tests/platform/ui/core/test_window.h"
#include "tests/platform/video/media_fixture.h"
#include "tests/platform/video/picture_check.h"
#include "zelvaro/camera/camera_messages.h"

namespace camtest {

// A pane: an offscreen window that keeps what reaches it.
class CPane : public CWnd {
public:
    CPane() { Create(nullptr, "pane", WS_POPUP | WS_VISIBLE, CRect(0, 0, 320, 240), nullptr, 0); }
    ~CPane() override { DestroyWindow(); }
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_VIDEO_ATTACH || message == WM_VIDEO_DETACH)
            m_received.push_back({message, wParam, lParam});
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
    // The video library drew a picture of the play id into the pane and the
    // painted pane has more than one colour: a picture, not a fill or a text alone.
    bool ShowsPicture(int playId);
    bool Varied() { return vtest::Varied(GetWidget()->grab().toImage()); }
    std::size_t Count(UINT message) const
    {
        return static_cast<std::size_t>(std::count_if(m_received.begin(), m_received.end(),
                                                      [&](const ReceivedMessage& m) { return m.message == message; }));
    }
    std::vector<ReceivedMessage> m_received;
};

inline KavexVideoJournal Journal(int playId) { return vtest::JournalOf(playId); }

inline long FileSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// What ffprobe reads: codec of the first video stream, and whether its first frame is a key frame.
inline std::string Codec(const std::string& file)
{
    std::string s = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=codec_name", "-of", "csv=p=0", file});
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}
inline bool StartsWithKeyFrame(const std::string& file)
{
    const std::string s = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
                                         "%+#1", "-show_entries", "frame=key_frame", "-of", "csv=p=0", file});
    return s.rfind("1", 0) == 0;
}
inline int FrameCount(const std::string& file)
{
    const std::string s = vtest::Output({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file});
    return std::atoi(s.c_str());
}

inline bool CPane::ShowsPicture(int playId) { return Journal(playId).drawn > 0 && Varied(); }

} // namespace camtest
