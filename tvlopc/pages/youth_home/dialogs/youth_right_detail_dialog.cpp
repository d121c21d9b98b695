/*
 * Shows one right and, on request, the credential used to redeem it. _load fetches the detail and
 * _loadCredential the credential; each has its own generation counter, and an answer is dropped if
 * its counter moved while it was awaited. The credential is held only in memory and is cleared on
 * blur, hiding, sign-out or close, after which the next activation reloads the detail silently.
 * State changes reach the screen through rebuild, which replaces the body, so callers set their
 * fields first and rebuild last.
 */
#include "pages/youth_home/dialogs/youth_right_detail_dialog.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/youth_home/dialogs/youth_registration_result_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/youth_home/widgets/youth_common_widgets.h"
#include "pages/youth_home/widgets/youth_qr_code.h"
#include "platform/overlay/overlay_manager.h"
#include "services/youth/youth_home_repository.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A bordered section: its title, then the rows with a divider between each two.
QWidget* yrdtSection(const QString& title, const QList<QWidget*>& rows) {
    auto* panel = new YouthPanel();
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(16, 14, 16, 6);
    col->setSpacing(0);
    col->addWidget(new YouthSectionTitle(title, nullptr, panel));
    col->addSpacing(9);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) col->addWidget(new YouthDivider(panel));
        // The rows arrive without a parent; from here the panel owns them and deletes them with
        // itself.
        rows[i]->setParent(panel);
        col->addWidget(rows[i]);
    }
    return panel;
}

// Builds one label and value line. The fixed label width makes the values of all rows start at the
// same column, and baseline alignment keeps the 12.5 and 13 point texts level. Trailing is
// optional and becomes a child of the row through the layout.
QWidget* yrdtRow(const QString& label, const QString& value, QWidget* trailing = nullptr) {
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("youthInfoRow"));
    row->setAccessibleName(label);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 10, 0, 10);
    line->setSpacing(10);
    QLabel* l = YouthKit::label(label, 12.5, &ThemeUtil::mutedTextColor, QFont::Normal, row);
    l->setFixedWidth(88);
    line->addWidget(l, 0, Qt::AlignBaseline);
    // A value of spaces only counts as empty and shows the dash, while any other value is shown
    // untrimmed.
    QLabel* v = YouthKit::label(value.trimmed().isEmpty() ? QStringLiteral("—") : value, 13, &ThemeUtil::titleColor,
                                QFont::Normal, row);
    v->setObjectName(QStringLiteral("youthInfoValue"));
    v->setWordWrap(true);
    v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Without this the label would let the mouse through and its text could not be selected for
    // copying.
    v->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    v->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(v, 1, Qt::AlignBaseline);
    if (trailing) line->addWidget(trailing, 0, Qt::AlignBaseline);
    return row;
}

// "12345678" as "1 2 3 4 5 6 7 8": easier to read out to staff.
QString yrdtSpaced(const QString& code) {
    QStringList chars;
    for (const QChar c : code) chars.append(QString(c));
    return chars.join(u' ');
}

} // namespace

QCoro::Task<void> YouthRightDetailDialog::show() const {
    // Copies for the builder lambda, which therefore needs nothing from this object.
    const qint64 id = rightId;
    const auto content = openContent;
    const auto venue = openVenue;
    QCoro::Task<void> shown = YouthKit::showDialog(QString::fromLatin1(tag), [id, content, venue] {
        return new _YouthRightDetailContent(id, content, venue);
    });
    co_await std::move(shown);
}

_YouthRightDetailContent::_YouthRightDetailContent(qint64 rightId, std::function<void(qint64)> openContent,
                                                   std::function<void(qint64)> openVenue, QWidget* parent)
    : QWidget(parent), _rightId(rightId), _openContent(std::move(openContent)), _openVenue(std::move(openVenue)) {
    auto* body = new QWidget();
    QSize window = OverlayManager::instance().windowSize();
    if (window.isEmpty()) window = QSize(1280, 800);
    // A window 800 high is clamped to 760 and leaves 640 for the body; one 500 high is raised to
    // 560 and leaves 440.
    body->setFixedHeight(std::clamp(window.height(), 560, 760) - 120);
    _bodyLayout = new QVBoxLayout(body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    QPointer<_YouthRightDetailContent> self(this);
    YouthDialogFrame::Options o;
    o.tag = QString::fromLatin1(YouthRightDetailDialog::tag);
    o.title = QStringLiteral("权益详情");
    o.body = body;
    o.width = 820;
    o.minHeight = 260;
    // The credential is dropped before the overlay is told to close, without a redraw because the
    // body is about to go.
    o.onClose = [self] {
        if (self) self->_clearCredential(false);
        OverlayManager::instance().close(QString::fromLatin1(YouthRightDetailDialog::tag));
    };
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new YouthDialogFrame(o, this);
    outer->addWidget(_frame);

    // Signing in elsewhere reloads this page too. If a _load is waiting for its own sign-in dialog
    // when the event comes, the new call raises _generation and the waiting one gives up at its
    // check.
    _login = eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        if (self) self->_load();
    });
    _logout = eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) self->_handleLogout();
    });
    // The portal's dialogs share one window source; tests give their own.
    if (const auto& make = YouthRegistrationResultDialog::windowSource()) _window = make();
    if (_window) {
        connect(_window.get(), &EditorWindowStateSource::changed, this, [this](EditorWindowStateSource::Change change) {
            using Change = EditorWindowStateSource::Change;
            // Blur, minimize and hide all clear the credential and mark the dialog as away. The
            // opposite changes may arrive in pairs, which didChangeAppLifecycleState reduces to
            // one reload.
            switch (change) {
            case Change::blur: onWindowBlur(); break;
            case Change::minimize:
            case Change::hide: didChangeAppLifecycleState(false); break;
            case Change::focus:
            case Change::restore:
            case Change::show: didChangeAppLifecycleState(true); break;
            case Change::lifecycle:
                didChangeAppLifecycleState(QGuiApplication::applicationState() == Qt::ApplicationActive);
                break;
            case Change::maximize: break;
            }
        });
        _window->listen(true);
    }
    // rebuild uses both _frame and _bodyLayout, so it can't run before they are set above.
    rebuild();
    _load();
}

_YouthRightDetailContent::~_YouthRightDetailContent() {
    // Moving both counters makes answers still on their way out of date, and the window source is
    // told to stop listening before it is destroyed.
    ++_generation;
    ++_credentialGeneration;
    _credential.reset();
    if (_window) _window->listen(false);
}

// A content type text of "活动" gives "活动凭证". Before the detail arrives, and after a sign-out clears
// it, the general title is used.
QString _YouthRightDetailContent::title() const {
    if (_detail && !_detail->contentTypeText.isEmpty()) return _detail->contentTypeText + QStringLiteral("凭证");
    return QStringLiteral("权益详情");
}

// Here the newest call wins instead of being refused. If call 3 is waiting when call 4 starts,
// _generation becomes 4 and the answer to 3 is thrown away, so an older answer can't overwrite a
// newer one.
QCoro::Task<void> _YouthRightDetailContent::_load(bool silent) {
    QPointer<_YouthRightDetailContent> self(this);
    const qint64 generation = ++_generation;
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_right_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        // self has to be tested first, because reading _generation needs a live widget.
        if (!self || _generation != generation) co_return;
        if (!signedIn) {
            _loading = false;
            _signedOut = true;
            _error.reset();
            rebuild();
            co_return;
        }
    }
    // A silent load keeps the current page and its flags; only a visible one goes back to the
    // loading state.
    if (!silent) {
        _loading = true;
        _signedOut = false;
        _error.reset();
        rebuild();
    }
    std::optional<YouthRightDetailEntity> detail;
    std::exception_ptr error;
    try {
        QCoro::Task<YouthRightDetailEntity> asking = YouthHomeRepository::instance().getRight(_rightId);
        detail = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || _generation != generation) co_return;
    if (detail) {
        _detail = std::move(detail);
        // A right that can no longer give a credential, for instance after it was redeemed, must
        // not keep showing one. No redraw is asked for because rebuild follows below.
        if (!_detail->credentialAvailable) _clearCredential(false);
    } else if (!Account::instance().isLogin()) {
        _handleLogout();
        co_return;
    } else if (!silent) {
        const QString text = youthFailureText(error);
        // With a detail already on screen a toast is enough and the page stays; without one the
        // text fills the body and offers a reload. A silent failure is not reported.
        if (_detail) HUDUtil::showToast(text);
        else _error = text;
    }
    _loading = false;
    rebuild();
}

// Fetches the credential when the user asks for it. An empty id or a request already running ends
// the call at once.
QCoro::Task<void> _YouthRightDetailContent::_loadCredential(std::optional<qint64> rightId) {
    if (!rightId || _credentialLoading) co_return;
    QPointer<_YouthRightDetailContent> self(this);
    if (!Account::instance().isLogin()) {
        QCoro::Task<bool> asking = requireYouthLogin(QStringLiteral("youth_home_credential_login_dialog"));
        const bool signedIn = co_await std::move(asking);
        if (!signedIn || !self) co_return;
        // Another call may have started a request while this one waited for the sign-in, so the
        // flag is tested again.
        if (_credentialLoading) co_return;
    }
    // The number is taken after the sign-in, because the login dialog may itself blur the window
    // and raise the counter. Taken earlier, it would make this request void before it was sent.
    const qint64 generation = ++_credentialGeneration;
    _credentialLoading = true;
    _credentialError.reset();
    rebuild();
    std::optional<YouthCredentialEntity> credential;
    std::exception_ptr error;
    try {
        QCoro::Task<YouthCredentialEntity> asking = YouthHomeRepository::instance().getCredential(*rightId);
        credential = co_await std::move(asking);
    } catch (...) {
        error = std::current_exception();
    }
    // _clearCredential raises the counter, so a credential that arrives after a blur or sign-out
    // is never stored. Returning without resetting _credentialLoading is right here: the clear has
    // done so, and a newer request may have set it again.
    if (!self || _credentialGeneration != generation) co_return;
    if (credential) _credential = std::move(credential);
    else _credentialError = youthFailureText(error);
    _credentialLoading = false;
    rebuild();
}

// Hides the credential and voids any request for it. Callers pass false when they redraw
// themselves or are closing.
void _YouthRightDetailContent::_clearCredential(bool notify) {
    ++_credentialGeneration;
    // This must be read before the fields are reset. When there was nothing to hide, a blur then
    // leaves the body as it is instead of rebuilding it.
    const bool shown = _credential || _credentialLoading || _credentialError;
    _credential.reset();
    _credentialLoading = false;
    _credentialError.reset();
    if (notify && shown) rebuild();
}

void _YouthRightDetailContent::onWindowBlur() {
    _away = true;
    _clearCredential();
}

// Leaving clears the credential at once, and coming back reloads the detail. _away lets only the
// first of several return signals through: after a restore, the focus that follows finds it false
// and does nothing.
void _YouthRightDetailContent::didChangeAppLifecycleState(bool resumed) {
    if (!resumed) {
        _away = true;
        _clearCredential();
        return;
    }
    if (!_away) return;
    _away = false;
    // The right may have been redeemed meanwhile.
    if (_detail) _load(true);
}

void _YouthRightDetailContent::_handleLogout() {
    // Raising the counter first drops a detail request still running for the account that signed
    // out.
    ++_generation;
    _clearCredential(false);
    _detail.reset();
    _error.reset();
    _loading = false;
    _signedOut = true;
    rebuild();
}

QList<QPair<QString, QString>> _YouthRightDetailContent::infoRows() const {
    QList<QPair<QString, QString>> out;
    if (!_detail) return out;
    const YouthRightDetailEntity& d = *_detail;
    out.append({QStringLiteral("权益编号"), d.businessNo});
    out.append({QStringLiteral("绑定账号"), d.boundAccount});
    // _body finds this row by its label to attach the venue link, so the text has to stay the same
    // in both places.
    out.append({QStringLiteral("适用场所"), d.venueName});
    if (!d.venueAddress.isEmpty()) out.append({QStringLiteral("场所地址"), d.venueAddress});
    out.append({d.contentType == QLatin1String("activity") ? QStringLiteral("活动时间") : QStringLiteral("可用时间"),
                youthDateRangeText(d.currentStartAt, d.currentEndAt)});
    // The row is left out when no cost text results for this way of acquiring the right.
    if (const auto cost = youthPointsCostText(d.acquisitionType, d.pointsCost)) {
        out.append({QStringLiteral("获取方式"), *cost});
    }
    out.append({QStringLiteral("使用限制"), d.nonTransferable ? QStringLiteral("仅限当前账号使用，不可转赠")
                                                          : QStringLiteral("以权益说明为准")});
    if (d.usedAt) out.append({QStringLiteral("核销时间"), youthDateTimeText(d.usedAt)});
    if (!d.reason.isEmpty()) out.append({QStringLiteral("处理说明"), d.reason});
    if (d.pointsRefunded) out.append({QStringLiteral("积分处理"), QStringLiteral("已退回")});
    return out;
}

// An empty list makes _body leave out the whole notes section, title included.
QList<QPair<QString, QString>> _YouthRightDetailContent::noteRows() const {
    QList<QPair<QString, QString>> out;
    if (!_detail) return out;
    if (!_detail->benefit.isEmpty()) out.append({QStringLiteral("权益内容"), _detail->benefit});
    if (!_detail->notice.isEmpty()) out.append({QStringLiteral("注意事项"), _detail->notice});
    return out;
}

QString _YouthRightDetailContent::credentialHint() const {
    // The error comes first because after a failed request the right still counts as available,
    // and the general hint would hide the failure. When no credential can be had, the server's
    // reason is shown.
    if (_credentialError) return *_credentialError;
    if (_detail && _detail->credentialAvailable) {
        return QStringLiteral("为保护权益安全，凭证默认隐藏。仅在现场核销时显示，窗口失焦、退出登录或关闭弹窗后会立即清除。");
    }
    return _detail ? _detail->unavailableReason : QString();
}

void _YouthRightDetailContent::rebuild() {
    YouthKit::clearLayout(_bodyLayout);
    // The button went with the old body; _credentialPanel sets the pointer again only if it draws
    // one.
    _credentialButton = nullptr;
    _frame->setTitle(title());
    _view = _body();
    _bodyLayout->addWidget(_view);
}

QWidget* _YouthRightDetailContent::_body() {
    QPointer<_YouthRightDetailContent> self(this);
    auto reload = [self] {
        if (self) self->_load();
    };
    // Loading covers the page only while there is no detail, so a later reload keeps the old
    // content visible. The last of these tests also guarantees a detail for everything below,
    // including _credentialPanel.
    if (_loading && !_detail) return new YouthStateView(QStringLiteral("正在加载权益详情"), {}, {}, true);
    if (_signedOut) return new YouthStateView(QStringLiteral("登录后可查看权益与核销凭证"), QStringLiteral("去登录"), reload);
    if (_error && !_detail) return new YouthStateView(*_error, QStringLiteral("重新加载"), reload);
    if (!_detail) return new YouthStateView(QStringLiteral("未找到相关权益"));
    const YouthRightDetailEntity& d = *_detail;
    auto* column = new QWidget();
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(14);
    col->addWidget(_credentialPanel());

    QList<QWidget*> rows;
    for (const auto& [label, value] : infoRows()) {
        QWidget* trailing = nullptr;
        if (label == QStringLiteral("适用场所")) {
            const auto open = _openVenue;
            // The id is copied so that a later click doesn't depend on _detail, which a sign-out
            // resets.
            const qint64 venueId = d.venueId;
            trailing = new YouthTextAction(QStringLiteral("场所详情"), [open, venueId] {
                if (open) open(venueId);
            });
        }
        rows.append(yrdtRow(label, value, trailing));
    }
    col->addWidget(yrdtSection(QStringLiteral("权益信息"), rows));
    const auto notes = noteRows();
    if (!notes.isEmpty()) {
        QList<QWidget*> noteWidgets;
        for (const auto& [label, value] : notes) noteWidgets.append(yrdtRow(label, value));
        col->addWidget(yrdtSection(QStringLiteral("权益说明"), noteWidgets));
    }
    const auto open = _openContent;
    const qint64 contentId = d.contentId;
    col->addWidget(new YouthTextAction(QStringLiteral("查看原内容"), [open, contentId] {
        if (open) open(contentId);
    }, column), 0, Qt::AlignRight);
    col->addStretch(1);
    return YouthKit::scrollColumn(column, Qt::ScrollBarAlwaysOn);
}

QWidget* _YouthRightDetailContent::_credentialPanel() {
    // _detail must be set, as it is dereferenced without a test.
    const YouthRightDetailEntity& d = *_detail;
    QPointer<_YouthRightDetailContent> self(this);
    auto* panel = new YouthPanel();
    panel->setObjectName(QStringLiteral("youthCredentialPanel"));
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(20, 20, 20, 16);
    col->setSpacing(0);
    QLabel* title = YouthKit::label(d.contentTitle, 19, &ThemeUtil::titleColor, QFont::DemiBold, panel);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    col->addWidget(title);
    col->addSpacing(9);
    col->addWidget(new YouthTag(youthRightStatusText(d.status, d.statusText), youthRightStatusTone(d.status), panel), 0,
                   Qt::AlignHCenter);
    col->addSpacing(18);
    // The middle of the panel has three forms: waiting, hidden with a hint, or shown. The title
    // and status above and the warning below stay in all of them.
    if (_credentialLoading) {
        col->addSpacing(64);
        col->addWidget(new YouthStateView(QStringLiteral("正在获取一次性核销凭证"), {}, {}, true, panel));
        col->addSpacing(64);
    } else if (!_credential) {
        // A wrapped label placed by an alignment gets its height from its size hint, not from
        // the width it is given: centred between stretches instead, it is as tall as its lines.
        auto* hintRow = new QWidget(panel);
        auto* hintLine = new QHBoxLayout(hintRow);
        hintLine->setContentsMargins(0, 0, 0, 0);
        hintLine->setSpacing(0);
        QLabel* hint = YouthKit::label(QString(), 13, &ThemeUtil::mutedTextColor, QFont::Normal, hintRow);
        YouthKit::setSpacedText(hint, credentialHint(), 1.6);
        hint->setObjectName(QStringLiteral("youthCredentialHint"));
        hint->setAlignment(Qt::AlignCenter);
        hint->setWordWrap(true);
        hint->setMaximumWidth(520);
        hintLine->addStretch(1);
        // The weights 1, 100 and 1 give the hint nearly all the width until it reaches its
        // maximum. A row 510 wide leaves it 500 with 5 on each side; at 640 it stops at 520 and
        // each side gets 60.
        hintLine->addWidget(hint, 100);
        hintLine->addStretch(1);
        col->addWidget(hintRow);
        // No button is offered for a right without a credential, so the hint with the reason
        // stands alone.
        if (d.credentialAvailable) {
            col->addSpacing(14);
            const std::optional<qint64> rightId = d.rightId;
            _credentialButton = new YouthPrimaryButton(
                _credentialError ? QStringLiteral("重新获取") : QStringLiteral("显示核销凭证"),
                [self, rightId] {
                    if (self) self->_loadCredential(rightId);
                },
                panel);
            col->addWidget(_credentialButton, 0, Qt::AlignHCenter);
        }
    } else {
        // The code is drawn black on white whatever the theme, since scanners rely on dark modules
        // against a light ground.
        auto* qr = new YouthQrCode(_credential->qrPayload, 220, Qt::black, Qt::white, panel);
        col->addWidget(qr, 0, Qt::AlignHCenter);
        col->addSpacing(15);
        QLabel* code = YouthKit::label(yrdtSpaced(_credential->backupCode), 23, &ThemeUtil::titleColor, QFont::DemiBold,
                                       panel);
        code->setObjectName(QStringLiteral("youthBackupCode"));
        QFont f = code->font();
        // This adds 3 pixels after each character, on top of the spaces yrdtSpaced puts in: eight
        // digits become 15 characters. font() returns a const reference, hence the copy that is
        // changed and set back.
        f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        code->setFont(f);
        code->setAlignment(Qt::AlignCenter);
        col->addWidget(code);
        col->addSpacing(7);
        QLabel* caption = YouthKit::label(QStringLiteral("备用核销码（8 位）"), 12, &ThemeUtil::mutedTextColor,
                                          QFont::Normal, panel);
        caption->setAlignment(Qt::AlignCenter);
        col->addWidget(caption);
        col->addSpacing(12);
        col->addWidget(new YouthTextAction(QStringLiteral("隐藏凭证"), [self] {
            // Hiding discards the credential instead of covering it, so showing it again takes a
            // new request.
            if (self) self->_clearCredential();
        }, panel), 0, Qt::AlignHCenter);
    }
    col->addSpacing(12);
    QLabel* warn = YouthKit::label(QStringLiteral("仅向现场工作人员出示，请勿截屏或转发。"), 11.5, &ThemeUtil::mutedTextColor,
                                   QFont::Normal, panel);
    warn->setAlignment(Qt::AlignCenter);
    warn->setWordWrap(true);
    col->addWidget(warn);
    return panel;
}
