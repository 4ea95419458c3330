/*
 * Loads a style sheet, makes its image paths absolute and applies it to single windows. The sheet
 * sits in one process-wide state without a lock: a load replaces it, and a later skinning call
 * names the window's controls and sets the sheet on its widget. Loading must therefore come before
 * skinning.
 */
#include "platform/skin/skin.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

#include "platform/ui/qt/peer.h"
#include "platform/ui/qt/wnd.h"

namespace {

struct SkinState {
    bool initialised = false;
    QString sheet;
};

SkinState& State()
{
    static SkinState s;
    return s;
}

// url(x) with a relative x becomes url("<folder>/x").
QString RewriteUrls(const QString& sheet, const QString& folder)
{
    // Group 1 is the optional quote, which \1 requires again at the end; group 2 is the path.
    static const QRegularExpression url(R"(url\(\s*(['"]?)([^'")]+)\1\s*\))");
    QString out;
    qsizetype last = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += sheet.mid(last, m.capturedStart() - last);
        QString target = m.captured(2).trimmed();
        // With folder /opt/skin, url(img/a.png) becomes url("/opt/skin/img/a.png"); absolute paths
        // and Qt resource paths (":/") keep their target.
        if (!QDir::isAbsolutePath(target) && !target.startsWith(":/"))
            target = QDir(folder).filePath(target);
        out += "url(\"" + target + "\")";
        last = m.capturedEnd();
    }
    out += sheet.mid(last);
    return out;
}

void NameChildren(CWnd* parent)
{
    for (CWnd* child : parent->GetChildren()) {
        QWidget* w = child->GetWidget();
        // A child without a widget is skipped together with everything below it.
        if (w == nullptr)
            continue;
        if (child->GetDlgCtrlID() > 0)
            w->setObjectName(QString("IDC_%1").arg(child->GetDlgCtrlID()));
        // A plain QWidget subclass paints no style sheet background without this attribute.
        w->setAttribute(Qt::WA_StyledBackground, true);
        NameChildren(child);
    }
}

}  // namespace

BOOL InitSkin(HINSTANCE, void*, void*, void*)
{
    State().initialised = qApp != nullptr;
    return State().initialised ? TRUE : FALSE;
}

BOOL LoadSkinFile(const char* path)
{
    if (path == nullptr)
        return FALSE;
    const QString file = QString::fromUtf8(path).replace('\\', '/');
    QFile f(file);
    // A failed open returns before the state is touched, so the sheet loaded earlier stays in use.
    if (!f.open(QIODevice::ReadOnly))
        return FALSE;
    const QString text = QString::fromUtf8(f.readAll());
    State().sheet = RewriteUrls(text, QFileInfo(file).absolutePath());
    return TRUE;
}

BOOL SetWindowSkin(HWND window, const char* skinName)
{
    CWnd* w = CWnd::FromHandle(window);
    if (w == nullptr || w->GetWidget() == nullptr || State().sheet.isEmpty())
        return FALSE;
    QWidget* widget = w->GetWidget();
    if (skinName)
        widget->setObjectName(QString::fromUtf8(skinName));
    widget->setAttribute(Qt::WA_StyledBackground, true);
    NameChildren(w);
    // Set last, when the object names that the sheet's rules select by are in place.
    widget->setStyleSheet(State().sheet);
    return TRUE;
}

void ExitSkin()
{
    State().initialised = false;
    State().sheet.clear();
}

std::string GetLoadedSkinSheet() { return State().sheet.toStdString(); }
