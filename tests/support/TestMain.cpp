// Test entry shared by every test executable: a QApplication on the offscreen platform, and private data and
// configuration folders so no test sees another's files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir dataDir;
    QTemporaryDir configDir;
    if (qgetenv("ZLT_KEEP_TEST_ENV").isEmpty()) {
        qputenv("ZLT_DATA_DIR", dataDir.path().toLocal8Bit());
        qputenv("ZLT_CONFIG_DIR", configDir.path().toLocal8Bit());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
