// Helpers of the database tests: files in the test's private data folder and plain SQL on a connection of the
// test's own, so the tests see the file as another program would.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>
#include <utility>

#include "common/AppLog.h"
#include "database/CDatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/PlivonDatabaseUpdate.h"
#include "database/ResultsSchema.h"
#include "platform/Folders.h"

namespace dbtest {

// A plain connection of the test's own to a file, closed with the object.
class RawDb {
public:
    explicit RawDb(const QString& path) : m_name(QUuid::createUuid().toString()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    }
    ~RawDb() {
        { QSqlDatabase::database(m_name, false).close(); }
        QSqlDatabase::removeDatabase(m_name);
    }
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    bool exec(const QString& sql, const QVariantList& params = {}) {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const auto& p : params) q.addBindValue(p);
        const bool ok = q.exec();
        if (!ok) m_lastError = q.lastError().text();
        return ok;
    }
    // The first column of the first row.
    QVariant scalar(const QString& sql, const QVariantList& params = {}) {
        QSqlQuery q(db());
        q.prepare(sql);
        for (const auto& p : params) q.addBindValue(p);
        if (!q.exec() || !q.next()) return {};
        return q.value(0);
    }
    // All rows, each as its columns' values.
    std::vector<QVariantList> rows(const QString& sql, const QVariantList& params = {}) {
        std::vector<QVariantList> out;
        QSqlQuery q(db());
        q.prepare(sql);
        for (const auto& p : params) q.addBindValue(p);
        if (!q.exec()) return out;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i) row << q.value(i);
            out.push_back(row);
        }
        return out;
    }
    QStringList columns(const QString& table) { return zlt::tableColumns(db(), table); }
    const QString& lastError() const { return m_lastError; }

private:
    QString m_name;
    QString m_lastError;
};

inline QString dataPath(const QString& name) { return zlt::Folders::dataFile(name); }

// The default results file of the test process (the data source's default).
inline QString defaultDbPath() { return zlt::DataSourceFile(QLatin1String(zlt::kResultsDataSource)); }

inline QString jetConnect(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;").arg(path);
}

// A file at the current version, as the start-up check of a fresh installation leaves it.
inline void createCurrentDb(const QString& path) {
    ASSERT_EQ(zlt::RunDatabaseVersionCheck(
                  jetConnect(path), jetConnect(path),
                  [&](const zlt::VersionRecord& r) { return zlt::CheckVersionRecordOn(jetConnect(path), r); }),
              1);
}

// A file in the form it has before any version step (no version rows, 179 columns).
inline void createBaseDb(const QString& path) {
    QString error;
    ASSERT_TRUE(zlt::CreateResultsDatabase(path, &error)) << error.toStdString();
}

// A busy timeout for the connections opened in a scope (connections take it when they open).
struct BusyTimeout {
    explicit BusyTimeout(int ms) : saved(zlt::CDatabase::BusyTimeout()) { zlt::CDatabase::SetBusyTimeout(ms); }
    ~BusyTimeout() { zlt::CDatabase::SetBusyTimeout(saved); }
    BusyTimeout(const BusyTimeout&) = delete;
    BusyTimeout& operator=(const BusyTimeout&) = delete;
    int saved;
};

// Stores a test of a device through the program's store; nonzero on success.
inline int addTest(quazle::CFcfvDBIF& db, const QString& device, int counter = 1) {
    const int output = 0;
    return db.AddTestInfoRecord_SI(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), counter, 1, device, "", "", "", "S",
                                   "", 0, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "", "", "", "", "", "", 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, false, false, 0, 0, &output);
}

// The calling thread without the superuser's power over file permissions (capabilities are per thread on Linux),
// so a read-only file or folder binds it as it binds any user; a thread without that power is unchanged.
class ScopedNoFileOverride {
public:
    ScopedNoFileOverride() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        m_ok = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_ok) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_ok = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~ScopedNoFileOverride() {
        if (m_ok) syscall(SYS_capset, &m_header, m_saved);
    }
    ScopedNoFileOverride(const ScopedNoFileOverride&) = delete;
    ScopedNoFileOverride& operator=(const ScopedNoFileOverride&) = delete;
    bool ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

// Overwrites one page in the middle of a database file with garbage, as a failing disk leaves it.
inline void damageMiddlePage(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    constexpr qint64 kPage = 4096;
    const qint64 pages = f.size() / kPage;
    ASSERT_GT(pages, 8);
    ASSERT_TRUE(f.seek(pages / 2 * kPage));
    f.write(QByteArray(kPage, char(0xA5)));
}

// This test program run again as a second process for one (disabled) test, with extra environment; started.
inline std::unique_ptr<QProcess> startChild(const char* test, const std::vector<std::pair<QString, QString>>& env) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : env) e.insert(name, value);
    child->setProcessEnvironment(e);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=%1").arg(QLatin1String(test)), "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(child->waitForStarted(5000));
    return child;
}

// Waits for a child of startChild and expects its test to have passed.
inline void expectChildPassed(QProcess& child) {
    if (child.state() != QProcess::NotRunning) {
        ASSERT_TRUE(child.waitForFinished(60000));
    }
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

inline QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Where the current test's lines begin in the process log.
inline qint64& logMark() {
    static qint64 mark = 0;
    return mark;
}

// The lines the process log received since the current test began.
inline QString logText() {
    zlt::CAppLog* log = zlt::GetAppLog();
    return QString::fromUtf8(readFile(log->GetFilePath()).mid(logMark()));
}

// Each test begins without the files of the tests before it in the same process (the data and configuration
// folders are per process), and with its own part of the log.
class FreshFolders : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        for (const QString& dir : {zlt::Folders::dataDir(), zlt::Folders::configDir()}) {
            for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files)) {
                if (f.fileName() == QLatin1String(zlt::kAppLogFileName)) continue;
                QFile::remove(f.absoluteFilePath());
            }
        }
        logMark() = QFileInfo(zlt::GetAppLog()->GetFilePath()).size();
    }
};

inline const bool kFreshFoldersRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFolders);
    return true;
}();

}  // namespace dbtest
