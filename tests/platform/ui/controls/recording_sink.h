// A sink that plays the window: input goes straight to the control's default, every
// notification is recorded with the parts of its record the tests read.
#pragma once

#include <vector>

#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_sink.h"

struct Recorded {
    UINT message;  // WM_NOTIFY, WM_COMMAND or the scroll message
    UINT code;
    int item = -1;  // list row, or scroll position
    UINT oldState = 0;
    UINT newState = 0;
    HTREEITEM oldItem = nullptr;
    HTREEITEM newItem = nullptr;
    UINT action = 0;
};

class RecordingSink : public ui::ControlSink {
public:
    explicit RecordingSink(ui::ControlInput* control = nullptr) : m_control(control) {}
    void SetControl(ui::ControlInput* control) { m_control = control; }
    LRESULT Input(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        return m_control != nullptr ? m_control->DefaultInput(message, wParam, lParam) : 0;
    }
    void Command(UINT code) override { log.push_back(Recorded{WM_COMMAND, code}); }
    LRESULT Notify(NMHDR* h) override
    {
        Recorded r{WM_NOTIFY, h->code};
        if (h->code == LVN_ITEMCHANGED) {
            auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
            r.item = nm->iItem;
            r.oldState = nm->uOldState;
            r.newState = nm->uNewState;
        } else if (h->code == TVN_SELCHANGED) {
            auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
            r.oldItem = nm->itemOld.hItem;
            r.newItem = nm->itemNew.hItem;
            r.action = nm->action;
        } else if (h->code == NM_CLICK || h->code == NM_DBLCLK) {
            r.item = -2;
        }
        log.push_back(r);
        return 0;
    }
    void Scroll(UINT message, UINT code, int pos) override { log.push_back(Recorded{message, code, pos}); }

    std::vector<UINT> Codes() const
    {
        std::vector<UINT> c;
        for (const Recorded& r : log)
            c.push_back(r.code);
        return c;
    }
    // The check-box changes among the recorded LVN_ITEMCHANGED.
    std::vector<Recorded> CheckChanges() const
    {
        std::vector<Recorded> out;
        for (const Recorded& r : log)
            if (r.code == LVN_ITEMCHANGED && ((r.oldState ^ r.newState) & LVIS_STATEIMAGEMASK))
                out.push_back(r);
        return out;
    }
    std::vector<Recorded> log;

private:
    ui::ControlInput* m_control;
};
