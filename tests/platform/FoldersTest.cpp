#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "platform/Folders.h"

using namespace zlt;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

}  // namespace

// An installed set of programs whose folder the user may not write falls back to the user's folder: the test
// program, the scheduler and the host must land in the same one, or each keeps its own results database.
TEST(Folders, UserFolderIsSharedByEveryProgram) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedEnv xdg("XDG_DATA_HOME", home.path().toUtf8());
    const QString oldName = QCoreApplication::applicationName();

    QStringList folders;
    for (const char* program : {"ZltQuazle", "ZltQzScheduler", "krv-host"}) {
        QCoreApplication::setApplicationName(QString::fromLatin1(program));
        folders << Folders::userDataDir();
    }
    QCoreApplication::setApplicationName(oldName);

    EXPECT_EQ(folders.count(folders.first()), folders.size()) << folders.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(folders.first().startsWith(QDir(home.path()).canonicalPath()) ||
                folders.first().startsWith(home.path()))
        << folders.first().toStdString();
}

// The configuration folder follows the data folder unless it is set apart.
TEST(Folders, ConfigurationFollowsDataFolderUnlessSet) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ScopedEnv data("ZLT_DATA_DIR", (root.path() + QStringLiteral("/data")).toUtf8());
    {
        ScopedEnv config("ZLT_CONFIG_DIR", QByteArray());
        EXPECT_EQ(Folders::configDir(), root.path() + QStringLiteral("/data"));
    }
    ScopedEnv config("ZLT_CONFIG_DIR", (root.path() + QStringLiteral("/config")).toUtf8());
    EXPECT_EQ(Folders::configFile(QStringLiteral("registry.ini")),
              root.path() + QStringLiteral("/config/registry.ini"));
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/config")).exists());
}
