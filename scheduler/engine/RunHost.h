// What one unattended run needs from the rest of the scheduler: the task list, the schedule store, the customer
// settings, the mail, the History page and the automatic report. The engine provides it; every call is safe from
// the worker's thread and none touches a widget.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Messages.h"
#include "scheduler/device/ZltTransmitter.h"
#include "scheduler/engine/CDeviceInfo.h"
#include "scheduler/engine/TaskInfo.h"

namespace qzsched {

// Posted to the History page with a HistoryItem when a run was stored (or found stored already).
inline constexpr zlt::UINT WM_QZ_COMPLETED_UPDATE_HISTORY = 0x4A0;
// Posted to the History page while a run's results are being collected.
inline constexpr zlt::UINT WM_SHOW_COLLECTING_NOTICE = 0x4A2;

// The History page's new row.
struct HistoryItem : zlt::MessagePayload {
    // NOT_STARTED: the run did not start (the device refused it, or the scheduler could not set it up); DEVICE_BUSY:
    // the device refused it while running a test started elsewhere; RESULT_UNKNOWN: the connection to the host was
    // lost while the test ran. Nothing was stored for these.
    enum Kind : int { FAILED = 0, PASSED = 1, ABORTED = 2, NOT_STARTED = 3, DEVICE_BUSY = 4, RESULT_UNKNOWN = 5 };
    QString tag;
    int kind = FAILED;
    QDateTime testTime;
    QString productName;
    QString groupName;
    // A finished run's test record the results database could not take (see RunRecord): the History page keeps it
    // and stores it once the database can. Empty when stored or for a run without result.
    QJsonObject keptRecord;
    // The record is in the scheduler's keeper already (IRunHost::KeepRunRecord): the page lists it only.
    bool keptByRun = false;
    // The run stored nothing of its test (an aborted run's test record included): it is kept as a run without
    // result, as the kinds that never have one are.
    bool withoutResult = false;

    // Whether the History keeps the run as a run without result.
    bool IsRunWithoutResult() const {
        return keptRecord.isEmpty() &&
               (withoutResult || kind == NOT_STARTED || kind == DEVICE_BUSY || kind == RESULT_UNKNOWN);
    }
};

// Where a finished run's record the results database refused is kept.
struct KeptRecordPlace {
    bool onDisk = false;
    QString file;  // the file of kept runs
    QString why;   // why it is not on disk
    // The run's mail goes out with a copy of the record (mail is set up for the run's result).
    bool mailed = false;
};

// The report the task asks for after its run (filled in by the report dialog's builder).
struct AutomaticReportRequest {
    QString tag;
    QString groupName;
    QDateTime testTime;
    CDeviceInfo device;
};

class IRunHost {
public:
    virtual ~IRunHost() = default;

    virtual std::optional<TaskInfo> GetTaskByTag(const QString& tag) const = 0;
    // percent -1 shows the text as it is; another value appends "(<percent>%)."
    virtual void SetTaskStatus(const QString& tag, const QString& text, int percent) = 0;
    virtual bool IsSchedulerEnabled() const = 0;

    // The stored device element's XML text; the Fieldbus device tag kept with it.
    virtual QString GetDeviceXml(const QString& tag) const = 0;
    virtual QString GetDeviceTag(const QString& tag) const = 0;
    // The customer entry that serves the task (CompanyName, InstrumentOwner, ContactName, TelephoneNo).
    virtual QMap<QString, QString> GetCustomerInfo(const QString& tag, const QString& groupName) const = 0;

    // The one notification mail of a run; never waits for the mail server.
    virtual void SendRunMail(const QString& tag, const QString& groupName, const QString& text, bool passed) = 0;
    virtual void PostHistory(std::unique_ptr<HistoryItem> item) = 0;
    // Keeps a finished run's record (item.keptRecord) the results database refused until it can take it; where it
    // is kept. None: no keeper here, the History page keeps it when told of the run.
    virtual std::optional<KeptRecordPlace> KeepRunRecord(const HistoryItem& /*item*/) { return std::nullopt; }
    // Whether the run's notification mail is set up to go out for a run of the tag that passed or did not.
    virtual bool SendsRunMail(const QString& /*tag*/, const QString& /*groupName*/, bool /*passed*/) const {
        return false;
    }
    virtual void PostCollectingNotice() = 0;
    virtual void RequestAutomaticReport(const AutomaticReportRequest& request) = 0;

    virtual const std::vector<std::unique_ptr<ZltTransmitter>>& TransmitterModels() const = 0;

    // True once the program is ending: a worker told to give up then ends its device's test as a cancel would.
    virtual bool IsShuttingDown() const { return false; }

    // Told when the device accepted the start of the run's test: from then on the run happened, however it ends.
    virtual void OnTestStarted(const QString& /*tag*/) {}

    // Told once when a worker's thread ends, with how its run ended (a CWorkerThread::Outcome) and what its
    // collection gave (a CCollectDeviceData::Result, or -1 when nothing was collected).
    virtual void OnRunEnded(const QString& /*tag*/, int /*outcome*/, int /*collectResult*/) {}
};

}  // namespace qzsched
