#pragma once

// A run of Chinese prose with the punctuation a chapter holds (quotes, ellipses, dashes), cut to
// `chars` UTF-16 units: text for layout tests and benchmarks.
#include <QString>

namespace tvlo::test {

inline QString sampleProse(int chars) {
    const QString base = QStringLiteral(
        "夜色渐深，城墙上的灯火一盏接一盏亮起来。“你真的要走？”她低声问道，声音里带着一丝颤抖。"
        "他没有回答，只是把手里的剑握得更紧了些……远处传来更夫的梆子声——三更了！"
        "风从北方吹来，卷起满地落叶；檐角的铜铃叮当作响，仿佛在诉说着什么。");
    QString s;
    while (s.size() < chars)
        s += base;
    s.truncate(chars);
    return s;
}

} // namespace tvlo::test
