/*
 * Builds two small modal dialogs in code and links them. The main dialog turns the about string
 * into an action, and triggering that action opens the about box on top of it. An empty string
 * leaves the dialog without the action, without its context menu and with the has-item flag false.
 * Help goes to the application object, so the dialog stays open while help is asked for.
 */
#include "wizard/AboutDlg.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Strings.h"
#include "wizard/QuazleResources.h"
#include "wizard/ZltPropertySheetServices.h"
#include "wizard/ZltQuazleApp.h"

namespace quazle {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Quazle"));
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(ResourceIcon(IDR_MAINFRAME).pixmap(32, 32));
    layout->addWidget(icon);
    // Made without a parent: addLayout below hands it to the outer layout, which then owns it.
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(zlt::LoadString(IDS_APP_NAME), this));
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(ok);
    layout->addLayout(column);
}

CZltQuazleDlg::CZltQuazleDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Quazle v2.4"));
    setWindowIcon(ResourceIcon(IDR_MAINFRAME));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(zlt::LoadString(IDS_APP_NAME), this));
    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help | QDialogButtonBox::Apply, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Help opens the help's contents; the dialog holds nothing that Apply could apply.
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { IWizardApp::instance().ShowHelp(0); });
    buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
    layout->addWidget(buttons);
    const QString about = zlt::LoadString(IDS_ABOUTBOX);
    if (!about.isEmpty()) {
        // The ampersand marks a menu shortcut key, so "&About Quazle..." becomes "About
        // Quazle...".
        auto* action = new QAction(QString(about).remove(QLatin1Char('&')), this);
        connect(action, &QAction::triggered, this, &CZltQuazleDlg::OnSysCommandAbout);
        addAction(action);
        // Qt builds the right-click menu from the widget's own actions under this policy; with the
        // default policy the added action would not appear there.
        setContextMenuPolicy(Qt::ActionsContextMenu);
        m_hasAboutItem = true;
    }
}

void CZltQuazleDlg::OnSysCommandAbout() {
    // The box can live on the stack because exec returns only after it has closed.
    CAboutDlg about(this);
    about.exec();
}

}  // namespace quazle
