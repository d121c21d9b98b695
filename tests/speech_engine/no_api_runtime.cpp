// A stand-in runtime whose GetApi offers no table, as a runtime older than the version asked.
#include <cstdint>

namespace {
struct StubApiBase {
    const void* (*GetApi)(uint32_t);
    const char* (*GetVersionString)();
};
const void* stubGetApi(uint32_t) { return nullptr; }
const char* stubVersion() { return "0.0.0"; }
const StubApiBase stubBase{&stubGetApi, &stubVersion};
} // namespace

extern "C" __attribute__((visibility("default"))) const StubApiBase* OrtGetApiBase() {
    return &stubBase;
}
