#pragma once
// The learning centre's books: a section's books by channel and page, one book with its
// articles, its figures, and the whole-book unlock with points.
#include "data/http/response_entity.h"
#include "entity/learning/learning_home_records.h"
#include "entity/learning/learning_records.h"
#include "pages/learning/widgets/learning_book_views.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;

class LearningChannelFilter;
class LearningPager;
class QVBoxLayout;

// The learning dialogs' shared pieces: the mask, the centred loading ring, a scrolling column
// of rows, a reply's page (none when data is not a page) and its records (an unreadable item
// becomes an empty record, so rows keep their places).
QColor learningDialogMaskColor();
QWidget* learningDialogSpinner(QWidget* parent);
QWidget* learningDialogRowList(const QList<QWidget*>& rows, QWidget* parent);
std::optional<PageEntity> learningDialogPage(const Json& data);
// A list reply's page; a failure toasts its message, a success without a page object toasts
// "加载失败，请稍后重试", and both give none so the shown list stays.
std::optional<PageEntity> learningDialogReplyPage(const ResponseEntity& reply);
// The page record's current page, 1 without one.
int learningDialogCurrentPage(const std::optional<PageEntity>& page);
template <class Record> QList<Record> learningDialogRecords(const Json& list) {
    QList<Record> out;
    if (!list.is_array()) return out;
    for (const Json& item : list) {
        try {
            out << Record::fromJson(item.is_object() ? item : Json::object());
        } catch (const std::exception&) {
            out << Record();
        }
    }
    return out;
}

// The dialogs' frame: the decorated card of a size, its top bar slot, body and pager.
class LearningBookDialogFrame : public QWidget {
public:
    LearningBookDialogFrame(QSize cardSize, QWidget* parent);
    QVBoxLayout* column() const { return _column; }
    bool hasHeightForWidth() const override { return false; }
    // Replaces the widget in the slot (null at first) and returns the new one.
    QWidget* replace(QPointer<QWidget>& slot, QWidget* widget, int index, int stretch = 0);

private:
    QVBoxLayout* _column;
};

class LearningBookListContent : public LearningBookDialogFrame {
    Q_OBJECT
public:
    LearningBookListContent(LearningSectionEntity section, std::optional<qint64> channelId, std::function<void()> onChanged,
                            QWidget* parent = nullptr);
    QCoro::Task<void> _load(int page);
    void _changeChannel(std::optional<qint64> channelId);
    void _handleBookChanged();

    const QList<LearningBookSummaryEntity>& books() const { return _books; }
    std::optional<PageEntity> pageRecord() const { return _page; }
    bool isLoading() const { return _loading; }
    std::optional<qint64> selectedChannel() const { return _channel; }
    LearningChannelFilter* channelFilter() const { return _filter; }
    QWidget* body() const { return _body; }

private:
    void rebuild();

    LearningSectionEntity _section;
    std::optional<qint64> _channel;
    std::function<void()> _onChanged;
    std::optional<PageEntity> _page;
    QList<LearningBookSummaryEntity> _books;
    bool _loading = false;
    AccountRefreshMixin* _mixin = nullptr;
    LearningChannelFilter* _filter = nullptr;
    QPointer<QWidget> _body;
    LearningPager* _pager = nullptr;
};

class LearningBookDetailContent : public LearningBookDialogFrame {
    Q_OBJECT
public:
    LearningBookDetailContent(qint64 bookId, std::function<void()> onChanged, QWidget* parent = nullptr);
    ~LearningBookDetailContent() override;
    QCoro::Task<void> _loadBook();
    QCoro::Task<void> _loadArticles(int page);
    QCoro::Task<void> _refresh();
    QCoro::Task<void> _toggleFavorite();
    void _showBookInfo();
    void _unlockBook();
    void _handleArticleUnlocked(qint64 articleId);

    const std::optional<LearningBookSummaryEntity>& book() const { return _book; }
    const QList<LearningArticleSummaryEntity>& articles() const { return _articles; }
    std::optional<PageEntity> pageRecord() const { return _page; }
    QString titleText() const;
    QWidget* body() const { return _body; }
    // The header of the book shown now, null without a book.
    LearningBookHeader* header() const { return _header; }

private:
    void rebuild();

    qint64 _bookId;
    std::function<void()> _onChanged;
    std::optional<LearningBookSummaryEntity> _book;
    std::optional<PageEntity> _page;
    QList<LearningArticleSummaryEntity> _articles;
    bool _bookLoading = true;
    bool _articlesLoading = true;
    AccountRefreshMixin* _mixin = nullptr;
    QMetaObject::Connection _unlockedSubscription;
    QPointer<QWidget> _topBar;
    QPointer<QWidget> _body;
    QPointer<LearningBookHeader> _header;
    LearningPager* _pager = nullptr;
};

struct LearningBookInfoMetric {
    QString label;
    QString value;
};

class LearningBookListDialog {
public:
    static constexpr const char* tag = "learning_book_list_dialog";
    LearningBookListDialog(LearningSectionEntity section, std::optional<qint64> channelId, std::function<void()> onChanged = {});
    void show() const;
    // 860 wide, within 86 % of the window's width and 84 % of its height.
    static QSize sizeFor(QSize window);

private:
    LearningSectionEntity _section;
    std::optional<qint64> _channel;
    std::function<void()> _onChanged;
};

class LearningBookDetailDialog {
public:
    static constexpr const char* tag = "learning_book_detail_dialog";
    LearningBookDetailDialog(qint64 bookId, std::function<void()> onChanged = {});
    void show() const;
    // 900 wide, within 88 % of the window's width and height.
    static QSize sizeFor(QSize window);

private:
    qint64 _bookId;
    std::function<void()> _onChanged;
};

class LearningBookInfoDialog {
public:
    static constexpr const char* tag = "learning_book_info_dialog";
    explicit LearningBookInfoDialog(LearningBookSummaryEntity book);
    void show() const;
    // The six figures in their order.
    static QList<LearningBookInfoMetric> metrics(const LearningBookSummaryEntity& book);

private:
    LearningBookSummaryEntity _book;
};

class LearningBookUnlockDialog {
public:
    static constexpr const char* tag = "learning_book_unlock_dialog";
    LearningBookUnlockDialog(qint64 bookId, QString title, qint64 cost, std::function<void()> onUnlocked);
    void show() const;

private:
    qint64 _bookId;
    QString _title;
    qint64 _cost;
    std::function<void()> _onUnlocked;
};
