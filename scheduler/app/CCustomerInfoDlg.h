// The customer information of one task, of a group, or the default entry (neither tag nor group): company,
// instrument owner, contact and telephone, each at most 20 characters.
#pragma once

#include <QDialog>
#include <QString>

#include "scheduler/engine/CXMLBase.h"

class QLineEdit;

namespace qzsched {

class CCustomerInfoDlg : public QDialog {
    Q_OBJECT
public:
    enum Control : int {
        IDC_COMPANY = 1023,
        IDC_INSTRUMENT_OWNER = 1030,
        IDC_CONTACT_NAME = 1024,
        IDC_TELEPHONE = 1025,
        IDC_OK = 1034,
        IDC_CANCEL = 1035,
    };
    static constexpr int kFieldLimit = 20;

    explicit CCustomerInfoDlg(CCustomerInfo& store, QWidget* parent = nullptr);
    ~CCustomerInfoDlg() override;

    void SetTag(const QString& tag) { m_tag = tag; }
    void SetGroupName(const QString& group) { m_group = group; }

    void OnInitDialog();
    int DoModal();
    // Stores the fields as the entry of the tag and group and closes; stays open (told) when they could not be.
    void OnOKButton();
    void OnCancelButton() { reject(); }

    QLineEdit* edit(int id) const;

private:
    CCustomerInfo& m_store;
    QString m_tag;
    QString m_group;
    QLineEdit* m_company;
    QLineEdit* m_owner;
    QLineEdit* m_contact;
    QLineEdit* m_telephone;
};

}  // namespace qzsched
