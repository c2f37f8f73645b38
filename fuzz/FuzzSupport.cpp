/*
 * Prepares the process a fuzz target runs in and supplies the input cutters and reference readers
 * its checks rely on. A target calls initialize once, then turns each raw input into text, bytes
 * or fields. For element values, expectedDecodedValue chains expectedValue, decodedOnePass and the
 * length limit, giving a result to compare with the program's own. A mismatch goes to fail, which
 * ends the process.
 */
#include "fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/AppLog.h"
#include "platform/Prompts.h"

namespace zltfuzz {

namespace {

// Counts shown and posted boxes alike; atomic, so requests from several threads are not lost.
std::atomic<int> g_prompts{0};

// Answers every box with its default button without showing it; nobody is there to answer.
class SilentPrompts final : public zlt::PromptService {
public:
    int show(const zlt::PromptRequest& request) override {
        ++g_prompts;
        return zlt::defaultAnswer(request.type);
    }
    void post(const zlt::PromptRequest&) override { ++g_prompts; }
};

}  // namespace

void initialize(int* argc, char*** argv) {
    // The programs sync every file they write; in a folder in memory that costs nothing, and a target that writes
    // at each input runs many more of them.
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    static QTemporaryDir folder(base + QStringLiteral("/zlt-fuzz-XXXXXX"));
    qputenv("ZLT_DATA_DIR", folder.path().toUtf8());
    qputenv("ZLT_CONFIG_DIR", folder.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static SilentPrompts prompts;
    zlt::PromptService::install(&prompts);
    // Qt keeps a reference to the argument count, so argc and argv must stay valid as long as this
    // static object does.
    static QCoreApplication app(*argc, *argv);
    // Millions of runs would fill the disk with the parsers' refusals.
    zlt::GetAppLog()->CloseLogFile();
}

int promptsShown() { return g_prompts.load(); }

void fail(const char* what, const QString& detail) {
    // Written whole: a NUL byte in the detail must not cut it short.
    const QByteArray text = detail.toUtf8();
    std::fprintf(stderr, "\n==FUZZ MISMATCH== %s\n", what);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stderr);
    std::fputc('\n', stderr);
    // abort() need not flush open streams, so the report is pushed out first.
    std::fflush(stderr);
    std::abort();
}

QString text(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QByteArray bytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QStringList fields(const std::uint8_t* data, std::size_t size, int parts) {
    QStringList out;
    std::size_t start = 0;
    // Stops splitting one short of parts, which leaves later NUL bytes inside the last text:
    // "a\0b\0c" with parts 2 gives "a" and "b\0c"; with parts 4 it gives "a", "b", "c" and an
    // empty text.
    for (std::size_t i = 0; i < size && out.size() + 1 < parts; ++i)
        if (data[i] == 0) {
            out.append(text(data + start, i - start));
            start = i + 1;
        }
    out.append(text(data + start, size - start));
    while (out.size() < parts) out.append(QString());
    return out;
}

QString expectedValue(const QString& text, const QString& name) {
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const QString close = QStringLiteral("</") + name + QLatin1Char('>');
    const qsizetype start = text.indexOf(open);
    if (start < 0) return {};
    const qsizetype end = text.indexOf(close, start + open.size());
    // A closing element ahead of the opening one voids the match: "</A><A>x</A>" gives an empty
    // result, "<A>x</A>" gives "x".
    if (end < 0 || text.indexOf(close) != end) return {};
    return text.mid(start + open.size(), end - start - open.size());
}

QString decodedOnePass(const QString& raw) {
    static const std::pair<const char*, QChar> kEntities[] = {
        {"&amp;", u'&'}, {"&lt;", u'<'}, {"&gt;", u'>'}, {"&quot;", u'"'}, {"&apos;", u'\''}};
    QString out;
    // Decoded output is never scanned again, so "&amp;lt;" becomes "&lt;" and not "<". An
    // ampersand that starts no known entity is copied as it is.
    for (qsizetype i = 0; i < raw.size();) {
        bool matched = false;
        for (const auto& [entity, c] : kEntities) {
            const QLatin1String e(entity);
            if (QStringView(raw).mid(i).startsWith(e)) {
                out += c;
                i += e.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += raw[i++];
    }
    return out;
}

QString expectedDecodedValue(const QString& text, const QString& name) {
    const QString value = decodedOnePass(expectedValue(text, name));
    // Measured after decoding: 4096 times "&amp;" is 20480 raw characters and still passes, while
    // 4097 decoded characters give an empty text, not a shortened one.
    return value.size() > kMaxFieldLength ? QString() : value;
}

}  // namespace zltfuzz
