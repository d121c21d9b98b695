#pragma once
// The rows of the settings tabs (and of the account pages): a title in a fixed box, then a
// trailing view or a one-line subtitle, an optional extra row of views and an optional
// inverted button. Also the frame every settings tab shares and its check box.
#include "widget/mouse_hover.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;

struct SettingsListItemArgs {
    QString title;
    QWidget* trailing = nullptr; // taken over by the row
    QString subtitle;            // shown when there is no trailing view
    QList<QWidget*> extra;       // taken over by the row
    QString buttonText;
    std::function<void()> buttonAction; // the button is shown only with an action
    int height = 50;
    int titleWidth = 80;
};

class SettingsListItemWidget : public QWidget {
    Q_OBJECT
public:
    explicit SettingsListItemWidget(SettingsListItemArgs args, QWidget* parent = nullptr);

    // The 76 x 30 button of a row: the title colour behind the container colour's text, so it
    // reads inverted in both themes. Rows use it for their extra buttons too.
    static MouseHover* button(const QString& text, std::function<void()> action);
    // The selector of a row: its text in an outline (darker on hover) with a down arrow, 32
    // high; a tap runs the action, which opens the choices under it.
    static MouseHover* selectorBox(const QString& text, int width, std::function<void(QWidget* box)> onTap);
};

// A tab of the settings dialog: its heading (18 px, weight 600) over a separator line, then
// the rows, top-aligned. Rebuilding replaces the rows and keeps the heading.
class SettingsTabFrame : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabFrame(const QString& heading, QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return _rows; }
    // Deletes every row (the views of a rebuild take their place). The keyboard goes on to the
    // new control of the same name as the one it was on (a check box just pressed).
    void clearRows();

private:
    QVBoxLayout* _rows;
};

// A check box and its text; the box is filled in the accent blue when checked and outlined
// in the subtitle colour when not. A click anywhere on it runs the action.
class SettingsCheckBox : public MouseHover {
    Q_OBJECT
public:
    SettingsCheckBox(const QString& text, bool checked, std::function<void()> onClick,
                     QWidget* parent = nullptr);
    bool isChecked() const { return _checked; }
    // The box alone: filled in the accent blue with a tick when checked, else outlined.
    static void paintBox(QPainter& p, const QRectF& square, bool checked);
    QString text() const { return _text; }

private:
    bool _checked;
    QString _text;
};
