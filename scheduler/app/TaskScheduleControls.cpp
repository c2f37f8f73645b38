/*
 * Builds the widgets for a test's output behaviour and its schedule, and converts between them and
 * the comma-separated schedule text. Loading splits a text into the time, date and weekday
 * widgets, while the frequency is set by its own call. Composing reads the widgets back and takes
 * the date from FirstScheduledRun, and checkBeforeCreate puts its questions and notices ahead of
 * that. User input ends in the changed signal. Setters stay silent, either because Qt's click
 * signals ignore programmatic checks or because m_adjusting is set around the write.
 */
#include "scheduler/app/TaskScheduleControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/app/TaskDialogHost.h"
#include "scheduler/engine/ScheduleRules.h"
#include "scheduler/engine/ScheduledTime.h"
#include "scheduler/engine/TaskInfo.h"

namespace qzsched {

namespace {

using zlt::SetDlgCtrlID;

// One radio button: id is its dialog control id, code its id inside the button group. As the code
// is the group id, checkedId() returns the behaviour or frequency value directly, with no lookup
// back into the table.
struct Choice {
    int id;
    int code;
    const char* text;
};
// Array order is display order only. The codes are what callers store and pass, so rows may be
// moved but their codes may not be changed.
constexpr Choice kOutputs[] = {{TaskScheduleControls::IDC_CONTINUE_MEASURING, 2, "Continue Measuring"},
                               {TaskScheduleControls::IDC_HELD_LAST_VALUE, 0, "Outputs Held at Last Measured Value"},
                               {TaskScheduleControls::IDC_HELD_FAULT, 1, "Outputs Held at Fault"}};
constexpr Choice kFrequencies[] = {{TaskScheduleControls::IDC_RUN_ONCE, RunOnce, "Run Once"},
                                   {TaskScheduleControls::IDC_DAILY, Daily, "Daily"},
                                   {TaskScheduleControls::IDC_WEEKLY, Weekly, "Weekly"},
                                   {TaskScheduleControls::IDC_TWICE_MONTHLY, TwiceMonthly, "Twice Monthly"},
                                   {TaskScheduleControls::IDC_MONTHLY, Monthly, "Monthly"}};
// Shown Monday first; index into the mask's bits, Sunday 0.
struct Weekday {
    int id;
    int bitIndex;
    const char* text;
};
constexpr Weekday kWeekdays[] = {
    {TaskScheduleControls::IDC_MONDAY, 1, "Monday"},       {TaskScheduleControls::IDC_TUESDAY, 2, "Tuesday"},
    {TaskScheduleControls::IDC_WEDNESDAY, 3, "Wednesday"}, {TaskScheduleControls::IDC_THURSDAY, 4, "Thursday"},
    {TaskScheduleControls::IDC_FRIDAY, 5, "Friday"},       {TaskScheduleControls::IDC_SATURDAY, 6, "Saturday"},
    {TaskScheduleControls::IDC_SUNDAY, 0, "Sunday"}};

// Pads with a leading zero: 7 gives "07", 12 stays "12".
QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// The widgets are parented to the dialog or to a group box inside it, so Qt deletes them with the
// dialog. This object is a child of the dialog too and owns the two button groups and the
// validator.
TaskScheduleControls::TaskScheduleControls(QWidget* dialog)
    : QObject(dialog),
      m_dialog(dialog),
      m_outputBox(new QGroupBox(QStringLiteral("Test Properties"), dialog)),
      m_frequencyBox(new QGroupBox(QStringLiteral("Task Frequency"), dialog)),
      m_outputs(new QButtonGroup(this)),
      m_frequencies(new QButtonGroup(this)),
      m_hour(new QLineEdit(dialog)),
      m_minute(new QLineEdit(dialog)),
      m_date(new QDateEdit(dialog)),
      m_dateLabel(new QLabel(QStringLiteral("Date"), dialog)),
      m_twiceMonthlyNote(new QLabel(QStringLiteral("Note: Task will run on the 1st and 15th of the month."), dialog)) {
    SetDlgCtrlID(m_outputBox, IDC_TEST_PROPERTIES);
    SetDlgCtrlID(m_frequencyBox, IDC_TASK_FREQUENCY);

    auto* outputLayout = new QVBoxLayout(m_outputBox);
    for (const Choice& c : kOutputs) {
        auto* radio = new QRadioButton(QString::fromLatin1(c.text), m_outputBox);
        SetDlgCtrlID(radio, c.id);
        m_outputs->addButton(radio, c.code);
        outputLayout->addWidget(radio);
    }
    // idClicked follows clicks, not setChecked(), so setOutputBehavior() can load a value without
    // reporting a user change.
    connect(m_outputs, &QButtonGroup::idClicked, this, [this] { emit changed(); });

    auto* grid = new QGridLayout(m_frequencyBox);
    int row = 0;
    for (const Choice& c : kFrequencies) {
        auto* radio = new QRadioButton(QString::fromLatin1(c.text), m_frequencyBox);
        SetDlgCtrlID(radio, c.id);
        m_frequencies->addButton(radio, c.code);
        grid->addWidget(radio, row++, 0);
    }
    // The visible controls are switched before the signals go out, so a slot already finds the
    // widgets of the new frequency in place.
    connect(m_frequencies, &QButtonGroup::idClicked, this, [this](int frequency) {
        showFrequencyControls();
        emit frequencyClicked(frequency);
        emit changed();
    });

    // Digits only; the hour may hold a third digit for a moment, which its rule then takes off.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), this);
    m_hour->setValidator(digits);
    m_minute->setValidator(digits);
    m_hour->setMaxLength(3);
    m_minute->setMaxLength(2);
    m_hour->setPlaceholderText(QStringLiteral("HH"));
    m_minute->setPlaceholderText(QStringLiteral("MM"));
    SetDlgCtrlID(m_hour, IDC_HOUR);
    SetDlgCtrlID(m_minute, IDC_MINUTE);
    // textChanged also fires for setText(), unlike the click signals above. The handlers therefore
    // return at once while m_adjusting is set.
    connect(m_hour, &QLineEdit::textChanged, this, [this] { onHourChanged(); });
    connect(m_minute, &QLineEdit::textChanged, this, [this] { onMinuteChanged(); });
    connect(m_hour, &QLineEdit::editingFinished, this, [this] { onTimeEditFinished(m_hour); });
    connect(m_minute, &QLineEdit::editingFinished, this, [this] { onTimeEditFinished(m_minute); });
    auto* timeLabel = new QLabel(QStringLiteral("Time (24-hour)"), m_frequencyBox);
    SetDlgCtrlID(timeLabel, IDC_TIME_LABEL);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(timeLabel);
    timeRow->addWidget(m_hour);
    timeRow->addWidget(new QLabel(QStringLiteral(":"), m_frequencyBox));
    timeRow->addWidget(m_minute);
    grid->addLayout(timeRow, 0, 1, 1, 2);

    for (std::size_t i = 0; i < std::size(kWeekdays); ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(kWeekdays[i].text), m_frequencyBox);
        SetDlgCtrlID(box, kWeekdays[i].id);
        // Stored by mask bit, not by display position: Monday is created first but goes to slot 1,
        // Sunday last but to slot 0. weekdayMask() and setWeekdayMask() rely on this.
        m_weekdays[kWeekdays[i].bitIndex] = box;
        // Fills two columns of up to four rows under the time row: Monday to Thursday (i 0 to 3)
        // go to column 1, rows 1 to 4, and Friday (i 4) starts column 2 at row 1.
        grid->addWidget(box, 1 + static_cast<int>(i) % 4, 1 + static_cast<int>(i) / 4);
        connect(box, &QCheckBox::clicked, this, [this] { emit changed(); });
    }

    m_date->setDisplayFormat(QStringLiteral("MM/dd/yyyy"));
    m_date->setCalendarPopup(true);
    SetDlgCtrlID(m_date, IDC_DATE);
    SetDlgCtrlID(m_dateLabel, IDC_DATE_LABEL);
    connect(m_date, &QDateEdit::dateChanged, this, [this] {
        if (!m_adjusting) emit changed();
    });
    grid->addWidget(m_dateLabel, 5, 1);
    grid->addWidget(m_date, 5, 2);
    SetDlgCtrlID(m_twiceMonthlyNote, IDC_TWICE_MONTHLY_NOTE);
    m_twiceMonthlyNote->setWordWrap(true);
    grid->addWidget(m_twiceMonthlyNote, 6, 0, 1, 3);
    // Each frequency shows its own controls in the same box: the box keeps the room of all of them, so choosing one
    // neither grows the box nor squeezes the lists beside or above it.
    QList<QWidget*> perFrequency{m_dateLabel, m_date, m_twiceMonthlyNote};
    // Runs after the weekday loop, since the array holds null pointers until then.
    for (QCheckBox* box : m_weekdays) perFrequency << box;
    for (QWidget* widget : perFrequency) {
        QSizePolicy policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
    }
}

int TaskScheduleControls::outputBehavior() const { return m_outputs->checkedId(); }

// A code without a radio, such as -1, clears the selection, and outputBehavior() then returns -1,
// which checkBeforeCreate() refuses.
void TaskScheduleControls::setOutputBehavior(int code) {
    if (QAbstractButton* radio = m_outputs->button(code)) {
        radio->setChecked(true);
        return;
    }
    // No behaviour: every radio off, which an exclusive group would not allow.
    m_outputs->setExclusive(false);
    for (QAbstractButton* radio : m_outputs->buttons()) radio->setChecked(false);
    m_outputs->setExclusive(true);
}

void TaskScheduleControls::setContinueMeasuringShown(bool shown) {
    // 2 is the code of "Continue Measuring" in kOutputs, so the button is there once the
    // constructor has run.
    QAbstractButton* radio = m_outputs->button(2);
    radio->setVisible(shown);
    if (!shown && radio->isChecked()) setOutputBehavior(0);
}

// Asks isHidden() rather than isVisible(), which would be false for every radio as long as the
// dialog itself is not on screen.
bool TaskScheduleControls::isContinueMeasuringShown() const { return !m_outputs->button(2)->isHidden(); }

int TaskScheduleControls::frequency() const { return m_frequencies->checkedId(); }

// An unknown frequency leaves the current radio on. The dependent controls are refreshed either
// way, because setChecked() does not trigger the click handler that would do it.
void TaskScheduleControls::setFrequency(int frequency) {
    if (QAbstractButton* radio = m_frequencies->button(frequency)) radio->setChecked(true);
    showFrequencyControls();
}

// Only visibility changes here: ticked weekdays and the picked date survive a switch to another
// frequency and back. scheduledTimeText() therefore has to disregard a hidden weekday mask itself.
void TaskScheduleControls::showFrequencyControls() {
    const int f = frequency();
    m_dateLabel->setVisible(f == Monthly);
    m_date->setVisible(f == Monthly);
    for (QCheckBox* box : m_weekdays) box->setVisible(f == Weekly);
    m_twiceMonthlyNote->setVisible(f == TwiceMonthly);
}

QString TaskScheduleControls::hourText() const { return m_hour->text(); }
QString TaskScheduleControls::minuteText() const { return m_minute->text(); }

// Both edits change under one guard. Otherwise emptying the first while the second is already
// empty would make the input rule fill in the current time.
void TaskScheduleControls::setTime(const QString& hour, const QString& minute) {
    m_adjusting = true;
    m_hour->setText(hour);
    m_minute->setText(minute);
    m_adjusting = false;
}

void TaskScheduleControls::setTimeToNow() {
    const QTime now = zlt::Clock::instance().currentDateTimeLocal().time();
    setTime(twoDigits(now.hour()), twoDigits(now.minute()));
}

// Bit 0 is Sunday and bit 6 Saturday: Monday and Friday give 2 + 32 = 34.
int TaskScheduleControls::weekdayMask() const {
    int mask = 0;
    for (std::size_t bit = 0; bit < m_weekdays.size(); ++bit)
        if (m_weekdays[bit]->isChecked()) mask |= 1 << bit;
    return mask;
}

// Bits above 6 are ignored, and 0 unticks every day.
void TaskScheduleControls::setWeekdayMask(int mask) {
    for (std::size_t bit = 0; bit < m_weekdays.size(); ++bit) m_weekdays[bit]->setChecked((mask >> bit) & 1);
}

QDate TaskScheduleControls::pickedDate() const { return m_date->date(); }

void TaskScheduleControls::setPickedDate(const QDate& date) {
    m_adjusting = true;
    m_date->setDate(date);
    m_adjusting = false;
}

// Text without a colon is taken as the hour alone, leaving the minute empty. No step here emits
// changed.
void TaskScheduleControls::loadScheduledTime(const QString& text) {
    const ScheduledTimeFields fields = SplitScheduledTime(text);
    const qsizetype colon = fields.time.indexOf(QLatin1Char(':'));
    if (fields.time.isEmpty())
        setTime(QString(), QString());
    else if (colon < 0)
        setTime(fields.time.trimmed(), QString());
    else
        setTime(fields.time.left(colon).trimmed(), fields.time.mid(colon + 1).trimmed());
    if (!fields.date.isEmpty()) {
        const QStringList parts = fields.date.split(QLatin1Char('/'));
        if (parts.size() == 3) {
            // The text has month, day, year, while QDate takes year, month, day: "03/15/2024"
            // becomes QDate(2024, 3, 15). A date that does not exist leaves the picker as it was.
            const QDate date(AtoiValue(parts[2]), AtoiValue(parts[0]), AtoiValue(parts[1]));
            if (date.isValid()) setPickedDate(date);
        }
    }
    setWeekdayMask(fields.mask.trimmed().isEmpty() ? 0 : AtoiValue(fields.mask));
}

// Hour and minute go in as they stand in the edits; onTimeEditFinished() is what pads them. The
// date is that of the computed first run, which need not be the picked one.
QString TaskScheduleControls::scheduledTimeText(const QDateTime& now) const {
    if (hourText().isEmpty() || minuteText().isEmpty()) return {};
    const int f = frequency();
    const int mask = f == Weekly ? weekdayMask() : 0;
    const std::optional<ScheduledRun> first =
        FirstScheduledRun(f, QTime(hourText().toInt(), minuteText().toInt()), pickedDate(), mask, now);
    if (!first) return {};
    const QDate d = first->date;
    QString text = hourText() + QLatin1Char(':') + minuteText() + QLatin1Char(',') +
                   QString::asprintf("%02d/%02d/%04d", d.month(), d.day(), d.year()) + QLatin1Char(',');
    // Other frequencies end with the bare comma, which loadScheduledTime() reads back as mask 0.
    if (f == Weekly) text += QString::number(mask);
    return text;
}

// Stops at the first failed check. *text is written only once the earlier checks have passed, so a
// caller may use it only after true.
bool TaskScheduleControls::checkBeforeCreate(zlt::HWND owner, const QDateTime& now, QString* text,
                                             int* questionAnswer) const {
    using namespace zlt;
    // Days 29 to 31 are missing from at least some months, February in a common year being the
    // shortest with 28.
    if (frequency() == Monthly && pickedDate().day() >= 29) {
        const int answer = SchedulerMessage(owner, IDS_LATE_MONTH_DAY, MB_OKCANCEL | MB_ICONINFORMATION);
        if (questionAnswer) *questionAnswer = answer;
        if (answer != IDOK) return false;
    }
    // An empty field would read as 0 and run the task at a time nobody chose.
    if (hourText().isEmpty() || minuteText().isEmpty()) {
        SchedulerMessage(owner, IDS_ENTER_TIME, MB_OK | MB_ICONINFORMATION);
        (hourText().isEmpty() ? m_hour : m_minute)->setFocus();
        return false;
    }
    if (outputBehavior() < 0) {
        SchedulerMessage(owner, IDS_SELECT_OUTPUT, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    *text = scheduledTimeText(now);
    // The time is known to be filled by now, so an empty text means that FirstScheduledRun() found
    // no run.
    if (text->isEmpty()) {
        const int answer = SchedulerMessage(owner, IDS_SELECT_DAYS, MB_OK | MB_ICONINFORMATION);
        if (questionAnswer) *questionAnswer = answer;
        return false;
    }
    return true;
}

void TaskScheduleControls::setOutputControlsEnabled(bool enabled) {
    for (QAbstractButton* radio : m_outputs->buttons()) radio->setEnabled(enabled);
}

// Enabling is independent of showing: hidden controls are switched as well, so they have the right
// state when a frequency brings them up.
void TaskScheduleControls::setScheduleControlsEnabled(bool enabled) {
    for (QAbstractButton* radio : m_frequencies->buttons()) radio->setEnabled(enabled);
    for (QWidget* w : std::initializer_list<QWidget*>{m_hour, m_minute, m_date, m_dateLabel}) w->setEnabled(enabled);
    for (QCheckBox* box : m_weekdays) box->setEnabled(enabled);
}

// Drops digits from the left so that the latest typing wins: "12" plus 3 is "123", then "23".
// "129" becomes "29", which is above 23, and ends as "9".
void TaskScheduleControls::onHourChanged() {
    if (m_adjusting) return;
    QString text = m_hour->text();
    if (text.size() > 2) text.remove(0, 1);
    if (text.toInt() > 23) text.remove(0, 1);
    settleTimeEdit(m_hour, text, m_minute);
}

// Two digits at most, so one removal is enough: "75" becomes "5".
void TaskScheduleControls::onMinuteChanged() {
    if (m_adjusting) return;
    QString text = m_minute->text();
    if (text.toInt() >= 60) text.remove(0, 1);
    settleTimeEdit(m_minute, text, m_hour);
}

void TaskScheduleControls::settleTimeEdit(QLineEdit* edit, const QString& text, const QLineEdit* other) {
    // Writes only a differing text, because setText() moves the cursor to the end and would
    // disturb editing in the middle.
    if (text != edit->text()) {
        m_adjusting = true;
        edit->setText(text);
        m_adjusting = false;
    }
    // Both emptied: the current time again, never a time nobody chose.
    if (text.isEmpty() && other->text().isEmpty()) setTimeToNow();
    // Sent once per edit, after any correction, so listeners read the settled time.
    emit changed();
}

// Pads a single digit on leaving the edit: "7" becomes "07" and "0" becomes "00", while "07", "12"
// and an empty edit stay. The value is the same, so changed is not emitted.
void TaskScheduleControls::onTimeEditFinished(QLineEdit* edit) {
    const QString text = edit->text();
    if (text.isEmpty() || text.toInt() > 9 || (text.startsWith(QLatin1Char('0')) && text != QLatin1String("0"))) return;
    m_adjusting = true;
    edit->setText(QLatin1Char('0') + text);
    m_adjusting = false;
}

QRadioButton* TaskScheduleControls::frequencyRadio(int frequency) const {
    return qobject_cast<QRadioButton*>(m_frequencies->button(frequency));
}

QRadioButton* TaskScheduleControls::outputRadio(int code) const {
    return qobject_cast<QRadioButton*>(m_outputs->button(code));
}

// Takes the mask value of one day, not its index: 1 is Sunday, 2 Monday, 64 Saturday. A
// combination such as 3 matches no day and gives null.
QCheckBox* TaskScheduleControls::weekdayBox(int bit) const {
    for (std::size_t i = 0; i < m_weekdays.size(); ++i)
        if ((1 << i) == bit) return m_weekdays[i];
    return nullptr;
}

}  // namespace qzsched
