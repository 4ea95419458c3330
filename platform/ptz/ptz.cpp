/*
 * Formats a direction and a step into one command text. The four exported functions differ only in
 * the direction word they hand to the shared writer.
 */
#include "platform/ptz/ptz.h"

#include <cstdio>

namespace {

constexpr int kBufferSize = 260;
constexpr int kMaxText = 255;

int WriteCommand(const char* direction, int step, char* buffer)
{
    if (!buffer)
        return 0;
    char text[kBufferSize];
    int n = std::snprintf(text, sizeof text, "<PTZ><CMD>%s</CMD><STEP>%d</STEP></PTZ>", direction, step);
    if (n < 0)
        n = 0;
    // snprintf returns the length the whole text needs, even when it was cut; the clamp keeps the
    // terminator at index 255 or below.
    if (n > kMaxText)
        n = kMaxText;
    for (int i = 0; i < n; ++i)
        buffer[i] = text[i];
    buffer[n] = '\0';
    return 1;
}

} // namespace

extern "C" {
PTZ_API int PtzUpCmd(int step, char* buffer) { return WriteCommand("UP", step, buffer); }
PTZ_API int PtzDownCmd(int step, char* buffer) { return WriteCommand("DOWN", step, buffer); }
PTZ_API int PtzLeftCmd(int step, char* buffer) { return WriteCommand("LEFT", step, buffer); }
PTZ_API int PtzRightCmd(int step, char* buffer) { return WriteCommand("RIGHT", step, buffer); }
}
