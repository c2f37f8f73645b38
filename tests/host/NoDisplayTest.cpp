// Either program started where there is no display and no platform setting (a bus started from a plain terminal
// activates it so): it says why and ends with an error instead of aborting; registration needs no display at all.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

namespace {

TEST(NoDisplay, EachProgramSaysSoAndEndsWithAnError) {
    for (const char* exe : {ZLT_QUAZLE_EXE, ZLT_SCHEDULER_EXE}) {
        SCOPED_TRACE(exe);
        QTemporaryDir data;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        env.insert("ZLT_DATA_DIR", data.path());
        env.insert("ZLT_CONFIG_DIR", data.path());
        env.insert("ZLT_DBUS_SERVICE_DIR", data.filePath("services"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QString::fromLatin1(exe), {});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "the program aborted";
        EXPECT_NE(program.exitCode(), 0);
        EXPECT_TRUE(program.readAllStandardError().contains("there is no display"));

        program.start(QString::fromLatin1(exe), {QStringLiteral("/Regserver")});
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_FALSE(QDir(data.filePath("services")).isEmpty()) << "registration wrote no service file";
    }
}

}  // namespace
