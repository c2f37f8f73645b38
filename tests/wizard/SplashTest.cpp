// The splash window, the help pages and the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QUrl>

#include "UrlCatcher.h"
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

namespace {

// The help window's page: its resource path ("/help/<program>/<page>").
QString shownPage() {
    QTextBrowser* viewer = HelpWindow();
    return viewer && viewer->isVisible() ? viewer->source().path() : QString();
}

QList<QTextBrowser*> visibleViewers() {
    QList<QTextBrowser*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* viewer = qobject_cast<QTextBrowser*>(w); viewer && viewer->isVisible()) out << viewer;
    return out;
}

}  // namespace

// Help shows the page of its context, or the contents for a context without one, in the program's own window,
// whole on the screen, with working links; a second Help press reuses that window rather than stacking another.
TEST(Help, PageOfAContextOrTheContentsInTheProgramsOwnWindow) {
    const struct {
        unsigned context;
        HelpBook book;
        const char* page;
    } cases[] = {
        {0x20000 + 359, HelpBook::Quazle, "/help/quazle/131431.html"},  // 0x20000 plus the page's dialog id
        {0x20000 + 999, HelpBook::Quazle, "/help/quazle/index.html"},   // no page: the contents
        {0, HelpBook::Quazle, "/help/quazle/index.html"},
        {0, HelpBook::Scheduler, "/help/scheduler/131172.html"},  // the other program's contents, its own pages
    };
    QPointer<QTextBrowser> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(OpenHelp(c.context, c.book));
        EXPECT_EQ(shownPage(), QLatin1String(c.page));
        EXPECT_EQ(visibleViewers().size(), 1);
        if (!first) first = HelpWindow();
        EXPECT_EQ(HelpWindow(), first.data()) << "one window, reused";
        EXPECT_FALSE(HelpWindow()->toPlainText().trimmed().isEmpty());
    }
    ASSERT_TRUE(OpenHelp(0x20000 + 359));
    QTextBrowser* viewer = HelpWindow();
    EXPECT_EQ(viewer->windowTitle(), "Sensor and Transmitter Configuration");
    EXPECT_TRUE(viewer->toPlainText().contains("calibration factors"));
    QApplication::processEvents();
    EXPECT_TRUE(zlt::test::partsOffScreen(viewer).isEmpty())
        << zlt::test::partsOffScreen(viewer).join('\n').toStdString();
    viewer->setSource(QUrl(QStringLiteral("index.html")));  // the page's link to the contents
    EXPECT_TRUE(viewer->source().toString().endsWith("index.html"));
    EXPECT_FALSE(viewer->toPlainText().trimmed().isEmpty());
    EXPECT_NE(viewer->windowTitle(), "Sensor and Transmitter Configuration");
    viewer->close();
    QApplication::processEvents();
    EXPECT_TRUE(visibleViewers().isEmpty());
}

// A desktop whose opener reports success but shows nothing (as root no browser runs) must not swallow the help: the
// desktop is not asked, and the page is in the program's own window.
TEST(Help, ADesktopThatWouldTakeThePageDoesNotGetIt) {
    quazle::test::UrlCatcher desktop;
    ASSERT_TRUE(OpenHelp(0x20000 + 359));
    EXPECT_TRUE(desktop.urls.isEmpty());
    EXPECT_EQ(shownPage(), QStringLiteral("/help/quazle/131431.html"));
    HelpWindow()->close();
    QApplication::processEvents();
}

// Every link of every page of each program leads to a page of that program.
TEST(Help, EveryLinkLeadsToAPageOfTheSameProgram) {
    const struct {
        const char* resources;
        const char* otherContents;  // the other program's contents page, which must not be here
    } books[] = {
        {":/help/quazle", "131172.html"},
        {":/help/scheduler", "index.html"},
    };
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    for (const auto& b : books) {
        SCOPED_TRACE(b.resources);
        const QDir folder(QLatin1String(b.resources));
        const QStringList pages = folder.entryList(QDir::Files);
        EXPECT_FALSE(pages.contains(QLatin1String(b.otherContents)));
        int links = 0;
        for (const QString& name : pages) {
            QFile page(folder.filePath(name));
            ASSERT_TRUE(page.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(page.readAll());
            for (auto it = href.globalMatch(text); it.hasNext(); ++links) {
                const QString target = it.next().captured(1);
                EXPECT_TRUE(QFile::exists(folder.filePath(target)))
                    << name.toStdString() << " -> " << target.toStdString();
            }
        }
        EXPECT_GT(links, 3);
    }
}

TEST(MainDialog, OffersTheAboutBoxFromItsWindowMenu) {
    CZltQuazleDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Quazle v2.4");
    EXPECT_TRUE(dialog.HasAboutItem());
    ASSERT_EQ(dialog.actions().size(), 1);
    EXPECT_EQ(dialog.actions()[0]->text(), "About Quazle...");
}
