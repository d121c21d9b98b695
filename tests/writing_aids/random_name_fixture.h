#pragma once
// A name database in a temporary application-support folder, filled from a small asset
// written by the test (or the shipped one), with the loader's held state reset around it.
#include "data/local/mapper/name/db_random_name.h"
#include "data/local/mapper/name/name_db.h"
#include "entity/user/user_entity.h"
#include "services/name/random_name_util.h"
#include "support/coro.h"
#include "support/temp_app_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// The signed-in writer of the tests that choose a total length.
inline UserEntity randomNameWriter() {
    UserEntity u;
    u.userId = 7;
    u.nick = QStringLiteral("青山");
    return u;
}

class RandomNameFixture : public ::testing::Test {
protected:
    void SetUp() override { RandomNameUtil::resetForTesting(); }
    void TearDown() override {
        RandomNameUtil::resetForTesting();
        RandomNameUtil::setAssetPathForTesting({});
        tvlo::test::runSync(NameDB::instance().close());
    }

    // Writes the asset text (bytes as given) and points the loader at it.
    void useAsset(const QByteArray& text) {
        const QString path = QDir(appSupport.dataHome()).filePath("random_name.csv");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        RandomNameUtil::setAssetPathForTesting(path);
    }

    // Rows inserted directly, outside the loader.
    void insertRows(int count, const QString& content = QStringLiteral("旧")) {
        auto db = tvlo::test::runSync(NameDB::instance().db());
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> action = [count, content](
                                                                                 tvlo::db::SqlTransaction& txn) {
            return txn.run([count, content](tvlo::db::SqliteConnection& c) {
                for (int i = 0; i < count; ++i) {
                    c.insert("INSERT INTO random_name(type, location, category, condition, content) VALUES(?,?,?,?,?)",
                             tvlo::db::sqlArgs(std::string("1"), std::string("1"), std::string("1"), std::string(""),
                                               content.toStdString()));
                }
            });
        };
        tvlo::test::runSync(db->transaction(std::move(action)));
    }

    // type|location|category|condition|content of every row, in id order.
    QStringList tableRows() {
        auto db = tvlo::test::runSync(NameDB::instance().db());
        const auto rows = tvlo::test::runSync(db->query(
            "SELECT type, location, category, condition, content FROM random_name ORDER BY id"));
        QStringList out;
        for (const auto& row : rows) {
            QStringList f;
            for (const char* k : {"type", "location", "category", "condition", "content"}) {
                f << QString::fromStdString(row.at(k).get<std::string>());
            }
            out << f.join('|');
        }
        return out;
    }

    TempAppSupport appSupport;
};
