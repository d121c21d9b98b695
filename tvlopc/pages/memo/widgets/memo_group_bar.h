#pragma once
// The memo groups bar: one sideways-scrolling row of chips ("全部", "未分组", then the groups),
// each with its live note count; a wheel or trackpad turn over it scrolls the row sideways.
#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>

class ChoiceGroup;
class QHBoxLayout;
class QWheelEvent;

class MemoGroupBar : public QScrollArea {
public:
    struct Chip {
        QString name;
        std::optional<QString> id; // none: all notes; the empty text: no group
        qint64 count = 0;
        bool operator==(const Chip&) const = default;
    };
    static constexpr int chipMaxTextWidth = 150;
    static constexpr int barHeight = 48;

    explicit MemoGroupBar(QWidget* parent = nullptr);
    void setChips(const QList<Chip>& chips, const std::optional<QString>& selectedId);
    const QList<Chip>& chips() const { return _chips; }
    // The chip views in order (tests click them).
    QList<QWidget*> chipViews() const;
    // The text a chip shows: the name, one blank and the count, cut to fit its width.
    static QString chipText(const Chip& chip, const QFont& font);
    // Turns a scroll signal into sideways scrolling; false when it was not one or the bar has
    // not been laid out.
    bool handlePointerSignal(QWheelEvent* event);

    std::function<void(const std::optional<QString>& id)> onTap;

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QWidget* _row = nullptr;
    QHBoxLayout* _layout = nullptr;
    ChoiceGroup* _group = nullptr;
    QList<Chip> _chips;
    std::optional<QString> _selectedId;
    bool _built = false;
};
