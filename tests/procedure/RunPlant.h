// The test run and the result-log copy against the default simulated plant on a virtual clock, a real results
// database file, the audit trail and the prompts scripted, and recorders in place of page 3 and the sheet. The
// program's code meets the plant only through the OPC server, as it would a real host.
//
// Time moves only in pace(): each round first answers the messages waiting for this (the GUI) thread, then moves
// the clock one step. A worker that posts a message and then sleeps is therefore always answered before it wakes,
// as a page would answer it long before a two-second poll comes round.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>

#include "common/AuditTrail.h"
#include "database/CFcfvDBIF.h"
#include "database/RecordColumns.h"
#include "device/CatalogueDataItemLookup.h"
#include "device/ProxyServer.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "procedure/CThread.h"
#include "procedure/RunResults.h"
#include "simulator/Plant.h"
#include "tests/support/ClockPacer.h"

namespace quazle::test {

class RunPlant : public ::testing::Test {
protected:
    void SetUp() override {
        // A database file of this test's own, also when several tests run in one process.
        m_savedDataDir = qgetenv("ZLT_DATA_DIR");
        qputenv("ZLT_DATA_DIR", m_dataDir.path().toLocal8Bit());
        ASSERT_EQ(proxy.StartServer(QString(), plant::kServerProgId), 0);
        app.context.setOPCServer(proxy.GetOPCServerPtr());
        app.context.setSheetWindow(sheet.hwnd());
        app.context.setMainWindow(sheet.hwnd());
        app.context.setKrvUserName(QStringLiteral("operator"));
        zlt::PromptService::install(&prompts);
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(IDS_DATA_SOURCE_NAME, 1033), zlt::S_OK);
        app.context.setDatabase(&db);
        // The start's response codes are looked up as the database would answer them.
        lookup.setCodeText("QZResponseCodes", "Name", 16, "Access Restricted");
        lookup.setCodeText("QZResponseCodes", "Name", 7, "In Write Protect Mode");
    }

    void TearDown() override {
        zlt::PromptService::install(nullptr);
        app.context.setDatabase(nullptr);
        db.Close();
        qputenv("ZLT_DATA_DIR", m_savedDataDir);
    }

    // Pumps messages and moves the clock in steps until done() holds; false after `limit` of real time. Each step
    // waits for the workers, so the clock never runs ahead of them; on a loaded machine that takes real time, so the
    // limit only catches a hang.
    bool pace(const std::function<bool()>& done, zlt::Clock::duration step = std::chrono::milliseconds(250),
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        QElapsedTimer timer;
        timer.start();
        pacer.restart();
        for (;;) {
            zlt::PumpWaitingMessages();
            if (done()) return true;
            if (timer.elapsed() > limit.count()) return false;
            pacer.advance(step);
        }
    }

    // Points the context at a device of the plant as the launch and the identification would.
    void useDevice(const QString& id) {
        auto d = plant->device(id);
        ASSERT_TRUE(d) << id.toStdString();
        app.context.setDeviceID(plant::Plant::deviceMoniker(id));
        const bool ff = d->protocol() == plant::Protocol::FF;
        app.context.setProtocol(ff ? zlt::PROTOCOL_FF : zlt::PROTOCOL_HART);
        app.context.setITKMode(ff && d->config().deviceRevision >= 7);
        app.context.setQuazlemark(d->laterGeneration());
        app.context.setKrvTag(d->config().tag);
    }

    std::shared_ptr<plant::SimulatedDevice> device(const QString& id) { return plant->device(id); }

    // The key of a device's records, as the page-1 reading thread reads it.
    static QString hartDeviceId(const plant::SimulatedDevice& d) {
        return QString::number(d.config().hartDeviceId != 0 ? d.config().hartDeviceId : d.config().cpDeviceId);
    }
    static QString sensorSerial(const plant::SimulatedDevice& d) { return QString::number(d.config().sensorSerial); }

    // Rows of tblTestInfo_SI for a device, read on a connection of the test's own.
    struct Row {
        int id = 0;
        int runNumber = 0;
        int timeInitiated = 0;
        int qzCount = 0;
        bool passed = false;
        int source = -1;
        double lpo = 0;
        double rpo = 0;
        double stiffnessLPO0 = 0;
        QDateTime testDate;
        double limit = 0;  // the stiffness limit the record was judged by, in percent
        QString transmitterTag;
    };
    std::vector<Row> rows(const QString& deviceId, const QString& sensor) {
        std::vector<Row> out;
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase conn = QSqlDatabase::addDatabase("QSQLITE", name);
            conn.setDatabaseName(db.Database().GetDatabaseName());
            EXPECT_TRUE(conn.open());
            QSqlQuery q(conn);
            q.prepare(
                "SELECT idTestInfoRec, idRunNumber, idTimeInitiated, idQZCount, bQZState, idSource, "
                "dfpLPONormalizedData, dfpRPONormalizedData, dfpStiffnessLPO_0, dtsTestDate, dfpUncertaintyLimit, "
                "txtTransTag FROM "
                "tblTestInfo_SI "
                "WHERE txtCPHartDeviceID = ? AND txtSensorSerial = ? ORDER BY idTestInfoRec");
            q.addBindValue(deviceId);
            q.addBindValue(sensor);
            EXPECT_TRUE(q.exec());
            while (q.next())
                out.push_back({q.value(0).toInt(), q.value(1).toInt(), q.value(2).toInt(), q.value(3).toInt(),
                               q.value(4).toInt() != 0, q.value(5).isNull() ? -1 : q.value(5).toInt(),
                               q.value(6).toDouble(), q.value(7).toDouble(), q.value(8).toDouble(),
                               zlt::toColumnValue(zlt::ColumnType::DateTime, q.value(9)).toDateTime(),
                               q.value(10).toDouble(), q.value(11).toString()});
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

    // Runs one statement on the database file from the test's own connection (fault injection by trigger).
    void execSql(const QString& sql) {
        const QString name = QUuid::createUuid().toString();
        {
            QSqlDatabase conn = QSqlDatabase::addDatabase("QSQLITE", name);
            conn.setDatabaseName(db.Database().GetDatabaseName());
            ASSERT_TRUE(conn.open());
            QSqlQuery q(conn);
            ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Reasons of the audit events written, in order.
    std::vector<QString> auditReasons() const {
        std::vector<QString> out;
        for (const auto& event : audit.eventsWritten())
            for (const auto& [name, value] : event)
                if (name == zlt::kAuditPropReason) out.push_back(value);
        return out;
    }

    QTemporaryDir m_dataDir;
    QByteArray m_savedDataDir;
    // Declared first: the clock outlives the plant, the server and the groups made on it.
    zlt::ScopedVirtualClock clock;
    zlt::test::ClockPacer pacer{clock.clock, [] { return WorkerRegistry::instance().LiveThreadIds(); }};
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ServerRegistration registration{plant};
    zlt::ScopedTestAppContext app;
    zlt::CatalogueDataItemLookup lookup;
    zlt::ScopedDataItemLookup installedLookup{&lookup};
    zlt::ScriptedPromptService prompts;
    zlt::ScriptedAuditTrail audit;
    RunMessageRecorder sheet;
    RunMessageRecorder page;
    CFcfvDBIF db;
    zlt::ProxyServer proxy;
};

}  // namespace quazle::test
