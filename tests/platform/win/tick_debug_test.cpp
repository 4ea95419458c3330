/*
 * Checks that the tick counter follows a short sleep and that debug text reaches an installed
 * handler, which gathers it in a string through its cookie.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win/debug_output.h"
#include "platform/win/tick.h"

namespace {

TEST(Tick, SleepAdvancesTheMonotonicTick)
{
    std::uint64_t a = GetTickCount64();
    Sleep(25);
    std::uint64_t b = GetTickCount64();
    EXPECT_GE(b - a, 25u);
    EXPECT_LT(b - a, 2000u);
}

TEST(DebugOutput, HandlerReceivesTextAndCanBeRemoved)
{
    std::string got;
    auto old = SetDebugOutputHandler([](const char* text, void* cookie) { *static_cast<std::string*>(cookie) += text; },
                                     &got);
    EXPECT_EQ(old, nullptr);
    OutputDebugStringA("one ");
    OutputDebugString("two");
    // Null must not reach the handler as text, because its append would read through the pointer.
    OutputDebugStringA(nullptr);
    EXPECT_NE(SetDebugOutputHandler(nullptr, nullptr), nullptr);
    OutputDebugStringA("");
    EXPECT_EQ(got, "one two");
}

} // namespace
