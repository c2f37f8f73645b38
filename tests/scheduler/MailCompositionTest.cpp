/*
 * Checks the mail that CSmtpMailer composes, first whole against stored fixture files, then header
 * by header, and the encoding functions it is tested beside. The mailer tests follow one path:
 * setters take text and refuse what would break a header, getters build single headers or the full
 * message, and GetSmtpSettings hands the same content to the SMTP conversation. Time comes from a
 * virtual clock that SetUp puts at one instant, and tests comparing whole messages also fix the
 * Message-ID numbers, so that the output repeats.
 */
#include <gtest/gtest.h>

#include <QSysInfo>

#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "scheduler/engine/CSmtpMailer.h"
#include "scheduler/engine/MailEncoding.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// Monday 2012-03-05 14:07:09 UTC.
const QDateTime kNow(QDate(2012, 3, 5), QTime(14, 7, 9), Qt::UTC);

class MailCompositionTest : public ::testing::Test {
protected:
    // Sets only the instant; a test whose expected text depends on local time must set the zone
    // itself.
    void SetUp() override { clock.clock.setDateTimeUtc(kNow); }
    zlt::ScopedVirtualClock clock;
};

}  // namespace

TEST_F(MailCompositionTest, AnAsciiMailIsComposedExactlyAsBefore) {
    clock.clock.setTimeZone(QTimeZone("America/St_Johns"));  // -03:30 in March
    CSmtpMailer mailer;
    mailer.SetSenderName("Plant Scheduler");
    mailer.SetSenderAddress("quazle@plant.example");
    // The doubled and the trailing semicolon leave empty entries, which do not count as refused
    // addresses.
    EXPECT_TRUE(mailer.AddTo("ops@plant.example;;lead@plant.example;"));
    EXPECT_TRUE(mailer.AddCc("qa@plant.example"));
    mailer.SetSubject("Quazle Report");
    // A line holding only a dot ends the message in SMTP, so the body has one, along with a line
    // that starts with two dots and several blank lines at the end.
    mailer.SetBody("Result of FT-101: PASSED\r\n.\r\n..two dots\r\nend\r\n\r\n\r\n");
    // Without fixed numbers each composition gets a new Message-ID and could not match a stored
    // file.
    mailer.SetMessageIdNumbers(0x1f40, 7);
    EXPECT_EQ(mailer.GetMessageText(), readFile(fixturePath("mail-ascii.eml")));
}

TEST_F(MailCompositionTest, NonAsciiHeadersAreEncodedWordsAndTheBodyBase64) {
    clock.clock.setTimeZone(QTimeZone(-1800));  // half an hour west of UTC
    CSmtpMailer mailer;
    mailer.SetSenderName(QStringLiteral("Kl\u00e4ranlage Nord"));
    mailer.SetSenderAddress("quazle@plant.example");
    mailer.AddTo("ops@plant.example");
    // An encoded word may hold at most 75 characters, so this subject of over 90 characters cannot
    // fit into one and has to be folded.
    mailer.SetSubject(
        QStringLiteral("Quazle Bericht \u2013 Pr\u00fcfung von FT-101 bestanden \u2713, "
                       "Dichte und Steifigkeit innerhalb der Grenzen"));
    // The Base64 alphabet has no dot, so the line with a lone dot cannot appear as such in the
    // encoded body.
    mailer.SetBody(QStringLiteral("Ergebnis: BESTANDEN\nDichte 998,2 kg/m\u00b3\n.\n"));
    mailer.SetMessageIdNumbers(0x1f40, 8);
    const QByteArray text = mailer.GetMessageText();
    EXPECT_EQ(text, readFile(fixturePath("mail-utf8.eml")));
    EXPECT_TRUE(IsAscii(text));
}

TEST_F(MailCompositionTest, TheDateCarriesTheZoneOffsetWithItsSign) {
    // The offset's sign must not come from its hour part: -1800 seconds has hour 0, yet 14:07:09
    // UTC has to give 13:37:09 -0030. Other rows cross a date line: 18:20 UTC on 31 December plus
    // 5:45 is 00:05 on 1 January, so weekday, day, month and year must all be taken from local
    // time.
    const struct {
        // Null selects fixedOffset, in seconds east of UTC; with a zone name fixedOffset is not
        // read.
        const char* zone;
        int fixedOffset;
        QDateTime utc;
        const char* expected;
    } cases[] = {
        {"Asia/Kolkata", 0, kNow, "Date: Mon, 05 Mar 2012 19:37:09 +0530\r\n"},
        {"America/New_York", 0, QDateTime(QDate(2012, 7, 4), QTime(3, 0, 1), Qt::UTC),
         "Date: Tue, 03 Jul 2012 23:00:01 -0400\r\n"},
        {"America/St_Johns", 0, kNow, "Date: Mon, 05 Mar 2012 10:37:09 -0330\r\n"},
        {"America/St_Johns", 0, QDateTime(QDate(2012, 7, 1), QTime(12, 0), Qt::UTC),
         "Date: Sun, 01 Jul 2012 09:30:00 -0230\r\n"},
        {nullptr, -1800, kNow, "Date: Mon, 05 Mar 2012 13:37:09 -0030\r\n"},
        {nullptr, 0, kNow, "Date: Mon, 05 Mar 2012 14:07:09 +0000\r\n"},
        {"Asia/Kathmandu", 0, QDateTime(QDate(2012, 12, 31), QTime(18, 20), Qt::UTC),
         "Date: Tue, 01 Jan 2013 00:05:00 +0545\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        clock.clock.setTimeZone(c.zone ? QTimeZone(c.zone) : QTimeZone(c.fixedOffset));
        clock.clock.setDateTimeUtc(c.utc);
        EXPECT_EQ(CSmtpMailer().GetDateHeader(), c.expected);
    }
}

TEST_F(MailCompositionTest, FromLineTakesTheNameAsItCan) {
    // An empty name leaves the bare address without angle brackets. A comma separates addresses in
    // a header, so a name containing one is quoted, and a name outside ASCII becomes an encoded
    // word.
    const struct {
        QString name;
        const char* expected;
    } cases[] = {
        {"", "From: quazle@plant.example\r\n"},
        {"Plant Scheduler", "From: Plant Scheduler <quazle@plant.example>\r\n"},
        {"Ode, R.", "From: \"Ode, R.\" <quazle@plant.example>\r\n"},
        {QStringLiteral("J\u00fcrgen"), "From: =?UTF-8?B?SsO8cmdlbg==?= <quazle@plant.example>\r\n"},
    };
    for (const auto& c : cases) {
        CSmtpMailer mailer;
        mailer.SetSenderAddress("quazle@plant.example");
        mailer.SetSenderName(c.name);
        EXPECT_EQ(mailer.GetFromHeader(), c.expected);
    }
}

TEST_F(MailCompositionTest, TextThatWouldAddHeaderLinesOrCommandsIsRefused) {
    CSmtpMailer mailer;
    mailer.SetSenderAddress("quazle@plant.example");
    mailer.SetSubject("Report");
    // A refused setter keeps the earlier value, which the header checks below rely on. A lone LF
    // or CR is refused just as CR LF is.
    EXPECT_FALSE(mailer.SetSubject("Report\r\nBcc: all@x.example"));
    EXPECT_FALSE(mailer.SetSenderName(QStringLiteral("Name\nX-Evil: 1")));
    EXPECT_FALSE(mailer.SetSenderAddress("a@x.example\r\nRCPT TO:<b@x.example>"));
    // Entries are judged one by one: the second has a CR and the third has angle brackets, so both
    // are dropped and the result is false, while the first and last are still added. The last
    // keeps its leading space.
    EXPECT_FALSE(mailer.AddTo("ok@x.example;bad@x.example\rDATA;<c@x.example>; d@x.example"));
    EXPECT_EQ(mailer.GetSubjectHeader(), "Subject: Report\r\n");
    EXPECT_EQ(mailer.GetFromHeader(), "From: quazle@plant.example\r\n");
    EXPECT_EQ(mailer.GetToList(), (QList<QByteArray>{"ok@x.example", " d@x.example"}));
    // Without Cc recipients there is no header line at all, not an empty one.
    EXPECT_EQ(mailer.GetCcHeader(), "");
}

TEST_F(MailCompositionTest, MessageIdIsUniqueAndAlwaysHasADomain) {
    CSmtpMailer mailer;
    // With no @ in the address there is no domain to take, so the ID falls back to the machine's
    // host name, or to localhost if that is empty.
    mailer.SetSenderAddress("no-domain");
    const QByteArray first = mailer.GetMessageIdHeader();
    const QByteArray second = mailer.GetMessageIdHeader();
    EXPECT_NE(first, second);
    QByteArray host = QSysInfo::machineHostName().toUtf8();
    if (host.isEmpty()) host = "localhost";
    EXPECT_TRUE(first.endsWith("@" + host + ">\r\n")) << first.toStdString();
    EXPECT_TRUE(first.startsWith("Message-ID: <0"));
    EXPECT_TRUE(first.contains("$ZLT.v1.0.0$"));
}

TEST_F(MailCompositionTest, TheConversationGetsWhatTheMailHolds) {
    CSmtpMailer mailer;
    mailer.SetServer("mail.plant.example");
    mailer.SetPort(2525);
    mailer.SetCaptionSuffix("FT-101");
    mailer.SetSenderAddress("quazle@plant.example");
    mailer.SetPassword(QStringLiteral("p\u00e4ss"));
    mailer.AddTo("a@x.example");
    mailer.AddCc("b@x.example;c@x.example");
    // The settings hold a text composed separately from the one compared at the end, so the ID
    // numbers must be fixed for the two to be equal.
    mailer.SetMessageIdNumbers(1, 2);
    const SmtpClient::Settings s = mailer.GetSmtpSettings();
    EXPECT_EQ(s.server, "mail.plant.example");
    EXPECT_EQ(s.port, 2525);
    EXPECT_EQ(s.captionSuffix, "FT-101");
    EXPECT_EQ(s.senderAddress, "quazle@plant.example");
    // The password is handed over as UTF-8 bytes: these four characters make five bytes.
    EXPECT_EQ(s.password, QStringLiteral("p\u00e4ss").toUtf8());
    EXPECT_EQ(s.to, (QList<QByteArray>{"a@x.example"}));
    EXPECT_EQ(s.cc, (QList<QByteArray>{"b@x.example", "c@x.example"}));
    EXPECT_EQ(s.messageText, mailer.GetMessageText());
}

TEST(MailEncoding, Base64EncodesAndDecodesAsTheSettingsFileNeeds) {
    // One or two bytes left over give two or one padding signs. The last row needs its explicit
    // length because it starts with a zero byte: 00 FF 10 splits into the values 0, 15, 60 and 16,
    // which are A, P, 8 and Q.
    const struct {
        QByteArray plain;
        QByteArray encoded;
    } cases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {QByteArray("\0\xff\x10", 3), "AP8Q"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeBytes(c.plain), c.encoded);
        QByteArray back;
        EXPECT_EQ(Base64Decode(c.encoded, back), c.plain.size());
        EXPECT_EQ(back, c.plain);
    }
    // 100 bytes: a line of 72 characters and one of 64, each ended by CR LF.
    const QByteArray lines = Base64EncodeBytes(QByteArray(100, 'x'), true);
    // 72 characters carry 54 bytes; the other 46 need 16 groups of four, hence 64.
    EXPECT_EQ(lines.size(), 72 + 2 + 64 + 2);
    EXPECT_EQ(lines.mid(72, 2), "\r\n");
    EXPECT_TRUE(lines.endsWith("\r\n"));

    // Line breaks are skipped, while padding or a foreign character ends the decoding and keeps
    // what came before. In the last row the single R carries only 6 bits, less than a byte, and is
    // dropped.
    const struct {
        QByteArray text;
        QByteArray decoded;
    } quirks[] = {{"QUJD\r\nREVG", "ABCDEF"}, {"QQ==QUJD", "A"}, {"QUJD!QUJD", "ABC"}, {"QUJDR!", "ABC"}};
    for (const auto& q : quirks) {
        QByteArray out;
        Base64Decode(q.text, out);
        EXPECT_EQ(out, q.decoded) << q.text.toStdString();
    }
    // Padding has the same value as A, so the value alone cannot tell it from data; 255 marks a
    // character outside the alphabet.
    EXPECT_EQ(Base64CharValue('='), 0);
    EXPECT_EQ(Base64CharValue('/'), 63);
    EXPECT_EQ(Base64CharValue('-'), 255);
}

TEST(MailEncoding, TheStoredPasswordComesBackWholeAndLongOnesAreRefused) {
    // Mixes characters of one to four UTF-8 bytes with ones that are special in XML.
    const QString password = QStringLiteral("P\u00e4ssw\u00f6rd \u20ac\U0001F511 ;<>&");
    QString stored;
    ASSERT_TRUE(EncodeBase64Text(password, stored));
    EXPECT_FALSE(stored.contains(QStringLiteral("P\u00e4ss")));
    QString back = "unchanged";
    ASSERT_TRUE(DecodeBase64Text(stored, back));
    EXPECT_EQ(back, password);

    back = "unchanged";
    // Decoding an empty text succeeds but does not touch the output, so a caller has to set its
    // default beforehand.
    EXPECT_TRUE(DecodeBase64Text("", back));
    EXPECT_EQ(back, "unchanged");

    QString out = "unchanged";
    // The limit is inclusive and counts bytes; x takes one byte, so here characters and bytes
    // agree.
    EXPECT_TRUE(EncodeBase64Text(QString(kMaxStoredSecretBytes, u'x'), out));
    out = "unchanged";
    EXPECT_FALSE(EncodeBase64Text(QString(kMaxStoredSecretBytes + 1, u'x'), out));
    EXPECT_EQ(out, "unchanged");
    // 2000 characters without padding stand for 1500 bytes, so the length is checked on decoding
    // too.
    EXPECT_FALSE(DecodeBase64Text(QString(2000, u'Q'), out));
}

TEST(MailEncoding, EncodedWordsHoldWholeCharactersWithinTheirLength) {
    EXPECT_EQ(EncodeHeaderText("Quazle Report"), "Quazle Report");
    // The text is 40 * 3 + 3 = 123 bytes. A word has 75 - 12 = 63 characters left for Base64, of
    // which 60 are usable in groups of four, so it carries at most 45 bytes and at least three
    // words are needed.
    const QString text = QString(40, QChar(0x20AC)) + QStringLiteral(" ok");  // 3 bytes a character
    const QByteArray encoded = EncodeHeaderText(text);
    QString decoded;
    for (const QByteArray& word : encoded.split('\n')) {
        const QByteArray w = word.trimmed();
        ASSERT_TRUE(w.startsWith("=?UTF-8?B?") && w.endsWith("?=")) << w.toStdString();
        EXPECT_LE(w.size(), 75);
        const QByteArray bytes = QByteArray::fromBase64(w.mid(10, w.size() - 12));
        // A character cut in two would decode to the replacement character and encode back to
        // different bytes.
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);  // no character cut in two
        decoded += QString::fromUtf8(bytes);
    }
    EXPECT_EQ(decoded, text);
    EXPECT_GT(encoded.count("\r\n "), 0);
}
