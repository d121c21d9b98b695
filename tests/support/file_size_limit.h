#pragma once
// While it lives, files of this process may not grow past a size: a write beyond it fails
// (EFBIG after a partial write, like a full disk) instead of raising SIGXFSZ.
#include <csignal>
#include <sys/resource.h>

namespace tvlo::test {

class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes) {
        _ok = getrlimit(RLIMIT_FSIZE, &_old) == 0;
        _previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = _old;
        tight.rlim_cur = static_cast<rlim_t>(bytes);
        _ok = _ok && setrlimit(RLIMIT_FSIZE, &tight) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return _ok; }

private:
    struct rlimit _old {};
    void (*_previous)(int) = nullptr;
    bool _ok = false;
};

} // namespace tvlo::test
