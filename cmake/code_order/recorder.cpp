// The profiling build's recorder (TVLO_ORDER_PROFILE=ON, every App function compiled with
// -finstrument-functions; this file without it): the App library's functions in the order they
// first run. With TVLO_ORDER_PROFILE=<folder> in the environment a process keeps
// <folder>/<program>.<pid>.txt: one line per function, its offset in the library in hex, by
// first call; a line "mark" where the process got SIGUSR2, so that a run can tell its phases
// apart. The file is rewritten every second and at exit, so a process that ends with _Exit or
// a signal leaves all but its last second. scripts/code-order turns these into the link's
// order file.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <mutex>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>

namespace {
// Far more slots than the library has functions, so that the probe chains stay short.
constexpr int kSlotBits = 22;
constexpr std::size_t kSlots = std::size_t(1) << kSlotBits;
constexpr std::size_t kMaxMarks = 64;

std::atomic<std::uintptr_t>* g_slots = nullptr;
std::atomic<std::uintptr_t>* g_order = nullptr;
std::atomic<std::size_t> g_count{0};
std::atomic<std::size_t> g_marks[kMaxMarks];
std::atomic<std::size_t> g_markCount{0};
std::atomic<bool> g_on{false};
std::mutex g_writing;
bool g_final = false;

void* zeroedPages(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void onMark(int) {
    const std::size_t m = g_markCount.fetch_add(1, std::memory_order_relaxed);
    if (m < kMaxMarks) g_marks[m].store(g_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

struct Range {
    std::uintptr_t base = 0;
    std::uintptr_t end = 0;
};

int findLibrary(dl_phdr_info* info, std::size_t, void* data) {
    auto* range = static_cast<Range*>(data);
    if (info->dlpi_addr != range->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD) {
            const std::uintptr_t end = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
            if (end > range->end) range->end = end;
        }
    }
    return 1;
}

void writeRecord(bool last) {
    const std::lock_guard<std::mutex> lock(g_writing);
    if (g_final) return;
    g_final = last;
    const char* folder = std::getenv("TVLO_ORDER_PROFILE");
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&onMark), &self) == 0) return;
    Range range;
    range.base = reinterpret_cast<std::uintptr_t>(self.dli_fbase);
    ::dl_iterate_phdr(findLibrary, &range);
    char path[4096];
    char partial[4200];
    std::snprintf(path, sizeof path, "%s/%s.%d.txt", folder, program_invocation_short_name, int(::getpid()));
    std::snprintf(partial, sizeof partial, "%s.part", path);
    std::FILE* out = std::fopen(partial, "w");
    if (!out) {
        std::fprintf(stderr, "order recorder: cannot write %s: %s\n", partial, std::strerror(errno));
        return;
    }
    const std::size_t count = std::min(g_count.load(), kSlots);
    const std::size_t marks = std::min(g_markCount.load(), kMaxMarks);
    std::size_t mark = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (; mark < marks && g_marks[mark].load() <= i; ++mark) std::fputs("mark\n", out);
        const std::uintptr_t fn = g_order[i].load(std::memory_order_relaxed);
        // Zero: a thread took the slot but has not stored the function yet.
        if (fn >= range.base && fn < range.end) std::fprintf(out, "%lx\n", static_cast<unsigned long>(fn - range.base));
    }
    for (; mark < marks; ++mark) std::fputs("mark\n", out);
    if (std::fclose(out) == 0) std::rename(partial, path);
}

__attribute__((constructor(101))) void startRecording() {
    const char* folder = std::getenv("TVLO_ORDER_PROFILE");
    if (!folder || !*folder) return;
    g_slots = static_cast<std::atomic<std::uintptr_t>*>(zeroedPages(kSlots * sizeof(std::uintptr_t)));
    g_order = static_cast<std::atomic<std::uintptr_t>*>(zeroedPages(kSlots * sizeof(std::uintptr_t)));
    if (!g_slots || !g_order) return;
    struct sigaction action {};
    action.sa_handler = onMark;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
    g_on.store(true);
    std::thread([] {
        std::size_t written = 0;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const std::size_t now = g_count.load() + g_markCount.load();
            if (now != written) {
                written = now;
                writeRecord(false);
            }
        }
    }).detach();
}

__attribute__((destructor(101))) void stopRecording() {
    if (g_on.exchange(false)) writeRecord(true);
}
} // namespace

extern "C" {
__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void*) {
    if (!g_on.load(std::memory_order_relaxed)) return;
    const auto key = reinterpret_cast<std::uintptr_t>(fn);
    std::size_t i = std::size_t((std::uint64_t(key) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    for (;;) {
        std::uintptr_t seen = g_slots[i].load(std::memory_order_relaxed);
        if (seen == key) return;
        if (seen == 0) {
            if (g_slots[i].compare_exchange_strong(seen, key, std::memory_order_relaxed)) {
                const std::size_t n = g_count.fetch_add(1, std::memory_order_relaxed);
                if (n < kSlots) g_order[n].store(key, std::memory_order_relaxed);
                return;
            }
            if (seen == key) return;
        }
        i = (i + 1) & (kSlots - 1);
    }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}
}
