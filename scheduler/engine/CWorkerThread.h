// The worker of one scheduled run, on one device, without a user interface: its own results-database connection
// and OPC server connection, the device's identity and support checks, the output state, the start, a look at the
// progress every 8 seconds, the collection of the results, the audit trail, the task's status texts and one
// notification mail. Told to give up (task removed, time-out, exit) it stops at its next wait and puts a Fieldbus
// diagnostic block back when it changed it; a test it started and still running is aborted at exit or removal, and
// said so, while a test that had ended is collected to its own result within a bound.
#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "scheduler/device/CFcfvDBIF.h"
#include "scheduler/device/ProxyServer.h"
#include "scheduler/engine/CCollectDeviceData.h"
#include "scheduler/engine/CDeviceTestRun.h"
#include "scheduler/engine/CThread.h"
#include "scheduler/engine/RunHost.h"

namespace qzsched {

class CWorkerThread : public CThread {
public:
    static constexpr auto kPollInterval = std::chrono::seconds(8);
    // How long a run whose test had ended goes on collecting once the program or its task ends: the late-record wait,
    // so an exit never waits for a record that does not come.
    static constexpr auto kWindDownLimit = CCollectDeviceData::kLateLogWait;

    // How the run ended, for the engine and its tests.
    enum class Outcome {
        NotRun,
        Disabled,
        TaskGone,
        SetupFailed,   // database, OPC server or groups could not be had
        NotSupported,  // core processor or Continue Measuring
        StartRefused,  // the device answered the start with a response code
        StartFailed,   // output state or start failed
        Passed,
        Failed,
        Aborted,
        NotCompleted,    // progress never seen and no abort code
        GaveUp,          // told to give up
        HostLost,        // the connection to the host was lost during the test: its result is not known
        EndedByExit,     // the program ended during the test: the device's test was aborted (or could not be)
        EndedByRemoval,  // the task was removed during the test: the device's test was aborted (or could not be)
    };

    CWorkerThread(std::shared_ptr<EventHub> hub, IRunHost& host);
    ~CWorkerThread() override;

    void SetTag(const QString& tag) { m_tag = tag; }
    void SetGroupName(const QString& groupName) { m_groupName = groupName; }
    QString GetTag() const { return m_tag; }

    bool ThreadEntry() override;
    void Run() override;
    bool ThreadExit() override;

    // "<text>, ThreadId = <id>, DeviceTag = <tag>" at the level.
    void LogStep(const QString& text, int level) const;

    Outcome GetOutcome() const { return m_outcome; }
    // The collection's result; std::nullopt when nothing was collected.
    std::optional<CCollectDeviceData::Result> GetCollectResult() const { return m_collectResult; }

private:
    void status(const QString& text, int percent = -1);
    void mail(const QString& result);
    // Ends the run with a text as status and mail result.
    void finish(Outcome outcome, const QString& text);
    // Ends a run that did not start as a failed run ends: audit trail, History, status and mail say why.
    void endNotStarted(Outcome outcome, const QString& text);
    void updateDeviceInfo(int protocol, bool ffRevision, const QString& deviceId);
    // Ends the run when the run's database could not open the DataItems table (no device item can be named then).
    bool endIfDataItemsFailed();
    void cleanUp();
    // The run was told to give up: when the program is ending, or the task was removed, while the device's test
    // runs, that test is aborted as a cancel would, and the audit trail, status, History and mail say so.
    void endGivenUp();
    // A history item of a run that stored no result.
    void history(int kind);

    // The program is ending, or the task was removed: what a give-up means for a run whose test started.
    bool endsWithProgramOrTask() const { return m_host.IsShuttingDown() || IsTaskRemoved(); }
    // Told to end with the program or the task once the device's test had ended: the run collects its own result.
    bool windsDown() const { return ShouldGiveUp() && m_resultDue && endsWithProgramOrTask(); }
    // Told to give up, with nothing of the run left to collect.
    bool gaveUp() const { return ShouldGiveUp() && !windsDown(); }
    // The wind-down's time is up: the collection keeps what it has.
    bool outOfTime() const;
    // Sets the wind-down's bound the first time it is needed.
    void startWindDown();
    // The run's waits on the clock: cut short by a give-up, except while the run winds down, where they go on until
    // the wind-down's bound.
    bool pause(zlt::Clock::duration d);

    IRunHost& m_host;
    QString m_tag;
    QString m_groupName;
    std::unique_ptr<ProxyServer> m_server;
    std::unique_ptr<CFcfvDBIF> m_database;
    std::unique_ptr<CDeviceTestRun> m_run;
    std::unique_ptr<CCollectDeviceData> m_collect;
    // The meter's lease and the place of this run's record in its log; released when the run's thread ends.
    std::unique_ptr<zlt::OwnRun> m_ownRun;
    int m_deviceType = 0;
    float m_softwareRevision = 0;
    float m_cpRevision = 0;
    int m_cpType = 0;
    int m_supported = 0;
    bool m_passed = false;
    // The device's test was started and has not been seen to end.
    bool m_testRunning = false;
    // The device's test ended: its result is this run's to collect, whatever ends the program meanwhile.
    bool m_resultDue = false;
    std::optional<zlt::Clock::time_point> m_windDownUntil;
    QString m_mailText;
    Outcome m_outcome = Outcome::NotRun;
    std::optional<CCollectDeviceData::Result> m_collectResult;
};

}  // namespace qzsched
