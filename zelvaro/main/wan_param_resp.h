// The account path's parameter replies, as the main window's notify callback
// hands them over: the reply text and its success flag (only the low byte
// counts). The camera is found through the caller's look-up from device id to
// camera (the main window's device map). Each returns 1 when the reply
// reached a camera, else 0.
//
// Threads: the streaming library's threads, several at once.
#pragma once

#include <functional>

#include "platform/ui/core/ui_types.h"

class CCamera;

using CameraLookup = std::function<CCamera*(const char* devId)>;

// Decodes a get reply into the camera of its device id (slot 57); a failed,
// undecodable or unknown one posts WM_WAN_GETPARAM_FAILED to mainWnd.
int OnWanGetParamResp(const char* text, int success, const CameraLookup& find, HWND mainWnd);
// A set reply to its camera's set result (slot 64): 0 done, 1 failed.
int OnWanSetParamResp(const char* text, int success, const CameraLookup& find);
