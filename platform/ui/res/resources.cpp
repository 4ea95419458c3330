/*
 * Turns a resource kind and number into a Qt resource path and loads the picture found there. The
 * bitmap, icon and cursor loaders share one path search and return a null image, an empty icon or
 * the arrow cursor when it finds nothing. Cursors are read as raw bytes, because the hot spot
 * comes from the file header.
 */
#include "platform/ui/res/resources.h"

#include <QFile>
#include <QPixmap>

namespace {

const char* Folder(ResKind kind)
{
    switch (kind) {
    case ResKind::Bitmap: return "bitmap";
    case ResKind::Icon: return "icon";
    case ResKind::Cursor: return "cursor";
    }
    return "";
}

}  // namespace

QString FindResourcePath(ResKind kind, int id)
{
    // The order decides when an id has several files: 7.bmp wins over 7.png.
    static const char* const kExtensions[] = {".bmp", ".png", ".ico", ".cur", ".jpg"};
    for (const char* ext : kExtensions) {
        QString path = QStringLiteral(":/%1/%2%3").arg(QLatin1String(Folder(kind))).arg(id).arg(QLatin1String(ext));
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QImage LoadBitmapResource(int id)
{
    QString path = FindResourcePath(ResKind::Bitmap, id);
    return path.isEmpty() ? QImage() : QImage(path);
}

QIcon LoadIconResource(int id)
{
    QString path = FindResourcePath(ResKind::Icon, id);
    return path.isEmpty() ? QIcon() : QIcon(path);
}

bool ReadCursorHotSpot(const QByteArray& cur, int* x, int* y)
{
    // Header: reserved (2), type 2 = cursor (2), count (2); then 16-byte entries whose
    // bytes 4-5 and 6-7 hold the hot spot.
    if (cur.size() < 6 + 16)
        return false;
    auto u16 = [&](int at) {
        // Little-endian; the unsigned casts keep a byte such as 0x80 from being sign-extended.
        // Bytes 10 00 (hex) read as 16.
        return static_cast<int>(static_cast<unsigned char>(cur[at]) | (static_cast<unsigned char>(cur[at + 1]) << 8));
    };
    if (u16(0) != 0 || u16(2) != 2 || u16(4) < 1)
        return false;
    *x = u16(6 + 4);
    *y = u16(6 + 6);
    return true;
}

QCursor LoadCursorResource(int id, bool* found)
{
    QString path = FindResourcePath(ResKind::Cursor, id);
    if (found != nullptr)
        *found = false;
    if (path.isEmpty())
        return QCursor(Qt::ArrowCursor);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QCursor(Qt::ArrowCursor);
    QByteArray bytes = f.readAll();
    QPixmap pm;
    if (!pm.loadFromData(bytes))
        return QCursor(Qt::ArrowCursor);
    // The middle stands unless the bytes are a cursor file: ReadCursorHotSpot leaves both values
    // alone when it returns false.
    int hx = pm.width() / 2;
    int hy = pm.height() / 2;
    ReadCursorHotSpot(bytes, &hx, &hy);
    if (found != nullptr)
        *found = true;
    return QCursor(pm, hx, hy);
}
