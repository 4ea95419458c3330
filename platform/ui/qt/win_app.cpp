/*
 * Joins the core's posted work, timers and message boxes to Qt's event loop and runs the
 * application object inside it. StartWindowSystem creates a pump and an input filter, both held in
 * one System. The core's wake hook posts an event to the pump, which runs the pending work and
 * re-arms a timer for the next window timer. Key and mouse button events are turned into an MSG
 * and offered to PreTranslateMessage before the widget sees them. AfxWinMain needs the CWinApp
 * object to exist already, because its constructor is what AfxGetApp reports.
 */
#include "platform/ui/qt/win_app.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <memory>

#include "platform/ui/qt/dialog.h"
#include "platform/ui/qt/menu.h"
#include "platform/ui/qt/peer.h"
#include "platform/win/message_box.h"

namespace ui::qt {

namespace {

// Lies in the range Qt leaves to programs (1000 + 929 = 1929), so no built-in Qt event has this
// type.
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x3A1);

// Delivers the core's work on the GUI thread and keeps a Qt timer armed for the
// next window timer.
class CPump : public QObject {
public:
    CPump()
    {
        // One shot is enough, because Run sets the timer again after each delivery.
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Run(); });
    }
    bool event(QEvent* e) override
    {
        if (e->type() != kWakeEvent)
            return QObject::event(e);
        Run();
        return true;
    }
    void Run()
    {
        // Pending work runs before the next due time is asked for, since a handler may set or kill
        // timers and so change the answer.
        ui::ProcessPending();
        DWORD due = 0;
        // QTimer takes an int. A due time of 0xFFFFFFFF would become -1 by the cast, so it is
        // capped at 2147483647 ms. Starting a running timer restarts it with the new interval.
        if (ui::NextTimerDue(&due))
            m_timer.start(static_cast<int>(std::min<DWORD>(due, 0x7FFFFFFF)));
        else
            m_timer.stop();
    }

private:
    QTimer m_timer;
};

// Input first passes PreTranslateMessage, as in the window system's message loop.
class CInputFilter : public QObject {
public:
    // Installed on the application, so it sees events before their target does. Returning true
    // ends the event there and the widget never receives it.
    bool eventFilter(QObject* target, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return FilterKey(target, static_cast<QKeyEvent*>(e));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return FilterMouse(target, static_cast<QMouseEvent*>(e));
        default:
            return false;
        }
    }

private:
    static bool FilterKey(QObject* target, QKeyEvent* e)
    {
        // Qt hands input to the native window object before the widget; such targets are passed
        // over so that the walk starts from a widget.
        if (!target->isWidgetType())
            return false;
        HWND h = HandleOfWidget(target);
        if (h == nullptr)
            return false;
        const bool press = e->type() == QEvent::KeyPress;
        const bool alt = e->modifiers() & Qt::AltModifier;
        // Tested before the key is translated, so PreTranslateMessage is not asked about
        // Alt+Space. The key counts as consumed even when no menu could be shown.
        if (press && alt && e->key() == Qt::Key_Space) {
            ShowSystemMenu(h);
            return true;
        }
        const UINT vk = VirtualKeyOf(e->key());
        if (vk == 0)
            return false;
        // Alt held selects the WM_SYSKEY pair. A press carries repeat count 1; a release also has
        // bits 30 and 31 set, the Win32 marks for "was down" and "now going up".
        MSG msg{h, press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP), vk,
                press ? 1 : static_cast<LPARAM>(0xC0000001u), 0, {}};
        return WalkPreTranslate(&msg);
    }

    static bool FilterMouse(QObject* target, QMouseEvent* e)
    {
        if (!target->isWidgetType())
            return false;
        HWND h = HandleOfWidget(target);
        if (h == nullptr)
            return false;
        const bool left = e->button() == Qt::LeftButton;
        const bool right = e->button() == Qt::RightButton;
        // Other buttons skip the walk and go straight to the widget.
        if (!left && !right)
            return false;
        UINT message = 0;
        switch (e->type()) {
        case QEvent::MouseButtonPress: message = left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN; break;
        case QEvent::MouseButtonRelease: message = left ? WM_LBUTTONUP : WM_RBUTTONUP; break;
        default: message = left ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK; break;
        }
        const QPoint g = e->globalPosition().toPoint();
        QWidget* w = WidgetOfHandle(h);
        // The target may be a plain widget inside the window, so the point is recomputed from the
        // screen position for the widget that owns the handle. Each coordinate is then cut to 16
        // bits: x = -5 travels as 0xFFFB.
        const QPoint l = w ? w->mapFromGlobal(g) : QPoint();
        MSG msg{h, message, 0, MAKELPARAM(static_cast<WORD>(l.x()), static_cast<WORD>(l.y())), 0, {g.x(), g.y()}};
        return WalkPreTranslate(&msg);
    }

    // Tracks the menu at the window's top left corner and sends the choice on as WM_SYSCOMMAND.
    // TPM_RETURNCMD makes the menu return the id, with 0 for no choice.
    static void ShowSystemMenu(HWND h)
    {
        CWnd* w = CWnd::FromHandle(h);
        CWnd* top = w ? w->GetTopLevelParent() : nullptr;
        if (top == nullptr)
            return;
        CMenu* menu = top->GetSystemMenu(FALSE);
        RECT r{};
        top->GetWindowRect(&r);
        // The handle is kept because the window may be destroyed while the menu is open; after
        // tracking, the handle is checked and the object is not touched again.
        HWND topHandle = top->m_hWnd;
        UINT id = menu ? static_cast<UINT>(menu->TrackPopupMenu(TPM_RETURNCMD, r.left, r.top, top)) : 0;
        if (id != 0 && IsWindow(topHandle))
            ::SendMessage(topHandle, WM_SYSCOMMAND, id, 0);
    }
};

// A null pump means the window system is not running; start and stop both test it.
struct System {
    std::unique_ptr<CPump> pump;
    std::unique_ptr<CInputFilter> filter;
};

System& TheSystem()
{
    static System s;
    return s;
}

ResourceHooks g_resources;

QMessageBox::Icon IconOf(UINT type)
{
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int ShowBox(HWND owner, const QString& text, const QString& caption, UINT type)
{
    struct Button {
        int id;
        QMessageBox::StandardButton qt;
    };
    // Indexed by the MB_ type value, so the rows must stay in the order MB_OK (0) to
    // MB_RETRYCANCEL (5). MB_YESNOCANCEL is 3 and picks the fourth row.
    static const std::vector<Button> kKinds[] = {
        {{IDOK, QMessageBox::Ok}},
        {{IDOK, QMessageBox::Ok}, {IDCANCEL, QMessageBox::Cancel}},
        {{IDABORT, QMessageBox::Abort}, {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}},
        {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}, {IDCANCEL, QMessageBox::Cancel}},
        {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}},
        {{IDRETRY, QMessageBox::Retry}, {IDCANCEL, QMessageBox::Cancel}},
    };
    UINT kind = type & MB_TYPEMASK;
    // Keeps the index inside the table: a type above MB_RETRYCANCEL is shown with just OK.
    if (kind > MB_RETRYCANCEL)
        kind = MB_OK;
    QWidget* parent = owner ? WidgetOfHandle(owner) : nullptr;
    QMessageBox box(IconOf(type), caption, text, QMessageBox::NoButton, parent ? parent->window() : nullptr);
    const int defaultAnswer = MessageBoxDefaultAnswer(type);
    for (const Button& b : kKinds[kind]) {
        QPushButton* pb = box.addButton(b.qt);
        if (b.id == defaultAnswer)
            box.setDefaultButton(pb);
    }
    box.exec();
    for (const Button& b : kKinds[kind])
        if (box.clickedButton() == box.button(b.qt))
            return b.id;
    // Closed without a button: the window system's answer is Cancel where there is one.
    for (const Button& b : kKinds[kind])
        if (b.id == IDCANCEL)
            return IDCANCEL;
    // Reached for rows without a Cancel button. An OK box still answers IDOK; Yes/No and
    // Abort/Retry/Ignore answer 0, which is no button's id.
    return kind == MB_OK ? IDOK : 0;
}

int Present(HWND owner, const char* text, const char* caption, UINT type)
{
    // Converted to QString first, so the queued call below holds its own copy and does not depend
    // on the caller's buffers.
    const QString t = QString::fromUtf8(text), c = QString::fromUtf8(caption);
    if (ui::IsGuiThread())
        return ShowBox(owner, t, c, type);
    // Off the GUI thread nobody waits on the user: a notice is shown later, a question is refused.
    if (MessageBoxIsQuestion(type)) {
        std::fprintf(stderr, "message box refused off the GUI thread: %s: %s\n", caption, text);
        return 0;
    }
    // The pump is the call's context: the box opens on the pump's thread, and the call is dropped
    // if the pump is destroyed first. The owner is checked when the box opens, because its window
    // may have ended meanwhile.
    if (TheSystem().pump)
        QMetaObject::invokeMethod(TheSystem().pump.get(), [=] { ShowBox(IsWindow(owner) ? owner : nullptr, t, c, type); },
                                  Qt::QueuedConnection);
    return IDOK;
}

}  // namespace

// Needs a QApplication and must be called on the thread that will run the event loop, because the
// pump and its timer belong to the thread that creates them. A second call does nothing.
void StartWindowSystem()
{
    System& s = TheSystem();
    if (s.pump)
        return;
    ui::SetGuiThread();
    ui::BeginMessageLoop();
    s.pump = std::make_unique<CPump>();
    s.filter = std::make_unique<CInputFilter>();
    qApp->installEventFilter(s.filter.get());
    // Posting is thread-safe in Qt, so a wake may come from another thread; Qt owns the posted
    // event. The hook holds a bare pointer to the pump and has to be cleared before the pump is
    // deleted.
    ui::SetWakeHook([](void* cookie) { QCoreApplication::postEvent(static_cast<CPump*>(cookie), new QEvent(kWakeEvent)); },
                    s.pump.get());
    SetMessageBoxPresenter(&Present);
}

void StopWindowSystem()
{
    System& s = TheSystem();
    if (!s.pump)
        return;
    // The ways into the pump are closed first and the pump is deleted last, so neither the
    // presenter nor the wake hook can reach a dead object.
    SetMessageBoxPresenter(nullptr);
    ui::SetWakeHook(nullptr, nullptr);
    ui::EndMessageLoop();
    if (qApp)
        qApp->removeEventFilter(s.filter.get());
    s.filter.reset();
    s.pump.reset();
}

void SetResourceHooks(const ResourceHooks& hooks) { g_resources = hooks; }
const ResourceHooks& GetResourceHooks() { return g_resources; }

// An edit in a dialog is asked first and then the dialog, where the walk ends because the dialog
// lacks WS_CHILD; its owner is not asked. The caller's pt and time are overwritten.
bool WalkPreTranslate(MSG* msg)
{
    GetCursorPos(&msg->pt);
    msg->time = ui::GetClockTickCount();
    for (HWND h = msg->hwnd; h != nullptr;) {
        CWnd* w = CWnd::FromHandle(h);
        if (w == nullptr)
            return false;
        if (w->PreTranslateMessage(msg))
            return true;
        // PreTranslateMessage may have destroyed the window, so the handle is tested before the
        // object is used again.
        if (!IsWindow(h) || !(w->GetStyle() & WS_CHILD))
            return false;  // the top level was asked last
        CWnd* parent = w->GetParent();
        h = parent ? parent->m_hWnd : nullptr;
    }
    return false;
}

}  // namespace ui::qt

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(LPCTSTR appName)
{
    // The object constructed last is the current application.
    g_app = this;
    if (appName)
        m_strAppName = appName;
    // Points into m_strAppName, so changing that string later can leave this pointer stale. An
    // empty name gives null, and AfxWinMain then leaves the message box caption alone.
    m_pszAppName = m_strAppName.empty() ? nullptr : m_strAppName.c_str();
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run()
{
    if (qApp == nullptr)
        return -1;
    return QApplication::exec();
}

HICON CWinApp::LoadIcon(UINT id) const
{
    // The handle is the address of the cached QIcon. Holding it by unique_ptr keeps that address
    // fixed for the program's life, and callers must not delete it. A failed lookup is not cached,
    // so it is tried again next time.
    static std::map<UINT, std::unique_ptr<QIcon>> cache;
    auto it = cache.find(id);
    if (it != cache.end())
        return reinterpret_cast<HICON>(it->second.get());
    const auto& hooks = ui::qt::GetResourceHooks();
    if (hooks.icon == nullptr)
        return nullptr;
    QIcon icon = hooks.icon(static_cast<int>(id));
    if (icon.isNull())
        return nullptr;
    auto& slot = cache[id];
    slot = std::make_unique<QIcon>(icon);
    return reinterpret_cast<HICON>(slot.get());
}

HCURSOR CWinApp::LoadCursor(UINT id) const
{
    static std::map<UINT, std::unique_ptr<QCursor>> cache;
    auto it = cache.find(id);
    if (it != cache.end())
        return reinterpret_cast<HCURSOR>(it->second.get());
    const auto& hooks = ui::qt::GetResourceHooks();
    if (hooks.cursor == nullptr)
        return nullptr;
    // A QCursor has no null state to test, so the hook reports a missing id through this flag.
    bool found = false;
    QCursor cursor = hooks.cursor(static_cast<int>(id), &found);
    if (!found)
        return nullptr;
    auto& slot = cache[id];
    slot = std::make_unique<QCursor>(cursor);
    return reinterpret_cast<HCURSOR>(slot.get());
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return reinterpret_cast<HINSTANCE>(g_app); }

void PostQuitMessage(int exitCode)
{
    ui::EndMessageLoop();
    QCoreApplication::exit(exitCode);
}

int AfxWinMain(int argc, char** argv)
{
    // Declared first so that it outlives the window system: starting installs a filter on it, and
    // stopping removes the filter.
    QApplication app(argc, argv);
    ui::qt::StartWindowSystem();
    CWinApp* theApp = AfxGetApp();
    int code = 0;
    if (theApp != nullptr) {
        theApp->m_argc = argc;
        theApp->m_argv = argv;
        if (theApp->m_pszAppName)
            SetMessageBoxDefaultCaption(theApp->m_pszAppName);
        if (theApp->InitInstance())
            theApp->Run();
        // Runs even when InitInstance returned FALSE, and its value becomes the exit code. Without
        // an application object the code is 0.
        code = theApp->ExitInstance();
    }
    ui::qt::StopWindowSystem();
    return code;
}
