/*
 * Hands the process's arguments to VeltrimMain::main and returns its exit code.
 */
#include "app/VeltrimMain.h"

int main(int argc, char **argv)
{
    return veltrim::VeltrimMain::main(argc, argv);
}
