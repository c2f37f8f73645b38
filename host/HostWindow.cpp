#include "host/HostWindow.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "host/HostService.h"
#include "simulator/DeviceModels.h"
#include "simulator/Plant.h"

namespace plant {

namespace {

enum Column { ColTag, ColProtocol, ColModel, ColRevision, ColState, ColFaults, ColumnCount };

}  // namespace

QString HostWindow::RevisionText(const DeviceConfig& c) {
    // The device revision alone is the same for most meters of one make; the software revision tells them apart.
    const double software = c.protocol == Protocol::FF ? c.swRev / 100.0 : c.swRev;
    return QStringLiteral("%1 (software %2)")
        .arg(c.deviceRevision)
        .arg(software, 0, 'f', c.protocol == Protocol::FF ? 2 : 1);
}

HostWindow::HostWindow(std::shared_ptr<Plant> plant, HostService* service, ProgramLauncher* launcher)
    : m_plant(std::move(plant)), m_service(service), m_launcher(launcher) {
    setWindowTitle(QStringLiteral("krv-host: simulated plant"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    m_table = new QTableWidget(0, ColumnCount, central);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Tag"), QStringLiteral("Protocol"), QStringLiteral("Model"),
                                        QStringLiteral("Revision"), QStringLiteral("State"),
                                        QStringLiteral("Injected faults")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    const auto devices = m_plant->devices();
    m_table->setRowCount(int(devices.size()));
    for (int row = 0; row < int(devices.size()); ++row) {
        const DeviceConfig& c = devices[std::size_t(row)]->config();
        const QString texts[] = {c.tag,
                                 c.protocol == Protocol::HART ? QStringLiteral("HART") : QStringLiteral("FF"),
                                 modelName(c.deviceType, c.optionBoard),
                                 RevisionText(c),
                                 QString(),
                                 QString()};
        for (int col = 0; col < ColumnCount; ++col) {
            auto* item = new QTableWidgetItem(texts[col]);
            if (col == ColTag) item->setData(Qt::UserRole, c.id);
            m_table->setItem(row, col, item);
        }
    }
    // A state is one line ("test running, 14 %"): its column is as wide as the longest state a device can show.
    m_table->setWordWrap(false);
    m_table->resizeColumnsToContents();
    const QFontMetrics metrics = m_table->fontMetrics();
    const int stateWidth = std::max(metrics.horizontalAdvance(QStringLiteral("test running, 100 %")),
                                    metrics.horizontalAdvance(QStringLiteral("idle, 99999 runs"))) +
                           4 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 16;
    m_table->setColumnWidth(ColState, std::max(m_table->columnWidth(ColState), stateWidth));
    layout->addWidget(m_table);

    auto* launchRow = new QHBoxLayout;
    auto* verify = new QPushButton(QStringLiteral("Verify"), central);
    auto* scheduler = new QPushButton(QStringLiteral("Scheduler"), central);
    verify->setToolTip(QStringLiteral("Start the test program for the selected device"));
    scheduler->setToolTip(QStringLiteral("Start the scheduler for the selected device"));
    launchRow->addWidget(verify);
    launchRow->addWidget(scheduler);
    launchRow->addStretch();
    m_clients = new QLabel(central);
    launchRow->addWidget(m_clients);
    layout->addLayout(launchRow);

    auto* faultRow = new QHBoxLayout;
    faultRow->addWidget(new QLabel(QStringLiteral("Fault:"), central));
    m_faultKind = new QComboBox(central);
    for (FaultKind kind : allFaultKinds()) m_faultKind->addItem(faultKindName(kind), int(kind));
    faultRow->addWidget(m_faultKind);
    faultRow->addWidget(new QLabel(QStringLiteral("for"), central));
    m_faultSeconds = new QDoubleSpinBox(central);
    m_faultSeconds->setRange(0, 86400);
    m_faultSeconds->setSuffix(QStringLiteral(" s"));
    m_faultSeconds->setSpecialValueText(QStringLiteral("until cleared"));
    faultRow->addWidget(m_faultSeconds);
    auto* inject = new QPushButton(QStringLiteral("Inject"), central);
    auto* clear = new QPushButton(QStringLiteral("Clear faults"), central);
    faultRow->addWidget(inject);
    faultRow->addWidget(clear);
    faultRow->addStretch();
    layout->addLayout(faultRow);
    setCentralWidget(central);

    connect(verify, &QPushButton::clicked, this, [this] { launch(kQuazleLauncher); });
    connect(scheduler, &QPushButton::clicked, this, [this] { launch(kSchedulerLauncher); });
    connect(inject, &QPushButton::clicked, this, &HostWindow::injectFault);
    connect(clear, &QPushButton::clicked, this, &HostWindow::clearFaults);
    if (!devices.empty()) m_table->selectRow(0);
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &HostWindow::refresh);
    m_refreshTimer->start(1000);
    refresh();
    // The status bar is there from the start: a launch's message then appears without moving the buttons above it.
    statusBar();
    resize(820, 480);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(OpeningGeometry(screen->availableGeometry(), size()));
}

QRect HostWindow::OpeningGeometry(const QRect& available, const QSize& wanted) {
    // The frame the window manager adds around the client area: borders and the title bar.
    const QMargins frame(8, 32, 8, 8);
    const QRect room = available.marginsRemoved(frame);
    const QSize size = wanted.boundedTo(room.size());
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(room.center());
    return placed;
}

QString HostWindow::selectedDevice() const {
    const auto rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return {};
    return m_table->item(rows.first().row(), ColTag)->data(Qt::UserRole).toString();
}

void HostWindow::selectDevice(const QString& id) {
    for (int row = 0; row < m_table->rowCount(); ++row)
        if (m_table->item(row, ColTag)->data(Qt::UserRole).toString() == id) m_table->selectRow(row);
}

QStringList HostWindow::injectedFaults(const QString& id) const {
    QStringList names;
    for (const auto& [faultId, kind] : m_faults.value(id))
        if (m_plant->faultPending(faultId)) names << faultKindName(kind);
    return names;
}

void HostWindow::launch(const QString& progId) {
    const auto device = m_plant->device(selectedDevice());
    QString error;
    if (!device) {
        error = QStringLiteral("Select a device first.");
    } else if (m_launcher->launch(progId, device->config(), &error)) {
        statusBar()->showMessage(
            QStringLiteral("%1 launched for %2").arg(progId.section(QLatin1Char('.'), 0, 0), device->config().tag),
            5000);
        return;
    }
    statusBar()->showMessage(error, 10000);
    QMessageBox::warning(this, windowTitle(), error);
}

void HostWindow::injectFault() {
    const QString id = selectedDevice();
    if (id.isEmpty()) return;
    FaultSpec fault;
    fault.kind = FaultKind(m_faultKind->currentData().toInt());
    fault.device = id;
    fault.start = zlt::Clock::instance().now();
    fault.duration =
        std::chrono::duration_cast<zlt::Clock::duration>(std::chrono::duration<double>(m_faultSeconds->value()));
    m_faults[id].emplace_back(m_plant->injectFault(fault), fault.kind);
    refresh();
}

void HostWindow::clearFaults() {
    const QString id = selectedDevice();
    for (const auto& [faultId, kind] : m_faults.value(id)) m_plant->removeFault(faultId);
    m_faults.remove(id);
    refresh();
}

void HostWindow::refresh() {
    // Faults that ran their seconds (or their count) out leave the list: it shows what still plays.
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        std::erase_if(*it, [this](const auto& fault) { return !m_plant->faultPending(fault.first); });
        it = it->empty() ? m_faults.erase(it) : std::next(it);
    }
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QString id = m_table->item(row, ColTag)->data(Qt::UserRole).toString();
        const auto device = m_plant->device(id);
        if (!device) continue;
        const TestStatus s = device->status();
        m_table->item(row, ColState)
            ->setText(s.running        ? QStringLiteral("test running, %1 %").arg(s.progress)
                      : s.counter == 1 ? QStringLiteral("idle, 1 run")
                                       : QStringLiteral("idle, %1 runs").arg(s.counter));
        m_table->item(row, ColFaults)->setText(injectedFaults(id).join(QStringLiteral(", ")));
    }
    if (m_service) {
        const auto counts = m_service->counts();
        m_clients->setText(counts.clients == 1 ? QStringLiteral("1 program connected")
                                               : QStringLiteral("%1 programs connected").arg(counts.clients));
    }
}

}  // namespace plant
