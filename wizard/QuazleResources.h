// The test program's pictures and help pages, kept in resources/ and compiled in: bitmaps and icons by their
// numeric ids (bitmaps/<id>.bmp, icons/<id>.bmp), help pages by help context id (help/<id>.html, with
// help/index.html as the contents).
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QUrl>

namespace quazle {

// The bitmap file of a bitmap id; empty when there is none.
QByteArray ResourceBitmap(int id);
// The icon of an icon id; a null icon when there is none.
QIcon ResourceIcon(int id);

// The help page of a context id as a local file URL (pages are copied out of the program into the data folder so
// a browser can open them); empty when the id has no page.
QUrl HelpPageUrl(unsigned contextId);
// The contents page.
QUrl HelpContentsUrl();
// Opens the page of a context id, or the contents when it has none. False when nothing could be opened.
bool OpenHelp(unsigned contextId);

}  // namespace quazle
