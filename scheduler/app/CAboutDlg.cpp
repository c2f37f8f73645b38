#include "scheduler/app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "common/ZltUtility.h"
#include "platform/Strings.h"
#include "wizard/QuazleResources.h"

namespace qzsched {

namespace {
constexpr int IDI_MAINFRAME = 128;
constexpr unsigned IDS_PRODUCT = 64171;  // "Quazle - Structural Integrity"
// Room the window manager takes from a title bar for its icon and buttons.
constexpr int kTitleBarReserve = 140;
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    const QString title = zlt::LoadString(zlt::StringTableId::Scheduler, IDS_ABOUTBOX).remove(QLatin1Char('&'));
    setWindowTitle(title);
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setPixmap(quazle::ResourceIcon(IDI_MAINFRAME).pixmap(32, 32));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* name = new QLabel(QString::fromLatin1(zlt::kSchedulerAppTitle), this);
    name->setObjectName(QStringLiteral("aboutName"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    column->addWidget(name);
    const QString product = zlt::LoadString(zlt::StringTableId::Scheduler, IDS_PRODUCT);
    if (!product.isEmpty()) column->addWidget(new QLabel(product, this));
    column->addSpacing(8);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addWidget(ok);
    // As large as its text needs, and wide enough that the title bar shows the whole title.
    column->addStrut(fontMetrics().horizontalAdvance(title) + kTitleBarReserve - icon->sizeHint().width());
    layout->addLayout(column);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace qzsched
