// Entry point of the player.
#include "app/AppStartup.h"

int main(int argc, char** argv)
{
    return RunQuillbeam(argc, argv);
}
