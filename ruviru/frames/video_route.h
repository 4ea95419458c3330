// Hands one frame from a play thread to the video library by its sink type:
// 0x200 audio, above 0x100 a whole frame, else one RTP payload with its marker.
// Each side's frame sink calls it first, then does its own extra work.
#pragma once

#include <cstdint>

void RouteFrameToVideo(int playId, int type, int marker, const std::uint8_t* data, int len);
