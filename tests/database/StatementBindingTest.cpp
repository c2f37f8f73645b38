// Statements run on SQLite's own interface must store and read values exactly as the Qt driver does, so rows
// written by either path read the same.
#include <sqlite3.h>

#include <QDateTime>

#include "DbTestSupport.h"

using namespace zlt;
using namespace dbtest;

TEST(StatementBinding, ValuesAgreeWithTheDriver) {
    const QString path = dataPath("binding.db");
    CDatabase db;
    ASSERT_TRUE(db.OpenEx(jetConnect(path), CDatabase::openCreate));
    const QVariant values[] = {QVariant(),
                               QVariant(QString()),
                               QVariant(QString("")),
                               QVariant(QStringLiteral("Dichte \u00e4 \u03c1")),
                               QVariant(QDateTime()),
                               QVariant(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
                               QVariant(QByteArray()),
                               QVariant(QByteArray("\x01\x00\x02", 3)),
                               QVariant(5),
                               QVariant(qlonglong(1) << 40),
                               QVariant(2.5),
                               QVariant(true)};
    const QString sql = QStringLiteral("SELECT typeof(x), quote(x) FROM (SELECT ? AS x)");
    for (const QVariant& v : values) {
        SCOPED_TRACE(v.toString().toStdString() + " / " + (v.metaType().name() ? v.metaType().name() : "none"));
        QSqlQuery driver(db.connection());
        ASSERT_TRUE(driver.prepare(sql));
        driver.addBindValue(v);
        ASSERT_TRUE(driver.exec() && driver.next());
        DbError err;
        sqlite3_stmt* stmt = db.CachedStatement(sql, &err);
        ASSERT_NE(stmt, nullptr) << err.text.toStdString();
        bindValue(stmt, 0, v);
        bool row = false;
        ASSERT_TRUE(stepStatement(stmt, &row, &err) && row) << err.text.toStdString();
        EXPECT_EQ(columnValue(stmt, 0), driver.value(0));
        EXPECT_EQ(columnValue(stmt, 1), driver.value(1));
        sqlite3_reset(stmt);
    }
}

// Reading back: each stored type comes out as the driver delivers it.
TEST(StatementBinding, ReadsAgreeWithTheDriver) {
    const QString path = dataPath("reading.db");
    CDatabase db;
    ASSERT_TRUE(db.OpenEx(jetConnect(path), CDatabase::openCreate));
    const QString sql = QStringLiteral("SELECT NULL, 7, 1099511627776, 0.25, 'text \u00e4', x'0100ff'");
    QSqlQuery driver(db.connection());
    ASSERT_TRUE(driver.exec(sql) && driver.next());
    DbError err;
    sqlite3_stmt* stmt = db.CachedStatement(sql, &err);
    ASSERT_NE(stmt, nullptr);
    bool row = false;
    ASSERT_TRUE(stepStatement(stmt, &row, &err) && row);
    // A null is a null either way (the driver types it after the column; callers ask isNull()).
    EXPECT_TRUE(columnValue(stmt, 0).isNull() && driver.value(0).isNull());
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(columnValue(stmt, i), driver.value(i));
    }
    sqlite3_reset(stmt);
}
