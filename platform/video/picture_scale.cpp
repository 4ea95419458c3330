/*
 * Converts one decoded frame to the target's size and pixel format; a failed check returns false
 * with nothing committed, and the scaler kept in *sws is rebuilt when a size or format changes.
 */
#include "platform/video/picture_scale.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

bool DrawPicture(CVideoTarget& target, const AVFrame* frame, SwsContext** sws)
{
    if (frame->width <= 0 || frame->height <= 0)
        return false;
    int w = 0, h = 0;
    if (!target.Size(&w, &h) || w <= 0 || h <= 0)
        return false;
    *sws = sws_getCachedContext(*sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                                AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!*sws)
        return false;
    int stride = 0;
    std::uint32_t* pixels = target.Begin(w, h, &stride);
    if (!pixels)
        return false;
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(pixels), nullptr, nullptr, nullptr};
    // Begin gives the stride in 32-bit pixels while swscale counts bytes, so 640 becomes 2560.
    int dstStride[4] = {stride * 4, 0, 0, 0};
    sws_scale(*sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    target.Commit();
    return true;
}
