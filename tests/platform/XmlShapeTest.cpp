#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>
#include <QStringEncoder>

#include "platform/XmlShape.h"

using namespace zlt;

namespace {

QByteArray nested(int depth) {
    QByteArray xml;
    xml.reserve(depth * 7);
    for (int i = 0; i < depth; ++i) xml += "<e>";
    for (int i = 0; i < depth; ++i) xml += "</e>";
    return xml;
}

QByteArray wide(int attributes) {
    QByteArray xml = "<r";
    for (int i = 0; i < attributes; ++i) xml += " a" + QByteArray::number(i) + "='='";
    return xml + "/>";
}

QByteArray utf16(const QByteArray& utf8, bool bom) {
    const QString text = (bom ? QStringLiteral("\uFEFF") : QString()) + QString::fromUtf8(utf8);
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

// The shape's pass counts nesting and attributes as a reader would, whatever stands in comments, CDATA, processing
// instructions, a document type or quoted values, and in UTF-16 as in UTF-8; anything beyond a bound is named.
TEST(XmlShape, DepthAndAttributesAreCountedAsAReaderSeesThem) {
    const QByteArray deepInside = nested(kMaxXmlDepth + 5);
    const struct {
        QByteArray xml;
        const char* problem;  // a part of the reason; null: none
    } cases[] = {
        {nested(kMaxXmlDepth), nullptr},
        {nested(kMaxXmlDepth + 1), "elements nested more than 256 deep at offset 768"},
        {nested(100000), "nested more than 256 deep"},
        {wide(kMaxXmlAttributes), nullptr},
        {wide(kMaxXmlAttributes + 1), "an element with more than 256 attributes at offset 0"},
        {wide(1000000), "more than 256 attributes"},
        // Empty elements and siblings do not nest.
        {"<r>" + QByteArray("<e/><f a='1'></f>").repeated(1000) + "</r>", nullptr},
        // Markup that is not elements is not counted.
        {"<r><!--" + deepInside + "--><![CDATA[" + deepInside + "]]><?pi " + deepInside + "?></r>", nullptr},
        {"<!DOCTYPE r [<!ENTITY x '" + deepInside + "'><!-- ]> --><!ATTLIST r a CDATA '>'>]><r a='" +
             QByteArray("<e>").repeated(300) + "'/>",
         nullptr},
        {"<r a='>" + QByteArray(" b=").repeated(300) + "'/>", nullptr},
        {utf16(nested(kMaxXmlDepth + 1), true), "nested more than 256 deep"},
        {utf16(wide(kMaxXmlAttributes + 1), false), "more than 256 attributes"},
        {utf16(nested(kMaxXmlDepth), false), nullptr},
        // Not well-formed: judged by what shows, the rest is the readers'.
        {"<r a='unclosed", nullptr},
        {QByteArray("<a <b <c").repeated(100), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.left(60).toStdString());
        const QString problem = xmlShapeProblem(c.xml);
        if (!c.problem)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
    }
    // A text already decoded is judged the same way.
    EXPECT_FALSE(xmlShapeProblem(QStringView(QString::fromUtf8(nested(kMaxXmlDepth + 1)))).isEmpty());
    EXPECT_TRUE(xmlShapeProblem(QStringView(QString::fromUtf8(nested(kMaxXmlDepth)))).isEmpty());
}

// The first bytes of a file refuse junk (zeros, random bytes, text) and let every start of XML through, in any
// encoding a reader takes.
TEST(XmlShape, JunkIsKnownByItsFirstBytes) {
    QByteArray random(4096, Qt::Uninitialized);
    QRandomGenerator generator(48);
    for (char& c : random) c = char(generator.bounded(256));
    random[0] = '<';  // even behind a "<"
    const struct {
        QByteArray head;
        const char* problem;
    } cases[] = {
        {QByteArray(4096, '\0'), "a control byte 0x00 at offset 0"},
        {random, "a control byte"},
        {"Server=mail.example\nPort=25\n", "it begins with the byte 0x53 at offset 0"},
        {"<?xml version='1.0'?><r>\x01</r>", "a control byte 0x01 at offset 24"},
        {QByteArray("\xEF\xBB\xBF<r/>\0\0", 9), "a control byte 0x00 at offset 7"},
        {"", nullptr},
        {"\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?><r/>", nullptr},
        {" \r\n\t<r>\xC3\xA4</r>", nullptr},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE4</r>", nullptr},
        {utf16("<r/>", true), nullptr},
        {utf16("<?xml version='1.0'?><r/>", false), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head.left(40).toHex().toStdString());
        const QString problem = xmlHeadProblem(c.head);
        if (!c.problem)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
    }
}

namespace {

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding) {
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

}  // namespace

// Every store is read one way: the same document in UTF-8 (with or without its mark), UTF-16 or UTF-32 (as another
// station writes them, with their mark) comes out as the same UTF-8 text, its declaration saying so, for any reader;
// what no reader may take is refused whatever the encoding.
TEST(XmlShape, AFileIsReadAsTheSameTextInEveryEncodingAReaderTakes) {
    const QString document = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"%1\"?><MailSettings><Task To=\"ops@plant\""
        " Note=\"Grüße €\"/></MailSettings>");
    const QByteArray expected = document.arg(QLatin1String("UTF-8")).toUtf8();
    const struct {
        const char* name;
        QStringConverter::Encoding encoding;
        const char* declared;
    } encodings[] = {
        {"UTF-8 with its mark", QStringConverter::Utf8, "UTF-8"}, {"UTF-16LE", QStringConverter::Utf16LE, "UTF-16"},
        {"UTF-16BE", QStringConverter::Utf16BE, "UTF-16"},        {"UTF-32LE", QStringConverter::Utf32LE, "UTF-32"},
        {"UTF-32BE", QStringConverter::Utf32BE, "UTF-32"},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        QByteArray text;
        QString error;
        ASSERT_TRUE(xmlFileText(encoded(document.arg(QLatin1String(e.declared)), e.encoding), &text, &error))
            << error.toStdString();
        EXPECT_EQ(text, expected);
    }
    // Plain UTF-8 is left as it is.
    QByteArray text;
    ASSERT_TRUE(xmlFileText(expected, &text, nullptr));
    EXPECT_EQ(text, expected);

    const QByteArray longName = "<r><" + QByteArray(1 << 20, 'n') + "/></r>";
    const QByteArray longAttribute = "<r " + QByteArray(kMaxXmlNameLength + 1, 'a') + "='1'/>";
    const struct {
        const char* name;
        QByteArray bytes;
        qsizetype maxElements;
        const char* problem;
    } refused[] = {
        {"a 1 MB element name", longName, -1, "a name longer than 1024 characters at offset 3"},
        {"the same in UTF-16", encoded(QString::fromUtf8(longName), QStringConverter::Utf16LE), -1,
         "a name longer than 1024 characters"},
        {"a long attribute name", longAttribute, -1, "a name longer than 1024 characters at offset 0"},
        {"a NUL in UTF-16", encoded(QStringLiteral("<r>a\u0000b</r>"), QStringConverter::Utf16BE), -1,
         "a NUL byte at offset 4"},
        {"a broken UTF-16 pair", QByteArray("\xFF\xFE<\0r\0>\0\x00\xD8<\0/\0r\0>\0", 18), -1,
         "text that is not valid UTF-16LE"},
        {"more elements than a store holds", "<r>" + QByteArray("<e/>").repeated(11) + "</r>", 10,
         "more than 10 elements (the next at offset 39)"},
        {"junk", QByteArray(64, '\x01'), -1, "it is not XML: a control byte 0x01 at offset 0"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        QString error;
        EXPECT_FALSE(xmlFileText(r.bytes, &text, &error, r.maxElements));
        EXPECT_TRUE(error.contains(QLatin1String(r.problem))) << error.toStdString();
    }
    // A name at the bound, and as many elements as allowed, are taken.
    EXPECT_TRUE(xmlFileText("<" + QByteArray(kMaxXmlNameLength, 'n') + "/>", &text, nullptr));
    EXPECT_TRUE(xmlFileText("<r>" + QByteArray("<e/>").repeated(9) + "</r>", &text, nullptr, 10));
}
