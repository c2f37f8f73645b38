// The built-in item catalogue and its parser.
#include <gtest/gtest.h>

#include <QSet>

#include "common/ItemCatalogue.h"

using namespace zlt;

namespace {

// One expected catalogue row. The strings are compared with the parsed catalogue exactly, so a
// lone blank in the ff column, as for HART_DEVICE_ID, is a value of its own and must not be
// trimmed.
struct UpgradeRow {
    int id;
    const char* name;
    const char* hart;
    const char* ff;
    // Compared with sinceVersion. The counts below take 2 or more as inserted by the upgrade and 0
    // as not inserted.
    int since;
};

// Rows that the schema upgrade writes literally; the database's upgrade step must find them unchanged here.
const UpgradeRow kUpgradeRows[] = {
    {5, "SERIAL_NUMBER", "final_assembly_number", "RESOURCE/Param/FINAL_ASSY_NUM/Value", 0},
    {7, "HART_DEVICE_ID", "device_id", " ", 0},
    {31, "PRES_VALUE", "pres_digital_value", "TRANSDUCER500/PARAM/PRESSURE_COMP/VALUE/Value", 0},
    {52, "QZ_DATASET_INDEX", "qz_dataset_index", "TRANSDUCER600/PARAM/FRF_DataSetSelIndex/Value", 0},
    {83, "FCF_TIME_HRS_", "fcf_time_", "TRANSDUCER600/PARAM/FRF_QZ_Time/Value", 2},
    {93, "FRF_QZ_RECUR_TIME", "FRF_QZ_Recur_Time", "TRANSDUCER500/Param/FRF_QZ_Elapse_Time/value", 2},
    {99, "TIME_UNTIL_NEXT_RUN", "FRF_QZ_Time_Left", "TRANSDUCER500/FRF_QZ_Time_Left/Value", 2},
    {104, "DRIVE_CURRENT_WATER", "FRF_DriveCurr_cal_water", "TRANSDUCER600/PARAM/FRF_DriveCurr/Value", 2},
    {128, "RPO_FILTER_WATER", "FRF_RpoFilt_cal_water", "TRANSDUCER600/PARAM/FRF_RpoFilt/Value", 2},
    {137, "GSV_UNIT_CODE", "varGas_Standard_Volume_Flow_Unit", "TRANSDUCER400/PARAM/SNS_GSV_FlowUnits/Value", 3},
    {139, "ENABLE_FRF_QZ", "", "TRANSDUCER600/PARAM/FRF_StartQuazle/Value", 4},
    {140, "ENABLE_ITK_FRF_QZ", "", "TRANSDUCER1600/PARAM/FRF_StartQuazle/VALUE/Value", 6},
    {151, "FRF_ITK_KFQ2", "", "TRANSDUCER1600/Param/FRF_KFQ2/Value", 6},
};

}  // namespace

// Checks the listed rows field by field, then counts over the whole catalogue, so that a row
// added, lost or renumbered outside the list also shows up.
TEST(ItemCatalogue, BuiltInHoldsTheUpgradeRowsExactly) {
    const ItemCatalogue& cat = ItemCatalogue::builtIn();
    for (const auto& row : kUpgradeRows) {
        SCOPED_TRACE(row.name);
        const CatalogueItem* item = cat.find(QString::fromLatin1(row.name));
        // Stops the test on a missing name, because the checks below dereference the pointer.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->id, row.id);
        EXPECT_EQ(item->itemHARTName, QString::fromLatin1(row.hart));
        EXPECT_EQ(item->itemFFName, QString::fromLatin1(row.ff));
        EXPECT_EQ(item->sinceVersion, row.since);
    }
    // The upgrade's table has 80 rows (ids up to 151) of which 72 are inserted by the first step.
    int upgradeRows = 0;
    // The two counts overlap. Ids above 151 must have sinceVersion 0, so the 72 inserted rows all
    // lie among the 80, which leaves 8 low ids not inserted, SERIAL_NUMBER (id 5, version 0) among
    // them.
    int inserted = 0;
    for (const auto& item : cat.items()) {
        if (item.id <= 151) ++upgradeRows;
        if (item.sinceVersion >= 2) ++inserted;
        // Items past the upgrade's id range may be added freely, but only with sinceVersion 0;
        // another value would claim an upgrade step that does not write them and would raise the
        // count of 72.
        if (item.id > 151) {
            EXPECT_EQ(item.sinceVersion, 0) << item.itemName.toStdString();
        }
    }
    EXPECT_EQ(upgradeRows, 80);
    EXPECT_EQ(inserted, 72);
}

// The list is kept by hand, so a name newly used by a program has to be added here to be covered.
// A missing name does not stop the loop, and one run reports all that are absent.
TEST(ItemCatalogue, EveryNameTheProgramsUseIsCatalogued) {
    const char* const used[] = {
        "DEVICE_TYPE",
        "SW_REV",
        "OPTION_BOARD",
        "CP_SW_REV",
        "CP_TYPE",
        "ENABLE_GSV",
        "SERIAL_NUMBER",
        "TAG",
        "HART_DEVICE_ID",
        "HART_DEVICE_ID_CP",
        "SENSOR_MODEL",
        "SENSOR_SN_NUMBER",
        "FACTORY_ZERO",
        "MASS_FLOW_DAMPING",
        "FLOCAL",
        "FF_FLOCAL2",
        "MASS_FLOW_FACTOR",
        "DENS_FACTOR",
        "VOL_RATE_FACTOR",
        "DENS_DAMPING",
        "K1",
        "K2",
        "D1",
        "D2",
        "CUR_ZERO",
        "DENS_CUTOFF",
        "FLOW_PRES_FACTOR",
        "DENS_PRES_FACTOR",
        "FD",
        "DCOEF",
        "TRANSVAR_MASS_FLOW",
        "TRANSVAR_VOL_FLOW",
        "TRANSVAR_DENS",
        "TRANSVAR_TEMP",
        "TRANSVAR_PRES",
        "MASS_FLOW_UNIT_CODE",
        "DENS_UNIT_CODE",
        "TEMP_UNIT_CODE",
        "PRES_UNIT_CODE",
        "VOL_FLOW_UNIT_CODE",
        "GSV_UNIT_CODE",
        "TEMP_DAMPING",
        "MASS_FLOW_CUTOFF",
        "ZERO_PRES_FACTOR",
        "ENABLE_PRES",
        "DENS_FD_CAL",
        "STIFFNESS_LIMIT_SETPOINT",
        "CUR_ALG_STATE",
        "ABORT_CODE",
        "ALG_STATE_ABORT",
        "ALG_PROGRESS",
        "LPO_STIFFNESS_OUT_OFF_LIMITS",
        "RPO_STIFFNESS_OUT_OFF_LIMITS",
        "OUTPUT_STATE_QZ",
        "ENABLE_QZ",
        "ENABLE_FRF_QZ",
        "ENABLE_ITK_FRF_QZ",
        "VALIDATION_COUNTER",
        "FF_MODE_BLK_TARGET",
        "QZ_DATASET_INDEX",
        "FCF_DATALOG_INDEX",
        "FCF_LPO_NORM_DATA_",
        "FCF_RPO_NORM_DATA_",
        "FCF_RUN_NUMBER_",
        "FCF_TIME_HRS_",
        "FCF_TEST_RESULT_",
        "FCF_ABORT_CODE_",
        "POWER_ON_TIME",
        "MASS_FLOW_VALUE",
        "VOL_FLOW_VALUE",
        "GSV_VALUE",
        "DENS_VALUE",
        "TEMP_VALUE",
        "PRES_VALUE",
        "BRELITH_FTG",
        "BRELITH_DFQ2",
        "FRF_TONESPACINGMULT",
        "FRF_ITK_DRIVEPCOEFF",
        "DRIVE_CURRENT_MEAN",
        "DELTAT_MEAN",
        "TEMPERATURE_MEAN",
        "DENSITY_MEAN",
        "DRIVE_FREQ_MEAN",
        "LPO_FILTER_MEAN",
        "RPO_FILTER_MEAN",
        "LPO_STIFFNESS_MEAN",
        "RPO_STIFFNESS_STD_DEV",
        "DAMPING_CAL_AIR",
        "LPO_MASS_CAL_WATER",
        "RPO_MASS_MEAN",
    };
    const ItemCatalogue& cat = ItemCatalogue::builtIn();
    for (const char* name : used) EXPECT_NE(cat.find(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_EQ(cat.find("serial_number"), nullptr);  // lookups are exact
}

// Goes through the catalogue once and remembers the ids and HART names met so far. The lookup has
// to come before the insert, or each item would be found as its own duplicate.
TEST(ItemCatalogue, BuiltInIdsAndProtocolNamesAreUsable) {
    const ItemCatalogue& cat = ItemCatalogue::builtIn();
    QSet<int> ids;
    QSet<QString> hartNames;
    for (const auto& item : cat.items()) {
        EXPECT_FALSE(ids.contains(item.id)) << item.id;
        ids.insert(item.id);
        // HART names are unique parameters; Fieldbus paths may be shared (a path that follows the data set).
        if (item.hasHART()) {
            EXPECT_FALSE(hartNames.contains(item.itemHARTName)) << item.itemHARTName.toStdString();
            hartNames.insert(item.itemHARTName);
            // The HART name becomes one level of an item path, as in
            // /DeviceID/HART-101/Param/final_assembly_number/Value, so a slash in it would add a
            // level.
            EXPECT_FALSE(item.itemHARTName.contains('/')) << item.itemName.toStdString();
        }
    }
}

// A row has eight fields parted by tabs: id, name, HART name, Fieldbus path, type, access, default
// and sinceVersion. Each refused text breaks one rule and must give no catalogue at all, even
// though it may also hold a good row.
TEST(ItemCatalogue, ParseErrorsNameTheLineAndField) {
    const QByteArray good = "5\tSERIAL_NUMBER\tfinal_assembly_number\tRESOURCE/X/Value\tI4\tRW\t0\t0\n";
    struct Case {
        QByteArray text;
        const char* expected;
    };
    const Case cases[] = {
        {good + "x\tA\ta\t\tI4\tR\t0\t0\n", "line 2, field id"},
        {good + "5\tB\tb\t\tI4\tR\t0\t0\n", "line 2, field id: id 5 used twice"},
        {good + "6\tSERIAL_NUMBER\tb\t\tI4\tR\t0\t0\n", "line 2, field itemName"},
        {good + "6\tB\t\t \tI4\tR\t0\t0\n", "line 2, field itemHARTName"},
        {good + "6\tB\tb\t\tQ8\tR\t0\t0\n", "line 2, field vt"},
        {good + "6\tB\tb\t\tI4\tW\t0\t0\n", "line 2, field access"},
        {good + "6\tB\tb\t\tI2\tR\tabc\t0\n", "line 2, field default"},
        {good + "6\tB\tb\t\tI2\tR\t0\t1\n", "line 2, field sinceVersion"},
        {"# comment\n\n" + good + "6\tB\tb\n", "line 4: 3 fields, expected 8"},
        {"# nothing\n", "no items"},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(ItemCatalogue::parse(c.text, &error).has_value()) << c.expected;
        // Only part of the message is compared, so wording after the field name can change without
        // touching this table.
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << error.toStdString() << " / " << c.expected;
    }
    QString error;
    // The column heading is passed over although it has only two fields, and the carriage return
    // that ends the last row must not end up in its sinceVersion.
    const auto ok =
        ItemCatalogue::parse("id\titemName\n" + good + "7\tHART_DEVICE_ID\tdevice_id\t \tI4\tR\t0\t0\r\n", &error);
    ASSERT_TRUE(ok.has_value()) << error.toStdString();
    ASSERT_EQ(ok->items().size(), 2u);
    // The blank path is kept as written, yet hasFF() does not count it as a path. The upgrade rows
    // above rely on both.
    EXPECT_EQ(ok->items()[1].itemFFName, QString(" "));
    EXPECT_FALSE(ok->items()[1].hasFF());
    EXPECT_TRUE(ok->items()[0].writable);
}
