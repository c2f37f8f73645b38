/*
 * Keeps an edit's modified mark in step with its text: the mark is set while the user's text
 * differs from the stored one and goes when typing brings it back.
 */
#include "device/ZltEdit.h"

#include "platform/Messages.h"

namespace quazle {

bool ZltControl::SetModified(bool /*force*/) {
    m_bModified = true;
    return false;
}

bool ZltControl::ClearModified(bool store) {
    // With no mark set, nothing is stored even when store is true; the stored value stays as it
    // was.
    if (!m_bModified) return true;
    m_bModified = false;
    if (store) StoreValue();
    return true;
}

ZltEdit::ZltEdit(int controlId, QWidget* parent) : QLineEdit(parent) {
    zlt::SetDlgCtrlID(this, controlId);
    // textEdited fires for the user's changes only, never for setText.
    connect(this, &QLineEdit::textEdited, this, &ZltEdit::onUserEdit);
}

void ZltEdit::SetValueText(const QString& value) {
    setText(value);
    m_storedText = value;
    m_bModified = false;
}

bool ZltEdit::StoreValue() {
    m_storedText = text();
    return true;
}

void ZltEdit::RestoreValue() {
    setText(m_storedText);
    ClearModified(true);
}

void ZltEdit::onUserEdit(const QString& text) {
    if (isReadOnly() || !isEnabled()) return;
    if (text != m_storedText)
        SetModified(false);
    else
        ClearModified(true);
}

}  // namespace quazle
