#include <gtest/gtest.h>

#include <QDomDocument>

#include "StoreTestSupport.h"
#include "platform/XmlShape.h"
#include "scheduler/engine/XmlStoreFile.h"
#include "scheduler/engine/XmlTree.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// The tree as text, with every text node marked, so that two readers can be compared exactly.
QString dump(const XmlNode& node) {
    QString out;
    if (node.kind() == XmlNode::Kind::Text) return "[" + node.name() + "]";
    if (node.kind() == XmlNode::Kind::Comment) return "{" + node.name() + "}";
    out += "<" + node.name();
    for (const auto& [key, value] : node.attributes()) out += " " + key + "=[" + value + "]";
    out += ">";
    for (const auto& child : node.children()) out += dump(*child);
    return out + "</>";
}

}  // namespace

TEST(XmlTree, ThePlainReaderReadsWhatTheFullReaderReads) {
    const QByteArray cases[] = {
        readFile(fixturePath("schedule-small.xml")),
        readFile(fixturePath("host-devices.xml")),
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<!-- before --><?pi data?>\n<r/>\n<!-- after "
        "-->",
        "\xEF\xBB\xBF<r a='1' b=\"two 'x'\" c=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x20AC;&#x1F600;\"/>",
        "<r a=\"line\r\nbreak\ttab\rcr\" b=\"&#10;&#13;&#9;\">text\r\nwith\rbreaks &amp; <![CDATA[<raw> & ]]>more</r>",
        "<r>  <a x = \"1\" >t</a >\n\t<b/><!--c-->x<?p?>y</r>",
        "<\xC3\xA4ml:r \xC3\xBC=\"\xE2\x82\xAC\">\xF0\x9F\x98\x80</\xC3\xA4ml:r>",
        "<r xmlns:a=\"urn:x\" a:b=\"1\"><a:c/></r>",
        // Characters beyond ASCII in every place, read from the file's bytes as they are.
        "<\xC3\x80"
        "a\xC2\xB7"
        "b c\xC2\xB7\xC3\xBF=\"\xC2\xA0x\xE2\x80\xA8\"><!--\xC3\xA9--><?p \xC3\xA9?>"
        "<![CDATA[\xEF\xBF\xBD]]>\xEF\xBF\xBC &#xFFFD;&#x10FFFF;&#x00041;&#0065;</\xC3\x80"
        "a\xC2\xB7"
        "b>",
        // A byte order mark inside the file is a character like any other (found by the fuzzer: it was dropped).
        "\xEF\xBB\xBF<r a=\"\xEF\xBB\xBFv\" b='\xEF\xBB\xBF\xEF\xBB\xBF&amp;\xEF\xBB\xBF'>\xEF\xBB\xBFt&lt;\xEF\xBB\xBF"
        "<!--\xEF\xBB\xBF--><![CDATA[\xEF\xBB\xBF]]></r>",
    };
    for (const QByteArray& xml : cases) {
        SCOPED_TRACE(xml.left(80).toStdString());
        const auto plain = parsePlainXmlTree(xml);
        QString error;
        const auto full = parseXmlTreeWithStreamReader(xml, &error);
        ASSERT_TRUE(full) << error.toStdString();
        ASSERT_TRUE(plain);
        EXPECT_EQ(dump(*plain), dump(*full));
    }
}

TEST(XmlTree, WhatIsNotWellFormedIsRefusedWithTheReason) {
    const QByteArray cases[] = {
        "",
        "<r>",
        "<r></s>",
        "<r a=\"1\" a=\"2\"/>",
        "<r a=\"<\"/>",
        "<r a=1/>",
        "<r>&unknown;</r>",
        "<r>&#0;</r>",
        "<r>\x01</r>",
        "<r/><r/>",
        "<r/>text",
        "<r>]]></r>",
        "<r><!-- a -- b --></r>",
        "<1r/>",
        "<r a=\"1\"b=\"2\"/>",
        "<r>\xC3(</r>",
        readFile(fixturePath("schedule-cut.xml")),
        readFile(fixturePath("schedule-damaged.xml")),
        // Names the stream reader refuses (found by the fuzzer: the quick reader took them).
        QByteArray(readFile(fixturePath("host-devices.xml"))).replace("MajorCategory=", "MajorCategor:="),
        "<r :a=\"1\"/>",
        "<r a:b:c=\"1\"/>",
        "<r:/>",
        "<:r/>",
        "<?xm: version=\"1.0\"?><r/>",
        "<r><?a:b data?></r>",
        "<KR25902707368:820ce KRVTag=\"ft-101\"/>",
        // Character references only of digits, and characters XML cannot hold, however they are written.
        "<r>&#x 41;</r>",
        "<r>&#+65;</r>",
        "<r>&#x;</r>",
        "<r>&#x110000;</r>",
        "<r a=\"\xEF\xBF\xBE\"/>",
        "<r>\xEF\xBF\xBF</r>",
        "<r><!--\xEF\xBF\xBE--></r>",
        "<\xC2\xB7r/>",
        "<r\xEF\xBF\xBE/>",
        "<r>\xED\xA0\x80</r>",
        // Characters beyond ASCII that XML does not take in names.
        "<r><\xEF\xBB\xBF"
        "e/></r>",
        "<r\xC3\x97/>",
        // A broken UTF-7 sequence that decodes to half a surrogate pair (found by the fuzzer: a save changed it).
        "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r a=\"+3002\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+3002</r>",
    };
    for (const QByteArray& xml : cases) {
        SCOPED_TRACE(xml.left(80).toStdString());
        EXPECT_FALSE(parsePlainXmlTree(xml));
        QString error;
        EXPECT_FALSE(parseXmlTree(xml, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(XmlTree, OtherEncodingsAndDocumentTypesGoToTheFullReader) {
    const QByteArray cases[] = {
        "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xE4'/>",
        "<!DOCTYPE r [<!ENTITY e \"\xC3\xA4\">]><r a='&e;'/>",
    };
    for (const QByteArray& xml : cases) {
        EXPECT_FALSE(parsePlainXmlTree(xml));
        QString error;
        const auto root = parseXmlTree(xml, &error);
        ASSERT_TRUE(root) << error.toStdString();
        EXPECT_EQ(root->attribute("a"), QStringLiteral("\u00e4"));
    }
}

TEST(XmlTree, WrittenTextReadsBackTheSame) {
    auto root = XmlNode::element("r");
    root->setAttribute("a", QStringLiteral("<&>\"'\n\r\t \u00fc\U0001F600"));
    root->setAttribute("b", "x");
    root->setAttribute("a", "replaced in place <&>\"'\n\r\t");
    root->appendChild(XmlNode::text(QStringLiteral("t <&> ]]> \u00fc")));
    root->appendChild(XmlNode::comment("c"));
    root->appendChild(XmlNode::element("e"))->setAttribute("k", "v");
    const QByteArray bytes = xmlTreeFileBytes(*root);
    EXPECT_TRUE(bytes.startsWith("<?xml version='1.0' encoding='UTF-8'?><r a=\"replaced in place"));
    const auto back = parseXmlTree(bytes, nullptr);
    ASSERT_TRUE(back);
    EXPECT_EQ(dump(*back), dump(*root));
    EXPECT_EQ(back->attributes().first().first, "a");
}

// The file's bytes are written as UTF-8 straight from the tree: they are the tree's text in UTF-8, for attributes
// read from a file (as they stood, and decoded), set since, texts, comments, and characters beyond ASCII, including
// pairs of surrogates, a lone one and characters a file cannot hold.
TEST(XmlTree, TheFileBytesAreTheTreesTextInUtf8) {
    const QByteArray read = QByteArrayLiteral(
        "<?xml version='1.0' encoding='UTF-8'?><r x=\"plain\" y=\"a &amp; b &gt; c\" "
        "z=\"\xc3\xbc&#10;\xf0\x9f\x98\x80\">"
        "<d KRVTag=\"FT-1\" q=\"&quot;q&quot;\"/>t\xc3\xa9xt<!-- c\xc3\xa9 --></r>");
    auto fromFile = parseXmlTree(read, nullptr);
    ASSERT_TRUE(fromFile);
    auto changed = parseXmlTree(read, nullptr);
    changed->firstChildElement("d")->setAttribute("KRVTag", QStringLiteral("FT-\u00e9\U0001F600<&>\t"));
    auto built = XmlNode::element(QStringLiteral("r\u00e9"));
    built->setAttribute("a", QStringLiteral("\u00fc\U0001F600 \x01\x1f end"));
    built->setAttribute("lone", QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDC00));
    built->appendChild(XmlNode::text(QStringLiteral("\u4e2d\u6587 & <b> \x02")));
    built->appendChild(XmlNode::comment(QStringLiteral("\u00e9")));
    for (const XmlNode* root : {fromFile.get(), changed.get(), built.get()}) {
        const QByteArray expected = "<?xml version='1.0' encoding='UTF-8'?>" + root->toXml().toUtf8();
        EXPECT_EQ(xmlTreeFileBytes(*root), expected) << root->toXml().toStdString();
    }
    EXPECT_EQ(xmlTreeFileBytes(*fromFile), read.left(read.indexOf("<!--")) + "<!-- c\xc3\xa9 --></r>");
}

// Damaged copies of a store (bytes changed, dropped, doubled, cut): the quick reader never takes a text the full
// reader refuses, and reads every text it takes as the full reader does.
TEST(XmlTree, DamagedStoresAreReadAlikeOrRefusedByBoth) {
    const char interesting[] = "<>&;\"'=/!?-[]#x \r\n\t\x01\xC3\xA4";
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (const QByteArray& original : {readFile(fixturePath("schedule-small.xml")),
                                       readFile(fixturePath("host-devices.xml")) + "<!-- c --><?p d?>"}) {
        int taken = 0;
        for (int i = 0; i < 2000; ++i) {
            QByteArray xml = original;
            for (int n = 1 + int(next() % 3); n > 0 && !xml.isEmpty(); --n) {
                const qsizetype at = qsizetype(next() % quint32(xml.size()));
                switch (next() % 4) {
                    case 0:
                        xml[at] = interesting[next() % (sizeof(interesting) - 1)];
                        break;
                    case 1:
                        xml.remove(at, 1 + qsizetype(next() % 4));
                        break;
                    case 2:
                        xml.insert(at, xml.mid(at, 1 + qsizetype(next() % 8)));
                        break;
                    default:
                        xml.truncate(at);
                        break;
                }
            }
            QString error;
            const auto full = parseXmlTreeWithStreamReader(xml, &error);
            const auto plain = parsePlainXmlTree(xml);
            if (!full) {
                EXPECT_FALSE(plain) << xml.toStdString();
                continue;
            }
            if (plain) {
                ++taken;
                EXPECT_EQ(dump(*plain), dump(*full)) << xml.toStdString();
            }
        }
        EXPECT_GT(taken, 100);  // the quick reader did read much of what stayed well-formed
    }
}

// Elements read from a file keep their attributes in the file's bytes until a change: a save writes them as a
// tree built by the full reader would be written, a copy keeps its values when the original changes, and the tree
// does not depend on the memory it was read from.
TEST(XmlTree, AttributesReadFromAFileSurviveSavesChangesAndCopies) {
    const QByteArray original =
        "<r plain=\"FT-101\" quotes='say \"hi\" > there' utf=\"\xC3\xBC\xE2\x82\xAC\" refs=\"&lt;&amp;&#x1F600;\" "
        "breaks=\"a\r\nb\tc\" empty=\"\" long=\"" +
        QByteArray(70000, 'v') + "\"><d KRVTag=\"t1\" Note=\"n\"/></r>";
    std::string buffer = original.toStdString();
    std::unique_ptr<XmlNode> root = parsePlainXmlTree(QByteArray::fromRawData(buffer.data(), qsizetype(buffer.size())));
    ASSERT_TRUE(root);
    buffer.assign(buffer.size(), 'x');  // the memory read from is gone
    QString error;
    const auto full = parseXmlTreeWithStreamReader(original, &error);
    ASSERT_TRUE(full) << error.toStdString();
    EXPECT_EQ(dump(*root), dump(*full));
    EXPECT_EQ(xmlTreeFileBytes(*root), xmlTreeFileBytes(*full));
    EXPECT_EQ(root->attribute("utf"), QStringLiteral("\u00fc\u20ac"));
    EXPECT_EQ(root->findAttribute("empty"), QString(""));
    EXPECT_EQ(root->attribute("long"), QString(70000, u'v'));
    EXPECT_FALSE(root->findAttribute("missing"));

    const std::unique_ptr<XmlNode> copy = root->clone();
    XmlNode* device = root->firstChildElement("d");
    device->setAttribute("KRVTag", "t2");
    device->setAttribute("Added", "a");
    root->setAttribute("refs", "changed");
    EXPECT_EQ(dump(*device), "<d KRVTag=[t2] Note=[n] Added=[a]></>");
    EXPECT_EQ(root->attributes()[3].first, "refs");
    EXPECT_EQ(root->attributes()[3].second, "changed");
    EXPECT_EQ(dump(*copy), dump(*full));
    root.reset();  // the copy shares the file's bytes and outlives the original
    EXPECT_EQ(xmlTreeFileBytes(*copy), xmlTreeFileBytes(*full));
}

// Stores far beyond a store's shape, nested thousands deep (more calls than a thread's stack takes to read, copy
// or free) or with an element of many thousand attributes (which Qt's readers compare pairwise): every reader of
// the stores refuses them and says why, quickly, and a store at the bounds still reads.
TEST(XmlTree, StoresBeyondTheShapeBoundsAreRefusedByEveryReader) {
    const auto nested = [](int depth, const QByteArray& inner = {}) {
        return "<?xml version='1.0' encoding='UTF-8'?>" + QByteArray("<e>").repeated(depth) + inner +
               QByteArray("</e>").repeated(depth);
    };
    const auto wide = [](int count) {
        QByteArray xml = "<r><e";
        for (int i = 0; i < count; ++i) xml += " a" + QByteArray::number(i) + "=\"v\"";
        return xml + "/></r>";
    };
    // A document type's entity nests what the shape's pass does not see: the readers count for themselves.
    const QByteArray entity = "<!DOCTYPE e [<!ENTITY n '" + QByteArray("<e>").repeated(300) +
                              QByteArray("</e>").repeated(300) + "'>]><e>&n;</e>";
    const struct {
        QByteArray xml;
        const char* why;  // null: taken
    } cases[] = {
        {nested(zlt::kMaxXmlDepth), nullptr},
        {wide(zlt::kMaxXmlAttributes), nullptr},
        {nested(zlt::kMaxXmlDepth + 1), "elements nested more than 256 deep"},
        {nested(100000), "elements nested more than 256 deep"},
        {nested(zlt::kMaxXmlDepth + 1, "\xFF"), "elements nested more than 256 deep"},  // the quick reader gives up
        {wide(zlt::kMaxXmlAttributes + 1), "more than 256 attributes"},
        {wide(300000), "more than 256 attributes"},
        {entity, "nested more than 256 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.left(60).toStdString());
        QString error;
        const auto tree = parseXmlTree(c.xml, &error);
        QDomDocument doc;
        QString storeError;
        const bool settings = parseXmlStore(c.xml, doc, &storeError);
        if (!c.why) {
            EXPECT_TRUE(tree) << error.toStdString();
            EXPECT_TRUE(parsePlainXmlTree(c.xml));
            EXPECT_TRUE(settings) << storeError.toStdString();
            continue;
        }
        EXPECT_FALSE(tree);
        EXPECT_TRUE(error.contains(QLatin1String(c.why))) << error.toStdString();
        EXPECT_FALSE(parsePlainXmlTree(c.xml));
        EXPECT_FALSE(parseXmlTreeWithStreamReader(c.xml, nullptr));
        EXPECT_FALSE(settings);
        EXPECT_TRUE(storeError.contains(QLatin1String(c.why))) << storeError.toStdString();
    }
}
