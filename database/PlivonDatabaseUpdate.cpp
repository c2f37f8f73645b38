/*
 * Checks a results database at start-up and brings an older file up to the current version.
 * RunDatabaseVersionCheck finds or creates the file, turns away files it must not change, asks its
 * callback which of five version rows are missing and hands those to CPlivonDatabaseUpdate. That
 * class writes the missing steps from tables filled in its constructor, in one transaction whose
 * last inserts are the version rows, so a step counts as done only together with its changes. The
 * column descriptions follow in a second transaction on a connection of their own. Names of
 * algorithm states and indexes are then ensured whether or not an upgrade was due.
 */
#include "database/PlivonDatabaseUpdate.h"

#include <QFileInfo>
#include <QSqlQuery>
#include <exception>

#include "common/AppLog.h"
#include "database/TestInfoSIRecord.h"

namespace zlt {

namespace {

// Items that ItemRule renames through their itemFFName when the oldest missing step is 2, 3 or 4;
// from step 5 on their rows are left alone.
const char* const kProcessValues[] = {"MASS_FLOW_VALUE", "VOL_FLOW_VALUE", "DENS_VALUE", "TEMP_VALUE", "PRES_VALUE"};
// These get a corrected itemFFName, looked up by itemName, only when step 5 is the oldest missing
// one. With step 3 or 4 as the oldest, the same items are found by their itemHARTName instead.
const char* const kToneAndTiming[] = {"FRF_TONELEVEL",     "FRF_TONERAMPTIME",   "FRF_BLCOEFF",
                                      "FRF_DRIVETARGET",   "FRF_DRIVEPCOEFF",    "FRF_QZ_FIRSTRUN_TIME",
                                      "FRF_QZ_RECUR_TIME", "TIME_UNTIL_NEXT_RUN"};

// Exact, case-sensitive search of a fixed list. The array is taken by reference so that its length
// N comes from the type, and adding a name to a list needs no count to be changed.
template <std::size_t N>
bool among(const QString& name, const char* const (&set)[N]) {
    for (const char* s : set)
        if (name == QLatin1String(s)) return true;
    return false;
}

// ItemRule gives Insert for these items whichever of the steps 2 to 6 is the oldest missing one,
// so an item named with this prefix is added as a new row by every upgrade.
bool isItkItem(const QString& name) {
    return name == QLatin1String("ENABLE_ITK_FRF_QZ") || name.startsWith(QLatin1String("FRF_ITK_"));
}

// The fixed log line for a failed step. The text of the database error is not part of it and is
// logged separately by the callers.
const char* stepLogLine(CPlivonDatabaseUpdate::Step step) {
    switch (step) {
        case CPlivonDatabaseUpdate::Step::Columns:
            return "Exception in CPlivonDatabaseUpdate::AddNewColumns ALTER TABLE tblTestInfo_SI failed";
        case CPlivonDatabaseUpdate::Step::Units:
            return "Exception in CPlivonDatabaseUpdate::AddNewRecords INSERT TABLE tlkpVolFlowUnits failed";
        case CPlivonDatabaseUpdate::Step::CreateResponseCodes:
            return "Exception in CPlivonDatabaseUpdate::CREATE TABLE QZResponseCodes failed";
        case CPlivonDatabaseUpdate::Step::ResponseCodes:
            return "Exception in CPlivonDatabaseUpdate::INSERT INTO QZResponseCodes failed";
        case CPlivonDatabaseUpdate::Step::Items:
            return "Exception in CPlivonDatabaseUpdate::AddNewColumns INSERT INTO DataItems failed";
        case CPlivonDatabaseUpdate::Step::VersionRow:
            return "Exception in CPlivonDatabaseUpdate::AddNewColumns INSERT INTO tblDBVersions failed";
        case CPlivonDatabaseUpdate::Step::Description:
            return "Exception in CPlivonDatabaseUpdate::UpdateDatabase()";
    }
    return "Exception in CPlivonDatabaseUpdate";
}

void logError(int level, const QString& text) { WriteLog(GetAppLog(), level, text); }

// False means either that the row is absent or that the query failed; only `error` tells the two
// apart. ApplyMigrations does not look at it, so there a failed read leaves the step marked as
// missing.
bool versionRowPresent(const QSqlDatabase& conn, const VersionRecord& record, DbError* error) {
    QSqlQuery q(conn);
    if (!execBound(q, record.query, {record.guid}, error)) return false;
    return q.next();
}

}  // namespace

CPlivonDatabaseUpdate::CPlivonDatabaseUpdate() {
    // The name and SQL type go into ALTER TABLE and the description into ColumnDescriptions. The
    // last entry, idFCFStatus, is also picked out by name in ApplyMigrations, as the one column
    // added when step 3 is missing but step 2 is present, so the two places must keep the same
    // spelling.
    m_newColumns = {
        {"idRunNumber", 3, "Long Integer", "wn32985_FCFVDatalog_RunNumber", 0},
        {"dfpRPONormalizedData", 5, "Double", "sfp32991_FCFVDatalog_RPONormalizedData", 0},
        {"dfpLPONormalizedData", 5, "Double", "sfp32989_FCFVDatalog_LPONormalizedData", 0},
        {"idTimeInitiated", 3, "Long Integer", "dw32987_FCFVDatalog_TimeInitiated", 0},
        {"idAbortCode", 3, "Long Integer", "returns the values of QZ Code for enhanced quazle", 0},
        {"idAbortStatus", 3, "Long Integer", "returns the value of QZ status  enhanced quazle", 0},
        {"dfpToneSpaceMultiplier", 5, "Double", "sfp43159_FCFVToneSpacingMultiplier", 0},
        {"dfpFreqDriftLimit", 5, "Double", "sfp43161_FCFVFrequencyDriftLimit", 0},
        {"dfpMaxSensorCurrent", 5, "Double", "sfp43163_FCFVMaxSensorCurrent", 0},
        {"dfpKFQ2LinearDensity", 5, "Double", "sfp43165_FCFVKFQ2LinearCorrectionStiffness", 0},
        {"dfpFTG", 5, "Double", "sfp40505_BrelithFTG", 0},
        {"dfpFFQ", 5, "Double", "sfp40507_BrelithFFQ", 0},
        {"dfpDTG", 5, "Double", "sfp40513_BrelithDTG", 0},
        {"dfpDFQ1", 5, "Double", "sfp40515_BrelithDFQ1", 0},
        {"dfpDFQ2", 5, "Double", "sfp40517_BrelithDFQ2", 0},
        {"txtKrvTag", 202, "TEXT(50)", "KrvTag", 50},
        {"idDeviceOutput", 3, "Long Integer", "DeviceOutput", 0},
        {"txtProtocol", 202, "TEXT(50)", "Protcol", 50},
        {"txtTransRev", 202, "TEXT(20)", "Device Revision", 20},
        {"txtManufacturer", 202, "TEXT(50)", "Manufacurer Name", 50},
        {"txtGroupName", 202, "TEXT(50)", "GroupName", 50},
        {"idSource", 3, "Long Integer", "Record source, 1-Marovex,2-Plivon,3-Scheduler", 0},
        {"idFCFStatus", 3, "Long Integer", "wnc32986_FCFVDatalog_Status", 0},
    };
    // Each row holds id, itemName, itemHARTName and itemFFName, and ItemRule decides which of them
    // is the search key and which are written. The id is used only by an insert. An itemFFName
    // need not be unique: 101 to 104 share one path. A rename searches by that path, so it suits
    // only items whose path no other row has; with a shared one, the last item processed would
    // give its name to all the matching rows.
    m_dataItems = {
        {5, "SERIAL_NUMBER", "final_assembly_number", "RESOURCE/Param/FINAL_ASSY_NUM/Value"},
        {7, "HART_DEVICE_ID", "device_id", " "},
        {23, "MASS_FLOW_VALUE", "mass_flow_digital_value", "TRANSDUCER400/PARAM/MFLOW/VALUE/Value"},
        {25, "VOL_FLOW_VALUE", "vol_flow_digital_value", "TRANSDUCER400/PARAM/VOLUME_FLOW/VALUE/Value"},
        {27, "DENS_VALUE", "dens_digital_value", "TRANSDUCER400/PARAM/DENSITY/VALUE/Value"},
        {29, "TEMP_VALUE", "temp_digital_value", "TRANSDUCER400/PARAM/TEMPERATURE/VALUE/Value"},
        {31, "PRES_VALUE", "pres_digital_value", "TRANSDUCER500/PARAM/PRESSURE_COMP/VALUE/Value"},
        {52, "QZ_DATASET_INDEX", "qz_dataset_index", "TRANSDUCER600/PARAM/FRF_DataSetSelIndex/Value"},
        {80, "FCF_RUN_NUMBER_", "fcf_run_number_", "TRANSDUCER600/PARAM/FRF_QZ_Counter/Value"},
        {81, "FCF_TEST_RESULT_", "fcf_test_result_", "TRANSDUCER600/PARAM/FRF_QZ_Status/Value"},
        {82, "FCF_ABORT_CODE_", "fcf_abort_code_", "TRANSDUCER600/PARAM/QZ_ABORT_CODE/Value"},
        {83, "FCF_TIME_HRS_", "fcf_time_", "TRANSDUCER600/PARAM/FRF_QZ_Time/Value"},
        {84, "FCF_LPO_NORM_DATA_", "fcf_lpo_norm_", "TRANSDUCER600/PARAM/FRF_QZ_LPO_Norm/Value"},
        {85, "FCF_RPO_NORM_DATA_", "fcf_rpo_norm_", "TRANSDUCER600/PARAM/FRF_QZ_RPO_Norm/Value"},
        {86, "FCF_DATALOG_INDEX", "FCF_Datalog_Index", "TRANSDUCER600/PARAM/FRF_QZ_Index/Value"},
        {87, "FRF_TONELEVEL", "FRF_ToneLevel", "TRANSDUCER500/Param/FRF_ToneLevel/Value"},
        {88, "FRF_TONERAMPTIME", "FRF_ToneRampTime", "TRANSDUCER500/Param/FRF_ToneRampTime/Value"},
        {89, "FRF_BLCOEFF", "FRF_BlCoeff", "TRANSDUCER500/Param/FRF_BlCoeff/Value"},
        {90, "FRF_DRIVETARGET", "FRF_DriveTarget", "TRANSDUCER500/Param/FRF_DriveTarget/Value"},
        {91, "FRF_DRIVEPCOEFF", "FRF_DrivePCoeff", "TRANSDUCER500/Param/FRF_DrivePCoeff/Value"},
        {92, "FRF_QZ_FIRSTRUN_TIME", "FRF_QZ_FirstRun_Time", "TRANSDUCER500/Param/FRF_QZ_FirstRun_Time/value"},
        {93, "FRF_QZ_RECUR_TIME", "FRF_QZ_Recur_Time", "TRANSDUCER500/Param/FRF_QZ_Elapse_Time/value"},
        {94, "FRF_TONESPACINGMULT", "FRF_ToneSpacingMult", "TRANSDUCER500/Param/FRF_ToneSpacingMult/Value"},
        {95, "FRF_FREQ_DRIFTLIMIT", "FRF_Freq_DriftLimit", "TRANSDUCER500/Param/FRF_Freq_DriftLimit/Value"},
        {96, "FRF_MAX_CURRENT_MA", "FRF_Max_Current_mA", "TRANSDUCER500/Param/FRF_Max_Current_mA/Value"},
        {97, "FRF_KFQ2", "FRF_KFQ2", "TRANSDUCER500/Param/FRF_KFQ2/Value"},
        {98, "POWER_ON_TIME", "Power_on_time", "TRANSDUCER600/Param/SNS_PowerOnTimeSec/Value"},
        {99, "TIME_UNTIL_NEXT_RUN", "FRF_QZ_Time_Left", "TRANSDUCER500/FRF_QZ_Time_Left/Value"},
        {100, "FACTORY_ZERO", "factory_zero_offset", "TRANSDUCER600/PARAM/SNS_AutoZeroFactory/Value"},
        {101, "DRIVE_CURRENT_MEAN", "FRF_DriveCurr_mean", "TRANSDUCER600/PARAM/FRF_DriveCurr/Value"},
        {102, "DRIVE_CURRENT_STD_DEV", "FRF_DriveCurr_std_dev", "TRANSDUCER600/PARAM/FRF_DriveCurr/Value"},
        {103, "DRIVE_CURRENT_AIR", "FRF_DriveCurr_cal_air", "TRANSDUCER600/PARAM/FRF_DriveCurr/Value"},
        {104, "DRIVE_CURRENT_WATER", "FRF_DriveCurr_cal_water", "TRANSDUCER600/PARAM/FRF_DriveCurr/Value"},
        {105, "DELTAT_MEAN", "FRF_DL_T_mean", "TRANSDUCER600/PARAM/FRF_DL_T/Value"},
        {106, "DELTAT_STD_DEV", "FRF_DL_T_std_dev", "TRANSDUCER600/PARAM/FRF_DL_T/Value"},
        {107, "DELTAT_AIR", "FRF_DL_T_cal_air", "TRANSDUCER600/PARAM/FRF_DL_T/Value"},
        {108, "DELTAT_WATER", "FRF_DL_T_cal_water", "TRANSDUCER600/PARAM/FRF_DL_T/Value"},
        {109, "TEMPERATURE_MEAN", "FRF_Temp_mean", "TRANSDUCER600/PARAM/FRF_Temp/Value"},
        {110, "TEMPERATURE_STD_DEV", "FRF_Temp_std_dev", "TRANSDUCER600/PARAM/FRF_Temp/Value"},
        {111, "TEMPERATURE_AIR", "FRF_Temp_cal_air", "TRANSDUCER600/PARAM/FRF_Temp/Value"},
        {112, "TEMPERATURE_WATER", "FRF_Temp_cal_water", "TRANSDUCER600/PARAM/FRF_Temp/Value"},
        {113, "DENSITY_MEAN", "FRF_Density_mean", "TRANSDUCER600/PARAM/FRF_Density/Value"},
        {114, "DENSITY_STD_DEV", "FRF_Density_std_dev", "TRANSDUCER600/PARAM/FRF_Density/Value"},
        {115, "DENSITY_AIR", "FRF_Density_cal_air", "TRANSDUCER600/PARAM/FRF_Density/Value"},
        {116, "DENSITY_WATER", "FRF_Density_cal_water", "TRANSDUCER600/PARAM/FRF_Density/Value"},
        {117, "DRIVE_FREQ_MEAN", "FRF_DriveFreq_mean", "TRANSDUCER600/PARAM/FRF_DriveFreq/Value"},
        {118, "DRIVE_FREQ_STD_DEV", "FRF_DriveFreq_std_dev", "TRANSDUCER600/PARAM/FRF_DriveFreq/Value"},
        {119, "DRIVE_FREQ_AIR", "FRF_DriveFreq_cal_air", "TRANSDUCER600/PARAM/FRF_DriveFreq/Value"},
        {120, "DRIVE_FREQ_WATER", "FRF_DriveFreq_cal_water", "TRANSDUCER600/PARAM/FRF_DriveFreq/Value"},
        {121, "LPO_FILTER_MEAN", "FRF_LpoFilt_mean", "TRANSDUCER600/PARAM/FRF_LpoFilt/Value"},
        {122, "LPO_FILTER_STD_DEV", "FRF_LpoFilt_std_dev", "TRANSDUCER600/PARAM/FRF_LpoFilt/Value"},
        {123, "LPO_FILTER_AIR", "FRF_LpoFilt_cal_air", "TRANSDUCER600/PARAM/FRF_LpoFilt/Value"},
        {124, "LPO_FILTER_WATER", "FRF_LpoFilt_cal_water", "TRANSDUCER600/PARAM/FRF_LpoFilt/Value"},
        {125, "RPO_FILTER_MEAN", "FRF_RpoFilt_mean", "TRANSDUCER600/PARAM/FRF_RpoFilt/Value"},
        {126, "RPO_FILTER_STD_DEV", "FRF_RpoFilt_std_dev", "TRANSDUCER600/PARAM/FRF_RpoFilt/Value"},
        {127, "RPO_FILTER_AIR", "FRF_RpoFilt_cal_air", "TRANSDUCER600/PARAM/FRF_RpoFilt/Value"},
        {128, "RPO_FILTER_WATER", "FRF_RpoFilt_cal_water", "TRANSDUCER600/PARAM/FRF_RpoFilt/Value"},
        {129, "BRELITH_FTG", "flow_tgco", "TRANSDUCER500/Param/T_FLOW_TG_COEFF/Value"},
        {130, "BRELITH_FFQ", "flow_fqco", "TRANSDUCER500/Param/T_FLOW_FQ_COEFF/Value"},
        {131, "BRELITH_DTG", "dens_tgco", "TRANSDUCER500/Param/T_DENSITY_TG_COEFF/Value"},
        {132, "BRELITH_DFQ1", "dens_fqco1", "TRANSDUCER500/Param/T_DENSITY_FQ_COEFF1/Value"},
        {133, "BRELITH_DFQ2", "dens_fqco2", "TRANSDUCER500/Param/T_DENSITY_FQ_COEFF2/Value"},
        {134, "CP_SW_REV", "software_rev_core_processor", "TRANSDUCER700/Param/PUCK_SW_REV/Value"},
        {135, "CP_TYPE", "device_type_core_processor", "TRANSDUCER700/Param/SNS_PuckDeviceTypeCode/Value"},
        {136, "GSV_VALUE", "gas_vol_flow_digital_value", "TRANSDUCER400/PARAM/GSV_VOL_FLOW/VALUE/Value"},
        {137, "GSV_UNIT_CODE", "varGas_Standard_Volume_Flow_Unit", "TRANSDUCER400/PARAM/SNS_GSV_FlowUnits/Value"},
        {138, "ENABLE_GSV", "varEnable_GSV", "TRANSDUCER400/PARAM/SNS_EnableGSV/Value"},
        {139, "ENABLE_FRF_QZ", "", "TRANSDUCER600/PARAM/FRF_StartQuazle/Value"},
        {140, "ENABLE_ITK_FRF_QZ", "", "TRANSDUCER1600/PARAM/FRF_StartQuazle/VALUE/Value"},
        {141, "FRF_ITK_TONELEVEL", "", "TRANSDUCER1600/Param/FRF_ToneLevel/Value"},
        {142, "FRF_ITK_TONERAMPTIME", "", "TRANSDUCER1600/Param/FRF_ToneRampTime/Value"},
        {143, "FRF_ITK_BLCOEFF", "", "TRANSDUCER1600/Param/FRF_BlCoeff/Value"},
        {144, "FRF_ITK_DRIVETARGET", "", "TRANSDUCER1600/Param/FRF_DriveTarget/Value"},
        {145, "FRF_ITK_DRIVEPCOEFF", "", "TRANSDUCER1600/Param/FRF_DrivePCoeff/Value"},
        {146, "FRF_ITK_QZ_FIRSTRUN_TIME", "", "TRANSDUCER1600/Param/FRF_QZ_FirstRun_Time/value"},
        {147, "FRF_ITK_QZ_RECUR_TIME", "", "TRANSDUCER1600/Param/FRF_QZ_Elapse_Time/value"},
        {148, "FRF_ITK_TONESPACINGMULT", "", "TRANSDUCER1600/Param/FRF_ToneSpacingMult/Value"},
        {149, "FRF_ITK_FREQ_DRIFTLIMIT", "", "TRANSDUCER1600/Param/FRF_Freq_DriftLimit/Value"},
        {150, "FRF_ITK_MAX_CURRENT_MA", "", "TRANSDUCER1600/Param/FRF_Max_Current_mA/Value"},
        {151, "FRF_ITK_KFQ2", "", "TRANSDUCER1600/Param/FRF_KFQ2/Value"},
    };
    // A unit is told apart by its code, not its name: 123 and 1360 are both "SCFM". The 38 entries
    // are written once for each of two languages, which makes 76 rows in tlkpVolFlowUnits.
    m_gsvUnits = {
        {121, "Nm3/hr"},  {122, "NLPH"},    {123, "SCFM"},   {174, "NLPD"},   {175, "NLPM"},    {176, "NLPS"},
        {177, "SLPD"},    {178, "SLPH"},    {179, "SLPM"},   {180, "SLPS"},   {181, "Nm3/day"}, {182, "Nm3/min"},
        {183, "Nm3/sec"}, {184, "SCFD"},    {185, "SCFH"},   {186, "SCFS"},   {187, "Sm3/day"}, {188, "Sm3/hr"},
        {189, "Sm3/min"}, {190, "Sm3/sec"}, {1360, "SCFM"},  {1361, "SCFH"},  {1522, "Nm3/s"},  {1523, "Nm3/m"},
        {1524, "Nm3/h"},  {1525, "Nm3/d"},  {1527, "Sm3/s"}, {1528, "Sm3/m"}, {1529, "Sm3/h"},  {1530, "Sm3/d"},
        {1532, "NL/s"},   {1533, "NL/m"},   {1534, "NL/h"},  {1535, "NL/d"},  {1537, "SL/s"},   {1538, "SL/m"},
        {1539, "SL/h"},   {1540, "SL/d"},
    };
    // Codes must stay unique in this list, because QZResponseCodes has (LangID, Code) as its
    // primary key. The 7 entries become 14 rows, one for each language.
    m_responseCodes = {
        {0, "No error"},
        {6, "Transmitter-Specific Command Error"},
        {7, "In Write Protect Mode"},
        {9, "Enable FCF Verification out of Range"},
        {10, "Output State Out of Range"},
        {11, "Stiffness Limit Set Point Out of Range"},
        {16, "Access Restricted"},
    };
}

CPlivonDatabaseUpdate::~CPlivonDatabaseUpdate() = default;

// Chooses the one statement an item gets, from the oldest missing step alone. TEMP_VALUE is
// renamed when that step is 4 and left alone when it is 5. The tests run in order and the first
// match wins, so the general return at the end of each case must stay last.
CPlivonDatabaseUpdate::ItemStatement CPlivonDatabaseUpdate::ItemRule(int firstSetVersion, const QString& name) {
    const bool process = among(name, kProcessValues);
    const bool hartId = name == QLatin1String("HART_DEVICE_ID");
    const bool serial = name == QLatin1String("SERIAL_NUMBER");
    switch (firstSetVersion) {
        // With step 2 missing the item table lacks most of the list, so inserting is the general
        // rule and only the items named here are corrected in place.
        case 2:
            if (process) return ItemStatement::Rename;
            if (hartId) return ItemStatement::HartName;
            if (serial) return ItemStatement::FFNameByItem;
            if (name == QLatin1String("QZ_DATASET_INDEX")) return ItemStatement::FFNameByHart;
            return ItemStatement::Insert;
        // From step 3 on the general rule turns round: rows are expected to exist and get a new
        // itemFFName, found by itemHARTName. Only the items named here are inserted.
        case 3:
            if (process) return ItemStatement::Rename;
            if (hartId) return ItemStatement::HartName;
            if (serial) return ItemStatement::FFNameByItem;
            if (name == QLatin1String("GSV_VALUE") || name == QLatin1String("GSV_UNIT_CODE") ||
                name == QLatin1String("ENABLE_GSV") || name == QLatin1String("ENABLE_FRF_QZ") || isItkItem(name))
                return ItemStatement::Insert;
            return ItemStatement::FFNameByHart;
        // Differs from step 3 in that GSV_VALUE and GSV_UNIT_CODE are renamed instead of inserted,
        // and ENABLE_GSV falls through to the general correction by itemHARTName.
        case 4:
            if (process || name == QLatin1String("GSV_VALUE") || name == QLatin1String("GSV_UNIT_CODE"))
                return ItemStatement::Rename;
            if (hartId) return ItemStatement::HartName;
            if (serial) return ItemStatement::FFNameByItem;
            if (name == QLatin1String("ENABLE_FRF_QZ") || isItkItem(name)) return ItemStatement::Insert;
            return ItemStatement::FFNameByHart;
        // From here on an item that is not named is left untouched, so ENABLE_FRF_QZ, inserted for
        // steps 2 to 4, gets no statement.
        case 5:
            if (among(name, kToneAndTiming)) return ItemStatement::FFNameByItem;
            if (hartId) return ItemStatement::HartName;
            if (serial) return ItemStatement::FFNameByItem;
            if (isItkItem(name)) return ItemStatement::Insert;
            return ItemStatement::None;
        case 6:
            return isItkItem(name) ? ItemStatement::Insert : ItemStatement::None;
        default:
            return ItemStatement::None;
    }
}

// The step does not influence how the statement runs. ApplyMigrations needs it to choose the log
// line and to decide whether a failure ends the upgrade.
bool CPlivonDatabaseUpdate::ExecuteStep(CDatabase& db, Step, const QString& sql, const QVariantList& params,
                                        DbError* error) {
    return db.ExecuteSQL(sql, params, error);
}

// Applies the missing steps in one transaction. Returns 1 when they are committed or when none is
// left to do, and 0 when the file could not be opened, locked or written. A return of 1 does not
// prove that every statement succeeded, since failures of single statements are logged and passed
// over.
int CPlivonDatabaseUpdate::ApplyMigrations(bool ver2, bool ver3, bool ver4, bool ver5, bool ver6) {
    if (m_dsnConnect.isEmpty()) m_dsnConnect = QStringLiteral("DSN=DuvaVezOdozodSIDB");
    CDatabase db;
    if (!db.OpenEx(m_dsnConnect)) {
        logError(LOG_ERROR, QStringLiteral("Exception in CPlivonDatabaseUpdate::AddNewColumns"));
        logError(LOG_ERROR, describeDbError(db.GetLastError()));
        return 0;
    }
    // Taken before the version rows are read again. Checking first and locking afterwards would
    // let another program apply the same step in between, and its units and items would then be
    // written twice or refused.
    ScopedTransaction tx(db);
    if (!tx.ok()) {
        logError(LOG_ERROR, QStringLiteral("Exception in CPlivonDatabaseUpdate::AddNewColumns"));
        logError(LOG_ERROR, describeDbError(tx.error()));
        return 0;
    }

    // Under the write lock: drop the steps that another program applied since the caller looked.
    bool flags[5] = {ver2, ver3, ver4, ver5, ver6};
    const auto& versions = knownDatabaseVersions();
    const QSqlDatabase conn = db.connection();
    // Without the table the queries below could only fail, so the caller's flags are then taken as
    // they are.
    const bool haveVersionTable = tableExists(conn, QStringLiteral("tblDBVersions"));
    for (int i = 0; i < 5; ++i) {
        DbError err;
        // A flag is only ever cleared here, never set. If the caller found 5 and 6 missing and
        // another program has since stored 5, only 6 remains, and the item rules of step 6 apply
        // instead of those of step 5.
        if (flags[i] && haveVersionTable && versionRowPresent(conn, versions[static_cast<std::size_t>(i)], &err))
            flags[i] = false;
    }
    // The names are copies of the flags, so this must come after the loop that clears them. The
    // array itself is used again when the version rows are written.
    const auto [v2, v3, v4, v5, v6] = flags;
    if (!(v2 || v3 || v4 || v5 || v6)) {
        // Nothing was written, but the transaction is still ended properly, and the caller sees
        // success because the file is up to date.
        tx.Commit();
        return 1;
    }

    // Holds the first error that ends the upgrade. Once it is set, `run` refuses every further
    // statement, so the loops below can ignore its result and simply run out.
    DbError fatal;
    // Runs one statement; a failure of the statement alone is logged and passed over, a failure of the file
    // (locked, read-only, full, damaged) stops the upgrade and leaves the file as it was.
    auto run = [&](Step step, const QString& sql, const QVariantList& params) {
        if (fatal.isError()) return false;
        DbError err;
        if (ExecuteStep(db, step, sql, params, &err)) return true;
        logError(LOG_ERROR, QString::fromLatin1(stepLogLine(step)));
        // An error text can be long; the log gets its first 254 characters.
        if (!err.text.isEmpty()) logError(LOG_ERROR, err.text.left(254));
        // A version row that cannot be written ends the upgrade even when only that statement
        // failed. Passing over it would commit the changes without the mark that they were made,
        // and the next start would apply the step again.
        if (err.isFatal() || step == Step::VersionRow) {
            // A failed step need not have filled in its error. An error is made up in that case,
            // because the test for `fatal` further down would otherwise see none and commit.
            fatal = err.isError() ? err : DbError::make(DbErrorKind::Other, QStringLiteral("statement failed"));
            return false;
        }
        // A passed-over failure counts as success. Adding a column that the table already has is
        // such a case: the statement fails, is logged, and the remaining columns are still added.
        return true;
    };

    // With step 2 missing all the new columns are added; with only step 3 missing just idFCFStatus
    // is. The flow units are inserted in both cases, but once, even when both steps are missing.
    if (v2 || v3) {
        for (const DBFields& f : m_newColumns)
            if (v2 || f.name == QLatin1String("idFCFStatus"))
                run(Step::Columns, QStringLiteral("ALTER TABLE tblTestInfo_SI ADD COLUMN %1 %2").arg(f.name, f.sqlType),
                    {});
        // Placeholders can stand for values but not for names of columns or types, which is why
        // the units are bound here while the ALTER TABLE text above is put together from the fixed
        // list.
        for (const GSVUnitItems& u : m_gsvUnits)
            for (const int lang : {kLangEnglish, kLangJapanese})
                run(Step::Units, QStringLiteral("INSERT INTO tlkpVolFlowUnits (LangID, Code, Name) VALUES (?, ?, ?)"),
                    {lang, u.code, u.name});
    }
    // Depends on step 5 alone, whatever the older steps need. If the table exists already,
    // creating it fails and is passed over, and the inserts below then add just the codes that the
    // primary key still lets in.
    if (v5) {
        run(Step::CreateResponseCodes,
            QStringLiteral("CREATE TABLE QZResponseCodes(LangID int, Code int, Name varchar(255), CONSTRAINT "
                           "pk_LangID PRIMARY KEY (LangID, Code))"),
            {});
        for (const QZResponseCodeItems& r : m_responseCodes)
            for (const int lang : {kLangEnglish, kLangJapanese})
                run(Step::ResponseCodes,
                    QStringLiteral("INSERT INTO QZResponseCodes(LangID, Code , Name ) VALUES (?, ?, ?)"),
                    {lang, r.code, r.name});
    }
    // The item list is walked once, by the rules of the oldest missing step, and not once for each
    // missing step. With 3 and 5 missing, the rules of 3 decide every item and those of 5 are not
    // used, so a rule set has to bring the items all the way to the newest state.
    const int firstSet = v2 ? 2 : v3 ? 3 : v4 ? 4 : v5 ? 5 : 6;
    for (const DataItemsFields& row : m_dataItems) {
        switch (ItemRule(firstSet, row.itemName)) {
            case ItemStatement::None:
                break;
            case ItemStatement::Rename:
                // The path is the key here because the name itself is being replaced. An update
                // that matches no row is not an error, so an item absent from the table stays
                // absent, with no log line.
                run(Step::Items,
                    QStringLiteral("UPDATE DataItems SET itemName = ?, itemHARTName = ? WHERE itemFFName = ?"),
                    {row.itemName, row.itemHARTName, row.itemFFName});
                break;
            case ItemStatement::HartName:
                run(Step::Items, QStringLiteral("UPDATE DataItems SET itemHARTName = ? WHERE itemName = ?"),
                    {row.itemHARTName, row.itemName});
                break;
            // Used where the path is what changes and the item name is already right, as for
            // SERIAL_NUMBER.
            case ItemStatement::FFNameByItem:
                run(Step::Items, QStringLiteral("UPDATE DataItems SET itemFFName = ? WHERE itemName = ?"),
                    {row.itemFFName, row.itemName});
                break;
            case ItemStatement::FFNameByHart:
                run(Step::Items, QStringLiteral("UPDATE DataItems SET itemFFName = ? WHERE itemHARTName = ? "),
                    {row.itemFFName, row.itemHARTName});
                break;
            // The only case that adds a row, and the only one that uses the fixed id of the list.
            case ItemStatement::Insert:
                run(Step::Items,
                    QStringLiteral(
                        "INSERT INTO DataItems (id, itemName, itemHARTName, itemFFName) VALUES (?, ?, ?, ?)"),
                    {row.id, row.itemName, row.itemHARTName, row.itemFFName});
                break;
        }
    }
    // Writes one row for each step that was still missing under the lock. They come last and in
    // the same transaction, so other programs see the version rows and the changes they stand for
    // at the same moment.
    for (int i = 0; i < 5; ++i) {
        if (!flags[i]) continue;
        const VersionRecord& r = versions[static_cast<std::size_t>(i)];
        run(Step::VersionRow,
            QStringLiteral("INSERT INTO tblDBVersions (DatabaseGUID, MajorVerNumber, MinorVerNumber, DatabaseVer, "
                           "Description) VALUES (?, ?, ?, ?, ?)"),
            {r.guid, r.majorVer, r.minorVer, r.databaseVer, r.description});
    }
    // Commits only when no statement was fatal. A failed commit is stored as the fatal error too,
    // so both ways of failing share the report below.
    if (!fatal.isError() && !tx.Commit()) fatal = tx.error();
    if (fatal.isError()) {
        logError(LOG_ERROR, QStringLiteral("Exception in CPlivonDatabaseUpdate::AddNewColumns"));
        logError(LOG_ERROR, QStringLiteral("The upgrade of the results database was not written and will be tried "
                                           "again at the next start: %1")
                                .arg(describeDbError(fatal)));
        return 0;
    }
    return 1;
}

// The result says whether the descriptions were attempted, not whether the steps were applied: it
// is 0 only for an empty second connect string, and 1 even when ApplyMigrations returned 0.
// Whether a step is done shows in the version rows.
int CPlivonDatabaseUpdate::UpdateDatabase(bool ver2, bool ver3, bool ver4, bool ver5, bool ver6) {
    ApplyMigrations(ver2, ver3, ver4, ver5, ver6);
    if (m_jetConnect.isEmpty()) return 0;
    writeDescriptions();
    return 1;
}

// Runs after ApplyMigrations has closed its connection, and in a transaction of its own, so a
// failure here is logged but does not undo the upgrade.
void CPlivonDatabaseUpdate::writeDescriptions() {
    auto fail = [](const QString& why) {
        logError(LOG_ERROR, QString::fromLatin1(stepLogLine(Step::Description)));
        logError(LOG_CRITICAL, why);
    };
    CDatabase db;
    // This connect string is first turned into a file path, whereas ApplyMigrations hands its
    // string to OpenEx unchanged.
    if (!db.OpenEx(DatabaseFileFromConnect(m_jetConnect))) {
        fail(describeDbError(db.GetLastError()));
        return;
    }
    ScopedTransaction tx(db);
    if (!tx.ok()) {
        fail(describeDbError(tx.error()));
        return;
    }
    // The descriptions have no column property to live in here, so they are kept in a table of their own.
    DbError err;
    // Each upgrade passes here, so the table may exist from an earlier one. Its key ignores case,
    // like the search for the column name below, so two spellings of one column share a row.
    if (!ExecuteStep(db, Step::Description,
                     QStringLiteral("CREATE TABLE IF NOT EXISTS ColumnDescriptions (TableName TEXT(64) COLLATE NOCASE, "
                                    "ColumnName TEXT(64) COLLATE NOCASE, Description TEXT(255), PRIMARY KEY "
                                    "(TableName, ColumnName))"),
                     {}, &err)) {
        fail(err.text);
        return;
    }
    // Read after the upgrade, so the list shows which columns really exist, including any whose
    // ALTER TABLE failed and was passed over.
    const QStringList columns = tableColumns(db.connection(), QLatin1String(kTestInfoSITable));
    for (const DBFields& f : m_newColumns) {
        if (!columns.contains(f.name, Qt::CaseInsensitive)) {
            fail(QStringLiteral("The column %1 does not exist in tblTestInfo_SI.").arg(f.name));
            // Ends the loop but not the function: the descriptions written before this column are
            // still committed below. If the fourth column is absent, the first three keep theirs
            // and the later ones get none.
            break;
        }
        // Replacing through the primary key lets a repeated run refresh a description where a
        // plain insert would fail on the existing row.
        if (!ExecuteStep(db, Step::Description,
                         QStringLiteral("INSERT OR REPLACE INTO ColumnDescriptions (TableName, ColumnName, "
                                        "Description) VALUES (?, ?, ?)"),
                         {QLatin1String(kTestInfoSITable), f.name, f.description}, &err)) {
            fail(err.text);
            break;
        }
    }
    if (!tx.Commit()) fail(describeDbError(tx.error()));
}

// ---------------------------------------------------------------------------------------------------------------

QString notAResultsDatabaseNotice(const QString& path) {
    return QStringLiteral("The file %1 has no version table; it is not a results database and is left as it is.")
        .arg(path);
}

// Returns 1 only when the version rows were read and this one is absent. A file that cannot be
// opened or queried gives 0, the same as a row that is present, so a read failure does not set off
// an upgrade.
int CheckVersionRecordOn(const QString& dsnConnect, const VersionRecord& record) {
    CDatabase db;
    if (!db.OpenEx(dsnConnect)) {
        logError(LOG_ERROR, QStringLiteral("Unable to open database for checking DB version"));
        logError(LOG_ERROR, describeDbError(db.GetLastError()));
        return 0;
    }
    const QSqlDatabase conn = db.connection();
    QSqlQuery q(conn);
    DbError err;
    if (!execBound(q, record.query, {record.guid}, &err)) {
        logError(LOG_ERROR, QStringLiteral("Unable to read the version rows: %1").arg(describeDbError(err)));
        return 0;
    }
    return q.next() ? 0 : 1;
}

// Returns 0 only when an exception ended the check. The other ways out give 1, also for a file
// that could not be opened or was refused, so 1 must not be taken to mean that the file is
// current. `checkRecord` has to answer 1 for a missing version row; any other value counts as
// present.
int RunDatabaseVersionCheck(const QString& dsnConnect, const QString& jetConnect,
                            const std::function<int(const VersionRecord&)>& checkRecord) {
    try {
        const QString path = DatabaseFileFromConnect(dsnConnect);
        // No path means that the connect string names no known data source. Nothing can be created
        // either, as there is no place to put the file.
        if (path.isEmpty()) {
            logError(LOG_ERROR, QStringLiteral("Unable to open database for checking DB version"));
            logError(LOG_ERROR, QStringLiteral("The data source of \"%1\" is not defined.").arg(dsnConnect));
            return 1;
        }
        // A new file is not a special case afterwards: it goes through the same version, journal
        // and index steps as an existing one.
        if (!QFileInfo::exists(path)) {
            WriteLog(GetAppLog(), LOG_INFO, QStringLiteral("Creating the results database %1").arg(path));
            QString error;
            if (!CreateResultsDatabase(path, &error)) {
                logError(LOG_ERROR, QStringLiteral("Unable to create the results database %1: %2").arg(path, error));
                return 1;
            }
        }
        CDatabase db;
        if (!db.OpenEx(dsnConnect)) {
            logError(LOG_ERROR, QStringLiteral("Unable to open database for checking DB version"));
            logError(LOG_ERROR, QStringLiteral("%1: %2").arg(path, describeDbError(db.GetLastError())));
            return 1;
        }
        QSqlDatabase conn = db.connection();
        // The whole file is read through off this thread (a large file takes seconds): the start waits for none of
        // it, and every write, the upgrade's below included, waits for its verdict, so a damaged file is found
        // before anything is written to it. From then on this process opens it read-only.
        startFileCheck(path);
        // Comes before anything below writes to the file. The journal mode is stored in an SQLite
        // file, so setting it first would alter a database that belongs to something else.
        if (!tableExists(conn, QStringLiteral("tblDBVersions"))) {
            logError(LOG_ERROR, notAResultsDatabaseNotice(path));
            return 1;
        }
        {
            // The block ends the query's life before the journal mode is changed, so its read does
            // not stay open. On an empty version table MAX still gives one row, holding NULL,
            // which toInt turns into 0; the check then goes on and the version rows are looked up
            // one by one.
            QSqlQuery q(conn);
            DbError err;
            if (!execBound(q, QStringLiteral("SELECT MAX(DatabaseVer) FROM tblDBVersions"), {}, &err)) {
                logError(LOG_ERROR, QStringLiteral("Unable to open database for checking DB version"));
                logError(LOG_ERROR, QStringLiteral("%1: %2").arg(path, describeDbError(err)));
                return 1;
            }
            const int newest = q.next() ? q.value(0).toInt() : 0;
            // Leaves before every write, so a newer file keeps its journal mode and gets no
            // indexes or state names from this program either.
            if (newest > kCurrentDatabaseVersion) {
                logError(LOG_WARNING, QStringLiteral("The results database %1 has version %2, newer than the "
                                                     "version %3 this program knows; it is used as it is, without "
                                                     "upgrade.")
                                          .arg(path)
                                          .arg(newest)
                                          .arg(kCurrentDatabaseVersion));
                return 1;
            }
        }
        {
            // The mode is asked for first, because it stays in the file once set: a file already
            // in WAL mode, or one that may not be written, is left alone.
            QSqlQuery q(conn);
            DbError err;
            if (execBound(q, QStringLiteral("PRAGMA journal_mode"), {}, &err) && q.next() &&
                q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0 && db.CanUpdate()) {
                // Ends the read before the mode is switched. SQLite does not change to WAL while
                // the connection has a transaction open, and an unfinished SELECT holds one.
                q.finish();
                // Readers of the other program then never block a writer.
                if (!db.ExecuteSQL(QStringLiteral("PRAGMA journal_mode=WAL"), {}, &err))
                    WriteLog(GetAppLog(), LOG_WARNING, QStringLiteral("WAL journalling not set: %1").arg(err.text));
            }
        }
        bool missing[5] = {};
        bool any = false;
        const auto& versions = knownDatabaseVersions();
        // Index 0 stands for step 2 and index 4 for step 6, the order of the arguments of
        // UpdateDatabase below. All five are asked for, since a gap is possible: an older step can
        // be missing while a later one is present.
        for (int i = 0; i < 5; ++i) {
            missing[i] = checkRecord(versions[static_cast<std::size_t>(i)]) == 1;
            any = any || missing[i];
        }
        // The upgrade needs the verdict of the file check, and this is the one place in this
        // function that waits for it by name. With no step missing the wait is skipped, so the
        // start is not held up here.
        if (any && awaitFileCheck(path)) return 1;
        if (any) {
            CPlivonDatabaseUpdate update;
            update.SetJetConnectString(jetConnect);
            update.SetDsnConnectString(dsnConnect);
            // The result is not used: what went wrong has been logged, and a step that was not
            // written is found missing again at the next start.
            update.UpdateDatabase(missing[0], missing[1], missing[2], missing[3], missing[4]);
        }
        // Runs at every start and not only after an upgrade, so a current file that lacks the
        // names or indexes gets them too. A failure is only a warning, and the second call is made
        // even when the first one failed.
        DbError err;
        if (!EnsureAlgorithmStateNames(db, &err))
            WriteLog(GetAppLog(), LOG_WARNING,
                     QStringLiteral("Names of the algorithm states not added: %1").arg(describeDbError(err)));
        if (!EnsureResultsIndexes(db, &err))
            WriteLog(GetAppLog(), LOG_WARNING,
                     QStringLiteral("Indexes of the results database not created: %1").arg(describeDbError(err)));
        return 1;
    } catch (const std::exception& e) {
        logError(LOG_ERROR, QStringLiteral("Exception in CFcfvDBIF::CheckDatabaseVersion: %1").arg(e.what()));
        return 0;
    } catch (...) {
        // Reached by anything thrown that is not a std::exception. Neither handler lets it pass,
        // so the start-up goes on with a result of 0.
        logError(LOG_ERROR, QStringLiteral("Exception in CFcfvDBIF::CheckDatabaseVersion"));
        return 0;
    }
}

}  // namespace zlt
