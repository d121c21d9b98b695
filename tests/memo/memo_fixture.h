#pragma once
// A memo test with its own application-support folder and an open settings store.
#include "support/coro.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"

#include <QString>
#include <gtest/gtest.h>

class MemoTest : public AppSupportTest {
protected:
    void SetUp() override { tvlo::test::runSync(HiveUtil::init()); }
    void TearDown() override { HiveUtil::closeForTesting(); }
    QString hiveFile() const { return appSupport.appSupportPath() + QStringLiteral("/hive/settings.hive"); }
};
