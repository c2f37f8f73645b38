// String tables by numeric id, one per program, kept in resources/ (English texts; a Japanese table may follow).
#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace zlt {

enum class StringTableId { Quazle, Scheduler };

// Chooses the program whose table LoadString reads (default: Quazle).
void selectStringTable(StringTableId table);
// The program whose table LoadString reads.
StringTableId selectedStringTable();
// The text of a string id in the selected table; empty when the id is unknown.
QString LoadString(unsigned id);
// The text of a string id in a given table; empty when unknown.
QString LoadString(StringTableId table, unsigned id);

// Parses a table file: one "<id>TAB<text>" per line (decimal or 0x id; \n \r \t \\ escapes in the text), blank
// lines and lines starting with '#' skipped. A malformed line or a repeated id fails with the line in *error.
std::optional<std::map<unsigned, QString>> parseStringTable(const QByteArray& tsv, QString* error = nullptr);

// Two texts as two sentences: the first ends with a full stop unless it already ends with a mark, then one blank,
// then the second ("Reason: Access Restricted" + "The device is busy." -> "Reason: Access Restricted. The device
// is busy."). An empty part leaves the other as it is.
QString JoinSentences(const QString& first, const QString& second);

}  // namespace zlt
