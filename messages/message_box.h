// The modal message box, titled with the program's own file name.
#ifndef LUMENAR_MESSAGE_BOX_H
#define LUMENAR_MESSAGE_BOX_H

enum { CAPTION_LENGTH = 32 };

// Derives the box's title from a command line into caption, which has room
// for CAPTION_LENGTH characters and a terminator.
void BuildCaption(const char *commandLine, char *caption);

void ShowMessageBox(const char *message);

#endif
