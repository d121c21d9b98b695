#pragma once
// The catalog's foreshadow trash: the open book's trashed foreshadows with the time each is
// still kept; a right click restores one or deletes it for good, the header's button empties
// the trash, 完成 goes back to the tabs.
#include "entity/foreshadow/book_foreshadow_entity.h"

#include "pages/book/widgets/book_menu_mode_kit.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class MouseHover;

class BookForeshadowTrashWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowMinHeight = 64;

    BookForeshadowTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                              QWidget* parent = nullptr);

    const QString& bookId() const { return _bookId; }
    bool isLoading() const { return _loading; }
    const QList<BookForeshadowEntity>& items() const { return _items; }
    // The two lines of a row at this moment: display title; status and time left.
    static QStringList linesOf(const BookForeshadowEntity& foreshadow);
    QString emptyText() const;
    MouseHover* clearButton() const { return _clear; }

    QCoro::Task<void> _load();
    void _notify();
    BookForeshadowEntity _resolveIdentity(BookForeshadowEntity foreshadow);
    QCoro::Task<void> _restore(BookForeshadowEntity foreshadow);
    void _confirmHardDelete(BookForeshadowEntity foreshadow);
    QCoro::Task<void> _hardDelete(BookForeshadowEntity foreshadow);
    void _confirmClean();
    QCoro::Task<void> _clean();
    void showRowMenu(const BookForeshadowEntity& foreshadow, QPoint globalPos);

Q_SIGNALS:
    void loaded();

private:
    void rebuild();
    void resolveBookId();

    QString _bookId;
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    QList<BookForeshadowEntity> _items;
    bool _loading = true;
    bool _cleaning = false;
    BookMenuTrashBody _body;
    MouseHover* _clear = nullptr;
};
