#pragma once
// What a mind-map node of the open book can be bound to, grouped as the binding dialog shows
// it: chapters by volume (then the loose ones), outline items by kind. Built from the book the
// editor holds in memory; reads no database.
#include "entity/book/book_entity.h"
#include "entity/book/chapter_entity.h"

#include <QList>
#include <QString>
#include <optional>

enum class MindMapBindingTargetKind { chapter, outline };

QString mindMapBindingTargetKindText(MindMapBindingTargetKind kind);

struct MindMapBindingTarget {
    ChapterEntity entity;
    MindMapBindingTargetKind kind = MindMapBindingTargetKind::chapter;
    QString groupKey;
    QString groupTitle;
    QString title;
    QString subtitle;
    // Lower-cased search text, made once per catalog so that typing stays cheap.
    QString searchText;

    QString id() const { return entity.id.value(); }
    // "章节 · 开端" or "大纲 · 人物小传": what a new binding stores.
    QString bindingLabel() const;
    // Whether the target is shown for the search text; a blank search shows everything.
    bool matches(const QString& search) const;
};

struct MindMapBindingGroup {
    QString key; // "volume:<id>", "ungrouped" or "outline:<1-6>"
    QString title;
    QList<MindMapBindingTarget> targets;
};

class MindMapBindingCatalog {
public:
    static MindMapBindingCatalog fromBook(const BookEntity& book);

    std::optional<MindMapBindingTarget> findTarget(const std::optional<QString>& id) const;
    const QList<MindMapBindingGroup>& groupsFor(MindMapBindingTargetKind kind) const;
    int countFor(MindMapBindingTargetKind kind) const;
    int chapterCount() const;
    int outlineCount() const;

    static bool _isAvailableChapter(const ChapterEntity& chapter);
    static QString outlineKindName(qint64 type);

    QList<MindMapBindingGroup> chapterGroups;
    QList<MindMapBindingGroup> outlineGroups;
};
