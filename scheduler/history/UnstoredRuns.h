// Runs the results database could not take when they ended (it could not be opened, or it refused the write): runs
// without a result, and finished runs with their whole test record. Kept in a file of the data folder until it can,
// so the History page lists them after a restart too, and moves them into the database once it can take them.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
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

    // The file in the data folder.
    static QString DefaultFilePath();
    explicit UnstoredRuns(QString path = DefaultFilePath());

    // The kept runs, oldest first; none when there is no file. A file that cannot be read as kept runs is moved
    // aside (kept for whoever looks into it) rather than written over.
    std::vector<Run> Read() const;
    // Adds a run; false, with the reason in the log, when the file cannot be written.
    bool Add(const Run& run);
    // Keeps only these runs (none: the file goes); false when the file cannot be written or removed.
    bool Replace(const std::vector<Run>& runs);

private:
    QString m_path;
};

}  // namespace qzsched
