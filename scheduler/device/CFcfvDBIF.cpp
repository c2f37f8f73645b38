/*
 * Stores and reads the scheduler's test runs in the results database, on top of the test program's
 * database object, which Store extends and to which many calls simply pass. A run is either
 * written to its row step by step or, after GatherRunRecord, collected in memory, taken with
 * TakeRunRecord and written whole by StoreRunRecord_SI in one transaction. ReadHistoryRuns reads
 * the History list a page at a time: it turns a sort order and a cursor row into range queries
 * over two tables and merges their rows. The current result list and the data item table are
 * members, each under its own lock, and Close drops both before the database.
 */
#include "scheduler/device/CFcfvDBIF.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <array>
#include <new>
#include <numeric>
#include <tuple>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "database/CFcfvDBIF.h"
#include "database/ResultsSchema.h"
#include "database/TestInfoSIRecord.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/Registry.h"
#include "platform/Strings.h"

namespace qzsched {

using namespace zlt;

// The test program's database object, whose connection, lookups, counts and row writes the scheduler's reuses.
class CFcfvDBIF::Store final : public quazle::CFcfvDBIF {
public:
    using Values = std::vector<std::pair<int, QVariant>>;
    using quazle::CFcfvDBIF::fail;

    // While gathering, the new row's columns replace whatever was gathered before, and 1 is
    // returned as if a row had been added; the database is not touched. Otherwise the base class
    // writes the row.
    int addRow(const char* operation, const Values& values) override {
        if (!gathering) return quazle::CFcfvDBIF::addRow(operation, values);
        gathered = values;
        return 1;
    }
    // Merges an update into the gathered columns, so that the last value of a column wins. For
    // example bQZState, gathered by AddTestInfoRecord_SI, is changed in place by
    // UpdateTestResult_SI, while idRunNumber, which the add does not set, is appended.
    int updateOwnRow(const char* operation, const Values& values) override {
        if (!gathering) return quazle::CFcfvDBIF::updateOwnRow(operation, values);
        for (const auto& column : values) {
            const auto at =
                std::find_if(gathered.begin(), gathered.end(), [&](const auto& c) { return c.first == column.first; });
            if (at != gathered.end())
                at->second = column.second;
            else
                gathered.push_back(column);
        }
        return 1;
    }
    // A gathered record's columns are written as one row.
    int addWholeRow(const char* operation, const Values& values) {
        // Names the base class, so the row is written even while gathering is on; addRow would
        // only keep it in memory.
        return quazle::CFcfvDBIF::addRow(operation, values);
    }

    // Used by the thread that stores its run only.
    bool gathering = false;
    // Pairs of column index and value, in the order in which the columns were first set.
    Values gathered;
};

namespace {

using Values = std::vector<std::pair<int, QVariant>>;

constexpr unsigned IDS_TABLE_OPEN_FAILED = 109;  // "Error: Table could not be opened. ..."

// The space at the end lets a WHERE or an ORDER BY be appended directly.
const QString kSelectAll = QStringLiteral("SELECT * FROM tblTestInfo_SI AS t ");
// The id settles the order of runs with the same date. Without it, LIMIT and OFFSET could pick
// either of two such runs from one call to the next.
const QString kNewestFirst = QStringLiteral("ORDER BY t.dtsTestDate DESC, t.idTestInfoRec DESC");

QString dsnConnect() { return QStringLiteral("DSN=") + QLatin1String(kSchedulerDataSource); }

// The columns the scheduler fills when it adds a run, in the order of AddTestInfoRecord_SI's arguments, and the
// three it sets itself.
constexpr const char* kAddedColumns[] = {
    "dtsTestDate", "idQZCount", "idQZCalType", "txtCPHartDeviceID", "txtTransTag", "txtTransModel", "txtTransSerial",
    "txtSensorSerial", "txtSensorModel", "dfpMassFlowDamping", "txtFlowCal", "dfpMassFactor", "dfpDensityFactor",
    "dfpVolFactor", "dfpDensityDamping", "dfpDensityTempCoef", "dfpK1", "dfpK2", "dfpD1", "dfpD2", "dfpFD",
    "dfpDensityForFDCal", "dfpCurrentZero", "dfpFactoryZero", "txtInstrOwner", "txtCompany", "txtContact", "txtPhone",
    "txtTestName", "txtTestNote", "dfpUncertaintyLimit", "idMassFlowUnits", "dfpMassFlow", "dfpMassFlowCutoff",
    "idVolFlowUnits", "dfpVolFlow", "idDensityUnits", "dfpDensity", "idTempUnits", "dfpTemp", "dfpTempDamping",
    "idStaticPressUnits", "dfpStaticPress", "dfpPressCompFlowFactor", "dfpPressCompDensityFactor", "dfpPressFlowCal",
    "bPressureCompEnabled", "bConfigChanged", "bZeroChanged", "bQZState", "idStiffnessOutOfLimitsLPO",
    "idStiffnessOutOfLimitsRPO", "idDeviceOutput", "txtKrvTag", "txtProtocol", "txtTransRev", "txtManufacturer",
    "txtGroupName",
    // set by the scheduler
    "txtOpProcFluid", "txtTestFluid", "idSource"};
// A name added to or dropped from the list without a change here stops the build. The assignments
// in AddTestInfoRecord_SI have to be kept in step by hand: a listed column that is not assigned
// there is written with the record's default.
static_assert(std::size(kAddedColumns) == 58 + 3);

// The named columns of a record, as the database stores them.
template <typename Names>
Values columnValues(const TestInfoSIRecord& record, const Names& names) {
    // Each name has to be a column of the test table; the assertion checks that in debug builds.
    // The order of the names is the order of the values returned.
    Values values;
    for (const char* name : names) {
        const int index = testInfoSIColumnIndex(QString::fromLatin1(name));
        Q_ASSERT(index >= 0);
        values.emplace_back(index, record.value(index));
    }
    return values;
}

}  // namespace

// Until OpenTestInfo_SI finds a stored run, the last test date is 3 January 1970, so that
// GetLastTestDate has a date to give for an empty database too.
CFcfvDBIF::CFcfvDBIF()
    : m_store(std::make_unique<Store>()),
      m_lastTestDate(QDate(1970, 1, 3), QTime(0, 0), Clock::instance().timeZone()) {}

CFcfvDBIF::~CFcfvDBIF() { Close(); }

CDatabase& CFcfvDBIF::Database() { return m_store->Database(); }

// ---------------------------------------------------------------------------------------------------------------
// Connection

HRESULT CFcfvDBIF::Open(const QString& dataSourceName, int languageId) {
    {
        // The list reads through the database object, so it goes before another file is opened
        // under it. The block gives the lock back early because OpenTestInfo_SI, called below,
        // takes it itself.
        std::lock_guard guard(m_resultsLock);
        m_prsTestResults.reset();
    }
    // Kept for PrepareToWrite, which opens the same source again. Both values are set before the
    // open is tried, so that a later PrepareToWrite can try again after a failure.
    m_dataSourceName = dataSourceName;
    m_languageId = languageId;
    HRESULT hr = m_store->Open(dataSourceName, languageId);
    if (hr == S_OK) hr = OpenTestInfo_SI();
    // A file that opened but is no results database (an empty one among them) is left as it is: an object left
    // open on it would be written into by the next caller that finds it open.
    if (hr != S_OK) m_store->Close();
    return hr;
}

// Makes sure that the object is open on the file the data source names now, and returns whether it
// is open. It opens again in three cases: it is closed, the path names another file, or the file
// was opened as damaged and is no longer known to be. Without a data source name from an earlier
// Open there is nothing to open again, so only the present state is returned.
bool CFcfvDBIF::PrepareToWrite(bool check) {
    if (m_dataSourceName.isEmpty()) return IsOpen();
    CDatabase& db = Database();
    const QString path = DataSourceFile(m_dataSourceName);
    bool reopen = !IsOpen();
    if (!reopen && db.NamesAnotherFile()) {
        WriteLog(GetAppLog(), LOG_WARNING,
                 "The results database %s was moved, removed or replaced since it was opened; what the path names "
                 "now is opened",
                 path);
        reopen = true;
    }
    // Has to come before the damage test below, which asks for the verdict on the same path. A
    // path that is no longer a file is not checked.
    if (check && QFileInfo(path).isFile()) checkFileNow(path);
    // A file opened read-only for its damage stays so until opened again, also once a check found it sound. (The
    // process's verdict is read without waiting for a check still running: writes wait for it themselves.)
    if (!reopen) reopen = db.IsDamaged() && !isFileKnownDamaged(path);
    if (!reopen) return true;
    // Open by itself drops only the result list. Close also drops the data item recordset, which
    // would otherwise go on referring to the file that was replaced.
    Close();
    return Open(m_dataSourceName, m_languageId) == S_OK;
}

bool CFcfvDBIF::IsOpen() const { return m_store->IsOpen(); }

// Drops both recordsets before the database they read from. The two locks are taken one after the
// other, not nested, so no lock order has to be kept here. Pointers handed out by the result and
// data item methods are invalid afterwards.
void CFcfvDBIF::Close() {
    {
        std::lock_guard guard(m_resultsLock);
        m_prsTestResults.reset();
    }
    {
        std::lock_guard guard(m_dataItemsLock);
        m_prsDataItems.reset();
    }
    m_store->Close();
}

// Opens the test table through the store and remembers the id and date of the newest run at that
// moment. With no run stored, both keep their earlier values and the result is still S_OK.
HRESULT CFcfvDBIF::OpenTestInfo_SI() {
    const HRESULT hr = m_store->OpenTestInfo_SI();
    if (hr != S_OK) return hr;
    QSqlQuery q(Database().connection());
    DbError err;
    if (!execBound(q,
                   QStringLiteral("SELECT t.idTestInfoRec, t.dtsTestDate FROM tblTestInfo_SI AS t ") + kNewestFirst +
                       QStringLiteral(" LIMIT 1;"),
                   {}, &err)) {
        m_store->fail("OpenTestInfo_SI", err);
        return ZLTPRO_E_DB_EXCEPTION;
    }
    if (q.next()) {
        std::lock_guard guard(m_resultsLock);
        m_lastTestRecordId = q.value(0).toInt();
        m_lastTestDate = dateFromDbText(q.value(1).toString());
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------------------
// The History list

namespace {

// The History list's columns of one source table. Unqualified names: the status index is built on the very text of
// the test table's kind expression.
struct HistorySource {
    // The texts of this struct are put into the SQL as they stand, as names and expressions cannot
    // be bound; they have to be constants of the program.
    const char* table;
    const char* tag;
    const char* group;
    // An expression over several columns may stand here as well as a plain column name, so
    // conditions and orders use it only as text.
    const char* kind;
    const char* date;
    const char* id;
};

// The index in this array is HistoryRun::source, and it decides between rows that are equal in all
// keys before the id: ascending, entry 0 comes first. ReadHistoryRuns also relies on the second
// entry being the table that may not exist, and stops after the first one then.
const HistorySource kHistorySources[2] = {
    {"tblTestInfo_SI", "txtKrvTag", "txtGroupName", kTestRunKindExpression, "dtsTestDate", "idTestInfoRec"},
    {kRunsWithoutResultTable, "txtKrvTag", "txtGroupName", "nKind", "dtsRunTime", "idRun"},
};

// A text cell; an empty text is an empty string, told apart from a null one (the list's orders do).
QString textColumn(sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) == SQLITE_NULL) return {};
    const int bytes = sqlite3_column_bytes(stmt, index);
    if (bytes == 0) return QStringLiteral("");
    // The byte count is passed along so that a text is not cut at a zero character inside it.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, index)), bytes);
}

// The kinds of run in the status order's direction: by where their texts sort, kinds of equal texts by number.
std::vector<int> kindsInOrder(const HistoryOrder& order) {
    // With ranks 2, 0, 2 for three kinds 0, 1, 2 the ascending order is 1, 0, 2 and the descending
    // one 2, 0, 1. Reversing the finished list also turns kinds of equal rank around, so that
    // descending is the exact mirror of ascending, as the merge in ReadHistoryRuns expects.
    std::vector<int> kinds(kHistoryRunKinds);
    std::iota(kinds.begin(), kinds.end(), 0);
    std::stable_sort(kinds.begin(), kinds.end(),
                     [&](int a, int b) { return order.statusRank[std::size_t(a)] < order.statusRank[std::size_t(b)]; });
    if (order.descending) std::reverse(kinds.begin(), kinds.end());
    return kinds;
}

// One query of a page: the rows of a source that share the leading keys' values (conditions) and follow on in the
// remaining keys (orderBy). Each is a range of one of the order's indexes, read in the index's order.
struct HistorySegment {
    // Joined with AND. Their question marks take the values of params in order, so a condition and
    // its value have to be added together.
    QStringList conditions;
    QVariantList params;
    QStringList orderBy;  // the keys the rows are ordered by (the id last)
};

// The rows of one source that follow `after` (all when null) in the list's order, as segments in that order. An
// order is its keys (the sort column where it is not the date, the date, then the row's id), nulls sorting first as
// SQLite sorts them. For the rows that equal the cursor in every key but the id, a row of the cursor's source
// follows by id, and rows of the other source all follow or all come before by the sources' order.
class HistorySegments {
public:
    // Builds all segments at once. Sorted by tag, ascending, after the run with tag A, time T and
    // id 5 of the same source, they are: tag IS A and time IS T and id > 5; tag IS A and time > T;
    // tag > A. Descending, the comparisons turn round and two segments for null values join them:
    // tag IS A with a null time after the second, and null tags at the end.
    HistorySegments(const HistoryOrder& order, const HistorySource& source, int sourceIndex, const HistoryRun* after)
        : m_order(order), m_sourceIndex(sourceIndex), m_after(after), m_id(QLatin1String(source.id)) {
        const QString date = QLatin1String(source.date);
        switch (order.column) {
            case HistoryOrder::Tag:
                m_keys = {{QLatin1String(source.tag), after ? after->sortValue : QVariant(), false}};
                break;
            case HistoryOrder::Group:
                m_keys = {{QLatin1String(source.group), after ? after->sortValue : QVariant(), false}};
                break;
            case HistoryOrder::Status:
                m_keys = {{QLatin1String(source.kind), after ? QVariant(after->kind) : QVariant(), true}};
                break;
            case HistoryOrder::Time:
                break;
        }
        // The date follows the sort column as the next key, or is the only key when sorting by
        // time. A null stored time stays a null variant, which following handles apart from a
        // value.
        m_keys.push_back(
            {date, after && !after->storedTime.isNull() ? QVariant(after->storedTime) : QVariant(), false});
        if (after)
            following(0, {});
        else
            all(0, {});
    }

    const std::vector<HistorySegment>& segments() const { return m_segments; }

private:
    // One key of the list's order, with the value the cursor row has in it.
    struct Key {
        QString expr;
        QVariant cursor;  // null for a null value
        bool byKind;      // the status: ordered by the kinds' order, not by value
    };

    QString direction() const { return m_order.descending ? QStringLiteral(" DESC") : QString(); }

    // Orders by the keys from `level` on and the id.
    QStringList orderFrom(std::size_t level) const {
        // Keys before the level are fixed to one value by the conditions and need no ordering. All
        // terms run in the same direction, so that an index over them can be read straight
        // forwards or backwards; once the level is past the last key, only the id remains.
        QStringList terms;
        for (std::size_t i = level; i < m_keys.size(); ++i) terms << m_keys[i].expr + direction();
        terms << m_id + direction();
        return terms;
    }

    void add(HistorySegment segment) { m_segments.push_back(std::move(segment)); }

    // Every row that has the prefix's values, in order of the keys from `level` on.
    void all(std::size_t level, const HistorySegment& prefix) {
        // Ordering by the kind itself would sort by its number, not by its rank, so the split into
        // one segment per kind takes the place of an ORDER BY term. The key after the status is
        // the date, so the recursion ends in the plain branch below.
        if (level < m_keys.size() && m_keys[level].byKind) {
            // A range of the status index for each kind, the kinds in the order's direction.
            for (int kind : kindsInOrder(m_order)) {
                HistorySegment s = prefix;
                s.conditions << m_keys[level].expr + QStringLiteral(" = ?");
                s.params << kind;
                all(level + 1, s);
            }
            return;
        }
        HistorySegment s = prefix;
        s.orderBy = orderFrom(level);
        add(std::move(s));
    }

    // The rows with the prefix's values (the cursor's, for the keys before `level`) that follow the cursor.
    void following(std::size_t level, const HistorySegment& prefix) {
        if (level == m_keys.size()) {
            HistorySegment s = prefix;
            // Every key equals the cursor's, so the source and the id decide. If the cursor is in
            // source 0 and this is source 1, the test in the else branch compares false with the
            // direction: ascending they are equal and all these rows follow; descending they
            // differ and the rows were listed before the cursor. historyBefore has to order the
            // sources the same way.
            if (m_sourceIndex == m_after->source) {
                s.conditions << m_id + (m_order.descending ? QStringLiteral(" < ?") : QStringLiteral(" > ?"));
                s.params << m_after->id;
            } else if ((m_sourceIndex < m_after->source) != m_order.descending) {
                return;  // this source's rows of the cursor's values come before it
            }
            s.orderBy = orderFrom(level);
            add(std::move(s));
            return;
        }
        const Key& key = m_keys[level];
        // First the rows that equal the cursor in this key too, then those past it.
        HistorySegment same = prefix;
        // IS also matches null with null, where = would yield no row; so a cursor with a null tag
        // still finds the other rows without a tag. The kind is a number and can use =.
        same.conditions << key.expr + (key.byKind ? QStringLiteral(" = ?") : QStringLiteral(" IS ?"));
        same.params << key.cursor;
        // The deepest level adds its segment first, so the segments come out nearest to the cursor
        // first. ReadHistoryRuns depends on this: it stops as soon as it has enough rows.
        following(level + 1, same);
        if (key.byKind) {
            const std::vector<int> kinds = kindsInOrder(m_order);
            const auto at = std::find(kinds.begin(), kinds.end(), key.cursor.toInt());
            // With the kinds in the order 1, 0, 2 and the cursor at kind 0, only kind 2 is added.
            // A cursor kind that is not in the list has nothing after it.
            for (auto kind = at == kinds.end() ? at : at + 1; kind != kinds.end(); ++kind) {
                HistorySegment s = prefix;
                s.conditions << key.expr + QStringLiteral(" = ?");
                s.params << *kind;
                all(level + 1, s);
            }
            return;
        }
        if (key.cursor.isNull()) {
            // Nothing sorts before a null; everything else sorts after it.
            if (m_order.descending) return;
            // A comparison with null matches no row in SQL, so a cursor at null needs this
            // condition in place of "> ?".
            HistorySegment s = prefix;
            s.conditions << key.expr + QStringLiteral(" IS NOT NULL");
            s.orderBy = orderFrom(level);
            add(std::move(s));
            return;
        }
        // All values past the cursor form one range, so the order starts with this key. Rows with
        // a null here are not in the range, as a comparison leaves them out.
        HistorySegment s = prefix;
        s.conditions << key.expr + (m_order.descending ? QStringLiteral(" < ?") : QStringLiteral(" > ?"));
        s.params << key.cursor;
        s.orderBy = orderFrom(level);
        add(std::move(s));
        // Below every value come the nulls, last in the descending order.
        if (m_order.descending) {
            HistorySegment nulls = prefix;
            nulls.conditions << key.expr + QStringLiteral(" IS NULL");
            // The key is now fixed to null, so the order starts at the next level; a null tag's
            // rows, for instance, are ordered by date and id.
            all(level + 1, nulls);
        }
    }

    // The order is held by reference and the cursor by pointer, so both have to exist for as long
    // as the segments are being built.
    const HistoryOrder& m_order;
    int m_sourceIndex;
    const HistoryRun* m_after;
    QString m_id;
    std::vector<Key> m_keys;
    std::vector<HistorySegment> m_segments;
};

// Two texts as SQLite's binary order has them (their UTF-8 bytes, so by code point), nulls first; <0, 0 or >0.
int compareTexts(bool aNull, const QString& a, bool bNull, const QString& b) {
    // The subtraction puts nulls first: only a null gives 0 - 1 = -1, only b null gives 1 - 0 = 1,
    // and two nulls are equal.
    if (aNull || bNull) return int(bNull) - int(aNull);
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y) continue;
        // A surrogate stands for a code point above every other UTF-16 unit.
        const bool xs = QChar::isSurrogate(x), ys = QChar::isSurrogate(y);
        // U+1F600 begins with the unit D83D, which is less than FFFD, yet its code point and its
        // UTF-8 bytes are greater than those of U+FFFD. Comparing the units alone would order the
        // two differently from SQLite, and the merge would get rows that are not sorted by its own
        // rule.
        if (xs != ys) return xs ? 1 : -1;
        return x < y ? -1 : 1;
    }
    // Equal up to the shorter length: the shorter text comes first, as in a comparison of bytes.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Whether a comes before b in the list's order, as the segments read it.
bool historyBefore(const HistoryOrder& order, const std::vector<int>& kindPosition, const HistoryRun& a,
                   const HistoryRun& b) {
    // Compares by sort column, stored time, source and id, the keys of HistorySegments in the same
    // order. The merge needs both row ranges sorted by exactly this rule, so a change to either
    // place needs the same change in the other.
    int c = 0;
    if (order.column == HistoryOrder::Status) {
        auto position = [&](const HistoryRun& r) {
            // A kind outside the table gets position 0 so that the table is not read beyond its
            // end.
            return r.kind >= 0 && r.kind < int(kindPosition.size()) ? kindPosition[std::size_t(r.kind)] : 0;
        };
        c = position(a) - position(b);
    } else if (order.column == HistoryOrder::Tag || order.column == HistoryOrder::Group) {
        c = compareTexts(a.sortValue.isNull(), a.sortValue.toString(), b.sortValue.isNull(), b.sortValue.toString());
    }
    if (c == 0) c = compareTexts(a.storedTime.isNull(), a.storedTime, b.storedTime.isNull(), b.storedTime);
    if (c == 0) c = a.source - b.source;
    if (c == 0) c = a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
    // The sign is turned once for all keys, so in the descending order nulls come last and source
    // 1 comes before source 0, as the segments have them.
    return order.descending ? c > 0 : c < 0;
}

}  // namespace

// Reads at most count rows that follow the cursor, or the first ones when it is null. One source
// alone may have to fill the page, so up to count rows are taken from each, merged, and cut: for a
// count of 50, 50 rows and 20 rows make 70, of which the first 50 stay. A row cut off is found
// again when the last row kept is the next cursor. On failure the list is empty and the result
// false.
bool CFcfvDBIF::ReadHistoryRuns(const HistoryOrder& order, const HistoryRun* after, int count,
                                std::vector<HistoryRun>* runs) {
    // The output is emptied before the cursor is used, so the cursor must not point into the same
    // vector.
    runs->clear();
    if (count <= 0) return true;
    CDatabase& db = Database();
    DbError err;
    // The table of runs without result exists once the scheduler kept one.
    bool haveRunsTable = false;
    // Looked up on each call, because StoreRunWithoutResult may create the table between two
    // pages.
    if (sqlite3_stmt* probe =
            db.CachedStatement(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"), &err)) {
        bindValue(probe, 0, QString::fromLatin1(kRunsWithoutResultTable));
        bool row = false;
        haveRunsTable = stepStatement(probe, &row, &err) && row;
        // A statement left in the middle of its rows would keep SQLite's read transaction open.
        sqlite3_reset(probe);
    } else {
        m_store->fail("ReadHistoryRuns", err);
        return false;
    }
    // The border between the two sources' rows for the merge. It stays 0 when the second table
    // does not exist; the merge then has an empty first half and leaves the rows as they are.
    std::ptrdiff_t firstSourceRows = 0;
    for (int sourceIndex = 0; sourceIndex < (haveRunsTable ? 2 : 1); ++sourceIndex) {
        const HistorySource& source = kHistorySources[sourceIndex];
        // The cells are read back by their place here: tag 0, group 1, kind 2, date 3, id 4.
        const QString select =
            QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6")
                .arg(QLatin1String(source.tag), QLatin1String(source.group), QLatin1String(source.kind),
                     QLatin1String(source.date), QLatin1String(source.id), QLatin1String(source.table));
        // Each source gives up to count rows; the segments are read in order until it has them.
        int read = 0;
        if (sourceIndex == 1) firstSourceRows = std::ptrdiff_t(runs->size());
        const HistorySegments segments(order, source, sourceIndex, after);
        for (const HistorySegment& segment : segments.segments()) {
            if (read == count) break;
            QString sql = select;
            if (!segment.conditions.isEmpty())
                sql += QStringLiteral(" WHERE ") + segment.conditions.join(QStringLiteral(" AND "));
            sql +=
                QStringLiteral(" ORDER BY ") + segment.orderBy.join(QStringLiteral(", ")) + QStringLiteral(" LIMIT ?");
            sqlite3_stmt* stmt = db.CachedStatement(sql, &err);
            if (!stmt) {
                m_store->fail("ReadHistoryRuns", err);
                runs->clear();
                return false;
            }
            // The values are bound in the order in which the conditions were added, from index 0,
            // and the limit comes last, as in the SQL text.
            int bound = 0;
            for (const QVariant& value : segment.params) bindValue(stmt, bound++, value);
            // Asks only for what the page still lacks: with a count of 50 and 30 rows from earlier
            // segments, the limit is 20.
            bindValue(stmt, bound, count - read);
            bool row = false;
            while (stepStatement(stmt, &row, &err) && row) {
                HistoryRun run;
                run.tag = textColumn(stmt, 0);
                run.group = textColumn(stmt, 1);
                run.kind = sqlite3_column_int(stmt, 2);
                run.storedTime = textColumn(stmt, 3);
                run.source = sourceIndex;
                run.id = sqlite3_column_int64(stmt, 4);
                // The sort value stays a null variant for a null cell. Were it an empty text, a
                // later page starting at this row would look for values after the empty text and
                // miss the remaining rows without a value.
                if (order.column == HistoryOrder::Tag || order.column == HistoryOrder::Group) {
                    const int column = order.column == HistoryOrder::Tag ? 0 : 1;
                    if (sqlite3_column_type(stmt, column) != SQLITE_NULL)
                        run.sortValue = column == 0 ? run.tag : run.group;
                }
                runs->push_back(std::move(run));
                ++read;
            }
            sqlite3_reset(stmt);
            // The loop above ends in the same way after the last row and on an error; only err
            // tells them apart.
            if (err.isError()) {
                m_store->fail("ReadHistoryRuns", err);
                runs->clear();
                return false;
            }
        }
    }
    // The two sources' rows, each already in the list's order, merged.
    const std::vector<int> kinds = kindsInOrder(order);
    // Positions are counted in the ascending sense in both directions, because historyBefore turns
    // the sign itself. For the descending kinds 2, 0, 1 the formula gives kind 2 position 3 - 1 -
    // 0 = 2, kind 0 position 1 and kind 1 position 0, the same as for the ascending 1, 0, 2.
    std::vector<int> kindPosition(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i)
        kindPosition[std::size_t(kinds[i])] = order.descending ? int(kinds.size() - 1 - i) : int(i);
    std::inplace_merge(
        runs->begin(), runs->begin() + firstSourceRows, runs->end(),
        [&](const HistoryRun& a, const HistoryRun& b) { return historyBefore(order, kindPosition, a, b); });
    if (int(runs->size()) > count) runs->resize(std::size_t(count));
    return true;
}

// Picks from the ids those whose stored row fails the condition kHoldsConfigurationSql. Ids
// without a row are not reported, the result follows no set order, and no ids give an empty result
// without a query.
bool CFcfvDBIF::FindCopiedRuns(const std::vector<qint64>& ids, std::vector<qint64>* copied) {
    copied->clear();
    CDatabase& db = Database();
    DbError err;
    // A page of the list at a time, in pieces well within SQLite's limit of bound values.
    constexpr std::size_t kPiece = 500;
    // For example, 1200 ids go in pieces of 500, 500 and 200. Full pieces have the same SQL text,
    // with one question mark for each id.
    for (std::size_t first = 0; first < ids.size(); first += kPiece) {
        const std::size_t n = std::min(kPiece, ids.size() - first);
        QString marks = QStringLiteral("?");
        for (std::size_t i = 1; i < n; ++i) marks += QStringLiteral(", ?");
        sqlite3_stmt* stmt = db.CachedStatement(
            QStringLiteral("SELECT t.idTestInfoRec FROM tblTestInfo_SI AS t WHERE t.idTestInfoRec IN (%1) AND NOT (%2)")
                .arg(marks, QLatin1String(kHoldsConfigurationSql)),
            &err);
        if (!stmt) {
            m_store->fail("FindCopiedRuns", err);
            return false;
        }
        // SQLite's own bind functions count from 1, unlike bindValue, which counts from 0 in this
        // file.
        for (std::size_t i = 0; i < n; ++i) sqlite3_bind_int64(stmt, int(i) + 1, ids[first + i]);
        bool row = false;
        while (stepStatement(stmt, &row, &err) && row) copied->push_back(sqlite3_column_int64(stmt, 0));
        sqlite3_reset(stmt);
        if (err.isError()) {
            m_store->fail("FindCopiedRuns", err);
            copied->clear();
            return false;
        }
    }
    return true;
}

// Creates the table when it is needed and adds the run to it in one transaction. The result is
// true also when the same run was already there and no row was added.
bool CFcfvDBIF::StoreRunWithoutResult(const QString& tag, const QString& group, int kind, const QDateTime& time) {
    CDatabase& db = Database();
    ScopedTransaction tx(db);
    DbError err;
    if (!tx.ok()) {
        m_store->fail("StoreRunWithoutResult", tx.error());
        return false;
    }
    // A run kept in a file and stored from it again after the process ended between the store and the file's
    // rewrite is the same run: stored once.
    const QVariant storedTime = toStoredValue(ColumnType::DateTime, time);
    // The four values are bound twice, first for the new row and then for the search. The search
    // uses IS so that a null tag or group equals a null one; with = such a run would be stored
    // again every time.
    if (!EnsureRunsWithoutResultTable(db, &err) ||
        !db.ExecuteSQL(QStringLiteral("INSERT INTO %1 (txtKrvTag, txtGroupName, nKind, dtsRunTime) SELECT ?, ?, ?, ? "
                                      "WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE txtKrvTag IS ? AND txtGroupName IS ? "
                                      "AND nKind IS ? AND dtsRunTime IS ?)")
                           .arg(QLatin1String(kRunsWithoutResultTable)),
                       {tag, group, kind, storedTime, tag, group, kind, storedTime}, &err)) {
        m_store->fail("StoreRunWithoutResult", err);
        return false;
    }
    if (!tx.Commit()) {
        m_store->fail("StoreRunWithoutResult", tx.error());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Result lists

HRESULT CFcfvDBIF::queryResults(const char* operation, const QString& sql, const QVariantList& params) {
    // Runs the query and keeps its rows as the current result list, which openResults hands out.
    // Exceptions are turned into result codes here and do not reach the caller. Pointers to the
    // previous list are invalid after the call, whether it succeeds or not.
    std::lock_guard guard(m_resultsLock);
    try {
        // The previous list ends here either way.
        m_prsTestResults.reset();
        // Becomes the member only once it is open, so a failed query leaves no list and
        // openResults gives null.
        auto list = std::make_unique<CqlkpTestResultsSI>(&Database());
        if (!list->Open(CRecordsetExX::dynaset, sql, params)) {
            m_store->fail(operation, list->GetLastError());
            return ZLTPRO_E_DB_EXCEPTION;
        }
        m_prsTestResults = std::move(list);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return ZLTPRO_E_ALLOCATION;
    } catch (...) {
        return ZLTPRO_E_UNEXPECTED;
    }
}

// The list stays owned by this object. The lock covers only the fetching of the pointer, which is
// good until the next query, Open or Close replaces or drops the list.
CqlkpTestResultsSI* CFcfvDBIF::openResults() const {
    std::lock_guard guard(m_resultsLock);
    return m_prsTestResults && m_prsTestResults->IsOpen() ? m_prsTestResults.get() : nullptr;
}

// Chooses which runs of a device and sensor are listed, highest id first. RESULTS_ALL ignores both
// of them and lists the runs of all devices.
HRESULT CFcfvDBIF::QueryTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind) {
    QString condition;
    switch (kind) {
        case RESULTS_COUNTED:
            condition = QStringLiteral(" AND idQZCount > 0");
            break;
        case RESULTS_LOGGED:
            condition = QStringLiteral(" AND idRunNumber > 0");
            break;
        case RESULTS_DEVICE:
            break;
        case RESULTS_ALL:
            return queryResults("QueryTestResults_SI", kSelectAll + QStringLiteral("ORDER BY t.idTestInfoRec DESC;"),
                                {});
        default: {
            // An unknown kind drops the current list as well; otherwise GetTestResults_SI would
            // return the answer to an earlier question.
            std::lock_guard guard(m_resultsLock);
            m_prsTestResults.reset();
            m_store->fail("QueryTestResults_SI",
                          DbError::make(DbErrorKind::Sql, QStringLiteral("unknown result list kind %1").arg(kind)));
            return ZLTPRO_E_DB_EXCEPTION;
        }
    }
    return queryResults("QueryTestResults_SI",
                        kSelectAll + QStringLiteral("WHERE ( t.txtCPHartDeviceID=? AND t.txtSensorSerial=?%1)ORDER BY "
                                                    "t.idTestInfoRec DESC;")
                                         .arg(condition),
                        {deviceId, sensorSerial});
}

// The result code can be ignored: a query that failed has left no list, so the caller gets null.
CqlkpTestResultsSI* CFcfvDBIF::GetTestResults_SI(const QString& deviceId, const QString& sensorSerial, int kind) {
    QueryTestResults_SI(deviceId, sensorSerial, kind);
    return openResults();
}

// Hands the runs of a device and sensor to visit, highest id first, without making them the
// current result list. Only the 13 trend columns are read; the other fields of the record keep
// their defaults. RESULTS_ALL and unknown kinds are refused with false.
bool CFcfvDBIF::VisitTrendRecords_SI(const QString& deviceId, const QString& sensorSerial, int kind,
                                     const std::function<void(const TestInfoSIRecord&)>& visit) {
    static const char* const kTrendColumns[] = {
        "idRunNumber",       "idQZCount",         "dfpLPONormalizedData", "dfpRPONormalizedData", "dfpStiffnessLPO_0",
        "dfpStiffnessLPO_2", "dfpStiffnessLPO_3", "dfpStiffnessRPO_0",    "dfpStiffnessRPO_2",    "dfpStiffnessRPO_3",
        "dtsTestDate",       "idAbortCode",       "idMassFlowUnits"};
    constexpr int kCount = int(std::size(kTrendColumns));
    // Each column's place in the record, found once.
    static const std::array<int, kCount> kRecordColumns = [] {
        // Computed on the first call and kept. Entry i is the place in the record of selected
        // column i, so each cell goes to its field without a search by name for every row.
        std::array<int, kCount> places{};
        const auto& columns = testInfoSIColumns();
        for (int i = 0; i < kCount; ++i)
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (qstrcmp(columns[c].name, kTrendColumns[i]) == 0) places[std::size_t(i)] = int(c);
        return places;
    }();
    QString condition;
    if (kind == RESULTS_COUNTED)
        condition = QStringLiteral(" AND idQZCount > 0");
    else if (kind == RESULTS_LOGGED)
        condition = QStringLiteral(" AND idRunNumber > 0");
    else if (kind != RESULTS_DEVICE)
        return false;
    QStringList names;
    for (const char* name : kTrendColumns) names << QStringLiteral("t.") + QLatin1String(name);
    const QString sql = QStringLiteral(
                            "SELECT %1 FROM tblTestInfo_SI AS t WHERE ( t.txtCPHartDeviceID=? AND "
                            "t.txtSensorSerial=?%2)ORDER BY t.idTestInfoRec DESC;")
                            .arg(names.join(QStringLiteral(", ")), condition);
    DbError error;
    sqlite3_stmt* q = Database().CachedStatement(sql, &error);
    if (!q) {
        m_store->fail("VisitTrendRecords_SI", error);
        return false;
    }
    bindValue(q, 0, deviceId);
    bindValue(q, 1, sensorSerial);
    bool row = false;
    // One record serves all rows. Each row sets the same 13 columns again, so nothing of the
    // previous run is left, but visit gets a reference to it and has to copy what it wants to
    // keep.
    TestInfoSIRecord record;
    while (stepStatement(q, &row, &error) && row) {
        for (int i = 0; i < kCount; ++i) record.setValue(kRecordColumns[std::size_t(i)], columnValue(q, i));
        visit(record);
    }
    sqlite3_reset(q);
    // Runs read before the error have already been given to visit; false tells the caller that
    // they are not the whole list.
    if (error.isError()) {
        m_store->fail("VisitTrendRecords_SI", error);
        return false;
    }
    return true;
}

CqlkpTestResultsSI* CFcfvDBIF::GetAllTestResults_SI() { return GetTestResults_SI(QString(), QString(), RESULTS_ALL); }

HRESULT CFcfvDBIF::QueryTestResultAt_SI(int row) {
    const int count = CountTestInfoRecords_SI();
    // A row outside the list stands for the last one.
    const int index = row < 0 || row >= count ? std::max(count - 1, 0) : row;
    return queryResults("QueryTestResultAt_SI", kSelectAll + kNewestFirst + QStringLiteral(" LIMIT 1 OFFSET ?;"),
                        {index});
}

CqlkpTestResultsSI* CFcfvDBIF::GetTestResultAt_SI(int row) {
    QueryTestResultAt_SI(row);
    return openResults();
}

HRESULT CFcfvDBIF::QueryTestResultsByTagAndDate_SI(const QString& tag, const QDateTime& testDate) {
    // The date is brought into its stored form first, so that = compares it with the column's own
    // text. Several runs can match; the newest comes first.
    return queryResults(
        "QueryTestResultsByTagAndDate_SI",
        kSelectAll + QStringLiteral("WHERE ( t.txtKrvTag=? AND t.dtsTestDate=?) ") + kNewestFirst + QStringLiteral(";"),
        {tag, toStoredValue(ColumnType::DateTime, testDate)});
}

CqlkpTestResultsSI* CFcfvDBIF::GetTestResultsByTagAndDate_SI(const QString& tag, const QDateTime& testDate) {
    QueryTestResultsByTagAndDate_SI(tag, testDate);
    return openResults();
}

// ---------------------------------------------------------------------------------------------------------------
// Counts and the stored-run test

int CFcfvDBIF::CountTestInfoRecords_SI() {
    // A closed database, a failed count and an empty table all give 0; only the failure is also
    // recorded through fail.
    if (!IsOpen()) return 0;
    CqlkpCountTestResultsSI rs(&Database());
    if (!rs.Open(CRecordsetExX::snapshot, QStringLiteral("SELECT Count(*) AS nlCount FROM tblTestInfo_SI AS t "))) {
        m_store->fail("CountTestInfoRecords_SI", rs.GetLastError());
        return 0;
    }
    return rs.IsEOF() ? 0 : rs.m_nlCount;
}

int CFcfvDBIF::GetMaxMinCount_SI(const QString& deviceId, const QString& sensorSerial, bool maximum, bool runNumber) {
    return m_store->GetMaxMinCount_SI(deviceId, sensorSerial, maximum, runNumber);
}

int CFcfvDBIF::IsTestRecordStored_SI(const QString& deviceId, const QString& sensorSerial, float rpoNormalized,
                                     float lpoNormalized, int timeInitiated, int runNumber, bool query) {
    // The store takes the two normalized values by pointer. They point at this call's own copies,
    // so anything written there does not reach the caller.
    return m_store->IsTestRecordStored_SI(deviceId, sensorSerial, &rpoNormalized, &lpoNormalized, timeInitiated,
                                          runNumber, query);
}

bool CFcfvDBIF::IsCopiedRunOnly_SI(const QString& deviceId, const QString& sensorSerial, int runNumber,
                                   int timeInitiated) {
    return m_store->IsCopiedRunOnly_SI(deviceId, sensorSerial, runNumber, timeInitiated);
}

// ---------------------------------------------------------------------------------------------------------------
// Lookups

CTableRecordSet* CFcfvDBIF::OpenLookupTable(const QString& table) { return m_store->OpenLookupTable(table); }

int CFcfvDBIF::LookupCodeText(const QString& table, const QString& column, int code, QString* out) {
    return m_store->LookupCodeText(table, column, code, out);
}

// The caller holds m_dataItemsLock. The recordset is opened on first use and queried again on
// later calls, so that changes to the table are seen; after a failure it is dropped and the next
// call opens it anew. *report becomes true only for the failure that first sets m_dataItemsFailed,
// so that the user is told once and not at each lookup, while the log gets every failure.
CDataItemTableRecordSet* CFcfvDBIF::openDataItemTableLocked(const QString& table, bool* report) {
    DbError error;
    // A table name cannot be bound as a value and goes into the SQL as text, so only a plain
    // identifier is let through.
    if (!isPlainIdentifier(table)) {
        error = DbError::make(DbErrorKind::Sql, QStringLiteral("bad table name %1").arg(table));
    } else {
        if (!m_prsDataItems) m_prsDataItems = std::make_unique<CDataItemTableRecordSet>(&Database());
        const bool ok =
            m_prsDataItems->IsOpen()
                ? m_prsDataItems->Requery()
                : m_prsDataItems->Open(CRecordsetExX::dynaset, QStringLiteral("SELECT * FROM %1 as t").arg(table));
        if (ok) return m_prsDataItems.get();
        error = m_prsDataItems->GetLastError();
        m_prsDataItems.reset();
    }
    WriteLog(GetAppLog(), LOG_ERROR, QStringLiteral("Error : %1").arg(error.text));
    *report = !m_dataItemsFailed.exchange(true);
    return nullptr;
}

// Runs outside the lock: on the user-interface thread the box waits for the user.
void CFcfvDBIF::reportDataItemsFailure() {
    const QString text = LoadString(StringTableId::Scheduler, IDS_TABLE_OPEN_FAILED);
    QCoreApplication* app = QCoreApplication::instance();
    // Only on the user-interface thread is the program asked to quit, once the box is closed.
    // Without an application object the notice is posted, as on a worker thread.
    if (app && QThread::currentThread() == app->thread()) {
        ZltMessageBox(0, text, QString(), MB_ICONEXCLAMATION | MB_OK);
        PostQuitMessage(0);
        return;
    }
    // A worker's run cannot wait for somebody to close a box, and the rest of the scheduler goes on: the notice
    // is shown without waiting and the run ends on DataItemsTableFailed().
    postPrompt(text, QString(), MB_ICONEXCLAMATION | MB_OK);
}

CDataItemTableRecordSet* CFcfvDBIF::OpenDataItemTable(const QString& table) {
    bool report = false;
    CDataItemTableRecordSet* rs;
    {
        std::lock_guard guard(m_dataItemsLock);
        rs = openDataItemTableLocked(table, &report);
    }
    if (report) reportDataItemsFailure();
    return rs;
}

int CFcfvDBIF::LookupDataItem(const QString& table, const QString& column, const QString& itemName, QString* out) {
    // Cleared first, so that a failed lookup does not leave the text of an earlier one.
    if (out) out->clear();
    bool report = false;
    int found = 0;
    {
        // The value is copied out while the lock is held, because the recordset is shared and
        // another thread's call would query it again.
        std::lock_guard guard(m_dataItemsLock);
        if (CDataItemTableRecordSet* rs = openDataItemTableLocked(table, &report))
            found = rs->FindItemValue(itemName, column, out);
    }
    if (report) reportDataItemsFailure();
    return found;
}

bool CFcfvDBIF::OpenTestFluidTable() { return m_store->OpenTestFluidTable(); }
bool CFcfvDBIF::OpenUncertaintyLimitTable() { return m_store->OpenUncertaintyLimitTable(); }
int CFcfvDBIF::VerifyTestFluidRecord(const QString& fluidName) { return m_store->VerifyTestFluidRecord(fluidName); }
bool CFcfvDBIF::AddTestFluid(const QString& fluidName) { return m_store->AddTestFluid(fluidName); }
bool CFcfvDBIF::InsertTestFluid(const QString& fluidName) { return m_store->InsertTestFluid(fluidName); }

// ---------------------------------------------------------------------------------------------------------------
// Schema check

int CFcfvDBIF::CheckDatabaseVersion() {
    // The check gets two connection texts for the same data source, one by its name and one by the
    // file it resolves to, and CheckVersionRecord as its callback.
    const QString jet = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=%1;")
                            .arg(resolveDataSource(QLatin1String(kSchedulerDataSource)));
    return RunDatabaseVersionCheck(dsnConnect(), jet, [this](const VersionRecord& r) { return CheckVersionRecord(r); });
}

int CFcfvDBIF::CheckVersionRecord(const VersionRecord& record) { return CheckVersionRecordOn(dsnConnect(), record); }

// ---------------------------------------------------------------------------------------------------------------
// The stored test record

bool CFcfvDBIF::AddTestInfoRecord_SI(
    const QDateTime& testDate, int qzCount, int calType, const QString& deviceId, const QString& transTag,
    const QString& transModel, const QString& transSerial, const QString& sensorSerial, const QString& sensorModel,
    float massFlowDamping, const QString& flowCal, float massFactor, float densityFactor, float volFactor,
    float densityDamping, float densityTempCoef, float k1, float k2, float d1, float d2, float fd,
    float densityForFDCal, float currentZero, float factoryZero, const QString& owner, const QString& company,
    const QString& contact, const QString& phone, const QString& testName, const QString& testNote,
    float uncertaintyLimit, int massFlowUnits, float massFlow, float massFlowCutoff, int volFlowUnits, float volFlow,
    int densityUnits, float density, int tempUnits, float temp, float tempDamping, int pressUnits, float staticPress,
    float pressCompFlowFactor, float pressCompDensityFactor, float pressFlowCal, int pressureCompEnabled,
    int configChanged, int zeroChanged, int testState, int lpoOutOfLimits, int rpoOutOfLimits, int deviceOutput,
    const QString& krvTag, const QString& protocol, const QString& transRev, const QString& manufacturer,
    const QString& groupName) {
    // Fills a record and passes on only the columns named in kAddedColumns, so fields the
    // scheduler does not set are not written with their defaults. While a run is being gathered,
    // addRow keeps the values in memory and the result is true. An exception ends here and gives
    // false.
    try {
        TestInfoSIRecord r;
        r.dtsTestDate = testDate;
        r.idQZCount = qzCount;
        r.idQZCalType = calType;
        r.txtCPHartDeviceID = deviceId;
        r.txtTransTag = transTag;
        r.txtTransModel = transModel;
        r.txtTransSerial = transSerial;
        r.txtSensorSerial = sensorSerial;
        r.txtSensorModel = sensorModel;
        r.dfpMassFlowDamping = massFlowDamping;
        r.txtFlowCal = flowCal;
        r.dfpMassFactor = massFactor;
        r.dfpDensityFactor = densityFactor;
        r.dfpVolFactor = volFactor;
        r.dfpDensityDamping = densityDamping;
        r.dfpDensityTempCoef = densityTempCoef;
        r.dfpK1 = k1;
        r.dfpK2 = k2;
        r.dfpD1 = d1;
        r.dfpD2 = d2;
        r.dfpFD = fd;
        r.dfpDensityForFDCal = densityForFDCal;
        r.dfpCurrentZero = currentZero;
        r.dfpFactoryZero = factoryZero;
        r.txtInstrOwner = owner;
        r.txtCompany = company;
        r.txtContact = contact;
        r.txtPhone = phone;
        r.txtTestName = testName;
        r.txtTestNote = testNote;
        r.dfpUncertaintyLimit = uncertaintyLimit;
        r.idMassFlowUnits = massFlowUnits;
        r.dfpMassFlow = massFlow;
        r.dfpMassFlowCutoff = massFlowCutoff;
        r.idVolFlowUnits = volFlowUnits;
        r.dfpVolFlow = volFlow;
        r.idDensityUnits = densityUnits;
        r.dfpDensity = density;
        r.idTempUnits = tempUnits;
        r.dfpTemp = temp;
        r.dfpTempDamping = tempDamping;
        r.idStaticPressUnits = pressUnits;
        r.dfpStaticPress = staticPress;
        r.dfpPressCompFlowFactor = pressCompFlowFactor;
        r.dfpPressCompDensityFactor = pressCompDensityFactor;
        r.dfpPressFlowCal = pressFlowCal;
        // The flags come as integers; any value but 0, such as 2, counts as true.
        r.bPressureCompEnabled = pressureCompEnabled != 0;
        r.bConfigChanged = configChanged != 0;
        r.bZeroChanged = zeroChanged != 0;
        r.bQZState = testState != 0;
        r.idStiffnessOutOfLimitsLPO = lpoOutOfLimits;
        r.idStiffnessOutOfLimitsRPO = rpoOutOfLimits;
        r.idDeviceOutput = deviceOutput;
        r.txtKrvTag = krvTag;
        r.txtProtocol = protocol;
        r.txtTransRev = transRev;
        r.txtManufacturer = manufacturer;
        r.txtGroupName = groupName;
        r.txtOpProcFluid = QStringLiteral("");
        r.txtTestFluid = QStringLiteral("");
        r.idSource = SOURCE_SCHEDULER;
        return m_store->addRow("AddTestInfoRecord_SI", columnValues(r, kAddedColumns)) != 0;
    } catch (...) {
        return false;
    }
}

bool CFcfvDBIF::UpdateTestResult_SI(int timeInitiated, int runNumber, int abortCode, int abortStatus, int testState,
                                    int fcfStatus, float rpoNormalized, float lpoNormalized) {
    // The record only carries the values: the eight columns listed below are written and its other
    // fields, still at their defaults, do not touch the row. bQZState was set when the run was
    // added and is replaced here.
    TestInfoSIRecord r;
    r.idTimeInitiated = timeInitiated;
    r.idRunNumber = runNumber;
    r.idAbortCode = abortCode;
    r.idAbortStatus = abortStatus;
    r.bQZState = testState != 0;
    r.idFCFStatus = fcfStatus;
    r.dfpRPONormalizedData = rpoNormalized;
    r.dfpLPONormalizedData = lpoNormalized;
    constexpr const char* kResultColumns[] = {
        "idTimeInitiated", "idRunNumber", "idAbortCode",          "idAbortStatus",
        "bQZState",        "idFCFStatus", "dfpRPONormalizedData", "dfpLPONormalizedData"};
    return m_store->updateOwnRow("UpdateTestResult_SI", columnValues(r, kResultColumns)) != 0;
}

// The store answers with a number, and 0 becomes false. The other update methods down to
// UpdateProcessStatistics_SI do the same.
bool CFcfvDBIF::UpdateFRFLimits_SI(float toneSpaceMultiplier, float freqDriftLimit, float maxSensorCurrent,
                                   float kfq2LinearDensity) {
    return m_store->UpdateFRFLimits_SI(toneSpaceMultiplier, freqDriftLimit, maxSensorCurrent, kfq2LinearDensity) != 0;
}

bool CFcfvDBIF::UpdateBrelithCoefficients_SI(float ftg, float ffq, float dtg, float dfq1, float dfq2) {
    return m_store->UpdateBrelithCoefficients_SI(ftg, ffq, dtg, dfq1, dfq2) != 0;
}

bool CFcfvDBIF::UpdateFRFDriveSettings_SI(float toneLevel, float toneRampTime, float blCoef, float driveTarget,
                                          float drivePCoef) {
    return m_store->UpdateFRFDriveSettings_SI(toneLevel, toneRampTime, blCoef, driveTarget, drivePCoef) != 0;
}

bool CFcfvDBIF::UpdateStiffnessStatistics_SI(const float* lpoStiffness, const float* rpoStiffness, const float* damping,
                                             const float* lpoMass, const float* rpoMass, int count) {
    return m_store->UpdateStiffnessStatistics_SI(lpoStiffness, rpoStiffness, damping, lpoMass, rpoMass, count) != 0;
}

bool CFcfvDBIF::UpdateProcessStatistics_SI(const float* driveCurrent, const float* deltaT, const float* temperature,
                                           const float* density, const float* driveFrequency, const float* lpoFilter,
                                           const float* rpoFilter, int count) {
    return m_store->UpdateProcessStatistics_SI(driveCurrent, deltaT, temperature, density, driveFrequency, lpoFilter,
                                               rpoFilter, count) != 0;
}

// From here until TakeRunRecord, AddTestInfoRecord_SI and UpdateTestResult_SI change only the
// record in memory. Values from an earlier gathering that was not taken are dropped.
void CFcfvDBIF::GatherRunRecord() {
    m_store->gathering = true;
    m_store->gathered.clear();
}

// Ends the gathering and hands over its columns by name, the form that StoreRunRecord_SI and the
// JSON text use. The gathered values are cleared, so a second call returns an empty record, and
// later writes go to the database again.
RunRecord CFcfvDBIF::TakeRunRecord() {
    RunRecord record;
    const auto& columns = testInfoSIColumns();
    for (const auto& [index, value] : m_store->gathered)
        if (index >= 0 && std::size_t(index) < columns.size())
            record.columns.emplace_back(QString::fromLatin1(columns[std::size_t(index)].name), value);
    m_store->gathering = false;
    m_store->gathered.clear();
    return record;
}

// Writes a gathered record as one row unless the run is already stored. Removing a copied row,
// looking for the run and adding it belong to one transaction, which only Commit at the end makes
// final. AlreadyStored is not an error: it tells the caller that the run needs no further attempt.
CFcfvDBIF::StoreOutcome CFcfvDBIF::StoreRunRecord_SI(const RunRecord& record, bool ownRun) {
    if (!IsOpen()) {
        m_store->fail("StoreRunRecord_SI",
                      DbError::make(DbErrorKind::CantOpen, QStringLiteral("the results database is not open")));
        return StoreOutcome::Failed;
    }
    Store::Values values;
    for (const auto& [name, value] : record.columns) {
        const int index = testInfoSIColumnIndex(name);
        // The row id is left out so that the database gives the new row its own. A name the schema
        // does not have is skipped.
        if (index < 0 || name == QLatin1String("idTestInfoRec")) continue;
        values.emplace_back(index, value);
    }
    // The presence check runs under the write lock: no other writer stores the run between it and the add.
    ScopedTransaction tx(Database());
    if (!tx.ok()) {
        m_store->fail("StoreRunRecord_SI", tx.error());
        return StoreOutcome::Failed;
    }
    const QString deviceId = record.value(QStringLiteral("txtCPHartDeviceID")).toString();
    const QString sensorSerial = record.value(QStringLiteral("txtSensorSerial")).toString();
    // A column the record lacks gives an invalid variant, which toInt turns into 0. A run without
    // the log's values thus has 0 for both numbers and is recognised by that below.
    const int runNumber = record.value(QStringLiteral("idRunNumber")).toInt();
    const int timeInitiated = record.value(QStringLiteral("idTimeInitiated")).toInt();
    QSqlQuery q(Database().connection());
    DbError err;
    // Run 0 after 65535 is a run of the log, known by its time; a row without the log's values is known by its date.
    const bool logged = runNumber > 0 || timeInitiated > 0;
    // A bare row that a copy of the device's log wrote for this run gives way to its whole record.
    if (logged && m_store->DeleteCopiedRun_SI(deviceId, sensorSerial, runNumber, timeInitiated) < 0)
        return StoreOutcome::Failed;
    // Run 0 with time 1000 is looked for by number and time. Run 0 with time 0 is looked for by
    // tag and date, and there COALESCE makes a null run number count as 0, so that only rows
    // without a number of the log can match.
    const bool asked =
        logged
            ? execBound(q,
                        QStringLiteral("SELECT 1 FROM tblTestInfo_SI WHERE txtCPHartDeviceID = ? AND txtSensorSerial = "
                                       "? AND idRunNumber = ? AND idTimeInitiated = ? LIMIT 1"),
                        {deviceId, sensorSerial, runNumber, timeInitiated}, &err)
            : execBound(q,
                        QStringLiteral("SELECT 1 FROM tblTestInfo_SI WHERE txtCPHartDeviceID = ? AND txtSensorSerial = "
                                       "? AND txtKrvTag = ? AND dtsTestDate = ? AND COALESCE(idRunNumber, 0) = 0 "
                                       "LIMIT 1"),
                        {deviceId, sensorSerial, record.value(QStringLiteral("txtKrvTag")),
                         record.value(QStringLiteral("dtsTestDate"))},
                        &err);
    if (!asked) {
        m_store->fail("StoreRunRecord_SI", err);
        return StoreOutcome::Failed;
    }
    // A logged run marked as the caller's own is added even when a row with its number and time
    // exists. Without the log's values, a row with the same tag and date stops an own run too.
    if (q.next() && !(ownRun && logged)) return StoreOutcome::AlreadyStored;
    // Ends the search, so that no read is still open on the connection when the row is added and
    // committed.
    q.finish();
    if (!m_store->addWholeRow("StoreRunRecord_SI", values)) return StoreOutcome::Failed;
    if (!tx.Commit()) {
        m_store->fail("StoreRunRecord_SI", tx.error());
        return StoreOutcome::Failed;
    }
    return StoreOutcome::Stored;
}

// Takes the first column of that name. A missing one gives an invalid variant, which callers read
// as 0 or an empty text.
QVariant RunRecord::value(const QString& name) const {
    for (const auto& [column, value] : columns)
        if (column == name) return value;
    return {};
}

// A JSON object keeps its names sorted, so the order of the columns is not preserved; nothing here
// depends on it, as columns are found by name.
QJsonObject RunRecord::toJson() const {
    QJsonObject object;
    for (const auto& [name, value] : columns) object.insert(name, QJsonValue::fromVariant(value));
    return object;
}

// Refuses the whole object for an unknown column, a value of the wrong type or no columns at all.
// After false the record may hold the columns read up to that point and must not be used.
bool RunRecord::fromJson(const QJsonObject& object, RunRecord* record) {
    record->columns.clear();
    const auto& columns = testInfoSIColumns();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const int index = testInfoSIColumnIndex(it.key());
        if (index < 0) return false;
        const QJsonValue v = it.value();
        QVariant value;
        // A JSON null keeps its column, with an invalid variant as the value, rather than being
        // dropped from the record.
        if (!v.isNull()) {
            // Back to what the column stores: JSON has one kind of number, and no dates.
            switch (columns[std::size_t(index)].type) {
                case ColumnType::Long:
                case ColumnType::Bool:
                    if (!v.isDouble()) return false;
                    // Read as a double and made whole again, so that the column gets an integer:
                    // 65535 comes back as 65535. This is exact for whole numbers up to 2 to the
                    // power of 53.
                    value = qlonglong(v.toDouble());
                    break;
                case ColumnType::Double:
                    if (!v.isDouble()) return false;
                    value = v.toDouble();
                    break;
                case ColumnType::Text:
                case ColumnType::DateTime:
                    if (!v.isString()) return false;
                    value = v.toString();
                    break;
            }
        }
        record->columns.emplace_back(it.key(), value);
    }
    return !record->columns.empty();
}

// ---------------------------------------------------------------------------------------------------------------
// State

QDateTime CFcfvDBIF::GetLastTestDate() const {
    // Copied under the lock, because OpenTestInfo_SI may be setting the date on another thread.
    std::lock_guard guard(m_resultsLock);
    return m_lastTestDate;
}

int CFcfvDBIF::GetLastTestRecordId() const {
    std::lock_guard guard(m_resultsLock);
    return m_lastTestRecordId;
}

int CFcfvDBIF::LastAddedRecordId() const { return m_store->LastAddedRecordId(); }

QString CFcfvDBIF::GetLastErrorText() const { return m_store->GetLastErrorText(); }

void CFcfvDBIF::SetLockWaitNotice(std::function<bool(bool waiting)> notice) {
    m_store->SetLockWaitNotice(std::move(notice));
}

}  // namespace qzsched
