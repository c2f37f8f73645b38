// The recordset base and the ADO-shaped layer: reading columns by name and index, nulls, and the edit rules.
#include <QTimeZone>

#include "DbTestSupport.h"
#include "database/ADODatabase.h"
#include "database/Recordsets.h"
#include "platform/Clock.h"

using namespace zlt;
using namespace dbtest;

namespace {

class RecordsetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.clock.setTimeZone(QTimeZone::utc());
        path = dataPath("rs.db");
        createCurrentDb(path);
        RawDb raw(path);
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, dtsTestDate, "
                     "bQZState, bZeroChanged, dfpK1, idQZCount, txtTestNote) VALUES ('D', 'S', "
                     "'2012-08-01 13:05:00', 1, 0, 0.1, 7, NULL)"));
        ASSERT_TRUE(db.OpenEx(jetConnect(path)));
    }
    ScopedVirtualClock clock;
    QString path;
    CDatabase db;
};

}  // namespace

TEST(RecordsetText, TextLengthOfColumnTypes) {
    struct Case {
        int type, precision, expected;
    };
    const Case cases[] = {{SQL_WVARCHAR, 50, 101},   {SQL_DOUBLE, 15, 18},       {SQL_INTEGER, 10, 12},
                          {SQL_LONGVARCHAR, 100, 1}, {SQL_WLONGVARCHAR, 100, 2}, {SQL_VARCHAR, 20, 21}};
    for (const Case& c : cases) EXPECT_EQ(CRecordsetExX::GetTextLen(c.type, c.precision), c.expected) << c.type;
}

TEST_F(RecordsetsTest, ColumnsByNameAndIndex) {
    CqryTestInfoSI rs(&db);
    ASSERT_TRUE(
        rs.Open(CRecordsetExX::dynaset, "SELECT * FROM tblTestInfo_SI AS t WHERE t.txtCPHartDeviceID = ?", {"d"}));
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.idQZCount, 7);
    EXPECT_TRUE(rs.bQZState);
    EXPECT_EQ(rs.dtsTestDate, QDateTime(QDate(2012, 8, 1), QTime(13, 5), QTimeZone::utc()));
    QString text;
    EXPECT_EQ(rs.GetFieldValue("txtTestNote", text), 1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(rs.GetFieldValue("dfpK1", text), 1);
    EXPECT_EQ(text, "0.1");
    EXPECT_EQ(rs.GetFieldValue(2, text), 1);
    EXPECT_EQ(text, "7");
    EXPECT_EQ(rs.GetFieldValue("noSuchColumn", text), -1);
    EXPECT_EQ(rs.GetLastErrorCode(), AFX_SQL_ERROR_FIELD_NOT_FOUND);
    EXPECT_EQ(rs.GetFieldValueSafe("noSuchColumn", text), ZLTPRO_E_DB_EXCEPTION);
    EXPECT_EQ(rs.GetFieldText(-1, text), ZLTPRO_E_DB_EXCEPTION);
    EXPECT_TRUE(text.isEmpty());
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_EQ(rs.GetFieldValue("idQZCount", text), -1);

    // A statement that does not deliver every column of the record is refused.
    CqryTestInfoSI narrow(&db);
    EXPECT_EQ(narrow.OpenSafe(CRecordsetExX::dynaset, "SELECT idTestInfoRec FROM tblTestInfo_SI"),
              ZLTPRO_E_DB_EXCEPTION);
    EXPECT_EQ(narrow.GetLastErrorCode(), AFX_SQL_ERROR_FIELD_NOT_FOUND);
}

// One recordset opened again and again: its columns are bound anew whenever the statement or the table's columns
// change, so each open reads the right members.
TEST_F(RecordsetsTest, ReopenedRecordsetBindsTheColumnsOfEachStatement) {
    CqryTestInfoSI rs(&db);
    const QString all = QStringLiteral("SELECT * FROM tblTestInfo_SI AS t WHERE t.txtCPHartDeviceID = ?");
    const QString shifted =
        QStringLiteral("SELECT 99 AS extraFirst, * FROM tblTestInfo_SI AS t WHERE t.txtCPHartDeviceID = ?");
    for (const QString& sql : {all, all, shifted, all}) {
        ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset, sql, {"D"})) << sql.toStdString();
        ASSERT_FALSE(rs.IsEOF());
        EXPECT_EQ(rs.idQZCount, 7) << sql.toStdString();
        EXPECT_DOUBLE_EQ(rs.dfpK1, 0.1) << sql.toStdString();
        EXPECT_EQ(rs.txtSensorSerial, QStringLiteral("S")) << sql.toStdString();
    }
    // The same statement over a table that gained a column: still every member right.
    RawDb raw(path);
    ASSERT_TRUE(raw.exec("ALTER TABLE tblTestInfo_SI ADD COLUMN zzAdded INTEGER DEFAULT 5"));
    ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset, all, {"D"}));
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.idQZCount, 7);
    // A statement without the record's columns is refused, and the next good one binds again.
    EXPECT_FALSE(rs.Open(CRecordsetExX::dynaset, "SELECT idTestInfoRec FROM tblTestInfo_SI"));
    ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset, shifted, {"D"}));
    EXPECT_EQ(rs.idQZCount, 7);
}

TEST_F(RecordsetsTest, RecordsetWithoutConnectionUsesItsDefaultSource) {
    CqlkpVersion rs;  // connects through the results data source
    EXPECT_FALSE(rs.Open(CRecordsetExX::dynaset, "SELECT * FROM tblDBVersions"));
    createCurrentDb(defaultDbPath());
    ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset,
                        "SELECT DatabaseGUID, MajorVerNumber, MinorVerNumber, DatabaseVer, Description FROM "
                        "tblDBVersions ORDER BY DatabaseVer"));
    EXPECT_EQ(rs.GetRecordCount(), 5);
    rs.MoveLast();
    EXPECT_EQ(rs.m_DatabaseVer, 6);
    EXPECT_EQ(rs.m_DatabaseGUID, "{5F844667-0ED1-457e-8433-A2F606D6825D}");
}

TEST_F(RecordsetsTest, AdoFieldReadingAndEditRules) {
    CADODatabase ado;
    ASSERT_TRUE(ado.Open(jetConnect(path)));
    CADORecordset rs(&ado);
    ASSERT_TRUE(rs.Open("tblTestInfo_SI", CADORecordset::openTable));
    EXPECT_EQ(rs.GetRecordCount(), 1);
    EXPECT_EQ(rs.GetFieldCount(), kTestInfoSIColumnCount);
    QString text;
    rs.GetFieldValue("bQZState", text);
    EXPECT_EQ(text, "T");
    rs.GetFieldValue("bZeroChanged", text);
    EXPECT_EQ(text, "F");
    rs.GetFieldValue("txtTestNote", text);
    EXPECT_EQ(text, "");
    rs.GetFieldValue("dtsTestDate", text);
    EXPECT_EQ(text, "2012-08-01 13:05:00");
    rs.GetFieldValue("dtsTestDate", text, "%d/%m/%Y");
    EXPECT_EQ(text, "01/08/2012");
    rs.GetFieldValue("dfpK1", text);
    EXPECT_EQ(text, "0.10000000000000000555");
    CADOFieldInfo info;
    ASSERT_TRUE(rs.GetFieldInfo(4, &info));
    EXPECT_EQ(info.name(), "txtCPHartDeviceID");
    EXPECT_EQ(info.m_nType, adVarWChar);
    EXPECT_EQ(info.m_lDefinedSize, 255);
    EXPECT_THROW(rs.GetFieldValue("noSuchField", text), CADOException);

    // Outside an edit nothing is written; an empty text is stored as null.
    EXPECT_FALSE(rs.SetFieldValue("txtTestNote", "x"));
    EXPECT_TRUE(rs.Update());
    ASSERT_TRUE(rs.AddNew());
    EXPECT_TRUE(rs.SetFieldText("txtCPHartDeviceID", "NEW"));
    EXPECT_TRUE(rs.SetFieldText("txtTestNote", ""));
    EXPECT_THROW(rs.SetFieldValue("noSuchField", 1), CADOException);
    EXPECT_TRUE(rs.Update());
    RawDb raw(path);
    EXPECT_TRUE(raw.scalar("SELECT txtTestNote IS NULL FROM tblTestInfo_SI WHERE txtCPHartDeviceID='NEW'").toBool());
    EXPECT_EQ(raw.scalar("SELECT count(*) FROM tblTestInfo_SI").toInt(), 2);
}

// One recordset running one query per value, as a presence check does: each run reads the rows of its own values,
// whether the run before was read to its end or not, and a closed recordset leaves the file free for a writer.
TEST_F(RecordsetsTest, CommandRunAgainReadsTheRowsOfItsNewValues) {
    {
        RawDb raw(path);
        ASSERT_TRUE(
            raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idQZCount) VALUES "
                     "('D', 'S2', 8), ('E', 'S', 9)"));
    }
    CADODatabase ado;
    ASSERT_TRUE(ado.Open(jetConnect(path)));
    CADOCommand find(&ado, "SELECT idQZCount FROM tblTestInfo_SI WHERE txtCPHartDeviceID IS ? ORDER BY idQZCount");
    CADOParameter device(adVariant);
    ASSERT_TRUE(find.AddParameter(&device));
    CADORecordset rs(&ado);
    struct Case {
        QVariant device;
        std::vector<int> counts;
    };
    const Case cases[] = {{"D", {7, 8}}, {"nobody", {}}, {"E", {9}}, {QVariant(), {}}, {"D", {7, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.toString().toStdString());
        device.SetValue(c.device);
        ASSERT_TRUE(rs.Execute(&find));
        std::vector<int> counts;
        for (int n = 0; !rs.IsEof(); rs.MoveNext()) {
            rs.GetFieldValue(0, n);
            counts.push_back(n);
        }
        EXPECT_EQ(counts, c.counts);
        // Run again before the rows were read to their end: the next run starts afresh.
        ASSERT_TRUE(rs.Execute(&find));
        EXPECT_EQ(rs.IsEof(), c.counts.empty());
    }
    rs.Close();
    RawDb writer(path);
    EXPECT_TRUE(writer.exec("DELETE FROM tblTestInfo_SI WHERE txtCPHartDeviceID = 'E'"))
        << writer.lastError().toStdString();
}

// Values of another kind than the column's (a file written by another tool, a computed column) reach the record's
// members as the general conversion gives them, and the row's values keep their kind: an empty text is no null.
TEST_F(RecordsetsTest, CellsOfEveryKindReadAsTheirValues) {
    CqryTestInfoSI rs(&db);
    ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset,
                        "SELECT '12' AS idQZCount, X'4142' AS txtTestNote, '' AS txtKrvTag, 2.5 AS bQZState, "
                        "3 AS dfpK1, 'bad' AS dtsTestDate, NULL AS txtSensorSerial, t.* FROM tblTestInfo_SI AS t"));
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.idQZCount, 12);
    EXPECT_EQ(rs.txtTestNote, "AB");
    EXPECT_TRUE(rs.bQZState);
    EXPECT_DOUBLE_EQ(rs.dfpK1, 3.0);
    EXPECT_FALSE(rs.dtsTestDate.isValid());
    EXPECT_TRUE(rs.txtSensorSerial.isNull());
    struct Case {
        const char* column;
        QMetaType::Type type;  // UnknownType: a null
    };
    const Case cases[] = {{"idQZCount", QMetaType::QString}, {"txtTestNote", QMetaType::QByteArray},
                          {"txtKrvTag", QMetaType::QString}, {"bQZState", QMetaType::Double},
                          {"dfpK1", QMetaType::LongLong},    {"txtSensorSerial", QMetaType::UnknownType}};
    for (const Case& c : cases) {
        const QVariant v = rs.GetFieldVariant(QString::fromLatin1(c.column));
        EXPECT_EQ(v.typeId(), int(c.type)) << c.column;
        EXPECT_EQ(v.isNull(), c.type == QMetaType::UnknownType) << c.column;
        // The member equals the value read through the general conversion.
        const int index = testInfoSIColumnIndex(QString::fromLatin1(c.column));
        ASSERT_GE(index, 0) << c.column;
        const auto type = testInfoSIColumns()[std::size_t(index)].type;
        EXPECT_EQ(toStoredValue(type, rs.record().value(index)), toStoredValue(type, toColumnValue(type, v)))
            << c.column;
    }
    EXPECT_TRUE(rs.GetFieldVariant("txtKrvTag").toString().isEmpty());
}

// An edited row reads as written, from its values and its members, after moving away and back.
TEST_F(RecordsetsTest, EditedRowReadsAsWritten) {
    RawDb raw(path);
    ASSERT_TRUE(
        raw.exec("INSERT INTO tblTestInfo_SI (txtCPHartDeviceID, txtSensorSerial, idQZCount) VALUES "
                 "('D', 'S2', 8)"));
    CqryTestInfoSI rs(&db);
    ASSERT_TRUE(rs.Open(CRecordsetExX::dynaset,
                        "SELECT * FROM tblTestInfo_SI WHERE txtCPHartDeviceID = ? ORDER BY idTestInfoRec", {"D"}));
    ASSERT_EQ(rs.GetRecordCount(), 2);
    ASSERT_TRUE(rs.Edit());
    rs.txtTestNote = QStringLiteral("noted \u00e9");
    rs.idQZCount = 70;
    ASSERT_TRUE(rs.Update()) << rs.GetLastError().text.toStdString();
    rs.MoveNext();
    EXPECT_EQ(rs.idQZCount, 8);
    EXPECT_TRUE(rs.txtTestNote.isEmpty());
    rs.MoveFirst();
    EXPECT_EQ(rs.idQZCount, 70);
    EXPECT_EQ(rs.txtTestNote, QStringLiteral("noted \u00e9"));
    EXPECT_EQ(rs.GetFieldVariant("idQZCount").toLongLong(), 70);
    EXPECT_EQ(raw.scalar("SELECT txtTestNote FROM tblTestInfo_SI WHERE idQZCount = 70").toString(),
              QStringLiteral("noted \u00e9"));
}
