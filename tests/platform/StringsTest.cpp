/*
 * Checks the string tables from the shipped TSV resources through parsing to lookup, and the
 * joining of two texts into sentences. The parser tests hand their text straight to
 * parseStringTable, while LoadString with an id alone depends on the last selectStringTable call,
 * so the order of calls matters in the lookup test.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "platform/Strings.h"

using namespace zlt;

namespace {

TEST(Strings, ShippedTablesParseCompletely) {
    for (const char* path : {":/strings/quazle.tsv", ":/strings/scheduler.tsv"}) {
        SCOPED_TRACE(path);
        QFile file(QString::fromLatin1(path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        const auto table = parseStringTable(file.readAll(), &error);
        ASSERT_TRUE(table.has_value()) << error.toStdString();
        // A floor, not an exact count: tables may gain entries, but one that parses with 100 or
        // fewer fails.
        EXPECT_GT(table->size(), 100u);
    }
}

TEST(Strings, LoadsKnownIdsFromTheSelectedTable) {
    struct Case {
        StringTableId table;
        unsigned id;
        QString text;
    };
    // Leading line breaks, trailing spaces, tabs and CR LF belong to the texts, so a lookup that
    // trims would fail here.
    const Case cases[] = {
        {StringTableId::Quazle, 104, QStringLiteral("NAN")},
        {StringTableId::Quazle, 127, QStringLiteral("Quazle")},
        {StringTableId::Quazle, 0xE000, QStringLiteral("Quazle PLIVON v2.4")},
        {StringTableId::Quazle, 64171, QStringLiteral("Quazlemark")},
        {StringTableId::Quazle, 135, QStringLiteral("\n\nDo you want to rerun?")},
        {StringTableId::Quazle, 179, QStringLiteral(" Inlet Stiffness\tOutlet Stiffness\t")},
        {StringTableId::Quazle, 103, QStringLiteral("Death By stupidity message ")},
        {StringTableId::Quazle, 143, QStringLiteral("\u00b5s")},
        {StringTableId::Quazle, 142, QStringLiteral("- %s is: %f %s\r\n")},
        {StringTableId::Scheduler, 108, QStringLiteral("NAN")},
        {StringTableId::Scheduler, 253, QStringLiteral("LANG-ENG")},
        {StringTableId::Scheduler, 64193, QStringLiteral("Quazlemark")},
        {StringTableId::Scheduler, 180, QStringLiteral("Krv Tag : %s\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Looked up before the selection changes: at the first Scheduler case Quazle is still
        // selected, so the table named in the call must win.
        EXPECT_EQ(LoadString(c.table, c.id), c.text);
        selectStringTable(c.table);
        EXPECT_EQ(LoadString(c.id), c.text);
    }
    // The last case left Scheduler selected, where 180 is "Krv Tag : %s"; "Finish" proves the
    // switch back.
    selectStringTable(StringTableId::Quazle);
    EXPECT_EQ(LoadString(180), QStringLiteral("Finish"));
    EXPECT_TRUE(LoadString(1).isEmpty());
    EXPECT_TRUE(LoadString(StringTableId::Scheduler, 9016).isEmpty());
}

TEST(Strings, ParserRejectsMalformedLinesAndKeepsUnknownEscapes) {
    QString error;
    // The comment and the blank line are skipped, and 0x10 becomes 16. The unknown \x keeps its
    // backslash while the doubled one becomes single. Id 7 stays as an entry with empty text.
    const auto ok = parseStringTable("# comment\r\n\r\n0x10\ta\\x\\\\b\r\n7\t\n", &error);
    ASSERT_TRUE(ok.has_value()) << error.toStdString();
    EXPECT_EQ(ok->at(16), QStringLiteral("a\\x\\b"));
    EXPECT_EQ(ok->at(7), QString());

    // One bad line rejects the whole table, even after a good one. Lines count from 1, and a
    // repeated id is reported where it recurs.
    const std::pair<const char*, const char*> bad[] = {
        {"1\tx\nno tab here\n", "line 2"},
        {"12a\tx\n", "line 1"},
        {"5\tx\n5\ty\n", "line 2: repeated id"},
    };
    for (const auto& [tsv, where] : bad) {
        SCOPED_TRACE(tsv);
        EXPECT_FALSE(parseStringTable(tsv, &error).has_value());
        EXPECT_TRUE(error.startsWith(QLatin1String(where))) << error.toStdString();
    }
}

}  // namespace

namespace {

TEST(Strings, TwoTextsJoinAsSentences) {
    // A full stop is added only between two texts when the first lacks closing punctuation; a
    // colon counts as such. Spaces at the seam shrink to one.
    const struct {
        const char* first;
        const char* second;
        const char* joined;
    } cases[] = {
        {"Reason: Access Restricted", "The device is busy.", "Reason: Access Restricted. The device is busy."},
        {"Reason: Access Restricted ", " The device is busy.", "Reason: Access Restricted. The device is busy."},
        {"Already ends.", "Next.", "Already ends. Next."},
        {"A question?", "Next.", "A question? Next."},
        {"Reason:", "none given", "Reason: none given"},
        {"", "Only the second.", "Only the second."},
        {"Only the first", "", "Only the first"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinSentences(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), QString::fromUtf8(c.joined))
            << c.first << " + " << c.second;
}

}  // namespace
