/*
 * Builds the lists of chapters and outlines that a mind-map node can be bound to, and answers
 * lookups, searches and counts on them. fromBook() filters out deleted entries, sorts the rest
 * into groups and makes a target for each with its title, subtitle and search text. The other
 * methods read these groups and change nothing. Empty groups are left out on both sides, so a
 * group in the catalog has at least one target.
 */
#include "pages/book/mind_maps/utils/mind_map_binding_catalog.h"

#include <array>

namespace {

QString bindingKindWord(MindMapBindingTargetKind kind) {
    return kind == MindMapBindingTargetKind::chapter ? QStringLiteral("章节") : QStringLiteral("大纲");
}

QString bindingTitleOr(const QString& title, const QString& fallback) {
    const QString trimmed = title.trimmed();
    return trimmed.isEmpty() ? fallback : trimmed;
}

MindMapBindingTarget makeBindingTarget(const ChapterEntity& entity, MindMapBindingTargetKind kind, const QString& groupKey,
                                const QString& groupTitle, const QString& subtitle) {
    MindMapBindingTarget target{entity, kind, groupKey, groupTitle,
                                bindingTitleOr(entity.title.value(), QStringLiteral("未命名")), subtitle, {}};
    // Filled last because it needs the finished title. A chapter "开端" in the volume "第一卷" gives
    // "开端 第一卷 · 第1章 第一卷 章节", so a search for "章节" finds all chapters. It must be lower case, as
    // matches() lowers only the search.
    target.searchText = (target.title + QLatin1Char(' ') + target.subtitle + QLatin1Char(' ') + target.groupTitle +
                         QLatin1Char(' ') + bindingKindWord(kind))
                            .toLower();
    return target;
}

// A chapter group of the offered chapters, numbered from 1; nothing when none is offered.
std::optional<MindMapBindingGroup> bindingChapterGroup(const QString& key, const QString& title,
                                                const QList<ChapterEntity>& chapters) {
    MindMapBindingGroup group{key, title, {}};
    for (const ChapterEntity& chapter : chapters) {
        if (chapter.type != 0 || !MindMapBindingCatalog::_isAvailableChapter(chapter))
            continue;
        // The number counts the offered chapters, not their places in the book: when the second of
        // three is deleted, the third becomes 第2章.
        const QString subtitle = QStringLiteral("%1 · 第%2章").arg(title).arg(group.targets.size() + 1);
        group.targets.append(makeBindingTarget(chapter, MindMapBindingTargetKind::chapter, key, title, subtitle));
    }
    if (group.targets.isEmpty())
        return std::nullopt;
    return group;
}

int countBindingTargets(const QList<MindMapBindingGroup>& groups) {
    int count = 0;
    for (const auto& group : groups)
        count += static_cast<int>(group.targets.size());
    return count;
}

} // namespace

// Gives the qualified name of the enum value, not the Chinese word that appears in labels.
QString mindMapBindingTargetKindText(MindMapBindingTargetKind kind) {
    return kind == MindMapBindingTargetKind::chapter ? QStringLiteral("MindMapBindingTargetKind.chapter")
                                                     : QStringLiteral("MindMapBindingTargetKind.outline");
}

QString MindMapBindingTarget::bindingLabel() const {
    return bindingKindWord(kind) + QStringLiteral(" · ") + title;
}

// The trimmed search is looked for as one piece, inner spaces included, not word by word. A blank
// search matches every target.
bool MindMapBindingTarget::matches(const QString& search) const {
    const QString needle = search.trimmed().toLower();
    return needle.isEmpty() || searchText.contains(needle);
}

bool MindMapBindingCatalog::_isAvailableChapter(const ChapterEntity& chapter) {
    // Both marks must be clear; an expunged value other than 1 counts as not expunged.
    return chapter.deletedAt == 0 && chapter.expunged != 1;
}

QString MindMapBindingCatalog::outlineKindName(qint64 type) {
    static const std::array<QString, 6> names{QStringLiteral("作品大纲"), QStringLiteral("分卷大纲"),
                                              QStringLiteral("章节大纲"), QStringLiteral("灵感记录"),
                                              QStringLiteral("角色设定"), QStringLiteral("其他大纲")};
    // A type outside 1 to 6 falls back to 6: 0, 7 and -1 all give names[5], "其他大纲".
    return names[(type < 1 || type > 6 ? 6 : type) - 1];
}

MindMapBindingCatalog MindMapBindingCatalog::fromBook(const BookEntity& book) {
    MindMapBindingCatalog catalog;
    for (const VolumeEntity& volume : book.volumeList) {
        // A deleted volume takes its chapters with it, even those not marked deleted themselves.
        if (volume.deletedAt != 0 || volume.expunged == 1)
            continue;
        const QString title = bindingTitleOr(volume.title.value(), QStringLiteral("未命名分卷"));
        if (auto group = bindingChapterGroup(QStringLiteral("volume:") + volume.id.value(), title, volume.chapterList))
            catalog.chapterGroups.append(std::move(*group));
    }
    // Chapters outside volumes come last. Their key has no "volume:" prefix, so it cannot equal
    // that of a volume.
    if (auto loose = bindingChapterGroup(QStringLiteral("ungrouped"), QStringLiteral("未分卷"), book.chapterList))
        catalog.chapterGroups.append(std::move(*loose));

    std::array<QList<ChapterEntity>, 6> buckets;
    for (const ChapterEntity& item : book.outlineList) {
        // Type 0 stands for a chapter in this code, so such an item is skipped here rather than
        // put under the fallback kind.
        if (item.type == 0 || !_isAvailableChapter(item))
            continue;
        // Must use the same fallback as outlineKindName(), or an item would land under the wrong
        // heading. Type 9 goes to buckets[5]; within a bucket the book's order is kept.
        const qint64 kind = item.type < 1 || item.type > 6 ? 6 : item.type;
        buckets[kind - 1].append(item);
    }
    for (int kind = 1; kind <= 6; ++kind) {
        if (buckets[kind - 1].isEmpty())
            continue;
        const QString name = outlineKindName(kind);
        MindMapBindingGroup group{QStringLiteral("outline:%1").arg(kind), name, {}};
        for (const ChapterEntity& item : buckets[kind - 1])
            group.targets.append(makeBindingTarget(item, MindMapBindingTargetKind::outline, group.key, name, name));
        catalog.outlineGroups.append(std::move(group));
    }
    return catalog;
}

std::optional<MindMapBindingTarget> MindMapBindingCatalog::findTarget(const std::optional<QString>& id) const {
    // A missing or empty id means no binding, so it must not match an entity whose own id is
    // empty.
    if (!id || id->isEmpty())
        return std::nullopt;
    // Chapters are searched first, so they win if an outline had the same id. An entry filtered
    // out by fromBook() is not found, even if a node still refers to it.
    for (const auto* groups : {&chapterGroups, &outlineGroups}) {
        for (const auto& group : *groups) {
            for (const auto& target : group.targets) {
                if (target.entity.id.value() == *id)
                    return target;
            }
        }
    }
    return std::nullopt;
}

const QList<MindMapBindingGroup>& MindMapBindingCatalog::groupsFor(MindMapBindingTargetKind kind) const {
    return kind == MindMapBindingTargetKind::chapter ? chapterGroups : outlineGroups;
}

// Counts the targets in all groups of the kind, not the groups.
int MindMapBindingCatalog::countFor(MindMapBindingTargetKind kind) const {
    return kind == MindMapBindingTargetKind::chapter ? chapterCount() : outlineCount();
}

int MindMapBindingCatalog::chapterCount() const {
    return countBindingTargets(chapterGroups);
}

int MindMapBindingCatalog::outlineCount() const {
    return countBindingTargets(outlineGroups);
}
