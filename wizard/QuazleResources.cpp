#include "wizard/QuazleResources.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTextBrowser>

#include "common/AppLog.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "platform/ScreenFit.h"
#include "wizard/Dib.h"

namespace quazle {

namespace {

QByteArray resourceBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct BookFiles {
    const char* resources;  // below ":/help/"
    const char* folder;     // in the data folder
    const char* contents;
};

BookFiles filesOf(HelpBook book) {
    return book == HelpBook::Scheduler ? BookFiles{"scheduler", "ZltQzScheduler-help", "131172.html"}
                                       : BookFiles{"quazle", "ZltQuazle-help", "index.html"};
}

// Writes every page of the book into its folder (a page already there as it should be is left alone) and returns
// the folder; empty when a page could not be written. A folder this call made and could not fill is removed.
QString writeBook(HelpBook book) {
    const BookFiles files = filesOf(book);
    const QDir source(QStringLiteral(":/help/") + QLatin1String(files.resources));
    const QString folder = HelpFolder(book);
    const bool existed = QDir(folder).exists();
    if (!QDir().mkpath(folder)) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The help folder %s cannot be made", folder);
        return {};
    }
    for (const QString& name : source.entryList(QDir::Files)) {
        const QByteArray page = resourceBytes(source.filePath(name));
        const QString path = QDir(folder).filePath(name);
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == page) continue;
        existing.close();
        QString error;
        if (!zlt::writeFileAtomically(path, page, &error)) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The help page %s cannot be written: %s", path, error);
            if (!existed) QDir(folder).removeRecursively();
            return {};
        }
    }
    return folder;
}

// The program's own help window: one at a time, reused for the next page.
QPointer<QTextBrowser> g_viewer;

bool showInViewer(const QUrl& url) {
    if (!url.isLocalFile() || !QFile::exists(url.toLocalFile())) return false;
    // A window opened beside a modal box would take no input: it belongs to the box then and closes with it.
    QWidget* modal = QApplication::activeModalWidget();
    if (g_viewer && g_viewer->parentWidget() != modal) g_viewer->close();
    if (!g_viewer) {
        g_viewer = new QTextBrowser(modal);
        g_viewer->setWindowFlag(Qt::Window);
        g_viewer->setAttribute(Qt::WA_DeleteOnClose);
        g_viewer->setOpenExternalLinks(false);
        QObject::connect(g_viewer, &QTextBrowser::sourceChanged, g_viewer,
                         [viewer = g_viewer.data()] { viewer->setWindowTitle(viewer->documentTitle()); });
        g_viewer->resize(720, 560);
        zlt::keepOnScreen(g_viewer);
    }
    g_viewer->setSource(url);
    g_viewer->setWindowTitle(g_viewer->documentTitle());
    g_viewer->show();
    g_viewer->raise();
    g_viewer->activateWindow();
    return true;
}

QUrl pageUrl(HelpBook book, const QString& name) {
    if (!QFile::exists(QStringLiteral(":/help/%1/%2").arg(QLatin1String(filesOf(book).resources), name))) return {};
    const QString folder = writeBook(book);
    return folder.isEmpty() ? QUrl() : QUrl::fromLocalFile(QDir(folder).filePath(name));
}

}  // namespace

QByteArray ResourceBitmap(int id) { return resourceBytes(QStringLiteral(":/bitmaps/%1.bmp").arg(id)); }

QIcon ResourceIcon(int id) {
    CDib dib;
    if (!dib.AttachBuffer(resourceBytes(QStringLiteral(":/icons/%1.bmp").arg(id)))) return {};
    return QIcon(QPixmap::fromImage(dib.CreateBitmap()));
}

QString HelpFolder(HelpBook book) { return zlt::Folders::dataFile(QLatin1String(filesOf(book).folder)); }

QUrl HelpPageUrl(unsigned contextId, HelpBook book) {
    if (contextId == 0) return {};
    return pageUrl(book, QStringLiteral("%1.html").arg(contextId));
}

QUrl HelpContentsUrl(HelpBook book) { return pageUrl(book, QLatin1String(filesOf(book).contents)); }

bool OpenHelp(unsigned contextId, HelpBook book) {
    return OpenHelp(contextId, book, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

bool OpenHelp(unsigned contextId, HelpBook book, const std::function<bool(const QUrl&)>& desktopOpen) {
    QUrl url = HelpPageUrl(contextId, book);
    if (!url.isEmpty() && desktopOpen(url)) return true;
    const QUrl contents = HelpContentsUrl(book);
    if (!contents.isEmpty() && desktopOpen(contents)) return true;
    // A desktop without a program for web pages: the program shows the page itself rather than nothing at all.
    if (url.isEmpty()) url = contents;
    if (showInViewer(url)) {
        zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_INFO,
                      "The desktop could not open the help for context %u; the "
                      "program shows it in its own window",
                      contextId);
        return true;
    }
    zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The help for context %u could not be opened", contextId);
    return false;
}

}  // namespace quazle
