// The AddTask text: the test program writes it (BuildAddTaskXml), the scheduler reads the test name, note and user
// name out of it (getInfoFromXML). Any text read must give what the reader's rule says; any values written must
// come back unchanged (a value longer than the programs take comes back empty), and the written text must be XML a
// standard reader takes with the same values.
#include <QXmlStreamReader>

#include "fuzz/FuzzSupport.h"
#include "scheduler/app/ZltQzSchedulerApp.h"
#include "wizard/CRuruZidAVPropertyPage2.h"

namespace {

// Text an XML 1.0 document can hold as it is.
bool xmlSafe(const QString& s) {
    for (const QChar c : s)
        if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n') || c == u'\r' || c.unicode() >= 0xFFFE) return false;
    return true;
}

void readText(const QString& xml) {
    for (const char* name : {"TestName", "TestNote", "KrvUsername"}) {
        const QString got = qzsched::getInfoFromXML(xml, QLatin1String(name));
        const QString want = zltfuzz::expectedDecodedValue(xml, QLatin1String(name));
        zltfuzz::check(got == want, "AddTask value read",
                       QStringLiteral("%1: got \"%2\", expected \"%3\"").arg(QLatin1String(name), got, want));
    }
}

void writeAndRead(const QStringList& f) {
    quazle::TestDefinitionTexts t;
    t.testName = f[1];
    t.testNote = f[2];
    t.instrumentOwner = f[3];
    t.companyName = f[4];
    t.contactName = f[5];
    t.telephone = f[6];
    const QString xml = quazle::BuildAddTaskXml(f[0], t);
    const std::pair<const char*, QString> values[] = {{"KrvUsername", f[0]},          {"TestName", t.testName},
                                                      {"TestNote", t.testNote},       {"Owner", t.instrumentOwner},
                                                      {"CompanyName", t.companyName}, {"ContactName", t.contactName},
                                                      {"Telephone", t.telephone}};
    for (const auto& [name, value] : values) {
        const QString got = qzsched::getInfoFromXML(xml, QLatin1String(name));
        const QString want = value.size() > zltfuzz::kMaxFieldLength ? QString() : value;
        zltfuzz::check(got == want, "AddTask value written and read back",
                       QStringLiteral("%1: wrote \"%2\", read \"%3\"\n%4").arg(QLatin1String(name), value, got, xml));
    }
    bool safe = true;
    for (const QString& s : f) safe = safe && xmlSafe(s);
    if (!safe) return;
    QXmlStreamReader reader(xml);
    QString element;
    QMap<QString, QString> read;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) element = reader.name().toString();
        if (token == QXmlStreamReader::Characters) read[element] += reader.text().toString();
    }
    zltfuzz::check(!reader.hasError(), "AddTask text is not XML", reader.errorString() + QLatin1Char('\n') + xml);
    for (const auto& [name, value] : values)
        zltfuzz::check(read.value(QLatin1String(name)) == value, "AddTask value as an XML reader sees it",
                       QStringLiteral("%1: wrote \"%2\", read \"%3\"")
                           .arg(QLatin1String(name), value, read.value(QLatin1String(name))));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

// The first byte chooses: even, the rest is a text the scheduler receives; odd, the rest is seven values (cut at
// NUL bytes) the test program writes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        readText(zltfuzz::text(data + 1, size - 1));
    else
        writeAndRead(zltfuzz::fields(data + 1, size - 1, 7));
    return 0;
}
