// The programs' pictures and help pages, kept in resources/ and compiled in: bitmaps and icons by their numeric
// ids (bitmaps/<id>.bmp, icons/<id>.bmp), help pages by program and help context id (help/<program>/<id>.html).
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QString>
#include <QUrl>
#include <functional>

namespace quazle {

// The bitmap file of a bitmap id; empty when there is none.
QByteArray ResourceBitmap(int id);
// The icon of an icon id; a null icon when there is none.
QIcon ResourceIcon(int id);

// The help of each program: its pages by help context id, compiled in under help/quazle/ (contents index.html)
// and help/scheduler/ (contents 131172.html, the main dialog's page).
enum class HelpBook { Quazle, Scheduler };

// The folder in the data folder a browser opens a program's pages from ("ZltQuazle-help", "ZltQzScheduler-help").
QString HelpFolder(HelpBook book);
// The help page of a context id as a local file URL; empty when the id has no page or the pages cannot be
// written. Every page of the program is written out first, so each link of the page works at once.
QUrl HelpPageUrl(unsigned contextId, HelpBook book = HelpBook::Quazle);
// The contents page.
QUrl HelpContentsUrl(HelpBook book = HelpBook::Quazle);
// Opens the page of a context id, or the contents when it has none, with the desktop's program for web pages; where
// the desktop has none, the program shows the page in a help window of its own. False when nothing could be opened.
bool OpenHelp(unsigned contextId, HelpBook book = HelpBook::Quazle);
// The same with the desktop's opener given (true when the desktop took the page).
bool OpenHelp(unsigned contextId, HelpBook book, const std::function<bool(const QUrl&)>& desktopOpen);

}  // namespace quazle
