#pragma once
// The node context menu: the default item list, the floating panel over a dismiss layer, and
// the one-field input dialog of the icon, tag and link commands.
#include "mindmap_engine/src/i18n/mind_map_strings.h"

#include <QCoro/QCoroTask>
#include <QColor>
#include <QDialog>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QLineEdit;

namespace mindmap {

struct ContextMenuItem {
    QString label;
    QString icon; // a monochrome symbol, drawn in the icon colour
    std::function<void()> action;
    bool dividerAfter = false;
};

struct ContextMenuActions {
    std::function<void()> addChild;
    std::function<void()> addSibling;
    std::function<void()> addParent;
    std::function<void()> deleteNode;
    std::function<void()> editTopic;
    std::function<void()> insertImage;
    std::function<void()> removeImage;
    std::function<void()> setLink;
    std::function<void()> removeLink;
    std::function<void()> addTag;
    std::function<void()> addIcon;
    std::function<void()> createArrow;
    std::function<void()> createSummary;
    std::function<void()> toggleExpanded;
    std::function<void()> focus;
};

class DefaultContextMenuItems {
public:
    static std::vector<ContextMenuItem> build(bool hasChildren, bool hasHyperlink, bool hasImages, bool isExpanded,
                                              bool isRoot, const MindMapStrings& strings,
                                              const ContextMenuActions& actions);
};

struct ContextMenuColors {
    QColor background;
    QColor text;
    QColor icon;
    QColor hover;
    QColor border;
};

// The panel and the layer behind it. The layer covers the view; the panel is placed in the
// window's coordinates, so it stays inside the window even when the view is smaller.
class ContextMenuPopup : public QObject {
    Q_OBJECT

public:
    static constexpr int panelWidth = 220;
    static constexpr int rowHeight = 48;
    static constexpr int edgeMargin = 8;

    ContextMenuPopup(QWidget* view, QPointF position, std::vector<ContextMenuItem> items, ContextMenuColors colors,
                     std::function<void()> onDismiss);
    ~ContextMenuPopup() override;

    QWidget* panel() const { return _panel; }
    QWidget* layer() const { return _layer; }
    // The panel's rectangle in window coordinates for a request at the position in the window.
    static QRect placePanel(QPointF positionInWindow, QSize window, const std::vector<ContextMenuItem>& items);

private:
    QPointer<QWidget> _layer;
    QPointer<QWidget> _panel;
};

// One field with a label, "取消" and "确定"; Enter confirms.
class MindMapInputDialog : public QDialog {
    Q_OBJECT

public:
    MindMapInputDialog(const QString& title, const QString& label, const QString& initialValue,
                       const MindMapStrings& strings, QWidget* parent);
    QLineEdit* field() const { return _field; }
    QString result_text() const;

    // Opens the dialog modally and answers the text confirmed, or none.
    static QCoro::Task<std::optional<QString>> ask(QWidget* parent, QString title, QString label,
                                                   QString initialValue, const MindMapStrings& strings);

private:
    QLineEdit* _field;
};

} // namespace mindmap
