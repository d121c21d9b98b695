#pragma once
// The memo toolbar's fixed catalogue of 22 tools, their order and visibility as the writer set
// them (three settings keys read anew on every query), and the revision the toolbar and the
// settings tab rebuild on.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

enum class MemoToolbarGroup { text, paragraph, editing };
QString memoToolbarGroupLabel(MemoToolbarGroup group);

struct MemoToolbarItem {
    QString id;
    QString label;
    bool defaultVisible = false;
    MemoToolbarGroup group = MemoToolbarGroup::text;

    // The catalogue in table order: the 12 default tools, then the 10 extras.
    static const QList<MemoToolbarItem>& defaultItems();
    static const QList<MemoToolbarItem>& extraItems();
    static const QList<MemoToolbarItem>& all();
};

// Observable integer raised after every change made through MemoToolbarConfig.
class MemoToolbarRevision : public QObject {
    Q_OBJECT
public:
    int value() const { return _value; }
    void raise() {
        ++_value;
        Q_EMIT changed(_value);
    }
Q_SIGNALS:
    void changed(int value);

private:
    int _value = 0;
};

class MemoToolbarConfig {
public:
    static constexpr const char* orderKey = "memoToolbarOrder";
    static constexpr const char* hiddenDefaultsKey = "memoToolbarHiddenDefaultItems";
    static constexpr const char* enabledExtrasKey = "memoToolbarEnabledExtraItems";

    static MemoToolbarRevision& revision();
    static QList<MemoToolbarItem> visibleItems();
    static bool isVisible(const QString& id);
    static QStringList orderedIds();
    // Fail with the store's error, and then leave the revision alone.
    static QCoro::Task<void> setVisible(QString id, bool visible);
    static QCoro::Task<void> setOrder(QStringList ids);
    static QCoro::Task<void> resetOrder();
    // Raises the revision even when a write fails, then fails with that write's error.
    static QCoro::Task<void> reset();
    static bool isDefault();
    static bool hasCustomOrder();
    static QList<MemoToolbarItem> itemsInGroup(MemoToolbarGroup group);

private:
    static QStringList hiddenDefaultItems();
    static QStringList enabledExtraItems();
};

class MemoToolbarOrder {
public:
    static const QStringList& defaultOrder();
    // Catalogue ids of the input in their order, foreign ids and repeats dropped, the missing
    // ones appended in default order: always 22 entries.
    static QStringList normalize(const QStringList& ids);
    // Moves one visible tool among the visible ones; hidden tools keep their places.
    static QStringList moveVisible(const QStringList& order, const QSet<QString>& visibleIds, int from, int to);
};
