#pragma once
// The trash manager. Its expiry runs belong to the sync service; until that is built the
// manager starts no clean-up, so nothing in the trash is removed.
class TrashUtil {
public:
    static TrashUtil& instance();
    bool isCleanUpAvailable() const { return false; }

private:
    TrashUtil() = default;
};
