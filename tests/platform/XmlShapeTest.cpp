#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>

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
