// A mail server on loopback for the whole-process tests of the scheduler's mail.
#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "HostFixture.h"

namespace hosttest {

// A mail server on loopback (the scheduler tests' aiosmtpd peer) that keeps each message it takes, and the mail
// settings of a data folder that send every run's mail to it.
class MailServer {
public:
    MailServer() {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QDir::cleanPath(QStringLiteral(ZLT_TEST_DATA_DIR "/../../scheduler/data/smtp_peer.py")),
                         QStringLiteral("--out"), m_out.path(), QStringLiteral("--auth-without-tls"),
                         QStringLiteral("--user"), QStringLiteral("qz@plant.test:s3cret")});
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(20000)) line += m_process.readAllStandardOutput();
        if (line.startsWith("PORT ")) m_port = line.mid(5).trimmed();
    }
    ~MailServer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ok() const { return !m_port.isEmpty(); }
    // The default entry of the mail settings, as the settings dialog stores it: every run's mail to this server.
    bool writeSettings(const TestBus& bus) const {
        const QByteArray settings =
            "<?xml version='1.0' encoding='UTF-8'?><MailSettings><Task Guid=\"C5F4BB51-BCF8-478f-A72A-FD46B1F725F7\">"
            "<AccountName>Plant Ops</AccountName><Cc></Cc><Email>qz@plant.test</Email><NotificationType>0"
            "</NotificationType><Password>czNjcmV0</Password><Port>" +
            m_port + "</Port><Server>127.0.0.1</Server><To>ops@plant.test</To></Task></MailSettings>";
        QFile file(bus.path("data/emailinformation.xml"));
        return file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size();
    }
    // The text of message n (1 the first), its body decoded; empty until it came.
    QByteArray message(int n = 1) const {
        const QJsonObject o =
            QJsonDocument::fromJson(readFile(m_out.filePath(QStringLiteral("message-%1.json").arg(n)))).object();
        QByteArray text = QByteArray::fromBase64(o.value("content").toString().toLatin1());
        const qsizetype body = text.indexOf("\r\n\r\n");
        if (body >= 0 && text.left(body).contains("Content-Transfer-Encoding: base64"))
            text = text.left(body + 4) + QByteArray::fromBase64(text.mid(body + 4));
        return text;
    }

private:
    QTemporaryDir m_out;
    QProcess m_process;
    QByteArray m_port;
};

}  // namespace hosttest
