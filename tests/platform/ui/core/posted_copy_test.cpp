// Posted copies: the handler reads the record as it was posted, may send it on,
// and the loop frees it after the handler (and for dropped posts); the
// sanitizer builds see a leak or a read after free.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/ui/core/posted_copy.h"
#include "tests/platform/ui/core/test_window.h"

namespace {

constexpr UINT WM_COPY = WM_APP + 20;
constexpr UINT WM_RELAY = WM_APP + 21;

struct Record {
    char name[16];
    int value;
};

TEST(PostedCopy, HandlerAndRelayReadThePostedBytesAndNothingLeaks)
{
    ui::SetGuiThread();
    ui::BeginMessageLoop();
    CTestWindow view, main;
    Record seen{};
    view.m_handler = [&](UINT m, WPARAM, LPARAM l) -> LRESULT {
        if (m == WM_RELAY)
            std::memcpy(&seen, reinterpret_cast<const Record*>(l), sizeof seen);
        return 0;
    };
    main.m_handler = [&](UINT m, WPARAM w, LPARAM l) -> LRESULT {
        return m == WM_COPY ? SendMessage(view.m_hWnd, WM_RELAY, w, l) : 0;
    };
    Record r{"first", 7};
    ASSERT_TRUE(ui::PostMessageCopy(main.m_hWnd, WM_COPY, 5, r));
    std::strcpy(r.name, "changed");
    r.value = 9;
    ASSERT_TRUE(ui::PumpUntil([&] { return view.m_received.size() == 1; }, 5000));
    EXPECT_STREQ(seen.name, "first");
    EXPECT_EQ(seen.value, 7);
    EXPECT_EQ(main.m_received[0].wParam, 5u);

    // Dropped with its window, refused for a dead one: freed either way.
    auto gone = std::make_unique<CTestWindow>();
    const HWND h = gone->m_hWnd;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ui::PostMessageCopy(h, WM_COPY, 0, r));
    gone.reset();
    EXPECT_FALSE(ui::PostMessageCopy(h, WM_COPY, 0, r));
    EXPECT_EQ(ui::ProcessPending(), 0);
}

}  // namespace
