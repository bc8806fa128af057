#include "emulator_main.h"

int main(int argc, char **argv)
{
    return emulator::runEmulator(argc, argv);
}
