/*
 * Passes a frame to one of three video library calls, chosen by its type value alone; nothing is
 * kept between calls.
 */
#include "ruviru/frames/video_route.h"

#include "platform/video/kavex_video.h"

void RouteFrameToVideo(int playId, int type, int marker, const std::uint8_t* data, int len)
{
    // The exact audio value is tested first, because 0x200 is also above 0x100 and would otherwise
    // go out as a whole video frame.
    if (type == 0x200)
        KavexVideo_AudioInputStreamData(playId, data, len);
    else if (type > 0x100)
        KavexVideo_InputStreamData1(playId, data, len);
    else
        KavexVideo_InputStreamData2(playId, type, marker, data, len);
}
