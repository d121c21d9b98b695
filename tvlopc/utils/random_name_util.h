#pragma once
// The random-name table. Filling it belongs to the writing aids; until they are built the
// table stays empty and initData only notes that.
class RandomNameUtil {
public:
    static void initData();
};
