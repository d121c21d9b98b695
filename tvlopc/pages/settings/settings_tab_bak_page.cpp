/*
 * Shows the backup settings and starts backups by hand. rebuild() makes the rows from what BakUtil
 * reports and from _bakPath, the one value kept here, because finding the folder is asynchronous;
 * loadPath() fetches it and rebuilds. Each change follows the same path: a click spawns a
 * coroutine, BakUtil stores the value, and the rows are built again. The coroutines hold the tab
 * through a QPointer and test it after each wait, as the dialog may be closed by then. A backup
 * does not depend on the tab and runs on without it.
 */
#include "pages/settings/settings_tab_bak_page.h"

#include "platform/file_picker/file_picker.h"
#include "services/backup/bak_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/folder_launch_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int bakRowHeight = 54;
constexpr int bakTitleWidth = 80;
constexpr int bakPathBoxWidth = 250;

// Sets the tab's common title width and height, replacing whatever the caller put in those two
// fields.
QWidget* bakRow(SettingsListItemArgs args) {
    args.titleWidth = bakTitleWidth;
    args.height = bakRowHeight;
    return new SettingsListItemWidget(std::move(args));
}

// Asks for the folder at the time of the click. The optional stays empty when the lookup throws,
// so a failure is logged and nothing is opened.
QCoro::Task<void> openBakFolder() {
    std::optional<QString> folder;
    try {
        QCoro::Task<QString> locating = BakUtil::getBakDirectory();
        folder = co_await std::move(locating);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("备份目录不可用: ") + QString::fromUtf8(e.what()));
    }
    if (folder) {
        FolderLaunchUtil::open(*folder);
    }
}

// "备份中 42%" beside "立即备份" while a backup runs, in place of a modal overlay: the backup
// runs in the background and the writer may go on working.
QLabel* bakProgressLabel() {
    auto* label = DialogFrame::themedLabel(QString(), 12, nullptr, &ThemeUtil::subtitleColor);
    label->setObjectName(QStringLiteral("bakProgressLabel"));
    // A child of the label, so a rebuild that deletes the label also ends the polling.
    auto* timer = new QTimer(label);
    const auto refresh = [label, timer] {
        const std::optional<int> percent = BakUtil::runningPercent();
        // No value means that no backup is running: the label stops its timer and hides, without
        // waiting for the tab to be rebuilt.
        if (!percent) {
            timer->stop();
            label->hide();
            return;
        }
        label->setText(QStringLiteral("备份中 %1%").arg(*percent));
    };
    QObject::connect(timer, &QTimer::timeout, label, refresh);
    timer->start(100);
    // Called once by hand so that the text is there at once and not after the first 100 ms.
    refresh();
    return label;
}

QCoro::Task<void> openLocalDataFolder() {
    QCoro::Task<QString> resolving = FileUtil::getAbsolutePathFromSandBox(QString());
    const QString folder = co_await std::move(resolving);
    // Creates the folder with any missing parents, so that there is something to open; an existing
    // folder is left as it is.
    QDir().mkpath(folder);
    FolderLaunchUtil::open(folder);
}
} // namespace

// The first rebuild() lets the tab appear without waiting for the folder; loadPath() builds the
// rows again once it is known.
SettingsTabBakPage::SettingsTabBakPage(QWidget* parent)
    : SettingsTabFrame(QStringLiteral("数据备份"), parent) {
    setObjectName(QStringLiteral("SettingsTabBakPage"));
    rebuild();
    ErrorZone::spawn(loadPath());
}

// Replaces all rows, so widgets from an earlier build must not be kept across a call. Callbacks
// capture self and not this, since they may run when the tab is gone.
void SettingsTabBakPage::rebuild() {
    clearRows();
    QPointer<SettingsTabBakPage> self = this;

    SettingsListItemArgs autoBak;
    autoBak.title = QStringLiteral("自动备份");
    autoBak.trailing = new SettingsCheckBox(QStringLiteral("每日自动备份"), BakUtil::isAutoBak(), [self] {
        if (self) {
            ErrorZone::spawn(self->toggleAutoBak());
        }
    });
    autoBak.trailing->setObjectName(QStringLiteral("autoBakCheckBox"));
    rows()->addWidget(bakRow(std::move(autoBak)));

    auto* formats = new QWidget;
    auto* formatLine = new QHBoxLayout(formats);
    formatLine->setContentsMargins(0, 0, 0, 0);
    formatLine->setSpacing(24);
    // Read once for both boxes, so exactly one of them is checked: with false, the first compares
    // false == true and stays empty, and the second compares false == false and is checked.
    const bool dedicated = BakUtil::isDedicatedFormat();
    for (const bool choice : {true, false}) {
        auto* box = new SettingsCheckBox(choice ? QStringLiteral("专用格式") : QStringLiteral("通用格式"),
                                         dedicated == choice, [self, choice] {
                                             if (self) {
                                                 ErrorZone::spawn(self->chooseFormat(choice));
                                             }
                                         });
        box->setObjectName(choice ? QStringLiteral("dedicatedFormatCheckBox")
                                  : QStringLiteral("generalFormatCheckBox"));
        // One format of two: a radio button for a reader.
        box->setAccessibleRole(QAccessible::RadioButton);
        formatLine->addWidget(box);
    }
    formatLine->addStretch(1);
    SettingsListItemArgs format;
    format.title = QStringLiteral("内容格式");
    format.trailing = formats;
    rows()->addWidget(bakRow(std::move(format)));

    SettingsListItemArgs last;
    last.title = QStringLiteral("最近备份");
    last.subtitle = BakUtil::lastBakTime();
    last.buttonText = QStringLiteral("立即备份");
    // self is passed on without a test, because backUpNow() also works with a tab that has gone.
    last.buttonAction = [self] { ErrorZone::spawn(backUpNow(self)); };
    // Asked at each build, so a tab opened in the middle of a backup shows its progress too.
    if (BakUtil::runningPercent()) {
        last.extra = {bakProgressLabel()};
    }
    auto* lastRow = bakRow(std::move(last));
    lastRow->setObjectName(QStringLiteral("lastBakRow"));
    rows()->addWidget(lastRow);

    auto* path = DialogFrame::themedLabel(_bakPath, 12, nullptr, &ThemeUtil::subtitleColor);
    path->setObjectName(QStringLiteral("bakPathLabel"));
    path->setFixedWidth(bakPathBoxWidth);
    path->setWordWrap(true);
    // The box is 250 wide and a long path may wrap badly or not fit, so the whole path is also
    // given as a tool tip.
    path->setToolTip(_bakPath);
    SettingsListItemArgs where;
    where.title = QStringLiteral("备份位置");
    where.trailing = path;
    auto* change = SettingsListItemWidget::button(QStringLiteral("修改"), [self] {
        if (self) {
            ErrorZone::spawn(self->changeFolder());
        }
    });
    change->setObjectName(QStringLiteral("changeBakFolderButton"));
    // Needs no tab: openBakFolder() looks the folder up itself and does not rely on _bakPath,
    // which may not be loaded yet.
    auto* show =
        SettingsListItemWidget::button(QStringLiteral("查看"), [] { ErrorZone::spawn(openBakFolder()); });
    show->setObjectName(QStringLiteral("showBakFolderButton"));
    where.extra = {change, show};
    rows()->addWidget(bakRow(std::move(where)));

    SettingsListItemArgs local;
    local.title = QStringLiteral("本地数据");
    local.subtitle = QStringLiteral("包括本地数据库、偏好设置、图片缓存等");
    local.buttonText = QStringLiteral("打开目录");
    local.buttonAction = [] { ErrorZone::spawn(openLocalDataFolder()); };
    rows()->addWidget(bakRow(std::move(local)));

    auto* separator = new QWidget;
    separator->setFixedHeight(1);
    // A plain child widget does not paint its palette's Window colour unless this is on; without
    // it the line would be invisible.
    separator->setAutoFillBackground(true);
    ThemeUtil::follow(separator, [separator] {
        QPalette palette = separator->palette();
        palette.setColor(QPalette::Window, ThemeUtil::containerSeparatorColor());
        separator->setPalette(palette);
    });
    rows()->addSpacing(8);
    rows()->addWidget(separator);
    rows()->addSpacing(8);
    static const QStringList notes = {
        QStringLiteral(
            "*专用格式可完整恢复书籍、角色与伏笔；通用格式适合其他应用阅读，但不能完整恢复这些数据。"),
        QStringLiteral("*如果开启自动备份，每天第一次打开软件时，软件将会把本地存储的所有书籍文件，"
                       "再额外备份一份到用户指定的位置。"),
        QStringLiteral("*点击“立即备份”按钮后，请耐心等待按钮前方的“最近备份”的对应时间刷新，"
                       "并点击“查看”按钮，查看是否已经备份成功。"),
        QStringLiteral("*本地数据不可随意删除，删除会丢失未同步的所有数据。只有必要时才在客服的指导下删除，"
                       "删除后重启应用会自动重建。"),
    };
    for (const QString& note : notes) {
        auto* line = DialogFrame::themedLabel(note, 10, nullptr, &ThemeUtil::subtitleColor);
        line->setWordWrap(true);
        line->setObjectName(QStringLiteral("bakNote"));
        rows()->addWidget(line);
    }
}

// Takes the tab as a parameter, which lives in the coroutine's frame, and does not touch this, so
// the backup and its closing message go on after the tab is closed. If the backup throws, the
// message and the last rebuild are skipped, and the progress label hides by its own timer.
QCoro::Task<void> SettingsTabBakPage::backUpNow(QPointer<SettingsTabBakPage> tab) {
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("后台已开始备份，请稍后")));
    // A QCoro task starts running when it is called and not when it is awaited. The rebuild below
    // relies on that: it finds a running percentage and adds the progress label.
    QCoro::Task<BookBackupResult> backing = BakUtil::doOnceBak(false);
    // The run has begun: its row shows how far it is.
    if (tab) {
        tab->rebuild();
    }
    // Waits for the end of the run. The rebuild after it reads the new backup time and leaves the
    // progress label out.
    const BookBackupResult result = co_await std::move(backing);
    ErrorZone::spawn(HUDUtil::showToast(result.message()));
    if (tab) {
        tab->rebuild();
    }
}

// Sets _bakPath only when the lookup succeeded and the tab still exists. After a failure the rows
// and the path shown stay as they were.
QCoro::Task<void> SettingsTabBakPage::loadPath() {
    QPointer<SettingsTabBakPage> self = this;
    std::optional<QString> path;
    try {
        QCoro::Task<QString> locating = BakUtil::getBakDirectory();
        path = co_await std::move(locating);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("备份目录不可用: ") + QString::fromUtf8(e.what()));
    }
    if (self && path) {
        self->_bakPath = *path;
        self->rebuild();
    }
}

QCoro::Task<void> SettingsTabBakPage::changeFolder() {
    QPointer<SettingsTabBakPage> self = this;
    // No folder chosen ends the coroutine before anything is stored.
    const std::optional<QString> folder = FilePicker::instance().chooseDirectory();
    if (!folder) {
        co_return;
    }
    QCoro::Task<void> storing = BakUtil::modifyBakDirectory(*folder);
    co_await std::move(storing);
    if (self) {
        // The path is fetched from BakUtil again and not taken from the chosen folder, so the row
        // shows the directory that backups really use. loadPath() does the rebuild.
        QCoro::Task<void> loading = self->loadPath();
        co_await std::move(loading);
    }
}

// BakUtil flips its own stored value; the rebuild then reads it back for the check box.
QCoro::Task<void> SettingsTabBakPage::toggleAutoBak() {
    QPointer<SettingsTabBakPage> self = this;
    QCoro::Task<void> storing = BakUtil::switchAutoBak();
    co_await std::move(storing);
    if (self) {
        self->rebuild();
    }
}

// Stores the format of the box that was clicked and does not toggle. Clicking the format already
// in force stores it again, so the choice cannot end up empty.
QCoro::Task<void> SettingsTabBakPage::chooseFormat(bool dedicated) {
    QPointer<SettingsTabBakPage> self = this;
    QCoro::Task<void> storing = BakUtil::modifyBakFormat(dedicated);
    co_await std::move(storing);
    if (self) {
        self->rebuild();
    }
}
