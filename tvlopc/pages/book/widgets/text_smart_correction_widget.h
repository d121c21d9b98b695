#pragma once
// The proofreading panel (智能纠错) of the right sidebar: header with refresh and close, the
// tier selector, the check summary, the start and cancel buttons, the status line,
// "采纳全部" and one row per suggestion. It holds no state of its own: it reads the panel
// controller and the session and refreshes (once per turn of the event loop) when either, the
// editor preferences or the theme change.
#include "entity/correction/correction_edit_entity.h"
#include "entity/correction/correction_tier_entity.h"
#include "widget/mouse_hover.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class CorrectionDetailRow;
class CorrectionTierSelector;
class EditorConfigLogic;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TextSmartCorrectionLogic;

class CorrectionPanelHeader : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionPanelHeader(QWidget* parent = nullptr);
    void setInputs(bool loading, std::function<void()> refresh, std::function<void()> close);
    bool isLoading() const { return _loading; }
    MouseHover* refreshButton() const { return _refresh; }
    MouseHover* closeButton() const { return _close; }

private:
    QLabel* _title = nullptr;
    MouseHover* _refresh = nullptr;
    MouseHover* _close = nullptr;
    bool _loading = false;
    int _spin = 0;
    class QTimer* _spinner = nullptr;
    std::function<void()> _onRefresh;
    std::function<void()> _onClose;
};

class CorrectionCheckSummary : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionCheckSummary(QWidget* parent = nullptr);
    void setInputs(qint64 characters, const CorrectionTierEntity* tier, std::optional<qint64> balance,
                   bool balanceLoading);
    // The rows shown, top to bottom.
    QList<CorrectionDetailRow*> shownRows() const;

private:
    CorrectionDetailRow* _chars = nullptr;
    CorrectionDetailRow* _price = nullptr;
    CorrectionDetailRow* _balance = nullptr;
    CorrectionDetailRow* _free = nullptr;
};

// A filled primary button or an outlined secondary one; without an action it is disabled.
class CorrectionPanelButton : public MouseHover {
    Q_OBJECT
public:
    CorrectionPanelButton(bool primary, QWidget* parent = nullptr);
    void setInputs(const QString& label, std::function<void()> action);
    const QString& label() const { return _label; }
    bool hasAction() const { return bool(_action); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _primary;
    QString _label;
    std::function<void()> _action;
};

class CorrectionPanelActions : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionPanelActions(QWidget* parent = nullptr);
    void setInputs(const QString& label, std::function<void()> primary, std::function<void()> cancel);
    CorrectionPanelButton* primaryButton() const { return _primary; }
    CorrectionPanelButton* cancelButton() const { return _cancel; }

private:
    CorrectionPanelButton* _primary = nullptr;
    CorrectionPanelButton* _cancel = nullptr;
};

class CorrectionStatusMessage : public QWidget {
    Q_OBJECT
public:
    explicit CorrectionStatusMessage(QWidget* parent = nullptr);
    void setInputs(const QString& text, const QString& detail);
    QLabel* textLabel() const { return _text; }
    QLabel* detailLabel() const { return _detail; }

private:
    QLabel* _text = nullptr;
    QLabel* _detail = nullptr;
};

class CorrectionEditRow : public MouseHover {
    Q_OBJECT
public:
    static constexpr const char* insertionHint = "在正文蓝色竖线处插入";
    CorrectionEditRow(const CorrectionEditEntity& edit, bool selected, std::function<void()> tap,
                      std::function<void()> ignore, std::function<void()> accept, QWidget* parent = nullptr);
    static bool isInsertion(const CorrectionEditEntity& edit) { return edit.original.isEmpty() && edit.start == edit.end; }
    static bool _isDeletion(const CorrectionEditEntity& edit) {
        return !edit.original.isEmpty() && edit.replacement.isEmpty();
    }
    // The edit text as rich text (its colours and the struck-through deletion).
    static QString editHtml(const CorrectionEditEntity& edit);
    static QString editPlain(const CorrectionEditEntity& edit);
    const CorrectionEditEntity& edit() const { return _edit; }
    bool isSelected() const { return _selected; }
    QLabel* editLabel() const { return _text; }
    QLabel* hintLabel() const { return _hint; }
    MouseHover* ignoreButton() const { return _ignore; }
    MouseHover* acceptButton() const { return _accept; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CorrectionEditEntity _edit;
    bool _selected;
    std::function<void()> _tap;
    QLabel* _text = nullptr;
    QLabel* _hint = nullptr;
    MouseHover* _ignore = nullptr;
    MouseHover* _accept = nullptr;
};

class TextSmartCorrectionWidget : public QWidget {
    Q_OBJECT
public:
    // Without arguments it finds the panel controller and the preferences in the service locator.
    explicit TextSmartCorrectionWidget(TextSmartCorrectionLogic* logic = nullptr, EditorConfigLogic* config = nullptr,
                                       QWidget* parent = nullptr);

    CorrectionPanelHeader* header() const { return _header; }
    CorrectionTierSelector* tierSelector() const { return _selector; }
    CorrectionCheckSummary* summary() const { return _summary; }
    CorrectionPanelActions* actions() const { return _actions; }
    CorrectionStatusMessage* statusMessage() const { return _status; }
    MouseHover* acceptAllButton() const { return _acceptAll; }
    QList<CorrectionEditRow*> rows() const;
    QScrollArea* scrollArea() const { return _scroll; }
    // Applies a pending refresh now (tests and the first show).
    void refresh();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void _scheduleRefresh();
    void _rebuildRows();

    QPointer<TextSmartCorrectionLogic> _logic;
    QPointer<EditorConfigLogic> _config;
    CorrectionPanelHeader* _header = nullptr;
    QScrollArea* _scroll = nullptr;
    CorrectionTierSelector* _selector = nullptr;
    CorrectionCheckSummary* _summary = nullptr;
    CorrectionPanelActions* _actions = nullptr;
    CorrectionStatusMessage* _status = nullptr;
    MouseHover* _acceptAll = nullptr;
    QWidget* _rowsBox = nullptr;
    QVBoxLayout* _rowsLayout = nullptr;
    QList<CorrectionEditEntity> _shownEdits;
    int _shownSelected = -2;
    bool _refreshQueued = false;
};
