/*
 * Checks the way of an audit event from the caller to its record: an event object is created and
 * filled with properties, then a broker writes it. ScriptedAuditTrail takes the place of both
 * classes, records what reaches it and can refuse or fail at a chosen step, while one test runs
 * the in-process broker and reads its JSON lines back. Errors show up in the process-wide log,
 * which LogTail reads from the point where it was created, so it must be created before the call
 * under test. The later tests cover property names that a reader could mistake for others, and the
 * escaping of line separators.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uspoof.h>
#include <unicode/utf16.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <thread>
#include <vector>

#include "common/AppLog.h"
#include "common/AuditTrail.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"

using namespace zlt;

namespace {

// A file that cannot be opened counts as having no lines, which lets tests expect 0 lines after
// removing it. The empty piece behind the final newline is dropped.
QList<QByteArray> fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The process log's lines from the start of a test on, without their time.
class LogTail {
public:
    // Remembers how many lines the log has now; lines() reads the file again and skips that many.
    // This holds only while the file grows and is not cut or replaced.
    LogTail() : m_skip(fileLines(path()).size()) {}
    QList<QByteArray> lines() const {
        QList<QByteArray> all = fileLines(path()).mid(m_skip);
        // The time takes 8 characters and the blanks 3, so "[ERROR]..." starts at position 11.
        for (QByteArray& l : all) l = l.mid(11);  // drop "hh:mm:ss   "
        return all;
    }

private:
    static QString path() { return GetAppLog()->GetFilePath(); }
    qsizetype m_skip;
};

class AuditTrailTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process log is one object shared by the tests, so its level is set again here in
        // case another test left it different.
        GetAppLog()->SetLogLevel(LOG_INFO);
        app.setKrvUserName(QStringLiteral("operator"));
        app.setKrvTag(QStringLiteral("FT-101"));
        IAppContext::install(&app);
    }
    // The installed context points into this fixture, so it has to be taken back before app is
    // destroyed.
    void TearDown() override { IAppContext::install(nullptr); }

    static AuditEventData event(const QString& reason = QStringLiteral("Quazle Started")) {
        // Filled by position: category, user, source, reason, group, tag, the same order in which
        // the properties are expected on the event.
        return {QString::fromLatin1(kAuditCategoryTest), QStringLiteral("operator"),
                QStringLiteral("Quazle PLIVON v2.4"),    reason,
                QString::fromLatin1(kAuditGroupProgram), QStringLiteral("FT-101")};
    }

    TestAppContext app;
};

}  // namespace

TEST_F(AuditTrailTest, SetsSixPropertiesInOrderAndWrites) {
    ScriptedAuditTrail host;
    LogTail log;
    // The caller passes the group first, yet the category is the first property set. User name and
    // tag are not passed at all: they come from the installed context, as set in SetUp.
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram), QString::fromLatin1(kAuditCategoryTest),
                                  QString());
    const AuditProperties expected = {
        {"EventCategoryProgID", "82A7A795-91C7-11d5-A5B6-006008AF8E7D"},
        {"KrvUserName", "operator"},
        {"EventSourceApplication", "Quazle PLIVON v2.4"},
        {"EventReason", ""},  // an empty reason is still sent
        {"EventGroupProgID", "82A7A793-91C7-11d5-A5B6-006008AF8E7D"},
        {"950E42B3-FC4F-11d4-A746-006008AF8F0C", "FT-101"},
    };
    // Compares names, values and order together. propertiesSet holds what was set on the event
    // object, eventsWritten what arrived at the broker, and both must agree.
    EXPECT_EQ(host.propertiesSet(), expected);
    ASSERT_EQ(host.eventsWritten().size(), 1u);
    EXPECT_EQ(host.eventsWritten()[0], expected);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(AuditTrailTest, BrokerStatusesAreLoggedWithTheirTexts) {
    struct Case {
        std::int16_t status;
        const char* line;
    };
    // Known statuses have texts of their own, with 5009 and 5010 sharing one. 5017 and -1 have
    // none and fall back to a line with the number, printed with its sign.
    const Case cases[] = {
        {5001, "[ERROR]KRV ERROR: KRV server access Failure"},
        {5004, "[ERROR]PLIVON ERROR: Unsupported event cateory"},
        {5009, "[ERROR]PLIVON ERROR: Wrong Event detail data"},
        {5010, "[ERROR]PLIVON ERROR: Wrong Event detail data"},
        {5013, "[ERROR]Audit Trail ERROR: Invalid data entered "},
        {5016, "[ERROR]Audit Trail ERROR: Invalid Alert Type"},
        {5017, "[ERROR] Audit Trail write Failed with Error code = 5017 "},
        {-1, "[ERROR] Audit Trail write Failed with Error code = -1 "},
    };
    ScriptedAuditTrail host;
    for (const Case& c : cases) {
        host.setWriteStatus(c.status);
        // A new LogTail for each status, so the comparison sees only the line this write has
        // caused.
        LogTail log;
        EXPECT_EQ(writeAuditEvent(event()), AuditWriteResult::Refused) << c.status;
        EXPECT_EQ(log.lines(), QList<QByteArray>{c.line}) << c.status;
    }
    host.setWriteStatus(AUDIT_STATUS_OK);
    EXPECT_EQ(writeAuditEvent(event()), AuditWriteResult::Written);
    // The refused events count too, because they did reach the broker: 8 cases and the accepted
    // one make 9.
    EXPECT_EQ(host.eventsWritten().size(), std::size(cases) + 1);
}

TEST_F(AuditTrailTest, RefusedPropertyIsLoggedAndTheEventStillGoesOut) {
    ScriptedAuditTrail host;
    // A status other than OK from SetProperty is only logged, and the remaining properties are
    // still set. A failing HRESULT from the same call ends the event instead, as the next test
    // shows.
    host.setPropertyStatus(QStringLiteral("KrvUserName"), 5013);
    host.setPropertyStatus(QString::fromLatin1(kAuditPropDeviceTag), 5011);
    LogTail log;
    EXPECT_EQ(writeAuditEvent(event()), AuditWriteResult::Written);
    EXPECT_EQ(log.lines(), (QList<QByteArray>{"[ERROR]AuditTrail KRV user failed with error code = 5013",
                                              "[ERROR]AuditTrail KRVTAG failed with error code = 5011"}));
    ASSERT_EQ(host.eventsWritten().size(), 1u);
    // The host records refused properties as well, so the event still shows six.
    EXPECT_EQ(host.eventsWritten()[0].size(), 6u);
}

TEST_F(AuditTrailTest, MissingClassesAndFailingCallsStopTheEventOnly) {
    const QList<QByteArray> classStringPair = {"[ERROR]Exception in ZltUtility::WriteToAuditTrail",
                                               "[CRITICAL]Invalid class string (0x800401f3)"};
    {
        // A host without the audit classes.
        LogTail log;
        // No ScriptedAuditTrail exists in this scope, so the event class cannot be found. The
        // failure comes back as a result and two log lines, not as an exception to the caller.
        EXPECT_EQ(writeAuditEvent(event()), AuditWriteResult::Failed);
        EXPECT_EQ(log.lines(), classStringPair);
    }
    {
        ScriptedAuditTrail host;
        // Only the broker is taken away: the event object is created and gets its six properties,
        // and the failure comes when the broker is needed.
        host.unregister(QString::fromLatin1(kAuditBrokerProgId));
        LogTail log;
        ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupProgram),
                                      QString::fromLatin1(kAuditCategoryOutcome), QStringLiteral("x"));
        EXPECT_EQ(log.lines(), classStringPair);
        EXPECT_EQ(host.propertiesSet().size(), 6u);
        EXPECT_TRUE(host.eventsWritten().empty());
    }
    // The number of properties set shows how far the event got. The first three steps fail before
    // a property is recorded, while the broker is created only after all six, so its failures
    // leave 6. A code without a known text, such as 0x80071234, is logged by its number.
    const struct {
        ScriptedAuditTrail::Step step;
        HRESULT result;
        const char* critical;
        std::size_t propertiesSet;
    } failures[] = {
        {ScriptedAuditTrail::Step::CreateEvent, REGDB_E_CLASSNOTREG, "[CRITICAL]Class not registered (0x80040154)", 0},
        {ScriptedAuditTrail::Step::QueryEvent, E_NOINTERFACE, "[CRITICAL]No such interface supported (0x80004002)", 0},
        {ScriptedAuditTrail::Step::SetProperty, E_FAIL, "[CRITICAL]Unspecified error (0x80004005)", 0},
        {ScriptedAuditTrail::Step::CreateBroker, CO_E_SERVER_EXEC_FAILURE,
         "[CRITICAL]Server execution failed (0x80080005)", 6},
        {ScriptedAuditTrail::Step::WriteEvent, hr(0x80071234), "[CRITICAL]Unknown error 0x80071234", 6},
    };
    for (const auto& f : failures) {
        // Created anew for each failure, so records and the planned failure do not carry over to
        // the next case.
        ScriptedAuditTrail host;
        host.failAt(f.step, f.result);
        LogTail log;
        EXPECT_EQ(writeAuditEvent(event()), AuditWriteResult::Failed) << f.critical;
        EXPECT_EQ(log.lines(), (QList<QByteArray>{"[ERROR]Exception in ZltUtility::WriteToAuditTrail", f.critical}));
        EXPECT_EQ(host.propertiesSet().size(), f.propertiesSet) << f.critical;
        EXPECT_TRUE(host.eventsWritten().empty());
    }
}

TEST_F(AuditTrailTest, InProcessBrokerAppendsOneJsonLinePerEvent) {
    ScopedVirtualClock clock;
    clock.clock.setDateTimeUtc(QDateTime(QDate(2026, 3, 2), QTime(9, 5, 7, 250), Qt::UTC));
    registerAuditBroker();
    // The broker appends, so an earlier file would upset the line count below.
    QFile::remove(auditLogPath());

    // Written before the threads start, so this event is surely the first line and can be checked
    // field by field.
    ZltUtility::WriteToAuditTrail(QString::fromLatin1(kAuditGroupDevice), QString::fromLatin1(kAuditCategoryTest),
                                  QStringLiteral("Diagnostic block is set to Out Of Service (OOS) mode."));
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            // The reason holds quotes and a newline on purpose. Written unescaped, the newline
            // would split one event over two lines and the quotes would end the JSON string early.
            for (int i = 0; i < kEach; ++i) writeAuditEvent(event(QStringLiteral("reason with \"quotes\"\n")));
        });
    for (auto& th : threads) th.join();

    const auto lines = fileLines(auditLogPath());
    // One event from above and 4 * 10 from the threads make 41 lines. Two writers mixing their
    // output would break the count or the parsing below.
    ASSERT_EQ(lines.size(), 1 + kThreads * kEach);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    // The time stamp is in UTC with milliseconds, taken from the virtual clock set above.
    EXPECT_EQ(first.value("time").toString(), QStringLiteral("2026-03-02T09:05:07.250Z"));
    EXPECT_EQ(first.value("EventGroupProgID").toString(), QString::fromLatin1(kAuditGroupDevice));
    EXPECT_EQ(first.value("EventCategoryProgID").toString(), QString::fromLatin1(kAuditCategoryTest));
    EXPECT_EQ(first.value("KrvUserName").toString(), QStringLiteral("operator"));
    EXPECT_EQ(first.value("950E42B3-FC4F-11d4-A746-006008AF8F0C").toString(), QStringLiteral("FT-101"));
    EXPECT_EQ(first.value("EventReason").toString(),
              QStringLiteral("Diagnostic block is set to Out Of Service (OOS) mode."));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].constData();
        EXPECT_EQ(o.value("EventReason").toString(), QStringLiteral("reason with \"quotes\"\n"));
    }

    // The broker refuses an event without category.
    LogTail log;
    AuditEventData noCategory = event();
    // The broker answers with a status here, not a failed call, so the result is Refused rather
    // than Failed, and the file must not grow.
    noCategory.categoryId.clear();
    EXPECT_EQ(writeAuditEvent(noCategory), AuditWriteResult::Refused);
    EXPECT_EQ(log.lines(), QList<QByteArray>{"[ERROR]PLIVON ERROR: Unsupported event cateory"});
    EXPECT_EQ(fileLines(auditLogPath()).size(), lines.size());

    // The registry belongs to the whole process, and registrations outlive this test. Left in
    // place, they would make the classes available to a test that expects them to be missing.
    ComRegistry::instance().unregisterClass(QString::fromLatin1(kAuditEventProgId));
    ComRegistry::instance().unregisterClass(QString::fromLatin1(kAuditBrokerProgId));
}

// A property named like the writer's time stamp is refused however it is dressed: a reader of the log sees "time"
// where the name's letters look like those of "time", whatever blanks, fillers or invisible characters lie between
// them, in any case, script or compatibility form. Names that look like something else are the caller's own.
TEST(AuditNames, TheTimeKeyIsKnownByItsLettersAlone) {
    // The case of the neighbours matters: "T1ME" is reserved because a digit one passes for a
    // capital I, while "t1me" is not, since it does not look like a small i. An accent that
    // changes the letter, as in the i with an acute, makes a different name, but a dot above an i
    // does not.
    const struct {
        const char* what;
        QString name;
        bool reserved;
    } cases[] = {
        {"plain", QStringLiteral("time"), true},
        {"capitals", QStringLiteral("TIME"), true},
        {"blanks and a tab", QStringLiteral(" T I\tME "), true},
        {"a combining grapheme joiner", QStringLiteral(u"t\u034Fime"), true},
        {"a variation selector", QStringLiteral(u"time\uFE0F"), true},
        {"a Khmer inherent vowel", QStringLiteral(u"ti\u17B4me"), true},
        {"a Hangul choseong filler", QStringLiteral(u"\u115Ftime"), true},
        {"a Braille blank", QStringLiteral(u"tim\u2800e"), true},
        {"a Hangul filler", QStringLiteral(u"time\u3164"), true},
        {"a tag character", QString::fromUcs4(U"time\U000E0074"), true},
        {"zero-width characters", QStringLiteral(u"\u200Bti\u200Dme\u2060"), true},
        {"a soft hyphen", QStringLiteral(u"ti\u00ADme"), true},
        {"punctuation", QStringLiteral("t.i-m_e"), true},
        {"full-width letters", QStringLiteral(u"\uFF54\uFF49\uFF4D\uFF45"), true},
        {"mathematical bold letters", QString::fromUcs4(U"\U0001D42D\U0001D422\U0001D426\U0001D41E"), true},
        // Letters of other scripts, and Latin ones, that a reader takes for those of "time".
        {"a capital I with a dot", QStringLiteral(u"T\u0130ME"), true},
        {"a Cyrillic e", QStringLiteral(u"tim\u0435"), true},
        {"a Cyrillic i", QStringLiteral(u"t\u0456me"), true},
        {"a Greek tau", QStringLiteral(u"\u03C4ime"), true},
        {"a Greek iota", QStringLiteral(u"t\u03B9me"), true},
        {"a dotless i", QStringLiteral(u"t\u0131me"), true},
        {"a small capital I", QStringLiteral(u"t\u026Ame"), true},
        {"the estimated sign", QStringLiteral(u"tim\u212E"), true},
        {"a Cherokee capital", QStringLiteral(u"\u13A2ime"), true},
        {"a dot above an i", QStringLiteral(u"ti\u0307me"), true},
        {"r and n for m", QStringLiteral("tirne"), true},
        // Capitals that look like Latin ones while their small letters look like none, and capitals' look-alikes.
        {"a Cyrillic capital Em", QStringLiteral(u"TI\u041CE"), true},
        {"a Greek capital Mu", QStringLiteral(u"TI\u039CE"), true},
        {"a Greek capital Epsilon", QStringLiteral(u"TIM\u0395"), true},
        {"a Coptic capital Tau", QStringLiteral(u"\u2CA6IME"), true},
        {"a Coptic capital Tau before small letters", QStringLiteral(u"\u2CA6ime"), true},
        {"a digit one among capitals", QStringLiteral("T1ME"), true},
        {"a small L among capitals", QStringLiteral("TlME"), true},
        {"a bar among capitals", QStringLiteral("T|ME"), true},
        {"a Greek capital Mu in a longer word", QStringLiteral(u"TI\u039CER"), false},
        {"a longer word", QStringLiteral("times"), false},
        {"another word", QStringLiteral("timer"), false},
        {"a digit among the letters", QStringLiteral("t1me"), false},
        {"an accented letter", QStringLiteral(u"t\u00EDme"), false},
        {"a property of the programs", QString::fromLatin1(kAuditPropReason), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAuditReservedName(c.name), c.reserved) << c.what;
        // The check of a whole property list has to agree with the check of the single name. The
        // value looks like a real time stamp, but the name alone decides.
        EXPECT_EQ(auditPropertiesAcceptable({{c.name, QStringLiteral("1999-01-01T00:00:00.000Z")}}), !c.reserved)
            << c.what;
    }
}

// Any letter of any script that looks like a capital of "TIME", put in its place, makes a name that is refused.
TEST(AuditNames, EveryLookAlikeOfACapitalOfTheKeyIsRefused) {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* checker = uspoof_open(&status);
    ASSERT_TRUE(U_SUCCESS(status));
    const QString key = QStringLiteral("TIME");
    std::vector<QString> lookAlikes;
    // Starts above ASCII, which leaves out the plain capitals themselves. The ASCII look-alikes,
    // such as the digit one and the bar, are in the table of the test before.
    for (UChar32 c = 0x80; c <= 0x1FFFF; ++c) {
        if (!u_isalpha(c) && !u_isdigit(c)) continue;
        // A character above U+FFFF needs two UTF-16 units: U+1D413 becomes D835 DC13. For the
        // others the second unit is a filler, and U16_LENGTH below keeps it out of the call.
        const UChar text[2] = {U16_IS_SINGLE(c) ? UChar(c) : U16_LEAD(c), U16_IS_SINGLE(c) ? UChar(0) : U16_TRAIL(c)};
        UChar skeleton[8] = {};
        // ICU functions return at once when the status passed in already holds a failure, so
        // without this reset one failing character would cause all later ones to be skipped.
        status = U_ZERO_ERROR;
        const int32_t length = uspoof_getSkeleton(checker, 0, text, U16_LENGTH(c), skeleton, 8, &status);
        // Only a skeleton of one unit can stand for a single letter of the key. Longer ones, and
        // those that do not fit the buffer and so report a failure, are passed over.
        if (U_FAILURE(status) || length != 1) continue;
        for (qsizetype at = 0; at < key.size(); ++at) {
            // The skeleton of a capital I is a small L.
            const QChar letter = key[at] == QLatin1Char('I') ? QLatin1Char('l') : key[at];
            if (skeleton[0] != letter.unicode()) continue;
            const char32_t lookAlike = char32_t(c);
            QString name = key;
            // Replaces one letter by the look-alike, which may take two units. As the four letters
            // of the key differ, a character fits at most one place.
            name.replace(at, 1, QString::fromUcs4(&lookAlike, 1));
            lookAlikes.push_back(name);
        }
    }
    uspoof_close(checker);
    // Without this, a checker that found no look-alikes would let the loop below pass without
    // testing a name.
    ASSERT_FALSE(lookAlikes.empty());
    for (const QString& name : lookAlikes) EXPECT_TRUE(isAuditReservedName(name)) << name.toStdString();
}

// Names a reader cannot tell apart, or cannot see, are refused by the event object (as a wrong property) and by the
// writer (the whole event): two properties of one name would leave one value in the line, and a direction control
// can make any name show as another. The event the programs write is not touched by it.
TEST(AuditNames, NamesThatHideOrRepeatAreRefused) {
    // The six properties of a normal event. They are shown to be without fault first, so a fault
    // found later must come from the name added to them.
    const AuditProperties programs = {{kAuditPropCategory, "c"}, {kAuditPropUser, "u"},  {kAuditPropSource, "s"},
                                      {kAuditPropReason, "r"},   {kAuditPropGroup, "g"}, {kAuditPropDeviceTag, "t"}};
    EXPECT_EQ(auditPropertiesFault(programs), AuditPropertiesFault::None);
    const struct {
        const char* what;
        QString name;
        AuditPropertiesFault fault;
    } cases[] = {
        {"an empty name", QString(), AuditPropertiesFault::EmptyName},
        {"a name of blanks", QStringLiteral("  "), AuditPropertiesFault::EmptyName},
        {"a right-to-left override before \"emit\"", QStringLiteral(u"\u202Eemit"),
         AuditPropertiesFault::DirectionControl},
        {"an isolate around a name", QStringLiteral(u"\u2067Note\u2069"), AuditPropertiesFault::DirectionControl},
        {"a right-to-left mark", QStringLiteral(u"Note\u200F"), AuditPropertiesFault::DirectionControl},
        {"a program's name again", QString::fromLatin1(kAuditPropReason), AuditPropertiesFault::RepeatedName},
        {"a program's name in capitals", QStringLiteral("EVENTREASON"), AuditPropertiesFault::RepeatedName},
        {"a program's name with a Cyrillic a", QStringLiteral(u"EventRe\u0430son"), AuditPropertiesFault::RepeatedName},
        {"a program's name in capitals with a Greek Epsilon", QStringLiteral(u"\u0395VENTREASON"),
         AuditPropertiesFault::RepeatedName},
        {"a name of the caller's own", QStringLiteral("Note"), AuditPropertiesFault::None},
        {"a name in another script", QStringLiteral(u"\u5099\u8003"), AuditPropertiesFault::None},
    };
    for (const auto& c : cases) {
        AuditProperties event = programs;
        // The added name comes last, so a repeated name is found against the properties before it.
        // "EVENTREASON" repeats "EventReason" because names are compared by how they look, not by
        // their characters.
        event.emplace_back(c.name, QStringLiteral("v"));
        EXPECT_EQ(auditPropertiesFault(event), c.fault) << c.what;
        // Judges one more property against those already present, which must give the same answer
        // as judging the finished list.
        EXPECT_EQ(auditPropertyFault(programs, c.name, QStringLiteral("v")), c.fault) << c.what;

        const ComPtr<IKrvAtEventWriter> writer = createAuditEvent();
        std::int16_t status = 0;
        for (const auto& [name, value] : programs) {
            ASSERT_EQ(writer->SetProperty(name, value, &status), S_OK);
            ASSERT_EQ(status, AUDIT_STATUS_OK) << name.toStdString();
        }
        ASSERT_EQ(writer->SetProperty(c.name, QStringLiteral("v"), &status), S_OK);
        // The call itself succeeds with S_OK even for a refused name; the refusal is in the
        // status, so a caller has to look at both.
        EXPECT_EQ(status, c.fault == AuditPropertiesFault::None ? AUDIT_STATUS_OK : 5009) << c.what;
        ComPtr<IKrvAtEvent> data;
        ASSERT_EQ(writer.queryInterface(&data), S_OK);
        // Removed for each case, so the line count below is exactly 1 for an accepted event and 0
        // for a refused one.
        QFile::remove(auditLogPath());
        ASSERT_EQ(createAuditLogBroker()->WriteEvent(data.get(), &status), S_OK);
        // The refusal by SetProperty does not leave an event that can be written with its six good
        // properties: the broker turns the whole event down, with 5013 instead of 5009.
        EXPECT_EQ(status, c.fault == AuditPropertiesFault::None ? AUDIT_STATUS_OK : 5013) << c.what;
        EXPECT_EQ(fileLines(auditLogPath()).size(), c.fault == AuditPropertiesFault::None ? 1 : 0) << c.what;
    }
}

// Every separator of lines Unicode knows is escaped in the written line, so a reader that splits at any of them
// still sees one event a line, with its values as they were given.
TEST(AuditNames, LineSeparatorsInValuesAreEscaped) {
    // Ten different separators between letters, so one that is left unescaped splits the text at a
    // known place.
    const QString value = QStringLiteral(u"a\u2028b\u2029c\u0085d\ne\rf\u000Bg\u000Ch\u001Ci\u001Dj\u001Ek");
    // The separator is in a name as well, because names are written into the line just like
    // values.
    const AuditProperties properties = {{kAuditPropReason, value}, {QStringLiteral(u"N\u2028ote"), value}};
    const QByteArray line = auditLogLine(properties, QStringLiteral("2026-03-02T09:05:07.250Z"));
    ASSERT_TRUE(line.endsWith('\n'));
    // Takes off the newline that ends the event, the one separator allowed in the line. If the
    // rest has no other, the split gives a single piece.
    const QString text = QString::fromUtf8(line.chopped(1));
    EXPECT_EQ(
        text.split(QRegularExpression(QStringLiteral(u"[\n\r\u000B\u000C\u001C-\u001E\u0085\u2028\u2029]"))).size(), 1)
        << line.constData();
    QJsonParseError error;
    const QJsonObject read = QJsonDocument::fromJson(line, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    // Reading the line back must give the original characters, which shows that separators are
    // escaped and not dropped or replaced.
    EXPECT_EQ(read.value(kAuditPropReason).toString(), value);
    EXPECT_EQ(read.value(QStringLiteral(u"N\u2028ote")).toString(), value);
}
