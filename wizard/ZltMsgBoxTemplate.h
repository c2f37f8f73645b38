// The programs' message box: the system's button sets and more (Continue/Abort, Skip/Skip All/Cancel, Ignore/Ignore
// All/Cancel, Continue/Cancel, Yes to All, No to All), an optional "don't ... again" check box whose state comes
// back in the result, captions from the string table, and a box that sizes itself to its text. Every message box of
// the program reaches it through the prompt service (ZltMessageBox in common/ZltUtility.h), so tests script the
// answers; QuazlePromptService is the service that shows it.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/ZltUtility.h"
#include "platform/Prompts.h"
#include "platform/WinTypes.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace quazle {

// Further type bits of the programs' boxes (MB_SYSTEMMODAL is common/ZltUtility.h's).
using zlt::MB_SYSTEMMODAL;
// Set on the windows that ask the user something: they take input even while the program is busy.
inline constexpr const char* kPromptWindowProperty = "zltPromptWindow";
inline constexpr std::uint32_t MB_CANCELTRYCONTINUE = 0x6;
inline constexpr std::uint32_t ZLTMB_CONTINUEABORT = 0x7;
inline constexpr std::uint32_t ZLTMB_SKIPSKIPALLCANCEL = 0x8;
inline constexpr std::uint32_t ZLTMB_IGNOREIGNOREALLCANCEL = 0x9;
inline constexpr std::uint32_t ZLTMB_CONTINUECANCEL = 0xA;
inline constexpr std::uint32_t MB_USERICON = 0x80;
inline constexpr std::uint32_t MB_DEFBUTTON4 = 0x300;
inline constexpr std::uint32_t MB_HELP = 0x4000;
inline constexpr std::uint32_t MB_TOPMOST = 0x40000;
inline constexpr std::uint32_t ZLTMB_DONOTASKAGAIN = 0x01000000;
inline constexpr std::uint32_t ZLTMB_DONOTTELLAGAIN = 0x02000000;
inline constexpr std::uint32_t ZLTMB_DONOTSHOWAGAIN = 0x04000000;
inline constexpr std::uint32_t ZLTMB_YESTOALL = 0x08000000;
inline constexpr std::uint32_t ZLTMB_NOTOALL = 0x10000000;
inline constexpr std::uint32_t ZLTMB_NOSOUND = 0x40000000;
// Further results and control ids.
enum : int {
    IDCLOSE = 8,
    IDTRYAGAIN = 10,
    IDCONTINUE = 11,
    IDSKIP = 14,
    IDSKIPALL = 15,
    IDIGNOREALL = 16,
    IDYESTOALL = 19,
    IDNOTOALL = 20,
    IDHELP_BUTTON = 300,
    IDC_MSGBOX_ICON = 1000,
    IDC_MSGBOX_TEXT = 1001,
    IDC_MSGBOX_CHECK = 5555,
};
inline constexpr int IDI_USER_ICON = 133;
// The most text a box keeps.
inline constexpr int kMsgBoxMaxText = 65535;

class ZltMsgBoxTemplate {
public:
    struct Button {
        int id;
        QString caption;
    };
    // Option bits: the check box's kind (1, 2, 4) and what Esc does.
    enum : unsigned { OPT_CHECK_ASK = 1, OPT_CHECK_TELL = 2, OPT_CHECK_SHOW = 4, OPT_ESC_CANCEL = 8, OPT_ESC_OK = 16 };

    // Lays out the whole box; nothing is shown yet. userIcon: the program's icon id for MB_USERICON (or 0).
    ZltMsgBoxTemplate(zlt::HWND parent, const QString& text, const QString& caption, std::uint32_t type,
                      int userIcon = 0);
    virtual ~ZltMsgBoxTemplate();
    ZltMsgBoxTemplate(const ZltMsgBoxTemplate&) = delete;
    ZltMsgBoxTemplate& operator=(const ZltMsgBoxTemplate&) = delete;

    // Runs the box modally; returns the result (button id, with the check box's bit when it was checked).
    int Display();

    // What the layout made.
    const std::vector<Button>& buttons() const { return m_buttons; }
    int defaultButtonId() const { return m_defaultId; }
    unsigned options() const { return m_options; }
    // The check box's bit (0x01000000 ...), 0 without one.
    std::uint32_t checkBoxBit() const;
    QString checkBoxCaption() const;
    QString text() const { return m_text; }
    QString caption() const { return m_caption; }
    bool hasIcon() const { return m_hasIcon; }
    QRect buttonRect(int id) const;
    QSize dialogSize() const;
    // The dialog (exists from construction); its buttons carry their ids as control ids.
    QDialog* dialog() const;
    QPushButton* button(int id) const;
    QCheckBox* checkBox() const { return m_checkBox; }
    QLabel* textLabel() const { return m_textLabel; }

    // The buttons of a type, left to right, before Help.
    static std::vector<int> ButtonIds(std::uint32_t type);
    // The caption of a button id: its string-table text (9001 ...), else the built-in one.
    static QString ButtonCaption(int id);

private:
    class Dialog;
    void layout(zlt::HWND parent, std::uint32_t type, int userIcon);
    void onCommand(int id);

    QString m_text;
    QString m_caption;
    std::uint32_t m_type;
    std::vector<Button> m_buttons;
    int m_defaultId = 1;
    unsigned m_options = 0;
    bool m_hasIcon = false;
    std::unique_ptr<Dialog> m_dialog;
    QCheckBox* m_checkBox = nullptr;
    QLabel* m_textLabel = nullptr;
};

// The test program's message box with a text or a string id as text and caption. A missing caption becomes the
// brand; the type's hand icon with MB_SYSTEMMODAL shows the platform's own box instead.
int ZltMessageBoxId(zlt::HWND parent, unsigned textId, unsigned captionId, std::uint32_t type);

// The sound a box makes before it shows, by its icon bits (type & 0xF0). SetMessageBeep replaces it (tests; GUI
// thread only); an empty function restores the system's.
void MessageBeep(std::uint32_t iconBits);
void SetMessageBeep(std::function<void(std::uint32_t)> sound);

// Shows boxes as ZltMsgBoxTemplate dialogs on the GUI thread (from any thread). Without a display nobody could answer:
// the box is logged and answered with its default button.
class QuazlePromptService : public zlt::PromptService {
public:
    int show(const zlt::PromptRequest& request) override;
    // The box for one request, on the GUI thread.
    static int runBox(const zlt::PromptRequest& request);
};

}  // namespace quazle
