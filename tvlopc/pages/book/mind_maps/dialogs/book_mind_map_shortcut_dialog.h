#pragma once
// The mind-map editor's shortcut help: the engine's shortcut rows shown in help, grouped into
// 节点操作, 历史与视图 and 画布操作, each with its Chinese label, a short note and the key label
// of the running system (Ctrl, never ⌘, on Linux).
#include "mindmap_engine/src/interaction/mind_map_shortcuts.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

struct BookMindMapShortcutHelpItem {
    QString actionLabel;
    QString keyLabel;
    std::optional<QString> note;
};

struct BookMindMapShortcutHelpSection {
    QString sectionTitle;
    QList<BookMindMapShortcutHelpItem> entries;
};

QList<BookMindMapShortcutHelpSection> buildBookMindMapShortcutHelpSections();

class QBoxLayout;

class BookMindMapShortcutDialog {
public:
    static inline const QString tag = QStringLiteral("book-mind-map-shortcut");
    static constexpr int maxCardWidth = 440;
    static constexpr int maxCardHeight = 620;
    static constexpr int stackBelowWidth = 320;

    static QString _actionLabel(mindmap::MindMapShortcutAction action);
    static std::optional<QString> _actionNote(mindmap::MindMapShortcutAction action);
    // Centred over a black mask at 25 %; the mask and the back key close it.
    static void show();
};

// One help row: the label with its note, then the key label beside it, or beneath it (right
// aligned) where the row is narrower than 320.
class BookMindMapShortcutRow : public QWidget {
    Q_OBJECT
public:
    BookMindMapShortcutRow(const BookMindMapShortcutHelpItem& item, QWidget* parent = nullptr);
    bool isStacked() const { return _stacked; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void arrange(int width);
    QBoxLayout* _layout = nullptr;
    QWidget* _key = nullptr;
    bool _stacked = false;
};
