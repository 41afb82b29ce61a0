// display_check: whether the viewers' windows can be opened here, asked as the
// viewers ask it. Exits 0 when they can; else writes the one line a viewer
// would write and exits 1. For scripts that pick between a viewer and the
// export. The line names PROGRAM (the viewer about to be started) and suggests
// running it headless as `xvfb-run -a COMMAND`. COMMAND is PROGRAM itself
// unless the script gives the command that starts the program from the folder
// where the user reads the line.
//
//   display_check [PROGRAM [COMMAND]]

#include <cstdio>
#include <string>

#include "common/display.h"

int main(int argc, char** argv)
{
    const char* program = argc > 1 ? argv[1] : "display_check";
    const std::string problem = display_problem(program, argc > 2 ? argv[2] : "");
    if (problem.empty())
        return 0;
    std::fprintf(stderr, "%s\n", problem.c_str());
    return 1;
}
