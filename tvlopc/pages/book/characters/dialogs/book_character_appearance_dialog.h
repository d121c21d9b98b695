#pragma once
// 出场记录: where one character occurs in the book's chapters, with excerpts, jumps and a rescan.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/chapter_entity.h"
#include "entity/character/book_character_entity.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class BookCharacterAppearanceContent;
class CharacterDialogFrame;
class QLabel;
class QProgressBar;

class BookCharacterAppearanceDialog {
public:
    // Tag of the dialog showing the character.
    static QString tagFor(const QString& characterId) {
        return QStringLiteral("book-character-appearances-") + characterId;
    }
    // Opens the dialog; parentTag names a dialog that a jump to a mention closes as well;
    // changed runs after each of the dialog's loads.
    static void show(const QString& bookId, const BookCharacterEntity& character,
                     const QString& parentTag = {}, std::function<void()> changed = {});
    // The same on the caller's own record: each load writes the counts into it and an
    // identity repair its ids, so the caller's view follows the dialog.
    static QPointer<BookCharacterAppearanceContent> open(const QString& bookId,
                                                         std::shared_ptr<BookCharacterEntity> character,
                                                         const QString& parentTag = {},
                                                         std::function<void()> changed = {});
};

// One chapter of the list: its record, its count and the stored positions.
struct AppearanceRow {
    ChapterEntity chapter;
    qint64 mentionCount = 0;
    QList<Json> positions;
};

// An excerpt around a position, cut from the chapter's current text: the part before (with
// the leading "…"), the found text (empty when the position has no length) and the part after
// (with the trailing "…"), white-space runs as single spaces.
struct AppearanceExcerpt {
    QString before;
    QString found;
    QString after;
};

class BookCharacterAppearanceContent : public QWidget {
public:
    static constexpr int dialogWidth = 620;
    static constexpr int dialogHeight = 650;
    static constexpr int dialogMaxHeight = 680;
    static constexpr int excerptsPerRow = 3;

    BookCharacterAppearanceContent(QString dialogTag, QString bookId, std::shared_ptr<BookCharacterEntity> character,
                                   QString parentTag, std::function<void()> changed, QWidget* parent = nullptr);
    ~BookCharacterAppearanceContent() override;

    static AppearanceExcerpt excerptFor(const QString& content, const Json& position);
    // Where opening a position selects: its offset (0 when absent) and its length, or the
    // name's UTF-16 length when it has none.
    static std::pair<int, int> openTarget(const Json& position, const QString& name);

    QCoro::Task<void> _load();
    QCoro::Task<void> _rescan();
    QCoro::Task<void> _openPosition(QString chapterId, int offset, int length);
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);

    const QList<AppearanceRow>& rows() const { return _rows; }
    bool isLoading() const { return _loading; }
    bool isScanning() const { return _scanning; }
    int scanDone() const { return _scanDone; }
    int scanTotal() const { return _scanTotal; }
    const QString& bookId() const { return _bookId; }
    const BookCharacterEntity& character() const { return *_character; }
    CharacterDialogFrame* frame() const { return _frame; }

private:
    void _rebuildView();
    void _showProgress();
    QWidget* _buildSummary(QWidget* parent);
    QWidget* _buildRow(const AppearanceRow& row, QWidget* parent);
    void _openRowPosition(const AppearanceRow& row, const Json* position);

    QString _dialogTag;
    QString _bookId;
    std::shared_ptr<BookCharacterEntity> _character;
    QString _parentTag;
    std::function<void()> _changed;
    QList<AppearanceRow> _rows;
    bool _loading = true;
    bool _scanning = false;
    int _scanDone = 0;
    int _scanTotal = 0;
    bool _disposed = false;
    CharacterDialogFrame* _frame = nullptr;
    QPointer<QLabel> _progressValue;
    QPointer<QProgressBar> _progressBar;
};
