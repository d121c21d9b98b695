#pragma once
// Choosing a proofreading tier: the selector row of the panel, and the anchored menu of all
// tiers it opens (mouse and keyboard; unavailable tiers are listed but cannot be chosen).
// The views read the session and change it only through selectTier.
#include "entity/correction/correction_tier_entity.h"
#include "widget/mouse_hover.h"

#include <QMap>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "data/local/sqlite/async_primitives.h"

class CorrectionSession;
class QScrollArea;
class QVBoxLayout;

// Where the tier menu opens, in window coordinates.
struct CorrectionTierMenuPlacement {
    double width = 0;
    bool below = true;
    double maxHeight = 0;
    double left = 0; // the menu's left edge
};
CorrectionTierMenuPlacement correctionTierMenuPlacement(const QRectF& trigger, const QSizeF& screen);

// Opens the tier menu under (or over) the trigger; the chosen tier's id, or none when the
// menu closed without a choice.
QCoro::Task<std::optional<QString>> showCorrectionTierDropdown(QWidget* trigger, CorrectionSession* session,
                                                               QString tag);

// One tier in the menu: name, price, check mark, and under them "未开放" and the free quota.
class CorrectionTierOption : public MouseHover {
    Q_OBJECT
public:
    CorrectionTierOption(const CorrectionTierEntity& tier, bool selected, bool highlighted,
                         std::function<void()> onTap, QWidget* parent = nullptr);
    const CorrectionTierEntity& tier() const { return _tier; }
    bool isSelected() const { return _selected; }
    bool isHighlighted() const { return _highlighted; }
    bool isEnabledOption() const { return bool(_onTap); }
    bool showsCheckMark() const { return _selected && _tier.available; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _hasSecondLine() const;
    CorrectionTierEntity _tier;
    bool _selected;
    bool _highlighted;
    std::function<void()> _onTap;
};

// The menu's content, rebuilt on every change of the session.
class CorrectionTierDropdownContent : public QWidget {
    Q_OBJECT
public:
    using Result = tvlo::db::AsyncCompletion<std::optional<QString>>;
    CorrectionTierDropdownContent(CorrectionSession* session, QString tag, double width, double maxHeight,
                                  Result result, QWidget* parent = nullptr);
    ~CorrectionTierDropdownContent() override;

    QString highlightedId() const { return _highlightedId; }
    bool isKeyboardActive() const { return _keyboardActive; }
    QList<CorrectionTierOption*> options() const;
    QScrollArea* scrollArea() const { return _scroll; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void _rebuild();
    void _select(const QString& tierId);
    void _revealHighlighted();

    QPointer<CorrectionSession> _session;
    QString _tag;
    double _width;
    double _maxHeight;
    Result _result;
    QScrollArea* _scroll = nullptr;
    QWidget* _column = nullptr;
    QVBoxLayout* _columnLayout = nullptr;
    QMap<QString, QPointer<CorrectionTierOption>> _optionByTier;
    QString _highlightedId;
    bool _keyboardActive = false;
    bool _selecting = false;
};

// The selector row: the chosen tier and "切换档位"; a click opens the tier menu.
class CorrectionTierSelector : public MouseHover {
    Q_OBJECT
public:
    explicit CorrectionTierSelector(CorrectionSession* session, QWidget* parent = nullptr);
    ~CorrectionTierSelector() override;

    void setSession(CorrectionSession* session);
    CorrectionSession* session() const { return _session; }
    const QString& tag() const { return _tag; }
    bool isOpen() const { return _open; }
    bool isSelectorEnabled() const;
    QString displayText() const;
    bool showsUnavailable() const;
    // What assistive technology reads as the selector's value.
    QString accessibleValue() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QCoro::Task<void> _show();
    void _dismiss();
    void _setOpen(bool open);
    void _sessionChanged();
    void _restyle();

    QPointer<CorrectionSession> _session;
    QMetaObject::Connection _listener;
    QString _tag;
    bool _open = false;
    QString _shown; // what the row last drew (its value and whether it is enabled)
};
