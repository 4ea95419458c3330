// Bitmaps, icons and cursors compiled into a program (Qt resources) and found by the
// resource id that the windows' code uses. A program lists its files with
// camc_ui_resources() (cmake/UiResources.cmake), which names each one by its id:
//   :/bitmap/553.bmp   :/icon/128.ico   :/cursor/160.cur
// Any image format Qt reads is accepted in place of .bmp (.png, .jpg).
#pragma once

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QString>

enum class ResKind { Bitmap, Icon, Cursor };

// The resource path of an id, or an empty text when the program holds none.
QString FindResourcePath(ResKind kind, int id);

QImage LoadBitmapResource(int id);
QIcon LoadIconResource(int id);
// A cursor keeps the hot spot written in its .cur file; a picture cursor has its hot
// spot in the middle.
QCursor LoadCursorResource(int id, bool* found = nullptr);

// The hot spot of a .cur file's first image, read from its directory entry.
bool ReadCursorHotSpot(const QByteArray& cur, int* x, int* y);
