#pragma once
// The formatting toolbar under the memo body editor: one button per visible tool, in the
// writer's order, in a single row that scrolls sideways with an arrow where buttons hide.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>

class RichTextEditor;
class QLabel;

// Builds the button of one tool id on the editor of the open note.
class MemoToolbarButtons {
public:
    MemoToolbarButtons(RichTextEditor* editor, std::function<void()> onPickImage)
        : _editor(editor), _onPickImage(std::move(onPickImage)) {}
    // Throws std::invalid_argument("未知备忘录工具") for an id outside the catalogue.
    QWidget* build(const QString& id, QWidget* parent) const;

private:
    QPointer<RichTextEditor> _editor;
    std::function<void()> _onPickImage;
};

class MemoToolbarStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int gutterWidth = 8;
    explicit MemoToolbarStrip(QWidget* parent = nullptr);
    void setChildren(const QList<QWidget*>& children);
    bool showsLeftArrow() const { return _showLeftArrow; }
    bool showsRightArrow() const { return _showRightArrow; }
    QScrollArea* scrollArea() const { return _scroll; }
    // Checks the arrows after the next turn of the event loop, once per turn.
    void scheduleArrows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkArrows();
    QScrollArea* _scroll = nullptr;
    QWidget* _row = nullptr;
    QLabel* _left = nullptr;
    QLabel* _right = nullptr;
    bool _showLeftArrow = false;
    bool _showRightArrow = false;
    bool _arrowCheckScheduled = false;
};

class MemoToolbar : public QWidget {
    Q_OBJECT
public:
    explicit MemoToolbar(QWidget* parent = nullptr);
    // Rebuilds every button against the editor of the note now open.
    void setEditor(RichTextEditor* editor, std::function<void()> onPickImage);
    MemoToolbarStrip* strip() const { return _strip; }
    // The button of a tool, by its object name "memoTool_<id>".
    QWidget* button(const QString& id) const;

private:
    void rebuild();
    QPointer<RichTextEditor> _editor;
    std::function<void()> _onPickImage;
    MemoToolbarStrip* _strip = nullptr;
};
