/*
 * Builds JSON records for planning data and moves them to either side of a sync. A test takes a
 * record from one of the builders, adjusts single fields through with(), and then commits it to
 * the test server or writes it to the local database through insert(). Because both sides take the
 * same form, a row can start out identical in both places. The records belong to user 7 and by
 * default to book b1, with usn 0 and dirty 0, so a test for local changes has to set the dirty
 * flag itself.
 */
#pragma once
// Shared by the character, foreshadow and mind-map sync tests: server rows of these types in
// their JSON form and local rows written from the same form.
#include "sync/sync_push_fixture.h"

#include <string>

class PlanningSyncTest : public SyncPushTest {
protected:
    // The list fields hold JSON as text, "[]" and not an array, because insert() quotes strings
    // but writes other values bare.
    static Json character(const char* id, const char* name, const char* groupId = "", const char* bookId = "b1") {
        return Json{{"id", id},           {"userId", 7},           {"bookId", bookId},      {"groupId", groupId},
                    {"name", name},       {"aliasesJson", "[]"},  {"summary", "简介"},     {"tagsJson", "[]"},
                    {"attributesJson", "[]"}, {"outlineChapterId", ""}, {"highlightColor", ""}, {"sort", 1},
                    {"usn", 0},           {"dirty", 0},            {"expunged", 0},         {"createdAt", 1},
                    {"updatedAt", 100},   {"deletedAt", 0}};
    }
    static Json characterGroup(const char* id, const char* name, const char* bookId = "b1") {
        return Json{{"id", id},   {"userId", 7},   {"bookId", bookId}, {"name", name},      {"sort", 1},
                    {"usn", 0},   {"dirty", 0},    {"expunged", 0},    {"createdAt", 1},    {"updatedAt", 100},
                    {"deletedAt", 0}};
    }
    // The two labels differ by direction, so swapping the characters without swapping the labels
    // gives a different relation.
    static Json relation(const char* id, const char* a, const char* b) {
        return Json{{"id", id},         {"userId", 7},       {"bookId", "b1"},     {"characterAId", a},
                    {"characterBId", b}, {"aToBLabel", "师父"}, {"bToALabel", "徒弟"}, {"description", ""},
                    {"color", ""},      {"usn", 0},          {"dirty", 0},         {"expunged", 0},
                    {"createdAt", 1},   {"updatedAt", 100},  {"deletedAt", 0}};
    }
    static Json foreshadow(const char* id, const char* title, const char* bookId = "b1") {
        return Json{{"id", id},
                    {"userId", 7},
                    {"bookId", bookId},
                    {"title", title},
                    {"note", ""},
                    {"status", 0},
                    {"plantChapterId", ""},
                    {"plantText", ""},
                    {"plantOffsetHint", -1},
                    {"plantPrefix", ""},
                    {"plantSuffix", ""},
                    {"payoffChapterId", ""},
                    {"payoffText", ""},
                    {"payoffOffsetHint", -1},
                    {"payoffPrefix", ""},
                    {"payoffSuffix", ""},
                    {"completedAt", 0},
                    {"usn", 0},
                    {"dirty", 0},
                    {"expunged", 0},
                    {"createdAt", 1},
                    {"updatedAt", 100},
                    {"deletedAt", 0}};
    }
    // Returns the document already serialised, since documentJson is a text field inside the
    // record and not a nested object.
    static QString document(const char* topic = "主线") {
        return QString::fromStdString(
            Json{{"schemaVersion", 1}, {"data", {{"nodeData", {{"id", "root"}, {"topic", topic}}}}}}.dump());
    }
    static Json mindMap(const char* id, const char* title, const QString& doc = document(), const char* bookId = "b1",
                        qint64 sort = 1) {
        return Json{{"id", id},        {"userId", 7},      {"bookId", bookId},         {"title", title},
                    {"documentJson", doc.toStdString()}, {"sort", sort}, {"usn", 0}, {"dirty", 0},
                    {"expunged", 0},   {"createdAt", 1},   {"updatedAt", 100},         {"deletedAt", 0}};
    }
    static Json okReply(Json data) {
        return Json{{"status", 200}, {"message", "ok"}, {"data", std::move(data)}};
    }
    // A null or a number gives an empty QString, where get() would throw.
    static QString textOf(const Json& v) {
        return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
    }
    // The row is taken by value, so the caller's record stays as it was. A key in the changes
    // replaces the whole old value, nested objects are not merged, and an unknown key is added.
    static Json with(Json row, const Json& changes) {
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            row[it.key()] = it.value();
        }
        return row;
    }
    // A local row from a record's JSON form; the user id travels, it is not stored.
    static void insert(const std::string& table, const Json& row) {
        // Names and values grow in the same pass, so their positions match. The keys go into the
        // statement as they are and must be column names of the table.
        std::string names;
        std::string values;
        for (auto it = row.begin(); it != row.end(); ++it) {
            if (it.key() == "userId") {
                continue;
            }
            names += (names.empty() ? "" : ",") + it.key();
            std::string value;
            if (it->is_string()) {
                std::string text = it->get<std::string>();
                // Doubles each single quote for SQL, so it's becomes it''s. The search goes on two
                // places later, past both quotes. One place later it would find the same quote
                // again and never end.
                for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', at + 2)) {
                    text.insert(at, "'");
                }
                value = "'" + text + "'";
            } else {
                // Numbers are written bare and a JSON null becomes null, which SQL reads as NULL.
                // An object or array would land here unquoted, so such fields must be passed as
                // text.
                value = it->dump();
            }
            values += (values.empty() ? "" : ",") + value;
        }
        sql({"INSERT INTO " + table + "(" + names + ") VALUES(" + values + ")"});
    }
    // The row must exist on the server, because value() throws on an empty result.
    qint64 serverUsnOf(const char* kind, const char* id) const {
        return server->row(kind, id).value()["usn"].get<qint64>();
    }
    // Keeps the error events in the order they arrived, so a test can check both their number and
    // their sequence.
    QList<SyncStateUpdateEvent> errors() const {
        QList<SyncStateUpdateEvent> out;
        for (const auto& e : events) {
            if (e.status == SyncStatus::error) {
                out << e;
            }
        }
        return out;
    }
};
