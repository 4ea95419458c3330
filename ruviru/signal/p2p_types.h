// Records, callback types and code tables of the P2P side that cross the library
// boundary or are shared by the signalling connection and the stack.
#pragma once

#include <cstddef>
#include <cstdint>

// The records, callback types and notify codes that callers see.
#include "ruviru/ruviru.h"

// A new record: every stream value and spare -1, nothing present, no channels.
void InitPuaInfo(S_PUA_INFO* info);

// Codes that MessageTypeCode gives a MessageType text. They reuse the numbers of
// the notify codes with other meanings, so they are kept apart. 5, 6, 9 and 16
// belong to no message.
enum P2pMsgCode {
    MsgCode_Unknown = 0,
    MsgCode_PucLoginResp = 1,
    MsgCode_PucLogoutResp = 2,
    MsgCode_TcpP2pResp = 3,
    MsgCode_TcpCntResp = 4,
    MsgCode_PucHeartResp = 7,
    MsgCode_PucGetPuaResp = 8,
    MsgCode_PucDcntResp = 10,
    MsgCode_GetVPortResp = 11,
    MsgCode_GetVideoResp = 12,
    MsgCode_StopVideoResp = 13,
    MsgCode_ReportIdReq = 14,
    MsgCode_ReportIdResp = 15,
    MsgCode_SetParamResp = 17,
    MsgCode_GetParamResp = 18,
    MsgCode_SdDirListResp = 19,
    MsgCode_SdFileListResp = 20,
    MsgCode_GetRecVideoResp = 21,
    MsgCode_SetRecVideoSpdResp = 22,
    MsgCode_SetRecVideoPosResp = 23,
    MsgCode_StopRecVideoResp = 24,
    MsgCode_DownRecVideoResp = 25,
};
