// The trackbar's position rules and the scroll codes a press, a drag, a release or a
// key makes, apart from its widget. Positions set by code never make a code.
#pragma once

#include <vector>

#include "platform/ui/core/messages.h"

inline constexpr int TB_LINEUP = 0;
inline constexpr int TB_LINEDOWN = 1;
inline constexpr int TB_PAGEUP = 2;
inline constexpr int TB_PAGEDOWN = 3;
inline constexpr int TB_THUMBPOSITION = 4;
inline constexpr int TB_THUMBTRACK = 5;
inline constexpr int TB_TOP = 6;
inline constexpr int TB_BOTTOM = 7;
inline constexpr int TB_ENDTRACK = 8;

class SliderTrack {
public:
    // One WM_HSCROLL to send: its code and, for the thumb codes, the position.
    struct Scroll {
        int code;
        int pos;
    };

    void SetRange(int min, int max);
    int Min() const { return m_min; }
    int Max() const { return m_max; }
    void SetPos(int pos) { m_pos = Clamp(pos); }
    int Pos() const { return m_pos; }
    void SetPageSize(int page) { m_page = page; }
    int PageSize() const { return m_page; }
    void SetLineSize(int line) { m_line = line; }
    int LineSize() const { return m_line; }
    void SetTicFreq(int freq) { m_ticFreq = freq > 0 ? freq : 1; }
    int TicFreq() const { return m_ticFreq; }
    // The tick positions from min to max at the tick frequency (both ends included).
    std::vector<int> Ticks() const;

    // Left button down on the thumb (drag starts) or in the groove at a value (one page
    // towards it, not past it).
    std::vector<Scroll> PressThumb();
    std::vector<Scroll> PressGroove(int atValue);
    // A further page step while the button stays down in the groove.
    std::vector<Scroll> RepeatGroove(int atValue);
    std::vector<Scroll> Drag(int toValue);
    // Button up: the thumb's final position when dragging, then the end code.
    std::vector<Scroll> Release();
    bool Pressed() const { return m_pressed; }
    bool Dragging() const { return m_dragging; }

    // A key: Left/Up, Right/Down, PageUp, PageDown, Home, End (virtual key codes).
    // Empty for any other key. The key's release gives the end code.
    std::vector<Scroll> Key(UINT vk);
    std::vector<Scroll> KeyUp(UINT vk);

private:
    int Clamp(int v) const { return v < m_min ? m_min : v > m_max ? m_max : v; }
    std::vector<Scroll> PageTowards(int atValue);

    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    int m_page = 20;
    int m_line = 1;
    int m_ticFreq = 1;
    bool m_pressed = false;
    bool m_dragging = false;
};
