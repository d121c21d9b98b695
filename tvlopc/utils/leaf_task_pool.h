#pragma once
// The pool for the parallel parts of work that already runs on a pool (Qt's global one). Its
// tasks never wait for other tasks, so a task of the global pool may wait for them; waiting on
// the global pool itself for work queued behind the waiting task never ends when that pool has
// a single thread, as on a machine with one CPU.
#include <QThreadPool>

QThreadPool& leafTaskPool();
