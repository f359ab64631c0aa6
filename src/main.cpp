/*
 * Hands the command line to run_host and returns its result as the exit status.
 */
#include "host.h"

int main(int argc, char** argv) { return velto::run_host(argc, argv); }
