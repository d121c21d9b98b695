#pragma once
// "我的装饰": the owned, unexpired decorations by type, worn or taken off one type at a time.
#include "entity/user/decoration_item_entity.h"
#include "pages/main/dialogs/points_dialog_kit.h"

#include <QList>
#include <qcoro/qcorotask.h>

class DecorationContent : public PointsDialogCard {
    Q_OBJECT
public:
    explicit DecorationContent(const QString& itemType, QWidget* parent = nullptr);
    QCoro::Task<void> _loadDecorations();
    QCoro::Task<void> _equipDecoration(qint64 id);
    void selectType(const QString& type);

    QString selectedType() const { return _selectedType; }
    const QList<DecorationItemEntity>& items() const { return _items; }
    bool isEquipping() const { return _equipping; }
    // The rows' buttons shown now: the take-off button first, then one per item.
    QList<PointsButton*> rowButtons() const { return _buttons; }
    QStringList shownItemNames() const;

    // The types in tab order and their labels.
    static const QStringList& types();
    static QString typeLabel(const QString& type);
    static QString decorationDesc(const DecorationItemEntity& item);

private:
    void rebuild();
    QList<DecorationItemEntity> itemsOfType() const;

    QString _selectedType;
    bool _loading = false;
    bool _equipping = false;
    QList<DecorationItemEntity> _items;
    QList<PointsButton*> _buttons;
    QStringList _shownNames;
    QWidget* _typeBar = nullptr;
};

class DecorationDialog {
public:
    explicit DecorationDialog(QString itemType) : _itemType(std::move(itemType)) {}
    void show() const;

private:
    QString _itemType;
};
