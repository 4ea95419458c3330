// The pan-tilt command library: each operation's text, terminated and within
// the 255 characters a 260-byte buffer allows.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "platform/ptz/ptz.h"

TEST(PtzCommands, EachWritesItsTerminatedText)
{
    struct Case {
        int (*fn)(int, char*);
        const char* text;
    } cases[] = {{PtzUpCmd, "<PTZ><CMD>UP</CMD><STEP>0</STEP></PTZ>"},
                 {PtzDownCmd, "<PTZ><CMD>DOWN</CMD><STEP>0</STEP></PTZ>"},
                 {PtzLeftCmd, "<PTZ><CMD>LEFT</CMD><STEP>0</STEP></PTZ>"},
                 {PtzRightCmd, "<PTZ><CMD>RIGHT</CMD><STEP>0</STEP></PTZ>"}};
    for (const Case& c : cases) {
        char buffer[260];
        // The fill leaves no stray zero in the buffer, so a command that forgot its terminator
        // would fail the comparison below.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.fn(0, buffer), 1);
        EXPECT_STREQ(buffer, c.text);
        // A null buffer is refused with 0, where a written command returns 1.
        EXPECT_EQ(c.fn(0, nullptr), 0);
        std::memset(buffer, 'x', sizeof buffer);
        // INT_MIN has the longest decimal form of an int, 11 characters against one for the 0
        // above. Just the length is checked here, not the text.
        c.fn(INT_MIN, buffer);
        EXPECT_LE(std::strlen(buffer), 255u);
    }
}
