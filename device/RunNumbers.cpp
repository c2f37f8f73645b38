#include "device/RunNumbers.h"

#include <vector>

#include "common/AppLog.h"

namespace zlt {

bool runNumberAfter(int number, int before) {
    if (number < 0) return false;
    if (before < 0) return number > 0;
    const int ahead = (number - before) & 0xFFFF;
    return ahead > 0 && ahead < 0x8000;
}

QString storedWithoutLogText(RunRecordSearch::Outcome outcome) {
    switch (outcome) {
        case RunRecordSearch::Outcome::Found:
            return {};
        case RunRecordSearch::Outcome::ReadFailed:
            return QStringLiteral(
                "The device's result log could not be read: the run is stored without the log's values.");
        case RunRecordSearch::Outcome::Unknown:
            return QStringLiteral(
                "The device's result log could not be read before the start: the run is stored without the log's "
                "values.");
        case RunRecordSearch::Outcome::NotLogged:
        case RunRecordSearch::Outcome::GaveUp:
            break;
    }
    return QStringLiteral("The device did not log this run in time: the run is stored without the log's values.");
}

namespace {

RunRecordSearch::Outcome failure(LogRead::Status status) {
    return status == LogRead::Status::GaveUp ? RunRecordSearch::Outcome::GaveUp : RunRecordSearch::Outcome::ReadFailed;
}

// The records logged after `base`, newest first, as far down the log as they go; stops at a failed read.
struct AfterBase {
    std::vector<int> numbers;
    LogRead::Status status = LogRead::Status::Read;
};

AfterBase recordsAfter(int base, const OwnRun::Read& read, int wanted = kResultLogRecords) {
    AfterBase out;
    for (int index = 0; index < kResultLogRecords && int(out.numbers.size()) < wanted; ++index) {
        const LogRead r = read(index);
        if (r.status != LogRead::Status::Read) {
            out.status = r.status;
            return out;
        }
        if (!runNumberAfter(r.number, base)) break;
        out.numbers.push_back(r.number);
    }
    return out;
}

}  // namespace

OwnRun::OwnRun(const QString& deviceId, const QString& programName) : m_lease(deviceId, programName) {}

DeviceLease::Result OwnRun::takeLease() {
    const DeviceLease::Result result = m_lease.take();
    m_leaseUsable = result == DeviceLease::Result::Taken;
    if (result == DeviceLease::Result::Failed)
        WriteLog(GetAppLog(), LOG_ERROR,
                 "The meter's lease could not be taken (%s): the run goes on without it, and without the meter's book",
                 m_lease.errorString());
    return result;
}

QString OwnRun::holderText() const {
    // The note reads "<program>: process 12 of user ada on plant-pc"; the program is named in words.
    QString note = m_lease.holder();
    QString who = QStringLiteral("another program");
    for (const auto& [program, words] : {std::pair{QLatin1String("ZltQzScheduler: "), QLatin1String("the scheduler")},
                                         std::pair{QLatin1String("ZltQuazle: "), QLatin1String("the test program")}}) {
        if (!note.startsWith(program)) continue;
        who = words;
        note = note.mid(program.size());
    }
    return note.isEmpty() ? who : QStringLiteral("%1 (%2)").arg(who, note);
}

void OwnRun::releaseLease() {
    m_lease.release();
    m_leaseUsable = false;
}

bool OwnRun::placeBeforeStart(const Read& read, const Pause& retryPause) {
    m_book = m_leaseUsable ? m_lease.readBook() : MeterRunBook{};
    int newest = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0 && !retryPause()) break;
        const LogRead r = read(0);
        if (r.status == LogRead::Status::Read) {
            newest = r.number;
            break;
        }
        if (r.status == LogRead::Status::GaveUp) break;
    }
    if (newest < 0) {
        // Without the log now, the book alone places the run: it knows the newest record the programs saw and
        // their runs the device logged since.
        m_base = m_book.base;
        m_skip = m_book.pending;
        WriteLog(GetAppLog(), LOG_ERROR, "The newest record of the result log could not be read before the start; %s",
                 m_base >= 0 ? QStringLiteral("the meter's book places the run after run %1").arg(m_base)
                             : QStringLiteral("which record is the run's cannot be known"));
        return false;
    }
    if (m_book.base >= 0 && m_book.pending > 0) {
        // Runs of either program that the device had not logged: those logged since are the oldest records after
        // the book's base, in the order they ran, and the ones still missing come before this run's.
        const AfterBase after = recordsAfter(m_book.base, read);
        if (after.status == LogRead::Status::Read) {
            const int logged = std::min<int>(int(after.numbers.size()), m_book.pending);
            for (int k = 0; k < logged; ++k) m_book.noteStoredWithoutLog(after.numbers[after.numbers.size() - 1 - k]);
            if (logged < m_book.pending) {
                m_base = m_book.base;
                m_skip = m_book.pending;
                return true;
            }
        } else {
            m_base = m_book.base;
            m_skip = m_book.pending;
            return true;
        }
    }
    m_book.base = newest;
    m_book.pending = 0;
    m_base = newest;
    m_skip = 0;
    if (m_leaseUsable) m_lease.writeBook(m_book);
    return true;
}

RunRecordSearch OwnRun::findOwnRecord(const Read& read, const Pause& pause, int lateChecks) {
    if (m_base < 0) return {RunRecordSearch::Outcome::Unknown, -1, 0, 0};
    for (int check = 0;; ++check) {
        // Enough records to reach this run's: the ones still missing before it, and it.
        const AfterBase after = recordsAfter(m_base, read);
        if (after.status != LogRead::Status::Read) return {failure(after.status), -1, 0, 0};
        const int count = int(after.numbers.size());
        // A log full of later records may have pushed this run's out below them: it cannot be told.
        if (count == kResultLogRecords) break;
        if (count > m_skip) {
            const int index = count - 1 - m_skip;
            RunRecordSearch found{RunRecordSearch::Outcome::Found, index, after.numbers[std::size_t(index)],
                                  count - m_skip};
            // The pass read past it: it is selected again for the caller to read its values.
            const LogRead again = read(index);
            if (again.status != LogRead::Status::Read) return {failure(again.status), -1, 0, 0};
            if (again.number != found.number) continue;  // the log moved on meanwhile: looked at again
            // The runs still missing before it are logged now, older than it: stored already without their values.
            for (int k = index + 1; k < count; ++k) m_book.noteStoredWithoutLog(after.numbers[std::size_t(k)]);
            m_book.base = found.number;
            m_book.pending = 0;
            if (m_leaseUsable) m_lease.writeBook(m_book);
            return found;
        }
        if (check >= lateChecks) break;
        if (!pause()) return {RunRecordSearch::Outcome::GaveUp, -1, 0, 0};
    }
    // Not logged in time: the run is stored without the log's values, and the next run's record comes after it.
    m_book.base = m_base;
    m_book.pending = m_skip + 1;
    if (m_leaseUsable) m_lease.writeBook(m_book);
    return {RunRecordSearch::Outcome::NotLogged, -1, 0, 0};
}

bool OwnRun::leaveToItsProgram(const MeterRunBook& book, int number, int olderAfterBase) {
    if (book.isStoredWithoutLog(number)) return true;
    return book.base >= 0 && runNumberAfter(number, book.base) && olderAfterBase < book.pending;
}

}  // namespace zlt
