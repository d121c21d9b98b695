/*
 * Builds the update dialog from a version record and hands it to OverlayManager. show() gives the
 * overlay a builder that holds the shared record, so the content does not depend on the
 * UpdateVersionDialog object still existing. The release notes are measured in one style for the
 * viewport's height, the view's height and the painting, so the three agree. Whether the update is
 * forced is read once in buildContent and decides the cancel button, the title bar's callback and
 * whether confirming closes the dialog first.
 */
#include "widget/update_version_dialog.h"

#include "entity/app/version_upgrade_entity.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/text_measure_util.h"
#include "utils/theme_util.h"
#include "utils/url_launch_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
// Measuring and painting must both use this style; with different ones the text would be cut off
// or sit off centre.
MeasuredTextStyle messageStyle() {
    MeasuredTextStyle s;
    s.font.setPixelSize(15);
    s.font.setWeight(QFont::Medium);
    s.lineHeight = 1.5;
    return s;
}

// The release notes, every line centred, the block centred in at least the viewport's height.
class CenteredMessageView : public QWidget {
public:
    CenteredMessageView(const QString& text, int minHeight)
        : _text(TextMeasureUtil::forLayout(text)), _style(messageStyle()) {
        setObjectName(QStringLiteral("updateMessage"));
        setAccessibleName(text);
        setFont(_style.font);
        // Rounded up so that the last line keeps its fraction of a pixel: a height of 67.5 gives
        // 68.
        _textHeight = static_cast<int>(std::ceil(
            TextMeasureUtil::boundingTextSize(_style, text, UpdateVersionDialog::messageWidth).height()));
        // A short text gets the viewport's height to be centred in; a longer one makes the view
        // taller than the viewport, and it scrolls.
        setFixedSize(UpdateVersionDialog::messageWidth, std::max(minHeight, _textHeight));
        ThemeUtil::follow(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(ThemeUtil::mutedTextColor());
        QTextLayout layout(_text);
        TextMeasureUtil::layoutLines(layout, _style, width());
        // Half of the spare height: a text 23 high in a view 60 high starts at 18.5.
        const double top = (height() - _textHeight) / 2.0;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            line.draw(&p, QPointF((width() - line.naturalTextWidth()) / 2.0, top));
        }
    }

private:
    QString _text;
    MeasuredTextStyle _style;
    int _textHeight = 0;
};

void toast(const QString& message) {
    ErrorZone::spawn(HUDUtil::showToast(message));
}

// Closes the dialog unless the update is forced, then runs the step.
void closeUnlessForced(bool force, std::function<void()> then) {
    // A forced dialog stays open, so there is no closing to wait for and the step runs at once.
    if (force) {
        then();
        return;
    }
    OverlayManager::instance().close({}, std::move(then));
}

void confirmUpdate(const QString& downloadUrl, bool force) {
    // Only web addresses go to the browser: a file: or program address from the server is
    // treated like one without a scheme.
    const QUrl parsed(downloadUrl, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    // A blank address, one that does not parse and one with another scheme or none end in the same
    // toast.
    const bool web = !downloadUrl.trimmed().isEmpty() && parsed.isValid() &&
                     (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    if (!web) {
        closeUnlessForced(force, [] { toast(QStringLiteral("下载地址错误")); });
        return;
    }
    // The address is captured by copy, because the step may run when the dialog and its button are
    // gone.
    closeUnlessForced(force, [downloadUrl] {
        if (UrlLaunchUtil::openQuietly(downloadUrl)) {
            return;
        }
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(downloadUrl);
        }
        toast(QStringLiteral("无法打开浏览器，已经拷贝下载地址"));
    });
}

QWidget* buildContent(const VersionUpgradeEntity& record) {
    const bool force = record.effectiveUpdateType() == 3;
    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("updateVersionDialog"));
    card->setProperty("isForceUpdate", force);

    const QString title = UpdateVersionDialog::dialogTitle(record);
    // The callback is handed over in both cases but does nothing for a forced update; show()
    // already shuts out the mask and back requests.
    QWidget* top = DialogFrame::topBar(title, [force] {
        if (!force) {
            OverlayManager::instance().close();
        }
    });
    // The visible title is cut to 300 pixels (350 - 30 - 20), while the accessible name keeps it
    // whole.
    if (auto* label = top->findChild<QLabel*>(QStringLiteral("dialogTitle"))) {
        label->setAccessibleName(title);
        label->setText(label->fontMetrics().elidedText(title, Qt::ElideRight, 350 - 30 - 20));
    }
    card->column()->addWidget(top);

    const QString message = UpdateVersionDialog::updateMessage(record);
    // Serves as the least height of the text view and as the fixed height of the scroll area, so
    // notes that fit do not scroll.
    const int viewport = UpdateVersionDialog::messageViewportHeight(message);
    auto* scroll = DialogFrame::transparentScroll(new CenteredMessageView(message, viewport));
    scroll->setObjectName(QStringLiteral("updateMessageScroll"));
    scroll->setFixedSize(UpdateVersionDialog::messageWidth, viewport);
    card->column()->addWidget(DialogFrame::contentArea(scroll));

    QList<QWidget*> buttons;
    if (!force) {
        buttons << DialogFrame::cancelButton(QStringLiteral("取消"),
                                             [] { OverlayManager::instance().close(); });
    }
    const QString downloadUrl = record.downloadUrl.value_or(QString());
    buttons << DialogFrame::confirmButton(QStringLiteral("立即更新"),
                                          [downloadUrl, force] { confirmUpdate(downloadUrl, force); });
    for (QWidget* b : buttons) {
        b->setCursor(Qt::PointingHandCursor);
    }
    card->column()->addWidget(DialogFrame::bottomBar(buttons));
    return card;
}
} // namespace

// Copies the record, so later changes to the caller's entity do not reach the dialog.
UpdateVersionDialog::UpdateVersionDialog(const VersionUpgradeEntity& versionUpgrade)
    : _versionUpgrade(std::make_shared<const VersionUpgradeEntity>(versionUpgrade)) {}

QString UpdateVersionDialog::dialogTitle(const VersionUpgradeEntity& record) {
    const QString version = record.trimmedTargetVersion();
    return version.isEmpty() ? QStringLiteral("发现新版本") : QStringLiteral("发现新版本 v") + version;
}

QString UpdateVersionDialog::updateMessage(const VersionUpgradeEntity& record) {
    const QString message = record.updateMessage.value_or(QString()).trimmed();
    return message.isEmpty() ? QStringLiteral("有新的版本") : message;
}

int UpdateVersionDialog::messageViewportHeight(const QString& message) {
    // Rounded up first, then limited: 23 gives 60, 130.2 gives 131 and 500 gives 220.
    const double h = TextMeasureUtil::boundingTextSize(messageStyle(), message, messageWidth).height();
    return std::clamp(static_cast<int>(std::ceil(h)), minMessageHeight, maxMessageHeight);
}

void UpdateVersionDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    o.maskClickCloses = false;
    o.backCloses = false;
    o.alignment = Qt::AlignCenter;
    // A local copy of the pointer lets the builder own a share of the record instead of capturing
    // this.
    const std::shared_ptr<const VersionUpgradeEntity> record = _versionUpgrade;
    OverlayManager::instance().show([record] { return buildContent(*record); }, std::move(o));
}
