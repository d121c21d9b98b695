/*
 * Declares a card that fetches and lists the questions of one type, and a launcher that keeps the
 * starting tab until the card is built.
 */
#pragma once
// "帮助中心": the server's questions and answers, one of four types at a time.
#include "entity/app/notice_records.h"
#include "pages/main/dialogs/points_dialog_kit.h"

#include <QList>
#include <qcoro/qcorotask.h>

class FaqCenterContent : public PointsDialogCard {
    Q_OBJECT
public:
    // A tabIndex outside 0 to 3 is clamped, so 7 opens the last tab.
    explicit FaqCenterContent(int tabIndex = 0, QWidget* parent = nullptr);
    QCoro::Task<void> _getFaqList();
    void selectType(int index);
    int selectedIndex() const { return _index; }
    const QList<FaqEntity>& questions() const { return _questions; }
    static const QStringList& typeNames();

private:
    void rebuild();
    int _index = 0;
    // Number of the latest request; a reply with an older number is dropped.
    quint64 _generation = 0;
    QList<FaqEntity> _questions;
    QWidget* _chips = nullptr;
};

class FaqCenterDialog {
public:
    explicit FaqCenterDialog(int tabIndex = 0) : _tabIndex(tabIndex) {}
    void show() const;

private:
    int _tabIndex;
};
