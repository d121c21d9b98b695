#pragma once
// The hot-key tab: one row per configurable hot key and the quick-input modifier. A click on
// a row's box records: the next combination pressed (taken with its final, non-modifier
// key) becomes that row's, and the row stays selected for another try; a click elsewhere
// ends recording. While it records, no hot key acts.
#include "widget/settings_list_item_widget.h"

#include <QList>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

enum class HotKeyType;
struct HotKeyPress;
class MouseHover;
class QLabel;

class SettingsTabHotKeyPage : public SettingsTabFrame {
    Q_OBJECT
public:
    explicit SettingsTabHotKeyPage(QWidget* parent = nullptr);
    ~SettingsTabHotKeyPage() override;

    // The rows' types and labels in their order.
    static const QList<std::pair<HotKeyType, QString>>& rowTypes();
    // Whether a recorded press may become a hot key: it needs Ctrl, Alt or Super, unless
    // it is F1–F12; a bare key grabbed system-wide could no longer be typed anywhere.
    static bool isAcceptable(const HotKeyPress& press);

    std::optional<HotKeyType> selectedType() const { return _selected; }
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* typeRow(HotKeyType type, const QString& label);
    QWidget* quickInputRow();
    void select(std::optional<HotKeyType> type);
    void onKeyDown(const HotKeyPress& press);
    QCoro::Task<void> store(HotKeyType type, HotKeyPress press);
    void openModifierList(QWidget* anchor);
    QCoro::Task<void> chooseModifier(int index);

    std::optional<HotKeyType> _selected;
    QList<std::pair<HotKeyType, QPointer<MouseHover>>> _boxes;
    QList<std::pair<HotKeyType, QPointer<QLabel>>> _hints;
    int _listener = 0;
};
