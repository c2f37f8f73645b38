// The host's device list as the scheduler keeps it: the host's device export, fetched once when the main dialog
// opens and saved as "KRVDeviceList.xml" in the program's folder, and the lookups every other part of the
// scheduler makes on that file (which plant server holds a device, its XML, the maker's devices). Each user holds
// its own object and reads the file anew; the file is replaced atomically, so a reader on another thread sees the
// old list or the new one, never half of one.
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <functional>

#include "platform/HResult.h"
#include "platform/Variant.h"

class QWidget;

namespace qzsched {

class CKrvDeviceList {
public:
    // The request the scheduler sends to the host's export class.
    static const QString kExportRequest;

    CKrvDeviceList();

    // Asks the host's export class for the device list and, on success, saves it. Where no host runs (its class is
    // not registered), a device export left as "KRVDeviceExport.xml" in the configuration folder stands in for
    // the host's answer. When neither can be had, or the export fails or answers something other than an XML text,
    // the user is told "Start Server has failed." and no file is written (an older one stays). Returns S_OK or
    // the failure's code.
    zlt::HRESULT ExportDeviceList();
    // Runs ExportDeviceList on a thread of its own once the window was first painted (or a second after this call
    // when the window is not shown then): a plant's list takes a moment, and the window appears and answers without
    // waiting for it. A failure is told on the window's thread. The export is watched by a child of the window named
    // kExportObjectName, deleted once the list is stored or the export failed.
    static void ExportAfterFirstPaint(QWidget* window);
    static constexpr const char* kExportObjectName = "krvDeviceListExport";
    // Writes the held export into the file through a temporary file and a rename. False, with the older file
    // left in place and *error (when given) saying why, when nothing was exported, the export is not well-formed
    // XML or beyond a device list's shape (zlt::xmlShapeProblem), or the write fails.
    bool SaveDeviceList(QString* error = nullptr);

    // The "PlantServer" of the device with the tag (the last such device in the file); empty when none.
    QString GetPlantServer(const QString& tag) const;
    // The XML text of the first "Device" element with the tag; empty when none.
    QString GetDeviceXml(const QString& tag) const;
    // The first "Device" element with the tag, null when none. The element belongs to a document this object
    // keeps until its next lookup; import it into another document to keep it longer.
    QDomElement FindDeviceNode(const QString& tag) const;
    // The first "Device" element of each tag (as FindDeviceNode finds it), read from the file now. The elements
    // belong to a document this object keeps until its next lookup.
    QHash<QString, QDomElement> GetDevicesByTag() const;
    // The maker's devices, in file order, as protocol + "--" + tag (HART--FT-101): devices whose manufacturer
    // begins with "Tarsell" and whose protocol is "HART" or "FF".
    QStringList GetTarsellDevices() const;

    // The program's folder (the data folder), ending with a separator.
    static QString GetProgramFolder();
    // The device list file in the program's folder.
    static QString GetDeviceListPath();
    // The export file read when no host runs.
    static QString GetExportFilePath();
    // The device type in the host's id of a device ("KRVId": maker code, type and device id for HART; "000310",
    // type and serial number for Fieldbus); 0 when the id holds none.
    static unsigned DeviceTypeFromKrvId(const QString& id, const QString& protocol);

    // The host's last answer (empty until an export succeeded).
    const zlt::Variant& exportAnswer() const { return m_export; }

private:
    // ExportDeviceList without telling the user: the reason of a failure goes to *failure.
    zlt::HRESULT exportAndSave(QString* failure);
    zlt::HRESULT exportFromFile(QString* failure);
    // Loads the file (an unreadable or missing file gives no devices) and returns its "Device" elements with a
    // tag attribute, in document order.
    QList<QDomElement> loadDevices() const;
    // Reads the file through, calling visit at each "Device" element with a tag attribute (in document order) with
    // its attributes; false when the file cannot be read or is not well-formed XML. With text, the file is read as
    // text first and handed back, and visit is told where in it the element starts (else -1); the reader's offsets
    // count the same characters.
    bool scanDevices(const std::function<void(QXmlStreamReader&, const QXmlStreamAttributes&, qint64 start)>& visit,
                     QString* text = nullptr) const;

    zlt::Variant m_export;
    const QString m_ffText = QStringLiteral("FF");
    const QString m_hartText = QStringLiteral("HART");
    mutable QDomDocument m_document;
};

}  // namespace qzsched
