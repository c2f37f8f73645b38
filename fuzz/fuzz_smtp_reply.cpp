// What a mail server sends: the reply reader cuts the bytes into replies (CRLF lines, continued with "-", ended
// with a blank or the bare code), and the EHLO reply is read for what the server offers. Every reply taken must be
// whole and well-formed, and nothing may be lost or taken twice between replies.
#include "fuzz/FuzzSupport.h"
#include "scheduler/engine/CSocketX.h"
#include "scheduler/engine/SmtpClient.h"

using qzsched::CSocketX;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray pending = zltfuzz::bytes(data, size);
    // The bytes arrive in two parts, cut where the first byte says, as a network gives them.
    const qsizetype cut = size ? qsizetype(data[0]) % (pending.size() + 1) : 0;
    QByteArray later = pending.mid(cut);
    pending.truncate(cut);
    qsizetype consumed = 0;
    for (int replies = 0; replies < 10000; ++replies) {
        QList<QByteArray> lines;
        QString error;
        const qsizetype before = pending.size() + later.size();
        int code = CSocketX::TakeReplyLines(pending, lines, &error);
        if (code == CSocketX::kNeedMoreBytes && !later.isEmpty()) {
            pending += later;
            later.clear();
            code = CSocketX::TakeReplyLines(pending, lines, &error);
        }
        qsizetype taken = 0;
        for (const QByteArray& line : lines) {
            zltfuzz::check(!line.contains('\n'), "a reply line holds a line feed");
            taken += line.size() + 1;
        }
        if (code == CSocketX::kNeedMoreBytes) {
            zltfuzz::check(!pending.contains('\n'), "a whole line was left unread");
            break;
        }
        // Every byte taken is a line's (with its LF, and a CR that was dropped before it).
        const qsizetype used = before - pending.size() - later.size();
        zltfuzz::check(used >= taken && used <= taken + lines.size(), "bytes lost or taken twice between replies");
        consumed += used;
        zltfuzz::check(!lines.isEmpty(), "a reply without lines");
        if (code == CSocketX::kReceiveFailed) {
            zltfuzz::check(!error.isEmpty(), "a refused reply says nothing");
            break;
        }
        zltfuzz::check(code >= 100 && code <= 999, "reply code out of range", QString::number(code));
        const QByteArray& last = lines.last();
        zltfuzz::check(last.left(3).toInt() == code && (last.size() == 3 || last[3] == ' '), "reply's last line");
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            zltfuzz::check(lines[i].size() >= 4 && lines[i][3] == '-', "a continued line without '-'");
        const auto offered = qzsched::SmtpClient::ReadCapabilities(lines);
        for (const QByteArray& mechanism : offered.authMechanisms)
            zltfuzz::check(!mechanism.isEmpty() && mechanism == mechanism.toUpper() && !mechanism.contains(' '),
                           "a login mechanism", QString::fromLatin1(mechanism));
        if (!offered.authMechanisms.isEmpty()) zltfuzz::check(offered.auth, "mechanisms without a login");
    }
    zltfuzz::check(consumed <= qsizetype(size), "more bytes taken than came");
    return 0;
}
