/*
 * Fills the about tab once, in its constructor, from the deployment's configuration and the
 * running version. Each line goes through row(), and those that open a page through pageRow(),
 * which adds the button and its action. Web pages are addressed by webPage(), which joins the
 * configured site with a path. The log button starts openLogsDirectory(), a static coroutine that
 * needs no page and so can finish after the tab is closed.
 */
#include "pages/settings/settings_tab_about_me_page.h"

#include "config/deployment_config.h"
#include "services/upgrade/upgrade_util.h"
#include "utils/error_zone.h"
#include "utils/folder_launch_util.h"
#include "utils/log/shell_log.h"
#include "utils/log_util.h"
#include "utils/package_util.h"
#include "utils/url_launch_util.h"

#include <QVBoxLayout>

namespace {
// Gathers the arguments of a list item with the tab's common title width. Height defaults to 50.
QWidget* row(const QString& title, const QString& subtitle, const QString& buttonText,
             std::function<void()> action, int height = 50) {
    SettingsListItemArgs args;
    args.title = title;
    args.subtitle = subtitle;
    args.buttonText = buttonText;
    args.buttonAction = std::move(action);
    args.titleWidth = 80;
    args.height = height;
    return new SettingsListItemWidget(std::move(args));
}

// A page that cannot be opened does nothing visible.
QWidget* pageRow(const QString& title, const QString& subtitle, const QString& url) {
    // The address is captured by copy, as the parameter is gone by the time the button is clicked.
    return row(title, subtitle, QStringLiteral("打开网页"), [url] { UrlLaunchUtil::openQuietly(url); });
}
} // namespace

SettingsTabAboutMePage::SettingsTabAboutMePage(QWidget* parent)
    : SettingsTabFrame(QStringLiteral("关于我们"), parent) {
    setObjectName(QStringLiteral("SettingsTabAboutMePage"));
    const DeploymentConfig& config = DeploymentConfig::instance();
    rows()->addWidget(
        pageRow(QStringLiteral("用户协议"), {}, webPage(QStringLiteral("/legal/useragreement.html"))));
    rows()->addWidget(
        pageRow(QStringLiteral("隐私政策"), {}, webPage(QStringLiteral("/legal/privacypolicy.html"))));
    rows()->addWidget(pageRow(QStringLiteral("反馈与咨询"), {}, webPage(QStringLiteral("/support/"))));
    rows()->addWidget(
        pageRow(QStringLiteral("官方网站"), config.webSiteDisplayAddress, webPage(QStringLiteral("/"))));
    rows()->addWidget(pageRow(QStringLiteral("官方微博"), config.weiboName, config.weiboUrl));
    rows()->addWidget(pageRow(QStringLiteral("微信订阅号"), config.wechatAccountName,
                              webPage(QStringLiteral("/official-account.html"))));
    // The version is read when the tab is built, while the update check runs on the click.
    rows()->addWidget(row(QStringLiteral("当前版本"), QStringLiteral("v") + PackageUtil::runningVersion(),
                          QStringLiteral("检查更新"), [] { UpgradeUtil::checkVersionUpgrade(true); }));
    rows()->addWidget(row(QStringLiteral("日志信息"), {}, QStringLiteral("打开目录"),
                          [] { ErrorZone::spawn(openLogsDirectory()); }));
    // No button text and no action, for a row that only informs; it is lower than the others, 44
    // in place of 50.
    rows()->addWidget(row(QStringLiteral("版权所有"), config.copyrightHolder, {}, {}, 44));
}

// Strips all slashes from the end of the base, so the path has to bring its own: a base ending in
// "//" joined with "/support/" has a single slash between them. An empty base leaves the path
// alone.
QString SettingsTabAboutMePage::webPage(const QString& path) {
    QString base = DeploymentConfig::instance().webSiteUrl;
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + path;
}

// The two steps fail differently: a failed flush is logged and the folder opened all the same,
// while a folder that cannot be found ends the coroutine, since there is nothing to open.
QCoro::Task<void> SettingsTabAboutMePage::openLogsDirectory() {
    try {
        QCoro::Task<void> flushed = LogUtil::flush();
        co_await flushed;
    } catch (const std::exception& e) {
        // The folder still shows what was written before.
        ShellLog::w(QStringLiteral("日志写入失败: %1").arg(QString::fromUtf8(e.what())));
    }
    QString folder;
    try {
        QCoro::Task<QString> directory = LogUtil::getLogsDirectory();
        folder = co_await directory;
    } catch (const std::exception& e) {
        ShellLog::w(QStringLiteral("日志目录不可用: %1").arg(QString::fromUtf8(e.what())));
        co_return;
    }
    FolderLaunchUtil::open(folder);
}
