/*
 * Asks the user for a folder or file name and returns it as UTF-8. ChooseFolder and ChooseFile
 * pack their arguments into a ChooserCall, and Ask passes it either to the installed hook or to
 * the matching Qt dialog. Output strings are written only on success, so a cancelled call leaves
 * the caller's value alone.
 */
#include "platform/ui/qt/choosers.h"

#include <QFileDialog>
#include <QStringList>

#include "platform/ui/qt/peer.h"

namespace ui {

namespace {

// The local static is built on first use, so a hook can be set even during static initialisation.
ChooserHook& Hook()
{
    static ChooserHook hook;
    return hook;
}

// Uses the owner's top-level window as dialog parent; a null or unknown handle gives no parent.
QWidget* OwnerWidget(HWND owner)
{
    QWidget* w = owner ? qt::WidgetOfHandle(owner) : nullptr;
    return w ? w->window() : nullptr;
}

bool Ask(const ChooserCall& call, std::string* answer)
{
    if (Hook())
        return Hook()(call, answer);
    const QString title = QString::fromUtf8(call.title.c_str());
    const QString initial = QString::fromUtf8(call.initial.c_str());
    QString chosen;
    switch (call.kind) {
    case ChooserCall::Kind::Folder:
        chosen = QFileDialog::getExistingDirectory(OwnerWidget(call.owner), title, initial);
        break;
    case ChooserCall::Kind::OpenFile:
        chosen = QFileDialog::getOpenFileName(OwnerWidget(call.owner), title, initial, QString::fromUtf8(call.filter.c_str()));
        break;
    case ChooserCall::Kind::SaveFile:
        chosen = QFileDialog::getSaveFileName(OwnerWidget(call.owner), title, initial, QString::fromUtf8(call.filter.c_str()));
        break;
    }
    if (chosen.isEmpty())
        return false;
    *answer = chosen.toStdString();
    return true;
}

}  // namespace

void SetChooserHook(ChooserHook hook) { Hook() = std::move(hook); }

std::string ToQtFilter(const char* filter)
{
    if (filter == nullptr || *filter == '\0')
        return {};
    const QStringList parts = QString::fromUtf8(filter).split('|');
    QStringList out;
    // Takes description and pattern in pairs, ignoring an unpaired last part. "Videos
    // (*.avi;*.3gp)|*.avi;*.3gp|All files (*.*)|*.*||" becomes "Videos (*.avi *.3gp);;All files
    // (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        if (name.isEmpty() && patterns.isEmpty())
            break;  // the closing "||"
        patterns.replace(';', ' ');
        patterns.replace("*.*", "*");
        // A description that shows its patterns loses them: Qt reads the patterns from
        // the last parentheses, and "*.*" would miss names without a dot here.
        const qsizetype open = name.lastIndexOf('(');
        // A description that is nothing but parentheses has open at 0 and is kept, as cutting it
        // would leave no name.
        if (open > 0 && name.endsWith(')'))
            name = name.left(open).trimmed();
        out << (name.isEmpty() ? patterns : name + " (" + patterns + ")");
    }
    return out.join(";;").toStdString();
}

bool ChooseFolder(HWND owner, const char* title, std::string* folder)
{
    std::string answer;
    if (!Ask(ChooserCall{ChooserCall::Kind::Folder, owner, title ? title : "", {}, {}}, &answer) || answer.empty())
        return false;
    // "/videos/" becomes "/videos", while the length test keeps the root "/" intact.
    while (answer.size() > 1 && answer.back() == '/')
        answer.pop_back();
    *folder = answer;
    return true;
}

bool ChooseFile(HWND owner, bool open, const char* title, const char* filter, const char* initial, std::string* path)
{
    std::string answer;
    ChooserCall call{open ? ChooserCall::Kind::OpenFile : ChooserCall::Kind::SaveFile, owner, title ? title : "",
                     ToQtFilter(filter), initial ? initial : ""};
    // An empty answer counts as a cancel, even when the hook reports success.
    if (!Ask(call, &answer) || answer.empty())
        return false;
    *path = answer;
    return true;
}

}  // namespace ui
