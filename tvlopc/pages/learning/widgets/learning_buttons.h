#pragma once
// The learning centre's buttons and the top bar of its dialogs. A button can be used when it
// has an action and is not busy; otherwise taps do nothing and it shows the normal cursor.
#include "widget/mouse_hover.h"

#include <QList>
#include <QString>
#include <functional>

class QVariantAnimation;

// A turning ring centred in its space (standing still under reduced motion).
class LearningSpinner : public QWidget {
public:
    LearningSpinner(int size, double stroke, std::function<QColor()> color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int _size;
    double _stroke;
    std::function<QColor()> _color;
    double _angle = 0;
    QVariantAnimation* _animation = nullptr;
};

class LearningButton : public MouseHover {
    Q_OBJECT
public:
    void setAction(std::function<void()> action);
    void setBusy(bool busy);
    bool isBusy() const { return _busy; }
    // Has an action and is not busy.
    bool isUsable() const { return _action && !_busy; }

protected:
    explicit LearningButton(std::function<void()> action, QWidget* parent);
    virtual void stateChanged() {}
    void refreshState();

    std::function<void()> _action;
    bool _busy = false;
};

class LearningPrimaryButton : public LearningButton {
    Q_OBJECT
public:
    LearningPrimaryButton(const QString& label, std::function<void()> action, bool busy = false,
                          QWidget* parent = nullptr);
    QString label() const { return _label; }
    QColor currentBackground() const;
    LearningSpinner* spinner() const { return _spinner; }
    QSize sizeHint() const override;

protected:
    void stateChanged() override;
    void resizeEvent(QResizeEvent*) override { stateChanged(); }

private:
    QString _label;
    LearningSpinner* _spinner;
};

class LearningPlainButton : public LearningButton {
    Q_OBJECT
public:
    LearningPlainButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);
    QString label() const { return _label; }
    QColor currentBackground() const;
    QColor currentLabelColor() const;
    QSize sizeHint() const override;

private:
    QString _label;
};

class LearningIconButton : public LearningButton {
    Q_OBJECT
public:
    LearningIconButton(const QString& iconAsset, const QString& label, std::function<void()> action,
                       bool busy = false, QWidget* parent = nullptr);
    QString iconAsset() const { return _icon; }
    void setIconAsset(const QString& icon);
    QColor currentBackground() const;
    LearningSpinner* spinner() const { return _spinner; }

protected:
    void stateChanged() override;

private:
    QString _icon;
    LearningSpinner* _spinner;
};

// 54 high: the leading icon, the title, the extra actions and the close button "关闭", which
// closes the overlay dialog of the tag.
class LearningDialogTopBar : public QWidget {
public:
    LearningDialogTopBar(const QString& title, const QString& dialogTag, const QString& leadingIcon,
                         const QList<QWidget*>& actions, QWidget* parent = nullptr);
    LearningIconButton* closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LearningIconButton* _close;
};
