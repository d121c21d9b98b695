#pragma once
// The whole-book search: every chapter and outline item of the open book whose text holds the
// search word, in catalogue order, each with its title, a snippet around its first occurrence
// and the number of occurrences. Each change of the word starts a new search generation; an
// older search stops at its next step, so only the search for the word in the field reaches
// the list. The texts are read on the database thread and matched on workers.
#include "entity/book/chapter_entity.h"
#include "widget/text_editor_controller/text_editing_value.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ClockTimer;
class QVariantAnimation;

struct SearchResult {
    // The ids, title, type and volume of the chapter; never its text.
    ChapterEntity chapter;
    // At most 10 units of the paragraph before the first occurrence, the occurrence and at most
    // 100 after it; mark is where the occurrence lies in the snippet.
    QString snippet;
    TextRange mark;
    // Every occurrence in the chapter's text, in text order.
    QList<TextRange> occurrences;
};

// What one chapter's text gives for a word; none without an occurrence (also used by tests).
struct ChapterTextMatch {
    QString snippet;
    TextRange mark;
    QList<TextRange> occurrences;
    static std::optional<ChapterTextMatch> of(const QString& text, const QString& word);
};

class BookFullSearchLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int snippetBefore = 10;
    static constexpr int snippetAfter = 100;
    static constexpr qint64 minimumSpinMs = 1000;

    BookFullSearchLogic();
    ~BookFullSearchLogic() override;

    void onInit();
    void onReady();
    void onClose();

    const QList<SearchResult>& searchResults() const { return _searchResults; }
    const QString& searchWord() const { return _searchWord; }
    // The field's text; a change searches again.
    void setSearchWord(const QString& word);
    const std::optional<QString>& selectedChapterId() const { return _selectedChapterId; }
    double reloadAngle() const { return _reloadAngle; }
    bool isSpinning() const;
    // The generation of the search for the current word.
    int searchGeneration() const { return _generation; }
    bool isSearching() const { return _runningGeneration == _generation && _running; }

    void switchFullSearchPanel();
    void resetFullSearchPanel();
    // Searches the current word again (the reload button).
    void startLoadData();
    QCoro::Task<void> onClickResultItem(ChapterEntity chapter);
    // Kind ("book", "volume", "chapter") to a map from replaced id to new id.
    void handleIdentityRepair(const QHash<QString, QHash<QString, QString>>& replacements);

    // Tests slow a search down between its steps.
    std::function<QCoro::Task<void>(int step)> stepHookForTesting;

Q_SIGNALS:
    void changed();
    void reloadAnimationChanged();
    // The panel's field should take the keyboard focus.
    void searchFieldFocusRequested();

private:
    void _onSearchWordFieldChanged();
    QCoro::Task<void> _search(int generation, QString word);
    QCoro::Task<std::optional<QList<SearchResult>>> _searchBook(int generation, QString word);
    void _startSpin();
    void _stopSpinIfDone();

    QList<SearchResult> _searchResults;
    QString _searchWord;
    QString _lastSearchWord;
    std::optional<QString> _selectedChapterId;
    QVariantAnimation* _reloadAnimationController = nullptr;
    double _reloadAngle = 0;
    int _generation = 0;
    int _runningGeneration = 0;
    bool _running = false;
    std::unique_ptr<ClockTimer> _spinTimer;
    bool _closed = false;
};
