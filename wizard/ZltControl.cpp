/*
 * Tracks whether the user has changed a value and colours the control while it differs from the
 * stored one. The mix-in holds the mark and the flag for a user's change, while each widget class
 * supplies the stored value and the comparison. In an edit, gaining focus stores the text, a key
 * press raises the flag, and the text change that follows marks or clears the control. Losing
 * focus lowers the flag, so text set by the program later leaves the mark alone.
 */
#include "wizard/ZltControl.h"

#include <QKeyEvent>
#include <QPainter>

#include "platform/Messages.h"

using namespace zlt;

namespace quazle::ui {

namespace {
// A COLORREF keeps red in its lowest byte: 0x0000FFFF gives red 255, green 255 and blue 0, which
// is yellow.
QColor toQColor(COLORREF c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The number a value text stands for (0 when it is none).
int textNumber(const QString& text) { return text.trimmed().toInt(); }
}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// ZltControl

void ZltControl::Bind(QWidget* widget) {
    // SetModified and ClearModified do nothing until this has run. It calls the virtual
    // GetNormalColor, so it belongs in the constructor of the class that overrides it.
    m_pOwner = widget;
    m_initialised = true;
    m_currentColour = GetNormalColor();
    Redraw();
}

bool ZltControl::SetModified(bool force) {
    if (!m_initialised) return false;
    // A control already marked is left alone unless forced. A forced call also marks it when the
    // change did not come from the user.
    if ((!m_bModified || force) && (m_userChange || force)) {
        m_bModified = true;
        m_currentColour = m_modifiedColour;
        Redraw();
    }
    return false;
}

bool ZltControl::ClearModified(bool store) {
    if (!m_initialised) return false;
    if (!m_bModified) return true;
    // Cleared before Redraw, which picks the colour by this flag.
    m_bModified = false;
    m_currentColour = GetNormalColor();
    if (store) StoreValue();
    Redraw();
    m_userChange = false;
    return true;
}

HRESULT ZltControl::SetValueText(const QString&) { return ZLTPRO_E_NOT_IMPLEMENTED; }

bool ZltControl::UpdateModified() {
    // With "12" stored, typing 3 gives "123" and marks the edit. Backspace brings "12" back, which
    // clears the mark and also lowers the user flag, so that call returns false.
    if (m_userChange) {
        if (IsChanged())
            SetModified(false);
        else
            ClearModified(true);
    }
    return m_userChange;
}

void ZltControl::OnControlMessage(UINT msg) {
    if (msg == WM_ZLT_CLEAR_MODIFIED) ClearModified(true);
}

void ZltControl::Redraw() {
    if (!m_pOwner) return;
    // The group layer reads the mark as a property of the control.
    m_pOwner->setProperty("modified", m_bModified);
    const COLORREF colour = m_bModified ? m_modifiedColour : GetNormalColor();
    // Starts from the parent's palette and not the control's own, so an earlier yellow disappears
    // when the normal colour is 0.
    QPalette palette = m_pOwner->parentWidget() ? m_pOwner->parentWidget()->palette() : QPalette();
    if (colour != 0) {
        palette.setColor(QPalette::Base, toQColor(colour));
        palette.setColor(QPalette::Button, toQColor(colour));
    }
    m_pOwner->setPalette(palette);
    m_pOwner->update();
}

// ---------------------------------------------------------------------------------------------------------------
// ZltEdit

ZltEdit::ZltEdit(int controlId, QWidget* parent) : QLineEdit(parent) {
    SetDlgCtrlID(this, controlId);
    connect(this, &QLineEdit::textChanged, this, &ZltEdit::OnChange);
    Bind(this);
}

HRESULT ZltEdit::SetValueText(const QString& text) {
    setText(text);
    return S_OK;
}

bool ZltEdit::StoreValue() {
    m_storePending = false;
    // A text of 2048 characters returns true. One of 2049 is still kept whole but returns false,
    // and one of 3000 is cut.
    m_stored = text().left(kMaxStoredChars);
    return text().size() < kMaxStoredChars;
}

void ZltEdit::RestoreValue() {
    // An edit that has never stored anything takes its present text as the stored value, so
    // restoring it does not empty it.
    if (m_storePending) StoreValue();
    setText(m_stored);
    ClearModified(true);
}

bool ZltEdit::DiffersFrom(const QString& value) const { return text().left(kMaxStoredChars) != value; }

// The live text is cut like the stored one. Otherwise a text of 3000 characters would differ from
// its own stored copy.
bool ZltEdit::IsChanged() const { return text().left(kMaxStoredChars) != m_stored; }

void ZltEdit::OnControlMessage(UINT msg) {
    if (msg == WM_ZLT_REFRESH) {
        clear();
        update();
        return;
    }
    ZltControl::OnControlMessage(msg);
}

void ZltEdit::SetDisplayText(const QString& value) {
    m_displayText = value;
    // The flag decides, not the text, so an empty display text also replaces the edit's text in
    // GetText.
    m_displayOn = true;
}

void ZltEdit::ClearDisplayText() { m_displayOn = false; }

QString ZltEdit::GetText() const { return m_displayOn ? m_displayText : text(); }

void ZltEdit::keyPressEvent(QKeyEvent* event) {
    // Raised before the base class handles the key, because textChanged fires inside that call and
    // OnChange needs the flag.
    m_userChange = true;
    QLineEdit::keyPressEvent(event);
}

void ZltEdit::focusInEvent(QFocusEvent* event) {
    // A marked edit keeps its older stored value, so leaving and coming back does not turn an
    // unfinished change into the value to restore.
    if (!IsModified()) StoreValue();
    QLineEdit::focusInEvent(event);
}

void ZltEdit::focusOutEvent(QFocusEvent* event) {
    m_userChange = false;
    QLineEdit::focusOutEvent(event);
}

void ZltEdit::OnChange() {
    if (isReadOnly() || !isEnabled()) return;
    UpdateModified();
}

// ---------------------------------------------------------------------------------------------------------------
// ZltButton

ZltButton::ZltButton(int controlId, bool toggle, QWidget* parent) : QPushButton(parent), m_toggle(toggle) {
    SetDlgCtrlID(this, controlId);
    setCheckable(true);
    connect(this, &QPushButton::clicked, this, &ZltButton::OnClicked);
    Bind(this);
}

HRESULT ZltButton::SetValueText(const QString& text) {
    if (m_toggle) setDown(true);
    // setChecked does not emit clicked, so a value set by the program does not pass through
    // OnClicked.
    setChecked(textNumber(text) == 1);
    return S_OK;
}

bool ZltButton::StoreValue() {
    m_stored = isChecked();
    return true;
}

void ZltButton::RestoreValue() {
    setChecked(m_stored);
    ClearModified(true);
}

bool ZltButton::DiffersFrom(const QString& text) const { return (textNumber(text) == 1) != isChecked(); }

bool ZltButton::IsChanged() const { return m_stored != isChecked(); }

COLORREF ZltButton::GetNormalColor() const {
    // Read from the application's palette, since the button's own palette is yellow while it is
    // marked.
    const QColor face = QPalette().color(QPalette::Button);
    return RGB(face.red(), face.green(), face.blue());
}

void ZltButton::mousePressEvent(QMouseEvent* event) {
    QPushButton::mousePressEvent(event);
    // The check state flips on release, so the state before the click is stored here. A second
    // click finds the button marked, keeps that value, and clears the mark by returning to it.
    if (!IsModified()) StoreValue();
}

void ZltButton::OnClicked() {
    if (m_toggle) {
        // The click already flipped the check state; the pushed look stays.
        setDown(true);
        return;
    }
    // Raised for this one comparison only, so later changes by the program are not taken for the
    // user's.
    m_userChange = true;
    UpdateModified();
    m_userChange = false;
}

// ---------------------------------------------------------------------------------------------------------------
// ZltOnOffPic

ZltOnOffPic::ZltOnOffPic(int controlId, int polarity, QWidget* parent) : QLabel(parent), m_polarity(polarity) {
    SetDlgCtrlID(this, controlId);
    Bind(this);
}

HRESULT ZltOnOffPic::SetValueText(const QString& text) {
    // With polarity 1, "1" shows 133 and "0" shows 132; with polarity 0 they swap. The enabled
    // state is read at this moment, so enabling the control later changes the picture only at the
    // next call.
    int bitmap = 132;
    if (text.isEmpty() || !isEnabled())
        bitmap = 131;
    else if ((textNumber(text) == 1) == (m_polarity == 1))
        bitmap = 133;
    m_shown = bitmap;
    setPixmap(LoadOnOffBitmap(bitmap));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------------------

bool GetZltEditControl(QWidget* window, ZltControl*& out) {
    // For any other widget out is left untouched, so the caller must set it to null beforehand.
    if (auto* edit = dynamic_cast<ZltEdit*>(window)) out = edit;
    return false;
}

void EnableZltControl(bool enable, QWidget* window) {
    if (!window) return;
    // Disabling an edit discards what the user typed since the value was stored; enabling restores
    // nothing.
    if (auto* edit = dynamic_cast<ZltEdit*>(window); edit && !enable) edit->RestoreValue();
    window->setEnabled(enable);
}

QPixmap LoadOnOffBitmap(int id) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pictures are drawn: green for 132, red for 133 and grey for every other id.
    const QColor fill = id == 132 ? QColor(0, 176, 0) : id == 133 ? QColor(208, 0, 0) : QColor(160, 160, 160);
    painter.setBrush(fill);
    painter.setPen(fill.darker());
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return pixmap;
}

}  // namespace quazle::ui
