#include "scheduler/device/CKrvDeviceList.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <QXmlStreamReader>
#include <thread>

#include "common/AppLog.h"
#include "common/DeviceExport.h"
#include "platform/Folders.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "platform/SafeFile.h"
#include "platform/Strings.h"
#include "platform/XmlShape.h"

namespace qzsched {

using namespace zlt;

namespace {

constexpr unsigned kIdsDeviceListFile = 112;
constexpr unsigned kIdsInformationCaption = 233;
constexpr unsigned kIdsStartServerFailed = 234;

const QString kDeviceElement = QStringLiteral("Device");
const QString kTagAttribute = QStringLiteral("KRVTag");
const QString kMaker = QStringLiteral("Tarsell");

// Told on the calling thread's behalf through the prompt service, which runs the box on the GUI thread.
void tellStartServerFailed(const QString& detail) {
    // The reason on the line below, so the user knows what to mend.
    QString text = LoadString(StringTableId::Scheduler, kIdsStartServerFailed);
    if (!detail.isEmpty()) text += QLatin1Char('\n') + detail;
    showPrompt(text, LoadString(StringTableId::Scheduler, kIdsInformationCaption), MB_OK);
}

}  // namespace

const QString CKrvDeviceList::kExportRequest =
    QStringLiteral("<KRVExportParams Version=\"1\" ClientId=\"ZLT1\" AllBlocks=\"true\"></KRVExportParams>");

CKrvDeviceList::CKrvDeviceList() = default;

QString CKrvDeviceList::GetProgramFolder() {
    QString folder = QDir(Folders::dataDir()).absolutePath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

QString CKrvDeviceList::GetDeviceListPath() {
    QString name = LoadString(StringTableId::Scheduler, kIdsDeviceListFile);
    if (name.isEmpty()) name = QStringLiteral("KRVDeviceList.xml");
    return GetProgramFolder() + name;
}

QString CKrvDeviceList::GetExportFilePath() { return Folders::configFile(QStringLiteral("KRVDeviceExport.xml")); }

HRESULT CKrvDeviceList::ExportDeviceList() {
    QString failure;
    const HRESULT h = exportAndSave(&failure);
    if (FAILED(h)) tellStartServerFailed(failure);
    return h;
}

HRESULT CKrvDeviceList::exportAndSave(QString* failure) {
    ComPtr<IKrvDeviceExport> exporter;
    HRESULT h = ComRegistry::instance().createInstance(QString::fromLatin1(kDeviceExportProgId), QString(), &exporter);
    if (h == CO_E_CLASSSTRING && QFile::exists(GetExportFilePath())) return exportFromFile(failure);
    if (FAILED(h) || !exporter) {
        if (SUCCEEDED(h)) h = E_NOINTERFACE;
        WriteLog(GetAppLog(), LOG_ERROR,
                 "CKrvDeviceList::ExportDeviceList: the host's device export %s is not available (%s)",
                 kDeviceExportProgId, hrToHex(h));
        *failure = h == CO_E_CLASSSTRING
                       ? QStringLiteral(
                             "No krv-host serves the device list on the session bus, and there is no "
                             "device export %1 to read it from.")
                             .arg(QDir::toNativeSeparators(GetExportFilePath()))
                       : QStringLiteral("The host's device export could not be reached (%1).").arg(hrToHex(h));
        return h;
    }

    Variant answer;
    h = exporter->ExportDeviceParams(kExportRequest, &answer);
    if (FAILED(h)) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList::ExportDeviceList: the host's export failed (%s)", hrToHex(h));
        *failure = QStringLiteral("The host did not export its device list (%1).").arg(hrToHex(h));
        return h;
    }
    if (answer.vt() != VT_BSTR) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList::ExportDeviceList: the host's export is not a text (type %d)",
                 static_cast<int>(answer.vt()));
        *failure = QStringLiteral("The host's device list is not a text.");
        return E_UNEXPECTED;
    }
    m_export = std::move(answer);
    QString error;
    if (!SaveDeviceList(&error)) {
        *failure = QStringLiteral(
                       "The host's answer is not a readable device list, or it could not be saved as %1 "
                       "(%2).")
                       .arg(QDir::toNativeSeparators(GetDeviceListPath()), error);
        return E_FAIL;
    }
    return S_OK;
}

void CKrvDeviceList::ExportAfterFirstPaint(QWidget* window) {
    // Watches the window's first paint, then fetches, checks and stores the list on a thread of its own: a large
    // plant's list takes a while, and the window answers meanwhile. A window still hidden a second after this call
    // does not hold the list back. The user is told of a failure on the window's thread.
    class Starter : public QObject {
    public:
        explicit Starter(QWidget* window) : QObject(window) {
            setObjectName(QLatin1String(kExportObjectName));
            window->installEventFilter(this);
            // A shown window's paint is waited for, however long its start takes.
            QTimer::singleShot(1000, this, [this, window] {
                if (!window->isVisible()) start();
            });
        }
        // The window closes with the export still running: the thread is let finish, its outcome dropped.
        ~Starter() override {
            if (m_worker.joinable()) m_worker.join();
        }

    protected:
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) QTimer::singleShot(0, this, [this] { start(); });
            return false;
        }

    private:
        void start() {
            if (m_started) return;
            m_started = true;
            parent()->removeEventFilter(this);
            m_worker = std::thread([this] {
                QString failure;
                const HRESULT h = CKrvDeviceList().exportAndSave(&failure);
                postCall(this, [this, h, failure] { finish(h, failure); });
            });
        }
        void finish(HRESULT h, const QString& failure) {
            m_worker.join();
            if (FAILED(h)) tellStartServerFailed(failure);
            deleteLater();
        }

        bool m_started = false;
        std::thread m_worker;
    };
    new Starter(window);
}

HRESULT CKrvDeviceList::exportFromFile(QString* failure) {
    const QString path = GetExportFilePath();
    // A million devices make some 100 MB: a file far beyond that is not a device list, and is not read to find out.
    constexpr qint64 kMaxExportFileBytes = qint64(512) * 1024 * 1024;
    QByteArray bytes;
    QString error;
    // Junk shows in the first bytes: a file of it as large as the bound allows is refused without reading it whole.
    // A named pipe or a device in its place is never opened to wait.
    LimitedRead read = readFileLimited(path, kMaxExportFileBytes, &bytes, &error, SpecialFiles::Refuse, xmlHeadProblem);
    // Read as every store is: UTF-16 and UTF-32 as another station writes them, a UTF-8 byte order mark.
    if (read == LimitedRead::Read) {
        QByteArray text;
        if (!xmlFileText(bytes, &text, &error)) read = LimitedRead::NotOfItsKind;
        bytes = std::move(text);
    }
    if (read == LimitedRead::NotOfItsKind) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList::ExportDeviceList: %s is not a device list: %s", path, error);
        *failure = QStringLiteral("The device list %1 is not a readable device list: %2.")
                       .arg(QDir::toNativeSeparators(path), error);
        return E_FAIL;
    }
    if (read != LimitedRead::Read) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList::ExportDeviceList: cannot read %s: %s", path, error);
        *failure =
            read == LimitedRead::TooLarge
                ? QStringLiteral("The device list %1 is not read: %2").arg(QDir::toNativeSeparators(path), error)
                : QStringLiteral("The device list %1 cannot be read (%2).").arg(QDir::toNativeSeparators(path), error);
        return read == LimitedRead::TooLarge ? E_FAIL : E_ACCESSDENIED;
    }
    m_export = Variant::fromBstr(QString::fromUtf8(bytes));
    bytes.clear();
    if (!SaveDeviceList(&error)) {
        *failure = QStringLiteral(
                       "The device list %1 is not a readable device list, or it could not be saved as %2 "
                       "(%3).")
                       .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(GetDeviceListPath()), error);
        return E_FAIL;
    }
    WriteLog(GetAppLog(), LOG_INFO, "CKrvDeviceList::ExportDeviceList: no host runs; the device list is taken from %s",
             path);
    return S_OK;
}

bool CKrvDeviceList::SaveDeviceList(QString* error) {
    const auto fail = [error](const QString& why) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList::SaveDeviceList: %s", why);
        if (error) *error = why;
        return false;
    };
    if (m_export.vt() != VT_BSTR) return fail(QStringLiteral("no device list was exported"));
    const QString& text = m_export.bstrVal();
    // A list nested too deep for the lookups' document tree, or with elements of thousands of attributes, which
    // Qt's readers take quadratic time over, is refused before it is read.
    if (const QString problem = xmlShapeProblem(QStringView(text)); !problem.isEmpty())
        return fail(QStringLiteral("the export is not a device list: %1").arg(problem));
    // Read through once for well-formedness: a plant's list runs to megabytes, and a document tree of it would
    // take many times that. Entities of a document type can nest what the shape's pass does not see.
    QXmlStreamReader check(text);
    int depth = 0;
    while (!check.atEnd()) {
        const QXmlStreamReader::TokenType token = check.readNext();
        if (token == QXmlStreamReader::EndElement) --depth;
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxXmlDepth)
            return fail(QStringLiteral("the export is not a device list: elements nested more than %1 deep at line %2")
                            .arg(kMaxXmlDepth)
                            .arg(check.lineNumber()));
    }
    if (check.hasError())
        return fail(
            QStringLiteral("the export is not XML (line %1: %2)").arg(check.lineNumber()).arg(check.errorString()));
    QString writeError;
    if (!writeFileAtomically(GetDeviceListPath(), text.toUtf8(), &writeError)) return fail(writeError);
    return true;
}

QList<QDomElement> CKrvDeviceList::loadDevices() const {
    m_document = QDomDocument();
    QFile file;
    QString why;
    if (!openRegularFile(file, GetDeviceListPath(), &why)) {
        if (QFileInfo::exists(GetDeviceListPath()))
            WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList: %s cannot be read: %s", GetDeviceListPath(), why);
        return {};
    }
    // A list saved here was judged by its shape; one written by anything else is judged the same way.
    const QByteArray bytes = file.readAll();
    if (const QString problem = xmlShapeProblem(bytes); !problem.isEmpty()) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList: %s is not a readable device list (%s)", file.fileName(),
                 problem);
        return {};
    }
    if (!m_document.setContent(bytes)) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList: %s is not a readable device list", file.fileName());
        m_document = QDomDocument();
        return {};
    }
    QList<QDomElement> devices;
    // Elements named "Device" at any depth, in document order.
    const QDomNodeList nodes = m_document.elementsByTagName(kDeviceElement);
    for (int i = 0; i < nodes.size(); ++i) {
        QDomElement e = nodes.at(i).toElement();
        if (!e.isNull() && e.hasAttribute(kTagAttribute)) devices.append(e);
    }
    return devices;
}

bool CKrvDeviceList::scanDevices(
    const std::function<void(QXmlStreamReader&, const QXmlStreamAttributes&, qint64 start)>& visit,
    QString* text) const {
    QFile file;
    // A named pipe or a device in its place is never opened to wait.
    if (!openRegularFile(file, GetDeviceListPath())) return false;
    QXmlStreamReader reader;
    QString decoded;
    if (text) {
        // The caller cuts an element out of the text by the reader's offsets, which count its characters.
        decoded = QString::fromUtf8(file.readAll());
        reader.addData(decoded);
    } else {
        reader.setDevice(&file);
    }
    // Read as the whole list's tree reads it, without namespaces: an undeclared prefix must not hide the devices
    // from one lookup while the other lists them. (Set once the input is given, which resets the reader.)
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != kDeviceElement) continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!attributes.hasAttribute(kTagAttribute)) continue;
        // The reader stands just past the start tag, which holds no other '<' (an attribute value cannot).
        visit(reader, attributes, text ? decoded.lastIndexOf(QLatin1Char('<'), reader.characterOffset() - 1) : -1);
    }
    if (reader.hasError()) {
        WriteLog(GetAppLog(), LOG_ERROR, "CKrvDeviceList: %s is not a readable device list", file.fileName());
        return false;
    }
    if (text) *text = std::move(decoded);
    return true;
}

QString CKrvDeviceList::GetPlantServer(const QString& tag) const {
    QString server;
    const QString plantServer = QStringLiteral("PlantServer");
    const bool read = scanDevices([&](QXmlStreamReader&, const QXmlStreamAttributes& attributes, qint64) {
        if (attributes.value(kTagAttribute) == tag && attributes.hasAttribute(plantServer))
            server = attributes.value(plantServer).toString();
    });
    return read ? server : QString();
}

QDomElement CKrvDeviceList::FindDeviceNode(const QString& tag) const {
    // A lookup of one device reads the list through without building the whole list's tree (a plant may list a
    // hundred thousand devices): only the device's own element is parsed, once the file proved well-formed.
    m_document = QDomDocument();
    qint64 start = -1, end = -1;
    QString text;
    const bool read = scanDevices(
        [&](QXmlStreamReader& reader, const QXmlStreamAttributes& attributes, qint64 at) {
            if (start >= 0 || attributes.value(kTagAttribute) != tag) return;
            start = at;
            // Read on to the element's own end; the scan goes on from there.
            for (int depth = 1; depth > 0 && !reader.atEnd();) {
                reader.readNext();
                if (reader.isStartElement()) ++depth;
                if (reader.isEndElement()) --depth;
            }
            end = reader.characterOffset();
        },
        &text);
    if (!read || start < 0 || end <= start) return {};
    if (!m_document.setContent(QStringView(text).mid(start, end - start).toString())) {
        m_document = QDomDocument();
        return {};
    }
    return m_document.documentElement();
}

QHash<QString, QDomElement> CKrvDeviceList::GetDevicesByTag() const {
    QHash<QString, QDomElement> byTag;
    for (const QDomElement& e : loadDevices()) {
        const QString tag = e.attribute(kTagAttribute);
        if (!byTag.contains(tag)) byTag.insert(tag, e);
    }
    return byTag;
}

QString CKrvDeviceList::GetDeviceXml(const QString& tag) const {
    const QDomElement e = FindDeviceNode(tag);
    if (e.isNull()) return {};
    QString xml;
    QTextStream stream(&xml);
    e.save(stream, -1);
    return xml;
}

QStringList CKrvDeviceList::GetTarsellDevices() const {
    QStringList list;
    const QString protocolName = QStringLiteral("Protocol"), makerName = QStringLiteral("Manufacturer");
    const bool read = scanDevices([&](QXmlStreamReader&, const QXmlStreamAttributes& attributes, qint64) {
        if (!attributes.value(makerName).startsWith(kMaker)) return;
        const QStringView protocol = attributes.value(protocolName);
        if (protocol != m_hartText && protocol != m_ffText) return;
        list.append(protocol.toString() + QStringLiteral("--") + attributes.value(kTagAttribute).toString());
    });
    // A list that is not well-formed gives no devices, as it always did.
    return read ? list : QStringList();
}

unsigned CKrvDeviceList::DeviceTypeFromKrvId(const QString& id, const QString& protocol) {
    QString digits;
    if (protocol == QLatin1String("HART")) {
        digits = id.mid(8, 4);
    } else if (protocol == QLatin1String("FF")) {
        const qsizetype at = id.indexOf(QLatin1String("000310"));
        if (at >= 0) digits = id.mid(at + 6, 4);
    }
    // Read as strtoul reads hexadecimal: the leading hex digits; none gives 0.
    qsizetype n = 0;
    while (n < digits.size() && QStringLiteral("0123456789abcdefABCDEF").contains(digits[n])) ++n;
    return n == 0 ? 0 : digits.left(n).toUInt(nullptr, 16);
}

}  // namespace qzsched
