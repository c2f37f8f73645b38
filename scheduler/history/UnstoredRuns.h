// Runs the results database could not take when they ended (it could not be opened, or it refused the write): runs
// without a result, and finished runs with their whole test record. Kept in a file of the data folder until it can,
// so the History page lists them after a restart too, and moves them into the database once it can take them.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <mutex>
#include <vector>

namespace qzsched {

class UnstoredRuns {
public:
    struct Run {
        QString tag;
        QString group;
        int kind = 0;  // a HistoryItem::Kind
        QDateTime time;
        // A finished run's test record (see RunRecord); empty for a run without result.
        QJsonObject record;

        friend bool operator==(const Run&, const Run&) = default;
    };

    // What a read found.
    struct Contents {
        std::vector<Run> runs;
        // For the user, where a file was not whole: what was wrong, where it was set aside and how many runs were
        // kept; or that it cannot be read and is left as it is. Empty for a whole file or none.
        QString notice;
        // The file could not be read (no permission, a named pipe or a folder in its place): its runs are not known,
        // so it is never written over.
        bool unreadable = false;
        // The runs were read from a damaged file set aside, and a new file could not take them (a full disk): they
        // are in no file the scheduler reads, and whoever read them holds them until one can.
        bool salvagedOnly = false;
    };

    // The file in the data folder.
    static QString DefaultFilePath();
    explicit UnstoredRuns(QString path = DefaultFilePath());

    // The kept runs, oldest first; none when there is no file. A file that cannot be read as kept runs (damaged, cut
    // short, far too large) is moved aside (kept for whoever looks into it) rather than written over, and every run
    // that can still be read from it is kept.
    Contents ReadAll() const;
    std::vector<Run> Read() const { return ReadAll().runs; }
    // Adds a run; false, with the reason in the log (and in why), when the file cannot be written or read.
    bool Add(const Run& run, QString* why = nullptr) const;
    // Keeps only these runs (none: the file goes); false when the file cannot be written or removed.
    bool Replace(const std::vector<Run>& runs, QString* why = nullptr) const;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};

// The scheduler's one keeper of those runs, safe from any thread: the run's worker keeps a result the database
// refused, the History page lists the runs and moves them into the database. A run the file cannot take (a full
// disk) is held here, listed all the same, and written once the file can take it: nothing is lost while the
// scheduler runs, and the run's status, audit event and mail say where it is.
class KeptRuns {
public:
    explicit KeptRuns(QString path = UnstoredRuns::DefaultFilePath());

    struct Kept {
        bool onDisk = false;
        QString why;  // why not, for the user
    };
    // Keeps a run: in the file at once when it can take it, otherwise held here.
    Kept Keep(const UnstoredRuns::Run& run);
    // Writes the runs held here to the file; true when none is left here.
    bool WriteHeldRuns();
    // How many runs are held here only.
    std::size_t HeldCount() const;
    // The file's runs followed by those held here.
    std::vector<UnstoredRuns::Run> Runs();
    // Hands each run to store (the database) and keeps those it refuses. A run is dropped from the file only after
    // its store; a store that is run again (the process ended between the two) must recognise a run stored already.
    // Returns the runs still kept.
    std::vector<UnstoredRuns::Run> StoreRuns(const std::function<bool(const UnstoredRuns::Run&)>& store);
    // What the user is to be told of the file (UnstoredRuns::Contents::notice) since the last call; empty when
    // nothing.
    QString TakeNotice();

    const QString& path() const { return m_file.path(); }

private:
    // The file's runs; runs salvaged from a damaged file that no file could take are held here from then on.
    UnstoredRuns::Contents readLocked();
    bool writeHeldLocked(QString* why);

    mutable std::mutex m_keptLock;  // guards the file and everything below
    UnstoredRuns m_file;
    std::vector<UnstoredRuns::Run> m_held;
    mutable QString m_notice;
    mutable QString m_lastNotice;
};

}  // namespace qzsched
