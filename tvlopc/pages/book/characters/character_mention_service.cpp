#include "pages/book/characters/character_mention_service.h"

#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "extension/text_ext.h"

#include <QCryptographicHash>

using tvlo::db::SqlTransaction;

namespace {

struct ChapterWrite {
    std::string bookId;
    std::string chapterId;
    QString chapterIdText;
    qint64 generation = 0;
    std::string hash;
    QList<CharacterChapterMentions> mentions;
};

QCoro::Task<void> writeInTransaction(SqlTransaction* txn, ChapterWrite write) {
    TBBookCharacterMention mapper(txn);
    co_await mapper.deleteChapterGeneration(write.chapterIdText, write.generation);
    const qint64 now = TBBase::now();
    for (const auto& character : write.mentions) {
        Json positions = Json::array();
        for (const auto& p : character.positions) {
            positions.push_back(
                Json{{"offset", p.offset}, {"length", p.length}, {"text", JsonUtil::s(p.text)}});
        }
        const tvlo::db::SqlArgs args =
            tvlo::db::sqlArgs(write.bookId, write.chapterId, JsonUtil::s(character.characterId),
                              static_cast<qint64>(character.positions.size()), JsonUtil::dump(positions),
                              write.hash, write.generation, now);
        co_await txn->insert(
            "INSERT OR REPLACE INTO book_character_mention(bookId,chapterId,characterId,"
            "mentionCount,positionsJson,contentHash,generation,updatedAt) VALUES(?,?,?,?,?,?,?,?)",
            args);
    }
}

} // namespace

QString CharacterMentionService::contentHash(const QString& chapterText) {
    return QString::fromLatin1(
        QCryptographicHash::hash(TextExt::toUtf8(chapterText), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<bool> CharacterMentionService::writeChapterMentions(QString bookId, QString chapterId,
                                                                qint64 generation, QString chapterText,
                                                                QList<CharacterChapterMentions> mentions) {
    ChapterWrite write{JsonUtil::s(bookId),
                       JsonUtil::s(chapterId),
                       chapterId,
                       generation,
                       JsonUtil::s(contentHash(chapterText)),
                       std::move(mentions)};
    std::function<QCoro::Task<void>(SqlTransaction&)> action = [write](SqlTransaction& txn) {
        return writeInTransaction(&txn, write);
    };
    QCoro::Task<bool> task = TBBase::runTransaction(std::move(action));
    const bool ok = co_await task;
    co_return ok;
}

CharacterMentionService& CharacterMentionService::instance() {
    static CharacterMentionService service;
    return service;
}

QCoro::Task<bool> CharacterMentionService::scanBook(QString, bool,
                                                    std::function<void(CharacterScanProgress)>) {
    // Whole-book scanning is not built yet.
    co_return false;
}
