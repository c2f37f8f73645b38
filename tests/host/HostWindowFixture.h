// The host's window over the default plant, on a virtual clock, with a launcher that reaches no bus.
#pragma once

#include <gtest/gtest.h>

#include <QTableView>

#include "host/HostWindow.h"
#include "host/ProgramLauncher.h"
#include "platform/Clock.h"
#include "simulator/Plant.h"

class HostWindow : public ::testing::Test {
protected:
    zlt::ScopedVirtualClock clock;
    std::shared_ptr<plant::Plant> plant = plant::Plant::createDefault();
    plant::ProgramLauncher launcher{QDBusConnection(QStringLiteral("none"))};
    plant::HostWindow window{plant, nullptr, &launcher};

    // The device list as the window shows it.
    QAbstractItemModel* table() const {
        auto* view = window.findChild<QTableView*>();
        return view ? view->model() : nullptr;
    }
    QString cell(int row, int column, int role = Qt::DisplayRole) const {
        return table()->index(row, column).data(role).toString();
    }
};
