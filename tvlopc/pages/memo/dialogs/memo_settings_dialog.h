#pragma once
// The memo settings: three tabs (the note list, the body editor's display on this computer and
// the toolbar's tools). Every choice is stored when it is made; the dialog has no confirm
// button, and each tab redraws from what the store holds, so it shows the state in force.
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QStackedWidget;
#include "pages/memo/widgets/memo_toolbar_order_settings.h"

enum class MemoSettingsSection { list, editor, toolbar };
QString memoSettingsSectionLabel(MemoSettingsSection section);

class MemoSettingsDialog {
public:
    static constexpr const char* tag = "memo-settings";
    MemoSettingsSection initialSection = MemoSettingsSection::list;
    // After each stored change of the list tab.
    std::function<void()> onChanged;

    void show() const;
    // Window less 40 by 60, within 480 x 590.
    static QSize dialogSize(QSize window);
};

// A tab: a scrolling column of rows rebuilt from its source, and the change protocol that
// disables the tab while one change is stored.
class MemoSettingsTabBase : public QWidget {
public:
    explicit MemoSettingsTabBase(const QString& storageKey, QWidget* parent = nullptr);
    bool isBusy() const { return _busy; }
    void rebuild();
    QWidget* rows() const { return _rows; }

protected:
    virtual void buildRows(class QVBoxLayout* column) = 0;
    // Runs one change unless the tab is busy; on failure toasts failText; afterSuccess runs
    // (not awaited) after a change that went through.
    QCoro::Task<void> _change(std::function<QCoro::Task<void>()> run, QString failText,
                              std::function<void()> afterSuccess = {});
    bool _busy = false;

private:
    QScrollArea* _scroll = nullptr;
    QWidget* _rows = nullptr;
};

class MemoListSettingsTab : public MemoSettingsTabBase {
public:
    explicit MemoListSettingsTab(std::function<void()> onChanged, QWidget* parent = nullptr);

protected:
    void buildRows(QVBoxLayout* column) override;

private:
    void store(const QString& key, qint64 intValue, bool isBool);
    std::function<void()> _onChanged;
};

class MemoEditorSettings;

class MemoEditorSettingsTab : public MemoSettingsTabBase {
public:
    // The holder of the preferences; the process-wide one when none is given.
    explicit MemoEditorSettingsTab(MemoEditorSettings* settings = nullptr, QWidget* parent = nullptr);

protected:
    void buildRows(QVBoxLayout* column) override;

private:
    MemoEditorSettings* _settings;
};

class MemoToolbarSettingsTab : public QWidget {
public:
    explicit MemoToolbarSettingsTab(QWidget* parent = nullptr);
    bool isShowingOrder() const { return _showOrder; }
    MemoToolbarOrderSettings* orderView() const { return _orderView; }
    MemoSettingsTabBase* toolList() const { return _list; }
    void showOrder(bool show);

private:
    MemoSettingsTabBase* _list = nullptr;
    QStackedWidget* _layers = nullptr;
    QPointer<MemoToolbarOrderSettings> _orderView;
    bool _showOrder = false;
};
