// Helpers both programs share: number text for display and for the device in the user's locale, database values
// as text, the edit-field exchange wrappers that tolerate empty fields, the text-length check, the program's
// message box, and small text and file helpers. Functions that log write one DEBUG line to the application log.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace zlt {

// The programs' version, reported for their files.
inline constexpr std::uint16_t kProgramVersion[4] = {2, 4, 0, 0};

// ---- Number text -------------------------------------------------------------------------------------------

// Text of a value with a precision clamped to 0..8 (below 0: 5). Magnitudes from 1e-8 to 1e8 use "%#.*f";
// smaller ones (zero included) and larger ones use "%#.*g", or "%#.10g" when that would show an exponent.
// Localised, the text goes through GetLocaleFormatedString with the precision as digits.
QString DoubleToString(double value, int precision, bool localise);
// A C-notation number text ("-1234.5") in the user locale's notation with the given number of decimals: the
// locale's decimal separator, negative-number order and leading-zero setting, no thousand separators. Text that
// is not such a number, or a negative order outside 0..4, leaves the text as it was.
QString GetLocaleFormatedString(const QString& numberText, int digits);
// Removes the locale's thousand separators before the first decimal separator; text without a decimal
// separator is left as it is.
void RemoveDigitSeperator(QString& text);
// The text as the device takes it: no thousand separators, "." as decimal separator, and a leading "-" in place
// of the locale's own negative form.
QString GetWriteFormatString(const QString& numberText);
// The number a user typed: the whole text (blanks around it aside) in the user locale's notation, with thousand
// separators only where the locale puts them, or in the device form above. False for anything else, and for
// infinities and NaN, which no user types as a value.
bool ParseUserNumber(const QString& text, double* value);

// ---- Database value ----------------------------------------------------------------------------------------

// Type codes of a database value, as logged.
enum DBVariantType : long {
    DBVT_NULL = 0,
    DBVT_BOOL = 1,
    DBVT_UCHAR = 2,
    DBVT_SHORT = 3,
    DBVT_LONG = 4,
    DBVT_SINGLE = 5,
    DBVT_DOUBLE = 6,
    DBVT_DATE = 7,
    DBVT_STRING = 8,
    DBVT_BINARY = 9,
    DBVT_ASTRING = 10,
    DBVT_WSTRING = 11,
};
DBVariantType DBValueType(const QVariant& value);
// "1"/"0", the character, "%d", "%ld", "%f", "%e", "M/D/YYYY h:m:s", the text itself; empty for null and binary.
QString DBValueToString(const QVariant& value);

// ---- Text and file helpers ---------------------------------------------------------------------------------

void TrimTrailingWhitespace(QString& text);
// The part after the last "."; the whole text when there is none.
QString GetExtension(const QString& text);
QString PrefixIfNotEmpty(const QString& text, const QString& prefix);
// The part between the second and the third "." (to the end when there is no third); empty with fewer than two.
QString GetThirdDottedField(const QString& text);
// The text in the system's narrow encoding into *out. False, with *out emptied, when a character has no narrow form
// or the narrow text would be longer than maxBytes: a shortened text (a device command) would be another text.
bool ConvertToMultiByte(const QString& text, QByteArray* out, qsizetype maxBytes);
// Reply timeout in ms for a serial speed in bit/s.
int GetTimeoutForBaudRate(int baudRate);
// Formats value into out (length bytes, terminator included). False, with out emptied, when length is less than
// the format's length + 10 or the text does not fit.
bool FormatIntBounded(char* out, std::size_t length, const char* format, int value);
// The version of a file: this build's version for the running program's own file; false, outputs untouched, for
// any other file (none carries a version here) and for a missing one.
bool GetFileVersion(const QString& path, std::uint16_t* major, std::uint16_t* minor, std::uint16_t* build,
                    std::uint16_t* revision);

// ---- Message boxes -----------------------------------------------------------------------------------------

// Message box flags beyond those of platform/Prompts.h. MB_NOSOUND is the programs' own bit: the box makes no
// sound before it shows.
inline constexpr std::uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr std::uint32_t MB_NOSOUND = 0x40000000;

// The scheduler's title as its main dialog and its boxes show it (the executable's name means nothing to a user).
inline constexpr const char* kSchedulerAppTitle = "Quazle Scheduler v2.4";

// The program's message box, safe from any thread (a worker's box runs on the GUI thread through the prompt
// service). An empty caption becomes the test program's brand ("Quazle", or "Quazlemark" for the later test
// generation), or in the scheduler (its string table selected) the scheduler's title. Returns the button chosen
// (IDOK, IDYES, ...).
int ZltMessageBox(HWND parent, const QString& text, const QString& caption, std::uint32_t type);
// Asks the confirmation of string 103 with OK and Cancel; true for OK.
bool ShowConfirmMessage();

// ---- Edit-field exchange -----------------------------------------------------------------------------------

// One exchange between a dialog's edit fields and its members, in one direction.
class CDataExchange {
public:
    explicit CDataExchange(bool saveAndValidate, QWidget* dialog = nullptr)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    // Records the field the next validation applies to.
    void PrepareEditCtrl(QLineEdit* edit) { m_lastEdit = edit; }
    // Fails the exchange: the focus goes back to the last field, its text selected, and the dialog stays.
    void Fail();
    bool Failed() const { return m_failed; }

    const bool m_bSaveAndValidate;  // true: fields to members
    QWidget* const m_pDlgWnd;
    QLineEdit* m_lastEdit = nullptr;

private:
    bool m_failed = false;
};

// A money amount as a whole number of 1/10000 units, the way the database keeps currency.
struct Currency {
    std::int64_t units = 0;
    bool operator==(const Currency&) const = default;
};

// Save direction: an empty field leaves the member as it was; otherwise the text is parsed and a text that is no
// number of the type (or out of its range) fails the exchange with a message. Load direction: the UINT, text,
// float and double forms fill the field; the others leave it untouched. A float NaN shows string 104 ("NAN"),
// and a float or double field showing that text leaves its member unchanged. Float, double and currency text is
// read as the device form of GetWriteFormatString, so locale decimals are understood; currency keeps four
// decimals. A date-time field takes ISO form or the user locale's short or long date, time, or both.
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, std::uint8_t& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, short& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, int& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, unsigned int& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, long& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, unsigned long& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, QString& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, float& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, double& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, Currency& value);
void ZltDDX_Text(CDataExchange* pDX, QLineEdit* edit, QDateTime& value);

// Saving a text longer than maxChars shows string textId ("Character limit exceeded. ...") with the limit, after
// the name of the last field (its accessible name) when it has one, caption string captionId, and fails the
// exchange; loading caps the last field at maxChars (LimitText). Ids 0 are the program's own: 228 and 127 in the
// test program, 107 and 175 in the scheduler (its string table selected).
void DDVMaxChars(CDataExchange* pDX, const QString& value, int maxChars, unsigned textId = 0, unsigned captionId = 0);
// Caps what the user can type or paste into a field at maxChars. A longer text the program puts in with SetEditText
// (a stored one) is kept whole: the cap widens to it and follows it down as the user shortens it, and the length
// check of OK or Next names the field.
void LimitText(QLineEdit* edit, int maxChars);
void LimitText(QPlainTextEdit* edit, int maxChars);
// Puts a text into a field without cutting it at the field's cap.
void SetEditText(QLineEdit* edit, const QString& text);
void SetEditText(QPlainTextEdit* edit, const QString& text);
// The program's message for a text longer than maxChars, after the field's name when one is given ("Company:
// Character limit exceeded. Character limit is 20 characters.").
QString CharacterLimitMessage(int maxChars, const QString& fieldName = QString(), unsigned textId = 0);
// A dialog field's length check for fields outside a data exchange: a text longer than maxChars shows the
// program's message naming the field, puts the focus on the field with its text selected and returns false.
bool CheckFieldLength(QWidget* field, const QString& fieldName, const QString& text, int maxChars);
// Logs "DDV_MaxChars " with the text, then DDVMaxChars.
void LogDDVMaxChars(CDataExchange* pDX, const QString& value, int maxChars);

}  // namespace zlt
