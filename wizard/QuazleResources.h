// The programs' pictures and help pages, kept in resources/ and compiled in: bitmaps and icons by their numeric
// ids (bitmaps/<id>.bmp, icons/<id>.bmp), help pages by program and help context id (help/<program>/<id>.html).
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QUrl>

class QTextBrowser;

namespace quazle {

// The bitmap file of a bitmap id; empty when there is none.
QByteArray ResourceBitmap(int id);
// The icon of an icon id; a null icon when there is none.
QIcon ResourceIcon(int id);

// The help of each program: its pages by help context id, compiled in under help/quazle/ (contents index.html)
// and help/scheduler/ (contents 131172.html, the main dialog's page).
enum class HelpBook { Quazle, Scheduler };

// The help page of a context id as the program holds it (a "qrc:" URL); empty when the id has no page.
QUrl HelpPageUrl(unsigned contextId, HelpBook book = HelpBook::Quazle);
// The contents page.
QUrl HelpContentsUrl(HelpBook book = HelpBook::Quazle);
// Shows the page of a context id, or the contents when it has none, in the program's own help window (one, reused
// for the next page; in front of a modal window, which it belongs to then). The desktop's program for web pages is
// not asked: where it reports success and shows nothing (no browser for the user running the program), help would
// be lost. False, logged, when nothing could be shown.
bool OpenHelp(unsigned contextId, HelpBook book = HelpBook::Quazle);
// The help window while it is shown; null otherwise.
QTextBrowser* HelpWindow();

}  // namespace quazle
