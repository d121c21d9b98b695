/*
 * Builds the Chinese messages of the character tools from counts and names, without any state.
 */
#include "pages/book/characters/utils/character_copy.h"

QString CharacterCopy::appearanceSummary(qint64 mentionCount, qint64 chapterCount, bool pending) {
    // Pending wins over the counts, which are then ignored whatever they hold.
    if (pending) {
        return QStringLiteral("出场统计待扫描");
    }
    return QStringLiteral("出场%1次 · 涉及%2章").arg(mentionCount).arg(chapterCount);
}

QString CharacterCopy::appearanceTitle(const QString& name) {
    return name + QStringLiteral("的出场记录");
}

QString CharacterCopy::attributeStructureCopied(int count) {
    return QStringLiteral("已复制%1个属性名称，不含填写内容").arg(count);
}

QString CharacterCopy::attributeStructureApplied(int applied, int skipped) {
    // With nothing skipped the second half is left out, so the message never reports "跳过0个".
    if (skipped == 0) {
        return QStringLiteral("已应用%1个属性名称").arg(applied);
    }
    return QStringLiteral("已应用%1个属性名称，跳过%2个同名项").arg(applied).arg(skipped);
}

QString CharacterCopy::quickCreateAlreadyExists(const QString& name) {
    // The name is joined on and not used as a pattern, so a "%1" inside it stays as typed.
    return QStringLiteral("“") + name + QStringLiteral("”已是角色或角色别名");
}

QString CharacterCopy::quickCreateSucceeded(const QString& name) {
    return QStringLiteral("已新建角色「") + name + QStringLiteral("」");
}
