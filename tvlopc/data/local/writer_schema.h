#pragma once
// The writing database's schema steps: what a new file receives and how a file of an older
// version (1 to 15) is brought to version 16. They run on the database's worker thread inside
// the open's exclusive transaction (see SqliteDatabase::open).
#include "data/local/sqlite/sqlite_database.h"

#include <string>

class BookSearchSchema {
public:
    // The global-search indexes of book, book_volume and book_chapter.
    static void createIndexes(tvlo::db::SqliteConnection& db);
};

namespace WriterSchema {

constexpr int version = 16;

void onCreate(tvlo::db::SqliteConnection& db, int version);
void onUpgrade(tvlo::db::SqliteConnection& db, int oldVersion, int newVersion);
// Every index of the mappers' index texts, after the search indexes. With skipMissingTables
// an index whose table is not in the file is left out.
void createIndexSet(tvlo::db::SqliteConnection& db, bool skipMissingTables = false);

// Runs each ";"-separated statement of an index text on its own; returns how many ran.
int executeStatements(tvlo::db::SqliteConnection& db, const std::string& text,
                      bool skipMissingTables = false);
bool tableExists(tvlo::db::SqliteConnection& db, const std::string& table);
bool hasColumn(tvlo::db::SqliteConnection& db, const std::string& table, const std::string& column);

tvlo::db::SqliteOpenOptions openOptions();

} // namespace WriterSchema
