#pragma once
// Which notes' stored text names which memo pictures ("memo-image://<asset id>" in a Delta): a
// table kept by triggers of plain SQL (SQLite's own JSON functions), so that every program that
// writes notes keeps it, and a picture's clean-up asks it in one lookup whether another note
// still shows the picture.
#include "data/local/sqlite/sqlite_connection.h"

#include <string>

namespace MemoImageRefs {

// The table, its triggers and the rows of the notes stored so far.
void create(tvlo::db::SqliteConnection& db);
// One row when a note other than the given one, not expunged, names the asset; its "?" are the
// asset id and the note id.
const std::string& namedElsewhereSql();

} // namespace MemoImageRefs
