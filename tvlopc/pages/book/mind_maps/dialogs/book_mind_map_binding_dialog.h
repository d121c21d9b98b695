#pragma once
// Binds a mind-map node to one chapter or outline item of the open book, changes or removes
// that binding. The dialog writes nothing: the result goes to the caller, who puts it on the
// node.
#include "mindmap_engine/src/models/mind_map_records.h"
#include "widget/painted_list_accessibility.h"
#include "pages/book/mind_maps/utils/mind_map_binding_catalog.h"

#include <QAbstractScrollArea>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class CenteredSingleLineTextField;
class MouseHover;
class QLabel;
class QPainter;

class BookMindMapBindingDialog {
public:
    using ResultCallback = std::function<void(std::optional<mindmap::NodeBindingData>)>;

    QString tag;
    BookEntity book;
    QString nodeTopic;
    std::optional<mindmap::NodeBindingData> currentBinding;
    ResultCallback onResult;

    // Centred over a black mask at 25 %; the mask and the back key close it without a result.
    void show() const;
};

// One row of the target list: a group header or one target.
struct _BindingListRow {
    const MindMapBindingGroup* group = nullptr;
    const MindMapBindingTarget* target = nullptr;
};

// The grouped, searchable list of one kind of target. Painted row by row, so that a search
// over a book of many thousand chapters makes no widgets. For the keyboard and a reader it is a
// list of its rows: the arrows move, Enter opens a group or picks a target.
class BookMindMapBindingTargetList : public QAbstractScrollArea, public PaintedListSource {
    Q_OBJECT
public:
    static constexpr int groupRowHeight = 38;
    static constexpr int targetRowHeight = 52;
    static constexpr int revealMargin = 76;

    struct Configuration {
        std::shared_ptr<const MindMapBindingCatalog> catalog;
        MindMapBindingTargetKind kind = MindMapBindingTargetKind::chapter;
        QString query;
        std::optional<QString> selectedTargetId;
        std::function<void(const MindMapBindingTarget&)> onSelect;
    };

    explicit BookMindMapBindingTargetList(Configuration configuration, QWidget* parent = nullptr);
    void setConfiguration(Configuration configuration);

    QList<_BindingListRow> _visibleRows() const;
    const QSet<QString>& expandedGroupKeys() const { return _expandedGroupKeys; }
    // The text shown instead of rows, empty while there are rows.
    QString emptyText() const;
    // What a screen reader hears for the row.
    QString accessibleText(const _BindingListRow& row) const;
    int scrollOffset() const;
    // The top of the row in the list's content, or -1.
    int rowTop(const QString& targetIdOrGroupKey) const;
    // A click on the row, as the pointer gives it.
    void tapRow(int index);
    int paintedRowCount() const override { return int(_rows.size()); }
    PaintedListRow paintedRow(int index) const override;
    int paintedRowAt(QPoint viewPos) const override;
    int paintedCurrentRow() const override { return _current; }
    void pressPaintedRow(int index) override { tapRow(index); }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void _ensureUsefulGroupExpanded();
    void _scheduleInitialScroll();
    void rebuild();
    void moveCurrent(int step);
    QRect rowRect(int index) const;
    void paintRows(QPainter& p, const QRect& area);
    int rowAt(int y) const;
    int contentHeight() const;

    Configuration _c;
    QSet<QString> _expandedGroupKeys;
    bool _initialScrollDone = false;
    QList<_BindingListRow> _rows;
    int _hovered = -1;
    // The keyboard's row, or -1.
    int _current = -1;
    std::unique_ptr<PaintedListAccessibility> _accessibility;
};

class _BookMindMapBindingDialogContent : public QWidget {
    Q_OBJECT
public:
    _BookMindMapBindingDialogContent(QString tag, std::shared_ptr<const MindMapBindingCatalog> catalog,
                                     QString nodeTopic, std::optional<mindmap::NodeBindingData> currentBinding,
                                     BookMindMapBindingDialog::ResultCallback onResult, QWidget* parent = nullptr);

    MindMapBindingTargetKind kind() const { return _kind; }
    std::optional<QString> selectedTargetId() const { return _selectedTargetId; }
    bool removeSelected() const { return _removeSelected; }
    QString confirmText() const;
    bool confirmEnabled() const;
    bool currentBindingInvalid() const;
    QString currentBindingText() const;
    BookMindMapBindingTargetList* targetList() const { return _list; }
    CenteredSingleLineTextField* searchField() const { return _search; }

    void _setKind(MindMapBindingTargetKind kind);
    void _select(const MindMapBindingTarget& target);
    void _chooseRemove();
    void _confirm();

private:
    void refresh();

    QString _tag;
    std::shared_ptr<const MindMapBindingCatalog> _catalog;
    QString _nodeTopic;
    std::optional<mindmap::NodeBindingData> _currentBinding;
    BookMindMapBindingDialog::ResultCallback _onResult;
    MindMapBindingTargetKind _kind = MindMapBindingTargetKind::chapter;
    std::optional<QString> _selectedTargetId;
    bool _removeSelected = false;

    QLabel* _bindingBar = nullptr;
    MouseHover* _chapterTab = nullptr;
    MouseHover* _outlineTab = nullptr;
    CenteredSingleLineTextField* _search = nullptr;
    MouseHover* _clearSearch = nullptr;
    BookMindMapBindingTargetList* _list = nullptr;
    MouseHover* _removeButton = nullptr;
    MouseHover* _confirmButton = nullptr;
};
