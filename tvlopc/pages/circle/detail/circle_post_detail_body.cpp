// The views of the detail dialog: top bar, body with its modules, bottom bar; and the poll's
// choosing and voting, which live in those views.
#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "utils/string_util.h"
#include "pages/circle/detail/circle_post_detail_views.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "pages/book/characters/widgets/character_wrap_row.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "pages/learning/widgets/learning_buttons.h"
#include "platform/overlay/overlay_manager.h"
#include "services/community/circle_post_copy_util.h"
#include "services/community/circle_time_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/small_views.h"
#include "widget/user_decoration_views.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Hands the toast task to ErrorZone::spawn and returns at once, so callers neither await the
// message nor hold up their own work while it shows.
void bodyToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

// Writes the count digit by digit, for places where the exact number matters: poll participants,
// red packet shares and gold, and support totals. The optional goes through
// CirclePostDetailRules::count first, so callers can pass a field the server left out.
QString detailPlainCount(const std::optional<qint64>& value) {
    return QString::number(CirclePostDetailRules::count(value));
}

// The counterpart of detailPlainCount for view, comment and like counts, which go through the
// circle's shared number format instead of being printed in full.
QString detailFormattedCount(const std::optional<qint64>& value) {
    return CircleStyle::formatCount(CirclePostDetailRules::count(value));
}

// A box tinted with a colour: the status notice.
class DetailTintedBox : public QWidget {
public:
    DetailTintedBox(QColor color, QWidget* parent) : QWidget(parent), _color(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the one-pixel outline on pixel centres. For a box 100 wide the
        // path runs from 0.5 to 99.5, so the pen covers exactly the first and last pixel columns
        // and isn't clipped at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, CircleStyle::withOpacity(_color, 0.08));
        p.setPen(QPen(CircleStyle::withOpacity(_color, 0.22), 1));
        p.drawPath(path);
    }

private:
    QColor _color;
};

// Background for both bars: a filled rectangle plus a one-pixel separator on the edge that faces
// the body. Colours are read from ThemeUtil at each paint and not stored, so a repaint is enough
// to pick up a changed theme.
class DetailBarSurface : public QWidget {
public:
    explicit DetailBarSurface(bool separatorOnTop, QWidget* parent = nullptr)
        : QWidget(parent), _top(separatorOnTop) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::containerColor());
        // With the separator below, a bar 54 high draws it at y = 53; with the separator on top it
        // is at y = 0. The layouts of the fixed-height bars keep a one-pixel margin on that same
        // edge so that children don't cover the line.
        p.fillRect(QRect(0, _top ? 0 : height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
    }

private:
    bool _top;
};

// The stretches above and below keep the spinner in the middle of whatever height the caller gives
// the box, so callers only need to set a minimum height.
QWidget* detailSpinnerView(int size, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("detailSpinner"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch(1);
    auto* spinner = new LearningSpinner(
        size, 2.5, [] { return CircleStyle::accentColor(); }, box);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
}

} // namespace

// ---- Top bar

QWidget* CirclePostDetailDialogContent::_topBarView() {
    auto* bar = new DetailBarSurface(false, this);
    bar->setObjectName(QStringLiteral("detailTopBar"));
    bar->setFixedHeight(54);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 12, 1);
    row->setSpacing(4);
    row->addWidget(circleLabel(QStringLiteral("帖子详情"), 16, ThemeUtil::titleColor(), QFont::DemiBold, bar),
                   1);
    // The button callbacks hold a QPointer, not this. It turns null once the dialog content is
    // destroyed, so a callback that still runs afterwards does nothing. The same pattern is used
    // by the other views here.
    QPointer<CirclePostDetailDialogContent> self(this);
    // Manager and menu buttons need a loaded post, while refresh and close are added in every
    // state. That way a failed or empty load can still be retried or left.
    if (_post && _isCommunityManager()) {
        row->addWidget(new CircleDetailIconButton(
            QStringLiteral("assets/svgs/circle_admin.svg"), QStringLiteral("社区管理"),
            [self] {
                if (self) {
                    self->_showManageDialog();
                }
            },
            {}, bar));
    }
    // This button leaves the plain click callback empty and uses the second one, which also
    // receives the widget and the position, because _showMoreMenu needs both arguments.
    if (_post) {
        row->addWidget(new CircleDetailIconButton(
            QStringLiteral("assets/svgs/more.svg"), QStringLiteral("更多操作"), {},
            [self](QWidget* context, QPoint position) {
                if (self) {
                    ErrorZone::spawn(self->_showMoreMenu(context, position));
                }
            },
            bar));
    }
    row->addWidget(new CircleDetailIconButton(
        QStringLiteral("assets/svgs/refresh.svg"), QStringLiteral("刷新"),
        [self] {
            if (self) {
                ErrorZone::spawn(self->_loadDetail());
            }
        },
        {}, bar));
    // The tag is copied into the callback, so closing goes through the overlay manager and needs
    // no pointer back to this object.
    const QString tag = _dialogTag();
    row->addWidget(new CircleDetailIconButton(
        QStringLiteral("assets/svgs/close.svg"), QStringLiteral("关闭"),
        [tag] { OverlayManager::instance().close(tag); }, {}, bar));
    return bar;
}

// ---- Body

QWidget* CirclePostDetailDialogContent::_bodyView() {
    QWidget* host = _bodyLayout->parentWidget();
    if (!_post) {
        if (_loading) {
            QWidget* spinner = detailSpinnerView(28, host);
            // Fills most of the visible area so the spinner looks centred, with a floor for small
            // windows. A viewport of 600 gives 540, while one of 250 would give 190 and is raised
            // to 200.
            spinner->setMinimumHeight(std::max(200, _scrollArea->viewport()->height() - 60));
            return spinner;
        }
        auto* empty = new EmptyDataPlaceholder(QStringLiteral("帖子不存在或暂不可查看"), host);
        empty->setObjectName(QStringLiteral("detailEmpty"));
        empty->setMinimumHeight(std::max(240, _scrollArea->viewport()->height() - 60));
        return empty;
    }
    const CirclePostEntity& post = *_post;
    auto* column = new QWidget(host);
    column->setObjectName(QStringLiteral("detailPostColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_authorHeaderView(post, column));
    layout->addSpacing(14);
    // _tagList returns null when the post has no tags. The gap is added inside the branch so that
    // an untagged post doesn't get a double space under its header.
    if (QWidget* tags = _tagList(post, column)) {
        layout->addWidget(tags);
        layout->addSpacing(12);
    }
    if (CirclePostDetailRules::shouldShowStatusNotice(post)) {
        layout->addWidget(_statusNoticeView(post, column));
        layout->addSpacing(14);
    }
    auto* title = new CircleSelectableText(CirclePostCopyUtil::displayTitle(post), 23, QFont::Bold, 1.35,
                                           ThemeUtil::titleColor(), column);
    title->setObjectName(QStringLiteral("detailTitle"));
    layout->addWidget(title);
    layout->addSpacing(10);
    layout->addWidget(_metaLineView(post, column));
    // Content made only of whitespace becomes empty after trimming, and then neither the text nor
    // its gap is added.
    const QString content = post.visibleContent().trimmed();
    if (!content.isEmpty()) {
        layout->addSpacing(16);
        auto* text =
            new CircleSelectableText(content, 15.5, QFont::Normal, 1.72, ThemeUtil::titleColor(), column);
        text->setObjectName(QStringLiteral("detailContent"));
        layout->addWidget(text);
    }
    // While the content is locked, a placeholder stands in for the pictures. _imageGridView makes
    // the same check and returns null, so the placeholder and the real grid don't appear together.
    // If this condition changes, the one there has to change with it.
    const bool locked = _pointsContentLocked();
    if (locked && post.imageCount.value_or(0) > 0) {
        layout->addSpacing(16);
        auto* placeholder =
            new CircleLockedImagePlaceholder(post.imageCount.value_or(0), std::nullopt, 180, column);
        placeholder->setObjectName(QStringLiteral("circleLockedImagePlaceholder"));
        placeholder->setFixedHeight(180);
        layout->addWidget(placeholder);
    }
    if (QWidget* grid = _imageGridView(post, column)) {
        layout->addSpacing(20);
        layout->addWidget(grid);
    }
    QPointer<CirclePostDetailDialogContent> self(this);
    if (locked) {
        layout->addSpacing(20);
        // The user is optional and is read only when signed in and present. In the other cases the
        // unlock card gets a balance of 0, together with the separate signedIn flag, so it can
        // tell a signed-out reader from one with no gold.
        const std::optional<UserEntity>& user = Account::instance().user();
        const bool signedIn = Account::instance().isLogin();
        auto* card = new CirclePointsUnlockCard(
            post.unlockGold.value_or(0), post.unlockCount.value_or(0),
            signedIn && user ? user->gold.value_or(0) : 0, signedIn, _unlocking,
            [self] {
                if (self) {
                    self->_confirmUnlockPointsPost();
                }
            },
            column);
        card->setObjectName(QStringLiteral("circlePointsUnlockCard"));
        layout->addWidget(card);
    }
    // The optional flags are compared with true on purpose. A missing supportEnabled counts as
    // off, while a missing pointsUnlock counts as an ordinary post. A points post therefore shows
    // no support, poll or red packet module, whether or not this reader has unlocked it.
    if (post.supportEnabled == true && post.pointsUnlock != true) {
        layout->addSpacing(20);
        layout->addWidget(_supportAuthorView(post, column));
    }
    if (post.pointsUnlock != true) {
        if (post.poll) {
            layout->addSpacing(20);
            layout->addWidget(_pollView(*post.poll, column));
        }
        if (post.redPacket) {
            layout->addSpacing(20);
            layout->addWidget(_redPacketView(*post.redPacket, column));
        }
    }
    layout->addSpacing(20);
    layout->addWidget(_interactionSummaryView(post, column));
    return column;
}

QWidget* CirclePostDetailDialogContent::_authorHeaderView(const CirclePostEntity& post, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("detailAuthorHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const std::optional<CircleAuthorEntity>& author = post.author;
    std::function<void()> onTap;
    // Without an author id there is no profile to open, so onTap stays an empty function. The id
    // is copied into the callback because the post it came from can be replaced while the view
    // exists.
    if (author && author->id) {
        QPointer<CirclePostDetailDialogContent> self(this);
        const qint64 id = *author->id;
        onTap = [self, id] {
            if (self) {
                self->_openUserProfile(id);
            }
        };
    }
    auto* avatar = new CircleAuthorAvatar(author, 42, onTap, 1.18, header);
    avatar->setObjectName(QStringLiteral("detailAuthorAvatar"));
    row->addWidget(avatar);
    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(5);
    QFont nickFont = header->font();
    nickFont.setPixelSize(15);
    nickFont.setWeight(QFont::DemiBold);
    // A missing author, a missing nick and an empty nick all end in the same fallback name.
    const QString nick =
        author && author->nick && !author->nick->isEmpty() ? *author->nick : QStringLiteral("用户");
    auto* nickname = new UserNickname(nick, QString(), nickFont, std::nullopt, header);
    nickname->setObjectName(QStringLiteral("detailAuthorNick"));
    nickname->setColor(ThemeUtil::titleColor());
    nameRow->addWidget(nickname);
    nameRow->addWidget(new CircleAuthorBadgeIcon(author, 16, header));
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    // The publishing time is preferred. A post that has none shows its creation time in the same
    // place.
    QLabel* time = circleLabel(CircleTimeUtil::format(post.publishedAt ? post.publishedAt : post.createdAt),
                               12, CircleStyle::mutedTextColor(), QFont::Normal, header);
    time->setObjectName(QStringLiteral("detailTime"));
    column->addWidget(time);
    row->addLayout(column, 1);
    return header;
}

// Builds one wrapping row from the specs that CirclePostDetailRules::tags returns, in their order.
// No specs gives null instead of an empty row, and the caller must check for that.
QWidget* CirclePostDetailDialogContent::_tagList(const CirclePostEntity& post, QWidget* parent) {
    const QList<CirclePostTagSpec> specs = CirclePostDetailRules::tags(post);
    if (specs.isEmpty()) {
        return nullptr;
    }
    auto* row = new CharacterWrapRow(6, parent);
    row->setObjectName(QStringLiteral("detailTags"));
    for (const CirclePostTagSpec& spec : specs) {
        // A spec marked unlockBadge ignores its own text and colour. The badge is built from the
        // post's price and from canReadFull, where a missing value counts as not readable.
        if (spec.unlockBadge) {
            auto* badge = new CirclePointsUnlockBadge(post.unlockGold.value_or(0), false,
                                                      post.canReadFull == true, row);
            badge->setObjectName(QStringLiteral("detailUnlockBadge"));
            row->addWidget(badge);
        } else {
            row->addWidget(circleDetailTag(spec.text, spec.color, row));
        }
    }
    return row;
}

// Icon, text and colour all come from CirclePostDetailRules for the same post, so the three stay
// in step. The colour tints the box and the icon, while the text keeps the normal title colour to
// stay readable.
QWidget* CirclePostDetailDialogContent::_statusNoticeView(const CirclePostEntity& post, QWidget* parent) {
    const QColor color = CirclePostDetailRules::statusNoticeColor(post);
    auto* box = new DetailTintedBox(color, parent);
    box->setObjectName(QStringLiteral("detailStatusNotice"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(new CircleSvgIcon(CirclePostDetailRules::statusNoticeIcon(post), 18, color, box), 0,
                   Qt::AlignTop);
    QLabel* text = circleLabel(CirclePostDetailRules::statusNoticeText(post), 13, ThemeUtil::titleColor(),
                               QFont::Normal, box);
    text->setObjectName(QStringLiteral("statusNoticeText"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    // The edit button is offered only when the reader is the author and the status is exactly the
    // string "3". Another status shows the notice without it.
    if (_isAuthorSelf() && post.status == QStringLiteral("3")) {
        QPointer<CirclePostDetailDialogContent> self(this);
        auto* edit = new CircleMiniActionButton(
            true, QStringLiteral("assets/svgs/edit.svg"),
            [self] {
                if (self) {
                    self->_openPostEditor();
                }
            },
            QStringLiteral("重新编辑"), box);
        edit->setObjectName(QStringLiteral("statusNoticeEdit"));
        row->addWidget(edit, 0, Qt::AlignVCenter);
    }
    return box;
}

// Each count and each separator is its own widget in a wrapping row, so a narrow dialog breaks the
// line between pieces and not inside a number. The two lambdas keep the styles the same; a dot is
// added before each piece except the first.
QWidget* CirclePostDetailDialogContent::_metaLineView(const CirclePostEntity& post, QWidget* parent) {
    auto* row = new CharacterWrapRow(6, parent);
    row->setObjectName(QStringLiteral("detailMetaLine"));
    auto text = [row](const QString& t) {
        QLabel* l = circleLabel(t, 12.5, CircleStyle::secondaryTextColor(), QFont::Normal, row);
        l->setObjectName(QStringLiteral("metaText"));
        row->addWidget(l);
    };
    auto dot = [row] {
        row->addWidget(
            circleLabel(QStringLiteral("·"), 12.5, CircleStyle::mutedTextColor(), QFont::Normal, row));
    };
    text(detailFormattedCount(post.viewCount) + QStringLiteral("浏览"));
    dot();
    text(detailFormattedCount(post.commentCount) + QStringLiteral("评论"));
    dot();
    text(detailFormattedCount(post.likeCount) + QStringLiteral("赞"));
    // A topic whose name is missing or empty is left out together with its dot, so the line
    // doesn't end in a bare separator. This check also makes the later dereference of the name
    // valid.
    if (post.topic && !post.topic->name.value_or(QString()).isEmpty()) {
        dot();
        const bool hasCallback = static_cast<bool>(_fields.onTopicSelected);
        const bool dark = ThemeUtil::isDarkMode();
        const QColor tint = CircleStyle::withOpacity(CircleStyle::accentColor(), dark ? 0.18 : 0.08);
        auto* chip = new MouseHover(row);
        chip->setObjectName(QStringLiteral("detailTopicChip"));
        auto* chipRow = new QHBoxLayout(chip);
        chipRow->setContentsMargins(8, 2, 8, 2);
        QLabel* name =
            circleLabel(QStringLiteral("#") + StringUtil::boundedName(*post.topic->name), 12.5,
                        hasCallback ? CircleStyle::accentColor() : CircleStyle::secondaryTextColor(),
                        QFont::Medium, chip);
        chipRow->addWidget(name);
        chip->setAccessibleName(name->text());
        // The painter runs at paint time, long after this method has returned, so the tint is
        // captured by value. A corner radius of half the height gives a pill: a chip 20 high gets
        // a radius of 10.
        chip->setPainter([tint](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
            p.fillPath(path, tint);
        });
        // The chip reacts only if the dialog was given a topic callback and the topic has an id.
        // Otherwise it stays a plain label with no hand cursor and no tap handler.
        if (hasCallback && post.topic->id) {
            chip->setCursor(Qt::PointingHandCursor);
            chip->setProperty("reacts", true);
            QPointer<CirclePostDetailDialogContent> self(this);
            // The topic is copied for the callback, since a reference into the post would dangle
            // once _post is replaced.
            const CircleTopicEntity topic = *post.topic;
            chip->setOnTap([self, topic](QWidget*, QPoint) {
                if (self) {
                    self->_selectTopic(topic);
                }
            });
        }
        row->addWidget(chip);
    }
    return row;
}

// Returns null when the content is locked or no picture is left to show, and the caller then skips
// the gap too.
QWidget* CirclePostDetailDialogContent::_imageGridView(const CirclePostEntity& post, QWidget* parent) {
    if (_pointsContentLocked()) {
        return nullptr;
    }
    const QList<CirclePostImageEntity> images = CirclePostDetailRules::gridImages(post);
    if (images.isEmpty()) {
        return nullptr;
    }
    // The callback keeps its own copy of the list given to the grid. The tapped index therefore
    // refers to the same pictures, even if the post has changed in the meantime.
    return new CircleDetailImageGrid(
        images, [images](int index) { CircleImagePreviewDialog::show(images, index); }, parent);
}

// ---- Modules

QWidget* CirclePostDetailDialogContent::_pollView(const CirclePollEntity& poll, QWidget* parent) {
    const bool showResults = poll.voted == true;
    qint64 total = 0;
    for (const CirclePollOptionEntity& option : poll.optionList) {
        total += CirclePostDetailRules::count(option.voteCount);
    }
    // The divisor is the sum of the option counts, not totalVoteCount, which the footer shows as
    // the number of participants. Options with 3 and 1 votes give 4.0. With no votes it is 1.0, so
    // a share can be computed without dividing by zero.
    const double divisor = total > 0 ? static_cast<double>(total) : 1.0;
    QLabel* kind =
        circleDetailTag(poll.multipleChoice == true ? QStringLiteral("多选") : QStringLiteral("单选"),
                        CircleStyle::orangeAccent());
    const QString title = poll.title && !poll.title->isEmpty() ? *poll.title : QStringLiteral("投票");
    auto* module = new CircleDetailModule(title, QStringLiteral("assets/svgs/circle_poll.svg"),
                                          CircleStyle::accentColor(), kind, parent);
    module->setObjectName(QStringLiteral("detailPollModule"));
    QPointer<CirclePostDetailDialogContent> self(this);
    const bool canInteract = _canInteract();
    for (int i = 0; i < poll.optionList.size(); ++i) {
        const CirclePollOptionEntity& option = poll.optionList[i];
        // An option is marked as chosen by a local pick not yet sent, by the reader's ids from the
        // server, or by the option's own flag. An option without an id can be marked only by its
        // flag.
        const bool selected = (option.id && (_selectedPollOptionIds.contains(*option.id) ||
                                             poll.myOptionIds.contains(*option.id))) ||
                              option.selected == true;
        std::function<void()> onTap;
        // A tap handler needs an option id, because _togglePollOption and the vote request work
        // with ids alone. It is also withheld once results are shown or when the reader may not
        // interact.
        if (canInteract && !showResults && option.id) {
            const qint64 id = *option.id;
            onTap = [self, id] {
                if (self) {
                    self->_togglePollOption(id);
                }
            };
        }
        if (i > 0) {
            module->content()->addSpacing(9);
        }
        module->content()->addWidget(
            new CirclePollOptionView(option, selected, showResults, divisor, onTap, module));
    }
    module->content()->addSpacing(12);
    auto* foot = new QHBoxLayout();
    QString line = detailPlainCount(poll.totalVoteCount) + QStringLiteral("人参与");
    // The closing time is appended exactly as the server sent it, and left out if missing or
    // empty.
    if (!poll.endAt.value_or(QString()).isEmpty()) {
        line += QStringLiteral(" · 截止 ") + *poll.endAt;
    }
    auto* footText = new CircleElidedText(line, 12, QFont::Normal, CircleStyle::mutedTextColor(), 1, module);
    footText->setObjectName(QStringLiteral("pollFootText"));
    foot->addWidget(footText, 1);
    if (!showResults) {
        // The button is disabled and relabelled while _voting is set, which gives visible feedback
        // during the request. _submitPollVote checks the flag again for itself.
        auto* vote = new CircleMiniActionButton(
            canInteract && !_voting, QStringLiteral("assets/svgs/circle_ballot.svg"),
            [self] {
                if (self) {
                    ErrorZone::spawn(self->_submitPollVote());
                }
            },
            _voting ? QStringLiteral("投票中") : QStringLiteral("投票"), module);
        vote->setObjectName(QStringLiteral("pollVoteButton"));
        foot->addWidget(vote);
    }
    module->content()->addLayout(foot);
    return module;
}

QWidget* CirclePostDetailDialogContent::_redPacketView(const CircleRedPacketEntity& packet, QWidget* parent) {
    auto* module = new CircleDetailModule(QStringLiteral("积分红包"),
                                          QStringLiteral("assets/svgs/circle_red_packet.svg"),
                                          CircleStyle::redAccent(), nullptr, parent);
    module->setObjectName(QStringLiteral("detailRedPacketModule"));
    // Only available == true produces the offer; false and a missing value both read as ended.
    // With a totalCount of 10 and a perUserGold of 5, the line promises 5 points to the first 10
    // people who reply. The totals below are shown in either case.
    const QString first = packet.available == true
                              ? QStringLiteral("前") + detailPlainCount(packet.totalCount) +
                                    QStringLiteral("位回复者可获得作者发放的") +
                                    detailPlainCount(packet.perUserGold) + QStringLiteral("积分奖励")
                              : QStringLiteral("积分红包已结束");
    QLabel* line1 = circleLabel(first, 13.5, ThemeUtil::titleColor(), QFont::Medium, module);
    line1->setObjectName(QStringLiteral("redPacketLine"));
    line1->setWordWrap(true);
    module->content()->addWidget(line1);
    module->content()->addSpacing(6);
    QLabel* line2 =
        circleLabel(QStringLiteral("总计 ") + detailPlainCount(packet.totalGold) + QStringLiteral(" 积分，") +
                        detailPlainCount(packet.claimedCount) + QStringLiteral("/") +
                        detailPlainCount(packet.totalCount) + QStringLiteral(" 份已领取"),
                    12.5, CircleStyle::secondaryTextColor(), QFont::Normal, module);
    line2->setObjectName(QStringLiteral("redPacketTotals"));
    module->content()->addWidget(line2);
    return module;
}

QWidget* CirclePostDetailDialogContent::_supportAuthorView(const CirclePostEntity& post, QWidget* parent) {
    auto* module =
        new CircleDetailModule(QStringLiteral("支持作者"), QStringLiteral("assets/svgs/circle_volunteer.svg"),
                               CircleStyle::accentColor(), nullptr, parent);
    module->setObjectName(QStringLiteral("detailSupportModule"));
    QPointer<CirclePostDetailDialogContent> self(this);
    auto* row = new QHBoxLayout();
    QLabel* counts = circleLabel(detailPlainCount(post.supportUserCount) + QStringLiteral("人支持 · 累计") +
                                     detailPlainCount(post.supportCount) + QStringLiteral("积分"),
                                 13.5, CircleStyle::secondaryTextColor(), QFont::Normal, module);
    counts->setObjectName(QStringLiteral("supportCounts"));
    row->addWidget(counts, 1);
    // _supporting disables the button and changes its label while support is being processed, so a
    // second attempt can't be started from here.
    auto* support = new CircleMiniActionButton(
        _canSupportAuthor() && !_supporting, QStringLiteral("assets/svgs/gift.svg"),
        [self] {
            if (self) {
                self->_showSupportAuthorDialog();
            }
        },
        _supporting ? QStringLiteral("处理中") : QStringLiteral("支持"), module);
    support->setObjectName(QStringLiteral("supportButton"));
    row->addWidget(support);
    module->content()->addLayout(row);
    if (!post.supporterList.isEmpty()) {
        module->content()->addSpacing(12);
        auto* avatars = new CharacterWrapRow(7, module);
        avatars->setObjectName(QStringLiteral("supporterAvatars"));
        // At most 36 avatars are built, which bounds the number of widgets: 50 supporters give 36
        // and 5 give 5. The complete list is reached through the button below.
        const int shown = std::min<int>(36, static_cast<int>(post.supporterList.size()));
        for (int i = 0; i < shown; ++i) {
            const std::optional<CircleAuthorEntity>& user = post.supporterList[i].user;
            std::function<void()> onTap;
            if (user && user->id) {
                const qint64 id = *user->id;
                onTap = [self, id] {
                    if (self) {
                        self->_openUserProfile(id);
                    }
                };
            }
            avatars->addWidget(new CircleAuthorAvatar(user, 28, onTap, 1.18, avatars));
        }
        module->content()->addWidget(avatars);
    }
    // This depends on the reported count and not on supporterList, so the button can appear even
    // when the post carries no avatars. It is disabled if the post has no id.
    if (CirclePostDetailRules::count(post.supportUserCount) > 0) {
        module->content()->addSpacing(12);
        auto* list = new CircleMiniActionButton(
            post.id.has_value(), QStringLiteral("assets/svgs/circle_people.svg"),
            [self] {
                if (self) {
                    self->_showSupporterList();
                }
            },
            QStringLiteral("查看支持者"), module);
        list->setObjectName(QStringLiteral("supportersButton"));
        // The trailing stretch takes up the spare width and keeps the button at the left instead
        // of letting it fill the row.
        auto* listRow = new QHBoxLayout();
        listRow->addWidget(list);
        listRow->addStretch(1);
        module->content()->addLayout(listRow);
    }
    return module;
}

QWidget* CirclePostDetailDialogContent::_interactionSummaryView(const CirclePostEntity& post,
                                                                QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("detailSummary"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Likes and share can be tapped only on a post with an id and the status "2". Otherwise their
    // callbacks stay empty and the tiles just show numbers. Favourite and comment tiles get no
    // callback in any state.
    const bool live = post.id && post.status == QStringLiteral("2");
    QPointer<CirclePostDetailDialogContent> self(this);
    std::function<void()> likes;
    std::function<void()> share;
    if (live) {
        const qint64 id = *post.id;
        likes = [self, id] {
            if (self) {
                self->_showPostLikeUserList(id);
            }
        };
        share = [self] {
            if (self) {
                self->_sharePost();
            }
        };
    }
    // This lambda captures by reference, which is fine because it is called only inside this
    // method. The callbacks stored in the tiles capture their own copies.
    auto add = [&](const char* name, const QString& icon, const QString& label,
                   const std::optional<qint64>& count, std::function<void()> onTap) {
        auto* tile =
            new CircleSummaryTile(icon, label, CirclePostDetailRules::count(count), std::move(onTap), box);
        tile->setObjectName(QString::fromLatin1(name));
        row->addWidget(tile, 1);
    };
    add("summaryLike", QStringLiteral("assets/svgs/circle_like.svg"), QStringLiteral("点赞"), post.likeCount,
        likes);
    add("summaryFavorite", QStringLiteral("assets/svgs/circle_favorite.svg"), QStringLiteral("收藏"),
        post.favoriteCount, {});
    add("summaryComment", QStringLiteral("assets/svgs/circle_comment.svg"), QStringLiteral("评论"),
        post.commentCount, {});
    add("summaryShare", QStringLiteral("assets/svgs/circle_share.svg"), QStringLiteral("分享"),
        post.shareCount, share);
    return box;
}

// ---- Bottom bar

QWidget* CirclePostDetailDialogContent::_bottomActionButtons(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("detailActionButtons"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    QPointer<CirclePostDetailDialogContent> self(this);
    // With no post loaded, an empty entity supplies the values, so the buttons can still be built.
    // Both locals may end with the method because the callbacks capture only self.
    const CirclePostEntity empty;
    const CirclePostEntity& post = _post ? *_post : empty;
    const bool canInteract = _canInteract();
    // Comments stay enabled even when the reader can't interact, since the button only scrolls.
    // Favourite and like follow canInteract, and each has its own busy flag, so one request
    // doesn't mark the other as busy.
    auto* comments = new CircleDetailActionButton(
        true, QStringLiteral("assets/svgs/circle_comment.svg"), detailFormattedCount(post.commentCount),
        false,
        [self] {
            if (self) {
                self->_scrollToComments();
            }
        },
        false, box);
    comments->setObjectName(QStringLiteral("detailCommentButton"));
    row->addWidget(comments);
    const bool favorited = post.favorited == true;
    auto* favorite = new CircleDetailActionButton(
        canInteract,
        favorited ? QStringLiteral("assets/svgs/circle_favorite_fill.svg")
                  : QStringLiteral("assets/svgs/circle_favorite.svg"),
        favorited ? QStringLiteral("已收藏") : QStringLiteral("收藏"), _favoriting,
        [self] {
            if (self) {
                ErrorZone::spawn(self->_toggleFavorite());
            }
        },
        favorited, box);
    favorite->setObjectName(QStringLiteral("detailFavoriteButton"));
    row->addWidget(favorite);
    const bool liked = post.liked == true;
    auto* like = new CircleDetailActionButton(
        canInteract,
        liked ? QStringLiteral("assets/svgs/circle_like_fill.svg")
              : QStringLiteral("assets/svgs/circle_like.svg"),
        detailFormattedCount(post.likeCount), _liking,
        [self] {
            if (self) {
                ErrorZone::spawn(self->_toggleLike());
            }
        },
        liked, box);
    like->setObjectName(QStringLiteral("detailLikeButton"));
    row->addWidget(like);
    return box;
}

// Builds one of two layouts. If commenting is allowed, the composer sits above the buttons and the
// height is left free; otherwise a notice sits beside them in a bar of fixed height. _composerHost
// is a single long-lived widget moved between the bars, so each branch has to place it explicitly.
QWidget* CirclePostDetailDialogContent::_bottomBarView() {
    auto* bar = new DetailBarSurface(true, this);
    bar->setObjectName(QStringLiteral("detailBottomBar"));
    // Commenting needs a loaded post that the reader may interact with and that isn't closed to
    // comments. A missing commentClosed counts as open.
    const bool canComment = _canInteract() && _post && _post->commentClosed != true;
    if (canComment) {
        auto* column = new QVBoxLayout(bar);
        column->setContentsMargins(20, 12, 20, 12);
        column->setSpacing(10);
        // The comment input sits over the buttons; it grows the bar when it grows.
        _composerHost->setParent(bar);
        // Qt hides a widget when its parent changes, so visibility must be set after the move. The
        // host is shown only if it has a direct child; an empty one stays hidden and takes no
        // space in the column.
        _composerHost->setVisible(
            !_composerHost->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
        column->addWidget(_composerHost);
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(_bottomActionButtons(bar));
        column->addLayout(row);
        return bar;
    }
    // Moves the composer back to the dialog content. If it stayed a child of an earlier bar, Qt
    // would delete it along with that bar and _composerHost would dangle.
    _composerHost->setParent(this);
    _composerHost->hide();
    bar->setFixedHeight(62);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 1, 20, 0);
    row->setSpacing(12);
    // The pointer passed here is null when no post is loaded, because this branch also covers the
    // loading and empty states.
    QLabel* notice = circleLabel(CirclePostDetailRules::bottomNoticeText(_post.get()), 12.5,
                                 CircleStyle::secondaryTextColor(), QFont::Normal, bar);
    notice->setObjectName(QStringLiteral("bottomNotice"));
    notice->setContentsMargins(10, 6, 10, 6);
    // The selector matches by object name, so it must stay equal to the name set above or the
    // background disappears. HexArgb keeps the alpha of the page colour.
    notice->setStyleSheet(QStringLiteral("QLabel#bottomNotice { background: %1; border-radius: 8px; }")
                              .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
    row->addWidget(notice, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(_bottomActionButtons(bar));
    return bar;
}

// ---- Poll

void CirclePostDetailDialogContent::_togglePollOption(qint64 optionId) {
    if (!_post || !_post->poll || _post->poll->voted == true) {
        return;
    }
    if (_post->poll->multipleChoice == true) {
        if (_selectedPollOptionIds.contains(optionId)) {
            _selectedPollOptionIds.removeAll(optionId);
        } else {
            _selectedPollOptionIds.append(optionId);
        }
    } else {
        _selectedPollOptionIds = {optionId};
    }
    // The option views receive their selected state when they are constructed, so a new pick
    // becomes visible only through a rebuild.
    rebuild();
}

// Sends the picks and replaces the poll with the one in the reply. The checks run in order:
// account and login first, then whether the post allows interaction, then whether a vote is
// already under way, then whether something is picked. Each failed check returns before _voting is
// set, so there is nothing to undo.
QCoro::Task<void> CirclePostDetailDialogContent::_submitPollVote() {
    // Taken before the request and asked again after it, so a reply that no longer belongs to the
    // current account request is dropped instead of being written into the post.
    const std::function<bool()> current = _mixin->accountRequest();
    if (!current() || !_requireLogin()) {
        co_return;
    }
    if (!_canInteract() || !_post || !_post->poll) {
        bodyToast(QStringLiteral("当前帖子暂不可互动"));
        co_return;
    }
    if (_voting) {
        co_return;
    }
    if (_selectedPollOptionIds.isEmpty()) {
        bodyToast(QStringLiteral("请选择投票选项"));
        co_return;
    }
    // The content can be destroyed while the coroutine waits. This pointer lives in the
    // coroutine's own frame, so it can still be checked afterwards, when touching a member would
    // not be valid.
    QPointer<CirclePostDetailDialogContent> self(this);
    Json ids = Json::array();
    for (qint64 id : _selectedPollOptionIds) {
        ids.push_back(id);
    }
    HttpRequestArgs args;
    args.data = Json{{"postId", _fields.postId}, {"optionIds", ids}};
    // Set before the first suspension, so a second click that arrives during the request stops at
    // the _voting check above.
    setFlag(_voting, true);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::voteCirclePost(), std::move(args));
    const ResponseEntity reply = co_await std::move(requesting);
    // self is tested before anything else. If the object is gone, the coroutine must end without
    // reading a member.
    if (!self || !current()) {
        co_return;
    }
    // Stays empty if the request failed, if the data isn't an object, or if parsing throws. All
    // three cases then share the error branch below, and the old poll and picks remain, so the
    // reader can try again.
    std::optional<CirclePollEntity> poll;
    if (reply.isSuccess() && reply.data.is_object()) {
        try {
            poll = CirclePollEntity::fromJson(reply.data);
        } catch (const std::exception&) {
            poll.reset();
        }
    }
    if (poll && _post) {
        _post->poll = poll;
        _selectedPollOptionIds.clear();
        // The picks are rebuilt from what the server recorded, not from what was sent, and
        // repeated ids are dropped: 3, 3, 5 becomes 3, 5.
        for (qint64 id : poll->myOptionIds) {
            if (!_selectedPollOptionIds.contains(id)) {
                _selectedPollOptionIds.append(id);
            }
        }
        bodyToast(QStringLiteral("投票成功"));
        // Called after both the poll and the picks are updated, so whoever reacts to the change
        // sees the finished state.
        _notifyPostChanged();
    } else {
        // A reply can report success and still carry no usable poll. If its message is blank, a
        // format error is shown in its place, so the toast isn't empty; otherwise the server's
        // message is used.
        bodyToast(reply.isSuccess() && reply.message.trimmed().isEmpty()
                      ? QStringLiteral("服务器响应格式异常")
                      : reply.message);
    }
    // The toast and the change notification above run other code, so the pointer is checked again
    // before the flag is cleared. Clearing it on success and on failure alike makes the vote
    // button usable again wherever it is still shown.
    if (self) {
        setFlag(_voting, false);
    }
}
