// The scheduler's about box (dialog 100): its icon, name and version. The main dialog offers it where a user of
// this desktop looks for it: in the tray icon's menu, or in the window's Help menu where there is no tray.
#pragma once

#include <QDialog>

namespace qzsched {

inline constexpr unsigned IDS_ABOUTBOX = 101;  // "&About Tarsell Quazle Scheduler"

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace qzsched
