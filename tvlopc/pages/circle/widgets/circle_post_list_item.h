#pragma once
// The card of one post in every post list: normal (text column with a cover or the locked
// picture placeholder on the right), simple (text alone) and special (announcements and
// activities). It changes nothing and sends nothing: every action goes to the list's callbacks.
#include "widget/press_control.h"
#include "entity/circle/circle_post_entity.h"

#include <QPoint>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

struct CirclePostListItemActions {
    std::function<void()> onTap;
    std::function<void()> onLike;
    std::function<void()> onComment;
    std::function<void()> onAuthorTap; // optional
    std::function<void(const QList<CirclePostImageEntity>& images, int index)> onImageTap;
    std::function<void(const CircleTopicEntity& topic)> onTopicTap; // optional
    // The more button as anchor, or none for a right click; the pointer in window coordinates.
    std::function<void(QWidget* anchor, QPoint position)> onMore;
};

// What a card shows of a post's texts that may be long, each at most
// CirclePostListItem::maxExcerptUnits long. Made on any thread.
struct CirclePostCardTexts {
    QString title;
    QString summary;
    QString firstComment;
};

// For the keyboard and a reader a button named by the post's title (else its excerpt): Enter
// or Space open the post, the Menu key its menu.
class CirclePostListItem : public PressableWidget {
    Q_OBJECT
public:
    enum class Layout { normal, textOnly, special };

    CirclePostListItem(const CirclePostEntity& post, bool simpleMode, CirclePostListItemActions actions,
                       QWidget* parent = nullptr);
    // With the texts already cut (cardTexts of the post): the card never reads the post's own.
    CirclePostListItem(const CirclePostEntity& post, CirclePostCardTexts texts, bool simpleMode,
                       CirclePostListItemActions actions, QWidget* parent = nullptr);
    Layout layoutKind() const { return _layout; }
    bool canPress() const override { return static_cast<bool>(_actions.onTap); }
    void press() override;
    bool canShowMenu() const override { return _layout != Layout::special && static_cast<bool>(_actions.onMore); }
    void showMenu() override;

    static QList<CirclePostImageEntity> _displayImages(const CirclePostEntity& post);
    static QString coverKey(const CirclePostEntity& post);
    static bool coverAvailable(const CirclePostEntity& post);
    // More than a card's few lines show of any text (they end in an ellipsis anyway).
    static constexpr qsizetype maxExcerptUnits = 1000;
    // The card's excerpt of the post, at most maxExcerptUnits long.
    static QString _displaySummary(const CirclePostEntity& post);
    static QString firstCommentText(const CirclePostEntity& post);
    static CirclePostCardTexts cardTexts(const CirclePostEntity& post);
    // The post without the texts that cardTexts cuts (content, summary, title, the first
    // comment's content): what a card keeps of it.
    static CirclePostEntity withoutLongTexts(const CirclePostEntity& post);
    static QString displayTime(const CirclePostEntity& post);
    static bool hasLockedImages(const CirclePostEntity& post, bool simpleMode);
    static bool isSpecial(const CirclePostEntity& post);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void buildNormal(QWidget* column);
    void buildSpecial();
    void addTitleAndSummary(QVBoxLayout* column, QWidget* parent, int summaryLines);
    QWidget* tagsView();
    QWidget* metaRow();
    QWidget* coverView(QSize size);

    CirclePostEntity _post;
    CirclePostCardTexts _texts;
    bool _simpleMode;
    CirclePostListItemActions _actions;
    Layout _layout = Layout::normal;
    bool _hovering = false;
    Qt::MouseButton _pressed = Qt::NoButton;
};
