// The column tables of the test records without a database: lookup by name, indexes out of range, and what a stored
// value becomes in a member and back.
#include <gtest/gtest.h>

#include <QTimeZone>
#include <ctime>

#include "database/TestInfoKDRecord.h"
#include "database/TestInfoSIRecord.h"
#include "platform/Clock.h"

using namespace zlt;

namespace {

template <typename Record>
void expectLookupAndBounds(const auto& columns, int (*indexOf)(QStringView)) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const QString name = QLatin1String(columns[i].name);
        EXPECT_EQ(indexOf(name), int(i)) << columns[i].name;
        EXPECT_EQ(indexOf(name.toUpper()), -1) << columns[i].name;
    }
    EXPECT_EQ(indexOf(u"noSuchColumn"), -1);
    EXPECT_EQ(indexOf(u""), -1);

    Record r;
    const int count = int(columns.size());
    for (int bad : {-1, count}) {
        EXPECT_FALSE(r.value(bad).isValid());
        r.setValue(bad, 7);
    }
    EXPECT_EQ(r, Record{});
}

}  // namespace

TEST(RecordColumns, NamesLookUpExactlyAndIndexesOutOfRangeAreIgnored) {
    expectLookupAndBounds<TestInfoSIRecord>(testInfoSIColumns(), &testInfoSIColumnIndex);
    expectLookupAndBounds<TestInfoKDRecord>(testInfoKDColumns(), &testInfoKDColumnIndex);
    EXPECT_FALSE(TestInfoSIRecord{}.value(u"noSuchColumn").isValid());
}

TEST(RecordColumns, StoredValuesBecomeMemberValuesAndBack) {
    struct Case {
        const char* column;
        QVariant stored;
        QVariant expectedBack;  // what value() gives after setValue(stored)
    };
    const QDateTime midnight(QDate(2026, 3, 5), QTime(0, 0), Clock::instance().timeZone());
    const Case cases[] = {
        {"idQZCount", QVariant(), 0LL},
        {"idQZCount", QStringLiteral("42"), 42LL},
        {"dfpK1", QVariant(), 0.0},
        {"dfpK1", QStringLiteral("2.5"), 2.5},
        {"bQZState", QVariant(), 0},
        {"bQZState", -1, 1},  // other tools store true as -1
        {"bQZState", 5, 1},
        {"txtTestNote", QVariant(), QString()},
        {"txtTestNote", QStringLiteral("note"), QStringLiteral("note")},
        {"dtsTestDate", QVariant(), QVariant()},
        {"dtsTestDate", QStringLiteral("2026-03-05 10:30:15"), QStringLiteral("2026-03-05 10:30:15")},
        {"dtsTestDate", QStringLiteral("2026-03-05"), QStringLiteral("2026-03-05 00:00:00")},
        {"dtsTestDate", QStringLiteral("2026-13-05 10:30:15"), QVariant()},
        {"dtsTestDate", QStringLiteral("garbage"), QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " <- " + c.stored.toString().toStdString());
        const int column = testInfoSIColumnIndex(QString::fromLatin1(c.column));
        ASSERT_GE(column, 0);
        TestInfoSIRecord r;
        r.idQZCount = 9;  // a null must reset a member, not leave it
        r.setValue(column, c.stored);
        const QVariant back = r.value(column);
        EXPECT_EQ(back.isValid(), c.expectedBack.isValid());
        if (c.expectedBack.isValid()) {
            EXPECT_EQ(back, c.expectedBack);
        }
    }
    TestInfoSIRecord r;
    r.setValue(testInfoSIColumnIndex(u"dtsTestDate"), QStringLiteral("2026-03-05"));
    EXPECT_EQ(r.dtsTestDate, midnight);
}

// Dates read from a file's bytes as from its text: the usual form, a date alone, and every malformed form.
TEST(RecordColumns, DatesFromBytesReadAsFromText) {
    ScopedVirtualClock clock;
    const char* const texts[] = {"2012-08-01 13:05:00",
                                 "2012-08-01",
                                 "2012-08-01T13:05:09",
                                 "2012-08-01 13:05",
                                 "2012-13-01 10:00:00",
                                 "2012-08-01 25:00:00",
                                 "2012-08-0x",
                                 "+012-08-01",
                                 " 2012-08-01",
                                 "2012/08/01",
                                 "",
                                 "bad",
                                 "\xEF\xBC\x92"
                                 "012-08-01 10:00:00",
                                 "2012-08-01 1a:00:00"};
    for (const char* t : texts) {
        const QByteArray bytes(t);
        EXPECT_EQ(dateFromDbUtf8(bytes.constData(), bytes.size()), dateFromDbText(QString::fromUtf8(bytes))) << t;
    }
    EXPECT_EQ(dateFromDbUtf8("2012-08-01 13:05:09", 19),
              QDateTime(QDate(2012, 8, 1), QTime(13, 5, 9), Clock::instance().timeZone()));
}

// Dates written one after another, as a run of stores writes them: each reads as its own instant in the zone of the
// moment, whichever came before it (the same second, the same wall time an hour set back, another zone, before 1970).
TEST(RecordColumns, DatesWrittenInARunReadEachAsItsOwn) {
    ScopedVirtualClock clock;
    // Local dates here are those of a zone that sets its clocks back at 03:00 on 2026-10-25.
    const QByteArray oldTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QTimeZone utc(QTimeZone::utc()), berlin("Europe/Berlin");
    const auto at = [](const char* iso, int ms) {
        return QDateTime::fromString(QLatin1String(iso), Qt::ISODate).toUTC().addMSecs(ms);
    };
    const auto local = [](const QDateTime& u) { return QDateTime::fromMSecsSinceEpoch(u.toMSecsSinceEpoch()); };
    const struct {
        QDateTime date;
        QTimeZone zone;
        const char* text;
    } cases[] = {
        {at("2026-10-25T00:30:00Z", 100), utc, "2026-10-25 00:30:00"},
        {at("2026-10-25T00:30:00Z", 900), utc, "2026-10-25 00:30:00"},
        {at("2026-10-25T00:30:01Z", 0), utc, "2026-10-25 00:30:01"},
        {local(at("2026-10-25T00:30:00Z", 0)), utc, "2026-10-25 00:30:00"},  // 02:30 before the clocks go back
        {local(at("2026-10-25T01:30:00Z", 0)), utc, "2026-10-25 01:30:00"},  // 02:30 after
        {local(at("2026-10-25T01:30:00Z", 0)), berlin, "2026-10-25 02:30:00"},
        {at("2026-10-25T01:30:00Z", 0).toTimeZone(berlin), utc, "2026-10-25 01:30:00"},
        {at("1969-12-31T23:59:59Z", 500), utc, "1969-12-31 23:59:59"},
        {at("1970-01-01T00:00:00Z", 400), utc, "1970-01-01 00:00:00"},
        {at("1970-01-01T00:00:00Z", 400), berlin, "1970-01-01 01:00:00"},
    };
    for (const auto& c : cases) {
        clock.clock.setTimeZone(c.zone);
        EXPECT_EQ(dateToDbText(c.date).toStdString(), c.text) << c.date.toString(Qt::ISODateWithMs).toStdString();
    }
    if (hadTz)
        qputenv("TZ", oldTz);
    else
        qunsetenv("TZ");
    tzset();
}
