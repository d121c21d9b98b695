#pragma once
// The hide, unhide, show-hidden and retry entries that item, batch and "more" menus add, and
// the "显隐操作" button of the bookshelf's batch bar. The entries only call the
// content-visibility actions, which report their own outcomes.
#include "widget/custom_popover_menu.h"

#include <QStringList>

class MouseHover;

namespace ContentVisibilityTarget {
inline const QString book = QStringLiteral("book");
inline const QString bookGroup = QStringLiteral("book_group");
inline const QString memoNote = QStringLiteral("memo_note");
}  // namespace ContentVisibilityTarget

class ContentVisibilityMenus {
public:
    // "隐藏所选", "取消隐藏" for the selected ids.
    static QList<CustomPopoverMenuItem> batch(const QString& targetType, const QStringList& ids);
    // The hide or unhide entry of one item, then "重试显隐" when its last sync failed.
    // inherited: the item is a book whose group is hidden.
    static QList<CustomPopoverMenuItem> target(bool hidden, const QString& id, const QString& syncError,
                                               const QString& targetType, bool inherited = false);
    // "显示隐藏" of the memos scope (memo) or the books scope, then "重试显隐" while some
    // visibility changes are blocked.
    static QList<CustomPopoverMenuItem> display(bool memo = false);

    // The title of the hide or unhide entry.
    static QString targetTitle(bool hidden, const QString& targetType, bool inherited);
};

class ContentVisibilityBatchButton : public QWidget {
public:
    explicit ContentVisibilityBatchButton(const QStringList& ids, QWidget* parent = nullptr);
    void setIds(const QStringList& ids);
    bool isEnabledForSelection() const { return !_ids.isEmpty(); }
    MouseHover* hover() const { return _hover; }
    // The menu a click opens (tests read it without showing it).
    CustomPopoverMenu menu() const;

private:
    void refreshLook();
    QStringList _ids;
    MouseHover* _hover = nullptr;
};
