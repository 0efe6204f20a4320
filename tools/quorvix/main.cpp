/*
 * Entry point: hands the arguments to RunTool and exits with its status.
 */
#include "tools/quorvix/commands.h"

int main(int argc, char** argv) { return quorvix::tool::RunTool(argc, argv); }
