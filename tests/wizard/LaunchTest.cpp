// The launch in this process: the launch text, every way a launch can end, the guard against a second launch, a
// launch that comes before the frame, and what exit does with the threads still running.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <thread>

#include "LaunchFixture.h"
#include "platform/AppContext.h"
#include "platform/Registry.h"
#include "procedure/CThread.h"
#include "wizard/PlivonLaunchInterface.h"
#include "wizard/ZltMsgBoxTemplate.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

TEST(LaunchText, ElementsAreReadExactlyAsWritten) {
    struct Case {
        const char* text;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"<KRVTAG>FT-1</KRVTAG>", "KRVTAG", "FT-1"},
        {"<A>x</A><KRVTAG> a &amp; b </KRVTAG>", "KRVTAG", " a &amp; b "},  // no unescaping, blanks kept
        {"<KRVTAG></KRVTAG>", "KRVTAG", ""},
        {"</KRVTAG>FT-1<KRVTAG>", "KRVTAG", ""},  // closing before opening
        {"<krvtag>FT-1</krvtag>", "KRVTAG", ""},  // other letter case
        {"<KRVTAG>FT-1", "KRVTAG", ""},           // never closed
        {"<KRVTAG>one</KRVTAG><KRVTAG>two</KRVTAG>", "KRVTAG", "one"},
        {"<KRVTAG x=\"1\">FT-1</KRVTAG>", "KRVTAG", ""},  // no attributes
        {"", "KRVTAG", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMainFrame::getInfoFromXML(QString::fromUtf8(c.text), QString::fromLatin1(c.name)),
                  QString::fromUtf8(c.expected))
            << c.text;
}

TEST(LaunchText, DerivedValues) {
    struct Case {
        QString moniker;
        QString revision;
        QString protocol;
        QString dataItemName;
        int revisionNumber;
        int protocolCode;
    };
    const Case cases[] = {
        {"/DeviceID/HART-101", "7a", "HART", "HART-101", 7, PROTOCOL_HART},
        {"0123456789", "abc", "FF", "", 0, PROTOCOL_FF},  // ten characters: no data item name
        {"0123456789X", " -3", "hart", "X", -3, PROTOCOL_HART},
        {QString(), QString(), "Fieldbus", "", 0, PROTOCOL_HART},
        {"/DeviceID/FF-202", "99999999999", "FF", "FF-202", std::numeric_limits<int>::max(), PROTOCOL_FF},
    };
    for (const Case& c : cases) {
        QString text;
        if (!c.moniker.isNull()) text += "<OPCMONIKER>" + c.moniker + "</OPCMONIKER>";
        if (!c.revision.isNull()) text += "<DEVICE_REVISION>" + c.revision + "</DEVICE_REVISION>";
        text += "<PROTOCOL>" + c.protocol + "</PROTOCOL>";
        const LaunchValues v = CMainFrame::ReadLaunchValues(text);
        EXPECT_EQ(v.deviceId, c.moniker.isNull() ? QString() : c.moniker) << text.toStdString();
        EXPECT_EQ(v.dataItemName, c.dataItemName) << text.toStdString();
        EXPECT_EQ(v.deviceRevision, c.revisionNumber) << text.toStdString();
        EXPECT_EQ(CZltQuazleApp::protocolOf(v.protocolText), c.protocolCode) << text.toStdString();
    }
}

TEST(CommandLine, MergeSwitchAndLoggedValues) {
    struct Case {
        QStringList args;
        bool merge;
        const char* device;
        const char* server;
    };
    const Case cases[] = {
        {{"mergedb"}, true, "", ""},
        {{"/MergeDB"}, true, "", ""},
        {{"-MERGEDB"}, true, "", ""},
        {{"--mergedb"}, false, "", ""},
        {{"mergedbx"}, false, "", ""},
        {{"dDEV-7"}, false, "DEV-7", ""},
        {{"sPLANT"}, false, "", "PLANT"},
        {{"-dsrv"}, false, "srv", "rv"},  // the rest after "d" is examined again for "s"
        {{"/Unregister", "-Embedding"}, false, "", ""},
    };
    for (const Case& c : cases) {
        ScopedTestAppContext keep;  // the application object installs itself as the context
        CZltQuazleApp app;
        CWizCommandLineInfo info;
        app.ParseCommandLine(c.args, info);
        EXPECT_EQ(app.IsMergeRequested(), c.merge) << c.args.join(' ').toStdString();
        EXPECT_EQ(info.m_strDeviceID, QString::fromLatin1(c.device)) << c.args.join(' ').toStdString();
        EXPECT_EQ(info.m_strServerName, QString::fromLatin1(c.server)) << c.args.join(' ').toStdString();
    }
}

TEST(StartUp, LogLevelFromTheRegistry) {
    const QString key = QStringLiteral("SOFTWARE\\Vantrel Systems\\Korvane\\PLIVON\\Operations\\Quazle");
    QFile::remove(Registry::filePath());
    EXPECT_EQ(CZltQuazleApp::ReadLogLevel(), LOG_INFO);  // key missing
    RegistryKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key), ERROR_SUCCESS);
    EXPECT_EQ(CZltQuazleApp::ReadLogLevel(), LOG_DEBUG_MAX);  // value missing
    ASSERT_EQ(k.SetDWORDValue("LogLevel", 2), ERROR_SUCCESS);
    EXPECT_EQ(CZltQuazleApp::ReadLogLevel(), 2);
    ASSERT_EQ(k.SetStringValue("LogLevel", "not a number"), ERROR_SUCCESS);
    EXPECT_EQ(CZltQuazleApp::ReadLogLevel(), LOG_DEBUG_MAX);  // unreadable
    // A value out of range reaches the log, which keeps its level.
    ASSERT_EQ(k.SetDWORDValue("LogLevel", 9), ERROR_SUCCESS);
    CAppLog log(LOG_INFO);
    log.SetLogLevel(CZltQuazleApp::ReadLogLevel());
    EXPECT_EQ(log.GetLogLevel(), LOG_INFO);
    EXPECT_EQ(CZltQuazleApp::ReadLanguage(), 1033);  // the English table says "LANG-ENU"
}

TEST_F(LaunchFixture, GoodLaunchRunsTheSheetWithTheDeviceAndEnds) {
    launch(launchText("HART-101"));
    EXPECT_EQ(prompts.count(), 0) << promptTexts().join('|').toStdString();
    EXPECT_EQ(sheet.count, 1);
    EXPECT_EQ(sheet.deviceId, plant::Plant::deviceMoniker("HART-101"));
    EXPECT_EQ(sheet.protocol, PROTOCOL_HART);
    EXPECT_FALSE(sheet.itk);
    EXPECT_FALSE(sheet.transmitterName.isEmpty());
    EXPECT_TRUE(sheet.databaseOpen);
    EXPECT_TRUE(app->IsServerStarted());
    EXPECT_FALSE(app->GetMainFrame()->IsLaunchRunning());
}

TEST_F(LaunchFixture, FieldbusOfRevisionSevenRunsInTestKitMode) {
    launch(launchText("FF-202", "FF", "7"));
    EXPECT_EQ(prompts.count(), 0) << promptTexts().join('|').toStdString();
    ASSERT_EQ(sheet.count, 1);
    EXPECT_EQ(sheet.protocol, PROTOCOL_FF);
    EXPECT_TRUE(sheet.itk);
}

TEST_F(LaunchFixture, EachFailureShowsItsMessageAndEndsTheLaunch) {
    struct Case {
        const char* name;
        std::function<void(LaunchFixture&)> arrange;
        QString text;
        unsigned expectedText;
        std::uint32_t expectedIcon;
        const char* reason = nullptr;  // the second line, where the message has one
    };
    const Case cases[] = {
        {"database",
         [](LaunchFixture&) {
             // The results file is not a database.
             QFile f(resolveDataSource(LoadString(IDS_DATA_SOURCE_NAME)));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(QByteArray(4096, 'x'));
         },
         launchText("HART-101"), IDS_DB_OPEN_FAILED, 0, "not a results database"},
        {"empty results file",
         [](LaunchFixture&) {
             QFile f(resolveDataSource(LoadString(IDS_DATA_SOURCE_NAME)));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         launchText("HART-101"), IDS_DB_OPEN_FAILED, 0, "has no version table; it is not a results database"},
        {"no server object", [](LaunchFixture& f) { f.app->SetProxyServer(nullptr); }, launchText("HART-101"),
         IDS_SERVER_START_FAILED, 0},
        {"server will not start",
         [](LaunchFixture& f) {
             plant::FaultSpec fault;
             fault.kind = plant::FaultKind::StartFailure;
             f.plant->injectFault(fault);
         },
         launchText("HART-101"), IDS_SERVER_START_FAILED, MB_ICONERROR},
        {"older core processor", [](LaunchFixture&) {}, launchText("HART-191"), IDS_CORE_NOT_SUPPORTED, 0},
        {"unknown transmitter", [](LaunchFixture&) {}, launchText("HART-999"), IDS_DEVICE_CONNECT_FAILED, 0},
        // Reached, but of a model the program does not know: the text stays, its second line says why.
        {"unsupported model", [](LaunchFixture&) {}, launchText("HART-190"), IDS_DEVICE_CONNECT_FAILED, 0,
         "unsupported device type"},
        {"no moniker", [](LaunchFixture&) {}, launchText(QString()), IDS_DEVICE_CONNECT_FAILED, 0},
        {"moniker in other letter case", [](LaunchFixture&) {},
         QString(launchText("HART-101")).replace("OPCMONIKER", "OpcMoniker"), IDS_DEVICE_CONNECT_FAILED, 0},
        {"moniker's tags reversed", [](LaunchFixture&) {},
         "</OPCMONIKER>/DeviceID/HART-101<OPCMONIKER><PROTOCOL>HART</PROTOCOL>", IDS_DEVICE_CONNECT_FAILED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a fresh application, plant and results file.
        TearDown();
        plant->clearFaults();
        QFile::remove(resolveDataSource(LoadString(IDS_DATA_SOURCE_NAME)));
        SetUp();
        ScriptedPromptService casePrompts;
        PromptService::install(&casePrompts);
        sheet = {};
        c.arrange(*this);
        launch(c.text);
        EXPECT_EQ(sheet.count, 0);
        const auto requests = casePrompts.requests();
        ASSERT_EQ(requests.size(), 1u);
        const QStringList lines = requests[0].text.split(QLatin1Char('\n'));
        EXPECT_EQ(lines[0], LoadString(c.expectedText));
        if (c.reason) {
            ASSERT_EQ(lines.size(), 2) << requests[0].text.toStdString();
            EXPECT_TRUE(lines[1].contains(QLatin1String(c.reason))) << lines[1].toStdString();
            if (c.expectedText == IDS_DB_OPEN_FAILED) {
                EXPECT_TRUE(lines[1].contains(resolveDataSource(LoadString(IDS_DATA_SOURCE_NAME))))
                    << lines[1].toStdString();
            }
        } else {
            EXPECT_EQ(lines.size(), 1) << requests[0].text.toStdString();
        }
        EXPECT_EQ(requests[0].caption, LoadString(IDS_APP_NAME));
        EXPECT_EQ(requests[0].type & 0xF0, c.expectedIcon);
        EXPECT_TRUE(requests[0].type & MB_SETFOREGROUND);
        EXPECT_EQ(app->GetConnectedTransmitter(), nullptr);
        EXPECT_FALSE(app->GetMainFrame()->IsLaunchRunning());
        EXPECT_EQ(app->GetMainFrame()->LaunchesHandled(), 1);
        PromptService::install(&prompts);
    }
}

// The results file on a disk without room left: SQLite says "disk I/O error" as it makes its side files, and the
// user is told the disk is full, and where.
TEST_F(LaunchFixture, OnAFullDiskTheDatabaseFailureSaysTheDiskIsFull) {
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    if (::geteuid() != 0 || ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString source = LoadString(IDS_DATA_SOURCE_NAME);
    const QString odbcIni = Folders::configFile(QStringLiteral("odbc.ini"));
    struct Restore {
        QByteArray folder;
        QString odbcIni;
        ~Restore() {
            QFile::remove(odbcIni);
            ::umount2(folder.constData(), MNT_DETACH);
        }
    } restore{folder, odbcIni};
    const QString file = QDir(dir.path()).filePath(QStringLiteral("results.db"));
    ASSERT_TRUE(QFile::copy(resolveDataSource(source), file));
    {
        QFile ini(odbcIni);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[%1]\nDatabase=%2\n").arg(source, file).toUtf8());
    }
    ASSERT_EQ(resolveDataSource(source), file);
    {
        QFile filler(QDir(dir.path()).filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) {
        }
        while (filler.write("f", 1) > 0) {
        }
    }
    launch(launchText("HART-101"));
    EXPECT_EQ(sheet.count, 0);
    const auto requests = prompts.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QStringList lines = requests[0].text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], LoadString(IDS_DB_OPEN_FAILED));
    EXPECT_TRUE(requests[0].text.contains(QStringLiteral("The disk is full: there is no room left in the folder %1")
                                              .arg(QDir::toNativeSeparators(dir.path()))))
        << requests[0].text.toStdString();
}

TEST_F(LaunchFixture, SecondLaunchIsRefusedAndLeavesTheFirstIntact) {
    int secondHandled = 0;
    duringSheet = [&] {
        // The host calls again while the wizard runs; the nested loop delivers it.
        const int before = app->GetMainFrame()->LaunchesHandled();
        PostMessage(app->GetMainFrame()->hwnd(), WM_LAUNCH_PLIVON, 0, 0,
                    makePayload<QString>(launchText("HART-102", "HART", "1", "FT-102")));
        zlt::test::pumpUntil([&] { return app->GetMainFrame()->LaunchesHandled() > before; }, 5000);
        secondHandled = app->GetMainFrame()->LaunchesHandled() - before;
        EXPECT_TRUE(app->GetMainFrame()->IsLaunchRunning());
        EXPECT_EQ(app->GetDeviceID(), plant::Plant::deviceMoniker("HART-101"));
    };
    launch(launchText("HART-101"));
    EXPECT_EQ(secondHandled, 1);
    EXPECT_EQ(sheet.count, 1);
    const auto requests = prompts.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The notice names the meter the wizard verifies, and the one refused.
    EXPECT_EQ(requests[0].text, LoadString(IDS_ALREADY_RUNNING) +
                                    QStringLiteral("\nIt is verifying FT-101. Close its wizard, then verify FT-102."));
    EXPECT_EQ(requests[0].caption, LoadString(IDS_QUAZLE));

    // One process serves one launch: a later one is refused too.
    duringSheet = nullptr;
    launch(launchText("HART-102"));
    EXPECT_EQ(sheet.count, 1);
    EXPECT_EQ(prompts.count(), 2);
}

// The host calls again and again while the wizard runs and the first "already running" notice is open: the
// notice's own loop delivers the calls, each is answered at once, and no second notice opens inside the first.
TEST_F(LaunchFixture, LaunchFloodWhileTheNoticeIsOpenShowsOneNotice) {
    constexpr int kFlood = 300;
    int handledDuringNotice = 0;
    int handledAfter = 0;
    prompts.setResponder([&](const PromptRequest&) -> std::optional<int> {
        // Only the first notice floods (the request is counted before it is answered); a nested one, the fault,
        // would just take its own calls.
        if (prompts.count() > 1) {
            QCoreApplication::sendPostedEvents();
            return std::nullopt;
        }
        const int before = app->GetMainFrame()->LaunchesHandled();
        for (int i = 0; i < kFlood; ++i)
            PostMessage(app->GetMainFrame()->hwnd(), WM_LAUNCH_PLIVON, 0, 0,
                        makePayload<QString>(launchText("HART-102")));
        // As a modal box's loop would.
        zlt::test::pumpUntil([&] { return app->GetMainFrame()->LaunchesHandled() >= before + kFlood; }, 20000);
        handledDuringNotice = app->GetMainFrame()->LaunchesHandled() - before;
        return std::nullopt;
    });
    duringSheet = [&] {
        const int before = app->GetMainFrame()->LaunchesHandled();
        PostMessage(app->GetMainFrame()->hwnd(), WM_LAUNCH_PLIVON, 0, 0, makePayload<QString>(launchText("HART-102")));
        zlt::test::pumpUntil([&] { return app->GetMainFrame()->LaunchesHandled() >= before + 1 + kFlood; }, 20000);
        handledAfter = app->GetMainFrame()->LaunchesHandled() - before;
        EXPECT_EQ(app->GetDeviceID(), plant::Plant::deviceMoniker("HART-101"));
    };
    launch(launchText("HART-101"));
    EXPECT_EQ(handledDuringNotice, kFlood);
    EXPECT_EQ(handledAfter, kFlood + 1);
    EXPECT_EQ(prompts.count(), 1);
    EXPECT_EQ(sheet.count, 1);

    // Once the notice is closed, the next refused launch shows one again.
    prompts.setResponder({});
    duringSheet = nullptr;
    launch(launchText("HART-102"));
    EXPECT_EQ(prompts.count(), 2);
}

TEST_F(LaunchFixture, GuardHeldByAnotherProcessRefusesAndOneLeftByACrashIsTakenOver) {
    const QString lockPath = QDir(m_runtime.path()).filePath("RuruZidAV.lock");
    const auto writeLock = [&](qint64 pid, const QString& appName) {
        QFile f(lockPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("%1\n%2\n%3\n").arg(pid).arg(appName, QSysInfo::machineHostName()).toUtf8());
    };
    // A live holder: the process that started this test (no child is started, so the thread checker can run it).
    const qint64 parent = ::getppid();
    const QString parentName = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(parent))).fileName();
    writeLock(parent, parentName);
    launch(launchText("HART-101"));
    EXPECT_EQ(sheet.count, 0);
    ASSERT_EQ(prompts.count(), 1);
    EXPECT_EQ(prompts.requests()[0].text, LoadString(IDS_ALREADY_RUNNING));

    // A holder that is gone without freeing the guard: the next launch takes it over.
    qint64 deadPid = 4000000;
    while (deadPid > 1 && ::kill(static_cast<pid_t>(deadPid), 0) == 0) --deadPid;
    writeLock(deadPid, "ZltQuazle");
    launch(launchText("HART-101"));
    EXPECT_EQ(sheet.count, 1);
    EXPECT_EQ(prompts.count(), 1);
}

TEST_F(LaunchFixture, LaunchBeforeTheFrameExistsWaitsForIt) {
    CPlivonLaunchInterface entry;
    entry.SetLaunchDelay(0);
    EXPECT_EQ(entry.launchPlivon(QString(), launchText("HART-101")), 0);
    ASSERT_TRUE(zlt::test::pumpUntil([&] { return entry.PendingLaunches() == 1; }, 2000));
    EXPECT_EQ(sheet.count, 0);
    entry.SetFrame(app->GetMainFrame()->hwnd());
    EXPECT_EQ(entry.PendingLaunches(), 0);
    ASSERT_TRUE(zlt::test::pumpUntil([&] { return app->GetMainFrame()->LaunchesHandled() == 1; }, 20000));
    EXPECT_EQ(sheet.count, 1);
    EXPECT_EQ(sheet.deviceId, plant::Plant::deviceMoniker("HART-101"));
}

namespace {

// A worker in a retry loop that looks only at the retry state, as a group call waiting for a silent device does.
class RetryLoopWorker : public CThread {
public:
    std::atomic<bool> ended{false};

protected:
    void Run() override {
        while (IAppContext::instance().ConnectionRetryState().load() != RETRY_STATE_CLOSE) QThread::msleep(2);
        ended = true;
    }
};

}  // namespace

TEST_F(LaunchFixture, ExitEndsAWorkerInItsRetryLoopBeforeLettingGoOfTheDevice) {
    launch(launchText("HART-101"));
    ASSERT_TRUE(app->IsServerStarted());
    auto worker = std::make_unique<RetryLoopWorker>();
    ASSERT_TRUE(worker->Start());
    app->ExitInstance();
    EXPECT_TRUE(worker->ended);
    EXPECT_FALSE(worker->IsRunning());
    EXPECT_EQ(app->GetConnectedTransmitter(), nullptr);
    EXPECT_FALSE(app->GetDatabase()->IsOpen());
    EXPECT_EQ(app->GetProxyServer(), nullptr);
}

TEST_F(LaunchFixture, BusySwallowsMouseAndKeyboardInputUntilCleared) {
    // Typing into a field: lost while busy, taken again after.
    QLineEdit field;
    field.show();
    const auto type = [&](Qt::Key key, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&field, &press);
    };
    app->DoWaitCursor(1);
    type(Qt::Key_A, "a");
    EXPECT_EQ(field.text(), "");
    app->DoWaitCursor(-1);
    type(Qt::Key_B, "b");
    EXPECT_EQ(field.text(), "b");

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QEvent paint(QEvent::Paint);
    EXPECT_FALSE(app->PreTranslateMessage(&key));
    app->DoWaitCursor(1);
    EXPECT_TRUE(app->IsBusy());
    EXPECT_TRUE(app->PreTranslateMessage(&key));
    EXPECT_TRUE(app->PreTranslateMessage(&click));
    EXPECT_FALSE(app->PreTranslateMessage(&paint));
    app->DoWaitCursor(0);  // while busy: nothing
    EXPECT_TRUE(app->IsBusy());
    app->DoWaitCursor(1);
    app->DoWaitCursor(-1);  // one clear ends busy, however often it was set
    EXPECT_FALSE(app->IsBusy());
    EXPECT_FALSE(app->PreTranslateMessage(&key));
    // The wait cursor follows its count: two raised, two lowered, then none however often it is lowered.
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    app->DoWaitCursor(-1);
    app->DoWaitCursor(-1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // From a worker the call reaches the GUI thread.
    std::thread([&] { app->DoWaitCursor(1); }).join();
    ASSERT_TRUE(zlt::test::pumpUntil([&] { return app->IsBusy(); }, 2000));
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    app->DoWaitCursor(-1);
}

TEST_F(LaunchFixture, ABoxShownWhileBusyTakesItsAnswer) {
    // A question asked while the program works (Cancel during a test's start) must take its answer: the busy state
    // swallows input for the wizard, never for the box. The click goes the way a real one does, to the box's window
    // first and from there to the button under it.
    app->DoWaitCursor(1);
    ASSERT_TRUE(app->IsBusy());
    ZltMsgBoxTemplate box(0, QStringLiteral("Current test data will be discarded."), QStringLiteral("Quazle"),
                          MB_YESNO | MB_ICONWARNING, 0);
    QDialog* dialog = box.dialog();
    QPointer<QPushButton> no;
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == ZltMsgBoxTemplate::ButtonCaption(IDNO)) no = button;
    ASSERT_TRUE(no);
    QTimer::singleShot(0, dialog, [dialog, no] {
        QWindow* window = dialog->windowHandle();
        if (!window || !no) return;
        const QPointF at = no->mapTo(dialog, QPointF(no->rect().center()));
        const QPointF global = dialog->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window, &release);
    });
    // Only a failure waits this long: a box that swallowed the click would otherwise never return.
    QTimer::singleShot(10000, dialog, [dialog] { dialog->done(0); });
    EXPECT_EQ(box.Display(), IDNO);
    // The wizard's own windows still lose their input while busy.
    QLineEdit field;
    field.show();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&field, &press);
    EXPECT_EQ(field.text(), "");
    app->DoWaitCursor(-1);
}

TEST_F(LaunchFixture, SilentDeviceAtLaunchEndsWithTheConnectFailureInsteadOfFreezing) {
    // The transmitter never answers while it is identified: the launch ends with the connect failure (any wait of
    // the device layer passes at once on this clock) and the program is free to end.
    plant->silenceDevice("HART-101", 0);
    prompts.setDefaultAnswer(IDNO);  // any retry question is answered "close"
    launch(launchText("HART-101"));
    EXPECT_EQ(sheet.count, 0);
    const QStringList texts = promptTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.back(), LoadString(IDS_DEVICE_CONNECT_FAILED));
    EXPECT_FALSE(app->GetMainFrame()->IsLaunchRunning());
}
