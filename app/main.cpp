// Entry point of the player.
#include "app/AppStartup.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunQuillbeam(args);
}
