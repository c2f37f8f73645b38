// The SMTP conversation against a real server on loopback (login, STARTTLS, refusals, the bytes it receives) and
// against a scripted peer for split replies and refusals at each step.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslCertificate>

#include "SmtpPeers.h"
#include "scheduler/engine/SmtpClient.h"

using qzsched::SmtpClient;
using qzsched::test::AiosmtpdPeer;
using qzsched::test::LogWatch;
using qzsched::test::ScriptedPeer;
using qzsched::test::TestCertificate;

namespace {

// Serves as sender address and login name. Its domain is also appended to the local host name in
// the greeting, so settingsFor leads to "EHLO station.plant.test".
const QByteArray kSender = "sender@plant.test";
const QByteArray kPassword = "s3cret pass";

// A composed notification: a line that was dot-stuffed and a non-ASCII body line.
const QByteArray kMessage =
    "Date: Mon, 05 Jan 2026 09:00:00 +0000\r\n"
    "From: Plant<sender@plant.test>\r\n"
    "To: ops@plant.test\r\n"
    "Subject: Quazle Report\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "\r\n"
    "FT-101: PASSED\r\n"
    "..a line that began with a dot\r\n"
    "Messrohr gepr\xC3\xBC"
    "ft\r\n.\r\n";

// Settings that are enough to send one message to one recipient. No password is set and encryption
// is not required; tests of either add it themselves.
SmtpClient::Settings settingsFor(quint16 port) {
    SmtpClient::Settings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = port;
    s.senderAddress = kSender;
    s.to = {"ops@plant.test"};
    s.captionSuffix = QStringLiteral("FT-101");
    s.messageText = kMessage;
    s.localHostName = QStringLiteral("station");
    s.connectTimeoutMs = 5000;
    return s;
}

struct Notices {
    std::vector<zlt::PromptRequest> shown;
    // The returned function keeps a pointer to this object, so the object has to stay alive for as
    // long as the client may report something.
    SmtpClient::NoticeSink sink() {
        return [this](const zlt::PromptRequest& r) { shown.push_back(r); };
    }
};

// Installs a sink even when the caller wants no notices, so they end in a local list and do not
// take the client's default way to the user.
bool send(const SmtpClient::Settings& settings, Notices* notices = nullptr) {
    SmtpClient client(settings);
    Notices ignored;
    client.SetNoticeSink((notices ? notices : &ignored)->sink());
    return client.Send();
}

// An empty string means that the certificate exists. The callers assert on it, so a machine
// without openssl fails these tests instead of passing them by.
QString certificateSkipReason() {
    return TestCertificate::get().ok ? QString() : QStringLiteral("openssl could not make a test certificate");
}

// A macro because ASSERT_TRUE returns from the function it stands in: inside a helper it would
// leave just the helper, and the test would go on without a peer.
#define REQUIRE_PEER(peer) ASSERT_TRUE((peer).ok()) << (peer).error().toStdString()

}  // namespace

TEST(SmtpClientRealServer, LogsInWithPlainOrLoginAsTheServerOffers) {
    struct Case {
        const char* name;
        QStringList extra;
        QByteArray expectedCommand;
    };
    // The first option makes the server offer a login on an unencrypted connection, so the
    // commands can be compared without TLS.
    const QStringList user = {"--auth-without-tls", "--user", QString::fromUtf8(kSender + ":" + kPassword)};
    // PLAIN sends one base64 word built from an empty identity, the user and the password, with a
    // NUL before each of the last two. LOGIN sends user and password on separate lines. The NUL is
    // added as a char, since a string literal would end at it.
    const Case cases[] = {
        {"PLAIN offered", user, "AUTH PLAIN " + QByteArray('\0' + kSender + '\0' + kPassword).toBase64() + "\r\n"},
        {"only LOGIN offered", user + QStringList{"--exclude-mechanism", "PLAIN"},
         "AUTH LOGIN\r\n" + kSender.toBase64() + "\r\n" + kPassword.toBase64() + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiosmtpdPeer peer(c.extra);
        REQUIRE_PEER(peer);
        SmtpClient::Settings settings = settingsFor(peer.port());
        settings.password = kPassword;
        SmtpClient client(settings);
        Notices notices;
        client.SetNoticeSink(notices.sink());
        EXPECT_TRUE(client.Send()) << client.LastError().toStdString();
        EXPECT_TRUE(client.LoggedIn());
        EXPECT_TRUE(notices.shown.empty());
        ASSERT_EQ(peer.messages().size(), 1);
        EXPECT_EQ(peer.messages()[0].login, kSender);
        // The login the server recorded is the same in both cases, so only the bytes show which
        // mechanism was used.
        EXPECT_TRUE(peer.sessionBytes().contains(c.expectedCommand));
        EXPECT_TRUE(peer.sessionBytes().endsWith("QUIT\r\n"));
    }
}

TEST(SmtpClientRealServer, WrongPasswordIsReportedAndNothingIsSent) {
    AiosmtpdPeer peer({"--auth-without-tls", "--user", QString::fromUtf8(kSender + ":" + kPassword)});
    REQUIRE_PEER(peer);
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.password = "wrong";
    Notices notices;
    LogWatch log;
    EXPECT_FALSE(send(settings, &notices));
    // The client tries PLAIN and then LOGIN, and both failures are logged, but the user gets a
    // single notice for the whole attempt.
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].text,
              QStringLiteral("The username or password you entered for the email is incorrect."));
    EXPECT_EQ(notices.shown[0].caption, QStringLiteral("Quazle-FT-101"));
    EXPECT_TRUE(log.contains("[ERROR]AUTH PLAIN failed"));
    EXPECT_TRUE(log.contains("[ERROR]AUTH LOGIN failed. check user mail ID and Password"));
    EXPECT_TRUE(log.contains("[ERROR]SMTP: Unable to connect server"));
    // After a failed login the client must not try to send anyway, not even the envelope.
    EXPECT_FALSE(peer.sessionBytes().contains("MAIL FROM"));
    EXPECT_TRUE(peer.messages().isEmpty());
}

TEST(SmtpClientRealServer, ServerOfferingNoLoginGetsNoAuthCommand) {
    AiosmtpdPeer peer({});
    REQUIRE_PEER(peer);
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.password = kPassword;
    SmtpClient client(settings);
    client.SetNoticeSink({});
    // A configured password does not demand a login: where the server offers none, the message
    // goes out without one and LoggedIn stays false.
    EXPECT_TRUE(client.Send()) << client.LastError().toStdString();
    EXPECT_FALSE(client.LoggedIn());
    EXPECT_FALSE(peer.sessionBytes().contains("AUTH"));
    EXPECT_EQ(peer.messages().size(), 1);
}

TEST(SmtpClientRealServer, StartTlsBeforeTheLoginWhenTheServerOffersIt) {
    ASSERT_TRUE(certificateSkipReason().isEmpty()) << certificateSkipReason().toStdString();
    const TestCertificate& cert = TestCertificate::get();
    // The server offers AUTH only once the connection is encrypted.
    AiosmtpdPeer peer(
        {"--cert", cert.certPath, "--key", cert.keyPath, "--user", QString::fromUtf8(kSender + ":" + kPassword)});
    REQUIRE_PEER(peer);
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.password = kPassword;
    SmtpClient client(settings);
    client.SetNoticeSink({});
    // This certificate is not among any trusted ones in the settings. Because encryption is not
    // required here, the connection is still encrypted and used; the next test shows that
    // requiring it makes the same situation fail.
    EXPECT_TRUE(client.Send()) << client.LastError().toStdString();
    EXPECT_TRUE(client.UsedTls());
    ASSERT_EQ(peer.messages().size(), 1);
    EXPECT_TRUE(peer.messages()[0].tls);
    EXPECT_EQ(peer.messages()[0].login, kSender);
    const QByteArray session = peer.sessionBytes();
    const qsizetype startTls = session.indexOf("STARTTLS\r\n");
    // The searches below start at this position, so it has to be a real one and not -1.
    ASSERT_GE(startTls, 0);
    // What the server offered before the encryption no longer counts, and this server names AUTH
    // only afterwards, so the client has to ask again.
    EXPECT_GT(session.indexOf("EHLO station.plant.test\r\n", startTls), startTls) << "EHLO again after STARTTLS";
    EXPECT_GT(session.indexOf("AUTH PLAIN", startTls), startTls);
    // The first AUTH in the whole session is the one found after STARTTLS, which proves that no
    // login was attempted in plain text.
    EXPECT_EQ(session.indexOf("AUTH"), session.indexOf("AUTH PLAIN", startTls));
}

TEST(SmtpClientRealServer, RequiredEncryptionNeedsOfferedTlsAndAVerifiedCertificate) {
    ASSERT_TRUE(certificateSkipReason().isEmpty()) << certificateSkipReason().toStdString();
    const TestCertificate& cert = TestCertificate::get();
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(cert.certPath);
    // fromPath reports a failure as an empty list, which would turn the trusted case into an
    // untrusted one.
    ASSERT_EQ(trusted.size(), 1);
    struct Case {
        const char* name;
        bool serverHasTls;
        bool trustCertificate;
        bool sent;
        const char* logLine;
        const char* notice;  // what the user reads: the reason the log gives, not a firewall
    };
    // Requiring encryption needs two things, an offer and a certificate that can be verified. The
    // third row trusts the certificate and still fails, because without STARTTLS it is never
    // shown.
    const Case cases[] = {
        {"trusted certificate", true, true, true, nullptr, nullptr},
        {"unknown certificate", true, false, false, "[ERROR]SMTP: the encrypted connection failed",
         "An encrypted connection to email server 127.0.0.1 could not be set up: the server's certificate is not "
         "trusted or the encryption failed."},
        {"no STARTTLS offered", false, true, false, "[ERROR]SMTP: the server offers no STARTTLS, but the settings",
         "The email server 127.0.0.1 offers no encrypted connection, but the settings require one (\"Send only over "
         "an encrypted connection\")."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiosmtpdPeer peer(c.serverHasTls ? QStringList{"--cert", cert.certPath, "--key", cert.keyPath} : QStringList{});
        REQUIRE_PEER(peer);
        SmtpClient::Settings settings = settingsFor(peer.port());
        settings.requireTls = true;
        if (c.trustCertificate) settings.trustedCertificates = trusted;
        Notices notices;
        LogWatch log;
        EXPECT_EQ(send(settings, &notices), c.sent);
        EXPECT_EQ(peer.messages().size(), c.sent ? 1 : 0);
        // The remaining checks are about refusals: one notice with the precise reason, a matching
        // log line, and no envelope sent over a connection that did not meet the requirement.
        if (c.sent) continue;
        ASSERT_EQ(notices.shown.size(), 1u);
        EXPECT_EQ(notices.shown[0].text, QString::fromUtf8(c.notice));
        EXPECT_TRUE(log.contains(c.logLine)) << log.text().toStdString();
        EXPECT_FALSE(peer.sessionBytes().contains("MAIL FROM"));
    }
}

TEST(SmtpClientRealServer, RefusedRecipientIsSkippedAndTheOthersGetTheMessage) {
    AiosmtpdPeer peer({"--refuse", "gone@plant.test"});
    REQUIRE_PEER(peer);
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.to = {"gone@plant.test", "ops@plant.test"};
    settings.cc = {"lead@plant.test"};
    Notices notices;
    LogWatch log;
    // Sending counts as successful when at least one recipient was accepted. The refused one is
    // still reported, in one notice and a log line with the server's reply code.
    EXPECT_TRUE(send(settings, &notices));
    ASSERT_EQ(notices.shown.size(), 1u);
    EXPECT_EQ(notices.shown[0].text, QStringLiteral("Server has encountered an error in sending email."));
    EXPECT_EQ(notices.shown[0].caption, QStringLiteral("Quazle-FT-101"));
    EXPECT_TRUE(log.contains("[ERROR]SMTP: Error sending reception address (gone@plant.test: 550"));
    ASSERT_EQ(peer.messages().size(), 1);
    // The order is that of the commands: the addresses in "to" first, then those in "cc".
    EXPECT_EQ(peer.messages()[0].recipients, (QList<QByteArray>{"ops@plant.test", "lead@plant.test"}));

    // Nobody left to take it: no DATA at all.
    AiosmtpdPeer allRefused({"--refuse", "gone@plant.test"});
    REQUIRE_PEER(allRefused);
    // Replaces the settings as a whole, which also empties "cc", so the refused address is the
    // only recipient left.
    settings = settingsFor(allRefused.port());
    settings.to = {"gone@plant.test"};
    EXPECT_FALSE(send(settings));
    EXPECT_FALSE(allRefused.sessionBytes().contains("DATA"));
    EXPECT_TRUE(allRefused.sessionBytes().endsWith("QUIT\r\n"));

    // Nobody named at all: the server is not even asked.
    settings.to.clear();
    LogWatch noRecipientLog;
    EXPECT_FALSE(send(settings));
    // The server already had one session from the send before. A second would mean that the client
    // connected with nobody to write to.
    EXPECT_FALSE(allRefused.hasSession(2));
    EXPECT_TRUE(noRecipientLog.contains("[ERROR]SMTP: the message has no recipient address"));
}

TEST(SmtpClientRealServer, ServerReceivesTheComposedMessageByteForByte) {
    AiosmtpdPeer peer({});
    REQUIRE_PEER(peer);
    SmtpClient::Settings settings = settingsFor(peer.port());
    // The space before the second address is deliberate; the expected RCPT TO line shows it
    // trimmed.
    settings.to = {"ops@plant.test", " second@plant.test"};
    SmtpClient client(settings);
    client.SetNoticeSink({});
    ASSERT_TRUE(client.Send()) << client.LastError().toStdString();

    const QByteArray session = peer.sessionBytes();
    // The message already ends with the line holding a single dot, so QUIT follows it directly. A
    // client that added its own end mark would break the comparison.
    const QByteArray expected =
        "EHLO station.plant.test\r\n"
        "MAIL FROM:<sender@plant.test>\r\n"
        "RCPT TO:<ops@plant.test>\r\n"
        "RCPT TO:<second@plant.test>\r\n"
        "DATA\r\n" +
        kMessage + "QUIT\r\n";
    EXPECT_EQ(session, expected);
    // What the server hands on: the dot-stuffing undone, the end mark gone.
    ASSERT_EQ(peer.messages().size(), 1);
    QByteArray unstuffed = kMessage;
    unstuffed.replace("\r\n..a line", "\r\n.a line");
    // Removes the dot and its line end, three bytes, and leaves the line end that belongs to the
    // last line of text.
    unstuffed.chop(3);
    EXPECT_EQ(peer.messages()[0].content, unstuffed);
}

TEST(SmtpClientRealServer, AddressesThatWouldInjectCommandsAreRefused) {
    struct Case {
        const char* name;
        QByteArray sender;
        QByteArray badRecipient;
    };
    // Each bad address contains the word "evil", so one search of the session shows whether any
    // part of it was sent. In the NUL case the length 19 covers the 17 characters of the address,
    // the NUL and the x, which a plain literal would lose.
    const Case cases[] = {
        {"CR LF in a recipient", kSender, "x@plant.test>\r\nRCPT TO:<evil@outside.test"},
        {"bare LF in a recipient", kSender, "x@plant.test\nRCPT TO:<evil@outside.test>"},
        {"NUL in a recipient", kSender, QByteArray("evil@outside.test\0x", 19)},
        {"angle bracket in a recipient", kSender, "evil@outside.test> NOTIFY=NEVER"},
        {"CR LF in the sender", "a@plant.test>\r\nRCPT TO:<evil@outside.test", {}},
        {"angle bracket in the sender", "<evil@outside.test", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiosmtpdPeer peer({});
        REQUIRE_PEER(peer);
        SmtpClient::Settings settings = settingsFor(peer.port());
        settings.senderAddress = c.sender;
        // A good recipient is named beside the bad one, to show that the refusal concerns the
        // single address and the message still goes out.
        if (!c.badRecipient.isEmpty()) settings.to = {c.badRecipient, "ops@plant.test"};
        Notices notices;
        const bool sent = send(settings, &notices);
        EXPECT_FALSE(peer.sessionBytes().contains("evil"));
        EXPECT_EQ(notices.shown.size(), 1u);
        // An empty bad recipient marks the rows where the sender is at fault. Without a usable
        // sender there is nothing to send, so the client does not even connect, while a bad
        // recipient is merely left out.
        if (c.badRecipient.isEmpty()) {
            EXPECT_FALSE(sent);
            EXPECT_FALSE(peer.hasSession()) << "refused before connecting";
        } else {
            EXPECT_TRUE(sent);
            ASSERT_EQ(peer.messages().size(), 1);
            EXPECT_EQ(peer.messages()[0].recipients, QList<QByteArray>{"ops@plant.test"});
        }
    }
}

namespace {

// A willing server whose EHLO reply offers the given extensions; every reply split into pieces.
ScriptedPeer::Answer willingServer(QList<QByteArray> ehlo,
                                   std::function<std::optional<QList<QByteArray>>(const QByteArray&)> override = {}) {
    // Both arguments are copied into the answer function, because the peer calls it after this
    // function has returned.
    return [ehlo, override](const QByteArray& command) -> QList<QByteArray> {
        if (override) {
            // An override that returns nothing passes the command on to the replies below. An
            // empty list is different: it is an answer, and it means that the server stays silent.
            if (auto answer = override(command)) return *answer;
        }
        if (command.startsWith("EHLO")) return ehlo;
        if (command.startsWith("HELO")) return {"250 peer.test\r\n"};
        if (command.startsWith("AUTH PLAIN")) return {"235 2.7.0 Authentication ", "successful\r\n"};
        if (command.startsWith("MAIL") || command.startsWith("RCPT")) return {"250 ", "OK\r\n"};
        if (command == "DATA") return {"354 End data with <CR><LF>.<CR><LF>\r\n"};
        // The message text arrives as one command and is recognised by its end. It gets this far
        // because it begins with "Date:", which matches none of the checks above.
        if (command.endsWith("\r\n.\r\n")) return {"250 2.0.0 queued", " as 42\r\n"};
        if (command == "QUIT") return {"221 Bye\r\n"};
        // AUTH LOGIN and STARTTLS end here too, so a test that needs them answered has to supply
        // an override.
        return {"500 unknown command\r\n"};
    };
}

// The breaks fall inside the words SIZE and AUTH and between lines, so a reader that took each
// packet for a line would miss the login offer. A hyphen after 250 announces another line; the
// space in the last one ends the reply.
const QList<QByteArray> kSplitEhlo = {"250-peer.test greets station\r\n250-SI", "ZE 1000000\r\n250-AU",
                                      "TH LOGIN PLAIN\r\n250-8BITMIME\r\n", "250 HELP\r\n"};

}  // namespace

TEST(SmtpClientScriptedPeer, MultiLineRepliesSplitAcrossPacketsAreReadWhole) {
    ScriptedPeer peer({"220 peer.test ", "ESMTP ready\r\n"}, willingServer(kSplitEhlo));
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.password = kPassword;
    SmtpClient client(settings);
    client.SetNoticeSink({});
    EXPECT_TRUE(client.Send()) << client.LastError().toStdString();
    EXPECT_TRUE(client.LoggedIn());
    const QByteArray received = peer.received();
    EXPECT_TRUE(received.startsWith("EHLO station.plant.test\r\nAUTH PLAIN ")) << received.toStdString();
    EXPECT_TRUE(received.endsWith(kMessage + "QUIT\r\n"));
}

TEST(SmtpClientScriptedPeer, HeloFallbackSendsNoLogin) {
    // The EHLO answer is itself a refusal here, which makes the client fall back to HELO. That
    // reply lists no extensions, so the password set below is never used.
    ScriptedPeer peer({"220 ready\r\n"}, willingServer({"502 5.5.1 EHLO not implemented\r\n"}));
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.password = kPassword;
    settings.senderAddress = "operator";
    LogWatch log;
    SmtpClient client(settings);
    client.SetNoticeSink({});
    EXPECT_TRUE(client.Send()) << client.LastError().toStdString();
    EXPECT_TRUE(log.contains("[ERROR]Server does not understand EHLO command"));
    const QByteArray received = peer.received();
    // No sender domain: the host name alone.
    EXPECT_TRUE(received.startsWith("EHLO station\r\nHELO station\r\nMAIL FROM:<operator>\r\n"))
        << received.toStdString();
    EXPECT_FALSE(received.contains("AUTH"));
}

TEST(SmtpClientScriptedPeer, LoginAcceptedAtTheUserNameSendsNoPassword) {
    ScriptedPeer peer({"220 ready\r\n"},
                      willingServer({"250-peer.test\r\n250 AUTH LOGIN\r\n"},
                                    [](const QByteArray& command) -> std::optional<QList<QByteArray>> {
                                        // After the user name this server answers 235 at once
                                        // instead of asking for the password. The client has to
                                        // take that as a finished login and must not send the
                                        // password unasked.
                                        if (command == "AUTH LOGIN") return QList<QByteArray>{"334 VXNlcm5hbWU6\r\n"};
                                        if (command == kSender.toBase64()) return QList<QByteArray>{"235 ok\r\n"};
                                        return std::nullopt;
                                    }));
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.password = kPassword;
    SmtpClient client(settings);
    client.SetNoticeSink({});
    EXPECT_TRUE(client.Send()) << client.LastError().toStdString();
    EXPECT_TRUE(client.LoggedIn());
    EXPECT_FALSE(peer.received().contains(kPassword.toBase64()));
    EXPECT_FALSE(peer.received().contains("AUTH PLAIN"));
}

TEST(SmtpClientScriptedPeer, EachRefusedStepIsLoggedShownAndEndedWithQuit) {
    const QString cannotConnect =
        QStringLiteral("Unable to connect to email server 127.0.0.1. Please check your firewall settings.");
    const QString loginIncorrect = QStringLiteral("The username or password you entered for the email is incorrect.");
    const QString sendError = QStringLiteral("Server has encountered an error in sending email.");
    const QString noEncryption = QStringLiteral(
        "The email server 127.0.0.1 offers no encrypted connection, but the settings require one (\"Send only over "
        "an encrypted connection\").");
    const QString encryptionFailed = QStringLiteral(
        "An encrypted connection to email server 127.0.0.1 could not be set up: the server's certificate is not "
        "trusted or the encryption failed.");
    // One row for each step that can be refused. A step counts as covered when the user gets
    // exactly one notice, the log names the step, and the conversation still ends with QUIT.
    struct Case {
        const char* name;
        QList<QByteArray> ehlo;
        QByteArray refusedCommand;  // prefix; "." for the message text
        QByteArray reply;
        QString notice;
        QString caption;
        const char* logLine;
        bool requireTls = false;
    };
    const QList<QByteArray> loginOnly = {"250-peer.test\r\n250 AUTH LOGIN\r\n"};
    const QList<QByteArray> startTls = {"250-peer.test\r\n250 STARTTLS\r\n"};
    // The notice does not always name the step: a refused MAIL FROM shows the text about user name
    // and password, as a refused login does. The row with text behind the STARTTLS answer sends a
    // second line in the same packet, before any encryption could have started.
    const Case cases[] = {
        {"EHLO and HELO refused", kSplitEhlo, "HELO", "501 no\r\n", cannotConnect, "Quazle-FT-101",
         "[ERROR]Server does not understand HELO command"},
        {"AUTH LOGIN refused", loginOnly, "AUTH LOGIN", "504 not now\r\n", loginIncorrect, "Quazle-FT-101",
         "[ERROR]SMTP: the server refused AUTH LOGIN"},
        {"MAIL FROM refused", kSplitEhlo, "MAIL FROM", "550 not you\r\n", loginIncorrect, "Quazle-FT-101",
         "[ERROR]SMTP: Error sending from address (550 not you)"},
        {"DATA refused", kSplitEhlo, "DATA", "554 no data\r\n", sendError, "Quazle-FT-101",
         "[ERROR]Error sending DATA block (554 no data)"},
        // The same caption as every other notice of the message.
        {"message refused", kSplitEhlo, ".", "554 5.7.1 rejected\r\n", sendError, "Quazle-FT-101",
         "[ERROR]Error while sending DATA (554 5.7.1 rejected)"},
        {"plain text behind the STARTTLS answer", startTls, "STARTTLS", "220 go ahead\r\n250 injected\r\n",
         encryptionFailed, "Quazle-FT-101", "[ERROR]SMTP: the server sent data before the encryption started"},
        {"STARTTLS refused where encryption is required", startTls, "STARTTLS", "454 TLS not available\r\n",
         noEncryption + "\nThe server refused for the time being (a temporary refusal): 454 TLS not available",
         "Quazle-FT-101", "[ERROR]SMTP: the server refused STARTTLS (454 TLS not available)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray refused = c.refusedCommand;
        const QByteArray reply = c.reply;
        ScriptedPeer peer({"220 ready\r\n"},
                          willingServer(c.ehlo, [&](const QByteArray& command) -> std::optional<QList<QByteArray>> {
                              // HELO is sent only after EHLO has failed, so the row that refuses
                              // HELO needs EHLO refused as well.
                              if (command.startsWith("EHLO") && refused == "HELO")
                                  return QList<QByteArray>{"500 x\r\n"};
                              const bool isText = command.endsWith("\r\n.\r\n");
                              // A dot stands for the message text, recognised by its ending. Other
                              // prefixes are compared with real commands only, so a line of the
                              // text cannot be mistaken for one.
                              if (refused == "." ? isText : (!isText && command.startsWith(refused)))
                                  return QList<QByteArray>{reply};
                              return std::nullopt;
                          }));
        SmtpClient::Settings settings = settingsFor(peer.port());
        settings.password = kPassword;
        settings.requireTls = c.requireTls;
        Notices notices;
        LogWatch log;
        EXPECT_FALSE(send(settings, &notices));
        ASSERT_EQ(notices.shown.size(), 1u);
        EXPECT_EQ(notices.shown[0].text, c.notice);
        EXPECT_EQ(notices.shown[0].caption, c.caption);
        EXPECT_EQ(notices.shown[0].type, zlt::MB_OK | zlt::MB_SETFOREGROUND);
        EXPECT_TRUE(log.contains(c.logLine)) << log.text().toStdString();
        EXPECT_TRUE(peer.receivedEndingWith("QUIT\r\n").endsWith("QUIT\r\n")) << peer.received().toStdString();
    }
}

// A 4xx reply refuses for now only: the notice keeps its usual text first and tells on a second line that the
// refusal is a temporary one, with what the server said; a 5xx reply keeps the usual text alone.
TEST(SmtpClientScriptedPeer, TemporaryRefusalsAreToldWithTheServersText) {
    const QString cannotConnect =
        QStringLiteral("Unable to connect to email server 127.0.0.1. Please check your firewall settings.");
    const QString loginIncorrect = QStringLiteral("The username or password you entered for the email is incorrect.");
    const QString sendError = QStringLiteral("Server has encountered an error in sending email.");
    const QString temporary = QStringLiteral("\nThe server refused for the time being (a temporary refusal): ");
    const struct {
        const char* name;
        QByteArray greeting;
        QByteArray refusedCommand;  // prefix; empty: none
        QByteArray reply;
        QString notice;
    } cases[] = {
        {"a busy server at the greeting", "421 4.3.2 busy, try later\r\n", "", "",
         cannotConnect + temporary + "421 4.3.2 busy, try later"},
        {"greylisting at MAIL FROM", "220 ready\r\n", "MAIL FROM", "451 4.7.1 greylisted, come back in 5 min\r\n",
         loginIncorrect + temporary + "451 4.7.1 greylisted, come back in 5 min"},
        {"a mailbox busy at RCPT TO", "220 ready\r\n", "RCPT TO", "450 4.2.1 mailbox busy\r\n",
         sendError + temporary + "450 4.2.1 mailbox busy"},
        {"no room for now after the text", "220 ready\r\n", ".", "452 4.3.1 insufficient storage\r\n",
         sendError + temporary + "452 4.3.1 insufficient storage"},
        {"a refusal for good at MAIL FROM", "220 ready\r\n", "MAIL FROM", "550 5.7.1 not you\r\n", loginIncorrect},
    };
    // The first digit of the reply decides. At MAIL FROM, 451 adds the second line with the
    // server's words, while 550 leaves the usual text alone. The 421 row refuses in the greeting,
    // so no command is involved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray refused = c.refusedCommand;
        const QByteArray reply = c.reply;
        ScriptedPeer peer(
            {c.greeting}, willingServer(kSplitEhlo, [&](const QByteArray& command) -> std::optional<QList<QByteArray>> {
                const bool isText = command.endsWith("\r\n.\r\n");
                // The check for an empty prefix is needed because every command starts with an
                // empty string; without it, the greeting row would refuse them all.
                if (!refused.isEmpty() && (refused == "." ? isText : (!isText && command.startsWith(refused))))
                    return QList<QByteArray>{reply};
                return std::nullopt;
            }));
        Notices notices;
        // No password is set, so although this server offers AUTH, the refused step is the first
        // one where the row can fail.
        EXPECT_FALSE(send(settingsFor(peer.port()), &notices));
        ASSERT_EQ(notices.shown.size(), 1u);
        EXPECT_EQ(notices.shown[0].text, c.notice);
    }
}

// A server that closes the connection, goes silent or answers garbage at some step refused nothing: the user reads
// what happened and where, never that the password is wrong or that a firewall is in the way.
TEST(SmtpClientScriptedPeer, ServerThatDropsTheConnectionIsToldWhatHappenedAndWhere) {
    // A special piece that makes the peer hang up where a reply is due. The empty list on the next
    // line keeps the connection open and sends nothing.
    const QList<QByteArray> close = {ScriptedPeer::kClose};
    const QList<QByteArray> silence = {};
    const QList<QByteArray> loginOnly = {"250-peer.test\r\n250 AUTH LOGIN\r\n"};
    const QList<QByteArray> startTls = {"250-peer.test\r\n250 STARTTLS\r\n"};
    struct Case {
        const char* name;
        QList<QByteArray> ehlo;
        QByteArray command;  // prefix of the command answered this way; "" for the greeting, "." for the message text
        QList<QByteArray> answer;
        const char* happened;
        const char* step;
    };
    const char* closed = "closed the connection";
    const char* silent = "gave no answer in time";
    const Case cases[] = {
        {"closed instead of greeting", kSplitEhlo, "", close, closed, "greeting"},
        {"closed after EHLO", kSplitEhlo, "EHLO", close, closed, "EHLO"},
        {"silent after EHLO", kSplitEhlo, "EHLO", silence, silent, "EHLO"},
        {"closed at STARTTLS", startTls, "STARTTLS", close, closed, "STARTTLS"},
        {"closed during AUTH PLAIN", kSplitEhlo, "AUTH PLAIN", close, closed, "login (AUTH)"},
        {"never answers AUTH", kSplitEhlo, "AUTH PLAIN", silence, silent, "login (AUTH)"},
        {"closed at the AUTH LOGIN user name", loginOnly, kSender.toBase64(), close, closed, "login (AUTH)"},
        {"garbage for AUTH",
         kSplitEhlo,
         "AUTH PLAIN",
         {"hello there\r\n"},
         "sent an answer that is no mail server reply",
         "login (AUTH)"},
        {"closed at MAIL FROM after a good login", kSplitEhlo, "MAIL FROM", close, closed, "MAIL FROM"},
        {"closed at RCPT TO", kSplitEhlo, "RCPT TO", close, closed, "RCPT TO"},
        {"closed at DATA", kSplitEhlo, "DATA", close, closed, "DATA"},
        {"silent after the message text", kSplitEhlo, ".", silence, silent, "message text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Case* current = &c;
        const auto answers = [current](const QByteArray& command) -> std::optional<QList<QByteArray>> {
            const bool isText = command.endsWith("\r\n.\r\n");
            // An empty command matches nothing here, since that row concerns the greeting, which
            // is passed to the peer separately below.
            if (current->command == "."
                    ? isText
                    : !current->command.isEmpty() && !isText && command.startsWith(current->command))
                return current->answer;
            // Lets the LOGIN exchange get as far as the user name, so that the row closing there
            // reaches its step. The rows that fail at AUTH PLAIN do not depend on it.
            if (command == "AUTH LOGIN") return QList<QByteArray>{"334 VXNlcm5hbWU6\r\n"};
            return std::nullopt;
        };
        ScriptedPeer peer(c.command.isEmpty() ? c.answer : QList<QByteArray>{"220 ready\r\n"},
                          willingServer(c.ehlo, answers));
        SmtpClient::Settings settings = settingsFor(peer.port());
        settings.password = kPassword;
        // Silence is waited out at the reply limit of its step: shorter here, so the table stays quick, and only
        // where the server is silent, so no answer that comes is judged by how fast a loaded machine delivers it.
        if (c.answer.isEmpty()) {
            // The wait after the message text has a limit of its own, so shortening the other one
            // would leave that row waiting for the full default time.
            const bool inText = c.command == ".";
            (inText ? settings.dataTimeoutMs : settings.replyTimeoutMs) = 1000;
        }
        Notices notices;
        LogWatch log;
        EXPECT_FALSE(send(settings, &notices));
        ASSERT_EQ(notices.shown.size(), 1u);
        const QString expected = QStringLiteral("The email server 127.0.0.1 %1 at the %2 step. The email was not sent.")
                                     .arg(QLatin1String(c.happened), QLatin1String(c.step));
        EXPECT_EQ(notices.shown[0].text, expected);
        EXPECT_EQ(notices.shown[0].caption, QStringLiteral("Quazle-FT-101"));
        EXPECT_TRUE(log.contains(expected.toUtf8().constData())) << log.text().toStdString();
        EXPECT_FALSE(log.contains("AUTH LOGIN failed")) << log.text().toStdString();
        // A login that was never refused is not tried again another way.
        if (c.command == "AUTH PLAIN") {
            // Holds for a closed connection, for silence and for an unreadable answer alike. Only
            // a real refusal of PLAIN leads on to LOGIN, as the test with the wrong password
            // shows.
            EXPECT_FALSE(peer.received().contains("AUTH LOGIN"));
        }
    }
}

TEST(SmtpClientScriptedPeer, SilentServerEndsAtTheReplyLimit) {
    // The empty greeting means that the peer accepts the connection and then says nothing.
    ScriptedPeer peer({}, willingServer(kSplitEhlo));
    SmtpClient::Settings settings = settingsFor(peer.port());
    settings.replyTimeoutMs = 200;
    Notices notices;
    LogWatch log;
    EXPECT_FALSE(send(settings, &notices));
    EXPECT_TRUE(log.contains("[ERROR]No response from server"));
    EXPECT_TRUE(log.contains("[ERROR]SMTP: Unable to connect server"));
    ASSERT_EQ(notices.shown.size(), 1u);
    // A server that never greeted cannot be expected to answer QUIT, so the client closes without
    // sending a byte.
    EXPECT_TRUE(peer.received().isEmpty()) << "no QUIT into a silent connection";
}

TEST(SmtpClientScriptedPeer, StopRequestEndsAWaitAtOnceWithoutANotice) {
    ScriptedPeer peer({}, willingServer(kSplitEhlo));
    SmtpClient::Settings settings = settingsFor(peer.port());
    // Far longer than the 5 seconds allowed below, so the test can pass only if the stop request
    // itself ends the wait.
    settings.replyTimeoutMs = 30000;
    std::atomic<bool> stop{false};
    settings.stopRequested = [&stop] { return stop.load(); };
    // Sets the flag from another thread, after 30 milliseconds, because Send blocks this one while
    // it waits for the greeting.
    std::thread closing([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop = true;
    });
    Notices notices;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(send(settings, &notices));
    // The thread refers to the local flag, so it has to finish before the test returns.
    closing.join();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(notices.shown.empty());
}

TEST(SmtpClient, PortOutsideTheValidRangeMeans25WithALogLine) {
    // The pairs test both edges of the range: 65535 is kept, while 65536, one more than 16 bits
    // can hold, becomes 25, as do 0 and negative numbers.
    for (const auto& [configured, used] :
         {std::pair{0, 25}, {-5, 25}, {65536, 25}, {70000, 25}, {2525, 2525}, {65535, 65535}})
        EXPECT_EQ(SmtpClient::EffectivePort(configured), used) << configured;

    // A listener that takes the connection proves nothing here; the log line is what counts.
    SmtpClient::Settings settings = settingsFor(0);
    // Whether anything listens on port 25 depends on the machine, so both limits are short and the
    // result of Connect is ignored.
    settings.connectTimeoutMs = 500;
    settings.replyTimeoutMs = 200;
    LogWatch log;
    SmtpClient client(settings);
    client.SetNoticeSink({});
    client.Connect();
    EXPECT_TRUE(log.contains("[ERROR]SMTP: port 0 is no valid port; port 25 is used"));
}

TEST(SmtpClient, UnreachableServerIsReportedWithoutWaitingForTheUser) {
    // A port nobody listens on: take one from the system and close it again.
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        // Port 0 let the system choose a free one. The probe closes at the end of this block,
        // which leaves a number where connecting is refused.
        port = probe.serverPort();
    }
    zlt::ScopedScriptedPrompts prompts;
    LogWatch log;
    // No sink is installed, so this is the client's default way of reporting: the notice is queued
    // for the GUI thread and appears only once events are processed.
    SmtpClient client(settingsFor(port));
    EXPECT_FALSE(client.Send());
    EXPECT_TRUE(log.contains("[ERROR]Could not connect to server (127.0.0.1:"));
    EXPECT_TRUE(log.contains("[ERROR]SMTP: Unable to connect server"));
    // The notice waits in the GUI thread's queue; the sending thread did not stop for it.
    EXPECT_EQ(prompts.service.count(), 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_EQ(prompts.service.requests()[0].text,
              QStringLiteral("Unable to connect to email server 127.0.0.1. Please check your firewall settings."));
}

// The reply reader on its own: whole replies from the front of what came, the rest kept for the next one.
TEST(SmtpReplyReader, TakesWholeRepliesAndKeepsTheRest) {
    using qzsched::CSocketX;
    struct Case {
        QByteArray bytes;
        int code;
        int lines;
        QByteArray left;
    };
    // Complete lines leave the buffer even when the reply is unfinished: "250-a" is taken while
    // "250-b" waits for its line end. A bare LF ends a line as CR LF does. Malformed lines are
    // consumed and counted too, and 099 fails because its code is too low.
    const Case cases[] = {
        {"220 ready\r\n250 next", 220, 1, "250 next"},
        {"250-a\r\n250-b\n250 c\r\nX", 250, 3, "X"},
        {"250\r\n", 250, 1, ""},
        {"250-a\r\n250-b", CSocketX::kNeedMoreBytes, 1, "250-b"},
        {"25 short\r\n", CSocketX::kReceiveFailed, 1, ""},
        {"250x\r\n", CSocketX::kReceiveFailed, 1, ""},
        {"099 too low\r\n", CSocketX::kReceiveFailed, 1, ""},
    };
    for (const auto& c : cases) {
        // A copy, because the reader removes what it takes from the front and the failure messages
        // need the full input.
        QByteArray pending = c.bytes;
        QList<QByteArray> lines;
        QString error;
        EXPECT_EQ(CSocketX::TakeReplyLines(pending, lines, &error), c.code) << c.bytes.toStdString();
        EXPECT_EQ(lines.size(), c.lines) << c.bytes.toStdString();
        EXPECT_EQ(pending, c.left) << c.bytes.toStdString();
        // An error text goes with a failure only; needing more bytes is a normal state and leaves
        // it empty.
        EXPECT_EQ(error.isEmpty(), c.code != CSocketX::kReceiveFailed) << c.bytes.toStdString();
    }
    // Continuation lines without end are as broken as one endless line.
    QByteArray endless;
    while (endless.size() <= CSocketX::kMaxReplyBytes) endless += "250-" + QByteArray(1000, 'x') + "\r\n";
    // The buffer now holds continuation lines of 1006 bytes, each well formed and none the last,
    // until their total exceeds kMaxReplyBytes. The limit must therefore apply to the reply as a
    // whole, not to one line.
    QList<QByteArray> lines;
    QString error;
    EXPECT_EQ(CSocketX::TakeReplyLines(endless, lines, &error), CSocketX::kReceiveFailed);
    EXPECT_TRUE(error.startsWith("reply longer than")) << error.toStdString();
}

// What an EHLO reply offers. "AUTH=" with nothing after it was read as an empty mechanism (found by the fuzzer).
TEST(SmtpReplyReader, EhloOffersAreRead) {
    // Names are read without regard to case, both spellings of the AUTH line count, and their
    // mechanisms are merged. LOGIN comes from the line with the equals sign, PLAIN and CRAM-MD5
    // from the last line, where the double space must not yield an empty name.
    const auto offered = SmtpClient::ReadCapabilities(
        {"250-peer.test", "250-starttls", "250-AUTH=", "250-AUTH=LOGIN", "250 auth plain  cram-md5"});
    EXPECT_TRUE(offered.startTls);
    EXPECT_TRUE(offered.auth);
    EXPECT_EQ(offered.authMechanisms, (QSet<QByteArray>{"LOGIN", "PLAIN", "CRAM-MD5"}));
    // The first line of the reply is the server's greeting, not an offer, so words in it that look
    // like extensions are ignored.
    const auto greetingOnly = SmtpClient::ReadCapabilities({"250 STARTTLS AUTH LOGIN"});
    EXPECT_FALSE(greetingOnly.startTls);
    EXPECT_FALSE(greetingOnly.auth);
}
