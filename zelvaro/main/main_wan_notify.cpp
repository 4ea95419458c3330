// Ruviru's notify callback in account mode: device replies to the camera they
// name. Runs on Ruviru's threads, several at once, through the window's gate.
#include <cstring>

#include "ruviru/ruviru.h"
#include "util/log.h"
#include "zelvaro/main/account_messages.h"
#include "zelvaro/main/callback_gate.h"
#include "zelvaro/main/wan_param_resp.h"
#include "zelvaro/main/wan_card_resp.h"
#include "zelvaro/main/wan_down_resp.h"
#include "zelvaro/main/zelvaro_dlg.h"

namespace {
constexpr int kTextP2pDownloadFailed = 10052;
} // namespace

void CZelvaroDlg::OnWanCommNotify(const char* text, int code, int success, void* cookie)
{
    CCallbackGate::Pass pass = CCallbackGate::Enter(cookie);
    if (!pass)
        return;
    pass->HandleWanCommNotify(text, code, success);
}

void CZelvaroDlg::HandleWanCommNotify(const char* text, int code, int success)
{
    if (m_bExiting)
        return;
    // The log gets a short copy; the handlers get the whole text.
    char line[300] = {};
    if (text)
        std::strncpy(line, text, sizeof line - 1);
    QoWriteLog(3, "OnWanCommNotify isok=%d,P2P LOG = %s\n", success, line);
    const bool ok = (success & 0xFF) != 0;
    const CameraLookup find = [this](const char* id) { return FindDevById(id); };
    switch (code) {
    case Device_Get:
        OnWanGetParamResp(text, success, find, m_hWnd);
        break;
    case Device_Set:
        OnWanSetParamResp(text, success, find);
        break;
    case SD_GetDirList:
        if (ok)
            OnWanSDGetDirLstResp(text, find);
        break;
    case SD_GetFileList:
        if (ok)
            OnWanSDGetFlLstResp(text, find);
        break;
    case SD_PlyRecVideo:
        // A refusal (a missing file) carries the device's reply with its status:
        // the camera tells the view, which would otherwise wait for a start.
        OnWanSDPlyRecResp(text, find);
        break;
    case SD_DownRecVideo:
        if (ok)
            OnWanSDDownRecResp(text, find);
        break;
    case Notify_SD_DownChannel:
        if (!ok)
            ::PostMessage(m_hWnd, WM_ACCOUNT_NOTICE, kTextP2pDownloadFailed, 0);
        break;
    default:
        break;
    }
}
