/*
 * Builds the card of one post in a list and passes clicks on it to the caller's actions. The
 * constructor takes excerpts of the long texts, keeps a copy of the post without them, and then
 * picks a build: the special card for announcements and activities, or the normal card with or
 * without a picture column. Static helpers decide what is shown from the post alone, so the cover,
 * its availability and the pictures a tap opens come from one list. The build runs once, in the
 * constructor; the event handlers afterwards only repaint the panel or call the actions.
 */
#include "pages/circle/widgets/circle_post_list_item.h"

#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "pages/learning/widgets/learning_style.h"
#include "services/community/circle_post_copy_util.h"
#include "services/community/circle_time_util.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "widget/cached_image.h"
#include "widget/mouse_hover.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QString trimmedText(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

// The first maxUnits of a text without the white space around it; only its start is copied.
QString trimmedStart(const QString& text, qsizetype maxUnits) {
    const QStringView view = QStringView(text).trimmed();
    // Equal sizes mean that nothing was trimmed, so the text goes on as it is, without a copy.
    // Otherwise only the start of the trimmed view is turned into a string.
    if (view.size() == text.size()) {
        return StringUtil::shownStart(text, maxUnits);
    }
    // A cut needs no more than a few clusters past its place.
    return StringUtil::shownStart(view.left(maxUnits + 4096).toString(), maxUnits);
}

// A label in its colour on the same colour at 11 %.
QLabel* postTag(const QString& text, const QColor& color, QWidget* parent) {
    QLabel* tag = circleLabel(text, 11, color, QFont::Medium, parent);
    tag->setObjectName(QStringLiteral("postTag"));
    tag->setContentsMargins(6, 2, 6, 2);
    tag->setAutoFillBackground(false);
    tag->setStyleSheet(QStringLiteral("QLabel#postTag { background: rgba(%1,%2,%3,%4); border-radius: 4px; }")
                           .arg(color.red())
                           .arg(color.green())
                           .arg(color.blue())
                           .arg(0.11));
    // Fixed in both directions, so a layout with room to spare cannot stretch the coloured
    // background beyond the text and its margins.
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

// An icon and a text side by side; clickable when given an action.
QWidget* postIconText(const QString& name, const QString& icon, const QString& text, const QColor& color,
                      std::function<void()> onTap, QWidget* parent) {
    // An empty onTap gives a plain widget with no hover paint or hand cursor; the cast below tells
    // the two apart again.
    QWidget* box = onTap ? static_cast<QWidget*>(new MouseHover(parent)) : new QWidget(parent);
    box->setObjectName(name);
    box->setAccessibleName(text);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    row->addWidget(new CircleSvgIcon(icon, 15, color, box));
    QLabel* label = circleLabel(text, 12.5, color, QFont::Normal, box);
    label->setObjectName(name + QStringLiteral("Text"));
    row->addWidget(label);
    if (auto* hover = qobject_cast<MouseHover*>(box)) {
        hover->setCursor(Qt::PointingHandCursor);
        hover->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
        hover->setPainter(circleHoverPainter(4));
    }
    return box;
}

// A dark chip over a picture.
QLabel* imageChip(const QString& name, const QString& text, QWidget* parent) {
    QLabel* chip = circleLabel(text, 10.5, Qt::white, QFont::Medium, parent);
    chip->setObjectName(name);
    chip->setContentsMargins(5, 1, 5, 1);
    chip->setStyleSheet(QStringLiteral("QLabel#%1 { background: rgba(0,0,0,0.55); border-radius: 4px; }").arg(name));
    // The chip sits in no layout, so it has to take its size here; coverView reads its width and
    // height to place it in a corner.
    chip->adjustSize();
    return chip;
}

} // namespace

// The pictures the card can show: those of the list that have a key, in their order. The cover
// image stands in as a single picture only when none of them has one, so a post with both never
// shows its cover twice.
QList<CirclePostImageEntity> CirclePostListItem::_displayImages(const CirclePostEntity& post) {
    QList<CirclePostImageEntity> images;
    for (const CirclePostImageEntity& image : post.imageList) {
        if (image.qiniuKey && !image.qiniuKey->isEmpty()) {
            images.append(image);
        }
    }
    if (images.isEmpty() && !trimmedText(post.coverImage).isEmpty()) {
        CirclePostImageEntity cover;
        cover.qiniuKey = trimmedText(post.coverImage);
        // Only an explicit false makes the cover unavailable.
        cover.imageAvailable = post.coverImageAvailable != false;
        images.append(cover);
    }
    return images;
}

// The key of the first picture that can be shown. It has to stay the first one, as coverView opens
// the pictures at index 0 when the cover is tapped.
QString CirclePostListItem::coverKey(const CirclePostEntity& post) {
    const QList<CirclePostImageEntity> images = _displayImages(post);
    if (!images.isEmpty()) {
        return images.first().qiniuKey.value_or(QString());
    }
    return post.coverImage.value_or(QString());
}

// Looks at the same picture as coverKey; the cover's own flag counts only when there is no picture
// to show, otherwise the key of one picture would be paired with the state of another.
bool CirclePostListItem::coverAvailable(const CirclePostEntity& post) {
    const QList<CirclePostImageEntity> images = _displayImages(post);
    return images.isEmpty() ? post.coverImageAvailable != false : images.first().imageAvailable != false;
}

// The text under the title, or nothing when the post has no title of its own. It needs the full
// post: after withoutLongTexts the title is gone and the result would always be empty.
QString CirclePostListItem::_displaySummary(const CirclePostEntity& post) {
    if (trimmedText(post.title).isEmpty()) {
        return {};
    }
    // A card shows a few lines: the rest of a long post never reaches its layout.
    if (post.pointsUnlock == true) {
        // A post unlocked with points takes its text from visibleContent alone; the summary and
        // content fields below are not consulted for it.
        return trimmedStart(post.visibleContent(), maxExcerptUnits);
    }
    const QString title = CirclePostCopyUtil::displayTitle(post);
    // The summary is tried first, then the content. A blank text or one equal to the title is
    // passed over, so the card does not say the same thing twice: with the title "Hello", the
    // summary " Hello " and the content "Hello all", the card shows "Hello all". The comparison
    // uses the whole texts, before the excerpt is cut.
    for (const std::optional<QString>* text : {&post.summary, &post.content}) {
        if (!*text) {
            continue;
        }
        const QStringView trimmed = QStringView(**text).trimmed();
        if (!trimmed.isEmpty() && trimmed != title) {
            return trimmedStart(**text, maxExcerptUnits);
        }
    }
    return {};
}

// The line "nick：comment" for the first comment. A missing or blank comment gives an empty string,
// on which buildNormal leaves the whole box out; a blank nick alone only falls back to a general
// name.
QString CirclePostListItem::firstCommentText(const CirclePostEntity& post) {
    if (!post.firstComment) {
        return {};
    }
    const QString content = trimmedStart(post.firstComment->content.value_or(QString()), maxExcerptUnits);
    if (content.isEmpty()) {
        return {};
    }
    QString nick = trimmedText(post.firstComment->authorNick);
    if (nick.isEmpty()) {
        nick = QStringLiteral("用户");
    }
    return nick + QStringLiteral("：") + content;
}

// The time of publishing where there is one, otherwise the time of creation.
QString CirclePostListItem::displayTime(const CirclePostEntity& post) {
    return CircleTimeUtil::format(post.publishedAt ? post.publishedAt : post.createdAt);
}

// Whether a placeholder takes the cover's place: the post is unlocked with points, the reader does
// not have the full post, and it counts at least one picture. With an imageCount of 3 and
// canReadFull unset this is true, and the placeholder is given the 3; in simple mode it is false,
// as that mode has no picture column.
bool CirclePostListItem::hasLockedImages(const CirclePostEntity& post, bool simpleMode) {
    return !simpleMode && post.pointsUnlock == true && post.canReadFull != true && post.imageCount.value_or(0) > 0;
}

bool CirclePostListItem::isSpecial(const CirclePostEntity& post) {
    return post.announcement == true || post.activity == true;
}

// Takes all excerpts from the full post in one go. This has to happen before withoutLongTexts,
// which clears the very fields read here.
CirclePostCardTexts CirclePostListItem::cardTexts(const CirclePostEntity& post) {
    return {trimmedStart(CirclePostCopyUtil::displayTitle(post), maxExcerptUnits), _displaySummary(post),
            firstCommentText(post)};
}

// The copy a card holds on to, so that a long list does not keep every full text in memory.
// Pictures, counts, flags and times remain, which is why coverKey, displayTime and the tags still
// work on it, while the texts must come from CirclePostCardTexts.
CirclePostEntity CirclePostListItem::withoutLongTexts(const CirclePostEntity& post) {
    CirclePostEntity kept = post;
    kept.title.reset();
    kept.summary.reset();
    kept.content.reset();
    if (kept.firstComment) {
        kept.firstComment->content.reset();
    }
    return kept;
}

CirclePostListItem::CirclePostListItem(const CirclePostEntity& post, bool simpleMode,
                                       CirclePostListItemActions actions, QWidget* parent)
    : CirclePostListItem(post, cardTexts(post), simpleMode, std::move(actions), parent) {}

// Takes texts made earlier by cardTexts, so they need not be cut again. They must belong to this
// post, since nothing here compares the two.
CirclePostListItem::CirclePostListItem(const CirclePostEntity& post, CirclePostCardTexts texts, bool simpleMode,
                                       CirclePostListItemActions actions, QWidget* parent)
    : PressableWidget(parent), _post(withoutLongTexts(post)), _texts(std::move(texts)), _simpleMode(simpleMode),
      _actions(std::move(actions)) {
    setObjectName(QStringLiteral("circlePostListItem"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The title names the card, or the summary when the title is blank; white space runs become
    // single spaces before the cut to 80, so line breaks do not use up the length.
    setAccessibleName((_texts.title.trimmed().isEmpty() ? _texts.summary : _texts.title).simplified().left(80));
    PressControl::updateFocusPolicy(this, canPress() || static_cast<bool>(_actions.onMore));
    // Special cards win over every other choice and fill the widget's only layout themselves,
    // hence the early return. _layout is also read on release, where it keeps the right click from
    // opening the menu on such a card.
    if (isSpecial(post)) {
        _layout = Layout::special;
        buildSpecial();
        return;
    }
    const bool locked = hasLockedImages(post, simpleMode);
    // Locked pictures keep the picture column even when no cover key is known, so the reader sees
    // that there is something to unlock. Without them a post with no cover gets the full width for
    // its text, and simple mode always does.
    const bool textOnly = simpleMode || (coverKey(post).isEmpty() && !locked);
    _layout = textOnly ? Layout::textOnly : Layout::normal;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    auto* column = new QWidget(this);
    buildNormal(column);
    // Only the text column stretches; the picture keeps its fixed size beside it, aligned to the
    // top.
    row->addWidget(column, 1);
    if (!textOnly) {
        if (locked) {
            row->addWidget(new CircleLockedImagePlaceholder(post.imageCount.value_or(0), 124, 102, this), 0,
                           Qt::AlignTop);
        } else {
            row->addWidget(coverView(QSize(124, 102)), 0, Qt::AlignTop);
        }
    }
}

// Fills the text column from top to bottom: author row, tags, title and summary, first comment,
// counts. Parts without content are left out altogether, so they leave no double spacing behind.
void CirclePostListItem::buildNormal(QWidget* columnWidget) {
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Author row.
    auto* author = new QHBoxLayout();
    author->setSpacing(0);
    const std::optional<CircleAuthorEntity>& who = _post.author;
    author->addWidget(new CircleAuthorAvatar(who, 30, _actions.onAuthorTap, 1.18, columnWidget));
    author->addSpacing(8);
    QFont nickFont = font();
    nickFont.setPixelSize(13);
    nickFont.setWeight(QFont::DemiBold);
    auto* nick = new UserNickname(who && who->nick ? *who->nick : QStringLiteral("用户"), QString(), nickFont,
                                  std::nullopt, columnWidget);
    nick->setObjectName(QStringLiteral("postAuthorNick"));
    nick->setColor(ThemeUtil::titleColor());
    author->addWidget(nick, 0);
    author->addSpacing(5);
    author->addWidget(new CircleAuthorBadgeIcon(who, 15, columnWidget));
    // The stretch pushes the time and the more button to the right edge, whatever the length of
    // the nick.
    author->addStretch(1);
    QLabel* time = circleLabel(displayTime(_post), 12, CircleStyle::mutedTextColor(), QFont::Normal, columnWidget);
    time->setObjectName(QStringLiteral("postTime"));
    author->addWidget(time);
    author->addSpacing(6);
    auto* more = new MouseHover(columnWidget);
    more->setObjectName(QStringLiteral("postMoreButton"));
    more->setAccessibleName(QStringLiteral("更多操作"));
    more->setFixedContentSize(QSize(26, 26));
    more->setCursor(Qt::PointingHandCursor);
    more->setIcon(QStringLiteral("assets/svgs/more.svg"), QSizeF(16, 16), [] { return CircleStyle::actionColor(); });
    more->setPainter(circleHoverPainter(6));
    const auto onMore = _actions.onMore;
    // The button passes itself and the tap position on, whereas the right click and showMenu have
    // no such widget and pass null; onMore has to cope with both.
    more->setOnTap([onMore](QWidget* context, QPoint position) {
        if (onMore) {
            onMore(context, position);
        }
    });
    author->addWidget(more);
    column->addLayout(author);

    // The tags are created as children of the card; adding them to the column moves them under the
    // column widget.
    if (QWidget* tags = tagsView()) {
        column->addWidget(tags);
    }
    addTitleAndSummary(column, columnWidget, 2);
    const QString firstComment = _texts.firstComment;
    // The box has its own action: a tap on it asks for the comments instead of opening the post.
    // Simple mode leaves it out even when there is a comment.
    if (!_simpleMode && !firstComment.isEmpty()) {
        auto* box = new MouseHover(columnWidget);
        box->setObjectName(QStringLiteral("postFirstComment"));
        box->setCursor(Qt::PointingHandCursor);
        box->setPainter([](QPainter& p, const QRect& r, bool) {
            QPainterPath path;
            path.addRoundedRect(QRectF(r), 8, 8);
            p.fillPath(path, ThemeUtil::pageBgColor());
        });
        const auto onComment = _actions.onComment;
        box->setOnTap([onComment](QWidget*, QPoint) {
            if (onComment) {
                onComment();
            }
        });
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 8, 10, 8);
        auto* text = new CircleElidedText(firstComment, 13, QFont::Normal, CircleStyle::secondaryTextColor(), 2, box);
        text->setObjectName(QStringLiteral("postFirstCommentText"));
        boxLayout->addWidget(text);
        column->addWidget(box);
    }
    column->addWidget(metaRow());
}

// Shared by the normal and the special card, which differ only in the lines allowed for the
// summary. The title takes up to two lines in both.
void CirclePostListItem::addTitleAndSummary(QVBoxLayout* column, QWidget* parent, int summaryLines) {
    auto* title = new CircleElidedText(_texts.title, 16, QFont::DemiBold,
                                       ThemeUtil::titleColor(), 2, parent);
    title->setObjectName(QStringLiteral("postTitle"));
    column->addWidget(title);
    const QString summary = _texts.summary;
    if (!summary.isEmpty()) {
        auto* text = new CircleElidedText(summary, 13.5, QFont::Normal, CircleStyle::secondaryTextColor(),
                                          summaryLines, parent);
        text->setObjectName(QStringLiteral("postSummary"));
        column->addWidget(text);
    }
}

QWidget* CirclePostListItem::tagsView() {
    auto* wrap = new CharacterWrapRow(6, this, 5);
    wrap->setObjectName(QStringLiteral("postTags"));
    const QString status = _post.status.value_or(QString());
    // The status gives at most one tag, and none for other values or a missing status. The checks
    // after it are independent of each other, so a post can be pinned, marked as essence and carry
    // a poll at once, with the tags in the order of the checks.
    if (status == QLatin1String("1")) {
        wrap->addWidget(postTag(QStringLiteral("待审核"), CircleStyle::orangeAccent(), wrap));
    } else if (status == QLatin1String("3")) {
        wrap->addWidget(postTag(QStringLiteral("未通过"), CircleStyle::redAccent(), wrap));
    } else if (status == QLatin1String("4")) {
        wrap->addWidget(postTag(QStringLiteral("已隐藏"), CircleStyle::blueGreyAccent(), wrap));
    }
    if (_post.pointsUnlock == true) {
        wrap->addWidget(new CirclePointsUnlockBadge(_post.unlockGold.value_or(0), true, _post.canReadFull == true, wrap));
    }
    if (_post.commentClosed == true) {
        wrap->addWidget(postTag(QStringLiteral("评论已关闭"), CircleStyle::blueGreyAccent(), wrap));
    }
    if (_post.top == true) {
        wrap->addWidget(postTag(QStringLiteral("置顶"), CircleStyle::orangeAccent(), wrap));
    }
    if (_post.essence == true) {
        wrap->addWidget(postTag(QStringLiteral("精华"), CircleStyle::purpleAccent(), wrap));
    }
    if (_post.poll) {
        wrap->addWidget(postTag(_post.poll->multipleChoice == true ? QStringLiteral("多选投票")
                                                                  : QStringLiteral("单选投票"),
                                CircleStyle::orangeAccent(), wrap));
    }
    if (_post.redPacket) {
        wrap->addWidget(postTag(QStringLiteral("积分红包"), CircleStyle::redAccent(), wrap));
    }
    if (_post.aiGenerated == true) {
        wrap->addWidget(postTag(QStringLiteral("AI声明"), CircleStyle::blueGreyAccent(), wrap));
    }
    // With no tag the row is deleted and null returned, so the column does not get an empty row
    // with its spacing. Deleting at once is fine, as nothing else has seen the widget yet.
    if (wrap->count() == 0) {
        delete wrap;
        return nullptr;
    }
    return wrap;
}

// The bottom line: the topic at the left, then red packet, views, comments and likes at the right.
QWidget* CirclePostListItem::metaRow() {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("postMetaRow"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString topicName = _post.topic ? trimmedText(_post.topic->name) : QString();
    if (!_post.topic || _post.topic->name.value_or(QString()).isEmpty()) {
        // Takes the place of the topic chip, which has a stretch of 1 too, so the counts stay at
        // the right edge with or without a topic.
        row->addStretch(1);
    } else {
        const bool tappable = static_cast<bool>(_actions.onTopicTap);
        const QString text = QStringLiteral("#") + StringUtil::boundedName(_post.topic->name.value_or(QString()));
        QLabel* label = circleLabel(text, 12.5, tappable ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor(),
                                    QFont::Normal, box);
        label->setObjectName(QStringLiteral("postTopicChipText"));
        label->setMinimumWidth(0);
        // Ignoring the label's own width lets a narrow card squeeze the topic name rather than
        // push the counts out of the row.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QWidget* chip;
        if (tappable && _post.topic->id) {
            auto* hover = new MouseHover(box);
            hover->setCursor(Qt::PointingHandCursor);
            const auto onTopic = _actions.onTopicTap;
            // The handler keeps its own copy of the topic, so it does not depend on _post when the
            // tap comes.
            const CircleTopicEntity topic = *_post.topic;
            hover->setOnTap([onTopic, topic](QWidget*, QPoint) { onTopic(topic); });
            chip = hover;
        } else {
            chip = new QWidget(box);
        }
        chip->setObjectName(QStringLiteral("postTopicChip"));
        chip->setAccessibleName(text);
        auto* chipLayout = new QHBoxLayout(chip);
        chipLayout->setContentsMargins(0, 0, 0, 0);
        label->setParent(chip);
        chipLayout->addWidget(label);
        // Shortened to 220 pixels only here, after the accessible name has been given the longer
        // text.
        label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, 220));
        row->addWidget(chip, 1);
    }
    if (_post.redPacket) {
        QWidget* packet = postIconText(QStringLiteral("postRedPacketChip"), QStringLiteral("assets/svgs/circle_red_packet.svg"),
                                       QStringLiteral("x") + CircleStyle::formatCount(_post.redPacket->totalGold.value_or(0)),
                                       CircleStyle::redAccent(), {}, box);
        row->addWidget(packet);
    }
    row->addWidget(postIconText(QStringLiteral("postViewCount"), QStringLiteral("assets/svgs/circle_eye.svg"),
                                CircleStyle::formatCount(_post.viewCount.value_or(0)), CircleStyle::actionColor(), {},
                                box));
    const qint64 comments = _post.commentCount.value_or(0);
    const auto onComment = _actions.onComment;
    // The action given is a wrapper that is never empty, so the button stays clickable and keeps
    // its hover even when the caller set no onComment. A count of 0 or less shows the word instead
    // of a number, and the like button below does the same.
    row->addWidget(postIconText(QStringLiteral("postCommentButton"), QStringLiteral("assets/svgs/circle_comment.svg"),
                                comments > 0 ? CircleStyle::formatCount(comments) : QStringLiteral("评论"),
                                CircleStyle::actionColor(), [onComment] { if (onComment) onComment(); }, box));
    const qint64 likes = _post.likeCount.value_or(0);
    const bool liked = _post.liked == true;
    const auto onLike = _actions.onLike;
    row->addWidget(postIconText(QStringLiteral("postLikeButton"),
                                liked ? QStringLiteral("assets/svgs/circle_like_fill.svg")
                                      : QStringLiteral("assets/svgs/circle_like.svg"),
                                likes > 0 ? CircleStyle::formatCount(likes) : QStringLiteral("赞"),
                                liked ? CircleStyle::accentColor() : CircleStyle::actionColor(),
                                [onLike] { if (onLike) onLike(); }, box));
    return box;
}

// The picture with its chips, laid out by hand inside a box of fixed size. The tap is set only
// when there are pictures to open, and the handler keeps the list it was built with.
QWidget* CirclePostListItem::coverView(QSize size) {
    auto* hover = new MouseHover(this);
    hover->setObjectName(QStringLiteral("postCover"));
    hover->setFixedContentSize(size);
    hover->setCursor(Qt::PointingHandCursor);
    const QList<CirclePostImageEntity> images = _displayImages(_post);
    const auto onImage = _actions.onImageTap;
    if (!images.isEmpty()) {
        hover->setOnTap([onImage, images](QWidget*, QPoint) {
            if (onImage) {
                onImage(images, 0);
            }
        });
    }
    CachedImageOptions options;
    options.url = coverKey(_post);
    options.displayable = coverAvailable(_post);
    options.width = size.width();
    options.height = size.height();
    options.fit = ImageFit::cover;
    options.decodeWidth = 384;
    options.resizePolicy = ImageResizePolicy::fit;
    auto* image = new CachedImage(options, hover);
    // The picture covers the whole box, so it has to let the mouse through for the tap and hover
    // to reach the box below it.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    image->setGeometry(QRect(QPoint(0, 0), size));
    LearningStyle::roundCorners(image, 8);
    if (!images.isEmpty()) {
        const CirclePostImageEntity& first = images.first();
        const qint64 w = first.width.value_or(0);
        const qint64 h = first.height.value_or(0);
        // Marks a picture at least four times as high as wide: 500 by 2000 gives 4 and gets the
        // chip, 500 by 1900 gives 3.8 and does not. A missing size counts as 0 and is ruled out
        // before the division, so a cover standing in for the list, which has no size, never gets
        // it.
        if (w > 0 && h > 0 && static_cast<double>(h) / static_cast<double>(w) >= 4) {
            QLabel* chip = imageChip(QStringLiteral("postLongImageChip"), QStringLiteral("长图"), hover);
            chip->move(6, 6);
        }
        if (images.size() >= 2) {
            QLabel* chip = imageChip(QStringLiteral("postImageCountChip"), QString::number(images.size()), hover);
            // Six pixels from the right and bottom edges: on a cover of 124 by 102, a chip of 20
            // by 16 lands at 98, 80. The number counts only pictures that have a key.
            chip->move(size.width() - chip->width() - 6, size.height() - chip->height() - 6);
        }
    }
    return hover;
}

// The card for announcements and activities: cover at the left, then badge, title, summary and one
// line of details. It has no tags, more button, comment or like button.
void CirclePostListItem::buildSpecial() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    const bool withCover = !_simpleMode && !coverKey(_post).isEmpty();
    if (withCover) {
        row->addWidget(coverView(QSize(124, 86)), 0, Qt::AlignTop);
    }
    auto* columnWidget = new QWidget(this);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* first = new QHBoxLayout();
    // A post that is both an announcement and an activity is shown as an announcement, in colour,
    // text and icon alike.
    const bool announcement = _post.announcement == true;
    const QColor color = announcement ? CircleStyle::redAccent() : CircleStyle::accentColor();
    auto* badge = new QWidget(columnWidget);
    badge->setObjectName(QStringLiteral("postSpecialBadge"));
    const QString badgeText = announcement ? QStringLiteral("官方公告") : QStringLiteral("官方活动");
    badge->setAccessibleName(badgeText);
    const QColor badgeBg = CircleStyle::withOpacity(color, ThemeUtil::isDarkMode() ? 0.13 : 0.08);
    badge->setStyleSheet(QStringLiteral("QWidget#postSpecialBadge { background: rgba(%1,%2,%3,%4); border-radius: 4px; }")
                             .arg(badgeBg.red())
                             .arg(badgeBg.green())
                             .arg(badgeBg.blue())
                             .arg(badgeBg.alphaF()));
    badge->setAttribute(Qt::WA_StyledBackground);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(6, 2, 7, 2);
    badgeRow->setSpacing(4);
    badgeRow->addWidget(new CircleSvgIcon(announcement ? QStringLiteral("assets/svgs/circle_loudspeaker.svg")
                                                       : QStringLiteral("assets/svgs/circle_event.svg"),
                                          13, color, badge));
    badgeRow->addWidget(circleLabel(badgeText, 11.5, color, QFont::DemiBold, badge));
    first->addWidget(badge);
    first->addStretch(1);
    first->addWidget(new CircleSvgIcon(QStringLiteral("assets/svgs/chevron_right.svg"), 14,
                                       CircleStyle::withOpacity(CircleStyle::mutedTextColor(), 0.72), columnWidget));
    column->addLayout(first);
    // Beside a cover the summary gets a single line, to keep the text near the height of the
    // picture, which is 86.
    addTitleAndSummary(column, columnWidget, withCover ? 1 : 2);
    // The views are always listed; a blank nick or time is left out before joining, so no
    // separator stands without a neighbour.
    QStringList meta;
    const QString nick = _post.author ? trimmedText(_post.author->nick) : QString();
    if (!nick.isEmpty()) {
        meta << nick;
    }
    meta << CircleStyle::formatCount(_post.viewCount.value_or(0)) + QStringLiteral("浏览");
    const QString time = displayTime(_post);
    if (!time.isEmpty()) {
        meta << time;
    }
    auto* metaLine = new CircleElidedText(meta.join(QStringLiteral(" · ")), 12, QFont::Normal,
                                          CircleStyle::mutedTextColor(), 1, columnWidget);
    metaLine->setObjectName(QStringLiteral("postSpecialMeta"));
    column->addWidget(metaLine);
    // Keeps the lines together at the top when the cover is higher than the text.
    column->addStretch(1);
    row->addWidget(columnWidget, 1);
}

void CirclePostListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    CircleStyle::paintPanel(p, QRectF(rect()), _hovering ? LearningStyle::hoverColor() : ThemeUtil::containerColor(), 8);
}

void CirclePostListItem::enterEvent(QEnterEvent*) {
    // Moving on to a child such as a button sends no leave event to the card, so the panel keeps
    // its hover colour until the pointer leaves it altogether.
    _hovering = true;
    update();
}

void CirclePostListItem::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void CirclePostListItem::press() {
    if (_actions.onTap) {
        // The local copy keeps the callable alive during the call, even if the action destroys
        // this card and _actions with it. Nothing of the card may be used after the call.
        const auto onTap = _actions.onTap;
        onTap();
    }
}

void CirclePostListItem::showMenu() {
    if (canShowMenu()) {
        const auto onMore = _actions.onMore;
        // Called without a check of its own, so canShowMenu must be false whenever onMore is
        // empty. With no pointer position to go by, the menu is placed at the centre of the card,
        // in window coordinates.
        onMore(nullptr, PressControl::centreInWindow(this));
    }
}

void CirclePostListItem::mousePressEvent(QMouseEvent* e) {
    _pressed = e->button();
    // Accepting the press makes the release come to this card too, even when the pointer has left
    // it by then.
    e->accept();
}

void CirclePostListItem::mouseReleaseEvent(QMouseEvent* e) {
    const Qt::MouseButton pressed = _pressed;
    // Cleared before any action runs, as the action may destroy the card. A click needs the same
    // button down and up inside the card: with the left held, then the right pressed, releasing
    // the left finds the right remembered and does nothing, and releasing the right then finds no
    // button.
    _pressed = Qt::NoButton;
    if (pressed != e->button() || !rect().contains(e->position().toPoint())) {
        return;
    }
    if (e->button() == Qt::LeftButton) {
        if (_actions.onTap) {
            const auto onTap = _actions.onTap;
            onTap();
        }
    } else if (e->button() == Qt::RightButton && _layout != Layout::special && _actions.onMore) {
        const auto onMore = _actions.onMore;
        // Mapped to the window, the same coordinates that showMenu passes.
        onMore(nullptr, mapTo(window(), e->position().toPoint()));
    }
}
