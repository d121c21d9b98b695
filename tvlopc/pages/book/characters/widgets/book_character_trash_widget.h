#pragma once
// The catalog's character trash: the open book's trashed characters with the time each is
// still kept; a right click restores one or deletes it for good, the header's button empties
// the whole character trash, 完成 goes back to the tabs.
#include "entity/character/book_character_entity.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class EditorConfigLogic;
class QScrollArea;
class QStackedWidget;

class BookCharacterTrashWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowMinHeight = 58;

    BookCharacterTrashWidget(QString bookId, std::function<void()> onDone, EditorConfigLogic* config = nullptr,
                             QWidget* parent = nullptr);

    // Kept current across identity repairs.
    const QString& bookId() const { return _bookId; }
    bool isLoading() const { return _loading; }
    const QList<BookCharacterEntity>& deletedCharacters() const { return _deletedCharacters; }
    // The three lines of a row at this moment: name, summary or "暂无简介", time left.
    static QStringList linesOf(const BookCharacterEntity& character);
    // "角色回收站为空" while the empty picture shows, else "".
    QString emptyText() const;

    QCoro::Task<void> _load();
    QCoro::Task<void> _notifyChanged();
    BookCharacterEntity _resolveIdentity(BookCharacterEntity character);
    QCoro::Task<void> _restore(BookCharacterEntity character);
    void _confirmHardDelete(BookCharacterEntity character);
    QCoro::Task<void> _hardDelete(BookCharacterEntity character);
    void _showCleanTrashDialog();
    // Deletes every listed character for good, one transaction each; failures are counted
    // and told after the reload.
    QCoro::Task<void> _cleanTrash();
    void showRowMenu(const BookCharacterEntity& character, QPoint globalPos);

Q_SIGNALS:
    void loaded();

private:
    void rebuild();
    void resolveBookId();
    QCoro::Task<void> notifyAndReload();

    QString _bookId;
    std::function<void()> _onDone;
    QPointer<EditorConfigLogic> _config;
    QList<BookCharacterEntity> _deletedCharacters;
    bool _loading = true;
    bool _cleaning = false;
    QStackedWidget* _body = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _empty = nullptr;
};
