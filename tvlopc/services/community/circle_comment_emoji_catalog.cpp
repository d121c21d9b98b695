/*
 * Holds the fixed set of comment emoji and answers lookups in it. The name tables are turned once
 * into packs, a flat list, two hash indexes and a token pattern, all kept in one static
 * CatalogData that the accessors return references to. supportedCodes() reduces the server's
 * configuration to codes this catalog knows, and availablePacks() turns such codes back into packs
 * to show.
 */
#include "services/community/circle_comment_emoji_catalog.h"

#include <QSet>

namespace {

using Names = QList<std::pair<QString, QString>>;

// Each pair is an id and a display name. The id becomes part of the asset path and the name part
// of the token: "smile" gives assets/comment-emojis/basic/smile.svg and the token [基础表情·微笑].
// Changing a name changes its token, so texts holding the old one no longer match.
Names basicNames() {
    return {{"smile", "微笑"},     {"laugh", "大笑"},  {"wink", "眨眼"},     {"love", "喜欢"},
            {"cool", "酷"},        {"think", "思考"},  {"surprise", "惊讶"}, {"cry", "哭泣"},
            {"angry", "生气"},     {"shy", "害羞"},    {"sleep", "困了"},    {"cheer", "加油"},
            {"sad", "难过"},       {"tongue", "吐舌"}, {"sweat", "流汗"},    {"thanks", "感谢"},
            {"thumbs_up", "点赞"}, {"clap", "鼓掌"},   {"question", "疑问"}, {"speechless", "无语"},
            {"facepalm", "捂脸"},  {"hug", "抱抱"},    {"melon", "吃瓜"},    {"sigh", "叹气"},
            {"chuckle", "偷笑"},   {"expect", "期待"}, {"ok", "好的"},       {"wave", "再见"},
            {"update", "催更"},    {"stuck", "卡文"},  {"idea", "灵感"},     {"writing", "码字"}};
}

Names writerDogNames() {
    return {{"royalty_pending", "稿费还没发"},
            {"fake_writer", "假写手"},
            {"monthly_update", "一月一更"},
            {"happy_writing", "码字快乐"},
            {"offer_pen", "给大佬递笔"},
            {"dear_editor", "编辑大大"},
            {"fearless_writer", "扑街无所畏惧"},
            {"no_writing", "不想码字"},
            {"please_vote", "求月票"},
            {"please_tip", "求打赏"},
            {"book_flopped", "书扑街了"},
            {"cry_if_rushed", "催稿就哭"},
            {"please_subscribe", "求订阅"},
            {"book_launched", "上架啦"},
            {"please_recommend", "求推荐位"},
            {"writers_block", "卡文了"},
            {"buyout", "买断"},
            {"revenue_share", "分成"},
            {"need_guidance", "求指点"},
            {"abandoned_story", "太监了"},
            {"done_writing", "更新完出门浪"},
            {"what_outline", "大纲是什么"},
            {"cannot_write", "写不出来"},
            {"deadline_again", "又来催稿"}};
}

Names editorCatNames() {
    return {{"update_now", "快更新"},
            {"recommendation_offer", "想要推荐位吗"},
            {"royalty_paid", "发稿费咯"},
            {"distribution_live", "上渠道咯"},
            {"reviewing", "审稿勿扰"},
            {"well_written", "写得好"},
            {"money_no_problem", "钱不是问题"},
            {"revise_opening", "改改开头"},
            {"sign_revenue_share", "签分成"},
            {"sign_buyout", "签买断"},
            {"check_paragraphs", "注意分行分段"},
            {"fix_punctuation", "修改标点"},
            {"need_outline", "大纲呢"},
            {"deserved_flop", "活该你扑街"},
            {"deadline_ultimatum", "交稿最后通牒"},
            {"submissions_open", "征稿啦"},
            {"not_immersive", "没有代入感"},
            {"needs_revision", "需要修改"},
            {"featured", "上推荐咯"},
            {"finish_story", "完本吧"},
            {"drop_story", "割了吧"},
            {"dear_authors", "作者宝贝们"},
            {"outline_and_sample", "大纲加一万字正文"},
            {"keep_writing", "大大们加油"}};
}

// The two hashes point into the list all, so that list must not change once they are filled, and a
// copied CatalogData would hold pointers into the original.
struct CatalogData {
    QList<CircleCommentEmojiPack> packs;
    QList<CircleCommentEmoji> all;
    QHash<QString, const CircleCommentEmoji*> byToken;
    QHash<QString, const CircleCommentEmoji*> byCode;
    QRegularExpression pattern;

    CatalogData() {
        CircleCommentEmojiPack basic{QStringLiteral("basic"), QStringLiteral("基础表情"), {}};
        for (const auto& [id, name] : basicNames()) {
            basic.emojis.append(CircleCommentEmoji{
                id, name, basic.id, basic.name,
                QStringLiteral("assets/comment-emojis/basic/") + id + QStringLiteral(".svg"),
                CircleCommentEmojiFormat::svg, CircleCommentEmojiPresentation::inline_});
        }
        packs = {basic,
                 CircleCommentEmojiPack::images(QStringLiteral("writer_dog"), writerDogNames(),
                                                QStringLiteral("码字汪")),
                 CircleCommentEmojiPack::images(QStringLiteral("editor_cat"), editorCatNames(),
                                                QStringLiteral("编辑喵"))};
        // The flat list is completed before any address is taken below; an append after that could
        // move the elements and leave the hashes dangling.
        for (const auto& pack : packs) {
            all.append(pack.emojis);
        }
        QStringList alternatives;
        for (const CircleCommentEmoji& emoji : all) {
            byToken.insert(emoji.token(), &emoji);
            byCode.insert(emoji.code(), &emoji);
            // Tokens contain square brackets, which an unescaped pattern would read as a character
            // class. Since each token ends at its only closing bracket, none is the beginning of
            // another, and the order of the alternatives does not matter.
            alternatives << QRegularExpression::escape(emoji.token());
        }
        pattern = QRegularExpression(alternatives.join(QLatin1Char('|')));
        pattern.optimize();
    }
};

const CatalogData& catalog() {
    // Built on the first call and kept until the program ends, so references and emoji pointers
    // handed out by the accessors stay valid. The language makes this first initialisation
    // thread-safe.
    static const CatalogData data;
    return data;
}

} // namespace

QString toString(CircleCommentEmojiFormat format) {
    return format == CircleCommentEmojiFormat::svg ? QStringLiteral("CircleCommentEmojiFormat.svg")
                                                   : QStringLiteral("CircleCommentEmojiFormat.image");
}

// The enumerator is spelled inline_ because inline is a C++ keyword; the text leaves the
// underscore out.
QString toString(CircleCommentEmojiPresentation presentation) {
    return presentation == CircleCommentEmojiPresentation::sticker
               ? QStringLiteral("CircleCommentEmojiPresentation.sticker")
               : QStringLiteral("CircleCommentEmojiPresentation.inline");
}

// Joins pack name and emoji name with a middle dot (U+00B7) inside square brackets. The pack name
// keeps emoji of the same name in different packs apart.
QString CircleCommentEmoji::token() const {
    return QLatin1Char('[') + packName + QChar(0x00B7) + name + QLatin1Char(']');
}

bool CircleCommentEmojiPack::hasStickers() const {
    for (const auto& emoji : emojis) {
        if (emoji.isSticker()) {
            return true;
        }
    }
    return false;
}

// Builds a pack of picture stickers. The pack id doubles as the asset folder, so "writer_dog" with
// "buyout" needs assets/comment-emojis/writer_dog/buyout.webp to exist.
CircleCommentEmojiPack CircleCommentEmojiPack::images(const QString& packId,
                                                      const QList<std::pair<QString, QString>>& names,
                                                      const QString& packName) {
    CircleCommentEmojiPack pack{packId, packName, {}};
    for (const auto& [id, name] : names) {
        pack.emojis.append(CircleCommentEmoji{id, name, packId, packName,
                                              QStringLiteral("assets/comment-emojis/") + packId +
                                                  QLatin1Char('/') + id + QStringLiteral(".webp"),
                                              CircleCommentEmojiFormat::image,
                                              CircleCommentEmojiPresentation::sticker});
    }
    return pack;
}

const QList<CircleCommentEmojiPack>& CircleCommentEmojiCatalog::packs() {
    return catalog().packs;
}
const QList<CircleCommentEmoji>& CircleCommentEmojiCatalog::all() {
    return catalog().all;
}
const QHash<QString, const CircleCommentEmoji*>& CircleCommentEmojiCatalog::byToken() {
    return catalog().byToken;
}
const QRegularExpression& CircleCommentEmojiCatalog::tokenPattern() {
    return catalog().pattern;
}

// Null for a code the catalog does not have, which is how supportedCodes() filters out emoji this
// build cannot draw.
const CircleCommentEmoji* CircleCommentEmojiCatalog::_byCode(const QString& code) {
    return catalog().byCode.value(code, nullptr);
}

const CircleCommentEmoji* CircleCommentEmojiCatalog::byTokenText(const QString& token) {
    return catalog().byToken.value(token, nullptr);
}

QList<QString> CircleCommentEmojiCatalog::supportedCodes(const Json& emojiPacks) {
    QList<QString> codes;
    // Null or any other value that is not an array means no emoji, not an error.
    if (!emojiPacks.is_array()) {
        return codes;
    }
    QSet<QString> seen;
    for (const Json& entry : emojiPacks) {
        // A malformed entry is skipped by itself, and the entries after it still count. The same
        // holds below for a code that is not text.
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
            !entry.contains("codes") || !entry["codes"].is_array()) {
            continue;
        }
        const QString packId = QString::fromStdString(entry["id"].get<std::string>());
        for (const Json& value : entry["codes"]) {
            if (!value.is_string()) {
                continue;
            }
            const QString code = QString::fromStdString(value.get<std::string>());
            const CircleCommentEmoji* emoji = _byCode(code);
            // A code counts only under its own pack: one from "basic" listed under "writer_dog" is
            // dropped. Repeats are dropped too, so the result keeps the order in which the server
            // first named each code.
            if (emoji && emoji->packId == packId && !seen.contains(code)) {
                seen.insert(code);
                codes.append(code);
            }
        }
    }
    return codes;
}

QList<CircleCommentEmojiPack> CircleCommentEmojiCatalog::availablePacks(const QList<QString>& codes) {
    // Walks the catalog rather than the codes, so packs and emoji keep their catalog order
    // whatever the order of the input, and unknown codes have no effect.
    const QSet<QString> wanted(codes.begin(), codes.end());
    QList<CircleCommentEmojiPack> out;
    for (const auto& pack : packs()) {
        CircleCommentEmojiPack reduced{pack.id, pack.name, {}};
        for (const auto& emoji : pack.emojis) {
            if (wanted.contains(emoji.code())) {
                reduced.emojis.append(emoji);
            }
        }
        // A pack with no wanted emoji is left out. Two codes from "basic" alone give one pack of
        // two emoji, and no codes give an empty list.
        if (!reduced.emojis.isEmpty()) {
            out.append(reduced);
        }
    }
    return out;
}
