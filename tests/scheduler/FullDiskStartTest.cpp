// The scheduler started with its data folder on a filesystem that has run out of space: every store file stays
// whole, nothing is set aside as damaged, and the user is told when a change cannot be kept.
#include <sys/mount.h>
#include <unistd.h>

#include <QTreeView>

#include "SchedulerAppFixture.h"
#include "scheduler/engine/CScheduleDeviceTaskInfo.h"
#include "scheduler/engine/CXMLBase.h"
#include "scheduler/engine/ScheduleDocument.h"
#include "scheduler/history/Current.h"

using namespace qzsched;
using namespace qzsched::test;

namespace {

// A small tmpfs over the test's data folder, unmounted (lazily: the database may still hold it) at the end.
class SmallFilesystem {
public:
    explicit SmallFilesystem(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=2m") == 0;
    }
    ~SmallFilesystem() {
        if (m_mounted) ::umount2(m_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // Writes a file until the filesystem refuses more.
    void fill() const {
        QFile filler(QString::fromLocal8Bit(m_folder) + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) > 0) {
        }
        // Whatever single bytes are left too.
        while (filler.write("f", 1) > 0) {
        }
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

}  // namespace

TEST_F(SchedulerAppTest, StartedOnAFullDiskEveryStoreStaysWhole) {
    SmallFilesystem disk(zlt::Folders::dataDir());
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    clock.clock.setDateTimeUtc(QDateTime(QDate(2012, 3, 5), QTime(9, 0), Qt::UTC));

    // The stores as a previous run left them, then the disk fills up.
    installHostDeviceList();
    const QStringList stores = {
        installFixture(QStringLiteral("schedule-small.xml"), QStringLiteral("ScheduleDeviceTaskInformation.xml")),
        CKrvDeviceList::GetDeviceListPath(),
        CEmailAccountInfo::DefaultFilePath(),
        CCustomerInfo::DefaultFilePath(),
    };
    {
        CEmailAccountInfo email;
        ASSERT_TRUE(email.Open(stores[2]));
        ASSERT_TRUE(email.SetTaskInfo({{"Server", "mail.plant"}, {"To", "ops@plant"}}, {}, {}));
        CCustomerInfo customer;
        ASSERT_TRUE(customer.Open(stores[3]));
        ASSERT_TRUE(customer.SetTaskInfo({{"CompanyName", "Plant 4"}}, {}, {}));
    }
    QList<QByteArray> before;
    for (const QString& path : stores) {
        before << readFile(path);
        ASSERT_FALSE(before.back().isEmpty()) << path.toStdString();
    }
    disk.fill();

    ASSERT_TRUE(app->Startup({}));
    CZltQzSchedulerDlg* dialog = app->CreateMainDialog();
    dialog->show();
    EXPECT_EQ(dialog->currentPage()->list()->model()->rowCount(), 3);
    // A change from the dialogs cannot be kept: the user is told, the file stays as it was.
    CScheduleDeviceTaskInfo store(app->GetScheduleDocument());
    store.AddDeviceTask(dailyTask(QStringLiteral("FT-201")));
    EXPECT_FALSE(app->GetScheduleDocument()->Flush());
    EXPECT_TRUE(pump([&] { return promptsWith(QStringLiteral("could not be saved")) >= 1; }));
    // The program's own save on the way out fails the same way.
    EXPECT_FALSE(app->GetScheduleDocument()->Save());
    dialog->close();
    app->ExitInstance();
    app.reset();

    for (int i = 0; i < stores.size(); ++i) EXPECT_EQ(readFile(stores[i]), before[i]) << stores[i].toStdString();
    EXPECT_TRUE(QDir(zlt::Folders::dataDir()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).isEmpty());

    // The next start, the disk still full, reads every store whole.
    auto again = std::make_shared<ScheduleDocument>(stores[0]);
    EXPECT_TRUE(again->Load());
    EXPECT_EQ(CScheduleDeviceTaskInfo(again).CollectAllTasks().size(), 3u);
    CCustomerInfo customer;
    EXPECT_TRUE(customer.Open(stores[3]));
    TextMap values;
    EXPECT_TRUE(customer.GetDefaultInfo(values));
    EXPECT_EQ(values.value("CompanyName"), "Plant 4");
}
