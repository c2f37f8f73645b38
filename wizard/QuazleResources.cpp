/*
 * Turns numeric ids into compiled-in bitmaps, icons and help pages, and shows the pages in one
 * text window. A help request first becomes a "qrc:" URL that is empty unless the page exists,
 * then falls back to the book's contents page, and only then reaches the viewer. No pointer to
 * that window is kept: it is looked up among the application's top-level widgets by object name,
 * so these functions belong on the GUI thread.
 */
#include "wizard/QuazleResources.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTextBrowser>

#include "common/AppLog.h"
#include "platform/ScreenFit.h"
#include "wizard/Dib.h"

namespace quazle {

namespace {

// A missing resource and an empty one both give an empty array, so callers test for emptiness
// only.
QByteArray resourceBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct BookFiles {
    const char* resources;  // below ":/help/"
    const char* contents;
};

BookFiles filesOf(HelpBook book) {
    return book == HelpBook::Scheduler ? BookFiles{"scheduler", "131172.html"} : BookFiles{"quazle", "index.html"};
}

// The help window is found by its name among the program's windows: one at a time, reused for the next page.
const QString kHelpWindowName = QStringLiteral("ZltHelpWindow");

bool showInViewer(const QUrl& url) {
    if (url.isEmpty() || !QFile::exists(QLatin1Char(':') + url.path())) return false;
    // A window opened beside a modal box would take no input: it belongs to the box then and closes with it.
    QWidget* modal = QApplication::activeModalWidget();
    QTextBrowser* viewer = HelpWindow();
    // Clearing the name first keeps HelpWindow() from finding the old viewer again; a new one is
    // then made under the current modal box, or without a parent when none is open.
    if (viewer && viewer->parentWidget() != modal) {
        viewer->setObjectName(QString());
        viewer->close();
        viewer = nullptr;
    }
    if (!viewer) {
        viewer = new QTextBrowser(modal);
        viewer->setObjectName(kHelpWindowName);
        // With a parent the viewer would be embedded in the box; this flag keeps it a window of
        // its own while the parent still owns it.
        viewer->setWindowFlag(Qt::Window);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setOpenExternalLinks(false);
        // Following a link inside a page changes the source without passing through here, so the
        // title is renewed from the signal too.
        QObject::connect(viewer, &QTextBrowser::sourceChanged, viewer,
                         [viewer] { viewer->setWindowTitle(viewer->documentTitle()); });
        viewer->resize(720, 560);
        zlt::keepOnScreen(viewer);
    }
    viewer->setSource(url);
    viewer->setWindowTitle(viewer->documentTitle());
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return true;
}

// Context 12 of the Quazle book gives path "/help/quazle/12.html", tested as
// ":/help/quazle/12.html" and returned as "qrc:/help/quazle/12.html".
QUrl pageUrl(HelpBook book, const QString& name) {
    const QString path = QStringLiteral("/help/%1/%2").arg(QLatin1String(filesOf(book).resources), name);
    if (!QFile::exists(QLatin1Char(':') + path)) return {};
    QUrl url;
    url.setScheme(QStringLiteral("qrc"));
    url.setPath(path);
    return url;
}

}  // namespace

QByteArray ResourceBitmap(int id) { return resourceBytes(QStringLiteral(":/bitmaps/%1.bmp").arg(id)); }

QIcon ResourceIcon(int id) {
    CDib dib;
    if (!dib.AttachBuffer(resourceBytes(QStringLiteral(":/icons/%1.bmp").arg(id)))) return {};
    return QIcon(QPixmap::fromImage(dib.CreateBitmap()));
}

QUrl HelpPageUrl(unsigned contextId, HelpBook book) {
    if (contextId == 0) return {};
    return pageUrl(book, QStringLiteral("%1.html").arg(contextId));
}

QUrl HelpContentsUrl(HelpBook book) { return pageUrl(book, QLatin1String(filesOf(book).contents)); }

QTextBrowser* HelpWindow() {
    // A closed window waits for its deletion: it is not shown again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* viewer = qobject_cast<QTextBrowser*>(w);
            viewer && viewer->isVisible() && viewer->objectName() == kHelpWindowName)
            return viewer;
    return nullptr;
}

bool OpenHelp(unsigned contextId, HelpBook book) {
    QUrl url = HelpPageUrl(contextId, book);
    // Context 0 and an id without a page both arrive here empty and open the contents.
    if (url.isEmpty()) url = HelpContentsUrl(book);
    if (showInViewer(url)) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO, "Help for context %u: %s", contextId, url.toString());
        return true;
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The help for context %u could not be shown", contextId);
    return false;
}

}  // namespace quazle
