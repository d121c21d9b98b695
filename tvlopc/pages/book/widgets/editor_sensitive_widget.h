#pragma once
// The sensitive-word bar of a pane: "敏感词: N个" over the bottom right corner of the
// editing area while highlighting is on and the title and body hold N > 0 words; a click
// brings the first of them into view.
#include "widget/press_control.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class EditorBodyTabManagerLogic;
class EditorConfigLogic;
class EditorSensitiveLogic;
class EditorBodyTabLogic;

// For the keyboard and a reader a button named by its count that goes to the first word.
class EditorSensitiveWidget : public PressableWidget {
    Q_OBJECT
public:
    static constexpr int rightMargin = 15;
    static constexpr int bottomMargin = 10;

    EditorSensitiveWidget(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config,
                          QWidget* parent = nullptr);

    // The shown label, empty while hidden.
    QString label() const;
    int count() const;
    // Keeps the bar in the corner of the parent's area.
    void place(const QRect& area);
    bool canPress() const override { return true; }
    void press() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void _rebuild();

    QString _paneId;
    QPointer<EditorBodyTabManagerLogic> _manager;
    QPointer<EditorConfigLogic> _config;
    QPointer<EditorBodyTabLogic> _tab;
    QPointer<EditorSensitiveLogic> _sensitive;
    QRect _area;
    std::optional<QString> _shownLabel;  // the label the bar was last sized and painted for
};
