// The splash window, the help pages and the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>
#include <cerrno>

#include "UrlCatcher.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"
#include "tests/support/WidgetAudit.h"
#include "wizard/AboutDlg.h"
#include "wizard/Dib.h"
#include "wizard/QuazleResources.h"
#include "wizard/SplashWnd.h"

using namespace quazle;

TEST(Splash, PictureByColourCount) {
    struct Case {
        int planes;
        int bits;
        int picture;
    };
    const Case cases[] = {
        {1, 8, IDB_SPLASH_256}, {1, 4, IDB_SPLASH_SIZE}, {4, 1, IDB_SPLASH_SIZE}, {1, 1, IDB_SPLASH},
        {1, 16, IDB_SPLASH},    {1, 24, IDB_SPLASH},     {1, 32, IDB_SPLASH},  // 2^32 wraps to 1 colour
        {2, 16, IDB_SPLASH},
    };
    for (const Case& c : cases) EXPECT_EQ(CSplashWnd::PictureIdForDisplay(c.planes, c.bits), c.picture);
}

TEST(Splash, ShownOnceWhenEnabledAndHiddenSafely) {
    CSplashWnd::HideSplashScreen();  // nothing to hide: nothing happens
    CSplashWnd::EnableSplashScreen(false);
    CSplashWnd::ShowSplashScreen();
    EXPECT_EQ(CSplashWnd::current(), nullptr);

    CSplashWnd::EnableSplashScreen(true);
    CSplashWnd::ShowSplashScreen();
    CSplashWnd* shown = CSplashWnd::current();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    CDib sizer;
    ASSERT_TRUE(sizer.AttachBuffer(ResourceBitmap(IDB_SPLASH_SIZE)));
    EXPECT_EQ(shown->size(), sizer.GetDimensions() + QSize(10, 10));
    EXPECT_FALSE(shown->picture().IsEmpty());
    EXPECT_EQ(shown->pictureId(), IDB_SPLASH);  // the offscreen display has 32 bits a pixel
    CSplashWnd::ShowSplashScreen();             // a second one is not made
    EXPECT_EQ(CSplashWnd::current(), shown);
    const QImage painted = shown->grab().toImage();
    EXPECT_NE(painted.pixel(painted.width() / 2, painted.height() / 2), painted.pixel(1, 1));
    CSplashWnd::HideSplashScreen();
    EXPECT_EQ(CSplashWnd::current(), nullptr);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible(); }));
}

TEST(Help, PageOfAContextOrTheContents) {
    quazle::test::UrlCatcher catcher;
    // The pages' context ids: 0x20000 plus the page's dialog id.
    EXPECT_TRUE(OpenHelp(0x20000 + 359));
    EXPECT_TRUE(OpenHelp(0x20000 + 999));  // no page: the contents
    EXPECT_TRUE(OpenHelp(0));
    ASSERT_EQ(catcher.urls.size(), 3);
    EXPECT_TRUE(catcher.urls[0].toLocalFile().endsWith("help/131431.html"));
    EXPECT_TRUE(catcher.urls[1].toLocalFile().endsWith("help/index.html"));
    EXPECT_TRUE(catcher.urls[2].toLocalFile().endsWith("help/index.html"));
    QFile page(catcher.urls[0].toLocalFile());
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.readAll().contains("Sensor and Transmitter Configuration"));
    EXPECT_TRUE(QFile::exists(catcher.urls[1].toLocalFile()));  // its link to the contents works
}

// A desktop with no program for web pages: Help shows the page in the program's own window, whole on the screen,
// with working links, and a second Help press reuses that window rather than stacking another.
TEST(Help, WithoutADesktopBrowserTheProgramShowsThePageItself) {
    const auto refuse = [](const QUrl&) { return false; };
    const auto viewers = [] {
        QList<QTextBrowser*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* viewer = qobject_cast<QTextBrowser*>(w); viewer && viewer->isVisible()) out << viewer;
        return out;
    };
    ASSERT_TRUE(OpenHelp(0x20000 + 359, HelpBook::Quazle, refuse));
    ASSERT_EQ(viewers().size(), 1);
    QPointer<QTextBrowser> viewer = viewers().first();
    EXPECT_TRUE(viewer->source().toLocalFile().endsWith("help/131431.html"));
    EXPECT_EQ(viewer->windowTitle(), "Sensor and Transmitter Configuration");
    EXPECT_TRUE(viewer->toPlainText().contains("calibration factors"));
    QApplication::processEvents();
    EXPECT_TRUE(zlt::test::partsOffScreen(viewer).isEmpty())
        << zlt::test::partsOffScreen(viewer).join('\n').toStdString();

    viewer->setSource(QUrl(QStringLiteral("index.html")));  // the page's link to the contents
    EXPECT_TRUE(viewer->source().toString().endsWith("index.html"));
    EXPECT_FALSE(viewer->toPlainText().trimmed().isEmpty());
    EXPECT_NE(viewer->windowTitle(), "Sensor and Transmitter Configuration");

    ASSERT_TRUE(OpenHelp(0, HelpBook::Scheduler, refuse));  // the other program's contents, in the same window
    EXPECT_EQ(viewers(), QList<QTextBrowser*>{viewer.data()});
    EXPECT_TRUE(viewer->source().toLocalFile().endsWith("ZltQzScheduler-help/131172.html"));
    viewer->close();
    QApplication::processEvents();
    EXPECT_TRUE(viewers().isEmpty());

    // A desktop that takes the page gets it, and the program opens no window of its own.
    QList<QUrl> taken;
    EXPECT_TRUE(OpenHelp(0x20000 + 359, HelpBook::Quazle, [&taken](const QUrl& url) {
        taken << url;
        return true;
    }));
    EXPECT_EQ(taken.size(), 1);
    EXPECT_TRUE(viewers().isEmpty());
}

// Each program's help is written out whole at its first Help press, into a folder of its own: every link of every
// page leads to a page that is there, and neither folder holds the other program's pages.
TEST(Help, EveryLinkWorksFromTheFirstPressAndEachProgramHasItsOwnPages) {
    const struct {
        HelpBook book;
        unsigned context;
        const char* resources;
        const char* otherContents;  // the other program's contents page, which must not be here
    } books[] = {
        {HelpBook::Quazle, 0x20000 + 359, ":/help/quazle", "131172.html"},
        {HelpBook::Scheduler, 0x20000 + 131, ":/help/scheduler", "index.html"},
    };
    EXPECT_NE(HelpFolder(HelpBook::Quazle), HelpFolder(HelpBook::Scheduler));
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    for (const auto& b : books) {
        SCOPED_TRACE(b.resources);
        const QString folder = HelpFolder(b.book);
        QDir(folder).removeRecursively();
        const QUrl url = HelpPageUrl(b.context, b.book);
        ASSERT_FALSE(url.isEmpty());
        EXPECT_EQ(QFileInfo(url.toLocalFile()).absolutePath(), QFileInfo(folder).absoluteFilePath());
        const QStringList pages = QDir(folder).entryList(QDir::Files);
        EXPECT_EQ(pages, QDir(QLatin1String(b.resources)).entryList(QDir::Files));
        EXPECT_FALSE(pages.contains(QLatin1String(b.otherContents)));
        int links = 0;
        for (const QString& name : pages) {
            QFile page(QDir(folder).filePath(name));
            ASSERT_TRUE(page.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(page.readAll());
            for (auto it = href.globalMatch(text); it.hasNext(); ++links) {
                const QString target = it.next().captured(1);
                EXPECT_TRUE(QFile::exists(QDir(folder).filePath(target)))
                    << name.toStdString() << " -> " << target.toStdString();
            }
        }
        EXPECT_GT(links, 3);
    }
}

// Pages that cannot be written open nothing and leave no empty folder behind.
TEST(Help, PagesThatCannotBeWrittenLeaveNoEmptyFolder) {
    const QString folder = HelpFolder(HelpBook::Scheduler);
    QDir(folder).removeRecursively();
    zlt::setSafeFileWriteHookForTest([](int, const char*, unsigned long) -> long {
        errno = ENOSPC;
        return -1;
    });
    const QUrl url = HelpContentsUrl(HelpBook::Scheduler);
    zlt::setSafeFileWriteHookForTest(nullptr);
    EXPECT_TRUE(url.isEmpty());
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_FALSE(HelpContentsUrl(HelpBook::Scheduler).isEmpty());
}

TEST(MainDialog, OffersTheAboutBoxFromItsWindowMenu) {
    CZltQuazleDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Quazle v2.4");
    EXPECT_TRUE(dialog.HasAboutItem());
    ASSERT_EQ(dialog.actions().size(), 1);
    EXPECT_EQ(dialog.actions()[0]->text(), "About Quazle...");
}
