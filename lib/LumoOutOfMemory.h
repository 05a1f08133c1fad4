// What the programs do when memory runs out: one line on standard output and exit status 1, wherever the
// allocation failed (in our code, in Open Inventor's reader, or inside a toolkit callback), instead of an
// exception that nothing can catch on its way through C code and that ends in an abort.
#pragma once

// Installs the handling for the rest of the process: the line is "out of memory". The programs call
// it first thing in main.
void lumoExitOnAllocationFailure();
