// Two small windows: the "please wait" window page 3 shows while a result is stored, and the question the sheet asks
// when the server has not answered for 600 s, whose answer becomes the process-wide ConnectionRetryState.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quazle {

inline constexpr int IDC_MESSAGE_TEXT = 1419;
inline constexpr int IDC_MESSAGE_STEP = 1420;
inline constexpr int IDC_MESSAGE_PROGRESS = 1421;
inline constexpr unsigned IDS_CONN_RETRY_TEXT = 64259;

// Shown at once, modeless, with the busy cursor over it; deleting it closes it.
class CWinModelessMessage : public QDialog {
    Q_OBJECT
public:
    explicit CWinModelessMessage(const QString& text, QWidget* parent = nullptr);
    ~CWinModelessMessage() override;
    QString text() const;
    void setText(const QString& text);
    // The step under way beside the text, with how far it is (percent; -1: under way, no measure of it).
    void setStep(const QString& step, int percent);
    QString step() const;
    int stepPercent() const;

private:
    QLabel* m_text;
    QLabel* m_step;
    QProgressBar* m_bar;
};

// Run modally by its owner. Yes: ConnectionRetryState 2 (retry); No: 5 (close); both close the window.
class CWinModelessConnRetryMessage : public QDialog {
    Q_OBJECT
public:
    explicit CWinModelessConnRetryMessage(QWidget* parent = nullptr);
    void OnYes();
    void OnNo();
    QPushButton* yesButton() const { return m_yes; }
    QPushButton* noButton() const { return m_no; }
    QString text() const;

protected:
    // Esc or the close box give no answer: the state stays as it is.
    void reject() override { QDialog::reject(); }

private:
    QLabel* m_text;
    QPushButton* m_yes;
    QPushButton* m_no;
};

}  // namespace quazle
