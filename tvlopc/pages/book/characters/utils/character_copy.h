#pragma once
// The fixed wording of the character tools.
#include <QString>

class CharacterCopy {
public:
    // "出场统计待扫描" while the counts are not current, else "出场N次 · 涉及M章".
    static QString appearanceSummary(qint64 mentionCount, qint64 chapterCount, bool pending);
    static QString appearanceTitle(const QString& name);
    static QString attributeStructureCopied(int count);
    static QString attributeStructureApplied(int applied, int skipped);

    // "“X”已是角色或角色别名" and "已新建角色「X」".
    static QString quickCreateAlreadyExists(const QString& name);
    static QString quickCreateSucceeded(const QString& name);
};
