#pragma once
// "字体管理": every font the editor can use, filtered and searched; applies one, imports
// TrueType/OpenType files into tvlo_fonts, renames and deletes imported fonts. The font list
// and its storage belong to ThemeUtil; the dialog redraws after each of its operations.
#include "entity/editor/dynamic_font_entity.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QScrollBar;
class MouseHover;

// The filter buttons, in order.
enum class FontManageFilter { all, imported, system, builtIn };

class FontManageDialog {
public:
    static constexpr const char* tag = "font-manage-dialog";
    static constexpr int width = 620;
    static constexpr int height = 560;
    // Opens the dialog; onChanged runs after every change it makes.
    static void show(std::function<void()> onChanged);

    // The entries of the font list that pass the filter and contain the trimmed, lower-cased
    // query in their lower-cased name or family.
    static QList<DynamicFontEntity> visibleEntries(const QList<DynamicFontEntity>& all, FontManageFilter filter,
                                                   const QString& query);
    // The entry whose family is the stored one; with none stored, the default font (the one
    // entry without a family).
    static bool isCurrent(const DynamicFontEntity& entry);
    // "yyyy-MM-dd HH-mm-ss-<name>" for now; another import in the same second gets " (2)", " (3)"
    // before the extension so that no earlier file is replaced.
    static QString storedFileName(const QString& fileName, qint64 nowMs);
};

// The rows of visible fonts, drawn in their own fonts; only the rows in view are laid out.
class FontManageList : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 58;
    enum class Button { use, rename, remove };
    explicit FontManageList(QWidget* parent = nullptr);
    void setEntries(QList<DynamicFontEntity> entries);
    const QList<DynamicFontEntity>& entries() const { return _entries; }
    QScrollBar* scrollBar() const { return _bar; }
    // Where a row's button is, in this view's coordinates; empty when the row has none or is
    // out of view.
    QRect buttonRect(int row, Button button) const;
    QRect rowRect(int row) const;
    // How many rows the last paint drew.
    int paintedRows() const { return _painted; }

    std::function<void(const DynamicFontEntity&)> onUse;
    std::function<void(const DynamicFontEntity&)> onRename;
    std::function<void(const DynamicFontEntity&)> onDelete;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    int firstRow() const;
    void syncBar();
    QList<DynamicFontEntity> _entries;
    QList<bool> _current;
    QScrollBar* _bar;
    int _hover = -1;
    int _painted = 0;
};

// The dialog's content (tests drive it directly).
class FontManageContent : public QWidget {
    Q_OBJECT
public:
    explicit FontManageContent(std::function<void()> onChanged, QWidget* parent = nullptr);
    void setFilter(FontManageFilter filter);
    FontManageFilter filter() const { return _filter; }
    QLineEdit* searchField() const { return _search; }
    FontManageList* list() const { return _list; }
    QWidget* emptyLabel() const { return _empty; }
    QString summaryText() const;
    void redraw();

    QCoro::Task<void> apply(DynamicFontEntity entry);
    QCoro::Task<void> importFile();
    QCoro::Task<void> importBytesFrom(QString path);
    void rename(const DynamicFontEntity& entry);
    void remove(const DynamicFontEntity& entry);
    QCoro::Task<void> removeConfirmed(DynamicFontEntity entry);

private:
    std::function<void()> _onChanged;
    FontManageFilter _filter = FontManageFilter::all;
    QLineEdit* _search;
    QWidget* _clear;
    QList<MouseHover*> _filterButtons;
    FontManageList* _list;
    QWidget* _empty;
    class QLabel* _summary;
};
