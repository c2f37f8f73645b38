/*
 * Drives the XML stores for mail settings, customer details and schedules through real files, and
 * checks both what their calls return and what is left on disk. Before a test runs, the fixture
 * clears the two settings files, pins the clock and catches prompts, so backup names and notice
 * counts can be spelled out. A typical test opens a store, which creates a missing file, changes
 * entries, and then reads the bytes or opens a second store. Input that is malformed or too large
 * is moved to a dated name, the user is told, and the store goes on empty. A failed read or save
 * returns false and leaves the file as it was.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <atomic>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <thread>

#include "../device/LogCapture.h"
#include "StoreTestSupport.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Prompts.h"
#include "platform/SafeFile.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/engine/XmlStoreFile.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// Keeps only the nine permission bits, so results compare directly with octal literals such as
// 0600. A path that cannot be examined gives -1, which equals no mode and so fails such a
// comparison.
int fileMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Backup names take their suffix from this time. A different value here means changing the
        // literal ".damaged-" names in the tests below as well.
        clock.clock.setDateTimeUtc(QDateTime(QDate(2012, 3, 5), QTime(9, 0), Qt::UTC));
        // The default paths are the same from test to test, so entries from an earlier one would
        // otherwise be found. The schedule file is not cleared here; tests that use it remove or
        // overwrite it themselves.
        QFile::remove(CEmailAccountInfo::DefaultFilePath());
        QFile::remove(CCustomerInfo::DefaultFilePath());
    }
    // Parses the file anew instead of asking the store, so an entry that was changed in memory but
    // never saved shows up as a difference.
    QDomDocument onDisk(const CXMLBase& store) const { return parseXml(readFile(store.GetFilePath())); }

    zlt::ScopedVirtualClock clock;
    // Records what the user would have been shown; the tests count the requests and read their
    // text.
    zlt::ScopedScriptedPrompts prompts;
};

}  // namespace

TEST_F(SettingsStoreTest, AnEntryIsFoundByTagAndGroupThenGroupThenTagThenDefault) {
    CCustomerInfo store;
    ASSERT_TRUE(store.Open(CCustomerInfo::DefaultFilePath()));
    // The four entries use the same key with different values, so the value that comes back tells
    // which entry the lookup chose. An empty tag with an empty group addresses the default entry,
    // and an empty tag with a group addresses the group's own entry.
    ASSERT_TRUE(store.SetTaskInfo({{"CompanyName", "default"}}, {}, {}));
    ASSERT_TRUE(store.SetTaskInfo({{"CompanyName", "group"}}, {}, "Line 3"));
    ASSERT_TRUE(store.SetTaskInfo({{"CompanyName", "member"}}, "FT-301", "Line 3"));
    ASSERT_TRUE(store.SetTaskInfo({{"CompanyName", "single"}}, "FT-110", {}));

    const struct {
        const char* tag;
        const char* group;
        const char* expected;
    } cases[] = {
        {"FT-301", "Line 3", "member"}, {"ft-301", "LINE 3", "member"},  // letter case does not matter
        {"FT-302", "Line 3", "group"},                                   // a member without its own entry
        {"", "Line 3", "group"},        {"FT-110", "", "single"},       {"Ft-110", "", "single"},
        {"FT-301", "", "member"},  // the tag's first entry, grouped or not
        {"FT-999", "", "default"},      {"FT-999", "Other", "default"}, {"", "", "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + "/" + c.group);
        // A new map for each case, so a value left by the previous lookup cannot pass for a
        // result.
        TextMap values;
        EXPECT_TRUE(store.GetTaskInfo(values, c.tag, c.group));
        EXPECT_EQ(values.value("CompanyName"), c.expected);
    }
    TextMap defaults;
    EXPECT_TRUE(store.GetDefaultInfo(defaults));
    EXPECT_EQ(defaults.value("CompanyName"), "default");
}

TEST_F(SettingsStoreTest, EntriesKeepTheirKeysAndValuesInTheFile) {
    CEmailAccountInfo store;
    ASSERT_TRUE(store.Open(CEmailAccountInfo::DefaultFilePath()));
    // Opening a missing file writes one at once, holding just the empty root element, before any
    // setting is made.
    EXPECT_EQ(readFile(store.GetFilePath()), "<?xml version='1.0' encoding='UTF-8'?><MailSettings/>");

    // The values cover what a round trip could lose: a non-ASCII letter, the characters & < > that
    // XML must escape, a list with semicolons, and an empty string.
    const TextMap values{{"Server", "mail.plant.example"},
                         {"Port", "25"},
                         {"AccountName", "Kl\u00e4ranlage & Co <A>"},
                         {"Email", "meters@plant.example"},
                         {"To", "a@x.example;b@x.example"},
                         {"Cc", ""},
                         {"NotificationType", "1"},
                         {"Password", "cGFzcw=="}};
    ASSERT_TRUE(store.SetTaskInfo(values, "FT-301", "Line 3"));
    // Stored after the member entry, so it has to appear as the next Task element below.
    ASSERT_TRUE(store.SetTaskInfo({{"Server", "g"}}, {}, "Line 3"));

    const QDomElement root = onDisk(store).documentElement();
    EXPECT_EQ(root.tagName(), "MailSettings");
    const QDomElement member = root.firstChildElement("Task");
    EXPECT_EQ(member.attribute("KRVTag"), "FT-301");
    EXPECT_EQ(member.attribute("GroupName"), "Line 3");
    // Exactly the tag and the group: an entry for a task or group carries no Guid, which the
    // default entry does.
    EXPECT_EQ(member.attributes().count(), 2);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        EXPECT_EQ(member.firstChildElement(it.key()).text(), it.value()) << it.key().toStdString();
    const QDomElement group = member.nextSiblingElement("Task");
    EXPECT_EQ(group.attribute("GroupName"), "Line 3");
    // attribute() returns an empty string both for an absent attribute and for an empty one, so
    // presence is checked separately. A group entry writes its tag out as empty.
    EXPECT_TRUE(group.hasAttribute("KRVTag"));
    EXPECT_EQ(group.attribute("KRVTag"), "");

    // Another store object reads what this one wrote.
    CEmailAccountInfo again;
    ASSERT_TRUE(again.Open(CEmailAccountInfo::DefaultFilePath()));
    TextMap read;
    ASSERT_TRUE(again.GetTaskInfo(read, "FT-301", "Line 3"));
    // Comparing whole maps also proves that the empty Cc came back as a key. The element loop
    // above cannot show that, because a missing element's text is empty too.
    EXPECT_EQ(read, values);
}

TEST_F(SettingsStoreTest, SettingReplacesDeletingAndRenamingReachEveryEntryOfAGroup) {
    CEmailAccountInfo store;
    ASSERT_TRUE(store.Open(CEmailAccountInfo::DefaultFilePath()));
    ASSERT_TRUE(store.SetTaskInfo({{"To", "first"}}, {}, {}));
    ASSERT_TRUE(store.SetTaskInfo({{"To", "second"}}, {}, {}));
    EXPECT_EQ(onDisk(store).elementsByTagName("Task").size(), 1);  // replaced, not added
    TextMap values;
    ASSERT_TRUE(store.GetDefaultInfo(values));
    EXPECT_EQ(values.value("To"), "second");

    for (const char* tag : {"FT-301", "FT-302"}) ASSERT_TRUE(store.SetTaskInfo({{"To", tag}}, tag, "Line 3"));
    ASSERT_TRUE(store.SetTaskInfo({{"To", "group"}}, {}, "Line 3"));
    ASSERT_TRUE(store.SetTaskInfo({{"To", "other"}}, "FT-401", "Line 4"));

    // The group name is matched without regard to letter case, and the result counts the entries
    // changed: FT-301, FT-302 and the group's own entry make 3.
    EXPECT_EQ(store.RenameGroup("line 3", "Line 7"), 3);
    values.clear();
    ASSERT_TRUE(store.GetTaskInfo(values, "FT-302", "Line 7"));
    EXPECT_EQ(values.value("To"), "FT-302");
    // An empty tag means something wider here than in SetTaskInfo: deleting by group alone removes
    // the members along with the group's own entry, hence 3 and not 1.
    EXPECT_EQ(store.DeleteTaskInfo({}, "Line 7"), 3);
    EXPECT_EQ(store.DeleteTaskInfo("FT-401", {}), 1);
    EXPECT_EQ(store.DeleteTaskInfo("FT-401", {}), 0);
    const QDomNodeList left = onDisk(store).elementsByTagName("Task");
    ASSERT_EQ(left.size(), 1);
    // The default entry has outlived both kinds of deletion and is recognised by its fixed Guid.
    EXPECT_EQ(left.item(0).toElement().attribute("Guid"), CXMLBase::kDefaultGuid);
}

TEST_F(SettingsStoreTest, WithoutAnyEntryNothingIsFound) {
    CCustomerInfo store;
    // The new file has a root but no default entry, so even the last step of the lookup has
    // nothing to return, and the map must stay empty.
    ASSERT_TRUE(store.Open(CCustomerInfo::DefaultFilePath()));
    TextMap values;
    EXPECT_FALSE(store.GetTaskInfo(values, "FT-101", "Line 3"));
    EXPECT_FALSE(store.GetDefaultInfo(values));
    EXPECT_TRUE(values.isEmpty());
    EXPECT_FALSE(store.AddTaskElement({}, {{"CompanyName", "x"}}));  // an empty key would match nothing
}

TEST_F(SettingsStoreTest, TheMailSettingsAreReadableByTheirOwnerOnly) {
    const QString path = CEmailAccountInfo::DefaultFilePath();
    {
        CEmailAccountInfo store;
        ASSERT_TRUE(store.Open(path));
        EXPECT_EQ(fileMode(path), 0600);
        ASSERT_TRUE(store.SetTaskInfo({{"Password", "cGFzcw=="}}, {}, {}));
        // Checked again after a save, because a save that created the file anew with the usual
        // mode would expose the stored password to other users.
        EXPECT_EQ(fileMode(path), 0600);
    }
    // A file another version left readable by everyone is restricted when opened.
    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The file has mode 0644 at this point. Nothing is saved afterwards, so the return to 0600 can
    // only come from Open, and the entry stored earlier must still be readable.
    CEmailAccountInfo store;
    ASSERT_TRUE(store.Open(path));
    EXPECT_EQ(fileMode(path), 0600);
    TextMap values;
    EXPECT_TRUE(store.GetDefaultInfo(values));
}

TEST_F(SettingsStoreTest, ADamagedFileIsKeptAsABackupAndReplaced) {
    zlt::test::LogCapture log;
    const QString path = CCustomerInfo::DefaultFilePath();
    // Cut off in the middle of a value, with three elements still open, as an interrupted write
    // would leave it.
    const QByteArray damaged = "<?xml version='1.0'?><CustomerInformation><Task KRVTag=\"FT-1\"><CompanyName>Acme";
    ASSERT_TRUE(writeFile(path, damaged));
    CCustomerInfo store;
    // Damage does not make Open fail: the file is moved aside byte for byte, an empty one takes
    // its place, and the store can be used at once, as the last SetTaskInfo shows.
    ASSERT_TRUE(store.Open(path));
    EXPECT_EQ(readFile(path + ".damaged-20120305-090000"), damaged);
    EXPECT_EQ(readFile(path), "<?xml version='1.0' encoding='UTF-8'?><CustomerInformation/>");
    // Stops the test if there was no prompt, since the next line reads the first request.
    ASSERT_EQ(prompts.service.count(), 1);
    EXPECT_TRUE(prompts.service.requests()[0].text.contains("customerinformation.xml.damaged-20120305-090000"));
    EXPECT_TRUE(log.contains("is damaged"));
    EXPECT_TRUE(store.SetTaskInfo({{"CompanyName", "new"}}, {}, {}));
}

// Found by the fuzzer: a store read in another encoding than UTF-8 was saved as UTF-8 under its old declaration,
// so every later load read its non-ASCII text wrongly.
TEST_F(SettingsStoreTest, AFileInAnotherEncodingKeepsItsTextWhenSaved) {
    const QString path = CCustomerInfo::DefaultFilePath();
    // The two declarations differ in quotes, encoding and the standalone part, yet a save must
    // replace both with the same UTF-8 one. Byte 0xFC is the letter ü in either encoding.
    for (const QByteArray& declaration :
         {QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>"),
          QByteArray("<?xml version='1.0' encoding='windows-1252'?>")}) {
        SCOPED_TRACE(declaration.toStdString());
        ASSERT_TRUE(
            writeFile(path, declaration + "<CustomerInformation><Task Guid=\"" + CXMLBase::kDefaultGuid.toLatin1() +
                                "\"><ContactName>J\xFCrgen M\xFCller</ContactName></Task></CustomerInformation>"));
        // The first pass reads the foreign encoding and saves; the second reads what that save
        // wrote. UTF-8 bytes under the old declaration would pass the first round and turn ü into
        // two characters in the second.
        for (int save = 0; save < 2; ++save) {
            CCustomerInfo store;
            ASSERT_TRUE(store.Open(path));
            TextMap values;
            ASSERT_TRUE(store.GetDefaultInfo(values));
            EXPECT_EQ(values.value("ContactName"), QStringLiteral("J\u00fcrgen M\u00fcller")) << "load " << save;
            ASSERT_TRUE(store.Save());
        }
        EXPECT_TRUE(readFile(path).startsWith("<?xml version='1.0' encoding='UTF-8'?><CustomerInformation>"));
    }
    EXPECT_EQ(prompts.service.count(), 0);
    // The fuzzer's own input: a device export declared as UTF-7, read, saved and read again.
    QDomDocument first;
    ASSERT_TRUE(first.setContent(readFile(fixturePath("store-declared-utf7.xml"))));
    QDomDocument second;
    ASSERT_TRUE(second.setContent(xmlStoreBytes(first)));
    // domDifference describes the first mismatch it is given, so an empty string means that both
    // trees agree.
    EXPECT_EQ(domDifference(second.documentElement(), first.documentElement()), QString());
}

// Found by the fuzzer: Qt's reader takes a NUL byte right after a processing instruction's target, but not the
// file written back, so the store was lost to a backup at the next start. Such a file is damaged at once.
TEST_F(SettingsStoreTest, AFileWithANulByteIsDamaged) {
    QDomDocument doc;
    QString error;
    EXPECT_FALSE(parseXmlStore(readFile(fixturePath("store-nul-in-instruction.xml")), doc, &error));
    EXPECT_TRUE(error.startsWith("a NUL byte at offset")) << error.toStdString();
    EXPECT_TRUE(doc.isNull());
    const QString path = CEmailAccountInfo::DefaultFilePath();
    // The length is explicit because a plain literal would end at the first NUL. It counts 15
    // bytes for the root element, 3 for the instruction's start, 2 NULs and 2 for its end.
    const QByteArray bytes("<MailSettings/><?a\0\0?>", 22);
    ASSERT_TRUE(writeFile(path, bytes));
    CEmailAccountInfo store;
    ASSERT_TRUE(store.Open(path));
    EXPECT_EQ(readFile(path + ".damaged-20120305-090000"), bytes);
    EXPECT_EQ(prompts.service.count(), 1);
    // Uses the same document and error objects again, showing that a failed parse does not stop
    // the next one from filling them.
    ASSERT_TRUE(parseXmlStore("<?xml version='1.0'?><MailSettings/>", doc, &error)) << error.toStdString();
}

// Found by the fuzzer: a broken UTF-7 sequence decodes to half a surrogate pair, which a save cannot write back, so
// the store's text (here the telephone number) was changed at the next save. Such a file is damaged at once, as a
// schedule store is, wherever the broken text stands.
TEST_F(SettingsStoreTest, AFileWhoseTextDecodesToHalfASurrogatePairIsDamaged) {
    const struct {
        QByteArray bytes;
        const char* error;
    } cases[] = {
        {readFile(fixturePath("store-utf7-half-surrogate.xml")), "text that is not valid Unicode at line 1, column "},
        {"<?xml version='1.0' encoding='UTF-7'?><CustomerInformation><!--+3002---></CustomerInformation>",
         "text that is not valid Unicode at line 1, column "},
        {"<?xml version='1.0' encoding='UTF-7'?><CustomerInformation/><?note +3002?>",
         "text that is not valid Unicode outside the root element"},
    };
    // The broken text stands in the fixture's content, in a comment inside the root, and in an
    // instruction after it. Only the last message has no line and column. The errors are compared
    // by prefix, so the column itself is left open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        QDomDocument doc;
        QString error;
        EXPECT_FALSE(parseXmlStore(c.bytes, doc, &error));
        EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        EXPECT_TRUE(doc.isNull());
    }
    const QString path = CCustomerInfo::DefaultFilePath();
    const QByteArray bytes = readFile(fixturePath("store-utf7-half-surrogate.xml"));
    ASSERT_TRUE(writeFile(path, bytes));
    CCustomerInfo store;
    ASSERT_TRUE(store.Open(path));
    EXPECT_EQ(readFile(path + ".damaged-20120305-090000"), bytes);
    EXPECT_EQ(prompts.service.count(), 1);
    // Whole pairs in UTF-7 are text like any other.
    QDomDocument doc;
    QString error;
    ASSERT_TRUE(parseXmlStore(
        "<?xml version='1.0' encoding='UTF-7'?><CustomerInformation>+2D3eAA-</CustomerInformation>", doc, &error))
        << error.toStdString();
    // The expected character lies above U+FFFF and therefore takes two UTF-16 units in a QString.
    // It shows that surrogates as such are accepted and that only an unpaired one counts as
    // damage.
    EXPECT_EQ(doc.documentElement().text(), QString::fromUcs4(U"\U0001F600"));
}

TEST_F(SettingsStoreTest, AFailedSaveIsReportedToTheCaller) {
    const QString folder = zlt::Folders::dataFile("read-only");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/emailinformation.xml";
    ASSERT_TRUE(writeFile(path, "<?xml version='1.0' encoding='UTF-8'?><MailSettings/>"));
    openPathForEveryone(path);
    QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Runs without root's rights, since root could write to the folder whatever its mode says.
    // Each step returns its own number, so the result tells which one failed; 0 means that all of
    // them held.
    const int result = runUnprivileged([&] {
        CEmailAccountInfo store;
        if (!store.Open(path)) return 1;
        // Opening needs only read access and succeeds, so the missing write permission first shows
        // when the change is saved. The call must then return false and leave the file's bytes
        // alone.
        if (store.SetTaskInfo({{"To", "x"}}, {}, {})) return 2;
        if (!store.GetLastError().contains("could not be saved")) return 3;
        if (readFile(path) != "<?xml version='1.0' encoding='UTF-8'?><MailSettings/>") return 4;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(SettingsStoreTest, ReadersOnOtherThreadsSeeWholeEntries) {
    CEmailAccountInfo store;
    ASSERT_TRUE(store.Open(CEmailAccountInfo::DefaultFilePath()));
    // Readers need something to find while FT-101 has no entry. With this default they get a
    // matching pair then too, so a false result always counts as an error.
    ASSERT_TRUE(store.SetTaskInfo({{"To", "default"}, {"Cc", "default"}}, {}, {}));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto reader = [&] {
        while (!stop) {
            TextMap values;
            // The writer gives To and Cc the same text each time, so a difference between them
            // means that a reader saw an entry half replaced.
            if (!store.GetTaskInfo(values, "FT-101", {}) || values.value("To") != values.value("Cc")) ++bad;
        }
    };
    std::thread r1(reader);
    std::thread r2(reader);
    for (int i = 0; i < 50; ++i) {
        const QString v = QString::number(i);
        store.SetTaskInfo({{"To", v}, {"Cc", v}}, "FT-101", {});
        // Deletes after rounds 0, 3, 6 and so on up to 48, so readers also meet the switch between
        // the task's entry and the default.
        if (i % 3 == 0) store.DeleteTaskInfo("FT-101", {});
    }
    // Must come before the joins, because the readers loop until they see it.
    stop = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad, 0);
}

// On a full disk a settings change is refused and the file keeps what it held; both stores, the mail settings
// keeping their owner-only mode.
TEST_F(SettingsStoreTest, AFullDiskKeepsThePreviousFileAndSaysSo) {
    // Removes the hook on any way out, including an ASSERT that returns early. Otherwise writes in
    // later tests would go on failing.
    struct HookReset {
        ~HookReset() { zlt::setSafeFileWriteHookForTest(nullptr); }
    } reset;
    CEmailAccountInfo email;
    CCustomerInfo customer;
    // The element type is spelled out because the two pointers have different types, from which a
    // plain braced list cannot deduce one.
    for (CXMLBase* store : std::initializer_list<CXMLBase*>{&email, &customer}) {
        const QString path = store == &email ? CEmailAccountInfo::DefaultFilePath() : CCustomerInfo::DefaultFilePath();
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(store->Open(path));
        ASSERT_TRUE(store->SetTaskInfo({{"CompanyName", "kept"}}, {}, {}));
        const QByteArray before = readFile(path);
        const int mode = fileMode(path);
        // Stands in for the write call and fails as a full disk would. The errno value matters,
        // since the text "No space left" expected below comes from it.
        zlt::setSafeFileWriteHookForTest([](int, const char*, unsigned long) {
            errno = ENOSPC;
            return -1L;
        });
        EXPECT_FALSE(store->SetTaskInfo({{"CompanyName", "lost"}}, {}, {}));
        EXPECT_TRUE(store->GetLastError().contains("could not be saved"));
        EXPECT_TRUE(store->GetLastError().contains("No space left"));
        // Real writes are needed again at once: the next round creates and fills the other store's
        // file.
        zlt::setSafeFileWriteHookForTest(nullptr);
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(fileMode(path), mode);
        // A save that fails says nothing bad about the existing file, so no backup may appear.
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"*.damaged-*"}, QDir::Files), QStringList());
    }
}

// A settings file the program may not read is left as it is and never replaced by an empty one; the user is told.
TEST_F(SettingsStoreTest, AFileThatCannotBeReadIsLeftAsItIs) {
    const QString folder = zlt::Folders::dataFile("unreadable");
    ASSERT_TRUE(QDir().mkpath(folder));
    openPathForEveryone(folder);
    // Grants all rights on the folder, so that only the file's own mode stands in the way.
    // Replacing or renaming the file would be possible here, which is what the test rules out.
    QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
    const QString path = folder + "/customerinformation.xml";
    const QByteArray stored =
        "<?xml version='1.0' encoding='UTF-8'?><CustomerInformation><Task Guid=\"x\"/>"
        "</CustomerInformation>";
    ASSERT_TRUE(writeFile(path, stored));
    QFile::setPermissions(path, QFileDevice::Permissions());
    const int result = runUnprivileged([&] {
        CCustomerInfo store;
        if (store.Open(path)) return 1;
        if (prompts.service.count() != 1 || !prompts.service.requests()[0].text.contains("not written over")) return 2;
        // A store that could not read its file also refuses changes. Saving one would write an
        // almost empty document over settings it has never seen.
        if (store.SetTaskInfo({{"CompanyName", "new"}}, {}, {})) return 3;
        // Neither a backup nor a temporary file may be left beside the stored one.
        if (QDir(folder).entryList(QDir::Files) != QStringList{"customerinformation.xml"}) return 4;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(path), stored);
}

// A store far larger than any site's (a sparse gigabyte) is set aside as a damaged one without being read: the
// peak memory stays where it was, the file is moved whole under its dated name, the user is told its size, and the
// store goes on empty.
TEST_F(SettingsStoreTest, AStoreFarLargerThanAnySitesIsSetAsideUnread) {
    const qint64 gigabyte = qint64(1) << 30;
    const QString schedulePath = ScheduleDocument::DefaultFilePath();
    QFile::remove(schedulePath);
    // Holds the opening step as a function because the settings stores use Open with a path while
    // the schedule document uses Load.
    struct Case {
        QString path;
        std::function<bool()> open;
        const char* bound;  // the settings stores hold a few entries a task
    };
    CEmailAccountInfo email;
    CCustomerInfo customers;
    ScheduleDocument schedule(schedulePath);
    const Case cases[] = {
        {CEmailAccountInfo::DefaultFilePath(), [&] { return email.Open(CEmailAccountInfo::DefaultFilePath()); },
         "8 MB"},
        {CCustomerInfo::DefaultFilePath(), [&] { return customers.Open(CCustomerInfo::DefaultFilePath()); }, "8 MB"},
        {schedulePath, [&] { return schedule.Load(); }, "512 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        zlt::test::LogCapture log;
        {
            QFile f(c.path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Extends the empty file without writing data, so it reports its full size while
            // taking up hardly any disk space.
            ASSERT_TRUE(f.resize(gigabyte));
        }
        const int promptsBefore = prompts.service.count();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        c.open();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is a peak in kilobytes that never falls, so the difference is growth beyond
        // the highest point so far. The limit is 256 MB; reading the file whole would add about
        // 1,048,576 kilobytes.
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";

        const QString aside = c.path + ".damaged-20120305-090000";
        EXPECT_EQ(QFileInfo(aside).size(), gigabyte);
        EXPECT_LT(QFileInfo(c.path).size(), 1024);
        ASSERT_EQ(prompts.service.count(), promptsBefore + 1);
        const QString told = prompts.service.requests().back().text;
        EXPECT_TRUE(told.contains(QStringLiteral("it is 1 GB large, more than the %1").arg(QLatin1String(c.bound))))
            << told.toStdString();
        EXPECT_TRUE(told.contains(QFileInfo(aside).fileName())) << told.toStdString();
        EXPECT_TRUE(log.contains("is damaged"));
        QFile::remove(aside);
    }
}

namespace {

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding) {
    // The mark has to be asked for, and for UTF-16 and UTF-32 it is what tells the reader the byte
    // order: the declarations used below name the encoding without it.
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

}  // namespace

// Another station may write the stores in UTF-16 or UTF-32 (with their byte order mark), or put a UTF-8 mark first:
// every store reads the same settings from each, and saves them back in UTF-8. A name no store holds (1 MB long) is
// damaged in every store alike.
TEST_F(SettingsStoreTest, EveryStoreReadsTheEncodingsAnotherStationWrites) {
    const QString mail = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"%1\"?><MailSettings><Task "
        "Guid=\"%2\"><To>ops@plant</To><AccountName>J\u00fcrgen "
        "\u20ac</AccountName></Task></MailSettings>");
    // Turns the fixture's declared encoding into a placeholder, so the same schedule can be
    // written under each name in the table.
    const QString schedule = QString::fromUtf8(readFile(fixturePath("schedule-small.xml")))
                                 .replace(QStringLiteral("encoding='UTF-8'"), QStringLiteral("encoding='%1'"));
    const struct {
        const char* name;
        QStringConverter::Encoding encoding;
        const char* declared;
    } encodings[] = {
        {"UTF-8 with its mark", QStringConverter::Utf8, "UTF-8"}, {"UTF-16LE", QStringConverter::Utf16LE, "UTF-16"},
        {"UTF-16BE", QStringConverter::Utf16BE, "UTF-16"},        {"UTF-32LE", QStringConverter::Utf32LE, "UTF-32"},
        {"UTF-32BE", QStringConverter::Utf32BE, "UTF-32"},
    };
    const QString mailPath = CEmailAccountInfo::DefaultFilePath();
    const QString schedulePath = ScheduleDocument::DefaultFilePath();
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(
            writeFile(mailPath, encoded(mail.arg(QLatin1String(e.declared), CXMLBase::kDefaultGuid), e.encoding)));
        {
            CEmailAccountInfo store;
            ASSERT_TRUE(store.Open(mailPath));
            TextMap values;
            ASSERT_TRUE(store.GetDefaultInfo(values));
            // The euro sign is not in Latin-1, so the text also catches a reader that falls back
            // to one byte per character.
            EXPECT_EQ(values.value("AccountName"), QStringLiteral("J\u00fcrgen \u20ac"));
            ASSERT_TRUE(store.Save());
        }
        // The file has to begin with the declaration itself, so a save drops the byte order mark
        // as well.
        EXPECT_TRUE(readFile(mailPath).startsWith("<?xml version='1.0' encoding='UTF-8'?><MailSettings>"));

        ASSERT_TRUE(writeFile(schedulePath, encoded(schedule.arg(QLatin1String(e.declared)), e.encoding)));
        auto document = std::make_shared<ScheduleDocument>(schedulePath);
        ASSERT_TRUE(document->Load());
        EXPECT_EQ(CScheduleDeviceTaskInfo(document).CollectAllTasks().size(), 3u);
    }
    EXPECT_EQ(prompts.service.count(), 0);
    EXPECT_TRUE(QDir(zlt::Folders::dataDir()).entryList({QStringLiteral("*.damaged-*")}).isEmpty());

    // A little over 1 MB, so it stays under the size limits and is refused for the name alone. The
    // reported offset 14 is that of the bracket opening the long name, right after the 14
    // characters of the root tag.
    const QByteArray longName = "<MailSettings><" + QByteArray(1 << 20, 'n') + "/></MailSettings>";
    for (const QString& path : {mailPath, schedulePath}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(writeFile(path, longName));
        CEmailAccountInfo email;
        ScheduleDocument document(path);
        // Opens just the store that belongs to this path. The schedule store gets the same bytes,
        // and its complaint is about the name, not about the foreign root element.
        path == mailPath ? email.Open(path) : document.Load();
        ASSERT_TRUE(QFile::exists(path + ".damaged-20120305-090000"));
        EXPECT_TRUE(prompts.service.requests().back().text.contains(
            QStringLiteral("a name longer than 1024 characters at offset 14")))
            << prompts.service.requests().back().text.toStdString();
        QFile::remove(path + ".damaged-20120305-090000");
    }
}

// The settings stores hold a few values for each task given settings of their own: a file of millions of empty
// elements is damaged without its tree being built (which took gigabytes), by its size or by its count of elements.
TEST_F(SettingsStoreTest, ASettingsStoreIsBoundByWhatSuchAStoreHolds) {
    const QString path = CEmailAccountInfo::DefaultFilePath();
    const struct {
        const char* name;
        QByteArray bytes;
        const char* told;
    } cases[] = {
        {"5 million empty elements", "<MailSettings>" + QByteArray("<a/>").repeated(5'000'000) + "</MailSettings>",
         "it is 19.1 MB large, more than the 8 MB"},
        {"a million empty elements", "<MailSettings>" + QByteArray("<a/>").repeated(1'000'000) + "</MailSettings>",
         "more than 100000 elements (the next at offset 400010)"},
    };
    // The first file has 20,000,029 bytes, which is 19.1 MB, and fails on size. The second is
    // under 4 MB and fails on count: the root is element 1, 99,999 children fill the limit, and
    // the next one starts at 14 + 99,999 * 4 = 400010.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, c.bytes));
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        CEmailAccountInfo store;
        store.Open(path);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
        EXPECT_EQ(readFile(path + ".damaged-20120305-090000"), c.bytes);
        EXPECT_TRUE(prompts.service.requests().back().text.contains(QLatin1String(c.told)))
            << prompts.service.requests().back().text.toStdString();
        // The clock stands still, so the next case would move its file to this same name.
        QFile::remove(path + ".damaged-20120305-090000");
    }
}
