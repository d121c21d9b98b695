#include "main/app_entry.h"

#include "config/deployment_config.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <cstdio>

void AppIdentity::apply() {
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setOrganizationDomain(QString());
    QCoreApplication::setApplicationName(QStringLiteral("Tavlio"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
}

int tvlo_app_main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppIdentity::apply();
    try {
        DeploymentConfig::load();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tavlio"));
    auto* label = new QLabel(QStringLiteral("Tavlio 写作工作室"));
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(1150, 800);
    window.show();
    return app.exec();
}
