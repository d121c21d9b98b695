// The main of a sync benchmark with no steps of its own around the run.
#include "signed_in_sync_bench.h"

int main(int argc, char** argv) { return tvlo::bench::runSignedInSyncBench(argc, argv); }
