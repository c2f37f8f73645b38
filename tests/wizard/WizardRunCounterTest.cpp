// Page 3's counter is the device's, read from the device whenever the page is shown and whenever the wizard's window
// becomes active again: after another program (the scheduler) ran a test on the same meter, the page shows that run,
// not the counter it read before.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/OtherProgram.h"
#include "tests/wizard/WizardRun.h"

using namespace quazle;
using namespace quazle::test;
using namespace zlt;

namespace {
class WizardRunCounter : public WizardRun {};
}  // namespace

TEST_F(WizardRunCounter, ShowsTheDevicesCounterAfterAnotherProgramsRun) {
    struct Case {
        const char* id;
        int counterId;
    };
    for (const Case& c : {Case{"HART-101", Page3::IDC_RUN_COUNTER}, Case{"FF-201", Page3::IDC_RUN_COUNTER},
                          Case{"HART-103", Page3::IDC_TEST_COUNTER}}) {
        SCOPED_TRACE(c.id);
        Page3& page = toPage3(QString::fromLatin1(c.id));
        auto d = device(QString::fromLatin1(c.id));
        const int before = d->status().counter;
        EXPECT_EQ(text(page, c.counterId).toInt(), before);

        // The page's own test, then another program's whole test on the meter while the wizard stays open.
        ASSERT_TRUE(runOnce()) << promptTexts();
        EXPECT_EQ(text(page, c.counterId).toInt(), before + 1);
        zlt::test::OtherProgram other(plant);
        ASSERT_TRUE(other.start(QString::fromLatin1(c.id), 0));
        ASSERT_TRUE(pace([&] { return !d->status().running; }, std::chrono::seconds(1), std::chrono::seconds(20)));
        ASSERT_EQ(d->status().counter, before + 2);

        wizard->PressButton(ID_WIZBACK);
        wizard->PressButton(ID_WIZNEXT);
        ASSERT_EQ(wizard->GetActivePage(), &page);
        ASSERT_TRUE(waitForCounter());
        EXPECT_EQ(text(page, c.counterId).toInt(), before + 2);

        // The user stays on the page and looks at the scheduler meanwhile: coming back to the wizard shows the run.
        QApplication::setActiveWindow(wizard.get());
        ASSERT_TRUE(other.start(QString::fromLatin1(c.id), 0));
        ASSERT_TRUE(pace([&] { return !d->status().running; }, std::chrono::seconds(1), std::chrono::seconds(20)));
        ASSERT_EQ(d->status().counter, before + 3);
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(wizard.get());
        ASSERT_TRUE(pace([&] { return text(page, c.counterId).toInt() == before + 3; }));
        EXPECT_TRUE(waitForCounter());
        closeWizard();
    }
}
