// Scales a decoded picture into a target's surface (libswscale, fast bilinear,
// filling the whole surface).
#pragma once

#include "platform/video/video_target.h"

struct AVFrame;
struct SwsContext;

// True when the picture was drawn; *sws is the caller's cached scaler.
bool DrawPicture(CVideoTarget& target, const AVFrame* frame, SwsContext** sws);
