// The account path's memory-card replies, as the main window's notify callback
// hands them over (successful ones only): the reply text. The camera is found
// through the caller's look-up (the main window's device map). Each returns 1
// when the reply reached a camera, else 0.
//
// Threads: the streaming library's threads, several at once.
#pragma once

#include "zelvaro/main/wan_param_resp.h"

int OnWanSDGetDirLstResp(const char* text, const CameraLookup& find);
int OnWanSDGetFlLstResp(const char* text, const CameraLookup& find);
int OnWanSDPlyRecResp(const char* text, const CameraLookup& find);
int OnWanSDDownRecResp(const char* text, const CameraLookup& find);
