#include "scheduler/app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/Strings.h"
#include "wizard/QuazleResources.h"

namespace qzsched {

namespace {
constexpr int IDI_MAINFRAME = 128;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(zlt::LoadString(zlt::StringTableId::Scheduler, IDS_ABOUTBOX).remove(QLatin1Char('&')));
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(quazle::ResourceIcon(IDI_MAINFRAME).pixmap(32, 32));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->addWidget(new QLabel(QStringLiteral("Quazle Scheduler v2.4"), this));
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(ok);
    layout->addLayout(column);
}

}  // namespace qzsched
