// What the play tests ask of the video library and of a grab: the journal of a
// play id, and whether an image is a picture (more than one colour, sampled every
// 4 pixels) rather than a fill.
#pragma once

#include <QImage>

#include "platform/video/kavex_video_test.h"

namespace vtest {

inline KavexVideoJournal JournalOf(int playId)
{
    KavexVideoJournal j{};
    KavexVideoTest_GetJournal(playId, &j);
    return j;
}

inline bool Varied(const QImage& img)
{
    if (img.isNull())
        return false;
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4)
            if (img.pixel(x, y) != first)
                return true;
    return false;
}

} // namespace vtest
