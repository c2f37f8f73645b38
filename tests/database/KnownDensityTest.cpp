// The Known Density store (records, counts, reference marks, deletes, a file without the table), the edit calls of
// the recordsets, the OPC server's configuration recordset, and parameterised ADO commands.
#include <QTimeZone>

#include "DbTestSupport.h"
#include "database/ADODatabase.h"
#include "database/CFcfvDBIF.h"
#include "database/Recordsets.h"
#include "database/TestInfoKDRecord.h"
#include "platform/AppContext.h"
#include "platform/Clock.h"

using namespace zlt;
using namespace dbtest;
using quazle::CFcfvDBIF;

namespace {

// The zone comes from the clock that the fixture sets to UTC, so at(2) is stored as "2026-03-02
// 10:30:15" on every machine. Texts written out in the tests, such as the date in the refusing
// trigger, depend on the fixed 30 minutes and 15 seconds.
QDateTime at(int day, int hour = 10) {
    return QDateTime(QDate(2026, 3, day), QTime(hour, 30, 15), Clock::instance().timeZone());
}

// A record with a distinct value in every column, so a column written or read in the wrong place shows.
TestInfoKDRecord filledRecord(const QString& serial, const QDateTime& date, int densityUnits, int seed) {
    TestInfoKDRecord r;
    const auto& columns = testInfoKDColumns();
    // Starts at 1 because column 0 is the row's id, which the database assigns when the record is
    // stored.
    for (int i = 1; i < kTestInfoKDColumnCount; ++i) {
        switch (columns[std::size_t(i)].type) {
            case ColumnType::Long:
                // Column 5 of seed 2 holds 2005, so a wrong value names both its record and its
                // column.
                r.setValue(i, 1000 * seed + i);
                break;
            case ColumnType::Double:
                // Eighths are exact in binary, so the tests can compare these values for equality
                // without a tolerance: column 4 of seed 1 is 1.5.
                r.setValue(i, seed + i / 8.0);
                break;
            case ColumnType::Text:
                r.setValue(i, QStringLiteral("%1-%2").arg(QLatin1String(columns[std::size_t(i)].name)).arg(seed));
                break;
            case ColumnType::Bool:
                // Neighbouring columns get opposite flags, and so does the same column in records
                // whose seeds differ by one.
                r.setValue(i, (i + seed) % 2);
                break;
            case ColumnType::DateTime:
                r.setValue(i, dateToDbText(date));
                break;
        }
    }
    // These three follow the loop because it has filled their columns too. The tests choose
    // records by serial and density unit, and the reference mark has to start cleared for the
    // marking test.
    r.txtSensorSerial = serial;
    r.idDensityUnits = densityUnits;
    r.bSPCRef = false;
    return r;
}

// Gives each test an opened store at the current version, with a fixed time zone and language. The
// members are destroyed in reverse order, so the store goes before the context and the clock it
// was used with.
class KnownDensityTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone::utc());
        app.context.setLangId(1033);
        // The version check has to come before Open, since it brings the file and its tables to
        // the form the store works on.
        ASSERT_EQ(db.CheckDatabaseVersion(), 1);
        ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    }

    ScopedVirtualClock clock;
    ScopedTestAppContext app;
    CFcfvDBIF db;
};

}  // namespace

// Follows one sensor's tests through storing, listing, counting, requerying and deleting, with
// rows beside them that the list must leave out.
TEST_F(KnownDensityTest, StoredTestsReadBackAreCountedAndDeletedPerSensor) {
    RawDb raw(defaultDbPath());
    QStringList names;
    for (const auto& c : testInfoKDColumns()) names << QLatin1String(c.name);
    // The order is compared as well as the names, because records are filled and read by column
    // index.
    EXPECT_EQ(raw.columns("tblTestInfo_KD"), names);
    EXPECT_FALSE(db.HasTestRecords());
    EXPECT_EQ(db.FindTestByDate(), 0);

    // The apostrophe would end an SQL text early if the serial were pasted into a statement
    // unescaped.
    const QString quoted = "SN'1";
    const TestInfoKDRecord first = filledRecord(quoted, at(2), 92, 1);
    // Unit 91 here and 92 in the first record are both listed, so a different density unit does
    // not hide a test; the -1 below does.
    const TestInfoKDRecord second = filledRecord(quoted, at(3), 91, 2);
    ASSERT_NE(db.AddTestInfoRecord_KD(first), 0);
    ASSERT_NE(db.AddTestInfoRecord_KD(filledRecord("SN-2", at(4), 92, 3)), 0);
    ASSERT_NE(db.AddTestInfoRecord_KD(filledRecord(quoted, at(5), -1, 4)), 0);  // no density unit: not listed
    ASSERT_NE(db.AddTestInfoRecord_KD(second), 0);
    EXPECT_TRUE(db.HasTestRecords());
    EXPECT_EQ(db.FindTestByDate(), 1);

    zlt::CqlkpTestResultsKD* list = db.GetTestResults_KD(quoted);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetRecordCount(), 2);
    // The list opens on its first row and gives the sensor's tests oldest first, although two
    // unlisted records were stored between them.
    for (const TestInfoKDRecord* expected : {&first, &second}) {
        SCOPED_TRACE(expected->dtsTestDate.toString().toStdString());
        TestInfoKDRecord withId = *expected;
        // The expected record has no id yet, so it takes the one from the list. After that a
        // single comparison covers the remaining columns.
        withId.idTestInfoRec = list->idTestInfoRec;
        EXPECT_GT(withId.idTestInfoRec, 0);
        EXPECT_EQ(list->record(), withId);
        list->MoveNext();
    }
    // Three rows carry this serial by now, but the one without a density unit is not counted, in
    // line with the list.
    EXPECT_EQ(db.CountTestRecords_KD(quoted), 2);
    EXPECT_EQ(db.CountTestRecords_KD("sn'1"), 2);  // serials compare without case, as the files' first engine did
    EXPECT_EQ(db.CountTestRecords_KD("SN-2"), 1);

    ASSERT_EQ(db.AddTestInfoRecord_KD(filledRecord(quoted, at(6), 92, 5)), 1);
    // Requerying refreshes the list object already handed out, so the pointer from
    // GetTestResults_KD stays usable and its count goes from 2 to 3.
    EXPECT_EQ(db.RequeryTestResults_KD(), 1);
    EXPECT_EQ(list->GetRecordCount(), 3);

    // The result 1 means success and is not a row count: four of the five stored rows go. They
    // include the one with unit -1, which the count leaves out, so only SN-2 remains.
    EXPECT_EQ(db.DeleteTestRecords_KD(quoted), 1);
    EXPECT_EQ(db.CountTestRecords_KD(quoted), 0);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_KD").toInt(), 1);
    EXPECT_EQ(raw.scalar("SELECT txtSensorSerial FROM tblTestInfo_KD").toString(), "SN-2");
}

// KeepLastTests_KD takes no serial. It marks tests in the list that GetTestResults_KD opened last,
// so that call has to come first.
TEST_F(KnownDensityTest, KeepLastTestsMarksOneEndOfTheListInOneTransaction) {
    RawDb raw(defaultDbPath());
    struct Case {
        int count;
        bool first;
        int result;
        QString marks;  // bSPCRef of the sensor's tests, oldest first
    };
    // With four tests, a count of 2 marks the two newest and a count of 1 from the front marks the
    // oldest. A count of 9 goes past the end and marks all four, while 0 marks none and is
    // reported as 0.
    const Case cases[] = {
        {2, false, 1, "0011"},
        {1, true, 1, "1000"},
        {9, false, 1, "1111"},
        {0, false, 0, "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.first ? " first" : " last"));
        ASSERT_TRUE(raw.exec("DELETE FROM tblTestInfo_KD"));
        // The days are stored in ascending order, so ordering by id further down gives the marks
        // oldest first.
        for (int day = 1; day <= 4; ++day) ASSERT_NE(db.AddTestInfoRecord_KD(filledRecord("S", at(day), 92, day)), 0);
        ASSERT_NE(db.AddTestInfoRecord_KD(filledRecord("Other", at(9), 92, 9)), 0);
        zlt::CqlkpTestResultsKD* list = db.GetTestResults_KD("S");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(db.KeepLastTests_KD(c.count, c.first), c.result);
        QString marks;
        for (const QVariantList& row : raw.rows("SELECT bSPCRef FROM tblTestInfo_KD WHERE txtSensorSerial='S' "
                                                "ORDER BY idTestInfoRec"))
            marks += row[0].toBool() ? u'1' : u'0';
        EXPECT_EQ(marks, c.marks);
        // The open list must show the new marks without a requery by the caller; its last row is
        // compared with the last mark.
        list->MoveLast();
        EXPECT_EQ(list->bSPCRef, c.marks.endsWith(u'1'));
        EXPECT_EQ(raw.scalar("SELECT bSPCRef FROM tblTestInfo_KD WHERE txtSensorSerial='Other'").toInt(), 0);
    }

    // A refused write part-way keeps none of the marks, and the list shows what the file holds.
    ASSERT_TRUE(
        raw.exec("CREATE TRIGGER refuseMark BEFORE UPDATE OF bSPCRef ON tblTestInfo_KD WHEN NEW.dtsTestDate = "
                 "'2026-03-04 10:30:15' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The four tests of the last case are still stored, unmarked. The trigger refuses the one of
    // the fourth day, so a call that marks all four has to fail on it and undo what it wrote for
    // the others.
    zlt::CqlkpTestResultsKD* list = db.GetTestResults_KD("S");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(db.KeepLastTests_KD(4), 0);
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_KD WHERE bSPCRef <> 0").toInt(), 0);
    list->MoveFirst();
    EXPECT_FALSE(list->bSPCRef);
    EXPECT_TRUE(logText().contains("Exception in CFcfvDBIF::KeepLastTests_KD"));

    db.Close();
    EXPECT_EQ(db.KeepLastTests_KD(1), 0);  // no list
}

// Opening the store succeeds without the table. The failure appears at the first Known Density
// call and leaves the rest of the store usable.
TEST_F(KnownDensityTest, DatabaseWithoutTheTableServesTheTestProgram) {
    db.Close();
    {
        RawDb raw(defaultDbPath());
        ASSERT_TRUE(raw.exec("DROP TABLE tblTestInfo_KD"));
    }
    ASSERT_EQ(db.Open(quazle::IDS_DATA_SOURCE_NAME, 1033), S_OK);
    // The Open calls report the error as a code, while the calls below return null, 0 or false. A
    // count of 0 therefore does not tell a missing table from an empty one.
    EXPECT_EQ(db.OpenTestInfo_KD(), ZLTPRO_E_DB_EXCEPTION);
    EXPECT_TRUE(logText().contains("Exception in CFcfvDBIF::OpenTestInfo_KD"));
    EXPECT_TRUE(logText().contains("tblTestInfo_KD"));
    EXPECT_EQ(db.OpenTestResults_KD("S"), ZLTPRO_E_DB_EXCEPTION);
    EXPECT_EQ(db.GetTestResults_KD("S"), nullptr);
    EXPECT_EQ(db.RequeryTestResults_KD(), 0);
    EXPECT_EQ(db.AddTestInfoRecord_KD(filledRecord("S", at(2), 92, 1)), 0);
    EXPECT_EQ(db.CountTestRecords_KD("S"), 0);
    EXPECT_EQ(db.DeleteTestRecords_KD("S"), 0);
    EXPECT_EQ(db.KeepLastTests_KD(1), 0);
    EXPECT_FALSE(db.HasTestRecords());
    EXPECT_EQ(db.FindTestByDate(), 0);

    // The test program's own store is untouched by all of it.
    const float limit = 4.0f;
    EXPECT_NE(db.AddSyncTestRecord_SI(at(2), "SN-1", "DEV-1", &limit), 0);
    EXPECT_EQ(db.CountTestRecords_SI("DEV-1", "SN-1"), 1);
    EXPECT_EQ(db.GetNewestTestDate(), at(2));
}

// An edit runs from EditSafe through assignments to the fields to UpdateSafe, and it applies to
// the row the recordset stands on.
TEST_F(KnownDensityTest, EditSafeAndUpdateSafeWriteTheCurrentRow) {
    CqryTestInfoKD rs(&db.Database());
    const QString sql = "SELECT * FROM tblTestInfo_KD AS t ORDER BY t.idTestInfoRec";
    ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset, sql));
    EXPECT_EQ(rs.EditSafe(), ZLTPRO_E_EOF);
    EXPECT_EQ(rs.GetEditMode(), CRecordsetExX::noMode);
    // The position is checked before the edit mode: with no row this is an end-of-file result,
    // while the same call on a row without an edit gives the exception code below.
    EXPECT_EQ(rs.UpdateSafe(), ZLTPRO_E_EOF);

    ASSERT_NE(db.AddTestInfoRecord_KD(filledRecord("S", at(2), 92, 1)), 0);
    ASSERT_NE(db.AddTestInfoRecord_KD(filledRecord("S", at(3), 92, 2)), 0);
    // The recordset was opened on an empty table and needs this to see the two new rows.
    ASSERT_TRUE(rs.Requery());
    EXPECT_EQ(rs.UpdateSafe(), ZLTPRO_E_DB_EXCEPTION);  // no edit begun
    ASSERT_EQ(rs.EditSafe(), S_OK);
    rs.dfpK1 = 42.5;
    rs.txtTestNote = "O'Neil's note";
    rs.bSPCRef = true;
    ASSERT_EQ(rs.UpdateSafe(), S_OK);
    EXPECT_EQ(rs.dfpK1, 42.5);
    RawDb raw(defaultDbPath());
    const auto rows = raw.rows("SELECT dfpK1, txtTestNote, bSPCRef, dfpK2 FROM tblTestInfo_KD ORDER BY idTestInfoRec");
    ASSERT_EQ(rows.size(), 2u);
    // The column that was not edited keeps its filled value. Building the record again gives the
    // same number, because the values depend only on seed and column.
    EXPECT_EQ(rows[0], (QVariantList{42.5, "O'Neil's note", 1, filledRecord("S", at(2), 92, 1).dfpK2}));
    EXPECT_EQ(rows[1][0].toDouble(), filledRecord("S", at(3), 92, 2).dfpK1);

    // A move drops a pending edit; a row deleted meanwhile is a failure, not a silent success.
    ASSERT_EQ(rs.EditSafe(), S_OK);
    rs.MoveNext();
    EXPECT_EQ(rs.GetEditMode(), CRecordsetExX::noMode);
    ASSERT_EQ(rs.EditSafe(), S_OK);
    // The row disappears through another connection after the edit has begun, so the update finds
    // nothing to change.
    ASSERT_TRUE(raw.exec("DELETE FROM tblTestInfo_KD WHERE idTestInfoRec = ?", {rs.idTestInfoRec}));
    rs.dfpK1 = 1.0;
    EXPECT_EQ(rs.UpdateSafe(), ZLTPRO_E_DB_EXCEPTION);
    // The failed update leaves the recordset movable; the next step passes the last row.
    rs.MoveNext();
    EXPECT_EQ(rs.EditSafe(), ZLTPRO_E_EOF);

    // A count is bound to no table and cannot be edited.
    CqlkpCountTestResultsKD count(&db.Database());
    ASSERT_TRUE(count.Open(CRecordsetExX::snapshot, "SELECT Count(*) AS nlCount FROM tblTestInfo_KD"));
    EXPECT_EQ(count.EditSafe(), ZLTPRO_E_DB_EXCEPTION);
}

// A recordset given no database connects by itself through a data source name, which the flag
// selects: true for the HART server, false for the Modbus one.
TEST_F(KnownDensityTest, OpcServerRecordsetConnectsThroughItsDataSource) {
    const QString hartFile = dataPath("hart-server.db");
    {
        RawDb hart(hartFile);
        ASSERT_TRUE(hart.exec("CREATE TABLE Devices (Tag TEXT, Address INTEGER)"));
        ASSERT_TRUE(hart.exec("INSERT INTO Devices VALUES ('FT-101', 3)"));
    }
    QFile ini(Folders::configFile("odbc.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The section is the data source name and its Database entry is the file. It has to be written
    // and closed before the recordset opens.
    ini.write(QStringLiteral("[HartOpcServerDB]\nDatabase=%1\n").arg(hartFile).toUtf8());
    ini.close();

    ZltRS hart(nullptr, true);
    EXPECT_EQ(hart.GetDefaultConnect(), "ODBC;DSN=HartOpcServerDB");
    ASSERT_TRUE(hart.Open(CRecordsetExX::snapshot, "SELECT Tag, Address FROM Devices WHERE Address = ?", {3}));
    QString tag;
    EXPECT_EQ(hart.GetFieldValue("Tag", tag), 1);
    EXPECT_EQ(tag, "FT-101");
    hart.Close();
    EXPECT_EQ(hart.GetODBCFieldCount(), 0);

    ZltRS modbus(nullptr, false);  // no such data source here
    EXPECT_EQ(modbus.GetDefaultConnect(), "ODBC;DSN=ModbusOpcServerDB");
    // Constructing the recordset did not connect, so the missing source shows up here. The error
    // kind tells a failed connection from a failed statement.
    EXPECT_EQ(modbus.OpenSafe(CRecordsetExX::snapshot, "SELECT 1"), ZLTPRO_E_DB_EXCEPTION);
    EXPECT_EQ(modbus.GetLastError().kind, DbErrorKind::CantOpen);
}

// Values go to the question marks in the order the parameters are added; the statement does not
// contain their names.
TEST_F(KnownDensityTest, ParameterisedCommandsBindTheirValues) {
    CADODatabase ado;
    ASSERT_TRUE(ado.Open(jetConnect(defaultDbPath())));
    CADOCommand insert(&ado,
                       "INSERT INTO tblTestInfo_KD (txtSensorSerial, idDensityUnits, dtsTestDate, bSPCRef, dfpK1) "
                       "VALUES (?, ?, ?, ?, ?)");
    CADOParameter serial(adVarWChar, 0, adParamInput, "serial");
    // Added by address and still without a value, so the object has to outlive the command's runs.
    ASSERT_TRUE(insert.AddParameter(&serial));
    // Cut to 16 bits this would be 4464, and the select below, which asks for 70000, would find no
    // row.
    ASSERT_TRUE(insert.AddParameter("units", adInteger, adParamInput, 0, 70000));  // kept whole, not cut to 16 bits
    ASSERT_TRUE(insert.AddParameter("date", adDate, adParamInput, 0, at(2)));
    ASSERT_TRUE(insert.AddParameter("ref", adBoolean, adParamInput, 0, QVariant(true)));
    ASSERT_TRUE(insert.AddParameter("k1", adDouble, adParamInput, 0, 0.1));
    EXPECT_EQ(insert.GetParameterCount(), 5);

    // The parameter stays shared with the command: a new value goes into the next run.
    serial.SetValue(QStringLiteral("A'); DROP TABLE tblTestInfo_KD; --"));
    // The size is the text's length in characters, with no terminator counted.
    EXPECT_EQ(serial.GetSize(), 34);
    ASSERT_TRUE(insert.Execute());
    EXPECT_EQ(insert.GetRecordsAffected(), 1);
    // The other four parameters keep their values, so both rows carry unit 70000 and the select
    // returns two.
    serial.SetValue(QStringLiteral("B"));
    ASSERT_TRUE(insert.Execute());

    CADOCommand select(&ado,
                       "SELECT txtSensorSerial, dtsTestDate, bSPCRef, dfpK1 FROM tblTestInfo_KD WHERE "
                       "idDensityUnits = ? ORDER BY idTestInfoRec");
    select.AddParameter("units", adInteger, adParamInput, 4, 70000L);
    CADORecordset rs(&ado);
    ASSERT_TRUE(rs.Execute(&select));
    EXPECT_EQ(rs.GetRecordCount(), 2);
    QString text;
    rs.GetFieldValue("txtSensorSerial", text);
    EXPECT_EQ(text, "A'); DROP TABLE tblTestInfo_KD; --");
    rs.GetFieldValue("dtsTestDate", text);
    EXPECT_EQ(text, "2026-03-02 10:30:15");
    bool flag = false;
    rs.GetFieldValue("bSPCRef", flag);
    EXPECT_TRUE(flag);
    double k1 = 0;
    rs.GetFieldValue("dfpK1", k1);
    // Exact equality holds because the number is bound as a double and not written out as rounded
    // text.
    EXPECT_EQ(k1, 0.1);
    rs.MoveNext();
    rs.GetFieldValue("txtSensorSerial", text);
    EXPECT_EQ(text, "B");

    // Parameter values read back in the forms the getters promise; values that do not fit are refused whole.
    CADOParameter date(adDBTimeStamp, 0, adParamInput, "d");
    date.SetValue(at(2));
    date.GetValue(text, "%d/%m/%Y");
    EXPECT_EQ(text, "02/03/2026");
    CADOParameter small(adSmallInt, 0, adParamInput, "small");
    small.SetValue(12);
    EXPECT_EQ(small.GetSize(), 4);
    // 40000 is above the 16-bit limit of 32767. The parameter keeps its earlier 12, as the read
    // after it shows.
    EXPECT_THROW(small.SetValue(40000), CADOException);
    EXPECT_TRUE(small.GetLastErrorString().startsWith("CADOParameter Error"));
    int n = 0;
    small.GetValue(n);
    EXPECT_EQ(n, 12);
    CADOParameter name(adVarWChar, 0, adParamInput, "name");
    name.SetValue(QStringLiteral("abc"));
    EXPECT_THROW(name.GetValue(n), CADOException);
    name.SetValue(QString());
    // Starts as 1 so that a getter which left the variable alone would not pass for one that
    // returned null.
    QVariant v = 1;
    name.GetValue(v);
    EXPECT_TRUE(v.isNull());

    // Failing commands raise and keep their report.
    CADOCommand bad(&ado, "SELECT * FROM noSuchTable WHERE a = ?");
    bad.AddParameter("a", adInteger, adParamInput, 4, 1);
    EXPECT_THROW(bad.Execute(), CADOException);
    EXPECT_TRUE(bad.GetLastErrorString().startsWith("CADOCommand Error"));
    EXPECT_TRUE(bad.GetLastErrorString().contains("noSuchTable"));
    CADOCommand missingValue(&ado, "SELECT * FROM tblTestInfo_KD WHERE idDensityUnits = ?");
    // The statement has one question mark and no parameter was added, so running it fails instead
    // of comparing with null.
    EXPECT_THROW(missingValue.Execute(), CADOException);
    CADOCommand procedure(&ado, "spKeepLast", adCmdStoredProc);
    EXPECT_THROW(procedure.Execute(), CADOException);
    // Stored procedures are turned down with their own code, which separates them from SQL that
    // failed.
    EXPECT_EQ(procedure.GetLastError(), E_NOTIMPL);
}
