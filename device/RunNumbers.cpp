#include "device/RunNumbers.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <unistd.h>

#include <array>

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
        case RunRecordSearch::Outcome::NoBook:
            return QStringLiteral(
                "The meter's lease could not be taken, so the other program's runs on it are not known: the run is "
                "stored without the log's values.");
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
    std::vector<LoggedNumber> records;
    std::optional<LoggedNumber> below;
    LogRead::Status status = LogRead::Status::Read;
};

AfterBase recordsAfter(int base, const OwnRun::Read& read) {
    AfterBase out;
    for (int index = 0; index < kResultLogRecords; ++index) {
        const LogRead r = read(index);
        if (r.status != LogRead::Status::Read) {
            out.status = r.status;
            return out;
        }
        if (!runNumberAfter(r.number, base)) {
            out.below = LoggedNumber{r.number, r.timeInitiated};
            break;
        }
        out.records.push_back({r.number, r.timeInitiated});
    }
    return out;
}

int expectedNumber(const MeterRunBook& book, const BookRun& run) {
    if (!book.offset || run.counter < 0) return -1;
    return (run.counter + 1 - *book.offset) & 0xFFFF;
}

QString describeRun(const BookRun& run) {
    return QStringLiteral("%1's run (%2)").arg(run.program.isEmpty() ? QStringLiteral("an earlier program") : run.program,
                                              run.owner.isEmpty() ? run.id : run.owner);
}

constexpr std::size_t kCompletionsKept = 64;

}  // namespace

BookReconciliation reconcileBook(MeterRunBook& book, const std::vector<LoggedNumber>& afterBase,
                                 const std::optional<LoggedNumber>& below, std::optional<int> counterNow) {
    BookReconciliation rec;
    const std::optional<LoggedNumber> newest =
        !afterBase.empty() ? std::optional<LoggedNumber>(afterBase.front()) : below;

    // A book that contradicts the device (its numbers went back: a reset, a restored state, another meter) is
    // started again from the log: none of its runs can be told any more.
    QString why;
    if (book.base >= 0 && below && below->number != book.base)
        why = QStringLiteral("the log no longer holds run %1, the newest the book knew (it reads %2 below the runs "
                             "after it)")
                  .arg(book.base)
                  .arg(below->number);
    else if (book.base >= 0 && below && book.baseTime >= 0 && below->timeInitiated >= 0 &&
             below->timeInitiated != book.baseTime)
        why = QStringLiteral("the log's run %1 is another run than the book knew (time initiated %2, not %3)")
                  .arg(book.base)
                  .arg(below->timeInitiated)
                  .arg(book.baseTime);
    if (why.isEmpty() && counterNow) {
        for (const BookRun& run : book.runs)
            if (run.counter >= 0 && runNumberAfter(run.counter, *counterNow)) {
                why = QStringLiteral("the device's test counter went back to %1 (a run started at %2)")
                          .arg(*counterNow)
                          .arg(run.counter);
                break;
            }
    }
    if (why.isEmpty() && book.runs.size() > std::size_t(kResultLogRecords))
        why = QStringLiteral("%1 runs wait for records, more than the log holds").arg(book.runs.size());
    if (!why.isEmpty()) {
        rec.rebuilt = why;
        rec.lost = std::move(book.runs);
        // Another meter (or the same one reset) may count its runs apart from its log otherwise: learned again.
        book = MeterRunBook{};
        if (newest) {
            book.base = newest->number;
            book.baseTime = newest->timeInitiated;
        }
        return rec;
    }

    // A run started at the same counter as a later one was never numbered: the device took the later start only
    // because it ran nothing then (a start whose answer was lost, a program ended before the answer).
    {
        std::vector<BookRun> kept;
        for (std::size_t i = 0; i < book.runs.size(); ++i) {
            const BookRun& run = book.runs[i];
            const bool superseded =
                run.counter >= 0 && std::any_of(book.runs.begin() + std::ptrdiff_t(i) + 1, book.runs.end(),
                                                [&](const BookRun& later) { return later.counter == run.counter; });
            if (superseded) rec.lost.push_back(run);
            else kept.push_back(run);
        }
        book.runs = std::move(kept);
    }

    // Oldest first from here on.
    const std::vector<LoggedNumber> after(afterBase.rbegin(), afterBase.rend());
    const int n = int(after.size());
    const int runs = int(book.runs.size());
    std::vector<int> claimedBy;
    std::vector<int> matchOf;
    std::vector<bool> byPlace;
    for (int pass = 0; pass < 2; ++pass) {
        claimedBy.assign(std::size_t(n), -1);
        matchOf.assign(std::size_t(runs), -1);
        byPlace.assign(std::size_t(runs), false);
        // By number first: a run the device numbered is known by that number wherever it lies.
        for (int i = 0; i < runs; ++i) {
            const int e = expectedNumber(book, book.runs[std::size_t(i)]);
            if (e < 0) continue;
            for (int k = 0; k < n; ++k)
                if (claimedBy[std::size_t(k)] < 0 && after[std::size_t(k)].number == e) {
                    claimedBy[std::size_t(k)] = i;
                    matchOf[std::size_t(i)] = k;
                    break;
                }
        }
        // By place for runs whose number is not known: the device logs its runs in the order it ran them, one at a
        // time. A run lost with its host may never be logged, so it takes no place; nor does a run whose counter is
        // known but started behind another, until the book knows the numbering.
        int cursor = 0;
        for (int i = 0; i < runs; ++i) {
            const BookRun& run = book.runs[std::size_t(i)];
            if (matchOf[std::size_t(i)] >= 0) {
                cursor = std::max(cursor, matchOf[std::size_t(i)] + 1);
                continue;
            }
            if (expectedNumber(book, run) >= 0 || run.hostLost || (run.counter >= 0 && !run.first)) continue;
            int limit = n;
            for (int j = i + 1; j < runs; ++j)
                if (matchOf[std::size_t(j)] >= 0) limit = std::min(limit, matchOf[std::size_t(j)]);
            for (int k = cursor; k < limit; ++k) {
                if (claimedBy[std::size_t(k)] >= 0) continue;
                claimedBy[std::size_t(k)] = i;
                matchOf[std::size_t(i)] = k;
                byPlace[std::size_t(i)] = true;
                cursor = k + 1;
                break;
            }
        }
        // A log full of records after the base may have pushed a run's own record out below them: a run known only
        // by its place cannot be told any more.
        if (!below && n >= kResultLogRecords)
            for (int i = 0; i < runs; ++i)
                if (byPlace[std::size_t(i)]) {
                    claimedBy[std::size_t(matchOf[std::size_t(i)])] = -1;
                    matchOf[std::size_t(i)] = -1;
                    byPlace[std::size_t(i)] = false;
                }
        // A run found by its place ties the counter to the log's numbers from then on; the runs behind it are then
        // matched by their numbers.
        bool learned = false;
        if (!book.offset)
            for (int i = 0; i < runs; ++i) {
                const BookRun& run = book.runs[std::size_t(i)];
                if (!byPlace[std::size_t(i)] || run.counter < 0) continue;
                book.offset = (run.counter + 1 - after[std::size_t(matchOf[std::size_t(i)])].number) & 0xFFFF;
                book.offsetConfirmed = true;
                learned = true;
                break;
            }
        if (!learned) break;
    }

    std::vector<BookRun> waiting;
    for (int i = 0; i < runs; ++i) {
        BookRun& run = book.runs[std::size_t(i)];
        const int k = matchOf[std::size_t(i)];
        if (k >= 0) {
            const int number = after[std::size_t(k)].number;
            if (run.state == BookRun::State::WithoutLog) {
                if (!run.row.isEmpty()) {
                    book.completions.push_back({number, run.row});
                    if (book.completions.size() > kCompletionsKept) book.completions.erase(book.completions.begin());
                } else {
                    book.noteStoredWithoutLog(number);
                }
            }
            rec.found.push_back({run, n - 1 - k, number});
            continue;
        }
        // Numbered, and a later number is logged: the device logs in order, so this run's record can no longer come
        // (the run was lost with its host, or never ran).
        const int e = expectedNumber(book, run);
        const bool pushedOut = e < 0 && !below && n >= kResultLogRecords;
        const bool passed =
            pushedOut || (e >= 0 && std::any_of(after.begin(), after.end(), [&](const LoggedNumber& r) {
                              return runNumberAfter(r.number, e);
                          }));
        if (passed) {
            rec.lost.push_back(run);
            continue;
        }
        waiting.push_back(run);
    }
    book.runs = std::move(waiting);
    if (newest) {
        book.base = newest->number;
        book.baseTime = newest->timeInitiated;
    }
    return rec;
}

OwnRun::OwnRun(const QString& deviceId, const QString& programName)
    : m_lease(deviceId, programName), m_program(programName) {
    m_id = QStringLiteral("%1-%2-%3-%4")
               .arg(programName)
               .arg(qint64(::getpid()))
               .arg(QDateTime::currentMSecsSinceEpoch())
               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

DeviceLease::Result OwnRun::takeLease() {
    const DeviceLease::Result result = m_lease.take();
    m_leaseUsable = result == DeviceLease::Result::Taken;
    if (result == DeviceLease::Result::Failed)
        WriteLog(GetAppLog(), LOG_ERROR,
                 "The meter's lease could not be taken (%s): the run goes on without it and without the meter's "
                 "book, and is stored without the log's values",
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

bool OwnRun::writeBook() { return m_leaseUsable && m_lease.writeBook(m_book); }

namespace {

void logReconciliation(const BookReconciliation& rec) {
    CAppLog* log = GetAppLog();
    if (!rec.rebuilt.isEmpty())
        WriteLog(log, LOG_ERROR, "The meter's book is started again from the device's log: %s", rec.rebuilt);
    for (const BookRun& run : rec.lost)
        WriteLog(log, LOG_INFO, "The device's log holds no record of %s, and none can come any more", describeRun(run));
    for (const BookReconciliation::Found& f : rec.found)
        if (f.run.state == BookRun::State::Running)
            WriteLog(log, LOG_INFO, "Run %d is %s, which ended without a stored result; it is left to a copy of the log",
                     f.number, describeRun(f.run));
}

}  // namespace

bool OwnRun::placeBeforeStart(const Read& read, const Pause& retryPause, const Counter& counter) {
    m_placed = false;
    if (!m_leaseUsable) {
        // Without the lease the other program's runs are not known: no record can be told for certain.
        WriteLog(GetAppLog(), LOG_ERROR, "Without the meter's lease, which record of the log is the run's cannot be known");
        return false;
    }
    m_book = m_lease.readBook();
    std::optional<LoggedNumber> newest;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0 && !retryPause()) break;
        const LogRead r = read(0);
        if (r.status == LogRead::Status::Read) {
            newest = LoggedNumber{r.number, r.timeInitiated};
            break;
        }
        if (r.status == LogRead::Status::GaveUp) break;
    }
    const std::optional<int> counterNow = counter ? counter() : std::nullopt;
    if (!newest) {
        WriteLog(GetAppLog(), LOG_ERROR, "The newest record of the result log could not be read before the start; %s",
                 m_book.base >= 0 ? QStringLiteral("the meter's book places the run after run %1").arg(m_book.base)
                                  : QStringLiteral("which record is the run's cannot be known"));
    } else if (m_book.base < 0) {
        // A book without a base cannot place the runs it holds: they are let go rather than given a later record.
        BookReconciliation rec;
        for (const BookRun& run : m_book.runs)
            if (expectedNumber(m_book, run) < 0) rec.lost.push_back(run);
        std::erase_if(m_book.runs, [&](const BookRun& run) { return expectedNumber(m_book, run) < 0; });
        logReconciliation(rec);
        m_book.base = newest->number;
        m_book.baseTime = newest->timeInitiated;
    } else {
        const AfterBase after = recordsAfter(m_book.base, read);
        if (after.status == LogRead::Status::Read) {
            logReconciliation(reconcileBook(m_book, after.records, after.below, counterNow));
        } else {
            WriteLog(GetAppLog(), LOG_ERROR, "The result log could not be read down to run %d before the start",
                     m_book.base);
        }
    }
    // With no run outstanding and the numbering not known yet, the counter and the newest record now give it, unless
    // a run the book does not know is still to be logged; a run of this meter's own corrects it.
    const bool first = m_book.runs.empty();
    if (first && newest && counterNow && !m_book.offset && m_book.base == newest->number) {
        m_book.offset = (*counterNow - newest->number) & 0xFFFF;
        m_book.offsetConfirmed = false;
    }
    BookRun own;
    own.first = first;
    own.id = m_id;
    own.program = m_program;
    std::array<char, 256> host{};
    ::gethostname(host.data(), host.size() - 1);
    own.owner = QStringLiteral("process %1 on %2").arg(qint64(::getpid())).arg(QString::fromLocal8Bit(host.data()));
    own.counter = counterNow ? (*counterNow & 0xFFFF) : -1;
    m_book.runs.push_back(own);
    m_placed = m_book.base >= 0;
    writeBook();
    return newest.has_value();
}

void OwnRun::startRefused() {
    if (!m_leaseUsable) return;
    m_book = m_lease.readBook();
    std::erase_if(m_book.runs, [&](const BookRun& run) { return run.id == m_id; });
    writeBook();
}

RunRecordSearch OwnRun::findOwnRecord(const Read& read, const Pause& pause, int lateChecks) {
    if (!m_leaseUsable && !m_placed) return {RunRecordSearch::Outcome::NoBook, -1, 0, 0};
    if (!m_placed) return {RunRecordSearch::Outcome::Unknown, -1, 0, 0};
    const auto ownIn = [&](const MeterRunBook& book) {
        return std::any_of(book.runs.begin(), book.runs.end(), [&](const BookRun& r) { return r.id == m_id; });
    };
    for (int check = 0;; ++check) {
        const AfterBase after = recordsAfter(m_book.base, read);
        if (after.status != LogRead::Status::Read) return {failure(after.status), -1, 0, 0};
        // Worked on a copy: a record that moved before it could be selected again leaves the book as it was.
        MeterRunBook trial = m_book;
        const BookReconciliation rec = reconcileBook(trial, after.records, after.below, std::nullopt);
        const auto own = std::find_if(rec.found.begin(), rec.found.end(),
                                      [&](const BookReconciliation::Found& f) { return f.run.id == m_id; });
        if (own != rec.found.end()) {
            // The pass read past it: it is selected again for the caller to read its values.
            const LogRead again = read(own->index);
            if (again.status != LogRead::Status::Read) return {failure(again.status), -1, 0, 0};
            if (again.number != own->number) {
                if (check >= lateChecks) return {RunRecordSearch::Outcome::ReadFailed, -1, 0, 0};
                continue;
            }
            m_book = std::move(trial);
            logReconciliation(rec);
            writeBook();
            return {RunRecordSearch::Outcome::Found, own->index, own->number, own->index + 1};
        }
        const bool ownPassed = std::any_of(rec.lost.begin(), rec.lost.end(), [&](const BookRun& r) { return r.id == m_id; });
        if (ownPassed && rec.rebuilt.isEmpty() && m_book.offset) {
            m_book.offsetConfirmed = false;
            // This run ended before the program's eyes, so the device numbered and logs it: a book that says its
            // number passed has the meter's numbering wrong (another meter, a device replaced). It is let go, and
            // the run is looked for by its place.
            WriteLog(GetAppLog(), LOG_ERROR,
                     "The meter's book took the device's run numbers for %d apart from its counter, which this run "
                     "does not fit: the book learns them again",
                     *m_book.offset);
            m_book.offset.reset();
            if (check >= lateChecks) break;
            continue;
        }
        m_book = std::move(trial);
        logReconciliation(rec);
        if (!ownIn(m_book)) {
            // The book no longer waits for it: its record can no longer come, or the book was started again.
            writeBook();
            return {RunRecordSearch::Outcome::NotLogged, -1, 0, 0};
        }
        writeBook();
        if (check >= lateChecks) break;
        if (!pause()) return {RunRecordSearch::Outcome::GaveUp, -1, 0, 0};
    }
    // Not logged in time: the run stays in the book, and the next run's record comes after it.
    return {RunRecordSearch::Outcome::NotLogged, -1, 0, 0};
}

void OwnRun::storedWithoutLog(const QString& row) {
    if (!m_leaseUsable) return;
    for (BookRun& run : m_book.runs)
        if (run.id == m_id) {
            run.state = BookRun::State::WithoutLog;
            run.row = row;
            writeBook();
            return;
        }
}

void OwnRun::hostLost() {
    if (!m_leaseUsable) return;
    for (BookRun& run : m_book.runs)
        if (run.id == m_id) {
            run.hostLost = true;
            writeBook();
            return;
        }
}

void OwnRun::completionApplied(int number) {
    std::erase_if(m_book.completions, [&](const BookCompletion& c) { return c.number == (number & 0xFFFF); });
    writeBook();
}

}  // namespace zlt
