// The wizard sheet against the default simulated plant: the plant, a real results database file, the audit trail and
// the prompts of the procedure tests' RunPlant, plus the request thread that delivers the server's data to the
// pages, the transmitter identified as the launch would, and the sheet itself built and shown without a modal loop.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "device/ZltTransmitter.h"
#include "tests/procedure/RunPlant.h"
#include "tests/support/PlantSetup.h"
#include "wizard/CRuruZidAVPropertySheet.h"
#include "wizard/ZltPropertySheetServices.h"

namespace quazle::test {

// Types text into a widget key by key, as the keyboard would; "\b" is Backspace.
inline void typeKeys(QWidget* widget, const QString& keys) {
    for (QChar c : keys) {
        const int key = c == u'\b' ? int(Qt::Key_Backspace) : int(c.toUpper().unicode());
        const QString text = c == u'\b' ? QString() : QString(c);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(widget, &release);
    }
}

class WizardPlant : public RunPlant {
protected:
    void SetUp() override {
        RunPlant::SetUp();
        requests.start(app.context);
        // Message boxes have no owner; the sheet is never the application's main window here.
        app.context.setMainWindow(0);
    }

    void TearDown() override {
        closeSheet();
        requests.stop(app.context);
        app.context.setConnectedTransmitter(nullptr);
        transmitter.reset();
        RunPlant::TearDown();
    }

    // Points the context at a device and identifies its transmitter, as the launch does.
    void launch(const QString& id) {
        useDevice(id);
        zlt::test::connectTransmitter(app.context, device(id)->config(), transmitter);
        deviceId = id;
    }

    // Builds the sheet for the launched device; show: create its window and its first page.
    CRuruZidAVPropertySheet& openSheet(bool show = true) {
        wizard = std::make_unique<CRuruZidAVPropertySheet>();
        app.context.setSheetWindow(wizard->hwnd());
        if (show) wizard->Create();
        return *wizard;
    }

    // Destroys the sheet (its workers end first) and points the context back at the recorder.
    void closeSheet() {
        // The copy of the result log waits on the program's clock, which only the test moves: let it end first.
        if (wizard && wizard->StopSyncThread()) pace([&] { return !wizard->IsSyncRunning(); });
        wizard.reset();
        app.context.setSheetWindow(sheet.hwnd());
    }

    // Pumps and moves the clock until page 1 has its data (or its reading failed).
    bool waitForDeviceData() {
        return pace([&] { return wizard->Page1().HasDataArrived() || wizard->Page1().HasReadFailed(); });
    }

    QString text(ZltPropertyPage& page, int id) const {
        QWidget* w = page.GetDlgItem(id);
        if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
        if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
        return QString();
    }

    bool buttonEnabled(int id) const {
        QPushButton* b = wizard->GetButton(id);
        return b && b->isEnabled() && b->isVisibleTo(wizard.get());
    }

    // The prompts shown so far with this text.
    int promptsWith(const QString& text) const {
        int n = 0;
        for (const auto& r : prompts.requests()) n += r.text == text;
        return n;
    }

    std::shared_ptr<plant::SimulatedDevice> launched() { return device(deviceId); }

    // The key under which the launched device's tests are stored: the id its core processor reports (the device's
    // own on the models without one).
    QString deviceKey() {
        const plant::DeviceConfig& c = launched()->config();
        return QString::number(c.cpDeviceId != 0 ? c.cpDeviceId : c.hartDeviceId);
    }

    ScopedWizardApp wizardApp;
    zlt::test::RequestThreadRunner requests;
    std::unique_ptr<ZltTransmitter> transmitter;
    QString deviceId;
    std::unique_ptr<CRuruZidAVPropertySheet> wizard;
};

}  // namespace quazle::test
