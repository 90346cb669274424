/*
 * Hands the arguments to run and exits with its result.
 */
#include "client/run.h"

int main(int argc, char** argv) { return brenk::client::run(argc, argv); }
