/*
 * Builds the invitation window: a fixed top bar and, under it, a body with tabs for the user's own
 * code, the invited users and the reward stages. The body is never patched: code changes the
 * members and calls rebuild, which makes a new body from them. The requests share one pattern:
 * test and set a busy flag, rebuild, await the reply, check that the widget still exists, clear
 * the flag, store the result and rebuild. Loading, binding and claiming all replace the same home
 * record, while the invited users are paged separately.
 */
#include "pages/main/dialogs/invite_dialog.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "pages/learning/widgets/learning_style.h"
#include "pages/main/dialogs/invite_poster_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "services/points/invite_format.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"
#include "widget/user_decoration_views.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr QRgb idBlue = 0xFF0099FF;
constexpr QRgb idOrange = 0xFFFFA33A;
constexpr QRgb idGreen = 0xFF18A67A;
// Margin in pixels left around the card for its shadow. The fixed size, the layout margins and
// paintEvent all use it and have to agree.
constexpr int idShadow = 12;

// Treats a missing string as empty, so callers need only one isEmpty test for both cases.
QString idText(const std::optional<QString>& s) {
    return s.value_or(QString());
}

// A card of the pages: container colour, separator border, radius 8.
QWidget* idCard(QVBoxLayout** col, QWidget* parent) {
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("inviteCard"));
    // The selector goes by object name, which keeps the border and fill off the widgets inside the
    // card.
    card->setStyleSheet(
        QStringLiteral("QWidget#inviteCard{background:%1;border:1px solid %2;border-radius:8px;}")
            .arg(ThemeUtil::containerColor().name(QColor::HexArgb),
                 ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
    auto* l = new QVBoxLayout(card);
    l->setContentsMargins(16, 14, 16, 14);
    l->setSpacing(10);
    *col = l;
    return card;
}

// A filled button of the invitation's look: title colour, or 0xFFD4DAE0 without an action.
class IdFilledButton : public PointsButton {
public:
    IdFilledButton(const QString& text, const QString& icon, std::function<void()> onTap, int width,
                   QWidget* parent)
        : PointsButton(text, PointsButtonLook::filled, std::move(onTap), QSize(width, 36), parent) {
        setIconAsset(icon);
    }
};

MouseHover* idIconButton(const QString& name, const QString& asset, std::function<void()> onTap,
                         QWidget* parent) {
    auto* b = new MouseHover(parent);
    // The label picks the object name: the refresh label gives inviteRefresh and any other label
    // gives inviteClose, so a third kind of button would need its own case here.
    b->setObjectName(name == QStringLiteral("刷新") ? QStringLiteral("inviteRefresh")
                                                    : QStringLiteral("inviteClose"));
    b->setAccessibleName(name);
    b->setFixedSize(34, 34);
    b->setCursor(Qt::PointingHandCursor);
    b->setPainter([asset](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(LearningStyle::hoverColor());
            p.drawRoundedRect(r, 6, 6);
        }
        // Rendered during painting, so the icon takes the current title colour and the pixel ratio
        // of the screen it is drawn on.
        const QImage icon = SvgAssetWidget::render(asset, QSizeF(14, 14), ThemeUtil::titleColor(),
                                                   p.device()->devicePixelRatioF());
        // Centres the 14 px icon: in the 34 px button the offset is (34 - 14) / 2 = 10 on both
        // axes.
        p.drawImage(QPointF((r.width() - 14) / 2.0, (r.height() - 14) / 2.0), icon);
    });
    b->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return b;
}

class IdProgressBar : public QWidget {
public:
    // The clamp keeps the fill inside the track when a fraction falls outside 0 to 1. At 0.25 on a
    // bar 200 px wide, the fill is 50 px.
    IdProgressBar(double value, QRgb color, QWidget* parent)
        : QWidget(parent), _value(std::clamp(value, 0.0, 1.0)), _color(color) {
        setFixedHeight(6);
        setObjectName(QStringLiteral("stageProgress"));
    }
    double value() const { return _value; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::containerSeparatorColor());
        p.drawRoundedRect(rect(), 3, 3);
        if (_value > 0) {
            p.setBrush(QColor::fromRgba(_color));
            p.drawRoundedRect(QRectF(0, 0, width() * _value, height()), 3, 3);
        }
    }

private:
    double _value;
    QRgb _color;
};
} // namespace

// One function shared by the whole program, returned by reference so that other code can assign
// it. Until that happens it is empty, and tapping an invited user shows a toast instead.
std::function<void(qint64)>& InviteDialogContent::profileOpener() {
    static std::function<void(qint64)> opener;
    return opener;
}

InviteDialogContent::InviteDialogContent(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inviteDialogContent"));
    const QSize window = OverlayManager::instance().windowSize();
    // The card takes 88% of the window up to a cap, and the shadow margin is added afterwards. A
    // 1000 x 500 window gives a card of 820 x 440 and a widget of 844 x 464.
    const int w = std::min(820, int(0.88 * window.width()));
    const int h = std::min(640, int(0.88 * window.height()));
    setFixedSize(w + 2 * idShadow, h + 2 * idShadow);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(idShadow, idShadow, idShadow, idShadow);
    outer->setSpacing(0);
    auto* top = new QWidget(this);
    top->setFixedHeight(54);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(20, 0, 12, 0);
    topRow->setSpacing(8);
    topRow->addWidget(
        new SvgAssetWidget(QStringLiteral("assets/svgs/gift.svg"), 18, QColor::fromRgba(idBlue), top));
    topRow->addWidget(
        pointsLabel(QStringLiteral("邀请有礼"), 16, ThemeUtil::titleColor, QFont::DemiBold, top));
    topRow->addStretch(1);
    // The stored callbacks hold this guarded pointer, so one that runs after the content is
    // destroyed does nothing.
    QPointer<InviteDialogContent> self(this);
    topRow->addWidget(idIconButton(
        QStringLiteral("刷新"), QStringLiteral("assets/svgs/refresh.svg"),
        [self] {
            if (self)
                ErrorZone::spawn(self->_refreshAll());
        },
        top));
    // Closes by tag, so this has to be the same tag that InviteDialog::show passes when it opens
    // the dialog.
    topRow->addWidget(idIconButton(
        QStringLiteral("关闭"), QStringLiteral("assets/svgs/close.svg"),
        [] { OverlayManager::instance().close(QString::fromLatin1(InviteDialog::tag)); }, top));
    outer->addWidget(top);
    outer->addWidget(new DialogSeparatorLine(this));

    CenteredSingleLineTextField::Options o;
    o.hintText = QStringLiteral("输入对方邀请码");
    o.height = 40;
    o.fontSize = 14;
    o.textColor = ThemeUtil::titleColor();
    o.hintColor = ThemeUtil::placeholderColor();
    o.cursorColor = ThemeUtil::titleColor();
    o.background = ThemeUtil::pageBgColor();
    o.cornerRadius = 6;
    // Has to exist before the first rebuild, which reparents it without a null check. It stays
    // hidden until codePage places it in a card.
    _codeField = new CenteredSingleLineTextField(o, this);
    _codeField->setObjectName(QStringLiteral("inviteCodeField"));
    _codeField->hide();
    QLineEdit* edit = _codeField->edit();
    edit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    // Calling setText fires textChanged again; that second run stops at the equality test once the
    // filter has nothing more to remove. The cursor moves back by the number of characters
    // dropped: with one of four removed and the cursor at 3, it ends at 2.
    connect(edit, &QLineEdit::textChanged, this, [edit](const QString& text) {
        const QString kept = inviteCodeInput(text);
        if (kept == text)
            return;
        const int cursor = edit->cursorPosition() - int(text.size() - kept.size());
        edit->setText(kept);
        edit->setCursorPosition(std::clamp(cursor, 0, int(kept.size())));
    });
    // Enter does the same as the submit button. The field stays editable during a submit, so the
    // busy flag in _bindInviteCode is what stops a second request.
    connect(edit, &QLineEdit::returnPressed, this, [self] {
        if (self)
            ErrorZone::spawn(self->_bindInviteCode());
    });
    // The pages write theme colours into style sheets and images of the moment, so following the
    // theme goes through a full rebuild.
    ThemeUtil::follow(this, [this] { rebuild(); });
    ErrorZone::spawn(_loadHome());
    ErrorZone::spawn(_loadInvitees(true));
}

QLineEdit* InviteDialogContent::codeEdit() const {
    return _codeField->edit();
}

void InviteDialogContent::paintEvent(QPaintEvent*) {
    pointsPaintCard(this, idShadow, QColor(0, 0, 0, 51), 24, 0);
}

// Searches the current body rather than the whole widget, because a replaced body remains a child
// until its deferred deletion runs. Visibility is judged relative to the body, so the result does
// not depend on the window being on screen.
QList<PointsButton*> InviteDialogContent::buttons(const QString& text) const {
    QList<PointsButton*> out;
    if (!_body)
        return out;
    for (PointsButton* b : _body->findChildren<PointsButton*>()) {
        if (b->text() == text && b->isVisibleTo(_body))
            out << b;
    }
    return out;
}

// Sends no request: the constructor has already started both loads, and each page draws whatever
// the members hold.
void InviteDialogContent::selectTab(int index) {
    _tab = std::clamp(index, 0, 2);
    rebuild();
}

void InviteDialogContent::rebuild() {
    auto* outer = static_cast<QVBoxLayout*>(layout());
    // The input outlives the pages: it keeps its text and focus across rebuilds.
    _codeField->setParent(this);
    // The field may be a child of a card in the old body, and deleting that body would delete the
    // field too. So it has to be taken back before the body goes; only codePage shows it again.
    _codeField->hide();
    if (_body) {
        outer->removeWidget(_body);
        _body->hide();
        // Deletion is deferred because rebuild is often called from a tap on a tab or button
        // inside this very body, and that widget has to survive until its handler returns.
        _body->deleteLater();
    }
    QVBoxLayout* col = nullptr;
    QWidget* body = pointsColumn(&col, 0, this);
    // The spinner fills the body only while there is no record to show. A refresh with a record in
    // hand keeps the tabs and pages visible, and a failed first load shows the tabs as well.
    if (_homeLoading && !_home) {
        col->addWidget(pointsSpinner(body), 1);
    } else {
        auto* bar = new QWidget(body);
        bar->setFixedHeight(44);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(24);
        const QStringList names{QStringLiteral("邀请码"), QStringLiteral("邀请用户"), QStringLiteral("奖励")};
        for (int i = 0; i < names.size(); ++i) {
            auto* tab = new MouseHover(bar);
            tab->setObjectName(QStringLiteral("inviteTab-%1").arg(i));
            tab->setAccessibleName(names[i]);
            QFont f = font();
            f.setPixelSize(14);
            f.setWeight(QFont::DemiBold);
            // Measured in the bold weight of the selected state, though an unselected tab paints
            // in normal weight, so selection does not shift its neighbours. The same width sets
            // the length of the underline.
            const int textWidth = QFontMetrics(f).horizontalAdvance(names[i]);
            tab->setFixedSize(textWidth + 4, 44);
            tab->setCursor(Qt::PointingHandCursor);
            tab->setPainter([this, i, name = names[i], textWidth](QPainter& p, const QRect& r, bool) {
                const bool selected = _tab == i;
                QFont tabFont = p.font();
                tabFont.setPixelSize(14);
                tabFont.setWeight(selected ? QFont::DemiBold : QFont::Normal);
                p.setFont(tabFont);
                p.setPen(selected ? ThemeUtil::titleColor() : pointsSecondaryTextColor());
                p.drawText(r, Qt::AlignCenter, name);
                if (selected)
                    p.fillRect(QRect((r.width() - textWidth) / 2, r.height() - 3, textWidth, 3),
                               QColor::fromRgba(idBlue));
            });
            tab->setOnTap([this, i](QWidget*, QPoint) { selectTab(i); });
            row->addWidget(tab);
        }
        row->addStretch(1);
        col->addWidget(bar);
        // Only the selected page is built, and it has no parent yet.
        QWidget* page = _tab == 0 ? codePage() : _tab == 1 ? inviteesPage() : rewardsPage();
        auto* holder = new QWidget(body);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(20, 12, 20, 16);
        holderLayout->setSpacing(12);
        // From here the holder owns the page, so the page is deleted along with the body.
        page->setParent(holder);
        holderLayout->addWidget(page);
        // Takes up the spare height, so a short page stays at the top instead of spreading out.
        holderLayout->addStretch(1);
        col->addWidget(pointsScroll(holder, body), 1);
    }
    // The top bar and separator were added once in the constructor and stay in the layout, so the
    // new body lands below them and gets the remaining height.
    outer->addWidget(body, 1);
    body->show();
    _body = body;
}

QWidget* InviteDialogContent::codePage() {
    QVBoxLayout* col = nullptr;
    QWidget* page = pointsColumn(&col, 12, nullptr);
    QPointer<InviteDialogContent> self(this);
    // Before the first record arrives a default one is used, so the counts and the code can be
    // drawn without null checks. Further down _home itself is tested, because there a missing
    // record has to be told apart.
    const InviteHomeEntity home = _home.value_or(InviteHomeEntity());
    // 1. the three counts
    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(12);
    const struct {
        QString caption;
        QString value;
        QRgb color;
    } cells[] = {{QStringLiteral("已邀请"),
                  QString::number(home.invitedCount.value_or(0)) + QStringLiteral(" 人"), idBlue},
                 {QStringLiteral("待领取奖励"),
                  QString::number(inviteClaimableCount(home.rewardStages)) + QStringLiteral(" 项"), idOrange},
                 {QStringLiteral("奖励阶段"),
                  QString::number(home.rewardStages.size()) + QStringLiteral(" 个"), idGreen}};
    for (const auto& cell : cells) {
        QVBoxLayout* cardCol = nullptr;
        QWidget* card = idCard(&cardCol, page);
        card->setFixedHeight(76);
        // The colour callback keeps its own copy of the value, since the cells end with this
        // method while the label lives on.
        QLabel* value = pointsLabel(
            cell.value, 22, [c = cell.color] { return QColor::fromRgba(c); }, QFont::Bold, card);
        value->setObjectName(QStringLiteral("inviteMetric"));
        cardCol->addWidget(value);
        cardCol->addWidget(pointsLabel(cell.caption, 12, pointsSecondaryTextColor, QFont::Normal, card));
        metrics->addWidget(card, 1);
    }
    col->addLayout(metrics);
    // 2. my code
    QVBoxLayout* mine = nullptr;
    QWidget* mineCard = idCard(&mine, page);
    mine->addWidget(
        pointsLabel(QStringLiteral("我的邀请码"), 14, ThemeUtil::titleColor, QFont::DemiBold, mineCard));
    auto* codeBox = new QWidget(mineCard);
    codeBox->setObjectName(QStringLiteral("inviteCodeBox"));
    codeBox->setFixedHeight(76);
    codeBox->setStyleSheet(QStringLiteral("QWidget#inviteCodeBox{background:%1;border-radius:8px;}")
                               .arg(ThemeUtil::pageBgColor().name(QColor::HexArgb)));
    auto* codeRow = new QHBoxLayout(codeBox);
    codeRow->setContentsMargins(16, 0, 16, 0);
    const QString code = idText(home.inviteCode);
    // The dash is for display only: _copyInviteCode reads the record and copies nothing when the
    // code is empty.
    QLabel* codeLabel = pointsLabel(code.isEmpty() ? QStringLiteral("-") : code, 34, ThemeUtil::titleColor,
                                    QFont::Bold, codeBox);
    codeLabel->setObjectName(QStringLiteral("inviteCodeText"));
    QFont cf = codeLabel->font();
    cf.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    codeLabel->setFont(cf);
    codeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeRow->addWidget(codeLabel, 1);
    codeRow->addWidget(new IdFilledButton(
        QStringLiteral("复制邀请码"), QStringLiteral("assets/svgs/copy.svg"),
        [self] {
            if (self)
                self->_copyInviteCode();
        },
        120, codeBox));
    codeRow->addWidget(new IdFilledButton(
        QStringLiteral("生成图片"), QStringLiteral("assets/svgs/image_outline.svg"),
        [self] {
            if (self)
                self->_showPoster();
        },
        110, codeBox));
    mine->addWidget(codeBox);
    QLabel* note =
        pointsLabel(QStringLiteral("好友安装并登录后，在邀请页填写你的邀请码，即会计入你的邀请人数。"), 12,
                    pointsSecondaryTextColor, QFont::Normal, mineCard);
    note->setWordWrap(true);
    mine->addWidget(note);
    auto* copyLink = new PointsButton(
        QStringLiteral("复制邀请链接"), PointsButtonLook::outlined,
        [self] {
            if (self)
                self->_copyInviteLink();
        },
        QSize(120, 34), mineCard);
    mine->addWidget(copyLink, 0, Qt::AlignLeft);
    col->addWidget(mineCard);
    // 3. bind, or the inviter
    QVBoxLayout* third = nullptr;
    QWidget* thirdCard = idCard(&third, page);
    // The flag is optional, and comparing it with true makes a missing flag count as not allowed,
    // which leads to the inviter branch.
    if (_home && _home->canBindInviteCode == true) {
        third->addWidget(pointsLabel(QStringLiteral("填写邀请人的邀请码"), 14, ThemeUtil::titleColor,
                                     QFont::DemiBold, thirdCard));
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // Borrows the long-lived field for this card, which keeps the typed text across rebuilds.
        // The next rebuild takes it back before the card is deleted.
        _codeField->setParent(thirdCard);
        _codeField->show();
        row->addWidget(_codeField, 1);
        // While a submit is running the button gets an empty function, which leaves it without an
        // action, and a label that says so.
        row->addWidget(new IdFilledButton(_binding ? QStringLiteral("提交中") : QStringLiteral("提交"), QStringLiteral("assets/svgs/check.svg"),
                                          _binding ? std::function<void()>() : [self] {
                                              if (self) ErrorZone::spawn(self->_bindInviteCode());
                                          }, 96, thirdCard));
        third->addLayout(row);
        QLabel* bindNote = pointsLabel(
            QStringLiteral("每个账号只能填写一次。填写后会成为对方的被邀请用户，后续不可自行修改。"), 12,
            pointsSecondaryTextColor, QFont::Normal, thirdCard);
        bindNote->setWordWrap(true);
        third->addWidget(bindNote);
    } else {
        third->addWidget(
            pointsLabel(QStringLiteral("我的邀请人"), 14, ThemeUtil::titleColor, QFont::DemiBold, thirdCard));
        if (_home && _home->inviter) {
            const InviteUserEntity& inviter = *_home->inviter;
            auto* row = new QHBoxLayout;
            row->setSpacing(10);
            AvatarWithFrameOptions ao;
            ao.avatarUrl = inviter.avatar;
            // A missing availability flag counts as displayable; only an explicit false turns the
            // picture off.
            ao.avatarDisplayable = inviter.avatarAvailable.value_or(true);
            ao.avatarFrame = inviter.avatarFrame();
            ao.size = 42;
            ao.frameScale = 1.18;
            row->addWidget(new AvatarWithFrame(ao, thirdCard));
            QVBoxLayout* texts = nullptr;
            QWidget* textBox = pointsColumn(&texts, 2, thirdCard);
            const QString nick = idText(inviter.nick);
            // An absent and an empty nickname both fall back to the general name.
            auto* name = new UserNickname(nick.isEmpty() ? QStringLiteral("Tavlio用户") : nick, QString(),
                                          std::nullopt, std::nullopt, textBox);
            name->setObjectName(QStringLiteral("inviterNick"));
            texts->addWidget(name);
            texts->addWidget(pointsLabel(QStringLiteral("绑定时间 ") + inviteTimeText(inviter.bindAt), 12,
                                         pointsSecondaryTextColor, QFont::Normal, textBox));
            row->addWidget(textBox, 1);
            third->addLayout(row);
        } else {
            // Without a home record nothing is known of a binding: say why, not that one exists.
            const QString text = _home || _homeError.isEmpty()
                                     ? QStringLiteral("已填写过邀请码，当前邀请关系已由后台处理。")
                                     : _homeError + QStringLiteral("，请点击“刷新”重试");
            QLabel* none = pointsLabel(text, 13, pointsSecondaryTextColor, QFont::Normal, thirdCard);
            none->setObjectName(QStringLiteral("inviterNone"));
            none->setWordWrap(true);
            third->addWidget(none);
        }
    }
    col->addWidget(thirdCard);
    return page;
}

QWidget* InviteDialogContent::inviteesPage() {
    QVBoxLayout* col = nullptr;
    QWidget* page = pointsColumn(&col, 10, nullptr);
    if (_invitees.isEmpty()) {
        // A spinner appears only when there are no rows yet. During a refresh the old rows stay
        // until the new page has arrived.
        if (_inviteesLoading)
            col->addWidget(pointsSpinner(page));
        else
            col->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无邀请用户"), page));
        return page;
    }
    for (const InviteUserEntity& user : _invitees) {
        QVBoxLayout* cardCol = nullptr;
        QWidget* card = idCard(&cardCol, page);
        card->setObjectName(QStringLiteral("inviteCard"));
        card->setFixedHeight(62);
        cardCol->setContentsMargins(14, 0, 14, 0);
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        // A missing id becomes 0 and fails the test for 1 or more below, so such a row gets no
        // hand cursor, hover colour or tap action.
        const qint64 id = user.userId.value_or(0);
        auto* who = new MouseHover(card);
        who->setObjectName(QStringLiteral("inviteeProfile"));
        auto* whoRow = new QHBoxLayout(who);
        whoRow->setContentsMargins(0, 0, 0, 0);
        whoRow->setSpacing(10);
        AvatarWithFrameOptions ao;
        ao.avatarUrl = user.avatar;
        ao.avatarDisplayable = user.avatarAvailable.value_or(true);
        ao.avatarFrame = user.avatarFrame();
        ao.size = 38;
        ao.frameScale = 1.18;
        whoRow->addWidget(new AvatarWithFrame(ao, who));
        const QString nick = idText(user.nick);
        auto* name = new UserNickname(nick.isEmpty() ? QStringLiteral("Tavlio用户") : nick, QString(),
                                      std::nullopt, std::nullopt, who);
        name->setObjectName(QStringLiteral("inviteeNick"));
        whoRow->addWidget(name);
        if (id >= 1) {
            who->setCursor(Qt::PointingHandCursor);
            // Passing the label as the context ends the connection when the label is destroyed, so
            // the captured pointer is not used after that.
            connect(who, &MouseHover::hoveringChanged, name, [name](bool hovering) {
                name->setColor(hovering ? QColor::fromRgba(idBlue) : ThemeUtil::titleColor());
            });
            // The opener is looked up at the moment of the tap, so one assigned after the rows
            // were built still works for them.
            who->setOnTap([id](QWidget*, QPoint) {
                if (profileOpener())
                    profileOpener()(id);
                else
                    HUDUtil::showToast(QStringLiteral("用户主页暂不可用"));
            });
        }
        row->addWidget(who);
        row->addStretch(1);
        QLabel* time =
            pointsLabel(inviteTimeText(user.bindAt), 12, pointsSecondaryTextColor, QFont::Normal, card);
        time->setObjectName(QStringLiteral("inviteeTime"));
        row->addWidget(time);
        cardCol->addLayout(row);
        col->addWidget(card);
    }
    // With page 1 of 3 loaded the button is shown; at 3 of 3 a small gap takes its place. Both
    // numbers are 0 or as last reported by the server, never counted from the rows.
    if (_currentPage < _totalPages) {
        QPointer<InviteDialogContent> self(this);
        // During a load the button has no action, so repeated taps cannot ask for the same page
        // again.
        auto* more = new PointsButton(_inviteesLoading ? QStringLiteral("加载中") : QStringLiteral("加载更多"), PointsButtonLook::outlined,
                                      _inviteesLoading ? std::function<void()>() : [self] {
                                          if (self) ErrorZone::spawn(self->_loadInvitees(false));
                                      }, QSize(120, 34), page);
        col->addWidget(more, 0, Qt::AlignHCenter);
    } else {
        col->addSpacing(6);
    }
    return page;
}

QWidget* InviteDialogContent::rewardsPage() {
    QVBoxLayout* col = nullptr;
    QWidget* page = pointsColumn(&col, 10, nullptr);
    // A record that has not loaded and a record without stages get the same placeholder.
    if (!_home || _home->rewardStages.isEmpty()) {
        col->addWidget(new EmptyDataPlaceholder(QStringLiteral("暂无邀请奖励"), page));
        return page;
    }
    QLabel* intro =
        pointsLabel(QStringLiteral("当前已邀请 ") + QString::number(_home->invitedCount.value_or(0)) +
                        QStringLiteral(" 人，达到阶段门槛后可手动领取一次积分奖励。"),
                    13, pointsSecondaryTextColor, QFont::Normal, page);
    intro->setWordWrap(true);
    col->addWidget(intro);
    QPointer<InviteDialogContent> self(this);
    for (const InviteRewardStageEntity& stage : _home->rewardStages) {
        QVBoxLayout* cardCol = nullptr;
        QWidget* card = idCard(&cardCol, page);
        card->setObjectName(QStringLiteral("stageCard"));
        auto* head = new QHBoxLayout;
        const QString name = idText(stage.stageName);
        head->addWidget(pointsLabel(name.isEmpty() ? QStringLiteral("邀请奖励") : name, 15,
                                    ThemeUtil::titleColor, QFont::DemiBold, card));
        const QRgb chipRgb = inviteStatusChipColor(stage);
        QColor chipBack = QColor::fromRgba(chipRgb);
        // The chip's background is its text colour made mostly transparent, a little stronger in
        // dark mode. The alpha has to be set before the colour is written to the style sheet as
        // ARGB.
        chipBack.setAlphaF(ThemeUtil::isDarkMode() ? 0.16 : 0.10);
        QLabel* chip = pointsLabel(
            inviteStatusChipText(stage), 11, [chipRgb] { return QColor::fromRgba(chipRgb); }, QFont::Medium,
            card);
        chip->setObjectName(QStringLiteral("stageChip"));
        chip->setContentsMargins(8, 2, 8, 2);
        chip->setStyleSheet(QStringLiteral("QLabel#stageChip{background:%1;border-radius:4px;}")
                                .arg(chipBack.name(QColor::HexArgb)));
        head->addWidget(chip);
        head->addStretch(1);
        cardCol->addLayout(head);
        cardCol->addWidget(
            pointsLabel(inviteStageDescription(stage), 12, pointsSecondaryTextColor, QFont::Normal, card));
        // The bar and the text below it read the same progress value, so they cannot disagree.
        const InviteStageProgress progress = inviteStageProgress(stage, _home->invitedCount);
        // Green marks a stage that can be claimed or already has been; a stage still in progress
        // is blue.
        const bool green = inviteStageClaimable(stage) || stage.isClaimed();
        cardCol->addWidget(new IdProgressBar(progress.fraction(), green ? idGreen : idBlue, card));
        auto* foot = new QHBoxLayout;
        foot->addStretch(1);
        QLabel* progressText =
            pointsLabel(QStringLiteral("进度 %1/%2").arg(progress.done).arg(progress.required), 12,
                        pointsSecondaryTextColor, QFont::Normal, card);
        progressText->setObjectName(QStringLiteral("stageProgressText"));
        foot->addWidget(progressText);
        // Stays empty when the stage cannot be claimed or a claim is running, which leaves the
        // button without an action. The flag is shared, so claiming one stage disables the buttons
        // of the others too.
        std::function<void()> claim;
        if (inviteStageClaimable(stage) && !_claiming) {
            // The stage is captured by value because _home, which owns the list being walked, can
            // be replaced while the button still exists.
            claim = [self, stage] {
                if (self)
                    ErrorZone::spawn(self->_claimReward(stage));
            };
        }
        auto* button = new IdFilledButton(inviteRewardButtonText(stage, _claiming),
                                          QStringLiteral("assets/svgs/gift.svg"), claim, 96, card);
        button->setObjectName(QStringLiteral("stageClaim"));
        foot->addWidget(button);
        cardCol->addLayout(foot);
        col->addWidget(card);
    }
    return page;
}

QCoro::Task<void> InviteDialogContent::_loadHome() {
    // A refresh tapped while a load is running is dropped here rather than queued.
    if (_homeLoading)
        co_return;
    _homeLoading = true;
    rebuild();
    QPointer<InviteDialogContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getInviteHome());
    const ResponseEntity reply = co_await std::move(requesting);
    // Closing the dialog during the request destroys the widget, so no member may be touched
    // before this test.
    if (!self)
        co_return;
    // Has to be cleared before the rebuild below, which would otherwise draw the spinner again
    // when no record exists.
    _homeLoading = false;
    // A failure leaves any earlier record in place, so the pages keep their content; the stored
    // text is shown only when there is no record at all.
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
        _homeError = reply.message.isEmpty() ? QStringLiteral("邀请信息加载失败") : reply.message;
    } else if (reply.data.is_object()) {
        _home = InviteHomeEntity::fromJson(reply.data);
        _homeError.clear();
    }
    rebuild();
}

QCoro::Task<void> InviteDialogContent::_loadInvitees(bool refresh) {
    // Refreshing and loading more share this flag, so the two cannot mix their rows; whichever is
    // asked for second is ignored.
    if (_inviteesLoading)
        co_return;
    _inviteesLoading = true;
    rebuild();
    // With page 2 as the last one loaded, loading more asks for page 3, while a refresh asks for
    // page 1.
    const qint64 page = refresh ? 1 : _currentPage + 1;
    HttpRequestArgs args;
    args.data = Json{{"page", page}, {"pageSize", 20}, {"order", "DESC"}};
    QPointer<InviteDialogContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getInviteeList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self)
        co_return;
    _inviteesLoading = false;
    // Without a usable page nothing here changes, so the rows stay and the next tap on load more
    // asks for the same page again.
    if (std::optional<PageEntity> p = learningDialogReplyPage(reply)) {
        // The old rows are dropped only once their replacement is in hand.
        if (refresh)
            _invitees.clear();
        _invitees << learningDialogRecords<InviteUserEntity>(p->list);
        _currentPage = p->currentPage;
        _totalPages = p->totalPage;
    }
    rebuild();
}

QCoro::Task<void> InviteDialogContent::_refreshAll() {
    // A QCoro task starts running when it is called, so both requests are under way before the
    // first await and neither waits for the other.
    QCoro::Task<void> home = _loadHome();
    QCoro::Task<void> invitees = _loadInvitees(true);
    co_await std::move(home);
    co_await std::move(invitees);
}

QCoro::Task<void> InviteDialogContent::_bindInviteCode() {
    // Covers both ways in, the button and the Enter key.
    if (_binding)
        co_return;
    // Read before the rebuild and sent without outer spaces and in upper case, so " ab12 " goes
    // out as "AB12".
    const QString code = _codeField->edit()->text().trimmed().toUpper();
    if (code.isEmpty()) {
        HUDUtil::showToast(QStringLiteral("请输入邀请码"));
        co_return;
    }
    _codeField->edit()->clearFocus();
    _binding = true;
    rebuild();
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("提交中");
    HUDUtil::showLoading(loading);
    HttpRequestArgs args;
    args.data = Json{{"inviteCode", JsonUtil::s(code)}};
    QPointer<InviteDialogContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::bindInviteCode(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self) {
        // The loading display does not belong to this widget, so it has to be dismissed even when
        // the dialog is gone, or it would stay up.
        HUDUtil::dismiss();
        co_return;
    }
    _binding = false;
    HUDUtil::dismiss();
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
    } else {
        // Cleared only on success; after a failure the text stays so that it can be corrected.
        _codeField->edit()->clear();
        // When the reply carries a record, the rebuild below uses it to choose between the input
        // form and the inviter.
        if (reply.data.is_object())
            _home = InviteHomeEntity::fromJson(reply.data);
        HUDUtil::showToast(QStringLiteral("填写成功"));
    }
    rebuild();
}

// The stage is taken by value so that the coroutine keeps its own copy. A reference into the
// button's callback or the home record could dangle, since both can be replaced during the await.
QCoro::Task<void> InviteDialogContent::_claimReward(InviteRewardStageEntity stage) {
    // A stage without a code is skipped silently, because the code is all the request sends to
    // name it. The test also makes the dereference of stageCode below valid.
    if (_claiming || idText(stage.stageCode).isEmpty())
        co_return;
    _claiming = true;
    rebuild();
    HUDLoadingArgs loading;
    loading.msg = QStringLiteral("领取中");
    HUDUtil::showLoading(loading);
    HttpRequestArgs args;
    args.data = Json{{"stageCode", JsonUtil::s(*stage.stageCode)}};
    QPointer<InviteDialogContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::claimInviteReward(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self) {
        HUDUtil::dismiss();
        co_return;
    }
    _claiming = false;
    HUDUtil::dismiss();
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
    } else {
        if (reply.data.is_object())
            _home = InviteHomeEntity::fromJson(reply.data);
        // The account update runs as a task of its own, so the toast and rebuild do not wait for
        // it and it can finish after the dialog closes. The lambda must stay without captures: it
        // is a temporary that ends with this statement, and a coroutine that resumes later would
        // read captures that no longer exist.
        ErrorZone::spawn([]() -> QCoro::Task<void> {
            QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
            co_await std::move(updating);
            // Fired after the update has ended, so listeners do not run before it. The update's
            // result is not examined, so the event is also sent when it returns a message.
            eventBus().fire(UserInfoUpdatedEvent{});
        }());
        HUDUtil::showToast(QStringLiteral("领取成功"));
    }
    rebuild();
}

void InviteDialogContent::_copyInviteCode() {
    // With no record or an empty code this returns without a toast, and the clipboard keeps what
    // it had.
    const QString code = _home ? idText(_home->inviteCode) : QString();
    if (code.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(code);
    HUDUtil::showToast(QStringLiteral("已复制邀请码"));
}

void InviteDialogContent::_copyInviteLink() {
    const QString url = _home ? idText(_home->inviteUrl) : QString();
    if (url.isEmpty())
        return;
    // Copies the text that inviteShareText makes from the link, not the bare record field.
    QGuiApplication::clipboard()->setText(inviteShareText(url));
    HUDUtil::showToast(QStringLiteral("已复制邀请链接"));
}

void InviteDialogContent::_showPoster() {
    // The poster is made from the record, so a tap before the first successful load does nothing.
    if (_home)
        ErrorZone::spawn(InvitePosterDialog::show(*_home));
}

void InviteDialog::show() {
    // The tag given here is the one the close button uses to find this dialog.
    showPointsDialog([] { return new InviteDialogContent(); }, QString::fromLatin1(tag), 0.34, true);
}
