/*
 * Checks how a schedule text of the form time,date,mask is parsed, how its date is replaced after
 * a run, and how its numbers are read. Each test walks a table of texts and expected results.
 * Parsing fills gaps from the current time, so that test fixes a virtual clock first; the other
 * two pass in all they need.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "scheduler/engine/ScheduledTime.h"

using namespace qzsched;

namespace {

struct ParseCase {
    const char* text;
    // The numbers after this flag are compared for refused texts too, so a failed parse must still
    // hand back the fields it read.
    bool valid;
    int year, month, day, hour, minute, mask;
};

}  // namespace

// Now is 2012-03-05 09:41:17 local (UTC-03:30, half an hour off the hour).
TEST(ScheduledTime, ReadsTheFormatsTheDialogsAndTheAfterRunRewriteWrite) {
    zlt::ScopedVirtualClock clock;
    clock.clock.setTimeZone(QTimeZone(-(3 * 3600 + 1800)));
    // 13:11:17 UTC less 3:30 is 09:41:17 local; reading UTC, or dropping the half hour, would give
    // another hour or minute.
    clock.clock.setDateTimeUtc(QDateTime(QDate(2012, 3, 5), QTime(13, 11, 17), Qt::UTC));

    const ParseCase cases[] = {
        {"06:30,03/05/2012,10", true, 2012, 3, 5, 6, 30, 10},  // as the dialogs write it
        {"06:30,3/12/2012,10", true, 2012, 3, 12, 6, 30, 10},  // as the after-run rewrite writes it
        {"14:00,03/12/2012,0", true, 2012, 3, 12, 14, 0, 0},
        {"10:30,,", true, 2012, 3, 5, 10, 30, 0},        // empty date and mask: today
        {",12/31/2013,", true, 2013, 12, 31, 9, 41, 0},  // empty time: the current hour and minute
        {"42", true, 2012, 3, 5, 9, 41, 42},             // no comma: all of it is the mask
        {"", true, 2012, 3, 5, 9, 41, 0},
        {"7:5,2/29/2012,127", true, 2012, 2, 29, 7, 5, 127},  // leap day
        {"23:59,12/31/9999,1", true, 9999, 12, 31, 23, 59, 1},
        {"25:99,3/5/2012,0", false, 2012, 3, 5, 25, 99, 0},
        {"10:60,3/5/2012,0", false, 2012, 3, 5, 10, 60, 0},
        {"-1:00,3/5/2012,0", false, 2012, 3, 5, -1, 0, 0},
        {"10:00,2/31/2012,0", false, 2012, 2, 31, 10, 0, 0},
        {"10:00,2/29/2013,0", false, 2013, 2, 29, 10, 0, 0},
        {"10:00,13/1/2012,0", false, 2012, 13, 1, 10, 0, 0},
        {"10:00,3/5,0", false, 0, 3, 5, 10, 0, 0},  // no year
        {"10:00,3/5/2012,128", false, 2012, 3, 5, 10, 0, 128},
        {"10:00,3/5/2012,-2", false, 2012, 3, 5, 10, 0, -2},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        SYSTEMTIME t;
        QString error;
        EXPECT_EQ(ParseScheduledTime(QString::fromLatin1(c.text), &t, &error), c.valid);
        // The error text must be empty exactly when the parse succeeds.
        EXPECT_EQ(error.isEmpty(), c.valid) << error.toStdString();
        EXPECT_EQ(t.wYear, std::uint16_t(c.year));
        EXPECT_EQ(t.wMonth, std::uint16_t(c.month));
        EXPECT_EQ(t.wDay, std::uint16_t(c.day));
        // The cast matches the unsigned 16-bit field: an hour of -1 is expected as 65535.
        EXPECT_EQ(t.wHour, std::uint16_t(c.hour));
        EXPECT_EQ(t.wMinute, std::uint16_t(c.minute));
        // The mask travels in the weekday field, so it is not the weekday of the date.
        EXPECT_EQ(t.wDayOfWeek, std::uint16_t(c.mask));
        // The texts carry no seconds; 17 comes from the clock, even when a time is given.
        EXPECT_EQ(t.wSecond, 17);
    }
}

TEST(ScheduledTime, AfterARunOnlyTheDateChanges) {
    const struct {
        const char* before;
        QDate next;
        // The new date has an unpadded month and a two-digit day, as in 4/05/2012, while time and
        // mask keep their text.
        const char* after;
    } cases[] = {
        {"06:30,03/05/2012,10", QDate(2012, 3, 12), "06:30,3/12/2012,10"},
        {"14:00,3/12/2012,0", QDate(2012, 10, 1), "14:00,10/01/2012,0"},
        {"10:30,,", QDate(2012, 4, 5), "10:30,4/05/2012,"},
        {"10:30", QDate(2012, 4, 5), ",4/05/2012,10:30"},  // no comma: the text was all mask
    };
    for (const auto& c : cases)
        EXPECT_EQ(RescheduledTimeText(QString::fromLatin1(c.before), c.next), QString::fromLatin1(c.after)) << c.before;
}

TEST(ScheduledTime, NumbersAreReadAsAtoiReadsThem) {
    const struct {
        const char* text;
        // Reading stops at the first character that is no digit, and a value too large ends at the
        // int maximum instead of wrapping.
        int value;
    } cases[] = {{"", 0}, {"12", 12}, {" +7x", 7}, {"-3", -3}, {"abc", 0}, {"03", 3}, {"99999999999", 2147483647}};
    for (const auto& c : cases) EXPECT_EQ(AtoiValue(QString::fromLatin1(c.text)), c.value) << c.text;
}
