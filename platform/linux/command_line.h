// Linux: the start-up hands the process's arguments to the command line.
#ifndef LUMENAR_COMMAND_LINE_H
#define LUMENAR_COMMAND_LINE_H

// Joins the arguments by single spaces into the text GetCommandLineA
// returns; the result points behind the program name.
char *SetCommandLine(int argc, char **argv);

#endif
