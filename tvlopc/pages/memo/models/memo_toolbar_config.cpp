/*
 * Holds the catalogue of toolbar tools and stores which are shown and in what order. Visibility is
 * kept as differences from the default: a list of hidden default tools and a list of enabled extra
 * ones, so empty lists mean the default toolbar. The order is normalised both when written and
 * when read, and visibleItems() joins order, visibility and catalogue. The writing methods raise
 * the revision afterwards, so whoever follows it can read the settings again.
 */
#include "pages/memo/models/memo_toolbar_config.h"

#include "utils/hive/hive_util.h"

#include <exception>

QString memoToolbarGroupLabel(MemoToolbarGroup group) {
    switch (group) {
    case MemoToolbarGroup::text: return QStringLiteral("文字格式");
    case MemoToolbarGroup::paragraph: return QStringLiteral("段落与列表");
    case MemoToolbarGroup::editing: return QStringLiteral("插入与编辑");
    }
    return {};
}

const QList<MemoToolbarItem>& MemoToolbarItem::defaultItems() {
    using G = MemoToolbarGroup;
    // The true is defaultVisible and has to stay so throughout this list: isVisible() chooses the
    // stored list by membership here, visibleItems() by the flag, and the two must agree.
    static const QList<MemoToolbarItem> items = {
        {QStringLiteral("bold"), QStringLiteral("加粗"), true, G::text},
        {QStringLiteral("italic"), QStringLiteral("斜体"), true, G::text},
        {QStringLiteral("underline"), QStringLiteral("下划线"), true, G::text},
        {QStringLiteral("strike"), QStringLiteral("删除线"), true, G::text},
        {QStringLiteral("header"), QStringLiteral("标题样式"), true, G::paragraph},
        {QStringLiteral("listNumbers"), QStringLiteral("有序列表"), true, G::paragraph},
        {QStringLiteral("listBullets"), QStringLiteral("无序列表"), true, G::paragraph},
        {QStringLiteral("listCheck"), QStringLiteral("待办列表"), true, G::paragraph},
        {QStringLiteral("clearFormat"), QStringLiteral("清除格式"), true, G::editing},
        {QStringLiteral("undo"), QStringLiteral("撤销"), true, G::editing},
        {QStringLiteral("redo"), QStringLiteral("重做"), true, G::editing},
        {QStringLiteral("image"), QStringLiteral("图片"), true, G::editing},
    };
    return items;
}

const QList<MemoToolbarItem>& MemoToolbarItem::extraItems() {
    using G = MemoToolbarGroup;
    // For the same reason defaultVisible is false for each extra tool.
    static const QList<MemoToolbarItem> items = {
        {QStringLiteral("quote"), QStringLiteral("引用"), false, G::paragraph},
        {QStringLiteral("fontFamily"), QStringLiteral("字体"), false, G::text},
        {QStringLiteral("fontSize"), QStringLiteral("字号"), false, G::text},
        {QStringLiteral("color"), QStringLiteral("文字颜色"), false, G::text},
        {QStringLiteral("backgroundColor"), QStringLiteral("背景色"), false, G::text},
        {QStringLiteral("indent"), QStringLiteral("缩进"), false, G::paragraph},
        {QStringLiteral("subscript"), QStringLiteral("下标"), false, G::text},
        {QStringLiteral("superscript"), QStringLiteral("上标"), false, G::text},
        {QStringLiteral("search"), QStringLiteral("搜索"), false, G::editing},
        {QStringLiteral("alignment"), QStringLiteral("对齐方式"), false, G::paragraph},
    };
    return items;
}

const QList<MemoToolbarItem>& MemoToolbarItem::all() {
    // An id should occur once across both lists, since visibleItems() stops at the first match.
    static const QList<MemoToolbarItem> items = defaultItems() + extraItems();
    return items;
}

const QStringList& MemoToolbarOrder::defaultOrder() {
    // A new tool must be added here as well as to the catalogue: normalize() drops ids that are
    // missing here, and visibleItems() walks only normalised ids.
    static const QStringList order = {
        QStringLiteral("undo"),        QStringLiteral("redo"),        QStringLiteral("fontFamily"),
        QStringLiteral("fontSize"),    QStringLiteral("bold"),        QStringLiteral("italic"),
        QStringLiteral("underline"),   QStringLiteral("strike"),      QStringLiteral("subscript"),
        QStringLiteral("superscript"), QStringLiteral("color"),       QStringLiteral("backgroundColor"),
        QStringLiteral("clearFormat"), QStringLiteral("alignment"),   QStringLiteral("header"),
        QStringLiteral("listNumbers"), QStringLiteral("listBullets"), QStringLiteral("listCheck"),
        QStringLiteral("quote"),       QStringLiteral("indent"),      QStringLiteral("search"),
        QStringLiteral("image")};
    return order;
}

QStringList MemoToolbarOrder::normalize(const QStringList& ids) {
    static const QSet<QString> catalogue(defaultOrder().begin(), defaultOrder().end());
    QStringList out;
    QSet<QString> kept;
    // The given ids come first, then the default order fills in what they lack. For example,
    // "image", "image", "foo" gives "image" followed by "undo", "redo" and the rest; the repeat
    // and the unknown id are dropped.
    for (const QStringList* list : {&ids, &defaultOrder()}) {
        for (const QString& id : *list) {
            if (catalogue.contains(id) && !kept.contains(id)) {
                kept.insert(id);
                out.append(id);
            }
        }
    }
    return out;
}

QStringList MemoToolbarOrder::moveVisible(const QStringList& order, const QSet<QString>& visibleIds, int from, int to) {
    QStringList visible;
    for (const QString& id : order) {
        if (visibleIds.contains(id)) visible.append(id);
    }
    // Both positions count visible tools only. One out of range, or a move onto itself, returns
    // the order unchanged.
    if (from < 0 || to < 0 || from >= visible.size() || to >= visible.size() || from == to) return order;
    visible.insert(to, visible.takeAt(from));
    QStringList out;
    int next = 0;
    // Hidden tools keep their places and the visible places are refilled in the new sequence. With
    // order a, b, c, d and b hidden, moving 0 to 2 makes the visible ones c, d, a and the result
    // c, b, d, a.
    for (const QString& id : order) out.append(visibleIds.contains(id) ? visible[next++] : id);
    return out;
}

namespace {
// A stored value that is not a list of texts (or a store that cannot be read) counts as empty.
QStringList readList(const char* key) {
    try {
        return HiveUtil().getStringList(QString::fromLatin1(key));
    } catch (const std::exception&) {
        return {};
    }
}
bool isDefaultTool(const QString& id) {
    for (const auto& item : MemoToolbarItem::defaultItems()) {
        if (item.id == id) return true;
    }
    return false;
}
}  // namespace

MemoToolbarRevision& MemoToolbarConfig::revision() {
    // Created on first use and never deleted, so it can still be used by objects destroyed late at
    // program end.
    static auto* r = new MemoToolbarRevision;
    return *r;
}

QStringList MemoToolbarConfig::hiddenDefaultItems() { return readList(hiddenDefaultsKey); }
QStringList MemoToolbarConfig::enabledExtraItems() { return readList(enabledExtrasKey); }

bool MemoToolbarConfig::isVisible(const QString& id) {
    // An id outside the default list, even an unknown one, is visible only if the enabled list
    // names it.
    if (isDefaultTool(id)) return !hiddenDefaultItems().contains(id);
    return enabledExtraItems().contains(id);
}

// With no order stored the list is empty, and normalising it gives the default order.
QStringList MemoToolbarConfig::orderedIds() { return MemoToolbarOrder::normalize(readList(orderKey)); }

QList<MemoToolbarItem> MemoToolbarConfig::visibleItems() {
    // Both lists are read once before the loop; calling isVisible() for each id would read the
    // store each time.
    const QStringList hidden = hiddenDefaultItems();
    const QStringList extras = enabledExtraItems();
    QList<MemoToolbarItem> out;
    for (const QString& id : orderedIds()) {
        for (const auto& item : MemoToolbarItem::all()) {
            if (item.id != id) continue;
            if (item.defaultVisible ? !hidden.contains(id) : extras.contains(id)) out.append(item);
            break;
        }
    }
    return out;
}

QCoro::Task<void> MemoToolbarConfig::setVisible(QString id, bool visible) {
    const bool isDefault = isDefaultTool(id);
    QStringList list = isDefault ? hiddenDefaultItems() : enabledExtraItems();
    // A default tool is shown by leaving the hidden list, an extra one by joining its list.
    const bool add = isDefault ? !visible : visible;
    if (add) {
        // Kept free of repeats, because removeOne() below takes out a single entry and a second
        // one would keep the old state.
        if (!list.contains(id)) list.append(id);
    } else {
        list.removeOne(id);
    }
    const QString key = QString::fromLatin1(isDefault ? hiddenDefaultsKey : enabledExtrasKey);
    // Despite its name, setBool carries a whole list here, wrapped in a HiveValue.
    QCoro::Task<void> write = HiveUtil().setBool(key, HiveValue(list));
    co_await write;
    // Raised only after the write, so a reader it wakes finds the new list. If the write throws,
    // it is not raised.
    revision().raise();
}

QCoro::Task<void> MemoToolbarConfig::setOrder(QStringList ids) {
    const QString key = QString::fromLatin1(orderKey);
    // Normalising first means the full order is stored, even when only some ids are passed in.
    QCoro::Task<void> write = HiveUtil().setBool(key, HiveValue(MemoToolbarOrder::normalize(ids)));
    co_await write;
    revision().raise();
}

QCoro::Task<void> MemoToolbarConfig::resetOrder() {
    const QString key = QString::fromLatin1(orderKey);
    // An empty list stands for the default order, as normalize() fills it up on reading.
    QCoro::Task<void> write = HiveUtil().setBool(key, HiveValue(QStringList{}));
    co_await write;
    revision().raise();
}

QCoro::Task<void> MemoToolbarConfig::reset() {
    std::exception_ptr failure;
    for (const char* k : {hiddenDefaultsKey, enabledExtrasKey, orderKey}) {
        try {
            const QString key = QString::fromLatin1(k);
            QCoro::Task<void> write = HiveUtil().setBool(key, HiveValue(QStringList{}));
            co_await write;
        } catch (...) {
            // The error is held back and the loop stops. Lists cleared before it stay cleared, so
            // the revision must be raised before the error is passed on.
            failure = std::current_exception();
            break;
        }
    }
    revision().raise();
    if (failure) std::rethrow_exception(failure);
}

// Compares the resulting order, so tools moved back to their default places by hand count as not
// customised.
bool MemoToolbarConfig::hasCustomOrder() { return orderedIds() != MemoToolbarOrder::defaultOrder(); }

bool MemoToolbarConfig::isDefault() {
    return !hasCustomOrder() && hiddenDefaultItems().isEmpty() && enabledExtraItems().isEmpty();
}

QList<MemoToolbarItem> MemoToolbarConfig::itemsInGroup(MemoToolbarGroup group) {
    QList<MemoToolbarItem> out;
    // Gives the group's tools in catalogue order, default ones before extras, whatever the stored
    // order and visibility are.
    for (const auto& item : MemoToolbarItem::all()) {
        if (item.group == group) out.append(item);
    }
    return out;
}
