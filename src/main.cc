/*
 * Hands the arguments to qv::RunUpdate and exits with its result.
 */
#include "update_run.h"

int main(int argc, char** argv) { return qv::RunUpdate(argc, argv); }
