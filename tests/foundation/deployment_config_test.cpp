/*
 * Loads a temporary JSON file into the shared DeploymentConfig instance, reads its fields back,
 * and expects a missing file to throw.
 */
#include "config/deployment_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(DeploymentConfig, ReadsTypedFieldsAndRefusesBadFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("d.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"apiBaseUrl":"http://127.0.0.1:1234","requestSignatureSuffix":"s"})");
    // Closing flushes the text before loadFrom opens the same path.
    f.close();
    DeploymentConfig::loadFrom(path);
    EXPECT_EQ(DeploymentConfig::instance().apiBaseUrl, "http://127.0.0.1:1234");
    EXPECT_EQ(DeploymentConfig::instance().requestSignatureSuffix, "s");
    // A key absent from the file leaves its field empty.
    EXPECT_TRUE(DeploymentConfig::instance().webSiteUrl.isEmpty());
    EXPECT_THROW(DeploymentConfig::loadFrom(dir.filePath("missing.json")), std::runtime_error);
}
