#pragma once
// The catalogue's mind-map trash: the open book's trashed maps with the time each is still
// kept; a right click restores one or deletes it for good, the header's button empties the
// trash, 完成 goes back to the tabs. Ids go through the recorded identity repairs before every
// write, as a sync may replace them while the trash is open.
#include "entity/mind_map/book_mind_map_entity.h"

#include "pages/book/widgets/book_menu_mode_kit.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class MouseHover;

class BookMindMapTrashWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 58;

    BookMindMapTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                           QWidget* parent = nullptr);

    const QString& bookId() const { return _bookId; }
    bool isLoading() const { return _loading; }
    const QList<BookMindMapEntity>& items() const { return _items; }
    // The two lines of a row at this moment: the title; the time left.
    static QStringList linesOf(const BookMindMapEntity& mindMap);
    QString emptyText() const;
    MouseHover* clearButton() const { return _clear; }

    QCoro::Task<void> _load();
    void _notify();
    BookMindMapEntity _resolveIdentity(BookMindMapEntity mindMap);
    QCoro::Task<void> _restore(BookMindMapEntity mindMap);
    void _confirmHardDelete(BookMindMapEntity mindMap);
    QCoro::Task<void> _hardDelete(BookMindMapEntity mindMap);
    void _confirmClean();
    QCoro::Task<void> _clean();
    void showRowMenu(const BookMindMapEntity& mindMap, QPoint globalPos);

Q_SIGNALS:
    void loaded();

private:
    void rebuild();
    void resolveBookId();

    QString _bookId;
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    QList<BookMindMapEntity> _items;
    bool _loading = true;
    bool _cleaning = false;
    BookMenuTrashBody _body;
    MouseHover* _clear = nullptr;
};
