/*
 * Calls waitPassivelyBetweenRegions before runProgram, whose result becomes the process exit
 * status.
 */
#include "framework/parallel_loops.h"
#include "shell/program.h"

int main(int argc, char** argv) {
    waitPassivelyBetweenRegions(argv);
    return runProgram(argc, argv);
}
