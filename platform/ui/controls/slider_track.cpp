/*
 * Turns presses, drags, releases and keys into a clamped position plus the scroll codes for it,
 * which go back to the caller and are not sent from here. The mouse path runs from PressThumb to
 * Drag, or from PressGroove to RepeatGroove, and ends in Release; m_pressed and m_dragging decide
 * which of them act. Keys leave those two flags alone.
 */
#include "platform/ui/controls/slider_track.h"

// A max below min collapses the range onto min, so SetRange(10, 5) gives 10 to 10; the position is
// pulled in without a code.
void SliderTrack::SetRange(int min, int max)
{
    m_min = min;
    m_max = max < min ? min : max;
    m_pos = Clamp(m_pos);
}

std::vector<int> SliderTrack::Ticks() const
{
    std::vector<int> t;
    // The counter is long long because the last step may pass the int limit. From 0 to 100 at 30
    // this gives 0, 30, 60, 90, then 100 once.
    for (long long v = m_min; v < m_max; v += m_ticFreq)
        t.push_back(static_cast<int>(v));
    t.push_back(m_max);
    return t;
}

std::vector<SliderTrack::Scroll> SliderTrack::PressThumb()
{
    m_pressed = true;
    m_dragging = true;
    return {};
}

std::vector<SliderTrack::Scroll> SliderTrack::PageTowards(int atValue)
{
    atValue = Clamp(atValue);
    if (atValue == m_pos)
        return {};
    // With page 20, position 0 and target 30, the steps go to 20, then 30, then nothing more.
    if (atValue > m_pos) {
        int next = m_pos + m_page;
        m_pos = next > atValue ? atValue : next;
        return {Scroll{TB_PAGEDOWN, m_pos}};
    }
    int next = m_pos - m_page;
    m_pos = next < atValue ? atValue : next;
    return {Scroll{TB_PAGEUP, m_pos}};
}

std::vector<SliderTrack::Scroll> SliderTrack::PressGroove(int atValue)
{
    m_pressed = true;
    m_dragging = false;
    return PageTowards(atValue);
}

std::vector<SliderTrack::Scroll> SliderTrack::RepeatGroove(int atValue)
{
    if (!m_pressed || m_dragging)
        return {};
    return PageTowards(atValue);
}

std::vector<SliderTrack::Scroll> SliderTrack::Drag(int toValue)
{
    if (!m_dragging)
        return {};
    toValue = Clamp(toValue);
    if (toValue == m_pos)
        return {};
    m_pos = toValue;
    return {Scroll{TB_THUMBTRACK, m_pos}};
}

std::vector<SliderTrack::Scroll> SliderTrack::Release()
{
    std::vector<Scroll> out;
    // A release without a press gives nothing, so the end code comes once per press.
    if (!m_pressed)
        return out;
    if (m_dragging)
        out.push_back(Scroll{TB_THUMBPOSITION, m_pos});
    out.push_back(Scroll{TB_ENDTRACK, m_pos});
    m_pressed = false;
    m_dragging = false;
    return out;
}

std::vector<SliderTrack::Scroll> SliderTrack::Key(UINT vk)
{
    int code = -1;
    int to = m_pos;
    switch (vk) {
    case 0x25:  // Left
    case 0x26:  // Up
        code = TB_LINEUP;
        to = m_pos - m_line;
        break;
    case 0x27:  // Right
    case 0x28:  // Down
        code = TB_LINEDOWN;
        to = m_pos + m_line;
        break;
    case 0x21:  // Page Up
        code = TB_PAGEUP;
        to = m_pos - m_page;
        break;
    case 0x22:  // Page Down
        code = TB_PAGEDOWN;
        to = m_pos + m_page;
        break;
    case 0x24:  // Home
        code = TB_TOP;
        to = m_min;
        break;
    case 0x23:  // End
        code = TB_BOTTOM;
        to = m_max;
        break;
    default: return {};
    }
    // At a limit the code is still given, with the position unchanged.
    m_pos = Clamp(to);
    return {Scroll{code, m_pos}};
}

std::vector<SliderTrack::Scroll> SliderTrack::KeyUp(UINT vk)
{
    switch (vk) {
    case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28:
        return {Scroll{TB_ENDTRACK, m_pos}};
    default: return {};
    }
}
