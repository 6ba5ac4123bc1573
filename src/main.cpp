/*
 * Hands the command line to velko::run and returns its exit code.
 */
#include "core/run.h"

int main(int argc, char** argv)
{
    return velko::run(argc, argv);
}
