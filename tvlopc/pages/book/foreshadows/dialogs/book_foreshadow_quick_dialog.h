#pragma once
// The card a click on an underlined planting anchor opens: the foreshadow as it was when the
// card opened, with a way on to the edit dialog.
#include "entity/foreshadow/book_foreshadow_entity.h"

#include <QColor>
#include <functional>

class OverlayEntry;

class BookForeshadowQuickDialog {
public:
    static constexpr int dialogWidth = 390;
    static constexpr int dialogMaxHeight = 540;

    BookForeshadowEntity foreshadow;
    std::function<void()> onEdit; // runs once the card has closed

    static QString tagFor(const QString& id) { return QStringLiteral("book-foreshadow-quick-") + id; }
    OverlayEntry* show() const;

    // 1: the accent; 2: the theme's subtitle colour; anything else: the title colour.
    static QColor _statusColor(qint64 status);
    // The chapter editor's tap: the card, whose 编辑伏笔 opens the edit dialog for the same
    // foreshadow; afterSave redraws the pane's underlines.
    static void openFromEditor(BookForeshadowEntity foreshadow, std::function<void()> afterSave);
};
