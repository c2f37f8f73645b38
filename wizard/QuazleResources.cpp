#include "wizard/QuazleResources.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include "common/AppLog.h"
#include "platform/Folders.h"
#include "platform/SafeFile.h"
#include "wizard/Dib.h"

namespace quazle {

namespace {

QByteArray resourceBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies a help page out of the program into the data folder's "help" folder; the file URL of the copy.
QUrl extractPage(const QString& name) {
    const QByteArray page = resourceBytes(QStringLiteral(":/help/") + name);
    if (page.isEmpty()) return {};
    const QString folder = zlt::Folders::dataFile(QStringLiteral("help"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile existing(path);
    if (!(existing.open(QIODevice::ReadOnly) && existing.readAll() == page)) {
        if (!zlt::writeFileAtomically(path, page)) return {};
    }
    return QUrl::fromLocalFile(path);
}

}  // namespace

QByteArray ResourceBitmap(int id) { return resourceBytes(QStringLiteral(":/bitmaps/%1.bmp").arg(id)); }

QIcon ResourceIcon(int id) {
    CDib dib;
    if (!dib.AttachBuffer(resourceBytes(QStringLiteral(":/icons/%1.bmp").arg(id)))) return {};
    return QIcon(QPixmap::fromImage(dib.CreateBitmap()));
}

QUrl HelpPageUrl(unsigned contextId) {
    if (contextId == 0) return {};
    // Every page links to the contents, so the contents go along.
    extractPage(QStringLiteral("index.html"));
    return extractPage(QStringLiteral("%1.html").arg(contextId));
}

QUrl HelpContentsUrl() { return extractPage(QStringLiteral("index.html")); }

bool OpenHelp(unsigned contextId) {
    QUrl url = HelpPageUrl(contextId);
    if (url.isEmpty() || !QDesktopServices::openUrl(url)) {
        url = HelpContentsUrl();
        if (url.isEmpty() || !QDesktopServices::openUrl(url)) {
            zlt::WriteLog(zlt::GetAppLog(), zlt::LOG_ERROR, "The help for context %u could not be opened", contextId);
            return false;
        }
    }
    return true;
}

}  // namespace quazle
