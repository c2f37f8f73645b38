// A results file of the test's own with stored tests of one device, written as another program would, and the
// report values the report page loads from them.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QVariantMap>
#include <cmath>
#include <limits>

#include "database/CFcfvDBIF.h"
#include "database/RecordColumns.h"
#include "database/Recordsets.h"
#include "platform/Locale.h"
#include "reports/ReportValues.h"
#include "tests/database/DbTestSupport.h"

namespace reporttest {

inline const QString kDevice = QStringLiteral("0x26 0x2A 0x00A3F1C2");
inline const QString kSensor = QStringLiteral("14285714");

// One stored test; the columns given override these defaults.
inline QVariantMap storedTest(const QVariantMap& overrides = {}) {
    QVariantMap row{
        {"dtsTestDate", zlt::dateToDbText(QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53)))},
        {"idQZCount", 7},
        {"idRunNumber", 0},
        {"txtCPHartDeviceID", kDevice},
        {"txtSensorSerial", kSensor},
        {"txtTransTag", "FT-101"},
        {"txtFlowCal", "60.2500 4.44"},
        {"dfpMassFlowDamping", 0.8},
        {"dfpMassFactor", 1.0},
        {"dfpDensityFactor", 1.0},
        {"dfpVolFactor", 1.0},
        {"dfpDensityDamping", 1.6},
        {"dfpK1", 8347.123},
        {"dfpK2", 9621.5},
        {"dfpD1", 0.0012},
        {"dfpD2", 0.998},
        {"dfpCurrentZero", -0.25},
        {"dfpFactoryZero", 1.5},
        {"txtInstrOwner", "Plant North"},
        {"txtCompany", "Acme Chemicals"},
        {"txtContact", "J. Smith"},
        {"txtPhone", "+1 555 0100"},
        {"txtTestName", "Quarterly check"},
        {"txtTestNote", "After the pump change"},
        {"dfpUncertaintyLimit", 0.04},
        {"dfpMassFlow", 12.5},
        {"dfpVolFlow", 0.75},
        {"dfpDensity", 0.9982},
        {"dfpTemp", 21.4},
        {"dfpStaticPress", 2.1},
        {"idMassFlowUnits", 73},
        {"idVolFlowUnits", 19},
        {"idDensityUnits", 91},
        {"idTempUnits", 32},
        {"idStaticPressUnits", 2},
        {"bConfigChanged", 1},
        {"bZeroChanged", 0},
        {"bQZState", 1},
        {"idAbortStatus", 0},
        {"dfpStiffnessLPO_0", 1.02},
        {"dfpStiffnessRPO_0", 0.99},
        {"dfpStiffnessLPO_2", 1.0},
        {"dfpStiffnessRPO_2", 1.0},
        {"dfpStiffnessLPO_3", 1.0},
        {"dfpStiffnessRPO_3", 1.0},
        {"dfpLPONormalizedData", 0.5},
        {"dfpRPONormalizedData", -0.75},
    };
    for (auto it = overrides.begin(); it != overrides.end(); ++it) row[it.key()] = it.value();
    return row;
}

// The results file of the test process, opened by the program's database object.
class ResultsFile {
public:
    ResultsFile() {
        dbtest::createCurrentDb(dbtest::defaultDbPath());
        EXPECT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), 0);
    }

    void add(const QVariantMap& row) {
        dbtest::RawDb raw(dbtest::defaultDbPath());
        QStringList marks;
        QVariantList values;
        for (auto it = row.begin(); it != row.end(); ++it) {
            marks << QStringLiteral("?");
            values << it.value();
        }
        ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO tblTestInfo_SI (%1) VALUES (%2)")
                                 .arg(row.keys().join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                             values));
    }

    // The values the report page shows for the device's newest stored test of a kind (0 earlier generation, 1 later).
    quazle::ReportValues newest(int kind) {
        quazle::ReportValues values;
        zlt::CqlkpTestResultsSI* rs = db.GetTestResults_SI(kDevice, kSensor, kind);
        EXPECT_TRUE(rs && !rs->IsEOF());
        if (!rs || rs->IsEOF()) return values;
        values.LoadRecord(*rs);
        values.sensorModel = QStringLiteral("CMF200");
        values.sensorSerial = kSensor;
        values.transmitterModel = QStringLiteral("Model 2700");
        values.transmitterSerial = QStringLiteral("3141592");
        values.hartDeviceId = QStringLiteral("10678722");
        return values;
    }

    quazle::CFcfvDBIF db;
};

// The user's locale for dates and numbers, for the life of a test.
class EnglishLocale {
public:
    EnglishLocale() : m_saved(zlt::userLocale()) {
        zlt::setUserLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    ~EnglishLocale() { zlt::setUserLocale(m_saved); }
    EnglishLocale(const EnglishLocale&) = delete;
    EnglishLocale& operator=(const EnglishLocale&) = delete;

private:
    QLocale m_saved;
};

}  // namespace reporttest
