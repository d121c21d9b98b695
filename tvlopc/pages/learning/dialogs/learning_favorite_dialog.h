#pragma once
// The signed-in writer's favourite articles or books, one kind at a time under two tabs, paged.
#include "pages/learning/dialogs/learning_book_dialogs.h"

#include <QMetaObject>

class MouseHover;

class LearningFavoriteContent : public LearningBookDialogFrame {
    Q_OBJECT
public:
    explicit LearningFavoriteContent(QWidget* parent = nullptr);
    ~LearningFavoriteContent() override;
    QCoro::Task<void> _load(int page);
    // "article" or "book"; the other tab's rows stay until the new page arrives.
    void _selectTab(const QString& targetType);
    void _tapRow(int index);
    void _handleArticleUnlocked(qint64 articleId);

    QString targetType() const { return _targetType; }
    const QList<LearningFavoriteEntity>& favorites() const { return _favorites; }
    std::optional<PageEntity> pageRecord() const { return _page; }
    bool isLoading() const { return _loading; }
    QWidget* body() const { return _body; }
    // The tab of "article" (0) or "book" (1).
    MouseHover* tab(int index) const { return _tabs.value(index); }
    // The rows shown, in the order of the favourites.
    QList<QWidget*> rows() const { return _rows; }

private:
    void rebuild();

    QString _targetType = QStringLiteral("article");
    std::optional<PageEntity> _page;
    QList<LearningFavoriteEntity> _favorites;
    bool _loading = false;
    AccountRefreshMixin* _mixin = nullptr;
    QMetaObject::Connection _unlockedSubscription;
    QList<MouseHover*> _tabs;
    QList<QWidget*> _rows;
    QPointer<QWidget> _body;
    LearningPager* _pager = nullptr;
};

class LearningFavoriteDialog {
public:
    static constexpr const char* tag = "learning_favorite_dialog";
    void show() const;
    // 780 wide, within 86 % of the window's width and 84 % of its height.
    static QSize sizeFor(QSize window);
};
