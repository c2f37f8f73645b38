/*
 * Lists the plant's devices in a table and lets the user start a program for the selected one or
 * inject faults into it. The table's model asks the devices for their state whenever a row is
 * painted, and asks the window for the faults column, so neither keeps a copy that could go stale.
 * The window remembers the ids of the faults it injected; a timer calls refresh() every second,
 * which first drops the faults that have ended and then has the visible rows read again. Buttons
 * act on the selected row, translated to a device id by the model.
 */
#include "host/HostWindow.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "host/HostService.h"
#include "simulator/DeviceModels.h"
#include "simulator/Plant.h"

namespace plant {

namespace {

// The order is the column order on screen and must match kHeaders in headerData(). ColState to
// ColFaults must stay a contiguous range, since refreshRows() announces changes from the one to
// the other; ColumnCount must stay last.
enum Column { ColTag, ColProtocol, ColModel, ColRevision, ColState, ColFaults, ColumnCount };

}  // namespace

// FF devices hold the software revision in hundredths: deviceRevision 6 with swRev 550 gives "6
// (software 5.50)". Otherwise the number is shown as it is with one decimal, so 5.5 gives "6
// (software 5.5)".
QString HostWindow::RevisionText(const DeviceConfig& c) {
    // The device revision alone is the same for most meters of one make; the software revision tells them apart.
    const double software = c.protocol == Protocol::FF ? c.swRev / 100.0 : c.swRev;
    return QStringLiteral("%1 (software %2)")
        .arg(c.deviceRevision)
        .arg(software, 0, 'f', c.protocol == Protocol::FF ? 2 : 1);
}

// A flat, read-only table over the devices the plant had when the model was made. Rows are neither
// added nor removed afterwards, so a row number keeps meaning the same device.
class DeviceTableModel : public QAbstractTableModel {
public:
    // The devices are read through m_plant, not the parameter, which has been moved from by then.
    // This relies on m_plant being declared before m_devices.
    DeviceTableModel(std::shared_ptr<Plant> plant, const HostWindow& window, QObject* parent)
        : QAbstractTableModel(parent), m_plant(std::move(plant)), m_window(window), m_devices(m_plant->devices()) {
        m_rowOf.reserve(qsizetype(m_devices.size()));
        for (std::size_t row = 0; row < m_devices.size(); ++row) m_rowOf.insert(m_devices[row]->config().id, int(row));
    }

    // Zero below a valid parent tells the view that rows have no children, as Qt expects of a
    // table model.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_devices.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kHeaders[] = {"Tag", "Protocol", "Model", "Revision", "State", "Injected faults"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
            return {};
        return QString::fromLatin1(kHeaders[section]);
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const auto& device = m_devices[std::size_t(index.row())];
        const DeviceConfig& c = device->config();
        // The device id travels under UserRole on the tag column only.
        if (role == Qt::UserRole) return index.column() == ColTag ? QVariant(c.id) : QVariant();
        if (role != Qt::DisplayRole) return {};
        switch (index.column()) {
            case ColTag:
                return c.tag;
            case ColProtocol:
                return c.protocol == Protocol::HART ? QStringLiteral("HART") : QStringLiteral("FF");
            case ColModel:
                return modelName(c.deviceType, c.optionBoard);
            case ColRevision:
                return HostWindow::RevisionText(c);
            case ColState: {
                // The status is read once into a local, so the running flag, progress and run
                // count in one text come from the same reading.
                const TestStatus s = device->status();
                return s.running        ? QStringLiteral("test running, %1 %").arg(s.progress)
                       : s.counter == 1 ? QStringLiteral("idle, 1 run")
                                        : QStringLiteral("idle, %1 runs").arg(s.counter);
            }
            case ColFaults:
                return m_window.injectedFaults(c.id).join(QStringLiteral(", "));
            default:
                return {};
        }
    }

    // An empty string stands for a row outside the table.
    QString idAt(int row) const {
        return row >= 0 && row < rowCount() ? m_devices[std::size_t(row)]->config().id : QString();
    }
    int rowOf(const QString& id) const { return m_rowOf.value(id, -1); }

    // The rows first to last show their state and faults anew.
    void refreshRows(int first, int last) {
        // An empty plant arrives here as first 0 and last -1, for which no valid index could be
        // made.
        if (first < 0 || last < first) return;
        // Only the state and the faults are announced; the other columns come from the device's
        // configuration.
        emit dataChanged(index(first, ColState), index(last, ColFaults));
    }

private:
    std::shared_ptr<Plant> m_plant;
    const HostWindow& m_window;
    const std::vector<std::shared_ptr<SimulatedDevice>> m_devices;
    // Finds a device's row without a search through the whole list; its numbers are indexes into
    // m_devices.
    QHash<QString, int> m_rowOf;
};

// The service may be null, in which case no client count is shown. The launcher must not be null,
// since launch() uses it unchecked. The window owns neither, so both must outlive it.
HostWindow::HostWindow(std::shared_ptr<Plant> plant, HostService* service, ProgramLauncher* launcher)
    : m_plant(std::move(plant)), m_service(service), m_launcher(launcher) {
    setWindowTitle(QStringLiteral("krv-host: simulated plant"));
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    m_model = new DeviceTableModel(m_plant, *this, this);
    m_table = new QTableView(central);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->setVisible(false);
    // Every row as high as the first: the view need not measure a hundred thousand rows.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    const int devices = m_model->rowCount();
    // A state is one line ("test running, 14 %"): its column is as wide as the longest state a device can show.
    m_table->setWordWrap(false);
    const QFontMetrics metrics = m_table->fontMetrics();
    const int stateWidth = std::max(metrics.horizontalAdvance(QStringLiteral("test running, 100 %")),
                                    metrics.horizontalAdvance(QStringLiteral("idle, 99999 runs"))) +
                           4 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 16;
    // Taking the larger width means the column is only ever widened here.
    m_table->setColumnWidth(ColState, std::max(m_table->columnWidth(ColState), stateWidth));
    // The same for a revision ("6 (software 5.5)"): the widest a device's numbers can make it, not its first rows.
    const int revisionWidth = std::max(metrics.horizontalAdvance(QStringLiteral("255 (software 99.9)")),
                                       metrics.horizontalAdvance(QStringLiteral("255 (software 9.99)"))) +
                              4 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 16;
    m_table->setColumnWidth(ColRevision, std::max(m_table->columnWidth(ColRevision), revisionWidth));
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
    // The kind is stored as an int beside its name, and injectFault() casts it back; the position
    // in the list carries no meaning.
    for (FaultKind kind : allFaultKinds()) m_faultKind->addItem(faultKindName(kind), int(kind));
    faultRow->addWidget(m_faultKind);
    faultRow->addWidget(new QLabel(QStringLiteral("for"), central));
    m_faultSeconds = new QDoubleSpinBox(central);
    m_faultSeconds->setRange(0, 86400);
    m_faultSeconds->setSuffix(QStringLiteral(" s"));
    // Qt shows this text in place of the number at the range's minimum, so it stands for 0 and the
    // minimum must stay 0.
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
    if (devices > 0) m_table->selectRow(0);
    m_refreshTimer = new QTimer(this);
    connect(m_refreshTimer, &QTimer::timeout, this, &HostWindow::refresh);
    m_refreshTimer->start(1000);
    // Fills in the client count at once instead of leaving it blank until the first tick a second
    // later.
    refresh();
    // The status bar is there from the start: a launch's message then appears without moving the buttons above it.
    statusBar();
    resize(820, 480);
    // Without a screen to measure, the size set above stands and the placement is left to the
    // window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(OpeningGeometry(screen->availableGeometry(), size()));
}

// setGeometry() places the client area without its frame, so the frame's margins are taken off the
// free area first. For example, a free area of 800 x 480 at (0, 0) leaves 784 x 440 at (8, 32); a
// wanted 820 x 480 is cut to 784 x 440 and fills it exactly.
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
    return m_model->idAt(rows.first().row());
}

// An id the plant does not have leaves the selection as it was.
void HostWindow::selectDevice(const QString& id) {
    if (const int row = m_model->rowOf(id); row >= 0) m_table->selectRow(row);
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
        // The part of the ProgID before its first dot serves as the program's name: "Abc.Def.1"
        // would show as "Abc".
        statusBar()->showMessage(
            QStringLiteral("%1 launched for %2").arg(progId.section(QLatin1Char('.'), 0, 0), device->config().tag),
            5000);
        return;
    }
    // Reached both without a device and after a failed launch. The status bar is set first because
    // the message box holds this call until the user closes it.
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
    // The spin box gives seconds as a double, which the cast cuts to whole ticks of the clock.
    // "Until cleared" goes to the plant as a duration of zero.
    fault.duration =
        std::chrono::duration_cast<zlt::Clock::duration>(std::chrono::duration<double>(m_faultSeconds->value()));
    // The plant's id for the fault is kept with its kind: clearFaults() needs the id to remove it,
    // the table the kind to name it.
    m_faults[id].emplace_back(m_plant->injectFault(fault), fault.kind);
    refresh();
}

// Removes only what this window injected into the selected device. With nothing selected there is
// no list to go through.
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
        // A device without remaining faults loses its entry too. The loop goes on from the
        // iterator erase() returns, as the erased one is no longer valid.
        it = it->empty() ? m_faults.erase(it) : std::next(it);
    }
    // Only the rows in view are read again: the others are read when they come into view.
    const int first = m_table->rowAt(0);
    int last = m_table->rowAt(m_table->viewport()->height() - 1);
    // rowAt() gives -1 below the last row: with 5 devices in a view tall enough for 20, the last
    // row becomes 4.
    if (last < 0) last = m_model->rowCount() - 1;
    m_model->refreshRows(std::max(first, 0), std::min(last, m_model->rowCount() - 1));
    if (m_service) {
        const auto counts = m_service->counts();
        m_clients->setText(counts.clients == 1 ? QStringLiteral("1 program connected")
                                               : QStringLiteral("%1 programs connected").arg(counts.clients));
    }
}

}  // namespace plant
