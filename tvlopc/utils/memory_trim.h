#pragma once
// Gives the heap's free pages back to the system once a burst of work has ended. glibc keeps
// what a large job freed (a chapter's texts built on the database thread, a backup's files) in
// its arenas; a trim a few seconds after the last request returns it. Requests coalesce into
// one timer on the program's clock, so a quiet program wakes for nothing.
#include <QtGlobal>
#include <functional>
#include <vector>

namespace MemoryTrim {
inline constexpr qint64 delayMs = 3000;

// Trims delayMs after the last request (a later request moves the trim on).
void soon();
// Whether a trim is pending.
bool isPending();
// Runs before every trim: a cache that can be dropped (a database's page cache) frees its
// memory first. A releaser whose work ends on another thread trims again after it.
void addReleaser(std::function<void()> releaser);
// Gives the heap's free pages back now, on the calling thread (every thread's arena).
void trimHeap();
// Replaces what a trim does (tests count the trims); an empty function restores malloc_trim.
void setTrimmerForTesting(std::function<void()> trimmer);
} // namespace MemoryTrim
