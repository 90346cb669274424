/*
 * Passes the command line on and exits with the result.
 */
#include "cli/run.h"

int main(int argc, char** argv) { return brenk::cli::run(argc, argv); }
