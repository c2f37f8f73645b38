// The task controls both task dialogs share: the output behaviour during the test, the frequency, the time of day
// (hour and minute edits with their input rules), the weekdays of a Weekly task and the day of a Monthly one; and
// the "ScheduledTime" text they make, with the first run computed by the engine's one rule.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <array>

#include "platform/WinTypes.h"

class QButtonGroup;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace qzsched {

class TaskScheduleControls : public QObject {
    Q_OBJECT
public:
    enum Control : int {
        IDC_TEST_PROPERTIES = 1076,
        IDC_HELD_LAST_VALUE = 1043,
        IDC_HELD_FAULT = 1047,
        IDC_CONTINUE_MEASURING = 1014,
        IDC_TASK_FREQUENCY = 1081,
        IDC_RUN_ONCE = 1025,
        IDC_DAILY = 1003,
        IDC_WEEKLY = 1004,
        IDC_TWICE_MONTHLY = 1013,
        IDC_MONTHLY = 1010,
        IDC_TIME_LABEL = 1079,
        IDC_HOUR = 1023,
        IDC_MINUTE = 1024,
        IDC_MONDAY = 1017,
        IDC_TUESDAY = 1016,
        IDC_WEDNESDAY = 1018,
        IDC_THURSDAY = 1019,
        IDC_FRIDAY = 1020,
        IDC_SATURDAY = 1021,
        IDC_SUNDAY = 1022,
        IDC_DATE_LABEL = 1026,
        IDC_DATE = 1064,
        IDC_TWICE_MONTHLY_NOTE = 1034,
    };
    // Strings of the checks before a task is written.
    static constexpr unsigned IDS_LATE_MONTH_DAY = 214, IDS_SELECT_DAYS = 218, IDS_ENTER_TIME = 290,
                              IDS_SELECT_OUTPUT = 291;

    // Builds the controls as children of dialog (found there by their ids): the "Test Properties" and "Task
    // Frequency" group boxes, returned for the dialog's layout.
    explicit TaskScheduleControls(QWidget* dialog);

    QGroupBox* testPropertiesBox() const { return m_outputBox; }
    QGroupBox* frequencyBox() const { return m_frequencyBox; }

    // Output behaviour 0, 1 or 2; -1 when no radio is on.
    int outputBehavior() const;
    void setOutputBehavior(int code);
    // Shows or hides "Continue Measuring"; hiding it while it is on selects "Outputs Held at Last Measured Value",
    // since a device without it would fail every run.
    void setContinueMeasuringShown(bool shown);
    bool isContinueMeasuringShown() const;

    // ScheduleFrequency of the radio that is on.
    int frequency() const;
    void setFrequency(int frequency);
    // Shows the date for Monthly, the weekdays for Weekly and the note for Twice Monthly.
    void showFrequencyControls();

    QString hourText() const;
    QString minuteText() const;
    void setTime(const QString& hour, const QString& minute);
    // The clock's current hour and minute, each with two digits.
    void setTimeToNow();

    int weekdayMask() const;
    void setWeekdayMask(int mask);
    QDate pickedDate() const;
    void setPickedDate(const QDate& date);

    // Puts a "ScheduledTime" text into the time, date and weekday controls: an empty time empties both edits; an
    // empty date leaves the picker; an empty mask or "0" clears every weekday.
    void loadScheduledTime(const QString& text);
    // The "ScheduledTime" text of the controls at now: "HH:MM,MM/DD/YYYY," with the first run's date (the mask
    // after the last comma for Weekly); empty for Weekly without a day or when the hour or minute is empty.
    QString scheduledTimeText(const QDateTime& now) const;

    // Asks and tells what must be settled before a task is written, in the dialogs' order: a Monthly day of 29 to
    // 31 (OK goes on), a missing hour or minute, an output behaviour, a Weekly task without a day. owner is the
    // asking dialog's window. On success *text is the schedule text at now. *questionAnswer (when given) receives
    // the answer of the day question or of the weekday notice when either was shown.
    bool checkBeforeCreate(zlt::HWND owner, const QDateTime& now, QString* text, int* questionAnswer = nullptr) const;

    void setOutputControlsEnabled(bool enabled);
    void setScheduleControlsEnabled(bool enabled);

    // The input rules, run on each change of the hour or minute text and on leaving the edits.
    void onHourChanged();
    void onMinuteChanged();
    void onTimeEditFinished(QLineEdit* edit);

    QLineEdit* hourEdit() const { return m_hour; }
    QLineEdit* minuteEdit() const { return m_minute; }
    QRadioButton* frequencyRadio(int frequency) const;
    QRadioButton* outputRadio(int code) const;
    QCheckBox* weekdayBox(int bit) const;
    QDateEdit* dateEdit() const { return m_date; }

signals:
    // A value changed by the user (or by the rules that answer an edit).
    void changed();
    // A frequency radio was clicked.
    void frequencyClicked(int frequency);

private:
    // Puts the text the input rule kept into the edit, and the current time into both when both are empty.
    void settleTimeEdit(QLineEdit* edit, const QString& text, const QLineEdit* other);

    QWidget* m_dialog;
    QGroupBox* m_outputBox;
    QGroupBox* m_frequencyBox;
    QButtonGroup* m_outputs;
    QButtonGroup* m_frequencies;
    QLineEdit* m_hour;
    QLineEdit* m_minute;
    QDateEdit* m_date;
    QLabel* m_dateLabel;
    QLabel* m_twiceMonthlyNote;
    // Sunday first, as the mask's bits.
    std::array<QCheckBox*, 7> m_weekdays{};
    bool m_adjusting = false;
};

}  // namespace qzsched
