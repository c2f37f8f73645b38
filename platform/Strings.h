// String tables by numeric id, one per program, kept in resources/ (English texts; a Japanese table may follow).
#pragma once

#include <QString>

namespace zlt {

enum class StringTableId { Quazle, Scheduler };

// Chooses the program whose table LoadString reads (default: Quazle).
void selectStringTable(StringTableId table);
// The text of a string id in the selected table; empty when the id is unknown.
QString LoadString(unsigned id);

}  // namespace zlt
