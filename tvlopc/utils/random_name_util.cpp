/*
 * Logs that the random-name data is unavailable and loads nothing.
 */
#include "utils/random_name_util.h"

#include "main/shell_log.h"

void RandomNameUtil::initData() {
    ShellLog::i(QStringLiteral("随机取名数据暂不可用"));
}
