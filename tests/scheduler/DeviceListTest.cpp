// The host's device list: fetching the export, saving it whole, and the lookups on the saved file.
#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/DeviceExport.h"
#include "platform/Prompts.h"
#include "scheduler/device/CKrvDeviceList.h"
#include "simulator/DeviceExport.h"
#include "simulator/Plant.h"
#include "tests/support/WorkerPump.h"

using namespace zlt;
using qzsched::CKrvDeviceList;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A host export class answering as a test scripts it; records the requests it gets.
class ScriptedExport final : public IKrvDeviceExport {
public:
    using Answer = std::function<HRESULT(const QString& request, Variant* answer)>;
    ScriptedExport(Answer answer, QStringList* requests) : m_answer(std::move(answer)), m_requests(requests) {}
    unsigned long AddRef() override { return m_refs.addRefImpl(); }
    unsigned long Release() override { return m_refs.releaseImpl(this); }
    HRESULT QueryInterface(const IID& iid, void** out) override {
        *out = nullptr;
        if (iid != IUnknown::iid && iid != IKrvDeviceExport::iid) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IKrvDeviceExport*>(this);
        return S_OK;
    }
    HRESULT ExportDeviceParams(const QString& request, Variant* answer) override {
        m_requests->append(request);
        return m_answer(request, answer);
    }

private:
    RefCounted m_refs;
    Answer m_answer;
    QStringList* m_requests;
};

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override { removeFiles(); }
    void TearDown() override { removeFiles(); }
    static void removeFiles() {
        QFile::remove(CKrvDeviceList::GetDeviceListPath());
        QFile::remove(CKrvDeviceList::GetExportFilePath());
    }

    static void installFixture() {
        ASSERT_TRUE(writeAll(CKrvDeviceList::GetDeviceListPath(),
                             readAll(QStringLiteral(ZLT_TEST_DATA_DIR "/device_list.xml"))));
    }

    // Registers a scripted host export for the test's lifetime.
    void scriptExport(ScriptedExport::Answer answer) {
        m_registration = std::make_unique<ScopedClassRegistration>(QString::fromLatin1(kDeviceExportProgId),
                                                                   [this, answer](const QString&, IUnknown** out) {
                                                                       *out = new ScriptedExport(answer, &m_requests);
                                                                       return S_OK;
                                                                   });
    }

    QStringList m_requests;
    std::unique_ptr<ScopedClassRegistration> m_registration;
};

TEST_F(DeviceListTest, LookupsByTagOnDuplicateMissingAndUntaggedDevices) {
    installFixture();
    const CKrvDeviceList list;

    struct Case {
        const char* tag;
        const char* plantServer;  // the last device with the tag that names one
        const char* firstKrvId;   // of the first device with the tag; "" when none
    };
    const Case cases[] = {
        {"FT-101", "south-srv", "HART-101"},  // three devices: the third has no server, so the second's stands
        {"FT-202", "north-srv", "FF-202"},
        {"ft-101", "lower-srv", ""},  // tags compare case-sensitively; this device has no KRVId
        {"FT-999", "", ""},           // no such device
        {"FT-505", "", ""},           // only on an element named "device", which is not a device
        {"", "", ""},                 // the untagged device is never found, not even by an empty tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const QString tag = QString::fromLatin1(c.tag);
        EXPECT_EQ(list.GetPlantServer(tag), QString::fromLatin1(c.plantServer));
        const QDomElement node = list.FindDeviceNode(tag);
        const QString xml = list.GetDeviceXml(tag);
        const bool found = QString::fromLatin1(c.plantServer).size() > 0;
        EXPECT_EQ(!node.isNull(), found);
        EXPECT_EQ(!xml.isEmpty(), found);
        if (!found) continue;
        EXPECT_EQ(node.attribute(QStringLiteral("KRVId")), QString::fromLatin1(c.firstKrvId));
        QDomDocument parsed;
        ASSERT_TRUE(parsed.setContent(xml)) << xml.toStdString();
        EXPECT_EQ(parsed.documentElement().tagName(), QStringLiteral("Device"));
        EXPECT_EQ(parsed.documentElement().attribute(QStringLiteral("KRVTag")), tag);
        EXPECT_EQ(parsed.documentElement().attribute(QStringLiteral("KRVId")), QString::fromLatin1(c.firstKrvId));
    }

    // The XML of a device carries its content too.
    QDomDocument first;
    ASSERT_TRUE(first.setContent(list.GetDeviceXml(QStringLiteral("FT-101"))));
    EXPECT_EQ(first.documentElement().firstChildElement().attribute(QStringLiteral("Name")), QStringLiteral("TB"));
}

TEST_F(DeviceListTest, MakersDevicesByManufacturerPrefixAndProtocol) {
    installFixture();
    // Listed: the maker's name at the start (with or without a suffix) and protocol exactly HART or FF; skipped:
    // the maker's name after another word, another protocol, "hart" in lower case, "tarsell" in lower case.
    EXPECT_EQ(CKrvDeviceList().GetTarsellDevices(),
              (QStringList{"HART--FT-101", "FF--FT-202", "HART--FT-101", "HART--FT-101"}));
}

TEST_F(DeviceListTest, MissingOrDamagedFileFindsNothing) {
    const auto expectNothing = [] {
        const CKrvDeviceList list;
        EXPECT_TRUE(list.GetPlantServer(QStringLiteral("FT-101")).isEmpty());
        EXPECT_TRUE(list.GetDeviceXml(QStringLiteral("FT-101")).isEmpty());
        EXPECT_TRUE(list.FindDeviceNode(QStringLiteral("FT-101")).isNull());
        EXPECT_TRUE(list.GetTarsellDevices().isEmpty());
    };
    expectNothing();
    const QByteArray fixture = readAll(QStringLiteral(ZLT_TEST_DATA_DIR "/device_list.xml"));
    ASSERT_TRUE(writeAll(CKrvDeviceList::GetDeviceListPath(), fixture.left(fixture.size() / 2)));
    expectNothing();
}

TEST_F(DeviceListTest, DeviceIsCutWholeFromTextBeyondAsciiAndNesting) {
    // A device is cut out of the list by the reader's character offsets: characters of two and four bytes, a comment
    // and an entity before or inside it must not shift the cut, and a device nested in another is still found.
    const QByteArray xml =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KRVExport Site=\"Z\u00fcrich \u2013 "
            "\U0001D11E\">\n<!-- \u00dcberblick -->\n<Device KRVTag=\"FT-1\" PlantServer=\"srv-\u00e4\" "
            "Protocol=\"HART\" Manufacturer=\"Tarsell\"><Note>\u00d6l &amp; Gas</Note><Device "
            "KRVTag=\"FT-2\" PlantServer=\"inner\"/></Device>\n<Device KRVTag=\"FT-3\"/>\n</KRVExport>\n")
            .toUtf8();
    ASSERT_TRUE(writeAll(CKrvDeviceList::GetDeviceListPath(), xml));
    const CKrvDeviceList list;
    QDomDocument outer;
    ASSERT_TRUE(outer.setContent(list.GetDeviceXml(QStringLiteral("FT-1"))));
    EXPECT_EQ(outer.documentElement().attribute(QStringLiteral("PlantServer")), QStringLiteral("srv-\u00e4"));
    EXPECT_EQ(outer.documentElement().firstChildElement(QStringLiteral("Note")).text(),
              QStringLiteral("\u00d6l & Gas"));
    EXPECT_EQ(list.FindDeviceNode(QStringLiteral("FT-2")).attribute(QStringLiteral("PlantServer")),
              QStringLiteral("inner"));
    EXPECT_EQ(list.FindDeviceNode(QStringLiteral("FT-3")).attribute(QStringLiteral("KRVTag")), QStringLiteral("FT-3"));
    EXPECT_EQ(list.GetTarsellDevices(), QStringList{QStringLiteral("HART--FT-1")});
}

// A prefix no namespace declares (as a hand may leave in an attribute's name): the list is read as XML without
// namespaces by every lookup, so the lookup of one device finds the device the listing shows.
TEST_F(DeviceListTest, AnUndeclaredPrefixHidesNoDevice) {
    const QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KRVExport Version=\"1\"><Devices>\n"
        "<Device KRVTag=\"FT-101\" PlantServer=\"opc-a\" Manufacturer=\"Tarsell\" Protocol=\"HART\"/>\n"
        "<Device KRVTag=\"FT-202\" PlantServer=\"opc-b\" Man:facturer=\"Tarsell\" Protocol=\"FF\"/>\n"
        "</Devices></KRVExport>\n";
    ASSERT_TRUE(writeAll(CKrvDeviceList::GetDeviceListPath(), xml));
    const CKrvDeviceList list;
    ASSERT_EQ(list.GetDevicesByTag().size(), 2);
    for (const char* tag : {"FT-101", "FT-202"}) {
        const QDomElement found = list.FindDeviceNode(QString::fromLatin1(tag));
        ASSERT_FALSE(found.isNull()) << tag;
        EXPECT_EQ(found.attribute(QStringLiteral("KRVTag")), QString::fromLatin1(tag));
        EXPECT_FALSE(list.GetDeviceXml(QString::fromLatin1(tag)).isEmpty()) << tag;
    }
    EXPECT_EQ(list.FindDeviceNode(QStringLiteral("FT-202")).attribute(QStringLiteral("Man:facturer")),
              QStringLiteral("Tarsell"));
    EXPECT_EQ(list.GetPlantServer(QStringLiteral("FT-202")), QStringLiteral("opc-b"));
    EXPECT_EQ(list.GetTarsellDevices(), QStringList{QStringLiteral("HART--FT-101")});
}

TEST_F(DeviceListTest, LookupsFindTheFileFromAnotherCurrentFolder) {
    installFixture();
    QTemporaryDir elsewhere;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString server = CKrvDeviceList().GetPlantServer(QStringLiteral("FT-202"));
    QDir::setCurrent(before);
    EXPECT_EQ(server, QStringLiteral("north-srv"));
    EXPECT_TRUE(CKrvDeviceList::GetProgramFolder().endsWith(QLatin1Char('/')));
}

TEST_F(DeviceListTest, ExportFromThePlantIsSavedAndLookedUp) {
    ScopedScriptedPrompts prompts;
    auto plant = plant::Plant::createDefault();
    const plant::DeviceExportRegistration host(plant);

    CKrvDeviceList list;
    ASSERT_EQ(list.ExportDeviceList(), S_OK);
    EXPECT_EQ(prompts.service.count(), 0);
    EXPECT_EQ(readAll(CKrvDeviceList::GetDeviceListPath()), list.exportAnswer().bstrVal().toUtf8());

    // Every device of the plant is listed with its protocol, and its element names the device id.
    const CKrvDeviceList reader;
    QStringList expected;
    for (const auto& device : plant->devices()) {
        const auto& config = device->config();
        const bool hart = config.protocol == plant::Protocol::HART;
        expected << (hart ? QStringLiteral("HART--") : QStringLiteral("FF--")) + config.tag;
        const QDomElement node = reader.FindDeviceNode(config.tag);
        ASSERT_FALSE(node.isNull()) << config.tag.toStdString();
        EXPECT_EQ(node.attribute(QStringLiteral("KRVId")), plant::Plant::krvId(config));
        EXPECT_EQ(reader.GetPlantServer(config.tag), plant::Plant::plantServerName(config));
    }
    EXPECT_EQ(reader.GetTarsellDevices(), expected);
}

TEST_F(DeviceListTest, ExportSendsTheRequestAndSavesTheAnswerUnchanged) {
    ScopedScriptedPrompts prompts;
    const QString answer = QStringLiteral("<List><Device KRVTag=\"A&amp;B\" PlantServer=\"srv\"/></List>");
    scriptExport([answer](const QString&, Variant* out) {
        *out = Variant::fromBstr(answer);
        return S_OK;
    });
    CKrvDeviceList list;
    ASSERT_EQ(list.ExportDeviceList(), S_OK);
    EXPECT_EQ(m_requests,
              QStringList{"<KRVExportParams Version=\"1\" ClientId=\"ZLT1\" AllBlocks=\"true\"></KRVExportParams>"});
    EXPECT_EQ(readAll(CKrvDeviceList::GetDeviceListPath()), answer.toUtf8());
    EXPECT_EQ(CKrvDeviceList().GetPlantServer(QStringLiteral("A&B")), QStringLiteral("srv"));
    EXPECT_EQ(prompts.service.count(), 0);
}

// Each way the export can fail tells the user why, on the line below the message, and keeps the older file as it was.
TEST_F(DeviceListTest, FailedExportTellsTheUserAndKeepsTheOlderFile) {
    // Lists no lookup's document tree could take (too deep to walk) or Qt's readers read quickly.
    const QByteArray deep =
        "<List>" + QByteArray("<Device>").repeated(5000) + QByteArray("</Device>").repeated(5000) + "</List>";
    QByteArray wide = "<List><Device KRVTag=\"X\"";
    for (int i = 0; i < 100000; ++i) wide += " A" + QByteArray::number(i) + "=\"\"";
    wide += "/></List>";
    struct Case {
        const char* name;
        std::function<HRESULT(const QString&, Variant*)> answer;  // null: no host runs
        const char* exportFile;                                   // left in the configuration folder; null: none
        HRESULT expected;
        const char* why;                    // in the line below the message
        bool sparseGigabyteExport = false;  // the export file left is a sparse gigabyte, far beyond any list
    };
    const Case cases[] = {
        {"no host", nullptr, nullptr, CO_E_CLASSSTRING, "there is no device export"},
        {"no host, export file cut short", nullptr, "<List><Device KRVTag=\"X\"", E_FAIL,
         "is not a readable device list"},
        {"export call fails", [](const QString&, Variant*) { return E_ACCESSDENIED; }, nullptr, E_ACCESSDENIED,
         "did not export its device list"},
        {"answer is not text",
         [](const QString&, Variant* out) {
             *out = Variant::fromI4(5);
             return S_OK;
         },
         nullptr, E_UNEXPECTED, "is not a text"},
        {"answer is cut short",
         [](const QString&, Variant* out) {
             *out = Variant::fromBstr(QStringLiteral("<List><Device KRVTag=\"X\""));
             return S_OK;
         },
         nullptr, E_FAIL, "is not a readable device list"},
        {"no host, export file far too large", nullptr, nullptr, E_FAIL, "more than the", true},
        {"no host, export file of junk", nullptr,
         "\x7F"
         "ELF\x02\x01\x01",
         E_FAIL, "it is not XML: a control byte 0x02"},
        {"no host, export file nested thousands deep", nullptr, deep.constData(), E_FAIL, "nested more than 256 deep"},
        {"no host, export file with an element of thousands of attributes", nullptr, wide.constData(), E_FAIL,
         "more than 256 attributes"},
        {"answer nested thousands deep",
         [&](const QString&, Variant* out) {
             *out = Variant::fromBstr(QString::fromLatin1(deep));
             return S_OK;
         },
         nullptr, E_FAIL, "nested more than 256 deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeFiles();
        installFixture();
        const QByteArray before = readAll(CKrvDeviceList::GetDeviceListPath());
        m_registration.reset();
        if (c.answer) scriptExport(c.answer);
        if (c.exportFile) {
            ASSERT_TRUE(writeAll(CKrvDeviceList::GetExportFilePath(), c.exportFile));
        }
        if (c.sparseGigabyteExport) {
            QFile huge(CKrvDeviceList::GetExportFilePath());
            ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(1) << 30));
        }

        ScopedScriptedPrompts prompts;
        CKrvDeviceList list;
        EXPECT_EQ(list.ExportDeviceList(), c.expected);
        ASSERT_EQ(prompts.service.count(), 1);
        const PromptRequest shown = prompts.service.requests().front();
        const QStringList lines = shown.text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 2) << shown.text.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("Start Server has failed."));
        EXPECT_TRUE(lines[1].contains(QLatin1String(c.why))) << shown.text.toStdString();
        EXPECT_EQ(shown.caption, QStringLiteral("Information Message"));
        EXPECT_EQ(shown.type, MB_OK);
        EXPECT_EQ(readAll(CKrvDeviceList::GetDeviceListPath()), before);
        EXPECT_EQ(list.GetPlantServer(QStringLiteral("FT-202")), QStringLiteral("north-srv"));
    }
}

// Where no host runs, an export left in the configuration folder stands in for the host's answer; a running host
// is asked first.
TEST_F(DeviceListTest, ExportFileStandsInForAMissingHost) {
    ScopedScriptedPrompts prompts;
    const QByteArray file = "<List><Device KRVTag=\"FT-9\" PlantServer=\"from-file\"/></List>";
    ASSERT_TRUE(writeAll(CKrvDeviceList::GetExportFilePath(), file));
    ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), S_OK);
    EXPECT_EQ(readAll(CKrvDeviceList::GetDeviceListPath()), file);
    EXPECT_EQ(CKrvDeviceList().GetPlantServer(QStringLiteral("FT-9")), QStringLiteral("from-file"));
    // Written by another station in UTF-16 or UTF-32 with its mark: read as the stores read it, saved in UTF-8.
    for (const auto encoding : {QStringConverter::Utf16LE, QStringConverter::Utf16BE, QStringConverter::Utf32LE}) {
        SCOPED_TRACE(int(encoding));
        QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
        const QByteArray wide =
            encoder.encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><List><Device KRVTag=\"FT-9\" "
                                          "PlantServer=\"s\u00fcd\"/></List>"));
        ASSERT_TRUE(writeAll(CKrvDeviceList::GetExportFilePath(), wide));
        ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), S_OK);
        EXPECT_TRUE(
            readAll(CKrvDeviceList::GetDeviceListPath()).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        EXPECT_EQ(CKrvDeviceList().GetPlantServer(QStringLiteral("FT-9")), QStringLiteral("s\u00fcd"));
    }

    scriptExport([](const QString&, Variant* out) {
        *out = Variant::fromBstr(QStringLiteral("<List><Device KRVTag=\"FT-9\" PlantServer=\"from-host\"/></List>"));
        return S_OK;
    });
    ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), S_OK);
    EXPECT_EQ(CKrvDeviceList().GetPlantServer(QStringLiteral("FT-9")), QStringLiteral("from-host"));
    EXPECT_EQ(prompts.service.count(), 0);
}

// Once the window is painted the list is fetched and stored on a thread of its own: the window's thread turns its
// event loop while the host takes its time, and a failure is told on the window's thread.
TEST_F(DeviceListTest, ListIsFetchedOffTheWindowsThreadOnceItIsPainted) {
    const auto exportRunning = [](const QWidget& window) {
        return window.findChild<QObject*>(QLatin1String(CKrvDeviceList::kExportObjectName)) != nullptr;
    };
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    std::atomic<QThread*> exportThread{nullptr};
    scriptExport([&](const QString&, Variant* out) {
        exportThread = QThread::currentThread();
        std::unique_lock lock(gateLock);
        gateOpened.wait(lock, [&] { return open; });
        *out = Variant::fromBstr(QStringLiteral("<List><Device KRVTag=\"FT-9\" PlantServer=\"late\"/></List>"));
        return S_OK;
    });
    const auto openGate = [&] {
        {
            std::lock_guard lock(gateLock);
            open = true;
        }
        gateOpened.notify_all();
    };
    ScopedScriptedPrompts prompts;
    {
        QWidget window;
        // A failed check below still lets the export end before the window closes.
        const std::unique_ptr<void, std::function<void(void*)>> openAtExit(&open, [&](void*) { openGate(); });
        CKrvDeviceList::ExportAfterFirstPaint(&window);
        window.show();
        ASSERT_TRUE(test::pumpUntil([&] { return exportThread.load() != nullptr; }, 20000));
        EXPECT_NE(exportThread.load(), QThread::currentThread());
        // The host has not answered yet, and the window's events are handled meanwhile.
        bool turned = false;
        QTimer::singleShot(0, &window, [&] { turned = true; });
        EXPECT_TRUE(test::pumpUntil([&] { return turned; }, 20000));
        EXPECT_TRUE(exportRunning(window));
        EXPECT_FALSE(QFile::exists(CKrvDeviceList::GetDeviceListPath()));
        openGate();
        ASSERT_TRUE(test::pumpUntil([&] { return !exportRunning(window); }, 20000));
    }
    EXPECT_EQ(CKrvDeviceList().GetPlantServer(QStringLiteral("FT-9")), QStringLiteral("late"));
    EXPECT_EQ(prompts.service.count(), 0);

    // A failed export keeps the stored list and tells the user on the window's thread.
    scriptExport([](const QString&, Variant*) { return E_ACCESSDENIED; });
    std::atomic<QThread*> promptThread{nullptr};
    prompts.service.setResponder([&](const PromptRequest&) -> std::optional<int> {
        promptThread = QThread::currentThread();
        return IDOK;
    });
    QWidget window;
    CKrvDeviceList::ExportAfterFirstPaint(&window);
    window.show();
    ASSERT_TRUE(test::pumpUntil([&] { return !exportRunning(window); }, 20000));
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_TRUE(prompts.service.requests().front().text.startsWith(QStringLiteral("Start Server has failed.")));
    EXPECT_EQ(promptThread.load(), QThread::currentThread());
    EXPECT_EQ(CKrvDeviceList().GetPlantServer(QStringLiteral("FT-9")), QStringLiteral("late"));
}

TEST_F(DeviceListTest, SaveWithoutAnExportWritesNothing) {
    EXPECT_FALSE(CKrvDeviceList().SaveDeviceList());
    EXPECT_FALSE(QFile::exists(CKrvDeviceList::GetDeviceListPath()));
}

// A reader on another thread sees the older list or the newer one while the file is replaced, never a part.
TEST_F(DeviceListTest, ReadersNeverSeeAHalfWrittenList) {
    const auto listOf = [](int n) {
        QString xml = QStringLiteral("<List>");
        for (int i = 0; i < n; ++i)
            xml += QStringLiteral(
                       "<Device KRVTag=\"FT-%1\" PlantServer=\"srv\" Protocol=\"HART\" "
                       "Manufacturer=\"Tarsell Flow Systems\" Padding=\"%2\"/>")
                       .arg(i)
                       .arg(QString(200, QLatin1Char('x')));
        return xml + QStringLiteral("</List>");
    };
    const QString small = listOf(300);
    const QString large = listOf(900);
    std::atomic<int> exports{0};
    scriptExport([&](const QString&, Variant* out) {
        *out = Variant::fromBstr(exports.fetch_add(1) % 2 ? small : large);
        return S_OK;
    });
    ScopedScriptedPrompts prompts;
    ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), S_OK);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const qsizetype n = CKrvDeviceList().GetTarsellDevices().size();
            if (n != 300 && n != 900) torn.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 20; ++i) ASSERT_EQ(CKrvDeviceList().ExportDeviceList(), S_OK);
    while (reads.load() < 5) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(prompts.service.count(), 0);
}

}  // namespace
