// The scheduler's application in the test process, on a session bus of the test's own: the host's device list and
// export in place, scripted message boxes, a virtual clock, and a second bus connection that calls the launch
// entries as the host and the test program do.
#pragma once

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <memory>

#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "platform/DBusActivation.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "scheduler/app/SchedulerLaunchInterface.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "scheduler/app/ZltQzSchedulerDlg.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "tests/support/WorkerPump.h"
#include "tests/wizard/PrivateBus.h"

namespace qzsched::test {

// Empties a folder (files and sub-folders), so a test never sees an earlier test's files of the same process.
inline void emptyFolder(const QString& path) {
    QDir dir(path);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath());
}

inline bool pump(const std::function<bool()>& pred, int limitMs = 20000) { return zlt::test::pumpUntil(pred, limitMs); }

class SchedulerAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.ok());
        emptyFolder(zlt::Folders::dataDir());
        emptyFolder(zlt::Folders::configDir());
        qputenv("ZLT_DBUS_SERVICE_DIR", bus.path("services").toLocal8Bit());
        clock.clock.setTimeZone(QTimeZone::utc());
        installHostDeviceList();
        // Where no host runs, the device export file stands in for it.
        QFile::copy(fixturePath(QStringLiteral("host-devices.xml")), CKrvDeviceList::GetExportFilePath());
        m_callerName = QUuid::createUuid().toString(QUuid::WithoutBraces);
        caller.emplace(QDBusConnection::connectToBus("unix:path=" + bus.path("bus"), m_callerName));
        app = std::make_unique<CZltQzSchedulerApp>();
        app->SetBus(*bus.bus);
    }

    void TearDown() override {
        app.reset();
        caller.reset();
        QDBusConnection::disconnectFromBus(m_callerName);
    }

    // A call of a launch entry as another process makes it; the HRESULT, or -1 when it failed.
    int call(const char* progId, const char* interface, const char* method, const QString& a, const QString& b) {
        QDBusMessage m =
            QDBusMessage::createMethodCall(QLatin1String(progId), zlt::dbusObjectPath(QLatin1String(progId)),
                                           QLatin1String(interface), QLatin1String(method));
        m << a << b;
        QDBusPendingCall pending = caller->asyncCall(m, 10000);
        pump([&] { return pending.isFinished(); }, 10000);
        if (!pending.isFinished() || pending.isError() || pending.reply().arguments().size() != 1) return -1;
        return pending.reply().arguments().at(0).toInt();
    }
    int launch(const QString& text) {
        return call(kPlivonProgId, zlt::kPlivonLaunchInterface, "launchPlivon", QString(), text);
    }
    int addTask(const QString& tag, const QString& xml) {
        return call(kSchedulerProgId, kSchedulerLaunchInterface, "AddTask", tag, xml);
    }

    // Prompts whose text contains the given text.
    int promptsWith(const QString& text) const {
        int n = 0;
        for (const zlt::PromptRequest& r : prompts.service.requests()) n += r.text.contains(text) ? 1 : 0;
        return n;
    }

    quazle::test::PrivateBus bus;
    std::optional<QDBusConnection> caller;
    zlt::ScopedScriptedPrompts prompts{zlt::IDYES};
    zlt::ScopedVirtualClock clock;
    std::unique_ptr<CZltQzSchedulerApp> app;

private:
    QString m_callerName;
};

}  // namespace qzsched::test
