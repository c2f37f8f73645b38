/*
 * Builds and runs message boxes whose buttons, icon, check box and default button all come from
 * the bits of one type value. The constructor computes the whole geometry by hand, and Display
 * then places the box and runs it modally. Button clicks, Esc and the close box all reach
 * onCommand, which alone decides whether the dialog ends and with what result. On top of this the
 * prompt service chooses between this box, the platform's own box and, where nothing can be shown,
 * a logged default answer. Calls from worker threads are carried over to the GUI thread.
 */
#include "wizard/ZltMsgBoxTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <cstdio>

#include "common/AppLog.h"
#include "common/ZltUtility.h"
#include "platform/Messages.h"
#include "platform/ScreenFit.h"
#include "platform/Strings.h"
#include "wizard/QuazleResources.h"

namespace quazle {

using namespace zlt;

namespace {

// The ampersand marks the shortcut letter. The "to All" and "All" captions use a later letter, so
// that "Y&es to All" does not compete with "&Yes" in the same box.
struct CaptionText {
    int id;
    unsigned stringId;
    const char* builtIn;
};

// Button ids and check-box bits with their string ids and built-in captions.
constexpr CaptionText kCaptions[] = {
    {IDOK, 9001, "OK"},
    {IDCANCEL, 9002, "Cancel"},
    {IDIGNORE, 9003, "&Ignore"},
    {IDRETRY, 9004, "&Retry"},
    {IDABORT, 9005, "&Abort"},
    {IDHELP_BUTTON, 9006, "&Help"},
    {IDYES, 9007, "&Yes"},
    {IDNO, 9008, "&No"},
    {IDCONTINUE, 9009, "&Continue"},
    {IDYESTOALL, 9013, "Y&es to All"},
    {IDNOTOALL, 9014, "N&o to All"},
    {IDTRYAGAIN, 9015, "&Try Again"},
    {IDIGNOREALL, 9017, "I&gnore All"},
    {IDSKIP, 9018, "&Skip"},
    {IDSKIPALL, 9019, "S&kip All"},
};

// The order matters: when a type carries several of these bits, layout takes the first match and
// ignores the rest.
constexpr struct {
    std::uint32_t bit;
    unsigned option;
    unsigned stringId;
    const char* builtIn;
} kCheckBoxes[] = {
    {ZLTMB_DONOTASKAGAIN, ZltMsgBoxTemplate::OPT_CHECK_ASK, 9010, "Don't ask me again"},
    {ZLTMB_DONOTTELLAGAIN, ZltMsgBoxTemplate::OPT_CHECK_TELL, 9011, "Don't tell me again"},
    {ZLTMB_DONOTSHOWAGAIN, ZltMsgBoxTemplate::OPT_CHECK_SHOW, 9012, "Don't show again"},
};

constexpr int kButtonWidth = 90;
// Room a window manager's title bar takes for its icon and buttons besides the caption.
constexpr int kTitleBarReserve = 120;
constexpr int kButtonHeight = 26;
constexpr int kButtonGap = 6;

QString stringOr(unsigned id, const char* builtIn) {
    const QString text = LoadString(id);
    // The limit of 99 characters applies to the loaded string and the built-in one alike.
    return (text.isEmpty() ? QString::fromUtf8(builtIn) : text).left(99);
}

QIcon systemIcon(std::uint32_t iconBits) {
    QStyle* style = QApplication::style();
    switch (iconBits) {
        case MB_ICONHAND:
            return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case MB_ICONQUESTION:
            return style->standardIcon(QStyle::SP_MessageBoxQuestion);
        case MB_ICONINFORMATION:
            return style->standardIcon(QStyle::SP_MessageBoxInformation);
        // Also catches icon bits that match none of the cases above.
        default:
            return style->standardIcon(QStyle::SP_MessageBoxWarning);
    }
}

}  // namespace

// The dialog: Esc and the close box go through reject(), which follows the box's Esc rule.
class ZltMsgBoxTemplate::Dialog : public QDialog {
public:
    explicit Dialog(ZltMsgBoxTemplate& box, QWidget* owner) : QDialog(owner), m_box(box) {}
    // The base reject() is not called, so a box without an Esc rule simply stays open.
    void reject() override { m_box.onCommand(IDCANCEL); }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignored so that Qt does not close the window itself; only done(), called from onCommand,
        // ends the box.
        event->ignore();
        reject();
    }

private:
    ZltMsgBoxTemplate& m_box;
};

// The order of the ids is the order of the buttons from left to right, and the default button's
// number in the type counts along it.
std::vector<int> ZltMsgBoxTemplate::ButtonIds(std::uint32_t type) {
    const bool yesToAll = type & ZLTMB_YESTOALL;
    const bool noToAll = type & ZLTMB_NOTOALL;
    // The two "to All" bits count only for the Yes/No kinds. Yes/No/Cancel with ZLTMB_YESTOALL
    // gives Yes, Yes to All, No, Cancel.
    const auto yesNo = [&](bool withCancel) {
        std::vector<int> ids{IDYES};
        if (yesToAll) ids.push_back(IDYESTOALL);
        ids.push_back(IDNO);
        if (noToAll) ids.push_back(IDNOTOALL);
        if (withCancel) ids.push_back(IDCANCEL);
        return ids;
    };
    switch (type & 0x0F) {
        case MB_OK:
            return {IDOK};
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return yesNo(true);
        case MB_YESNO:
            return yesNo(false);
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE:
            return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        case ZLTMB_CONTINUEABORT:
            return {IDCONTINUE, IDABORT};
        case ZLTMB_SKIPSKIPALLCANCEL:
            return {IDSKIP, IDSKIPALL, IDCANCEL};
        case ZLTMB_IGNOREIGNOREALLCANCEL:
            return {IDIGNORE, IDIGNOREALL, IDCANCEL};
        case ZLTMB_CONTINUECANCEL:
            return {IDCONTINUE, IDCANCEL};
        // An unknown kind still gets a button, so the box can be answered.
        default:
            return {IDOK};
    }
}

QString ZltMsgBoxTemplate::ButtonCaption(int id) {
    for (const CaptionText& c : kCaptions)
        if (c.id == id) return stringOr(c.stringId, c.builtIn);
    // An id without an entry gets an empty caption.
    return {};
}

ZltMsgBoxTemplate::ZltMsgBoxTemplate(HWND parent, const QString& text, const QString& caption, std::uint32_t type,
                                     int userIcon)
    : m_text(text.left(kMsgBoxMaxText)), m_caption(caption.left(kMsgBoxMaxText)), m_type(type) {
    layout(parent, type, userIcon);
}

ZltMsgBoxTemplate::~ZltMsgBoxTemplate() = default;

std::uint32_t ZltMsgBoxTemplate::checkBoxBit() const {
    // Reads the options and not the type, so it names the one check box layout chose, even if the
    // type asked for several.
    for (const auto& c : kCheckBoxes)
        if (m_options & c.option) return c.bit;
    return 0;
}

QString ZltMsgBoxTemplate::checkBoxCaption() const { return m_checkBox ? m_checkBox->text() : QString(); }

QPushButton* ZltMsgBoxTemplate::button(int id) const {
    // Null when the box has no button with this id; buttonRect turns that into an empty rectangle.
    return qobject_cast<QPushButton*>(findChildById(m_dialog.get(), id));
}

QRect ZltMsgBoxTemplate::buttonRect(int id) const {
    const QPushButton* b = button(id);
    return b ? b->geometry() : QRect();
}

QSize ZltMsgBoxTemplate::dialogSize() const { return m_dialog->size(); }

QDialog* ZltMsgBoxTemplate::dialog() const { return m_dialog.get(); }

// Sizes are settled in a fixed order: the text, then the icon beside it, the button row, the
// caption and the check box. Each step may only enlarge dialogRect, and the window gets its fixed
// size once all are done.
void ZltMsgBoxTemplate::layout(HWND parent, std::uint32_t type, int userIcon) {
    // The owner: the given window, else the active window of the thread, else none.
    QWidget* owner = qobject_cast<QWidget*>(windowObject(parent));
    if (!owner) owner = QApplication::activeWindow();
    m_dialog = std::make_unique<Dialog>(*this, owner);
    QDialog& dlg = *m_dialog;
    dlg.setWindowTitle(m_caption);
    dlg.setModal(true);
    dlg.setProperty(kPromptWindowProperty, true);
    const QFont font = QApplication::font("QMessageBox");
    dlg.setFont(font);
    const QFontMetrics metrics(font);

    // Which Esc rule and which check box.
    std::vector<int> ids = ButtonIds(type);
    for (int id : ids)
        if (id == IDCANCEL) m_options |= OPT_ESC_CANCEL;
    // A box with only OK has no Cancel button, so Esc is made to answer OK.
    if ((type & 0x0F) == MB_OK) m_options |= OPT_ESC_OK;
    for (const auto& c : kCheckBoxes)
        if (type & c.bit) {
            m_options |= c.option;
            break;
        }
    // Added after the Esc rules are set. It becomes the rightmost button and counts in the row's
    // width and in the default number.
    if (type & MB_HELP) ids.push_back(IDHELP_BUTTON);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->geometry().width() : 1024;
    const int iconSize = dlg.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    const std::uint32_t iconBits = type & 0xF0;
    // A screen 1920 wide gives 1060 pixels for the text; a standard icon of 48 pixels takes 64 of
    // them and leaves 996.
    int limit = screenWidth / 2 + 100;
    if (iconBits) limit -= iconSize + 16;

    // The text, measured in the width limit (the whole text, however long).
    const QRect measured =
        metrics.boundingRect(QRect(0, 0, limit, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_text);
    // A text measured at 200 by 30 gets a rectangle of 212 by 35 at (16, 16), and dialogRect
    // starts at 228 by 51. QRect's right and bottom are the last pixels inside, hence the + 1
    // there.
    QRect textRect(16, 16, measured.width() + 28 - 16, measured.height() + 21 - 16);
    // A text taller than the screen scrolls in its place: the buttons under it stay on the screen. Besides the text
    // the box takes its margins, the button row and the check box.
    const int screenRoom =
        screen ? screen->availableGeometry().height() - kAssumedWindowFrame.top() - kAssumedWindowFrame.bottom() : 728;
    // With 728 pixels of room the text may take 640. On a very low screen it still gets three
    // lines.
    const int textRoom = std::max(screenRoom - (16 + 10 + 62), 3 * metrics.height());
    const bool scrolled = textRect.height() > textRoom;
    if (scrolled) {
        textRect.setHeight(textRoom);
        // Widened by the scroll bar, so that the text keeps the width it was measured for and
        // wraps the same way.
        textRect.setWidth(textRect.width() + dlg.style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
    }
    QRect dialogRect(0, 0, textRect.right() + 1, textRect.bottom() + 1);
    int iconBottom = 0;

    QIcon icon;
    if (type & MB_USERICON) {
        // The user icon wins over the standard icon bits; a userIcon of 0 selects the default
        // resource.
        icon = ResourceIcon(userIcon ? userIcon : IDI_USER_ICON);
        m_hasIcon = true;  // the control stays (empty) when the icon cannot be loaded
    } else if (iconBits) {
        icon = systemIcon(iconBits);
        m_hasIcon = true;
    }
    if (m_hasIcon) {
        auto* iconLabel = new QLabel(&dlg);
        SetDlgCtrlID(iconLabel, IDC_MSGBOX_ICON);
        iconLabel->setGeometry(8, 8, iconSize + 2, iconSize + 2);
        if (!icon.isNull()) iconLabel->setPixmap(icon.pixmap(iconSize, iconSize));
        // The text moves right to make room for the icon, and the box grows with it.
        textRect.translate(iconSize + 8, 0);
        dialogRect.setRight(textRect.right() + 8);
        iconBottom = 8 + iconSize + 2;
    }
    m_textLabel = new QLabel(m_text, &dlg);
    SetDlgCtrlID(m_textLabel, IDC_MSGBOX_TEXT);
    // Keeps Qt from reading markup in a message, so that tags in a text appear as typed.
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setWordWrap(true);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (scrolled) {
        auto* scroller = new QScrollArea(&dlg);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->setWidgetResizable(true);
        // The scroll area takes the label over as its child, so the geometry is set on the scroll
        // area and not on the label.
        scroller->setWidget(m_textLabel);
        scroller->setGeometry(textRect);
    } else {
        m_textLabel->setGeometry(textRect);
    }

    // The button row, centred under the text and icon.
    const int n = static_cast<int>(ids.size());
    // The row goes below whichever reaches lower. A 32 pixel icon ends at 42, so beside a text
    // ending at 37 the row starts at 52.
    const int rowTop = std::max(textRect.bottom() + 1, iconBottom) + 10;
    // Three buttons take 3 * 90 + 2 * 6 = 282 pixels, so the box is at least 314 wide and the row
    // starts at x = 16 or further right.
    const int rowWidth = kButtonWidth * n + kButtonGap * (n - 1);
    dialogRect.setBottom(rowTop + 38 - 1);
    if (dialogRect.width() < rowWidth + 32) dialogRect.setWidth(rowWidth + 32);
    // Wide enough that the title bar shows the whole caption (in a bold face, as title bars often draw it) beside the
    // window manager's icon and buttons: a short text must not leave the program's name cut in the middle.
    QFont titleFont = dlg.font();
    titleFont.setBold(true);
    const int captionWidth = QFontMetrics(titleFont).horizontalAdvance(m_caption) + kTitleBarReserve;
    if (dialogRect.width() < captionWidth) dialogRect.setWidth(captionWidth);
    // The type holds the default button counted from zero: 0x100 means the second. A number above
    // 6 or beyond the last button falls back to the first.
    int defaultNumber = static_cast<int>((type & 0xF00) >> 8) + 1;
    if (defaultNumber > 6 || defaultNumber > n) defaultNumber = 1;

    int x = (dialogRect.width() - rowWidth) / 2;
    for (int i = 0; i < n; ++i, x += kButtonWidth + kButtonGap) {
        const int id = ids[i];
        auto* b = new QPushButton(ButtonCaption(id), &dlg);
        SetDlgCtrlID(b, id);
        b->setGeometry(x, rowTop, kButtonWidth, kButtonHeight);
        // With auto-default on, QDialog would make whichever button has the focus the default one.
        // Off, Enter stays with the button chosen below.
        b->setAutoDefault(false);
        if (i + 1 == defaultNumber) {
            b->setDefault(true);
            m_defaultId = id;
        }
        // The id is captured by value for each button. The dialog is the connection's context, so
        // the connection ends with it.
        QObject::connect(b, &QPushButton::clicked, &dlg, [this, id] { onCommand(id); });
        m_buttons.push_back({id, b->text()});
    }

    if (const std::uint32_t bit = checkBoxBit()) {
        QString text;
        for (const auto& c : kCheckBoxes)
            if (c.bit == bit) text = stringOr(c.stringId, c.builtIn);
        m_checkBox = new QCheckBox(text, &dlg);
        SetDlgCtrlID(m_checkBox, IDC_MSGBOX_CHECK);
        const int w = metrics.horizontalAdvance(text) + 24;
        // A third is added as spare room. A caption 120 wide gives w = 144 and a = 192, so the box
        // becomes at least 209 wide.
        const int a = w + w / 3;
        m_checkBox->setGeometry(17, rowTop + 38, a, 16);
        m_checkBox->setChecked(false);
        // Adds 24 pixels under the button row: 16 for the check box and 8 below it.
        dialogRect.setBottom(rowTop + 62 - 1);
        if (dialogRect.width() < 17 + a) dialogRect.setWidth(17 + a);
    }

    dlg.setFixedSize(dialogRect.size());
    keepOnScreen(&dlg);
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    // The close box only where Esc ends the box.
    if (m_options & (OPT_ESC_CANCEL | OPT_ESC_OK)) flags |= Qt::WindowCloseButtonHint;
    if (type & (MB_TOPMOST | MB_SETFOREGROUND)) flags |= Qt::WindowStaysOnTopHint;
    // Flags and modality are set while the dialog is still hidden: setWindowFlags hides a visible
    // window, and a change of modality takes effect only when the window is next shown.
    dlg.setWindowFlags(flags);
    if (type & MB_SYSTEMMODAL) dlg.setWindowModality(Qt::ApplicationModal);
    if (QPushButton* def = button(m_defaultId)) def->setFocus();
}

void ZltMsgBoxTemplate::onCommand(int id) {
    if (id == IDHELP_BUTTON) {
        // The contents of the program showing the box; the box stays open.
        OpenHelp(0,
                 zlt::selectedStringTable() == zlt::StringTableId::Scheduler ? HelpBook::Scheduler : HelpBook::Quazle);
        return;
    }
    // The Cancel button and Esc share this branch. Their result is a bare id, so a ticked check
    // box is not reported with them.
    if (id == IDCANCEL) {
        if (m_options & OPT_ESC_CANCEL)
            m_dialog->done(IDCANCEL);
        else if (m_options & OPT_ESC_OK)
            m_dialog->done(IDOK);
        return;
    }
    int result = id;
    // The check box bit is merged into the button id, so a ticked Yes returns IDYES with that bit
    // set. The caller has to mask the bit off before comparing ids.
    if (m_checkBox && m_checkBox->isChecked()) result |= static_cast<int>(checkBoxBit());
    m_dialog->done(result);
}

int ZltMsgBoxTemplate::Display() {
    QDialog& dlg = *m_dialog;
    // Without a visible owner the position is left as it was set before.
    if (QWidget* owner = dlg.parentWidget(); owner && owner->isVisible())
        dlg.move(owner->frameGeometry().center() - dlg.rect().center());
    if (m_type & MB_SETFOREGROUND) {
        dlg.raise();
        dlg.activateWindow();
    }
    // Queued, so that it runs inside exec()'s event loop, when the window is already being shown.
    if (QPushButton* def = button(m_defaultId)) QMetaObject::invokeMethod(def, "setFocus", Qt::QueuedConnection);
    return dlg.exec();
}

// ---- the program's boxes ----------------------------------------------------------------------------------

namespace {
// A static inside a function is built at first use, so the hook exists even if it is set during
// start-up.
std::function<void(std::uint32_t)>& beepHook() {
    static std::function<void(std::uint32_t)> hook;
    return hook;
}
}  // namespace

void MessageBeep(std::uint32_t iconBits) {
    // A hook replaces the system beep entirely; setting an empty function brings the beep back.
    if (beepHook())
        beepHook()(iconBits);
    else
        QApplication::beep();
}

void SetMessageBeep(std::function<void(std::uint32_t)> sound) { beepHook() = std::move(sound); }

int ZltMessageBoxId(HWND parent, unsigned textId, unsigned captionId, std::uint32_t type) {
    // A caption id of 0 means no caption and is not looked up.
    return ZltMessageBox(parent, LoadString(textId), captionId ? LoadString(captionId) : QString(), type);
}

int QuazlePromptService::runBox(const PromptRequest& request) {
    // The hand icon with system-modal is the platform's own box.
    if ((request.type & MB_ICONHAND) && (request.type & MB_SYSTEMMODAL)) return runSystemMessageBox(request);
    ZltMsgBoxTemplate box(request.owner, request.text, request.caption, request.type,
                          (request.type & MB_USERICON) ? IDI_USER_ICON : 0);
    // Sounded before Display, which does not return until the box is answered.
    if (!(request.type & ZLTMB_NOSOUND)) MessageBeep(request.type & 0xF0);
    return box.Display();
}

int QuazlePromptService::show(const PromptRequest& request) {
    // Checked first, because without a display a box could never be answered. The caller gets the
    // default for its type, and the text goes to both the log and stderr.
    if (!canShowPrompts()) {
        const int answer = defaultAnswer(request.type);
        WriteLog(GetAppLog(), LOG_ERROR, "Message box without a display: [%s] %s (answered %d)", request.caption,
                 request.text, answer);
        std::fprintf(stderr, "Message box without a display: [%s] %s (answered %d)\n",
                     request.caption.toLocal8Bit().constData(), request.text.toLocal8Bit().constData(), answer);
        return answer;
    }
    // From a worker: the box runs on the GUI thread while this thread waits.
    const auto answer = callOnThread(QCoreApplication::instance()->thread(),
                                     [request] { return static_cast<LRESULT>(runBox(request)); });
    // No answer came back from the GUI thread when this is empty, so the caller gets the same
    // default as without a display.
    return answer ? static_cast<int>(*answer) : defaultAnswer(request.type);
}

}  // namespace quazle
