// The account path's memory-card replies, as the main window's notify callback
// hands them over (successful ones only): the reply text, decoded with the local
// library and given to the camera of its device id. Each returns 1 when the
// reply reached a camera, else 0.
//
// Threads: the streaming library's threads, several at once.
#pragma once

#include "zelvaro/main/wan_param_resp.h"

// Folder list: header first, then its entries (1 to 299 of them).
int OnWanSDGetDirLstResp(const char* text, const CameraLookup& find);
// File list: as the folder list.
int OnWanSDGetFlLstResp(const char* text, const CameraLookup& find);
// Playback reply.
int OnWanSDPlyRecResp(const char* text, const CameraLookup& find);
