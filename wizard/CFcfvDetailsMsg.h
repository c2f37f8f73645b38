// The wizard's small modal dialogs: the details of a configuration or zero change (a long text under a caption of
// the caller's choice), the outcome of four statistical process control rules as pictures, and the question of the
// output setting during a test.
#pragma once

#include <QDialog>
#include <QString>
#include <array>

class QLabel;
class QPlainTextEdit;

namespace quazle {

class CFcfvDetailsMsg : public QDialog {
    Q_OBJECT
public:
    enum : int { kTemplateId = 350, IDC_DETAILS_TEXT = 2558 };

    // An empty caption keeps the dialog's own ("Details - Specification Limits Test Results").
    CFcfvDetailsMsg(const QString& text, const QString& caption, QWidget* parent = nullptr);

    int DoModal() { return exec(); }
    QString GetText() const { return m_strText; }
    QPlainTextEdit* TextControl() const { return m_edit; }

    static const char* const kTemplateCaption;

private:
    QString m_strText;
    QPlainTextEdit* m_edit;
};

class CFcfvDetailsSpcTest : public QDialog {
    Q_OBJECT
public:
    enum : int { kTemplateId = 349 };
    // The picture statics of the four rules, in the order of the results.
    static constexpr std::array<int, 4> kPictureIds{2553, 2534, 2535, 2536};

    CFcfvDetailsSpcTest(int rule1, int rule2, int rule3, int rule4, QWidget* parent = nullptr);

    int DoModal() { return exec(); }
    // The bitmap id a rule's result shows: 1 passed (132), 0 failed (134), anything else unknown (131).
    static int BitmapForResult(int result);
    int ShownBitmap(int rule) const { return m_shown.at(static_cast<std::size_t>(rule)); }
    QLabel* Picture(int rule) const { return m_pictures.at(static_cast<std::size_t>(rule)); }

private:
    std::array<int, 4> m_shown{};
    std::array<QLabel*, 4> m_pictures{};
};

class FCFVStiffnessPrompt : public QDialog {
    Q_OBJECT
public:
    enum : int { kTemplateId = 333, IDC_QUESTION = 2152, IDC_FAULT_CONFIGURATION = 2418, IDC_HOLD_LAST_VALUE = 2419 };
    // Results: "Fault Configuration" 3, "Hold Last Value" 1, "Exit" or Esc IDCANCEL.
    enum : int { kFaultConfiguration = 3, kHoldLastValue = 1 };

    explicit FCFVStiffnessPrompt(QWidget* parent = nullptr);

    // Loads the question (string 117), then runs the dialog.
    int DoModal();
    QString Question() const { return m_strQuestion; }

private:
    QString m_strQuestion;
    QLabel* m_question;
};

}  // namespace quazle
