// The about box and the program's main dialog. No operation of the program opens the main dialog (the launch runs
// the wizard sheet instead), so both stay as thin as they are: kept for the menu item and icon they carry.
#pragma once

#include <QDialog>

namespace quazle {

inline constexpr unsigned IDS_ABOUTBOX = 101;  // "&About Quazle..."
inline constexpr int IDR_MAINFRAME = 128;      // the program's icon

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Dialog 102 "Quazle v2.4": OK, Cancel, Help, Apply and a placeholder text; its window menu offers the about box
// when string 101 is not empty.
class CZltQuazleDlg : public QDialog {
    Q_OBJECT
public:
    explicit CZltQuazleDlg(QWidget* parent = nullptr);
    // The about box, as the window menu's item opens it.
    void OnSysCommandAbout();
    bool HasAboutItem() const { return m_hasAboutItem; }

private:
    bool m_hasAboutItem = false;
};

}  // namespace quazle
