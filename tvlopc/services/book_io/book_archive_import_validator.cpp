/*
 * Checks imported archive data against the limits of the application and throws at the first
 * broken rule. The book's own texts and chapters come first, then characters, foreshadows and mind
 * maps, whose links are checked against refs computed from the book's lists. Characters in turn
 * are checked against the groups collected just before them, and relations against the characters,
 * so the order of these steps matters. The data is only read, and a normal return means that no
 * rule was broken.
 */
#include "services/book_io/book_archive_import_validator.h"

#include "extension/text_ext.h"
#include "generated/json/json_convert.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_import_data.h"
#include "services/book_io/book_io_text.h"
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/string_util.h"

#include <vector>

namespace {

// The largest signed 32-bit integer. The exporter holds mind map sorts to the same bound.
constexpr qint64 kValidatorMaxSort = 2147483647;

// Being noreturn matters to the callers: they dereference optionals and pointers right after a
// failed check would have called this.
[[noreturn]] void failValidation(const QString& message) {
    throw BookFormatException(message);
}

// A member's text form; absent or null counts as empty.
QString validatorText(const Json& object, const char* key) {
    // A value that is not an object has no members, so find gives end() and the text is empty. An
    // alias that is a bare number therefore fails on its missing id and needs no type check of its
    // own.
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? QString() : JsonConvert::textForm(*it);
}

QSet<QString> refSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

void validateAlias(const Json& alias) {
    BookArchiveImportValidator::_validateText(validatorText(alias, "id"), QStringLiteral("角色别名编号"), 64,
                                              false);
    BookArchiveImportValidator::_validateText(validatorText(alias, "name"), QStringLiteral("角色别名"), 100,
                                              false);
    // The flag may be absent, but if the key is there it must hold a boolean; an explicit null is
    // refused.
    auto match = alias.find("enableMatch");
    if (match != alias.end() && !match->is_boolean()) {
        failValidation(QStringLiteral("角色别名匹配状态无效"));
    }
}

void validateAttribute(const Json& attribute) {
    BookArchiveImportValidator::_validateText(validatorText(attribute, "id"), QStringLiteral("角色属性编号"),
                                              64, false);
    BookArchiveImportValidator::_validateText(validatorText(attribute, "name"),
                                              QStringLiteral("角色属性名称"), 50, false);
    BookArchiveImportValidator::_validateText(validatorText(attribute, "inputType"),
                                              QStringLiteral("角色属性输入类型"), 20, false);
    auto sort = attribute.find("sort");
    // A missing sort is accepted, while null, a string or a fraction is not. Even 2.0 fails, as it
    // is parsed as a floating-point number.
    if (sort == attribute.end()) {
        return;
    }
    // Unsigned values are compared as unsigned. Read as a signed number, 18446744073709551615
    // would turn into -1, and other huge values could wrap into the accepted range.
    const bool integral =
        sort->is_number_integer() &&
        (sort->is_number_unsigned()
             ? sort->get<std::uint64_t>() <= std::uint64_t(kValidatorMaxSort)
             : sort->get<std::int64_t>() >= 0 && sort->get<std::int64_t>() <= kValidatorMaxSort);
    if (!integral) {
        failValidation(QStringLiteral("角色属性排序无效"));
    }
}

} // namespace

// The limit itself is allowed: with maxLength 40, a length of 40 passes and 41 fails. With
// allowEmpty false, text made of blanks alone is refused too; with allowEmpty true, blanks pass
// and count towards the length.
void BookArchiveImportValidator::_validateText(const QString& text, const QString& label, qsizetype maxLength,
                                               bool allowEmpty) {
    if (!allowEmpty && BookIoText::isBlank(text)) {
        failValidation(label + QStringLiteral("不能为空"));
    }
    if (StringUtil::getRuneLength(text) > maxLength) {
        failValidation(label + QStringLiteral("超过") + QString::number(maxLength) +
                       QStringLiteral("个字符"));
    }
}

// Takes 64 bits so that a value beyond the 32-bit range reaches the comparison unchanged instead
// of being narrowed into it.
void BookArchiveImportValidator::_validateSort(qint64 value, const QString& label) {
    if (value < 0 || value > kValidatorMaxSort) {
        failValidation(label + QStringLiteral("无效"));
    }
}

// Outline items and chapters share one entity and are told apart by type: 1 to 6 for outline
// items, 0 for chapters. An entry in the wrong list is caught by this. The content is not checked
// here.
void BookArchiveImportValidator::_validateChapter(const ChapterEntity& chapter, bool isOutline) {
    if (isOutline) {
        _validateText(chapter.title.value(), QStringLiteral("大纲标题"), 255, false);
        if (chapter.type < 1 || chapter.type > 6) {
            failValidation(QStringLiteral("大纲类型无效"));
        }
        _validateSort(chapter.sort, QStringLiteral("大纲排序"));
        return;
    }
    _validateText(chapter.title.value(), QStringLiteral("章节标题"), 255, false);
    if (chapter.type != 0) {
        failValidation(QStringLiteral("章节类型无效"));
    }
    _validateSort(chapter.sort, QStringLiteral("章节排序"));
}

void BookArchiveImportValidator::_validateQuickInput(const QString& quickInput) {
    // Splitting an empty string gives one empty piece, which would fail below, so an unset quick
    // input has to leave early.
    if (quickInput.isEmpty()) {
        return;
    }
    // Empty pieces are kept by split and refused by the check: "a;b" passes, but "a;;b" and "a;b;"
    // both fail.
    for (const QString& piece : quickInput.split(u';')) {
        _validateText(piece, QStringLiteral("快捷输入"), 40, false);
    }
}

void BookArchiveImportValidator::validate(const BookImportData& data) {
    const BookEntity& book = data.book;
    _validateText(book.name.value(), QStringLiteral("书名"), 40, false);
    _validateText(book.author, QStringLiteral("作者"), 40);
    _validateText(book.tag, QStringLiteral("简介"), 600);
    _validateQuickInput(book.quickInput);
    for (const auto& outline : book.outlineList) {
        _validateChapter(outline, true);
    }
    for (const auto& chapter : book.chapterList) {
        _validateChapter(chapter, false);
    }
    for (const auto& volume : book.volumeList) {
        _validateText(volume.title.value(), QStringLiteral("分卷标题"), 40, false);
        _validateSort(volume.sort, QStringLiteral("分卷排序"));
        for (const auto& chapter : volume.chapterList) {
            _validateChapter(chapter, false);
        }
    }
    // The character and foreshadow parts must be present, even if they hold no items. Mind maps
    // are treated differently: a missing part counts as an empty one further down.
    if (!data.characterData) {
        failValidation(QStringLiteral("专用格式缺少角色数据区"));
    }
    _validateCharacters(*data.characterData, book.outlineList.size());
    if (!data.foreshadowData) {
        failValidation(QStringLiteral("专用格式缺少伏笔数据区"));
    }
    // Chapter refs are computed from the book and not taken from the file, so a link passes only
    // if its chapter really exists in the imported lists.
    const QSet<QString> chapterRefs = refSet(BookIoText::idsByRef(book, false).keys());
    QSet<QString> outlineRefs;
    // Outline refs are kept in a set of their own, because a mind map binding states which of the
    // two kinds it points to.
    for (qsizetype i = 0; i < book.outlineList.size(); ++i) {
        outlineRefs.insert(BookIoText::outlineRef(i));
    }
    _validateForeshadows(*data.foreshadowData, chapterRefs);
    _validateMindMaps(data.mindMapData.value_or(BookArchiveMindMapData{}), chapterRefs, outlineRefs);
}

void BookArchiveImportValidator::_validateCharacters(const BookArchiveCharacterData& data,
                                                     qsizetype outlineCount) {
    // Groups go first, since the characters below look up their groupRef in this set.
    QSet<QString> groupRefs;
    for (const auto& group : data.groups) {
        _validateText(group.ref, QStringLiteral("角色分组引用"), 64, false);
        // With two groups under one ref, a character's link would be ambiguous, so duplicates are
        // refused instead of letting one win.
        if (groupRefs.contains(group.ref)) {
            failValidation(QStringLiteral("角色分组引用重复"));
        }
        groupRefs.insert(group.ref);
        _validateText(group.name, QStringLiteral("角色分组名称"), 30, false);
        _validateSort(group.sort, QStringLiteral("角色分组排序"));
    }
    QSet<QString> characterRefs;
    for (const auto& character : data.characters) {
        _validateText(character.ref, QStringLiteral("角色引用"), 64, false);
        if (characterRefs.contains(character.ref)) {
            failValidation(QStringLiteral("角色引用重复"));
        }
        characterRefs.insert(character.ref);
        // An empty groupRef means no group and is fine; any other value must name a group from the
        // list above.
        if (!character.groupRef.isEmpty() && !groupRefs.contains(character.groupRef)) {
            failValidation(QStringLiteral("角色分组引用缺失"));
        }
        _validateText(character.name, QStringLiteral("角色名称"), 100, false);
        _validateText(character.summary, QStringLiteral("角色简介"), 300);
        _validateText(character.highlightColor, QStringLiteral("角色高亮颜色"), 16);
        _validateSort(character.sort, QStringLiteral("角色排序"));
        // -1 means no outline item, so with three outline items the accepted values are -1, 0, 1
        // and 2.
        if (character.outlineIndex < -1 || character.outlineIndex >= outlineCount) {
            failValidation(QStringLiteral("角色大纲引用超出范围"));
        }
        for (const Json& alias : character.aliases) {
            validateAlias(alias);
        }
        for (const QString& tag : character.tags) {
            _validateText(tag, QStringLiteral("角色标签"), 20, false);
        }
        for (const Json& attribute : character.attributes) {
            validateAttribute(attribute);
        }
    }
    for (const auto& relation : data.relations) {
        // Both ends must be known and different. An empty ref needs no extra test, as blank refs
        // never got into characterRefs.
        if (!characterRefs.contains(relation.characterARef) ||
            !characterRefs.contains(relation.characterBRef) ||
            relation.characterARef == relation.characterBRef) {
            failValidation(QStringLiteral("角色关系引用无效"));
        }
        _validateText(relation.aToBLabel, QStringLiteral("角色关系称谓"), 100);
        _validateText(relation.bToALabel, QStringLiteral("角色关系称谓"), 100);
        _validateText(relation.description, QStringLiteral("角色关系说明"), 2000);
        _validateText(relation.color, QStringLiteral("角色关系颜色"), 16);
    }
}

void BookArchiveImportValidator::_validateForeshadows(const BookArchiveForeshadowData& data,
                                                      const QSet<QString>& chapterRefs) {
    for (const auto& item : data.items) {
        // The title may be empty, but the note may not: it is the text that a foreshadow cannot do
        // without.
        _validateText(item.title, QStringLiteral("伏笔标题"), 100);
        _validateText(item.note, QStringLiteral("伏笔内容"), 2000, false);
        if (item.status < 0 || item.status > 2) {
            failValidation(QStringLiteral("伏笔状态无效"));
        }
        _validateForeshadowAnchor(QStringLiteral("伏笔埋下位置"), item.plantChapterRef, item.plantOffsetHint,
                                  item.plantPrefix, item.plantSuffix, item.plantText, chapterRefs);
        _validateForeshadowAnchor(QStringLiteral("伏笔回收位置"), item.payoffChapterRef,
                                  item.payoffOffsetHint, item.payoffPrefix, item.payoffSuffix,
                                  item.payoffText, chapterRefs);
        // The anchor check above already refuses a chapter ref with blank text. What this adds is
        // the case without a chapter: status 1 with just a text snapshot passes there and fails
        // here.
        if (item.status != 0 && (item.plantChapterRef.isEmpty() || BookIoText::isBlank(item.plantText))) {
            failValidation(QStringLiteral("伏笔埋下位置不能为空"));
        }
        if (item.completedAt < 0) {
            failValidation(QStringLiteral("伏笔完成时间无效"));
        }
    }
}

// Knows three valid shapes of an anchor: a link to a chapter with text and an offset hint from 0
// up; nothing at all; or a text snapshot whose chapter is gone, with hint -1. The exporter writes
// the last shape when a chapter has no ref.
void BookArchiveImportValidator::_validateForeshadowAnchor(const QString& label, const QString& chapterRef,
                                                           qint64 offsetHint, const QString& prefix,
                                                           const QString& suffix, const QString& text,
                                                           const QSet<QString>& chapterRefs) {
    _validateText(text, label + QStringLiteral("原文快照"), 500);
    _validateText(prefix, label + QStringLiteral("前文"), 200);
    _validateText(suffix, label + QStringLiteral("后文"), 200);
    if (!chapterRef.isEmpty()) {
        // Text is required with a link because the offset is just a hint, and 0 is a valid one, at
        // the very start.
        if (!chapterRefs.contains(chapterRef) || BookIoText::isBlank(text) || offsetHint < 0) {
            failValidation(label + QStringLiteral("引用无效"));
        }
    } else if (text.isEmpty()) {
        // Without a chapter and text, a leftover prefix, suffix or hint would describe a place
        // that does not exist.
        if (!prefix.isEmpty() || !suffix.isEmpty() || offsetHint != -1) {
            failValidation(label + QStringLiteral("数据不完整"));
        }
    } else if (offsetHint != -1) {
        // A snapshot without a chapter has nothing to count an offset in: hint -1 passes, hint 12
        // fails.
        failValidation(label + QStringLiteral("快照无效"));
    }
}

void BookArchiveImportValidator::_validateMindMaps(const BookArchiveMindMapData& data,
                                                   const QSet<QString>& chapterRefs,
                                                   const QSet<QString>& outlineRefs) {
    for (const auto& item : data.items) {
        _validateText(item.title, QStringLiteral("脑图标题"), 100, false);
        _validateSort(item.sort, QStringLiteral("脑图排序"));
        // Measured in UTF-8 bytes and not in characters. A common Chinese character takes three
        // bytes, so a document of such text reaches the limit at about 699,000 characters. The
        // test comes before decoding, so an oversized document is not parsed here.
        if (TextExt::toUtf8(item.documentJson).size() > 2'097'152) {
            failValidation(QStringLiteral("脑图内容超过大小限制"));
        }
        std::optional<Json> doc = MindMapDocumentUtil::_decode(item.documentJson);
        // Without a document the iterator is a mere placeholder; the condition below tests doc
        // first and never compares it. The version is read as a double, so 1 and 1.0 both pass,
        // while the string "1" does not.
        auto version = doc ? doc->find("schemaVersion") : Json::iterator{};
        if (!doc || version == doc->end() || !version->is_number() || version->get<double>() != 1.0) {
            failValidation(QStringLiteral("脑图内容版本无效"));
        }
        _validateText(validatorText(*doc, "template"), QStringLiteral("脑图模板"), 50);
        _validateText(validatorText(*doc, "style"), QStringLiteral("脑图样式"), 50);
        const Json* root = MindMapDocumentUtil::_root(*doc);
        if (!root) {
            failValidation(QStringLiteral("脑图缺少中心节点"));
        }
        // The walk follows pointers into the decoded tree, so doc has to stay alive and unchanged
        // until it returns.
        _validateMindMapNode(*root, chapterRefs, outlineRefs);
    }
}

void BookArchiveImportValidator::_validateMindMapNode(const Json& root, const QSet<QString>& chapterRefs,
                                                      const QSet<QString>& outlineRefs) {
    const QString limit = QStringLiteral("脑图节点数量或层级超过限制");
    // One set for the whole tree: an id may not be repeated even in distant branches.
    QSet<QString> ids;
    int count = 0;
    // Pre-order with an explicit stack: the first broken rule in document order wins.
    std::vector<std::pair<const Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        // Copies the pointer and the depth out of the vector. A reference would dangle after
        // pop_back.
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // The root has depth 1, so 31 levels may lie below it. The counter goes up before the
        // comparison: the 1000th node passes and the 1001st fails.
        if (depth > 32 || ++count > 1000) {
            failValidation(limit);
        }
        const QString id = validatorText(*node, "id");
        _validateText(id, QStringLiteral("脑图节点编号"), 64, false);
        if (ids.contains(id)) {
            failValidation(QStringLiteral("脑图节点编号重复"));
        }
        ids.insert(id);
        _validateText(validatorText(*node, "topic"), QStringLiteral("脑图节点文字"), 500);
        auto binding = node->find("binding");
        // A binding that is absent or not an object is passed over. An object must fit in both
        // type and ref: type "chapter" with the ref of an outline item is refused.
        if (binding != node->end() && binding->is_object()) {
            const QString type = validatorText(*binding, "type");
            const QString ref = validatorText(*binding, "targetRef");
            const bool known = (type == QStringLiteral("outline") && outlineRefs.contains(ref)) ||
                               (type == QStringLiteral("chapter") && chapterRefs.contains(ref));
            if (!known) {
                failValidation(QStringLiteral("脑图节点绑定引用无效"));
            }
        }
        auto children = node->find("children");
        // Absent or null children mark a leaf. Any other value that is not an array is an error.
        if (children == node->end() || children->is_null()) {
            continue;
        }
        if (!children->is_array()) {
            failValidation(QStringLiteral("脑图子节点结构无效"));
        }
        // All children are checked before one is pushed, so a malformed last child is reported
        // ahead of faults inside its earlier siblings. It also ensures that only objects get onto
        // the stack.
        for (const Json& child : *children) {
            if (!child.is_object()) {
                failValidation(QStringLiteral("脑图子节点结构无效"));
            }
        }
        // Pushed in reverse because the stack hands out the last entry first. For children A and
        // B, B goes in before A; A is then popped next, and its own children are visited before B.
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
            pending.push_back({&*child, depth + 1});
        }
    }
}
