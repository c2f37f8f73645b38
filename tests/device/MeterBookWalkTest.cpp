// A day of a site on one meter, drawn at random: runs started by either program and ended every way a run ends (its
// result, an abort, the program killed, the host lost with the test), late records, copies of the log, the plant reset
// or put back to an older state under a kept book, the book itself lost. After every step: every run the device
// logged is stored at most once with its values, never as another run's, each verdict told was stored, and the meter
// is free or held by a live run. Each walk prints its seed on a failure; ZLT_WALK_SEEDS=N runs N seeds.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "device/RunNumbers.h"
#include "platform/Clock.h"
#include "simulator/SimulatedDevice.h"

using namespace std::chrono_literals;
using zlt::OwnRun;
using zlt::RunRecordSearch;

namespace {

// A row of the results file.
struct Row {
    int storedBy = -1;  // the walk run that stored it; -1 a bare copy of the log
    int epoch = 0;      // the plant's life the values come from
    int number = 0;
    int time = 0;
    float lpo = 0;
    QString key;  // its test date, unique
    bool withValues = false;
};

// A run the walk started.
struct WalkRun {
    int id = 0;
    QString program;
    std::unique_ptr<OwnRun> own;
    int epoch = 0;
    int number = -1;  // the number the device gives it (its counter at the start, one up, in the log's numbering)
    bool lost = false;
    bool told = false;  // a verdict was told: a row must hold the run
    int books = 0;      // the book's life it started in
};

class Walk {
public:
    Walk(std::uint64_t seed, const QString& meter) : m_rng(seed), m_meter(meter) {
        m_clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 3, 1), QTime(6, 0), Qt::UTC));
        m_config.id = meter;
        m_config.runCounter = 6;
        m_config.loggedRuns = 6;
        m_config.testDurationSeconds = 60;
        m_offset = pick({0, 0, 1, 700});
        newDevice();
    }

    // One step; false with the reason in `failure` when the invariant broke.
    bool step(int n) {
        const int what = int(m_rng() % 100);
        std::ostringstream did;
        if (what < 28) {
            did << "start " << start(m_rng() % 2 ? "ZltQuazle" : "ZltQzScheduler");
        } else if (what < 48) {
            const auto seconds = std::chrono::seconds(pick({1, 5, 20, 45, 70, 200, 700}));
            m_clock.clock.advance(seconds);
            did << "advance " << seconds.count() << " s";
        } else if (what < 75) {
            did << "end " << endSome();
        } else if (what < 83) {
            did << "copy " << copy();
        } else if (what < 89) {
            const double delay = pick({0, 0, 10, 25, 45, 120, 600});
            m_device->setLogDelay(delay);
            did << "log delay " << delay;
        } else if (what < 92) {
            did << "plant reset";
            resetPlant();
        } else if (what < 94) {
            did << "plant put back to an earlier state";
            restoreEarlier();
        } else if (what < 96) {
            // A book lost while records are still to come leaves runs nobody knows of, which a new book cannot tell
            // from its first run's own (as a test started elsewhere): the book is lost when the log is whole.
            if (!live() && !m_device->status().running &&
                (m_device->log().empty() || m_device->log().front().runNumber == m_device->status().counter)) {
                did << "book lost";
                ++m_books;
                QFile::remove(zlt::DeviceLease::folder() + QLatin1Char('/') + m_meter + QStringLiteral(".json"));
            } else {
                did << "book kept: records are still to come";
            }
        } else {
            did << "host lost";
            hostLost();
        }
        m_trace << "  " << n << ": " << did.str() << "\n";
        if (qEnvironmentVariableIsSet("ZLT_WALK_BOOKS"))
            m_trace << "      book " << zlt::bookToJson(zlt::DeviceLease::peekBook(m_meter)).toStdString() << "\n";
        return check();
    }

    // Brings every pending record in and lets both programs look once more: what can be completed is.
    bool settle() {
        dropLiveRunsByEnding();
        m_clock.clock.advance(std::chrono::seconds(700));
        m_trace << "  settle: copy " << copy() << "\n";
        if (!check()) return false;
        // A row stored without its values whose record the device holds now has them, unless the book that knew it
        // was lost since.
        const auto log = m_device->log();
        for (const Row& row : m_rows) {
            if (row.withValues || row.storedBy < 0) continue;
            const WalkRun& run = *m_runs[std::size_t(row.storedBy)];
            const bool logged = std::any_of(log.begin(), log.end(), [&](const plant::LoggedRun& r) {
                return r.runNumber == run.number;
            });
            if (run.epoch == m_epoch && run.books == m_books && logged && log.back().runNumber != run.number) {
                fail("run " + std::to_string(run.id) + " (device number " + std::to_string(run.number) +
                     ") is logged and its row still has no values");
                return false;
            }
        }
        return true;
    }

    std::string trace() const { return m_trace.str(); }
    std::string failure() const { return m_failure; }
    int stored() const { return int(m_rows.size()); }
    int completedRows() const { return m_completed; }

private:
    template <typename T>
    T pick(std::initializer_list<T> from) {
        return *(from.begin() + std::ptrdiff_t(m_rng() % from.size()));
    }

    void newDevice() {
        ++m_epoch;
        m_config.seed = m_epoch;
        m_device = std::make_unique<plant::SimulatedDevice>(m_config, m_clock.clock.now());
        m_device->setCounterOffset(m_offset);
        m_device->setTestDuration(60);
        m_saved = m_device->saveState();
    }

    zlt::LogRead read(int index) {
        const auto log = m_device->log();
        if (index >= int(log.size())) return {zlt::LogRead::Status::Read, 0, 0};
        const auto& r = log[std::size_t(index)];
        return {zlt::LogRead::Status::Read, r.runNumber, int(r.timeInitiatedHours)};
    }
    int counter() { return (m_device->status().counter + m_offset) & 0xFFFF; }

    WalkRun* live() {
        for (auto& run : m_runs)
            if (run->own) return run.get();
        return nullptr;
    }

    std::string start(const char* program) {
        if (WalkRun* holder = live()) {
            // The meter is held: the test program waits, the scheduler's run is not started.
            OwnRun other(m_meter, QString::fromLatin1(program));
            if (other.takeLease() != zlt::DeviceLease::Result::HeldByOther) fail("a held meter was leased again");
            return std::string(program) + " refused: held by run " + std::to_string(holder->id);
        }
        auto run = std::make_unique<WalkRun>();
        run->id = int(m_runs.size());
        run->program = QString::fromLatin1(program);
        run->epoch = m_epoch;
        run->books = m_books;
        run->own = std::make_unique<OwnRun>(m_meter, run->program);
        if (run->own->takeLease() != zlt::DeviceLease::Result::Taken) fail("a free meter's lease was refused");
        run->own->placeBeforeStart([&](int i) { return read(i); }, [] { return true; }, [&] { return counter(); });
        const int numberIfTaken = (m_device->status().counter + 1) & 0xFFFF;
        if (!m_device->startTest(1)) {
            // Busy with a test started elsewhere: refused, nothing numbered.
            run->own->startRefused();
            run->own.reset();
            return std::string(program) + " refused by the busy device";
        }
        run->number = numberIfTaken;
        std::ostringstream out;
        out << program << " run " << run->id << " (device number " << run->number << ")";
        m_runs.push_back(std::move(run));
        return out.str();
    }

    std::string endSome() {
        WalkRun* run = live();
        if (!run) {
            // A test started at the device itself, now and then. Not before the book knows how the meter numbers its
            // runs: a test started elsewhere right before a meter's first run under a new book, and logged late,
            // cannot be told from that run's own record, which teaches the book the numbering.
            const bool bookKnowsNumbers = zlt::DeviceLease::peekBook(m_meter).offsetConfirmed;
            if (bookKnowsNumbers && !m_device->status().running && m_rng() % 4 == 0 && m_device->startTest(1))
                return "a test started elsewhere";
            return "nothing";
        }
        const int how = int(m_rng() % 10);
        const bool running = m_device->status().running;
        std::ostringstream out;
        out << "run " << run->id;
        if (how < 4) {
            if (running) {
                // Waited for its end first, as the programs follow a test to its end.
                m_clock.clock.advance(61s);
            }
            out << " collected: " << collect(*run);
        } else if (how < 7) {
            // Cancel, SIGTERM, the task deleted: a test still running is aborted; one that ended is its own result.
            if (running) {
                m_device->abortTest(1);
                out << " aborted";
                run->own.reset();
            } else {
                out << " ended before the abort, collected: " << collect(*run);
            }
        } else if (how < 9) {
            out << " killed";
            run->own.reset();
        } else {
            out << " host lost";
            hostLost();
        }
        return out.str();
    }

    std::string collect(WalkRun& run) {
        const RunRecordSearch found = run.own->findOwnRecord([&](int i) { return read(i); },
                                                             [&] {
                                                                 m_clock.clock.advance(5s);
                                                                 return true;
                                                             },
                                                             6);
        Row row;
        row.storedBy = run.id;
        row.epoch = m_epoch;
        row.key = QStringLiteral("row-%1").arg(run.id);
        std::string what;
        if (found.outcome == RunRecordSearch::Outcome::Found) {
            const auto r = m_device->log()[std::size_t(found.index)];
            if (r.runNumber != found.number) fail("the record selected is not the one found");
            row.number = r.runNumber;
            row.time = int(r.timeInitiatedHours);
            row.lpo = r.lpoNormalized;
            row.withValues = true;
            // A bare copy of the same run gives way to the whole record.
            std::erase_if(m_rows, [&](const Row& x) {
                return x.storedBy < 0 && x.withValues && x.epoch == m_epoch && x.number == row.number &&
                       x.time == row.time;
            });
            what = "stored with run " + std::to_string(row.number);
        } else {
            run.own->storedWithoutLog(row.key);
            what = "stored without the log's values";
        }
        m_rows.push_back(row);
        run.told = true;
        run.own.reset();
        return what;
    }

    std::string copy() {
        if (live()) return "skipped: the meter is held";
        zlt::DeviceLease lease(m_meter, QStringLiteral("ZltQuazle"));
        if (lease.take() != zlt::DeviceLease::Result::Taken) {
            fail("the copy could not take a free meter's lease");
            return {};
        }
        zlt::MeterRunBook book = lease.readBook();
        const auto log = m_device->log();
        std::vector<zlt::LoggedNumber> after;
        std::optional<zlt::LoggedNumber> below;
        for (const auto& r : log) {
            if (book.base >= 0 && zlt::runNumberAfter(r.runNumber, book.base)) {
                after.push_back({r.runNumber, int(r.timeInitiatedHours)});
            } else {
                if (book.base >= 0) below = zlt::LoggedNumber{r.runNumber, int(r.timeInitiatedHours)};
                break;
            }
        }
        if (book.base >= 0) {
            zlt::reconcileBook(book, after, below, std::nullopt);
        } else if (!log.empty()) {
            book.runs.clear();
            book.base = log.front().runNumber;
            book.baseTime = int(log.front().timeInitiatedHours);
        }
        int copied = 0;
        int completed = 0;
        for (auto it = log.rbegin(); it != log.rend(); ++it) {
            const auto& r = *it;
            const bool inFile = std::any_of(m_rows.begin(), m_rows.end(), [&](const Row& x) {
                return x.withValues && x.number == r.runNumber && x.time == int(r.timeInitiatedHours);
            });
            if (const zlt::BookCompletion* c = book.completionFor(r.runNumber)) {
                const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& x) {
                    return x.key == c->row && !x.withValues;
                });
                if (row != m_rows.end()) {
                    row->number = r.runNumber;
                    row->time = int(r.timeInitiatedHours);
                    row->lpo = r.lpoNormalized;
                    row->withValues = true;
                    row->epoch = m_epoch;
                    ++completed;
                    ++m_completed;
                }
                std::erase_if(book.completions, [&](const zlt::BookCompletion& x) { return x.number == r.runNumber; });
                continue;
            }
            if (inFile || book.isStoredWithoutLog(r.runNumber)) continue;
            Row row;
            row.epoch = m_epoch;
            row.number = r.runNumber;
            row.time = int(r.timeInitiatedHours);
            row.lpo = r.lpoNormalized;
            row.withValues = true;
            row.key = QStringLiteral("copy-%1").arg(m_rows.size());
            m_rows.push_back(row);
            ++copied;
        }
        lease.writeBook(book);
        return std::to_string(copied) + " copied, " + std::to_string(completed) + " completed";
    }

    void hostLost() {
        // The host goes away and comes back without the test that ran (as after a power loss); the number it gave
        // out is not given again.
        QJsonObject state = m_device->saveState();
        const bool wasRunning = m_device->status().running;
        if (wasRunning) state.insert("counterReserved", m_device->status().counter + 1);
        QString error;
        if (!m_device->restoreState(state, &error)) fail("the state was not taken back: " + error.toStdString());
        if (WalkRun* run = live(); run && wasRunning) {
            // Its program sees the host go and come back: the run's result is not known.
            run->own->hostLost();
            run->lost = true;
            run->own.reset();
        }
    }

    void resetPlant() {
        ++m_books;
        dropLiveRuns();
        newDevice();
    }

    void restoreEarlier() {
        ++m_books;
        dropLiveRuns();
        QString error;
        // An older state: a restored backup of the host's kept state. What the device logged since is gone.
        auto device = std::make_unique<plant::SimulatedDevice>(m_config, m_clock.clock.now());
        device->setCounterOffset(m_offset);
        device->setTestDuration(60);
        if (!device->restoreState(m_saved, &error)) fail("the earlier state was not taken: " + error.toStdString());
        device->setLogDelay(0);
        m_device = std::move(device);
        ++m_epoch;
        m_saved = m_device->saveState();
    }

    void dropLiveRuns() {
        if (WalkRun* run = live()) {
            run->lost = true;
            run->own.reset();
        }
    }
    void dropLiveRunsByEnding() {
        if (WalkRun* run = live()) {
            m_clock.clock.advance(61s);
            collect(*run);
        }
    }

    void fail(const std::string& why) {
        if (m_failure.empty()) m_failure = why;
    }

    bool check() {
        if (!m_failure.empty()) return false;
        // The device's records of this plant's life, by number.
        std::map<int, plant::LoggedRun> records;
        for (const auto& r : m_device->log()) records[r.runNumber] = r;
        std::map<std::pair<int, int>, int> withValues;
        for (const Row& row : m_rows) {
            if (!row.withValues) continue;
            const int count = ++withValues[{row.epoch, row.number * 100000 + row.time}];
            if (count > 1) {
                fail("run " + std::to_string(row.number) + " is stored twice");
                return false;
            }
            if (row.storedBy < 0) continue;
            const WalkRun& by = *m_runs[std::size_t(row.storedBy)];
            // A run's own row holds its own record: the number the device gave it, in the same plant's life.
            if (row.epoch != by.epoch || row.number != by.number) {
                fail("run " + std::to_string(by.id) + " (device number " + std::to_string(by.number) +
                     ") is stored with run " + std::to_string(row.number) + "'s record");
                return false;
            }
            if (row.epoch == m_epoch) {
                const auto it = records.find(row.number);
                if (it != records.end() && (int(it->second.timeInitiatedHours) != row.time ||
                                            it->second.lpoNormalized != row.lpo)) {
                    fail("run " + std::to_string(by.id) + " is stored with values the device did not log");
                    return false;
                }
            }
        }
        for (const auto& run : m_runs) {
            if (!run->told) continue;
            const bool held = std::any_of(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.storedBy == run->id; });
            if (!held) {
                fail("run " + std::to_string(run->id) + " was told and stored by nobody");
                return false;
            }
        }
        // The meter is free, or its holder is alive.
        QString holder;
        const bool heldNow = zlt::DeviceLease::heldByOther(m_meter, &holder);
        if (heldNow != (live() != nullptr)) {
            fail(heldNow ? "the meter is held by nobody alive" : "a live run lost its lease");
            return false;
        }
        return true;
    }

    std::mt19937_64 m_rng;
    QString m_meter;
    zlt::ScopedVirtualClock m_clock;
    plant::DeviceConfig m_config;
    std::unique_ptr<plant::SimulatedDevice> m_device;
    QJsonObject m_saved;
    int m_epoch = 0;
    int m_books = 0;
    int m_offset = 0;
    std::vector<std::unique_ptr<WalkRun>> m_runs;
    std::vector<Row> m_rows;
    int m_completed = 0;
    std::ostringstream m_trace;
    std::string m_failure;
};

TEST(MeterBookWalk, NoRunIsEverStoredAsAnothersAndNoToldRunIsLost) {
    const int seeds = std::max(1, qEnvironmentVariableIntValue("ZLT_WALK_SEEDS"));
    const int steps = 300;
    const std::uint64_t first = qEnvironmentVariableIsSet("ZLT_WALK_SEED")
                                    ? std::uint64_t(qEnvironmentVariableIntValue("ZLT_WALK_SEED"))
                                    : 20261214;
    int completed = 0;
    for (int s = 0; s < std::max(seeds, 6); ++s) {
        const std::uint64_t seed = first + std::uint64_t(s);
        Walk walk(seed, QStringLiteral("WALK-%1").arg(seed));
        bool ok = true;
        for (int n = 0; n < steps && ok; ++n) ok = walk.step(n);
        if (ok) ok = walk.settle();
        ASSERT_TRUE(ok) << "seed " << seed << ": " << walk.failure() << "\n" << walk.trace();
        completed += walk.completedRows();
    }
    // Late records do complete rows stored without them.
    EXPECT_GT(completed, 0);
}

}  // namespace
