/*
 * Hands the window tests to runTestsWithApplication and returns its result.
 */
#include "tests/support/TestApplication.h"

int main(int argc, char** argv)
{
    return runTestsWithApplication(argc, argv);
}
