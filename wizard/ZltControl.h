// The framework's value controls: an edit, a button and an on/off picture that remember the value a device
// parameter had when shown, mark themselves (yellow) when the user changes it, and can restore or re-store it.
// Their mix-in extends the group layer's view of a value control (device/ZltEdit.h), so the group layer can ask
// them whether they were modified and restore them. The wizard pages themselves use plain controls.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QString>

#include "device/ZltEdit.h"
#include "platform/HResult.h"
#include "platform/WinTypes.h"
#include "wizard/CTabCtrlEx.h"

namespace quazle::ui {

// The mix-in's own SetValueText: nothing shown.
inline constexpr zlt::HRESULT ZLTPRO_E_NOT_IMPLEMENTED = static_cast<zlt::HRESULT>(0xE1000221);
// Messages the page base sends to every value control: refresh (an edit empties itself) and clear the mark.
inline constexpr zlt::UINT WM_ZLT_REFRESH = 0x401;
inline constexpr zlt::UINT WM_ZLT_CLEAR_MODIFIED = 0x402;

class ZltControl : public quazle::ZltControl {
public:
    static constexpr COLORREF kModifiedColour = 0x0000FFFF;  // yellow

    ~ZltControl() override = default;

    virtual bool GetEnableState() const { return m_enableState; }
    virtual void SetEnableState(bool on) { m_enableState = on; }
    // Marks the control when it is bound, not yet marked (or forced) and the change is the user's (or forced).
    bool SetModified(bool force = false) override;
    // Not bound: false. Not marked: true. Otherwise clears the mark, stores the value when asked, redraws.
    bool ClearModified(bool store) override;
    bool IsModified() const override { return m_bModified; }
    virtual zlt::HRESULT SetValueText(const QString& text);
    virtual bool DiffersFrom(const QString& text) const = 0;
    // While the change is the user's: marks when the value differs from the stored one, else clears the mark.
    virtual bool UpdateModified();
    virtual bool IsChanged() const = 0;
    // Background when not marked; 0 means the default colours.
    virtual COLORREF GetNormalColor() const { return 0; }

    // Message handling shared by the edit and the button (WM_ZLT_REFRESH, WM_ZLT_CLEAR_MODIFIED).
    virtual void OnControlMessage(zlt::UINT msg);

    bool IsInitialised() const { return m_initialised; }
    bool IsUserChange() const { return m_userChange; }
    COLORREF CurrentColour() const { return m_currentColour; }

protected:
    // Binds to the widget: from now on the control acts. Called by the widget class at the end of its constructor.
    void Bind(QWidget* widget);
    // Applies the colour of the current state and redraws.
    void Redraw();

    bool m_userChange = false;
    QWidget* m_pOwner = nullptr;

private:
    bool m_initialised = false;
    bool m_enableState = false;
    COLORREF m_modifiedColour = kModifiedColour;
    COLORREF m_currentColour = 0;
};

class ZltEdit : public QLineEdit, public ZltControl, public quazle::ZltEditText {
    Q_OBJECT
public:
    static constexpr int kMaxStoredChars = 2049;

    explicit ZltEdit(int controlId, QWidget* parent = nullptr);

    zlt::HRESULT SetValueText(const QString& text) override;
    // Cuts the stored text at 2049 characters; false when it was that long.
    bool StoreValue() override;
    void RestoreValue() override;
    bool DiffersFrom(const QString& text) const override;
    bool IsChanged() const override;
    void OnControlMessage(zlt::UINT msg) override;

    void SetDisplayText(const QString& text);
    void ClearDisplayText();
    // The display text while it is on, else the edit's text.
    QString GetText() const override;
    const QString& StoredText() const { return m_stored; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void OnChange();

    QString m_stored;
    QString m_displayText;
    bool m_displayOn = false;
    bool m_storePending = true;
};

class ZltButton : public QPushButton, public ZltControl {
    Q_OBJECT
public:
    // toggle: a click flips the check state and is not a change of the value.
    ZltButton(int controlId, bool toggle, QWidget* parent = nullptr);

    zlt::HRESULT SetValueText(const QString& text) override;
    bool StoreValue() override;
    void RestoreValue() override;
    bool DiffersFrom(const QString& text) const override;
    bool IsChanged() const override;
    COLORREF GetNormalColor() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnClicked();

    bool m_toggle;
    bool m_stored = false;
};

class ZltOnOffPic : public QLabel, public ZltControl {
    Q_OBJECT
public:
    enum ImageState { On = 1, Off = 0, NoValue = 2 };

    ZltOnOffPic(int controlId, int polarity, QWidget* parent = nullptr);

    // Empty text or a disabled control: bitmap 131 (no value); number 1 with polarity 1, or another number with
    // another polarity: 133; otherwise 132.
    zlt::HRESULT SetValueText(const QString& text) override;
    bool StoreValue() override { return false; }
    void RestoreValue() override {}
    bool DiffersFrom(const QString&) const override { return true; }
    bool IsChanged() const override { return false; }
    // 1 while bitmap 132 is shown, 0 while 133 is shown, else 2.
    int GetImageState() const { return m_shown == 132 ? On : m_shown == 133 ? Off : NoValue; }
    int ShownBitmap() const { return m_shown; }

private:
    int m_polarity;
    int m_shown = 0;
};

// When the widget is a ZltEdit, stores its value-control part in out. Always false: callers test out.
bool GetZltEditControl(QWidget* window, ZltControl*& out);
// Enables or disables the widget; a ZltEdit being disabled first gets its stored value back.
void EnableZltControl(bool enable, QWidget* window);
// The framework's pictures 131 (no value), 132 and 133.
QPixmap LoadOnOffBitmap(int id);

}  // namespace quazle::ui
