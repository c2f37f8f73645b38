/*
 * Shows and stores four short customer texts for the entry chosen by a tag and a group. Both must
 * be set before DoModal, since OnInitDialog reads the entry with them and OnOKButton writes back
 * under the same pair. An entry with all four texts empty is shown with the default entry's
 * values. The dialog closes with OK once every length check has passed and the store has accepted
 * the values.
 */
#include "scheduler/app/CCustomerInfoDlg.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "common/ZltUtility.h"
#include "platform/Messages.h"
#include "platform/Prompts.h"
#include "scheduler/app/HelpIds.h"

namespace qzsched {

namespace {

constexpr int kInnerMargin = 4;  // a line edit's own space around its text, on each side

// Builds one field; its accessible name also serves as the label in the form and as the field name
// in the length check.
QLineEdit* makeField(QWidget* parent, int id, const char* name) {
    auto* edit = new QLineEdit(parent);
    // Typing stops at the limit; a longer stored text is shown whole and OK names the field to be shortened.
    zlt::LimitText(edit, CCustomerInfoDlg::kFieldLimit);
    edit->setAccessibleName(QString::fromLatin1(name));
    // Wide enough to show the longest text the field takes, in wide letters, without scrolling.
    const QString widest(CCustomerInfoDlg::kFieldLimit, QLatin1Char('M'));
    // Text width, inner margins and frame are added up. With an "M" 10 pixels wide and a frame of
    // 1, that is 20 * 10 + 2 * 4 + 2 * 1 = 210 pixels.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(widest) + 2 * kInnerMargin +
                          2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit));
    zlt::SetDlgCtrlID(edit, id);
    return edit;
}

}  // namespace

CCustomerInfoDlg::CCustomerInfoDlg(CCustomerInfo& store, QWidget* parent)
    : QDialog(parent),
      m_store(store),
      m_company(makeField(this, IDC_COMPANY, "Company")),
      m_owner(makeField(this, IDC_INSTRUMENT_OWNER, "Instrument Owner")),
      m_contact(makeField(this, IDC_CONTACT_NAME, "Contact Name /Tested By")),
      m_telephone(makeField(this, IDC_TELEPHONE, "Telephone")) {
    setWindowTitle(QStringLiteral("Customer Information "));
    setProperty(kHelpIdProperty, 133);  // the help page of the dialog
    auto* form = new QFormLayout;
    for (QLineEdit* field : {m_company, m_owner, m_contact, m_telephone}) form->addRow(field->accessibleName(), field);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    zlt::SetDlgCtrlID(ok, IDC_OK);
    zlt::SetDlgCtrlID(cancel, IDC_CANCEL);
    // Enter in a field presses OK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CCustomerInfoDlg::OnOKButton);
    connect(cancel, &QPushButton::clicked, this, &CCustomerInfoDlg::OnCancelButton);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

CCustomerInfoDlg::~CCustomerInfoDlg() = default;

void CCustomerInfoDlg::OnInitDialog() {
    TextMap values;
    m_store.GetTaskInfo(values, m_tag, m_group);
    const char* const keys[] = {"CompanyName", "InstrumentOwner", "ContactName", "TelephoneNo"};
    // A single filled text is enough to keep the entry as it is. With just a telephone number
    // stored, the other three fields are shown blank and are not mixed with the defaults. A key
    // absent from the map counts as empty.
    bool allEmpty = true;
    for (const char* key : keys) allEmpty = allEmpty && values.value(QString::fromLatin1(key)).isEmpty();
    if (allEmpty) {
        // Starts the default entry from an empty map, so nothing read for the task is left among
        // its values.
        values.clear();
        m_store.GetDefaultInfo(values);
    }
    zlt::SetEditText(m_company, values.value(QStringLiteral("CompanyName")));
    zlt::SetEditText(m_owner, values.value(QStringLiteral("InstrumentOwner")));
    zlt::SetEditText(m_contact, values.value(QStringLiteral("ContactName")));
    zlt::SetEditText(m_telephone, values.value(QStringLiteral("TelephoneNo")));
}

int CCustomerInfoDlg::DoModal() {
    OnInitDialog();
    return exec();
}

void CCustomerInfoDlg::OnOKButton() {
    // All four fields are checked before anything is stored, so one text that is too long leaves
    // the whole entry as it was.
    for (QLineEdit* field : {m_company, m_owner, m_contact, m_telephone})
        if (!zlt::CheckFieldLength(field, field->accessibleName(), field->text(), kFieldLimit)) return;
    const TextMap values{{QStringLiteral("CompanyName"), m_company->text()},
                         {QStringLiteral("InstrumentOwner"), m_owner->text()},
                         {QStringLiteral("ContactName"), m_contact->text()},
                         {QStringLiteral("TelephoneNo"), m_telephone->text()}};
    // When the store refuses, its own error text is shown and the dialog stays open, so the typed
    // values can be tried again.
    if (!m_store.SetTaskInfo(values, m_tag, m_group)) {
        zlt::ZltMessageBox(0, m_store.GetLastError(), QString(), zlt::MB_OK | zlt::MB_ICONERROR);
        return;
    }
    accept();
}

// Gives null for the id of a widget that is not a line edit, such as IDC_OK.
QLineEdit* CCustomerInfoDlg::edit(int id) const { return qobject_cast<QLineEdit*>(zlt::findChildById(this, id)); }

}  // namespace qzsched
