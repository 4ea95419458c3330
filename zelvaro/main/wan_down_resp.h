// The account path's download reply, as the main window's notify callback hands
// it over (successful ones only): decoded with the local library and given to
// the camera of its device id; 1 when it reached a camera, else 0.
//
// Threads: the streaming library's threads, several at once.
#pragma once

#include "zelvaro/main/wan_param_resp.h"

int OnWanSDDownRecResp(const char* text, const CameraLookup& find);
