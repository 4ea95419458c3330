// The application object and the window system's start and end.
//
// StartWindowSystem (done by AfxWinMain, or by a test after making its
// QApplication): the calling thread becomes the GUI thread, the core's posts and
// timers are delivered by Qt's event loop (also inside modal loops), key and mouse
// input first walks PreTranslateMessage, Alt+Space opens the system menu, and message
// boxes are shown with Qt. StopWindowSystem undoes it; senders waiting then get 0.
#pragma once

#include <string>

#include "platform/ui/qt/wnd.h"

class QCursor;
class QIcon;
class QImage;

namespace ui::qt {

void StartWindowSystem();
void StopWindowSystem();

// Where resources by id come from (set by the resource code).
struct ResourceHooks {
    QIcon (*icon)(int id) = nullptr;
    QCursor (*cursor)(int id, bool* found) = nullptr;
    QImage (*bitmap)(int id) = nullptr;
};
void SetResourceHooks(const ResourceHooks& hooks);
const ResourceHooks& GetResourceHooks();

// Walks PreTranslateMessage from msg->hwnd up to its top-level window; true when consumed.
bool WalkPreTranslate(MSG* msg);

}  // namespace ui::qt

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // The message loop until PostQuitMessage (or the last window ends).
    virtual int Run();

    // Resources by id, kept for the program's life (null when not found).
    HICON LoadIcon(UINT id) const;
    HCURSOR LoadCursor(UINT id) const;
    HCURSOR LoadStandardCursor(LPCSTR name) const { return ::LoadCursor(nullptr, name); }

    CWnd* m_pMainWnd = nullptr;
    std::string m_strAppName;
    LPCTSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    int m_argc = 0;
    char** m_argv = nullptr;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
inline HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }
void PostQuitMessage(int exitCode);

// The program's entry: makes the QApplication, starts the window system, runs the
// application object's InitInstance, Run (when InitInstance returned TRUE) and
// ExitInstance; returns the exit code.
int AfxWinMain(int argc, char** argv);
