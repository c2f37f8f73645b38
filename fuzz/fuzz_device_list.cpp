// The scheduler's device list (the host's export as the scheduler saved it, or as a hand left it). The lookup of
// one device reads the list through and parses only that device's element, cut out of the text by the reader's
// offsets; the full lookups parse the whole list. For every tag the list holds, both find the same device: the same
// attributes, the same text and the same elements inside it; the plant server is that of the last such device that
// names one.
#include <QDomDocument>
#include <QFile>
#include <QXmlStreamReader>

#include "fuzz/FuzzSupport.h"
#include "scheduler/device/CKrvDeviceList.h"

using qzsched::CKrvDeviceList;

namespace {

// An element as text that names its attributes in a fixed order, its text and its elements, to compare.
QString canonical(const QDomElement& e) {
    QString out = e.tagName() + u'(';
    const QDomNamedNodeMap attributes = e.attributes();
    QStringList pairs;
    for (int i = 0; i < attributes.size(); ++i) {
        const QDomAttr a = attributes.item(i).toAttr();
        pairs << a.name() + u'=' + a.value();
    }
    pairs.sort();
    out += pairs.join(u'\x1F') + u')';
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (n.isElement())
            out += u'[' + canonical(n.toElement()) + u']';
        else if (n.isText() || n.isCDATASection())
            out += n.toCharacterData().data();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    zltfuzz::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        QFile file(CKrvDeviceList::GetDeviceListPath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            zltfuzz::fail("the fuzz input cannot be written");
    }
    CKrvDeviceList list;
    // The plant server of each tag as the whole tree gives it: that of the last device of the tag that names one.
    QHash<QString, QString> servers;
    QDomDocument tree;
    if (tree.setContent(zltfuzz::bytes(data, size))) {
        const QDomNodeList devices = tree.elementsByTagName(QStringLiteral("Device"));
        for (int i = 0; i < devices.size(); ++i) {
            const QDomElement e = devices.at(i).toElement();
            if (e.hasAttribute(QStringLiteral("KRVTag")) && e.hasAttribute(QStringLiteral("PlantServer")))
                servers.insert(e.attribute(QStringLiteral("KRVTag")), e.attribute(QStringLiteral("PlantServer")));
        }
    }
    QHash<QString, QString> whole;
    for (const auto& [tag, element] : list.GetDevicesByTag().asKeyValueRange()) whole.insert(tag, canonical(element));
    list.GetTarsellDevices();
    for (const auto& [tag, expected] : whole.asKeyValueRange()) {
        const QDomElement found = list.FindDeviceNode(tag);
        const QString got = found.isNull() ? QString() : canonical(found);
        zltfuzz::check(got == expected, "the device found by its offsets is not the list's",
                       QStringLiteral("tag \"%1\"\nwhole list: %2\nby offset:  %3").arg(tag, expected, got));
        const QString xml = list.GetDeviceXml(tag);
        QDomDocument again;
        zltfuzz::check(bool(again.setContent(xml)) && canonical(again.documentElement()) == expected,
                       "a device's XML does not read back as the device", xml);
        zltfuzz::check(list.GetPlantServer(tag) == servers.value(tag), "a device's plant server is not the list's",
                       QStringLiteral("tag \"%1\": \"%2\", the list's \"%3\"")
                           .arg(tag, list.GetPlantServer(tag), servers.value(tag)));
    }
    return 0;
}
