// One plain-text e-mail as the scheduler sends it: who sends it to whom, subject and body, and the exact text
// that follows DATA (header lines, body with dot-stuffing, the terminating line). The conversation itself is the
// SmtpClient's; GetSmtpSettings hands it everything it needs.
//
// Pure ASCII mail is written byte for byte in the program's established form. Non-ASCII header text goes out as
// encoded words and a non-ASCII body as Base64, so no server or reader has to guess at 8-bit bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "scheduler/engine/SmtpClient.h"

namespace qzsched {

class CSmtpMailer {
public:
    // The mailer's name in the X-Mailer header.
    static constexpr const char* kMailerName = "ZltQzScheduler";

    void SetServer(const QString& server) { m_server = server; }
    void SetPort(int port) { m_port = port; }
    void SetCaptionSuffix(const QString& suffix) { m_captionSuffix = suffix; }
    // The texts below are kept as UTF-8; an empty text leaves the field as it was. A name, address or subject
    // holding CR, LF or NUL would add header lines of its own: it is refused (false, logged, field unchanged).
    bool SetSenderName(const QString& name);
    bool SetSenderAddress(const QString& address);
    void SetPassword(const QString& password);
    bool SetSubject(const QString& subject);
    void SetBody(const QString& body);
    // Adds the addresses of a ";"-separated list (empty pieces skipped, blanks kept) to the To or Cc list. An
    // address that could change the conversation is refused and logged; false when any was.
    bool AddTo(const QString& list);
    bool AddCc(const QString& list);

    const QList<QByteArray>& GetToList() const { return m_to; }
    const QList<QByteArray>& GetCcList() const { return m_cc; }
    // The part of the sender address after its first "@"; empty without one.
    QByteArray GetSenderDomain() const;

    // Header lines, each ending in CR LF.
    QByteArray GetDateHeader() const;
    QByteArray GetFromHeader() const;
    QByteArray GetToHeader() const;
    // Empty when there is no Cc address.
    QByteArray GetCcHeader() const;
    QByteArray GetXMailerHeader() const;
    QByteArray GetMessageIdHeader() const;
    QByteArray GetSubjectHeader() const;
    QByteArray GetMimeVersionHeader() const;
    // The whole text sent after the server's answer to DATA, ending in CR LF "." CR LF.
    QByteArray GetMessageText() const;

    // Everything the conversation needs to send this mail.
    SmtpClient::Settings GetSmtpSettings() const;

    // The two numbers that make a Message-ID unique besides the time: the process id and a running count.
    // Tests fix them to compare whole messages.
    void SetMessageIdNumbers(quint32 processId, quint32 sequence) { m_idNumbers = {processId, sequence}; }

private:
    bool addRecipients(const QString& list, QList<QByteArray>& to);

    QString m_server;
    int m_port = 25;
    QString m_captionSuffix;
    QByteArray m_senderName;
    QByteArray m_senderAddress;
    QByteArray m_password;
    QList<QByteArray> m_to;
    QList<QByteArray> m_cc;
    QByteArray m_subject;
    QByteArray m_body;
    std::optional<std::pair<quint32, quint32>> m_idNumbers;
};

}  // namespace qzsched
