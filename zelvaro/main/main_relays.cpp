// The relays: camera replies (posted on library threads) that the main window
// passes on, wParam and lParam unchanged, to the window that waits for them.
#include <initializer_list>

#include "platform/ui/qt/wnd.h"
#include "zelvaro/camera/camera_messages.h"
#include "zelvaro/main/relay_table.h"
#include "zelvaro/main/zelvaro_dlg.h"

// Routes messages by table lookup: OnRelay compares the message being dispatched with the rows and
// forwards it to the role named in each matching row, by Post or by Send. A row whose last field
// is not 0 gives the message a new number and clears lParam. A row is passed over while its role
// has no live window, so that reply is dropped for it.
const RelayRow kRelayTable[] = {
    {WM_PARAM_ETH_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_WIFI_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_PPPOE_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_STREAM_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_OSD_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_AUDIO_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_BASEINFO_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_ALARM_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_RF_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_CHNSTREAM_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_CHNAUDIO_RESP, MainRole::DevParam, RelayHow::Post, 0},
    // The colour replies also reach the left panel's image panel.
    {WM_PARAM_COLOR_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_COLOR_RESP, MainRole::ImagePanel, RelayHow::Post, 0},
    {WM_PARAM_CHNCOLOR_RESP, MainRole::DevParam, RelayHow::Post, 0},
    {WM_PARAM_CHNCOLOR_RESP, MainRole::ImagePanel, RelayHow::Post, 0},
    {WM_PARAM_SET_RESP, MainRole::DevParam, RelayHow::Send, 0},
    {WM_SD_DIRLIST_RESP, MainRole::SDView, RelayHow::Post, 0},
    {WM_SD_FILELIST_RESP, MainRole::SDView, RelayHow::Post, 0},
    {WM_SD_PLAY_FAILED, MainRole::SDView, RelayHow::Send, 0},
    {WM_SD_PLAY_STARTED, MainRole::SDView, RelayHow::Send, 0},
    {WM_SD_PLAY_EVENT, MainRole::SDView, RelayHow::Send, 0},
    {WM_SD_PLAYPOS_RESP, MainRole::SDView, RelayHow::Send, 0},
    {WM_SD_DOWNLOAD_STATE, MainRole::SDView, RelayHow::Send, 0},
    {WM_DEV_STATE_CHANGED, MainRole::DevList, RelayHow::Post, 0},
    // The device list hears of these as one state change of the camera.
    {WM_DEV_ONLINE_CHANGED, MainRole::DevList, RelayHow::Post, WM_DEV_STATE_CHANGED},
    {WM_DEV_STATE2_CHANGED, MainRole::DevList, RelayHow::Post, WM_DEV_STATE_CHANGED},
    {WM_DEV_CHNNAME_CHANGED, MainRole::DevList, RelayHow::Post, WM_DEV_STATE_CHANGED},
};
// Taken from the array itself, so it follows when rows are added.
const std::size_t kRelayCount = sizeof kRelayTable / sizeof kRelayTable[0];

LRESULT CZelvaroDlg::OnRelay(WPARAM w, LPARAM l)
{
    // The arguments carry no message number, so one method can serve the whole table only by
    // asking which message is being dispatched; without one it answers 0.
    const ui::CurrentMessage* current = ui::GetCurrentMessage();
    if (!current)
        return 0;
    const UINT message = current->message;
    LRESULT result = 0;
    // The loop goes on after a match: WM_PARAM_COLOR_RESP has two rows and must reach both
    // DevParam and ImagePanel.
    for (const RelayRow& row : kRelayTable) {
        if (row.message != message || !RoleIsWindow(row.target))
            continue;
        // WM_DEV_ONLINE_CHANGED with lParam 1 leaves as WM_DEV_STATE_CHANGED with lParam 0 and the
        // same wParam.
        const UINT out = row.renamed ? row.renamed : message;
        const LPARAM lOut = row.renamed ? 0 : l;
        // Send waits for the target and its answer becomes the result; a message with only Post
        // rows returns 0.
        if (row.how == RelayHow::Send)
            result = SendToRole(row.target, out, w, lOut);
        else
            PostToRole(row.target, out, w, lOut);
    }
    return result;
}
