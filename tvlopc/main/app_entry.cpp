#include "main/app_entry.h"

#include "config/deployment_config.h"
#include "data/local/sqlite/sqlite_database.h"
#include "main/app_startup.h"
#include "main/exit_signals.h"
#include "main/host_context.h"
#include "main/my_app.h"
#include "platform/host_channels/host_channel_registry.h"
#include "utils/error_zone.h"
#include "widget/press_control.h"

#include <QApplication>
#include <QHash>
#include <QPointer>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

namespace {
// Errors escaping Qt's event delivery reach the error net instead of ending the process.
class TvloApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ErrorZone::frameworkError(std::current_exception());
            return false;
        }
    }
};
// The file dialogs' type names of folders and drives, which the translation file lacks.
class FileTypeTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 || !source) return {};
        static const QHash<QByteArray, QString> names{
            {"Folder", QStringLiteral("文件夹")},
            {"Drive", QStringLiteral("驱动器")},
            {"Shortcut", QStringLiteral("快捷方式")},
            {"Unknown", QStringLiteral("未知")},
        };
        return names.value(QByteArray(source));
    }
    bool isEmpty() const override { return false; }
};
}  // namespace

void AppIdentity::apply() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(QStringLiteral("Tavlio"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

void AppLanguage::useChineseDates() {
    if (qEnvironmentVariableIsEmpty("LC_ALL")) qputenv("LC_TIME", "zh_CN.UTF-8");
}

QTranslator* AppLanguage::installQtTranslations() {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    // Installed first, so that it is asked last: the translation file answers what it holds.
    static QPointer<QTranslator> fileTypes;
    if (!fileTypes) {
        fileTypes = new FileTypeTranslator(QCoreApplication::instance());
        QCoreApplication::installTranslator(fileTypes);
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

int tvlo_app_main(int argc, char** argv) {
    return tvlo_app_main_hosted(argc, argv, nullptr);
}

int tvlo_app_main_hosted(int argc, char** argv, const TvloHostContext* host) {
    if (host && host->abi != kTvloHostAbi) {
        std::fprintf(stderr, "Tavlio程序的接口版本 %d 与应用库的接口版本 %d 不一致，应用已停止启动。\n", host->abi,
                     kTvloHostAbi);
        return 1;
    }
    // Before anything that takes time: a logout in the first moments still ends in order.
    ExitSignals::catchEarly();
    HostChannelRegistry::setCurrent(host ? host->channels : nullptr);
    AppLanguage::useChineseDates();
    TvloApplication app(argc, argv);
    // Before the window exists: its accessible interface is made once, by the factories there.
    PressControl::install();
    AppIdentity::apply();
    // The desktop entry the application menu and the task bar know the window by.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.tavlio.pc"));
    AppLanguage::installQtTranslations();
    try {
        DeploymentConfig::load();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    int code = 0;
    {
        // The window exists hidden from the start; start-up shapes it and shows it after the
        // first frame.
        AppWindow window;
        StartupServices services;
        services.setWindow(&window);
        if (host && host->windowCreated) {
            host->windowCreated(&window, host->user);
        }
        // A logout, a shutdown or Ctrl+C saves what is pending before the program ends.
        ExitSignals exitSignals;
        ErrorZone::spawn(AppStartup::main(QCoreApplication::arguments(), services));
        code = app.exec();
    }
    // The exit sequence has saved what was pending and the pages are gone: what they left on a
    // database thread finishes, then every file is closed before the program's statics go.
    tvlo::db::SqliteDatabase::closeAllNow();
    HostChannelRegistry::setCurrent(nullptr);
    return code;
}
