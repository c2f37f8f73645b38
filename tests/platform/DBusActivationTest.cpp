// ProgIDs as bus names and object paths: a version element, which may not begin a bus-name element, is escaped.
#include <gtest/gtest.h>

#include "platform/DBusActivation.h"

using namespace zlt;

TEST(DBusActivation, EveryProgIdGivesAValidBusNameAndPath) {
    struct Case {
        const char* progId;
        const char* busName;
        const char* path;
    };
    const Case cases[] = {
        {"ZltQuazle.PlivonLauncher", "ZltQuazle.PlivonLauncher", "/ZltQuazle/PlivonLauncher"},
        {"ZltQuazle.PlivonLauncher.1", "ZltQuazle.PlivonLauncher._1", "/ZltQuazle/PlivonLauncher/1"},
        {"ZltQzScheduler.SchedulerLauncher", "ZltQzScheduler.SchedulerLauncher", "/ZltQzScheduler/SchedulerLauncher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progId);
        const QString name = dbusBusName(QString::fromLatin1(c.progId));
        EXPECT_EQ(name, QString::fromLatin1(c.busName));
        EXPECT_EQ(dbusObjectPath(QString::fromLatin1(c.progId)), QString::fromLatin1(c.path));
    }
}
