#pragma once
// "文章详情": one readable article in a large dialog with its favourite button. It stays true to
// the signed-in account: after an account change it drops the article and loads it again for
// the new account, which may no longer read it.
#include "entity/learning/learning_records.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class LearningArticleDetailView;
class LearningIconButton;
class QVBoxLayout;

class LearningArticleDetailDialogContent : public QWidget {
    Q_OBJECT
public:
    LearningArticleDetailDialogContent(const LearningArticleDetailEntity& article, std::function<void()> onChanged,
                                       QWidget* parent = nullptr);
    // The article shown, null after an account change until the next successful load.
    const LearningArticleDetailEntity* currentArticle() const { return _article.get(); }
    std::optional<QString> errorText() const { return _error; }
    bool isFavoriteBusy() const { return _favoriteBusy; }
    LearningIconButton* favoriteButton() const { return _favorite; }
    // "重试", shown while the last load failed.
    LearningIconButton* retryButton() const { return _retry; }
    LearningArticleDetailView* articleView() const;
    // The placeholder's text while no readable article is shown ("" otherwise).
    QString placeholderText() const { return _placeholderText; }

    QCoro::Task<void> _loadAccountArticle();
    QCoro::Task<void> _toggleFavorite();

    // min(920, 0.88 × width) by min(780, 0.88 × height) of the window.
    static QSize dialogSizeFor(QSize window);
    // Its size is fixed by the window, not by the wrapped lines inside.
    bool hasHeightForWidth() const override { return false; }

private:
    void rebuild();
    void onAccountInvalidated();

    std::optional<qint64> _openedId;
    std::shared_ptr<LearningArticleDetailEntity> _article;
    std::function<void()> _onChanged;
    std::optional<QString> _error;
    bool _favoriteBusy = false;
    AccountRefreshMixin* _mixin = nullptr;
    QVBoxLayout* _column = nullptr;
    QPointer<QWidget> _topBar;
    QPointer<QWidget> _body;
    QString _bodyKey;
    QString _placeholderText;
    QPointer<LearningIconButton> _favorite;
    QPointer<LearningIconButton> _retry;
};

class LearningArticleDetailDialog {
public:
    static constexpr const char* tag = "learning_article_detail_dialog";
    LearningArticleDetailDialog(LearningArticleDetailEntity article, std::function<void()> onChanged = {});
    void show() const;

private:
    LearningArticleDetailEntity _article;
    std::function<void()> _onChanged;
};
