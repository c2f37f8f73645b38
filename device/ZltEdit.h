// A stand-in for the value controls of the wizard: the part of them that the group layer uses. A value control
// remembers the value it showed, marks itself modified when the user changes that value, and can restore it or
// take the current value as the new stored one. The wizard's own controls replace this edit.
#pragma once

#include <QLineEdit>
#include <QString>

namespace quazle {

// The mix-in every value control carries, so the group layer can ask any of them whether it was modified.
class ZltControl {
public:
    virtual ~ZltControl() = default;

    // Marks the control modified. Returns false, as the controls always have.
    virtual bool SetModified(bool force = false);
    // Clears the mark; with store set, the current value becomes the stored value. Returns true.
    virtual bool ClearModified(bool store);
    virtual bool IsModified() const { return m_bModified; }
    // Remembers the current value as the stored value.
    virtual bool StoreValue() = 0;
    // Puts the stored value back and clears the mark.
    virtual void RestoreValue() = 0;

protected:
    bool m_bModified = false;
};

// The value text of an edit control: what the group layer writes when the edit is modified. Every edit control
// carries it, whichever layer defines the control, so the group helper finds the wizard's edits as well as these.
class ZltEditText {
public:
    virtual ~ZltEditText() = default;
    virtual QString GetText() const = 0;
};

// An edit with a control id, marked modified when the user's typing makes its text differ from the stored text.
class ZltEdit : public QLineEdit, public ZltControl, public ZltEditText {
    Q_OBJECT
public:
    explicit ZltEdit(int controlId, QWidget* parent = nullptr);

    // The text the group layer writes.
    QString GetText() const override { return text(); }
    // Shows a value from the device and stores it (not a user change, so no mark).
    void SetValueText(const QString& value);

    bool StoreValue() override;
    void RestoreValue() override;

    const QString& storedText() const { return m_storedText; }

private:
    void onUserEdit(const QString& text);

    QString m_storedText;
};

}  // namespace quazle
