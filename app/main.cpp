// The program's entry: builds the main window and runs the message loop
// until the window closes. The command line is not read.

#include "app/program.h"

int main(int, char** argv)
{
    zorvaku::Program program(argv[0]);
    program.Run();
    return 0;
}
