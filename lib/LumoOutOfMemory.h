// What the programs do when memory runs out: one line on standard output and exit status 1, wherever the
// allocation failed (in our code, in Open Inventor's reader, or inside a toolkit callback), instead of an
// exception that nothing can catch on its way through C code and that ends in an abort.
#pragma once

// Installs the handling for the rest of the process: the line is "out of memory". The programs call
// it first thing in main.
void lumoExitOnAllocationFailure();

// Fails a request that the library refuses by a limit of its own (a record number or a table size that
// would not fit its width) as a refused allocation fails: through the installed new-handler if there is
// one, so the programs say "out of memory" as for any other allocation, and otherwise with
// std::bad_alloc.
[[noreturn]] void lumoRefuseAllocation();
