// The controls on Qt's widgets, driven by synthetic input: each case is a place where
// the platform's rules differ from Qt's.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "platform/ui/controls/button_control.h"
#include "platform/ui/controls/combo_control.h"
#include "platform/ui/controls/edit_control.h"
#include "platform/ui/controls/ip_address_control.h"
#include "platform/ui/controls/slider_control.h"
#include "platform/ui/controls/static_control.h"
#include "recording_sink.h"

namespace {

// Drives the controls built on Qt widgets with synthetic clicks and keys, and checks which
// notifications the window gets and in what order. Typed input goes through the sink's Input,
// which hands it to the control's DefaultInput, so a window can hold it back. Slider, combo and
// button calls from code are silent while the user's actions are told; the edit control tells
// changes made by code too. Where the sink's log matters it is set before the widget is made, so
// that creation itself is covered.
int Count(const RecordingSink& s, UINT code)
{
    // Only the code is compared, not the message it came with.
    int n = 0;
    for (const Recorded& r : s.log)
        n += r.code == code;
    return n;
}

// A window whose map swallows one typed character.
class SwallowingSink : public RecordingSink {
public:
    using RecordingSink::RecordingSink;
    // At 0 it matches none of the characters typed here, so the sink passes everything on until a
    // test sets it.
    UINT swallow = 0;
    LRESULT Input(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Without the call to the base class the character never reaches DefaultInput, and the
        // text stays as it was.
        if (message == WM_CHAR && wParam == swallow)
            return 0;
        return RecordingSink::Input(message, wParam, lParam);
    }
};

}  // namespace

TEST(EditControl, TheLimitBindsTypingOnlyAndChangesAreToldAtOnce)
{
    QWidget top;
    ui::EditControl edit;
    SwallowingSink sink(&edit);
    edit.SetSink(&sink);
    QWidget* w = edit.CreateWidget(WS_BORDER | ES_AUTOHSCROLL, "", &top);
    top.show();
    edit.SetLimitText(100);

    std::string hundred(100, 'a');
    edit.SetText(hundred.c_str());
    EXPECT_EQ(edit.GetText(), hundred);
    // The one change is the SetText just made; the empty text given at creation told none.
    EXPECT_EQ(Count(sink, EN_CHANGE), 1);
    std::string longer(150, 'b');
    edit.SetText(longer.c_str());
    EXPECT_EQ(edit.GetText(), longer);  // code is never cut to the limit
    // Back to exactly 100 characters, so the next typed one is over the limit.
    edit.SetText(hundred.c_str());

    sink.log.clear();
    w->setFocus();
    // An empty selection at the end. With text selected, typing would replace it and need not
    // exceed the limit.
    edit.SetSel(100, 100);
    QTest::keyClick(w, Qt::Key_X);
    EXPECT_EQ(edit.GetText(), hundred);  // the 101st typed character is refused
    EXPECT_EQ(Count(sink, EN_CHANGE), 0);
    // A refused character is told as EN_MAXTEXT in place of EN_CHANGE.
    EXPECT_EQ(Count(sink, EN_MAXTEXT), 1);

    QTest::keyClick(w, Qt::Key_Backspace);
    QTest::keyClick(w, Qt::Key_Z);
    EXPECT_EQ(edit.GetText(), std::string(99, 'a') + "z");
    // One for the backspace to 99 characters and one for the z that makes 100 again.
    EXPECT_EQ(Count(sink, EN_CHANGE), 2);  // each typed change told

    sink.swallow = 'q';
    QTest::keyClick(w, Qt::Key_Backspace);
    // Key_Q without Shift types a small q, the very character set to be swallowed.
    QTest::keyClick(w, Qt::Key_Q);
    EXPECT_EQ(edit.GetText(), std::string(99, 'a'));  // WM_CHAR swallowed by the window

    // The end is exclusive: 2 to 5 selects three characters.
    edit.SetSel(2, 5);
    int s = 0;
    int e = 0;
    edit.GetSel(s, e);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 5);
}

TEST(EditControl, DigitsOnlyAndPasswordAndReadOnly)
{
    QWidget top;
    ui::EditControl digits;
    RecordingSink sink(&digits);
    digits.SetSink(&sink);
    QWidget* w = digits.CreateWidget(ES_NUMBER, "12", &top);
    EXPECT_TRUE(sink.log.empty());  // the template's text is no change
    top.show();
    w->setFocus();
    // Puts the cursor behind "12" without selecting, so the typed digits are added; 3 and 4 pass
    // and the letter is dropped.
    static_cast<QLineEdit*>(w)->end(false);
    QTest::keyClicks(w, "3a4");
    EXPECT_EQ(digits.GetText(), "1234");

    ui::EditControl pass;
    auto* p = static_cast<QLineEdit*>(pass.CreateWidget(ES_PASSWORD, "", &top));
    EXPECT_EQ(p->echoMode(), QLineEdit::Password);
    ui::EditControl ro;
    QWidget* r = ro.CreateWidget(ES_READONLY, "fixed", &top);
    r->setFocus();
    QTest::keyClicks(r, "x");
    EXPECT_EQ(ro.GetText(), "fixed");
}

TEST(SliderControl, SetPosIsSilentAndAGrooveClickEndsWithOneReleasedCapture)
{
    QWidget top;
    ui::SliderControl slider;
    RecordingSink sink(&slider);
    slider.SetSink(&sink);
    QSlider* w = slider.CreateWidget(TBS_NOTICKS | TBS_TOOLTIPS, &top);
    w->setGeometry(0, 0, 300, 30);
    top.resize(300, 30);
    top.show();
    slider.SetRange(0, 255);
    slider.SetPageSize(50);
    slider.SetPos(10);
    EXPECT_TRUE(sink.log.empty());
    EXPECT_EQ(w->value(), 10);

    // A click in the groove moves by one page towards the click and does not jump to it: 10 + 50 =
    // 60, though x 280 is near the far end.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(280, 15));
    ASSERT_EQ(sink.log.size(), 3u);
    EXPECT_EQ(sink.log[0].message, WM_HSCROLL);
    EXPECT_EQ(sink.log[0].code, static_cast<UINT>(TB_PAGEDOWN));
    EXPECT_EQ(sink.log[0].item, 60);
    EXPECT_EQ(sink.log[1].code, SB_ENDSCROLL);
    // The release comes last, so a program that waits for it reads the final position.
    EXPECT_EQ(sink.log[2].code, NM_RELEASEDCAPTURE);
    EXPECT_EQ(slider.GetPos(), 60);

    // Dragging the thumb: track codes, then its position, the end and one release.
    sink.log.clear();
    QPoint thumb;
    // Where the thumb lies depends on the widget's style, so it is found by probing along the
    // middle; two pixels further in avoids pressing on its very edge.
    for (int x = 0; x < 300; ++x)
        if (slider.OnThumb(QPoint(x, 15))) {
            thumb = QPoint(x + 2, 15);
            break;
        }
    // Null means both coordinates are 0. A point that was found has y 15, so this fails only if no
    // thumb was met.
    ASSERT_FALSE(thumb.isNull());
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, thumb);
    // Built by hand so that the left button counts as held during the move, as in a real drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(thumb + QPoint(60, 0)), w->mapToGlobal(QPointF(thumb + QPoint(60, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, thumb + QPoint(60, 0));
    ASSERT_GE(sink.log.size(), 4u);
    EXPECT_EQ(sink.log[0].code, static_cast<UINT>(TB_THUMBTRACK));
    // The number of track codes is left open, so the closing three are counted from the end of the
    // log.
    size_t n = sink.log.size();
    EXPECT_EQ(sink.log[n - 3].code, static_cast<UINT>(TB_THUMBPOSITION));
    EXPECT_EQ(sink.log[n - 2].code, SB_ENDSCROLL);
    EXPECT_EQ(sink.log[n - 1].code, NM_RELEASEDCAPTURE);
    EXPECT_EQ(Count(sink, NM_RELEASEDCAPTURE), 1);
    EXPECT_GT(slider.GetPos(), 60);
}

TEST(ComboControl, SetCurSelIsSilentAndTheUsersChoiceIsTold)
{
    QWidget top;
    ui::ComboControl combo;
    RecordingSink sink(&combo);
    combo.SetSink(&sink);
    static const char* const kinds[] = {"SMS", "MMS", "Mail"};
    QComboBox* w = combo.CreateWidget(CBS_DROPDOWNLIST | CBS_SORT, kinds, &top);
    top.show();
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    std::string first;
    combo.GetLBText(0, first);
    EXPECT_EQ(first, "Mail");  // sorted on the way in
    // The new string sorts to the front and shifts the rest: Fax 0, Mail 1, MMS 2, SMS 3. The
    // indexes below rely on this.
    EXPECT_EQ(combo.AddString("Fax"), 0);

    EXPECT_EQ(combo.SetCurSel(2), 2);
    // An index out of range clears the selection and does not keep the old one.
    EXPECT_EQ(combo.SetCurSel(9), CB_ERR);
    EXPECT_EQ(combo.GetCurSel(), CB_ERR);
    combo.SetCurSel(1);
    EXPECT_TRUE(sink.log.empty());

    w->setFocus();
    QTest::keyClick(w, Qt::Key_Down);
    EXPECT_EQ(combo.GetCurSel(), 2);
    EXPECT_EQ(Count(sink, CBN_SELCHANGE), 1);
    // A prefix search without regard to case, from the top when given -1: Mail at 1 comes before
    // MMS at 2.
    EXPECT_EQ(combo.FindString(-1, "m"), 1);
    EXPECT_EQ(combo.FindStringExact(-1, "sms"), 3);

    ui::ComboControl editable;
    RecordingSink esink(&editable);
    editable.SetSink(&esink);
    QComboBox* e = editable.CreateWidget(CBS_DROPDOWN, {}, &top);
    editable.LimitText(2);
    editable.SetText("12345");
    EXPECT_EQ(editable.GetText(), "12345");  // code passes the limit
    editable.SetText("");
    e->lineEdit()->setFocus();
    // The third character is over the limit of 2.
    QTest::keyClicks(e->lineEdit(), "123");
    EXPECT_EQ(editable.GetText(), "12");
    // Two typed characters, two changes; the two SetText calls above added none.
    EXPECT_EQ(Count(esink, CBN_EDITCHANGE), 2);
    EXPECT_EQ(Count(esink, CBN_SELCHANGE), 0);
}

TEST(ButtonControl, SetCheckIsSilentClicksAreToldAndRadioGroupsFollowTheGroupFlag)
{
    QWidget top;
    // Held by unique_ptr so that the addresses stay put while the vector grows: the sink, the
    // order list and the lookups all keep pointers into it.
    struct Made {
        ui::ButtonControl button;
        RecordingSink sink;
    };
    // WS_GROUP starts a group, so these form three: buttons 0 and 1, buttons 2 and 3, and the
    // check box alone.
    const DWORD styles[] = {BS_AUTORADIOBUTTON | WS_GROUP, BS_AUTORADIOBUTTON, BS_AUTORADIOBUTTON | WS_GROUP,
                            BS_AUTORADIOBUTTON, BS_CHECKBOX | WS_GROUP};
    std::vector<std::unique_ptr<Made>> made;
    std::vector<ui::ButtonControl*> order;
    int y = 0;
    for (DWORD style : styles) {
        auto m = std::make_unique<Made>();
        m->sink.SetControl(&m->button);
        m->button.SetSink(&m->sink);
        // Under a common parent Qt would by itself take all the radio buttons for one exclusive
        // group; here the group flag has to decide.
        QWidget* w = m->button.CreateWidget(style, "choice", &top);  // one parent for all
        w->setGeometry(0, y, 100, 20);
        y += 22;
        order.push_back(&m->button);
        made.push_back(std::move(m));
    }
    // The lookup reads the list by reference at the time of a click, so the list must outlive the
    // buttons' use, and its order decides the groups.
    for (auto& m : made)
        m->button.SetGroupLookup([&order, b = &m->button] { return ui::RadioGroupOf(order, b); });
    top.resize(100, y);
    top.show();

    made[0]->button.SetCheck(BST_CHECKED);
    made[2]->button.SetCheck(BST_CHECKED);
    for (auto& m : made)
        EXPECT_TRUE(m->sink.log.empty());

    QTest::mouseClick(made[1]->button.Widget(), Qt::LeftButton);
    EXPECT_EQ(made[1]->button.GetCheck(), BST_CHECKED);
    EXPECT_EQ(made[0]->button.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(made[2]->button.GetCheck(), BST_CHECKED);  // the other group stays
    EXPECT_EQ(made[1]->sink.Codes(), std::vector<UINT>{BN_CLICKED});
    QTest::mouseClick(made[1]->button.Widget(), Qt::LeftButton);
    EXPECT_EQ(made[1]->button.GetCheck(), BST_CHECKED);  // an auto radio is not cleared by its click

    QTest::mouseClick(made[3]->button.Widget(), Qt::LeftButton);
    EXPECT_EQ(made[2]->button.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(made[1]->button.GetCheck(), BST_CHECKED);

    // A plain check box tells the click and leaves its state to the program.
    QTest::mouseClick(made[4]->button.Widget(), Qt::LeftButton);
    EXPECT_EQ(made[4]->button.GetCheck(), BST_UNCHECKED);
    EXPECT_EQ(made[4]->sink.Codes(), std::vector<UINT>{BN_CLICKED});
    // BM_CLICK works like a click by the user and is told, unlike SetCheck.
    made[4]->button.DefaultInput(BM_CLICK, 0, 0);
    EXPECT_EQ(Count(made[4]->sink, BN_CLICKED), 2);
}

// A picture radio or check box without text takes a click anywhere in its window,
// not only on Qt's mark (the bars' layout buttons are such, before a skin draws them).
TEST(ButtonControl, ABareRadioOrCheckBoxTakesAClickAnywhereInItsWindow)
{
    for (DWORD style : {DWORD{BS_AUTORADIOBUTTON}, DWORD{BS_AUTOCHECKBOX}}) {
        SCOPED_TRACE(style);
        QWidget top;
        ui::ButtonControl button;
        RecordingSink sink;
        sink.SetControl(&button);
        button.SetSink(&sink);
        QWidget* w = button.CreateWidget(style | WS_GROUP, "", &top);
        w->setGeometry(0, 0, 45, 45);
        top.resize(45, 45);
        top.show();
        // Near the lower right corner of a 45 pixel square, well away from the mark.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
        EXPECT_EQ(button.GetCheck(), BST_CHECKED);
        EXPECT_EQ(sink.Codes(), std::vector<UINT>{BN_CLICKED});
    }
}

TEST(IpAddressControl, DottedTextInAndOutAndFieldsClampTo255)
{
    QWidget top;
    ui::IpAddressControl ip;
    RecordingSink sink(&ip);
    ip.SetSink(&sink);
    ip.CreateWidget(0, &top)->resize(140, 22);
    top.show();
    EXPECT_EQ(ip.GetText(), "0.0.0.0");
    EXPECT_TRUE(ip.IsBlank());
    ip.SetText("192.168.1.10");
    DWORD a = 0;
    // The result is the number of fields filled in, not a success flag.
    EXPECT_EQ(ip.GetAddress(a), 4);
    // The first field is the highest byte: 192 is C0, 168 is A8, 1 is 01 and 10 is 0A.
    EXPECT_EQ(a, 0xC0A8010Au);
    EXPECT_TRUE(sink.log.empty());
    ip.ClearAddress();
    ip.Field(0)->setFocus();
    // Each key goes to whichever field has the focus at that moment, since a dot moves it on; the
    // last field gets 300 and is cut to 255.
    for (char c : std::string("10.0.0.300"))
        QTest::keyClick(top.focusWidget(), c);  // the focus moves from field to field
    EXPECT_EQ(ip.GetText(), "10.0.0.255");
    EXPECT_GT(Count(sink, EN_CHANGE), 0);
}

TEST(StaticControl, OnlyANotifyingStaticTakesTheMouse)
{
    // Stands for the window below and counts the presses that get through to it.
    struct Below : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } top;
    ui::StaticControl plain;
    ui::StaticControl notify;
    RecordingSink plainSink(&plain);
    RecordingSink notifySink(&notify);
    plain.SetSink(&plainSink);
    notify.SetSink(&notifySink);
    QWidget* p = plain.CreateWidget(SS_LEFT, "label", &top);
    QWidget* n = notify.CreateWidget(SS_GRAYRECT | SS_NOTIFY, "", &top);
    top.show();
    QTest::mouseClick(p, Qt::LeftButton);
    EXPECT_EQ(top.presses, 1);  // through the label to the window below
    EXPECT_TRUE(plainSink.log.empty());
    QTest::mouseClick(n, Qt::LeftButton);
    EXPECT_EQ(notifySink.Codes(), std::vector<UINT>{STN_CLICKED});
    EXPECT_EQ(top.presses, 1);
    // The style is read anew on a live widget: the same label now keeps the click, and the count
    // below stays at 1.
    plain.SetStaticStyle(SS_LEFT | SS_NOTIFY);  // added later, as a subclass does
    QTest::mouseClick(p, Qt::LeftButton);
    EXPECT_EQ(plainSink.Codes(), std::vector<UINT>{STN_CLICKED});
    EXPECT_EQ(top.presses, 1);
}
