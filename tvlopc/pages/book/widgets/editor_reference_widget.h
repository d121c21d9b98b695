#pragma once
// The reference side panel ("写作参考"): a header with refresh and close, the tab bar of
// "备忘录", "资料" and "书架", and the open tab's body, all rebuilt from EditorReferenceLogic.
// The first load waits for the panel's first frame; closing the panel keeps the controller's
// state, so reopening shows the same tab, list and preview.
#include "pages/book/logics/editor_reference_logic.h"
#include "pages/book/widgets/editor_reference_components.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class EditorConfigLogic;
class RightSidebarLogic;
class QVariantAnimation;
class QVBoxLayout;

class ReferenceTabButton : public PressableWidget {
    Q_OBJECT
public:
    static constexpr int animationMs = 160;
    static constexpr double underlineWidth = 12;
    ReferenceTabButton(const QString& label, bool selected, std::function<void()> onTap, QWidget* parent = nullptr);
    QString label() const { return _label; }
    bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    double underline() const { return _underline; }
    QVariantAnimation* animation() const { return _animation; }
    void click();
    bool canPress() const override { return static_cast<bool>(_onTap); }
    void press() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    bool _selected;
    double _underline;
    std::function<void()> _onTap;
    QVariantAnimation* _animation = nullptr;
};

class EditorReferenceTabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 40;
    static constexpr int buttonWidth = 76;
    EditorReferenceTabBar(EditorReferenceTab tab, std::function<void(EditorReferenceTab)> onChanged,
                          QWidget* parent = nullptr);
    void setTab(EditorReferenceTab tab);
    ReferenceTabButton* button(EditorReferenceTab tab) const { return _buttons[int(tab)]; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ReferenceTabButton* _buttons[3] = {};
};

// A tab's body: rebuilt from the controller after every notification.
class EditorReferenceTabBody : public QWidget {
    Q_OBJECT
public:
    EditorReferenceTabBody(EditorReferenceLogic* logic, EditorReferenceScrollMemory* memory, QWidget* parent)
        : QWidget(parent), _logic(logic), _memory(memory) {}
    virtual void rebuild() = 0;

protected:
    // Drops the previous content and gives a fresh column.
    QVBoxLayout* freshColumn();

    QPointer<EditorReferenceLogic> _logic;
    EditorReferenceScrollMemory* _memory;
    QWidget* _content = nullptr;
};

class EditorReferenceWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int headerHeight = 48;
    explicit EditorReferenceWidget(QWidget* parent = nullptr);
    ~EditorReferenceWidget() override;

    EditorReferenceTabBar* tabBar() const { return _tabBar; }
    EditorReferenceTabBody* body() const { return _body; }
    EditorReferenceIconButton* refreshButton() const { return _refresh; }
    EditorReferenceIconButton* closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _rebuild();
    void _showBody();

    QPointer<EditorReferenceLogic> _logic;
    QPointer<RightSidebarLogic> _sidebar;
    QPointer<EditorConfigLogic> _config;
    EditorReferenceScrollMemory _memory;
    EditorReferenceTabBar* _tabBar = nullptr;
    QVBoxLayout* _bodySlot = nullptr;
    EditorReferenceTabBody* _body = nullptr;
    EditorReferenceTab _bodyTab = EditorReferenceTab::memo;
    EditorReferenceIconButton* _refresh = nullptr;
    EditorReferenceIconButton* _close = nullptr;
};
